// Field queries of a search and the alias display modes.
#include "dare/session/dare_multi_query.h"

#include <cstring>

#include "ace/core/string_list.h"
#include "dast/method/dast_options.h"

namespace {

// Holds the query text and call mode of each field in arrays that live in one arena, and
// translates alias display names to mode numbers and back. The table's index is the mode, so its
// order must match DareAliasDisplay; slot 0 is null because the unknown mode has no name.
const char* const kAliasDisplayNames[] = {nullptr, "ALL", "FIRST", "BEST", "NONE", "EVERYTHING", "HIT"};
constexpr int kNumAliasDisplays = sizeof(kAliasDisplayNames) / sizeof(kAliasDisplayNames[0]);

}  // namespace

DareMultiQuery::DareMultiQuery(int n) {
    // Every later index check relies on count_ not being negative.
    count_ = n > 0 ? n : 0;
    modes_ = static_cast<int*>(arena_.calloc(int64_t(sizeof(int)) * count_));
    queries_ = static_cast<char**>(arena_.calloc(int64_t(sizeof(char*)) * count_));
}

DareMultiQuery::DareMultiQuery(int n, const char* const* queries, const char* const* modes, bool bindingModes)
    : DareMultiQuery(n) {
    for (int i = 0; i < count_; ++i) {
        if (!modes)
            modes_[i] = DastOptions::EMPTY;
        else
            modes_[i] = bindingModes ? DastOptions::get_binding_call_mode(modes[i])
                                     : DastOptions::get_call_mode(modes[i]);
        // The mode has to be stored first, as it decides whether the text is copied. A mode of -1
        // is not EMPTY and keeps its text.
        if (modes_[i] != DastOptions::EMPTY && queries) queries_[i] = arena_.strdup(queries[i]);
    }
}

int DareMultiQuery::set_mode(int i, int mode) {
    if (!in_range(i)) return -1;
    modes_[i] = mode;
    return mode;
}

int DareMultiQuery::set_query(int i, const char* text) {
    if (!in_range(i)) return -1;
    // The text replaced here is not freed; it stays with arena_.
    queries_[i] = arena_.strdup(text);
    return 0;
}

int get_alias_display_mode(const char* text) {
    if (!text) return DARE_ALIAS_UNKNOWN;
    AceAttach lat;
    char* upper = ace_to_upper(lat.strdup(text));
    // Starts at 1 because strcmp must not get the null of slot 0. The whole text has to match:
    // "BEST " with a trailing blank gives 0.
    for (int m = 1; m < kNumAliasDisplays; ++m)
        if (std::strcmp(upper, kAliasDisplayNames[m]) == 0) return m;
    return DARE_ALIAS_UNKNOWN;
}

const char* get_alias_display_name(int mode) {
    return mode > 0 && mode < kNumAliasDisplays ? kAliasDisplayNames[mode] : nullptr;
}
