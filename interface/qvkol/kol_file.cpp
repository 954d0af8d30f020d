// The group of kernel files: AceFile handles that write, read as a stream or
// map object files (ints at 4, strings at 8, magics), the file times on the
// scale of milliseconds since 1601, and the path splitter.
//
// Paths come from scripts and are opened as given, but only ordinary files
// are opened: a directory, a pipe, a socket or a device is refused with a
// clear error instead of blocking or reading something unexpected, and a
// file is not built over a symbolic link (the finished file would replace the
// link, not write through it). A time query of such a path fails with -1.
//
// A reporter given to AceFile::build is held until the file closes, so
// ~AceReporter refuses it while the MD5 line may still be written to it.
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "ace/core/magic.h"
#include "ace/core/util.h"
#include "ace/io/file.h"

#include "kol/command.h"
#include "kol/kol.h"

KolModule kol_file = {0, nullptr, __FILE__, nullptr};

namespace {

const char* const file_type = "class AceFile * __ptr64";

// Closes what the file holds (completing a written file) and drops the hold
// on the reporter it was built with, also when closing throws.
int close_file(AceFile* f) {
    struct Release {
        AceFile* f;
        ~Release() { kol_release_holds(f); }
    } release{f};
    return f->close();
}

// True when the path names an ordinary file (a symbolic link to one counts).
bool is_regular(const char* path) {
    struct stat st;
    return path && *path && ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// False, with the error set, when an existing path is no ordinary file.
// Missing files are left to the kernel, which answers them with its code.
bool usable_path(KolHandle& h, const char* path, bool forWriting) {
    struct stat st;
    if (::lstat(path, &st) != 0) return true;
    if (forWriting && S_ISLNK(st.st_mode)) {
        std::string text = std::string("'") + path + "' is a symbolic link: a file is not built over it";
        return kol_refuse(h, "LINK", text.c_str()), false;
    }
    if (is_regular(path) || (S_ISLNK(st.st_mode) && ::stat(path, &st) != 0)) return true;
    std::string text = std::string("'") + path + "' is not a regular file";
    return kol_refuse(h, "NOT_A_FILE", text.c_str()), false;
}

AceFile* file_arg(KolHandle& h) {
    return static_cast<AceFile*>(h.get_object("obj", KOL_REQUIRED, file_type, nullptr));
}

int file_new(KOL_ARGS) {
    return kol_command(
        payload, interp, objc, objv, "AceFile", KOL_TIMER("AceFile_new"), nullptr, [](KolHandle&) {},
        [](KolHandle& h) { return h.set_object_result(file_type, new AceFile); });
}

// The destructor closes quietly, writing the MD5 line to the reporter; the
// hold on the reporter ends as the handle is dropped just before.
KOL_DELETE_COMMANDS(file, AceFile, file_type)

int file_build(KOL_ARGS) {
    static const ReporterOption report{};
    static const KolOptionTable table = {{"-report", &report}};
    AceFile* f = nullptr;
    const char* path = nullptr;
    return kol_command(
        payload, interp, objc, objv, "AceFile::build", KOL_TIMER("AceFile_build"), &table,
        [&](KolHandle& h) {
            h.option("-report", report);
            f = file_arg(h);
            path = h.get_string("filename", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h) {
            if (!usable_path(h, path, true)) return TCL_ERROR;
            close_file(f);
            AceReporter* r = report.get(h);
            int rc = f->build(path, r);
            // The file keeps the reporter until it closes (a reporter made
            // from a command prefix lives as long).
            if (rc == 0) kol_hold_reporter(r, f);
            return h.set_int_result(rc);
        });
}

// prep and map: open for reading after closing what was open.
template <bool mapped>
int file_open(KOL_ARGS) {
    AceFile* f = nullptr;
    const char* path = nullptr;
    return kol_command(
        payload, interp, objc, objv, mapped ? "AceFile::map" : "AceFile::prep",
        mapped ? KOL_TIMER("AceFile_map") : KOL_TIMER("AceFile_prep"), nullptr,
        [&](KolHandle& h) {
            f = file_arg(h);
            path = h.get_string("filename", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h) {
            if (!usable_path(h, path, false)) return TCL_ERROR;
            close_file(f);
            int rc = mapped
                         ? f->map(path, nullptr, nullptr, ACE_MAP_PLAIN, nullptr, AceReporter::use_default())
                         : f->prep(path, nullptr);
            return h.set_int_result(rc);
        });
}

// A method without arguments besides the handle.
template <class Work>
int file_method(KOL_ARGS, const char* name, AceTimer* timer, Work&& work) {
    AceFile* f = nullptr;
    return kol_command(
        payload, interp, objc, objv, name, timer, nullptr, [&](KolHandle& h) { f = file_arg(h); },
        [&](KolHandle& h) { return work(h, f); });
}

int file_close(KOL_ARGS) {
    return file_method(payload, interp, objc, objv, "AceFile::close", KOL_TIMER("AceFile_close"),
                       [](KolHandle& h, AceFile* f) { return h.set_int_result(close_file(f)); });
}

int file_rewind(KOL_ARGS) {
    return file_method(payload, interp, objc, objv, "AceFile::rewind", KOL_TIMER("AceFile_rewind"),
                       [](KolHandle& h, AceFile* f) { return h.set_int_result(f->rewind()); });
}

int file_get_int(KOL_ARGS) {
    return file_method(payload, interp, objc, objv, "AceFile::get_int", KOL_TIMER("AceFile_get_int"),
                       [](KolHandle& h, AceFile* f) { return h.set_int_result(f->get_int()); });
}

int file_get_string(KOL_ARGS) {
    return file_method(payload, interp, objc, objv, "AceFile::get_string", KOL_TIMER("AceFile_get_string"),
                       [](KolHandle& h, AceFile* f) {
                           // A stream's copy lives in the call's arena.
                           return h.set_string_result(f->get_string_attach(&h.arena));
                       });
}

int file_put_int(KOL_ARGS) {
    AceFile* f = nullptr;
    int number = 0;
    return kol_command(
        payload, interp, objc, objv, "AceFile::put_int", KOL_TIMER("AceFile_put_int"), nullptr,
        [&](KolHandle& h) {
            f = file_arg(h);
            number = h.get_int("number", KOL_REQUIRED, 0);
        },
        [&](KolHandle& h) { return h.set_int_result(f->put_int(number)); });
}

// put_string, get_magic, put_magic: a handle and a string.
template <class Work>
int file_string_method(KOL_ARGS, const char* name, AceTimer* timer, Work&& work) {
    AceFile* f = nullptr;
    const char* text = nullptr;
    return kol_command(
        payload, interp, objc, objv, name, timer, nullptr,
        [&](KolHandle& h) {
            f = file_arg(h);
            text = h.get_string("string", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h) { return work(h, f, text); });
}

int file_put_string(KOL_ARGS) {
    return file_string_method(
        payload, interp, objc, objv, "AceFile::put_string", KOL_TIMER("AceFile_put_string"),
        [](KolHandle& h, AceFile* f, const char* text) { return h.set_int_result(f->put_string(text)); });
}

// A name that packs to no magic would write or look for the word -1.
bool valid_magic(KolHandle& h, const char* name) {
    if (ace_str_to_magic(name) != -1) return true;
    std::string text = std::string("'") + name + "' is not a valid magic name";
    return kol_refuse(h, "MAGIC", text.c_str()), false;
}

int file_get_magic(KOL_ARGS) {
    return file_string_method(payload, interp, objc, objv, "AceFile::get_magic",
                              KOL_TIMER("AceFile_get_magic"), [](KolHandle& h, AceFile* f, const char* name) {
                                  if (!valid_magic(h, name)) return TCL_ERROR;
                                  return h.set_int_result(f->get_magic(name));
                              });
}

int file_put_magic(KOL_ARGS) {
    return file_string_method(payload, interp, objc, objv, "AceFile::put_magic",
                              KOL_TIMER("AceFile_put_magic"), [](KolHandle& h, AceFile* f, const char* name) {
                                  if (!valid_magic(h, name)) return TCL_ERROR;
                                  return h.set_int_result(f->put_magic(name));
                              });
}

// The three time queries: -1 for anything but an ordinary file.
template <int64_t (*query)(const char*)>
int file_time(KOL_ARGS, const char* name, AceTimer* timer) {
    const char* path = nullptr;
    return kol_command(
        payload, interp, objc, objv, name, timer, nullptr,
        [&](KolHandle& h) { path = h.get_string("file_name", KOL_REQUIRED, nullptr); },
        [&](KolHandle& h) { return h.set_wide_result(is_regular(path) ? query(path) : -1); });
}

int access_time(KOL_ARGS) {
    return file_time<AceFile::get_access_time>(payload, interp, objc, objv, "AceFile::get_access_time",
                                               KOL_TIMER("AceFile_get_access_time"));
}

int creation_time(KOL_ARGS) {
    return file_time<AceFile::get_creation_time>(payload, interp, objc, objv, "AceFile::get_creation_time",
                                                 KOL_TIMER("AceFile_get_creation_time"));
}

int modification_time(KOL_ARGS) {
    return file_time<AceFile::get_modification_time>(payload, interp, objc, objv,
                                                     "AceFile::get_modification_time",
                                                     KOL_TIMER("AceFile_get_modification_time"));
}

int current_time(KOL_ARGS) {
    return kol_command(
        payload, interp, objc, objv, "AceFile::get_current_time", KOL_TIMER("AceFile_get_current_time"),
        nullptr, [](KolHandle&) {},
        [](KolHandle& h) { return h.set_wide_result(AceFile::get_current_time()); });
}

int file_parts(KOL_ARGS) {
    const char* path = nullptr;
    return kol_command(
        payload, interp, objc, objv, "get_file_parts", KOL_TIMER("get_file_parts"), nullptr,
        [&](KolHandle& h) { path = h.get_string("filename", KOL_REQUIRED, nullptr); },
        [&](KolHandle& h) {
            char* dir = nullptr;
            char* name = nullptr;
            char* ext = nullptr;
            get_file_parts(path, &dir, &name, &ext, &h.arena);
            Tcl_Obj* items[3] = {Tcl_NewStringObj(dir ? dir : "", -1), Tcl_NewStringObj(name ? name : "", -1),
                                 Tcl_NewStringObj(ext ? ext : "", -1)};
            return h.set_obj_result(Tcl_NewListObj(3, items));
        });
}

}  // namespace

KOL_COMMAND(kol_file, file_new, "AceFile");
KOL_COMMAND(kol_file, file_del, "~AceFile");
KOL_COMMAND(kol_file, file_ident, "AceFile::ident");
KOL_COMMAND(kol_file, file_build, "AceFile::build");
KOL_COMMAND(kol_file, file_open<false>, "AceFile::prep");
KOL_COMMAND(kol_file, file_open<true>, "AceFile::map");
KOL_COMMAND(kol_file, file_close, "AceFile::close");
KOL_COMMAND(kol_file, file_rewind, "AceFile::rewind");
KOL_COMMAND(kol_file, file_get_int, "AceFile::get_int");
KOL_COMMAND(kol_file, file_put_int, "AceFile::put_int");
KOL_COMMAND(kol_file, file_get_string, "AceFile::get_string");
KOL_COMMAND(kol_file, file_put_string, "AceFile::put_string");
KOL_COMMAND(kol_file, file_get_magic, "AceFile::get_magic");
KOL_COMMAND(kol_file, file_put_magic, "AceFile::put_magic");
KOL_COMMAND(kol_file, access_time, "AceFile::get_access_time");
KOL_COMMAND(kol_file, creation_time, "AceFile::get_creation_time");
KOL_COMMAND(kol_file, modification_time, "AceFile::get_modification_time");
KOL_COMMAND(kol_file, current_time, "AceFile::get_current_time");
KOL_COMMAND(kol_file, file_parts, "get_file_parts");
KOL_GROUP_COMMANDS(kol_file, "kol_file");
