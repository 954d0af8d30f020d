// Line reading of configuration blocks.
#include "dare/session/dare_config_text.h"

#include <cstring>

#include "ace/core/string_list.h"
#include "ace/io/input.h"
#include "dast/method/dast_options.h"

namespace {

// The most session field names a lookup looks at.
constexpr int kMaxSessionFields = 128;

// Only the very last character counts: a blank or TAB behind the brace means the text does not end
// with one.
bool ends_with_brace(const char* text) {
    size_t n = std::strlen(text);
    return n > 0 && text[n - 1] == '}';
}

}  // namespace

int dare_read_config_line(AceInput* input, AceAttach* arena, DareConfigLine* line, bool keepCase) {
    char* text = nullptr;
    if (input->get_line(&text, nullptr) < 0 || !text) return -1;
    while (*text == '\t') ++text;
    // Only the first character behind the TABs is tested, so "} rest" ends the block as well.
    if (*text == '}') return 0;
    const char* tab = std::strchr(text, '\t');
    int64_t length = tab ? tab - text : int64_t(std::strlen(text));
    char* keyword = arena->strdup(text, length);
    line->keyword = keepCase ? keyword : ace_to_upper(keyword);
    line->value = tab ? tab + 1 : text + length;
    return 1;
}

int dare_skip_braced_block(const char* value, AceInput* input) {
    if (value && ends_with_brace(value)) return 0;
    char* text = nullptr;
    // Braces are not counted: the first line ending with "}" stops the skipping, even when that
    // brace closes a nested block.
    while (input->get_line(&text, nullptr) >= 0 && text)
        if (ends_with_brace(text)) return 0;
    return -1;
}

char* dare_strip_braces(const char* value, AceAttach* arena) {
    if (!value) return nullptr;
    if (value[0] != '{') return arena->strdup(value);
    size_t n = std::strlen(value + 1);
    // The last character goes whatever it is: "{abc" gives "ab". n is 0 for a lone "{", and the
    // test keeps the length from becoming -1.
    return arena->strdup(value + 1, n > 0 ? int64_t(n - 1) : 0);
}

int dare_session_field_index(const char* name, const char* const* fieldnames) {
    if (!name || !fieldnames) return -1;
    // Names are compared with their case, so a list of field names has to be read with keepCase.
    for (int i = 0; i < kMaxSessionFields && fieldnames[i]; ++i)
        if (std::strcmp(fieldnames[i], name) == 0) return i;
    return -1;
}

int dare_config_default_mode(const char* value) {
    if (!value) return -1;
    // For a lone "{" the character behind it is the terminating zero, still inside the string.
    return DastOptions::query_prefix_index(value[0] == '{' ? value[1] : value[0]);
}

int dare_context_default(const DareConfigLine& line, AceAttach* arena, AceReporter* rep, int* mode,
                         const char** string) {
    if (std::strcmp(line.keyword, "DEF_MODE") == 0) {
        *mode = dare_config_default_mode(line.value);
    } else if (std::strcmp(line.keyword, "DEF_STRING") == 0) {
        *string = dare_strip_braces(line.value, arena);
    } else {
        AceReporter::warning(rep,
                             "Unknown configuration keyword '%s' in default configuration with value %s\n",
                             line.keyword, line.value);
        return -1;
    }
    return 0;
}
