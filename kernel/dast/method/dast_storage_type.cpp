// Storage-type strings, sort-mode strings and encoding names of bases.
#include "dast/method/dast_storage_type.h"

#include <cctype>
#include <string>

#include "ace/core/reporter.h"
#include "dast/method/dast_field_flags.h"

namespace {

// Reads option text in any letter case by making an upper-case copy and comparing it whole with
// fixed words. The storage-type parser builds one type word section by section, left to right, and
// the first unknown part ends it with -1 and a static reason; the field assignment wraps that
// parser and hands the reason to a reporter. Null text becomes an empty string here, so the sort
// and encoding look-ups need no null check of their own.
std::string upper(const char* text) {
    std::string s = text ? text : "";
    // toupper needs an unsigned char value: a negative char, as in non-ASCII text where char is
    // signed, would be undefined behaviour.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

int refuse(const char** message, const char* reason) {
    if (message) *message = reason;
    return -1;
}

}  // namespace

int dast_parse_field_type(const char* text, const char** message) {
    // Cleared first, so that after a successful parse the caller finds null and not an old reason.
    if (message) *message = nullptr;
    if (!text) return refuse(message, "incomplete storage type, must have 4 values");
    std::string s = upper(text);
    std::string part[4];
    size_t start = 0;
    int parts = 0;
    // Three bars are needed: "basic|changing|full" has two, so the loop stops with parts at 2 and
    // the string is refused.
    while (parts < 3) {
        size_t bar = s.find('|', start);
        if (bar == std::string::npos) break;
        part[parts++] = s.substr(start, bar - start);
        start = bar + 1;
    }
    if (parts < 3) return refuse(message, "incomplete storage type, must have 4 values");
    part[3] = s.substr(start);  // the rest, a fifth part included

    uint32_t type;
    if (part[0] == "BASIC")
        type = DastStorageType::BASIC_FEATURES;
    else if (part[0] == "ADVANCED")
        type = DastStorageType::ADVANCED_FEATURES;
    else
        return refuse(message, "unknown option for feature set setting!");

    if (part[1] == "OPTIMIZED")
        type |= DastStorageType::OPTIMIZED;
    else if (part[1] != "CHANGING")
        return refuse(message, "unknown option for interval setting!");

    if (part[2] == "FULL")
        type |= DastStorageType::FULL;
    else if (part[2] == "PARTIAL")
        type |= (type & DastFieldFlags::ADVANCED_FEATURES) ? DastStorageType::PARTIAL : DastStorageType::FULL;
    else if (part[2] != "NONE")
        return refuse(message, "unknown option for index setting!");

    // Storage comes last because INDEXED tests the bits that the index section has set.
    if (part[3] == "ORIGINAL") {
        type |= DastStorageType::ORIGINAL;
    } else if (part[3] == "NUMERIC") {
        type |= DastStorageType::NUMERIC;
    } else if (part[3] == "INDEXED") {
        // Strings can live in the method's index only when every value is
        // indexed: a primary access without a partial index.
        bool whole = (type & DastFieldFlags::PRIMARY_ACCESS) && !(type & DastFieldFlags::PARTIAL_INDEX);
        type |= whole ? DastStorageType::INDEXED : DastStorageType::ORIGINAL;
    } else if (part[3] == "NOT_AT_ALL") {
        type |= DastStorageType::NOT_AT_ALL;
    } else {
        return refuse(message, "unknown option for string storage setting!");
    }
    // The largest word, 64 + 513 + 65556 + 256 = 66389, fits an int, so a negative result can only
    // be a refusal.
    return static_cast<int>(type);
}

int dast_assign_field_type(AceReporter* reporter, int fieldIndex, const char* fieldName, const char* text) {
    const char* reason = nullptr;
    int type = dast_parse_field_type(text, &reason);
    // Every -1 of the parser goes through refuse, so reason is set here.
    if (type < 0)
        AceReporter::printf(reporter, "Field %d, %s with %s cannot be assigned!\n%s\n", fieldIndex,
                            fieldName ? fieldName : "", text ? text : "", reason);
    return type;
}

int dast_sort_level(const char* sortMode) {
    std::string s = upper(sortMode);
    if (s == "FULL") return DAST_SORT_FULL;
    if (s == "PARTIAL") return DAST_SORT_PARTIAL;
    return 0;
}

bool dast_is_utf8_encoding(const char* encoding) {
    std::string s = upper(encoding);
    return s == "UTF-8" || s == "UTF8";
}
