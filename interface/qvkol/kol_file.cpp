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
#include "kol/row.h"

KolModule kol_file = {0, nullptr, __FILE__, nullptr};

namespace kol_file_cmds {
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

// Refuses an existing path that is no ordinary file. Missing files are
// left to the kernel, which answers them with its code.
void check_path(const char* path, bool forWriting) {
    struct stat st;
    if (::lstat(path, &st) != 0) return;
    if (forWriting && S_ISLNK(st.st_mode))
        throw KolRefusal{"LINK",
                         std::string("'") + path + "' is a symbolic link: a file is not built over it"};
    if (is_regular(path) || (S_ISLNK(st.st_mode) && ::stat(path, &st) != 0)) return;
    throw KolRefusal{"NOT_A_FILE", std::string("'") + path + "' is not a regular file"};
}

// A name that packs to no magic would write or look for the word -1.
const char* magic_name(const char* name) {
    if (ace_str_to_magic(name) == -1)
        throw KolRefusal{"MAGIC", std::string("'") + name + "' is not a valid magic name"};
    return name;
}

constexpr auto file = kol_self<AceFile>;

constexpr KolWord filename = kol::str("filename"), string = kol::str("string"),
                  fileName = kol::str("file_name");

// Every call on a file moves its position or changes what it holds, and
// build, map and close report (the reporter given to build gets the MD5 line
// at close): each runs as a change of the file, so that a reporter's procedure
// cannot close, reopen or read the same file under the call that reported.
// clang-format off
const KolRow rows[] = {
    {"AceFile", nullptr, nullptr, {}, KOL_DO(new AceFile), KOL_OWNED, file_type},
    {"AceFile::build", file_type, nullptr, {kol::report("-report"), kol::self(), filename},
     [](KolCall& c) -> KolOut {
         check_path(c.str("filename"), true);
         close_file(file(c));
         AceReporter* r = c.rep("-report");
         const int rc = file(c)->build(c.str("filename"), r);
         // The file keeps the reporter until it closes (a reporter made from
         // a command prefix lives as long).
         if (rc == 0) kol_hold_reporter(r, file(c));
         return rc;
     }, KOL_INT, nullptr, KOL_CHANGES_SELF},
    // prep and map: open for reading after closing what was open.
    {"AceFile::prep", file_type, nullptr, {filename},
     [](KolCall& c) -> KolOut {
         check_path(c.str("filename"), false);
         close_file(file(c));
         return file(c)->prep(c.str("filename"), nullptr);
     }, KOL_INT, nullptr, KOL_CHANGES_SELF},
    {"AceFile::map", file_type, nullptr, {filename},
     [](KolCall& c) -> KolOut {
         check_path(c.str("filename"), false);
         close_file(file(c));
         return file(c)->map(c.str("filename"), nullptr, nullptr, ACE_MAP_PLAIN, nullptr,
                             AceReporter::use_default());
     }, KOL_INT, nullptr, KOL_CHANGES_SELF},
    {"AceFile::close", file_type, nullptr, {}, KOL_DO(close_file(file(c))), KOL_INT, nullptr, KOL_CHANGES_SELF},
    {"AceFile::rewind", file_type, nullptr, {}, KOL_DO(file(c)->rewind()), KOL_INT, nullptr, KOL_CHANGES_SELF},
    {"AceFile::get_int", file_type, nullptr, {}, KOL_DO(file(c)->get_int()), KOL_INT, nullptr, KOL_CHANGES_SELF},
    {"AceFile::put_int", file_type, nullptr, {kol::num("number")}, KOL_DO(file(c)->put_int(c.num("number"))),
     KOL_INT, nullptr, KOL_CHANGES_SELF},
    // A stream's copy lives in the call's arena.
    {"AceFile::get_string", file_type, nullptr, {}, KOL_DO(file(c)->get_string_attach(&c.h.arena)),
     KOL_STRING, nullptr, KOL_CHANGES_SELF},
    {"AceFile::put_string", file_type, nullptr, {string}, KOL_DO(file(c)->put_string(c.str("string"))),
     KOL_INT, nullptr, KOL_CHANGES_SELF},
    {"AceFile::get_magic", file_type, nullptr, {string},
     KOL_DO(file(c)->get_magic(magic_name(c.str("string")))), KOL_INT, nullptr, KOL_CHANGES_SELF},
    {"AceFile::put_magic", file_type, nullptr, {string},
     KOL_DO(file(c)->put_magic(magic_name(c.str("string")))), KOL_INT, nullptr, KOL_CHANGES_SELF},
    // The time queries: -1 for anything but an ordinary file.
    {"AceFile::get_access_time", nullptr, nullptr, {fileName},
     KOL_DO(is_regular(c.str("file_name")) ? AceFile::get_access_time(c.str("file_name")) : -1), KOL_WIDE},
    {"AceFile::get_creation_time", nullptr, nullptr, {fileName},
     KOL_DO(is_regular(c.str("file_name")) ? AceFile::get_creation_time(c.str("file_name")) : -1), KOL_WIDE},
    {"AceFile::get_modification_time", nullptr, nullptr, {fileName},
     KOL_DO(is_regular(c.str("file_name")) ? AceFile::get_modification_time(c.str("file_name")) : -1),
     KOL_WIDE},
    {"AceFile::get_current_time", nullptr, nullptr, {}, KOL_DO(AceFile::get_current_time()), KOL_WIDE},
    {"get_file_parts", nullptr, nullptr, {filename},
     [](KolCall& c) -> KolOut {
         char *dir = nullptr, *name = nullptr, *ext = nullptr;
         get_file_parts(c.str("filename"), &dir, &name, &ext, &c.h.arena);
         Tcl_Obj* items[3] = {Tcl_NewStringObj(dir ? dir : "", -1), Tcl_NewStringObj(name ? name : "", -1),
                              Tcl_NewStringObj(ext ? ext : "", -1)};
         return c.h.set_obj_result(Tcl_NewListObj(3, items));
     }, KOL_CODE, nullptr, KOL_NAME_TIMER},
};
// clang-format on

// The destructor closes quietly, writing the MD5 line to the reporter; the
// hold on the reporter ends as the handle is dropped just before.
KOL_DELETE_ROWS(kol_file, file, AceFile, file_type);

}  // namespace

KOL_ROWS(kol_file, rows);
KOL_GROUP_COMMANDS(kol_file, "kol_file");

}  // namespace kol_file_cmds
