// Reading an ldb list.
#include "dare/manager/dare_ldb_file.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "ace/io/file.h"
#include "ace/io/owner_file.h"

namespace {

// Indexed by the Single enum, so each keyword must stand at its enum position: assign_var stores a
// value under the index at which it finds the keyword. Swapping two names here would silently swap
// the two files.
const char* const kSingleKeywords[DareLdbFile::NUM_SINGLE] = {"main_qvd",   "main_cfg",   "main_qvs",
                                                              "insert_qvd", "insert_qvs", "delete_bin"};
const char* const kListKeywords[DareLdbFile::NUM_LISTS] = {"main_qvfs", "ses",     "sss",
                                                           "ebd",       "managed", "sss_dependencies"};

// Opens candidate as a stream when it names something other than a directory.
FILE* open_candidate(const std::filesystem::path& candidate) {
    AceFileFacts facts;
    // On POSIX systems a directory can often be opened for reading, and only the read fails.
    // Turning it down here lets the search go on to the next candidate. When the facts cannot be
    // had, the open below decides.
    if (AceOwnerFile::facts(candidate.c_str(), &facts) == 0 && facts.directory) return nullptr;
    return AceFile::open(candidate.c_str(), "rb");
}

// The first of run / path, build / path and path that opens; null when none.
FILE* open_list(const char* path, const char* build_path, const char* run_path) {
    for (const char* directory : {run_path, build_path}) {
        // A null pointer cannot be made into a path, and an empty directory joined with path would
        // just give path, which is tried last anyway.
        if (!directory || !*directory) continue;
        // Joining with an absolute path drops the directory, so an absolute path is opened as
        // itself in the first round.
        if (FILE* f = open_candidate(std::filesystem::path(directory) / path)) return f;
    }
    return open_candidate(std::filesystem::path(path));
}

// The whole stream into text; false on a read error.
bool read_all(FILE* f, std::string* text) {
    char buffer[8192];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text->append(buffer, n);
    // fread gives 0 both at the end of the stream and on an error, so only ferror tells a complete
    // text from a cut one.
    return !std::ferror(f);
}

}  // namespace

const char* DareLdbFile::single_keyword(Single which) {
    return in_range(which) ? kSingleKeywords[which] : nullptr;
}

const char* DareLdbFile::list_keyword(List which) {
    return in_range(which) ? kListKeywords[which] : nullptr;
}

const char* DareLdbFile::get_path(List which, int i) const {
    if (!in_range(which) || i < 0 || i >= lists_[which].count) return nullptr;
    return lists_[which].paths[i];
}

int DareLdbFile::assign_var(const char* const* parts, int num_parts) {
    // This test comes before the keyword lookup, so a lone unknown word gives 0 and not -1.
    if (!parts || num_parts < 2) return 0;
    const char* keyword = parts[0];
    if (!keyword) return -1;
    for (int k = 0; k < NUM_SINGLE; ++k) {
        if (std::strcmp(keyword, kSingleKeywords[k]) != 0) continue;
        const char* value = parts[1];
        // An empty value stores null, so a later "main_cfg" line with nothing after its TAB also
        // clears an earlier path. Parts after the first value are ignored.
        singles_[k] = value && *value ? arena_.strdup(value) : nullptr;
        return 1;
    }
    for (int k = 0; k < NUM_LISTS; ++k) {
        if (std::strcmp(keyword, kListKeywords[k]) != 0) continue;
        const int n = num_parts - 1;
        // Empty paths are copied too and count in n; get_file_list leaves them out later. A
        // repeated keyword only swaps the pointer and count, while the earlier array stays in the
        // arena.
        char** copies = arena_.strdup_array(parts + 1, n, nullptr);
        lists_[k].paths = const_cast<const char**>(copies);
        lists_[k].count = n;
        return n;
    }
    return -1;
}

int DareLdbFile::read_lines(const char* text, int64_t length) {
    int taken = 0;
    std::vector<std::string> parts;
    std::vector<const char*> pointers;
    int64_t pos = 0;
    while (pos < length) {
        int64_t end = pos;
        while (end < length && text[end] != '\n' && text[end] != '\r') ++end;
        const int64_t start = pos;
        pos = end;
        while (pos < length && (text[pos] == '\n' || text[pos] == '\r')) ++pos;
        // Runs of line ends are skipped as a whole, so an empty line can only turn up here when
        // the text starts with a line end.
        if (end == start || text[start] == '#') continue;
        parts.clear();
        int64_t from = start;
        // i runs up to and including end, so that the last part, which no TAB closes, is stored as
        // well. "ses", TAB, "a", TAB, "b" gives three parts; a line that ends in a TAB gets an
        // empty last part.
        for (int64_t i = start; i <= end; ++i) {
            if (i < end && text[i] != '\t') continue;
            parts.emplace_back(text + from, static_cast<size_t>(i - from));
            from = i + 1;
        }
        if (parts.size() < 2) continue;
        pointers.clear();
        // The pointers are taken only once parts is complete, because a growing vector moves its
        // strings and would leave earlier pointers dangling.
        for (const std::string& p : parts) pointers.push_back(p.c_str());
        const int num_parts = static_cast<int>(pointers.size());
        const char* const* line_parts = pointers.data();
        if (assign_var(line_parts, num_parts) < 0)
            return ace_check_failed(__FILE__, __LINE__, "assign_var(parts, num_parts)", -1, -1);
        ++taken;
    }
    return taken;
}

int DareLdbFile::read_from_file(const char* path, const char* build_path, const char* run_path) {
    if (ldb_ || !path) return -1;
    FILE* f = *path ? open_list(path, build_path, run_path) : nullptr;
    if (!f) {
        AceReporter::printf(AceReporter::follow_default(), "Cannot open ldb file '%s'. File does not exist\n",
                            path);
        return -1;
    }
    std::string text;
    const bool complete = read_all(f, &text);
    std::fclose(f);
    if (!complete) {
        AceReporter::printf(AceReporter::follow_default(), "Cannot read ldb file '%s'\n", path);
        return -1;
    }
    // Set after the whole text was read but before it is parsed. A list that cannot be opened or
    // read leaves the object free for another try, while one that stops at an unknown keyword
    // still counts as read.
    ldb_ = arena_.strdup(path);
    return read_lines(text.data(), static_cast<int64_t>(text.size()));
}

int DareLdbFile::get_file_list(const char*** out) {
    if (fileList_) {
        if (out) *out = fileList_;
        return numFiles_;
    }
    std::vector<const char*> files;
    auto add = [&files](const char* p) {
        if (p && *p) files.push_back(p);
    };
    auto add_list = [&](List which) {
        for (int i = 0; i < lists_[which].count; ++i) add(lists_[which].paths[i]);
    };
    add(ldb_);
    add(singles_[MAIN_QVD]);
    add(singles_[MAIN_CFG]);
    add_list(MAIN_QVFS);
    add(singles_[MAIN_QVS]);
    add(singles_[INSERT_QVD]);
    add(singles_[INSERT_QVS]);
    add(singles_[DELETE_BIN]);
    // Starts at SES because MAIN_QVFS was added above, between the single entries; this relies on
    // MAIN_QVFS being the first value of List.
    for (int k = SES; k < NUM_LISTS; ++k) add_list(static_cast<List>(k));
    if (out) *out = nullptr;
    if (files.empty()) return 0;
    // Only the pointers are copied. The texts are the arena's own, so the flat list lives as long
    // as this object and callers must not free it.
    fileList_ = static_cast<const char**>(arena_.malloc(int64_t(sizeof(char*)) * int64_t(files.size())));
    std::memcpy(fileList_, files.data(), sizeof(char*) * files.size());
    numFiles_ = static_cast<int>(files.size());
    if (out) *out = fileList_;
    return numFiles_;
}
