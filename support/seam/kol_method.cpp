#include "seam/kol_method.h"

#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/magic.h"
#include "ace/core/options.h"
#include "ace/core/reporter.h"
#include "ace/io/file.h"
#include "ace/io/wrap.h"
#include "dast/method/dast_magic_constructor.h"
#include "dast/method/dast_options.h"
#include "kol/kol.h"
#include "seam/kol_engine.h"
#include "seam/kol_plugin.h"

#define KOL_METHOD_FAILED(text, value) ace_check_failed(__FILE__, __LINE__, text, (long long)(value), -1)

namespace {

DastBaseMethod* new_kol_method() {
    return create_kol_method();
}
MagicConstructor<DastBaseMethod>::Node kolMethodNode(new_kol_method);

[[maybe_unused]] const bool kolOptionsRegistered = [] {
    register_recall_options(KolMethod::NAME, KolMethodRecallOptions::recall_parser());
    return true;
}();

const char* const map_type = "class TeraMap * __ptr64";
const char* const unknown_procs = "The following commands are unknown:";

// The character of a call mode: "-#!>?<0123456789+*" for modes 0 to 17, a
// blank for any other.
char mode_char(int mode) {
    static const char chars[] = "-#!>?<0123456789+*";
    return mode >= 0 && mode < int(sizeof(chars) - 1) ? chars[mode] : ' ';
}

// A proc name of the options: unset for null, "" and "{}".
const char* proc_value(const char* value, AceAttach* arena) {
    if (!value || !*value || std::strcmp(value, "{}") == 0) return nullptr;
    return arena->strdup(value);
}

// The set names of prep, cmp, del, mark (in that order) that are no proc of
// interp.
std::string missing_procs(Tcl_Interp* interp, const char* const names[4]) {
    std::string missing;
    for (int i = 0; i < 4; ++i) {
        if (!names[i] || kol_is_user_proc(interp, names[i])) continue;
        if (!missing.empty()) missing += ", ";
        missing += names[i];
    }
    return missing;
}

// Throws "The following commands are unknown:" when name is set and no proc
// of the scripts. On the interpreter's thread.
void require_proc(Tcl_Interp* interp, const std::string& name) {
    if (!name.empty() && !kol_is_user_proc(interp, name.c_str()))
        throw AceException(unknown_procs, "%s", name.c_str());
}

Tcl_Obj* held(Tcl_Obj* o) {
    Tcl_IncrRefCount(o);
    return o;
}

}  // namespace

// ---- Recall options ----

KolMethodRecallOptions::~KolMethodRecallOptions() {
    clean();
}

AceOptionsParser* KolMethodRecallOptions::recall_parser() {
    static AceOptionsParser parser;
    static std::once_flag filled;
    std::call_once(filled, [] {
        parser.add_string("cmp", nullptr, "Name of compare routine: proc cmp");
        parser.add_string("prep", nullptr, "Name of preparation routine: proc prep");
        parser.add_string("del", nullptr, "Name of clean-up routine for what prep made: proc del");
        parser.add_string("mark", nullptr, "Name of marking routine: proc mark");
    });
    return &parser;
}

int KolMethodRecallOptions::configure(const char* options) {
    AceOptionsParser* parser = recall_parser();
    if (parser->parse(options, AceReporter::use_default()) < 0)
        return KOL_METHOD_FAILED("parser->parse(config_string, rep)", -1);
    // Earlier names stay in the arena until clean.
    prep = proc_value(parser->get_string_value("prep"), &arena);
    cmp = proc_value(parser->get_string_value("cmp"), &arena);
    mark = proc_value(parser->get_string_value("mark"), &arena);
    del = proc_value(parser->get_string_value("del"), &arena);
    return 0;
}

int KolMethodRecallOptions::copy_names(const KolMethodRecallOptions& other) {
    prep = proc_value(other.prep, &arena);
    cmp = proc_value(other.cmp, &arena);
    del = proc_value(other.del, &arena);
    mark = proc_value(other.mark, &arena);
    return 0;
}

int KolMethodRecallOptions::check_procs() const {
    Tcl_Interp* interp = kol_get_method_interp();
    if (!interp) return -1;
    const char* const names[4] = {prep, cmp, del, mark};
    const std::string missing = missing_procs(interp, names);
    if (!missing.empty()) throw AceException(unknown_procs, "%s", missing.c_str());
    return 0;
}

void KolMethodRecallOptions::clean() {
    for (int i = 0; i < MAX_STORED; ++i) {
        delete storedStructs[i];
        storedStructs[i] = nullptr;
        storedNames[i] = nullptr;
        storedTypes[i] = nullptr;
    }
    storedCount = 0;
    arena.free_all();
    prep = cmp = del = mark = nullptr;
}

int KolMethodRecallOptions::read(AceFile* file) {
    clean();
    if (file->get_magic("KMROP") != 0) return KOL_METHOD_FAILED("version = file->get_magic(\"KMROP\")", -1);
    const char* names[4];
    for (const char*& n : names) {
        AceAttach scratch;
        n = proc_value(file->get_string_attach(&scratch), &arena);
    }
    cmp = names[0];
    prep = names[1];
    mark = names[2];
    del = names[3];
    const int count = file->get_int();
    // The arrays hold 16 structures: a larger (or negative) count is a
    // damaged form.
    if (count < 0 || count > MAX_STORED) return KOL_METHOD_FAILED("0 <= storedCount <= 16", count);
    for (int i = 0; i < count; ++i) {
        AceAttach scratch;
        const char* name = file->get_string_attach(&scratch);
        storedNames[i] = name ? arena.strdup(name) : nullptr;
        const char* type = nullptr;
        storedStructs[i] = AceWrap::factory(file, &type);
        storedTypes[i] = type;
        if (!storedStructs[i]) {
            storedCount = i;
            return KOL_METHOD_FAILED("storedStructs[i] = AceWrap::factory(file, &storedTypes[i])", -1);
        }
        storedCount = i + 1;
    }
    return 0;
}

int KolMethodRecallOptions::save(AceFile* file) const {
    file->put_magic("KMROP");
    file->put_string(cmp);
    file->put_string(prep);
    file->put_string(mark);
    file->put_string(del);
    file->put_int(storedCount);
    for (int i = 0; i < storedCount; ++i) {
        file->put_string(storedNames[i]);
        // The object form that AceWrap::factory reads back: marker, magic,
        // payload.
        if (!storedStructs[i] || storedStructs[i]->save_with_marker(file) < 0)
            return KOL_METHOD_FAILED("storedStructs[i]->save_with_magic(file)", -1);
    }
    return 0;
}

const KolMethodRecallOptions* kol_detect_options(int mode) {
    static KolMethodRecallOptions detect[DastOptions::DETECT9 - DastOptions::DETECT0 + 1];
    if (mode < DastOptions::DETECT0 || mode > DastOptions::DETECT9) return nullptr;
    return &detect[mode - DastOptions::DETECT0];
}

// ---- Query ----

KolQuery::KolQuery(const TeraMap* map, const char* query, int mode, const KolMethodRecallOptions* options)
    : options_(options) {
    if (!options || !options->has_procs()) return;
    // The names are copied: the options may be configured anew while the
    // query lives.
    prep_ = options->prep ? options->prep : "";
    cmp_ = options->cmp ? options->cmp : "";
    del_ = options->del ? options->del : "";
    mark_ = options->mark ? options->mark : "";
    const char* const names[4] = {options->prep, options->cmp, options->del, options->mark};
    const char modeText[2] = {mode_char(mode), 0};
    kol_plugin_call([&](Tcl_Interp* interp) {
        // Checked again here: names read from a stored form, or set while no
        // interpreter was there, have not been checked yet.
        const std::string missing = missing_procs(interp, names);
        if (!missing.empty()) throw AceException(unknown_procs, "%s", missing.c_str());
        words_[1] = held(Tcl_NewStringObj(modeText, -1));
        words_[2] = held(Tcl_NewWideIntObj(Tcl_WideInt(intptr_t(map))));
        words_[3] = held(Tcl_NewStringObj(query ? query : "", -1));
        if (!prep_.empty()) {
            words_[0] = held(Tcl_NewStringObj(prep_.c_str(), -1));
            if (Tcl_EvalObjv(interp, 4, words_, TCL_EVAL_GLOBAL) != TCL_OK) {
                const std::string error = Tcl_GetStringResult(interp);
                release();
                throw AceException("Error running kol method preparation. ", "Error String: '%s'",
                                   error.c_str());
            }
            Tcl_DecrRefCount(words_[0]);
            Tcl_DecrRefCount(words_[3]);
            words_[3] = held(Tcl_GetObjResult(interp));
        }
        words_[0] = held(Tcl_NewStringObj(cmp_.c_str(), -1));
        if (!cmp_.empty()) cmpChecked_ = Tcl_FindCommand(interp, cmp_.c_str(), nullptr, TCL_GLOBAL_ONLY);
    });
}

// On the interpreter's thread.
void KolQuery::release() {
    for (Tcl_Obj*& w : words_) {
        if (w) Tcl_DecrRefCount(w);
        w = nullptr;
    }
}

KolQuery::~KolQuery() {
    if (!words_[1]) return;
    try {
        kol_plugin_call([&](Tcl_Interp* interp) {
            // A name that is no proc of the scripts any more runs nothing.
            if (!del_.empty() && kol_is_user_proc(interp, del_.c_str())) {
                Tcl_Obj* call[2] = {held(Tcl_NewStringObj(del_.c_str(), -1)), words_[3]};
                Tcl_EvalObjv(interp, 2, call, TCL_EVAL_GLOBAL);
                Tcl_DecrRefCount(call[0]);
                Tcl_ResetResult(interp);
            }
            release();
        });
    } catch (const AceException&) {
        // The interpreter is gone: its objects went with it.
    }
}

int KolQuery::eval(const char* s) {
    if (!s || cmp_.empty() || !words_[0]) return 0;
    int value = 0;
    kol_plugin_call([&](Tcl_Interp* interp) {
        // The name is checked again when it has come to name another command.
        Tcl_Command now = Tcl_FindCommand(interp, cmp_.c_str(), nullptr, TCL_GLOBAL_ONLY);
        if (!now || now != cmpChecked_) {
            require_proc(interp, cmp_);
            cmpChecked_ = now;
        }
        // The words of this call only: a proc may compare through this very
        // query again.
        Tcl_Obj* call[5] = {words_[0], words_[1], words_[2], words_[3], held(Tcl_NewStringObj(s, -1))};
        const int rc = Tcl_EvalObjv(interp, 5, call, TCL_EVAL_GLOBAL);
        Tcl_DecrRefCount(call[4]);
        if (rc != TCL_OK)
            throw AceException("Error running kol compare method. ", "Error String from proc %s: '%s'",
                               cmp_.c_str(), Tcl_GetStringResult(interp));
        if (Tcl_GetIntFromObj(nullptr, Tcl_GetObjResult(interp), &value) != TCL_OK) value = 0;
    });
    return value < 0 ? 0 : value > 255 ? 255 : value;
}

const char* KolQuery::mark(const char* s, AceAttach* arena) {
    if (mark_.empty() || !s || !words_[1]) return s;
    std::string marked;
    kol_plugin_call([&](Tcl_Interp* interp) {
        require_proc(interp, mark_);
        Tcl_Obj* call[5] = {held(Tcl_NewStringObj(mark_.c_str(), -1)), words_[1], words_[2], words_[3],
                            held(Tcl_NewStringObj(s, -1))};
        const int rc = Tcl_EvalObjv(interp, 5, call, TCL_EVAL_GLOBAL);
        Tcl_DecrRefCount(call[0]);
        Tcl_DecrRefCount(call[4]);
        if (rc != TCL_OK)
            throw AceException("Error running kol marking method. ", "Error String from %s: '%s'",
                               mark_.c_str(), Tcl_GetStringResult(interp));
        marked = Tcl_GetStringResult(interp);
    });
    // The caller's arena is filled on the caller's thread.
    return arena ? arena->strdup(marked.c_str()) : s;
}

// ---- Method ----

DastBaseMethod* create_kol_method() {
    try {
        return new KolMethod;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

KolMethod::~KolMethod() {
    kol_unregister_object(&map_);
}

int KolMethod::clean() {
    recallOpts.clean();
    return 0;
}

int KolMethod::magic() const {
    static const int32_t code = ace_str_to_magic(MAGIC);
    return code;
}

int KolMethod::read(AceFile* file) {
    kept = file->get_int();
    if (map_.read(file) < 0) return KOL_METHOD_FAILED("map.read(file)", -1);
    if (recallOpts.read(file) < 0) return KOL_METHOD_FAILED("recallOpts.read(file)", -1);
    // The names are data of the file: one that names a command which is no
    // proc of the scripts (a built-in, a proc of Tcl's library) refuses the
    // form. A name no command has yet may be a proc defined later: every
    // query checks its names again.
    if (Tcl_Interp* interp = kol_get_method_interp()) {
        const char* const names[4] = {recallOpts.prep, recallOpts.cmp, recallOpts.del, recallOpts.mark};
        std::string refused;
        for (const char* n : names)
            if (n && kol_proc_name_kind(interp, n) < 0) refused += (refused.empty() ? "" : ", ") + std::string(n);
        if (!refused.empty()) {
            AceReporter::warning(AceReporter::use_default(),
                                 "The stored KOL method names commands that are no procs of the scripts: %s",
                                 refused.c_str());
            recallOpts.clean();
            return KOL_METHOD_FAILED("recallOpts names procs of the scripts", -1);
        }
    }
    return 0;
}

int KolMethod::save(AceFile* file) {
    file->put_int(kept);
    map_.save(file);
    if (recallOpts.save(file) < 0) return KOL_METHOD_FAILED("recallOpts.save(file)", -1);
    return 0;
}

int KolMethod::reconfigure(const DastBaseMethod* other) {
    const auto* source = dynamic_cast<const KolMethod*>(other);
    if (!source) return KOL_METHOD_FAILED("config_method = dynamic_cast<const KolMethod*> (method)", -1);
    if (source == this) return 0;
    kept = source->kept;
    recallOpts.copy_names(source->recallOpts);
    recallOpts.check_procs();
    map_.copy(&source->map_);
    return 0;
}

int KolMethod::configure_recall_options(const char* options) {
    if (recallOpts.configure(options) < 0) return KOL_METHOD_FAILED("parse(string)", -1);
    recallOpts.check_procs();
    return 0;
}

int KolMethod::configure_build_options(const char* options, const TeraMap* map) {
    base = nullptr;
    if (map)
        map_.copy(map);
    else
        map_.copy_construct(nullptr);
    return options && !*options ? 0 : -1;
}

TeraQuery* KolMethod::eval(int mode, const char* query, AceReporter* /*rep*/) {
    // Lent by the method: the scripts may read the map, not destroy it.
    kol_register_object(map_type, &map_, false, this);
    const KolMethodRecallOptions* options = kol_detect_options(mode);
    return new KolQuery(&map_, query, mode, options ? options : &recallOpts);
}
