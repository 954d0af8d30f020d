// Call modes, the primary recall options and the option-table registries.
#include "dast/method/dast_options.h"

#include "dast/method/call_mode_text.h"

#include <cstring>

#include "ace/core/exception.h"
#include "ace/core/options.h"
#include "ace/core/string_list.h"
#include "ace/io/file.h"

namespace {

// Indexed by mode, so the order must follow the DastOptions values; "noop" is -1 and has no place
// here.
const char* const kCallNames[DastOptions::NUM_CALLS] = {
    "empty",   "arrayop", "exact",   "complete", "approx",  "detect",  "detect0", "detect1",   "detect2",
    "detect3", "detect4", "detect5", "detect6",  "detect7", "detect8", "detect9", "fs_detect", "fs_complete"};
// A character's position is its mode, in step with kCallNames: '?' is at 4 ("approx") and '3' at 9
// ("detect3").
const char kCallChars[] = "-#!>?<0123456789+*";

// The names get_call_mode accepts besides the detect family, each all in small
// letters or all in capitals.
struct CallName {
    // Both spellings are compared exactly, so a mixed form such as "Approx" matches neither.
    const char* lower;
    const char* upper;
    int mode;
};
// Mind the last two rows: "none" means NOOP, but "null" means EMPTY, which is a real mode.
const CallName kCallNamesAccepted[] = {{"approx", "APPROX", DastOptions::APPROX},
                                       {"arrayop", "ARRAYOP", DastOptions::ARRAYOP},
                                       {"complete", "COMPLETE", DastOptions::COMPLETE},
                                       {"exact", "EXACT", DastOptions::EXACT},
                                       {"empty", "EMPTY", DastOptions::EMPTY},
                                       {"fs_detect", "FS_DETECT", DastOptions::FS_DETECT},
                                       {"fs_complete", "FS_COMPLETE", DastOptions::FS_COMPLETE},
                                       {"noop", "NOOP", DastOptions::NOOP},
                                       {"none", "NONE", DastOptions::NOOP},
                                       {"null", "NULL", DastOptions::EMPTY}};

// One registered option table.
struct OptionsNode {
    OptionsNode* next;
    // Stored unchanged while lookups upper-case the requested name, so a table has to be
    // registered in capitals to be found.
    char* name;  // the name as registered (own copy)
    AceOptionsParser* parser;
};

// A function-local static is set up on first use, so tables can be registered from any static
// initialiser, whatever the order.
OptionsNode*& build_list() {
    static OptionsNode* head = nullptr;
    return head;
}
OptionsNode*& recall_list() {
    static OptionsNode* head = nullptr;
    return head;
}

// Searches both lists, so a parser can be registered once in all, either for build or for recall
// options.
bool registered(const AceOptionsParser* parser) {
    for (OptionsNode* list : {build_list(), recall_list()})
        for (OptionsNode* n = list; n; n = n->next)
            if (n->parser == parser) return true;
    return false;
}

// Does two jobs. With a parser it registers and returns it, or gives null if that parser is
// already in either list; with a null parser it looks the name up. head is a reference, so the
// assignment below changes the registry's own list.
AceOptionsParser* register_options(OptionsNode*& head, const char* name, AceOptionsParser* parser) {
    if (!name) return nullptr;
    if (parser) {
        if (registered(parser)) return nullptr;
        // Linking in front makes the newest table of a name the one a lookup meets first.
        OptionsNode* node = new OptionsNode{head, nullptr, parser};
        node->name = new char[std::strlen(name) + 1];
        std::strcpy(node->name, name);
        head = node;
        return parser;
    }
    AceAttach lat;
    char* upper = lat.strdup(name, -1);
    ace_to_upper(upper);
    for (OptionsNode* n = head; n; n = n->next)
        if (std::strcmp(n->name, upper) == 0) return n->parser;
    return nullptr;
}

// An unknown name and a parser without a defaults text both become "", so callers need no null
// check.
const char* defaults_of(AceOptionsParser* parser) {
    const char* text = parser ? parser->get_defaults_string() : nullptr;
    return text ? text : "";
}

}  // namespace

// ---- Call modes ----

int DastOptions::get_call_mode(const char* text) {
    if (!text || !text[0]) return -1;
    // A one-character form stands alone; "#" is only a query prefix.
    int prefix = query_prefix_index(text[0]);
    // The first character decides: "3" gives 9, while "3x" fails at once without a try at the
    // names. No accepted name begins with a prefix character, so none is lost here.
    if (prefix >= 0) return !text[1] && text[0] != '#' ? prefix : -1;
    for (const CallName& n : kCallNamesAccepted)
        if (std::strcmp(text, n.lower) == 0 || std::strcmp(text, n.upper) == 0) return n.mode;
    if (std::strncmp(text, "detect", 6) == 0 || std::strncmp(text, "DETECT", 6) == 0) {
        char c = text[6];
        if (!c) return DETECT;
        // The digit is an offset from DETECT0: "detect3" gives 6 + 3 = 9.
        return c >= '0' && c <= '9' ? DETECT0 + (c - '0') : -1;
    }
    return -1;
}

int DastOptions::get_binding_call_mode(const char* text) {
    // Here a single "#" counts and gives 1, where get_call_mode answers -1. Longer texts follow
    // the same rules in both.
    if (text && text[0] && !text[1]) return query_prefix_index(text[0]);
    return get_call_mode(text);
}

const char* DastOptions::get_call_mode_name(int mode) {
    // NOOP is -1 and would fail the range check below, so it is handled first.
    if (mode == NOOP) return "noop";
    return mode >= 0 && mode < NUM_CALLS ? kCallNames[mode] : nullptr;
}

bool dast_is_call_mode_text(const char* text, bool binding) {
    if (!text) return false;
    // Any result but NOOP proves the text was recognised. NOOP itself is ambiguous, being also the
    // answer for unknown text, so the spellings that really mean it are checked next.
    if ((binding ? DastOptions::get_binding_call_mode(text) : DastOptions::get_call_mode(text)) != DastOptions::NOOP)
        return true;
    if (std::strcmp(text, "#") == 0) return true;  // "#" alone is noop
    for (const CallName& n : kCallNamesAccepted)
        if (n.mode == DastOptions::NOOP && (std::strcmp(text, n.lower) == 0 || std::strcmp(text, n.upper) == 0)) return true;
    return false;
}

std::string dast_unknown_call_mode_message(const char* text, int field) {
    std::string m = "Unknown call mode \"" + std::string(text ? text : "(null)") + "\"";
    if (field >= 0) m += " for field " + std::to_string(field);
    // These three are written out because kCallNames, which supplies the rest, lacks them.
    m += "; the modes are noop, none, null";
    for (int mode = 0; mode < DastOptions::NUM_CALLS; ++mode) m += std::string(", ") + kCallNames[mode];
    m += " (small letters or capitals) or one character of ";
    m += kCallChars;
    return m;
}

int dast_read_call_mode(const char* text, int field, bool binding, int* mode, std::string* message) {
    // Validity is settled first, since a mode of -1 may be a proper "noop". On failure *mode stays
    // as it was; both output pointers may be null.
    if (!dast_is_call_mode_text(text, binding)) {
        if (message) *message = dast_unknown_call_mode_message(text, field);
        return -1;
    }
    if (mode) *mode = binding ? DastOptions::get_binding_call_mode(text) : DastOptions::get_call_mode(text);
    return 0;
}

// For example, 2 given for 3 fields with a null what reads "2 queries given for a session of 3
// fields".
std::string dast_query_count_message(const char* what, int given, int fields) {
    return std::to_string(given) + " " + (what ? what : "queries") + " given for a session of " +
           std::to_string(fields) + " fields";
}

int DastOptions::query_prefix_index(char c) {
    // strchr also finds the terminating null, so without this test '\0' would come back as
    // position 18.
    if (!c) return -1;
    const char* at = std::strchr(kCallChars, c);
    return at ? static_cast<int>(at - kCallChars) : -1;
}

int DastOptions::get_available_modes(const char*** names, AceAttach* arena) {
    if (!names || !arena) return -1;
    // Only the pointer array lives in the arena; the names are string literals and outlast it.
    const char** out = static_cast<const char**>(arena->malloc(sizeof(char*) * (NUM_CALLS + 1)));
    if (!out) return -1;
    out[0] = "noop";
    for (int m = 0; m < NUM_CALLS; ++m) out[m + 1] = kCallNames[m];
    *names = out;
    return NUM_CALLS + 1;
}

// ---- Primary recall options ----

int DimePrimaryRecallOptions::add_options(AceOptionsParser* parser) {
    if (!parser) return -1;
    // Stops at the first option that cannot be added; those added before it stay in the parser.
    if (parser->add_int("min_value", 190, "Minimum quality for candidate in result set") < 0 ||
        parser->add_int("max_dist", 255, "Maximum distance from best candidate for candidate in result set") <
            0 ||
        parser->add_int("num_cands", 2500, "Target number of candidates") < 0)
        return -1;
    return 0;
}

// Expects a parser prepared by add_options, as it asks for the same three names.
void DimePrimaryRecallOptions::copy_from(const AceOptionsParser* parser) {
    min_value = parser->get_int_value("min_value");
    max_dist = parser->get_int_value("max_dist");
    num_cands = parser->get_int_value("num_cands");
}

// The values carry no tags, so the order must match save exactly.
int DimePrimaryRecallOptions::read(AceFile* file) {
    min_value = file->get_int();
    max_dist = file->get_int();
    num_cands = file->get_int();
    return 0;
}

int DimePrimaryRecallOptions::save(AceFile* file) const {
    file->put_int(min_value);
    file->put_int(max_dist);
    file->put_int(num_cands);
    return 0;
}

// ---- Registries ----

AceOptionsParser* register_build_options(const char* name, AceOptionsParser* parser) {
    return register_options(build_list(), name, parser);
}

AceOptionsParser* register_recall_options(const char* name, AceOptionsParser* parser) {
    return register_options(recall_list(), name, parser);
}

const char* get_build_options_defaults(const char* name) {
    // The null parser makes this a pure lookup; asking for defaults never registers anything.
    return defaults_of(register_build_options(name, nullptr));
}

const char* get_recall_options_defaults(const char* name) {
    return defaults_of(register_recall_options(name, nullptr));
}
