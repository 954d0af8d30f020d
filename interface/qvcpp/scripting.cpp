// QuorvaneScripting: the interpreter, the script engine and the reporter of a
// C++ program's server-side scripting.
#include <tcl.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "ace/core/reporter.h"
#include "dare/manager/dare_script_engine.h"
#include "dare/session/dare_multi_query.h"
#include "qvcpp/gen_reporter.h"
#include "qvcpp/quorvane.h"
#include "rin/rin_engine.h"
#include "seam/kol_engine.h"
#include "seam/kol_plugin.h"

namespace {

// The text before the last separator of path; "" without one.
std::string parent_of(const std::string& path) {
    // Both separators count on every platform. A trailing one is simply cut, so "/q/lib/" gives
    // "/q/lib", while "/q" gives "".
    const size_t at = path.find_last_of("/\\");
    return at == std::string::npos ? std::string() : path.substr(0, at);
}

std::string joined(const std::string& dir, const std::string& name) {
    // An empty dir adds no slash, so a relative name stays relative instead of moving to the root.
    if (dir.empty()) return name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// The kind of one script name by its exact extension: 1 Tcl, 2 Java, 0 none.
int script_kind(const char* name) {
    if (!name) return 0;
    const char* base = name;
    // base ends up just past the last separator, so a dot in a directory name is not taken for the
    // extension: "v1.2/run" has none and gives 0.
    for (const char* c = name; *c; ++c)
        if (*c == '/' || *c == '\\') base = c + 1;
    const char* dot = std::strrchr(base, '.');
    if (!dot) return 0;
    if (std::strcmp(dot + 1, "class") == 0 || std::strcmp(dot + 1, "jar") == 0) return 2;
    if (std::strcmp(dot + 1, "tcl") == 0) return 1;
    return 0;
}

}  // namespace

QuorvaneScripting::~QuorvaneScripting() {
    // The engine goes first because a Tcl engine is built on interp_. Finalizing Tcl is left to
    // terminate, since it ends Tcl for the whole process.
    close_engine();
    free_interp(false);
    free_reporter();
}

QuorvaneScripting::QuorvaneScripting(QuorvaneScripting&& other) noexcept
    : interp_(other.interp_),
      engine_(other.engine_),
      type_(other.type_),
      reporter_(other.reporter_),
      resources_(std::move(other.resources_)) {
    // The pointers are raw, so other must forget them, or both destructors would delete the same
    // objects. The registered scripting reporter stays valid because its address does not change.
    other.interp_ = nullptr;
    other.engine_ = nullptr;
    other.type_ = 0;
    other.reporter_ = nullptr;
}

QuorvaneScripting& QuorvaneScripting::operator=(QuorvaneScripting&& other) noexcept {
    // The held objects are freed in the destructor's order before the takeover. Without the self
    // check, that would delete the very objects about to be moved.
    if (this != &other) {
        close_engine();
        free_interp(false);
        free_reporter();
        interp_ = other.interp_;
        engine_ = other.engine_;
        type_ = other.type_;
        reporter_ = other.reporter_;
        resources_ = std::move(other.resources_);
        other.interp_ = nullptr;
        other.engine_ = nullptr;
        other.type_ = 0;
        other.reporter_ = nullptr;
    }
    return *this;
}

int QuorvaneScripting::init(QuorvaneMessageFunc message, QuorvaneErrorFunc error) {
    // A second init keeps the interpreter, so an engine already built on it stays usable; only the
    // reporter is replaced.
    if (!interp_) {
        // The interpreter lives on a thread of its own: every Tcl call of it
        // is made there.
        Tcl_Interp* interp = kol_create_scripting_interp();
        // Tcl_Preserve keeps the interpreter's memory from being freed until free_interp releases
        // it.
        kol_interp_call(interp, [interp] { Tcl_Preserve(interp); });
        interp_ = interp;
    }
    free_reporter();
    if (message)
        reporter_ = new GenReporter(message, error);
    else
        reporter_ = new NullReporter;
    set_scripting_reporter(reporter_);
    return 0;
}

int QuorvaneScripting::check_script_type(const char* const* scripts, int num_scripts) {
    // Names of kind 0 do not take part: {"a.tcl", "notes.txt"} gives 1, {"a.tcl", "b.jar"} gives
    // -1, and a null or empty list gives 0.
    int kind = 0;
    for (int i = 0; scripts && i < num_scripts; ++i) {
        const int k = script_kind(scripts[i]);
        if (k == 0) continue;
        if (kind == 0)
            kind = k;
        else if (k != kind)
            return -1;
    }
    return kind;
}

int QuorvaneScripting::init_engine(const char* const* scripts, int num_scripts, const char* library_path,
                                   const char* data_dir, const char* const* class_path_files,
                                   int num_class_path_files, int heap_size, const char* vm_options,
                                   const char* class_path_entry, const char* error_dir) {
    // The installation is found by climbing from the library. "/q/arch/bin/x.so" gives
    // "/q/arch/bin", "/q/arch" and "/q", hence "/q/resources", "/q/interface/tqi" and, for Java,
    // the jars in "/q/arch/lib".
    const std::string first = parent_of(library_path ? library_path : "");
    const std::string second = parent_of(first);
    const std::string third = parent_of(second);
    const std::string resources = joined(third, "resources");
    const std::string packages = joined(joined(third, "interface"), "tqi");
    const int kind = check_script_type(scripts, num_scripts);
    // Both refusals come before close_engine, so a refused call leaves the running engine in
    // place. Kind 0 is handled as Tcl and needs the interpreter from init; Java does not.
    if (kind < 0) return -1;
    if (kind != 2 && !interp_) return -1;
    // An earlier engine goes first: a Java one must end its machine's use.
    close_engine();
    const std::string data = data_dir ? data_dir : "";
    if (kind == 2) {
        // Java takes a class from the first class path entry that has it, so the caller's scripts
        // and files come before the installed jars.
        std::vector<std::string> entries;
        for (int i = 0; scripts && i < num_scripts; ++i)
            if (scripts[i]) entries.push_back(joined(data, scripts[i]));
        if (class_path_entry && *class_path_entry) entries.push_back(class_path_entry);
        for (int i = 0; class_path_files && i < num_class_path_files; ++i)
            if (class_path_files[i]) entries.push_back(joined(data, class_path_files[i]));
        std::error_code ec;
        const std::string lib = joined(second, "lib");
        std::vector<std::string> jars;
        // The error_code forms do not throw: a missing lib directory just adds no jars.
        for (std::filesystem::directory_iterator it(lib, ec), end; !ec && it != end; it.increment(ec))
            if (it->path().extension() == ".jar") jars.push_back(joined(lib, it->path().filename().string()));
        // Directory order is unspecified; sorting gives the same class path on each run.
        std::sort(jars.begin(), jars.end());
        entries.insert(entries.end(), jars.begin(), jars.end());
        const std::string jqi = joined(joined(joined(third, "interface"), "jqi"), "jqi.jar");
        if (std::filesystem::exists(jqi, ec)) entries.push_back(jqi);
        std::string path;
        for (const auto& e : entries) path += (path.empty() ? "" : ":") + e;
        engine_ =
            new RinEngine(library_path ? library_path : "", path.c_str(), heap_size, vm_options, error_dir);
        type_ = 2;
    } else {
        engine_ = new KolEngine(interp_);
        type_ = 1;
    }
    engine_->set_data_dir(data.c_str());
    engine_->set_resources_dir(resources.c_str());
    engine_->append_auto_path(packages.c_str());
    // The engine gets the text of a local string, so a copy with its terminator is kept for
    // get_resources_dir.
    resources_.reset(new char[resources.size() + 1]);
    std::memcpy(resources_.get(), resources.c_str(), resources.size() + 1);
    return 0;
}

const char* QuorvaneScripting::get_resources_dir() const {
    // The pointer is good until the next successful init_engine or the end of the object;
    // close_engine and terminate leave the text in place.
    return resources_.get();
}

int QuorvaneScripting::set_precision(int precision) {
    return engine_ ? engine_->set_precision(precision) : -1;
}

int QuorvaneScripting::session_hook(QuorvaneSession* session, int count, const char* const* queries,
                                    const char* const* modes, QuorvaneSessionResult* result,
                                    const char* hook) {
    // On any -1 the caller's result object keeps what it held, since init runs only once the hook
    // has delivered a result.
    if (!engine_ || !session || !session->get_internal() || !result) return -1;
    DareMultiQuery query(count, queries, modes);
    DastResult* r = engine_->session_hook(session->get_internal(), &query, hook);
    if (!r) return -1;
    result->init(r);
    return 0;
}

int QuorvaneScripting::close_engine() {
    // Deleting null does nothing, so closing twice or without an engine is harmless and still
    // returns 0.
    delete engine_;
    engine_ = nullptr;
    type_ = 0;
    return 0;
}

void QuorvaneScripting::free_interp(bool finalize) {
    if (!interp_) return;
    Tcl_Interp* interp = interp_;
    interp_ = nullptr;
    // On the interpreter's thread, where Tcl knows it; Tcl is shut down there
    // too, after the interpreter.
    kol_interp_call(interp, [interp, finalize] {
        // This gives up the hold taken in init, so that Tcl_DeleteInterp can really free the
        // interpreter.
        Tcl_Release(interp);
        Tcl_DeleteInterp(interp);
        if (finalize) Tcl_Finalize();
    });
}

void QuorvaneScripting::free_reporter() {
    if (!reporter_) return;
    // Another object may have registered its own reporter since, and that registration must
    // survive.
    if (get_scripting_reporter() == reporter_) set_scripting_reporter(nullptr);
    delete reporter_;
    reporter_ = nullptr;
}

void QuorvaneScripting::terminate() {
    // The members are null afterwards, so the destructor finds nothing left to free.
    close_engine();
    free_interp(true);
    free_reporter();
}
