// The flag string parser.
#include "dime/flags/flag_string.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "ace/core/exception.h"
#include "ace/core/mem.h"
#include "ace/core/reporter.h"
#include "tera/list/index.h"

namespace {

// Positions of the unescaped sep in text ('\' escapes the next character).
std::vector<size_t> unescaped(const std::string& text, char sep) {
    // Positions come out in ascending order, which split relies on when it cuts the text from left
    // to right.
    std::vector<size_t> at;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '\\') {
            // Steps over the escaped character along with the loop's own increment. A lone '\' at
            // the very end just ends the loop.
            i++;
            continue;
        }
        if (text[i] == sep) at.push_back(i);
    }
    return at;
}

// n separators give n + 1 parts, so the result is never empty: "" gives one empty part and "a&&b"
// gives "a", "", "b". Group positions and open range bounds depend on these empty parts being
// kept.
std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t at : unescaped(text, sep)) {
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    parts.push_back(text.substr(start));
    return parts;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// text without leading, trailing and repeated inner blanks.
std::string trimmed(const std::string& text) {
    std::string out;
    bool blank = false;
    for (char c : text) {
        if (is_blank(c)) {
            // A run of blanks is only remembered here and written before the next other character.
            // Leading blanks are dropped because out is still empty, trailing ones because nothing
            // follows: "  big   red " becomes "big red".
            blank = !out.empty();
            continue;
        }
        if (blank) out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

// The pointer refers to text's own buffer, so text must stay alive and unchanged while it is used.
// Null means "no label", which callers keep apart from an empty label.
const char* c_or_null(const std::string& text, bool present) {
    return present ? text.c_str() : nullptr;
}

}  // namespace

// On failure *value is left untouched. Text after the digits is ignored, so "12x" reads as 12.
int flags_read_numeric_value(const char* text, int* value) {
    if (!text) return -1;
    while (is_blank(*text)) text++;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    if (*text < '0' || *text > '9') return -1;
    int64_t v = 0;
    for (; *text >= '0' && *text <= '9'; text++) {
        v = v * 10 + (*text - '0');
        // Allows one more than INT_MAX, because the sign is applied later and "-2147483648" must
        // pass. Checking after each digit also keeps v far from overflowing 64 bits however long
        // the input is.
        if (v > int64_t(INT_MAX) + 1) return -2;
    }
    if (negative) v = -v;
    // Catches what the loop let through: 2147483648 without a minus sign.
    if (v > INT_MAX || v < INT_MIN) return -2;
    *value = static_cast<int>(v);
    return 0;
}

// ---- The shared syntax ----

FlagsDecompose::FlagsDecompose(const FlagsParseSetup& s, int skipEmpty) : skip_empty(skipEmpty), setup(s) {
    // With positional labels an empty group is processed like the others instead of being skipped.
    // The recall role keeps the caller's wish separately in drop_empty_groups, so it can still
    // drop such a group at the end.
    if (setup.num_positional > 0 && setup.positional_labels) skip_empty = 0;
    // After this a positive num_positional implies that the label array exists, so decompose_label
    // tests the count alone.
    if (!setup.positional_labels) setup.num_positional = 0;
}

// Compares exactly and scans linearly. The result also indexes setup.highest_bits, so both must
// follow the same order of labels.
int FlagsDecompose::numeric_index_of(const char* label) const {
    if (!label || !setup.numeric_index) return -1;
    AceAttach arena;
    for (unsigned id = 0; id < setup.numeric_index->count; id++) {
        const char* name = setup.numeric_index->get_line(id, &arena);
        if (name && std::strcmp(name, label) == 0) return static_cast<int>(id);
    }
    return -1;
}

int FlagsDecompose::fail(AceReporter* rep, const std::string& message) const {
    // The message contains input text, so it is passed as an argument and never as the format; a
    // '%' in a flag string would otherwise be interpreted.
    AceReporter::printf(rep, "%s", message.c_str());
    AceReporter::printf(rep, "String: \"%s\"", flag_string.c_str());
    return -1;
}

// A null string is parsed as "". Only the total is reset here, so the chain or groups of a role
// keep growing if the parser is used again. After a failure they still hold what earlier groups
// stored.
int FlagsDecompose::decompose(const char* flagString, AceReporter* rep) {
    flag_string = flagString ? flagString : "";
    total = 0;
    const std::vector<std::string> groups = split(flag_string, '&');
    num_groups = static_cast<int>(groups.size());
    // The loop counter is a member because decompose_label uses it to pick the positional label.
    for (position = 0; position < num_groups; position++) {
        const int rc = decompose_label(groups[static_cast<size_t>(position)], rep);
        if (rc < 0)
            return ace_check_failed(__FILE__, __LINE__, "decompose_label(label_split[labelPos], rep)", rc,
                                    -1);
    }
    return total;
}

// Handles one group in a fixed order: split at '=', find the label, take off the domain, work out
// the values, then pass them to the role between initialize_label and finalize_label.
int FlagsDecompose::decompose_label(const std::string& group, AceReporter* rep) {
    empty_value = false;
    // Reset for each group so that a numeric label does not affect the group after it.
    numeric_idx = -1;
    const std::vector<size_t> eq = unescaped(group, '=');
    std::string label;
    bool hasLabel = false;
    if (eq.size() > 1) {
        AceReporter::printf(rep, "Too many label separators in partial string \"%s\"", group.c_str());
        AceReporter::printf(rep, "String: \"%s\"", flag_string.c_str());
        return ace_check_failed(__FILE__, __LINE__, "read_value", -1, -1);
    }
    if (eq.size() == 1) {
        label = group.substr(0, eq[0]);
        values_text = group.substr(eq[0] + 1);
        hasLabel = true;
    } else {
        values_text = group;
        if (setup.num_positional > 0) {
            // Tested before the check for empty values, so a trailing '&' counts too: with three
            // positional labels "a&b&c&" fails at position 3. A group with its own label is not
            // limited by this.
            if (position >= setup.num_positional) {
                char text[64];
                std::snprintf(text, sizeof text, "Label position %d is out of range", position);
                fail(rep, text);
                return ace_check_failed(__FILE__, __LINE__, "parse_label_no_value", -1, -1);
            }
            const char* positional = setup.positional_labels[position];
            label = positional ? positional : "";
            hasLabel = true;
        }
    }
    // Taken before a domain is removed from the values. "dom:" therefore does not count as an
    // empty group; it ends below with "Empty value found in string".
    empty_value = values_text.empty();
    if (skip_empty && empty_value) return 0;

    std::string domain;
    if (hasLabel) {
        // The group has already been cut at '&' and '=', so in practice this finds an unescaped
        // ',' or '~', as in "a~=x". The test is off as soon as positional labels are configured,
        // even for labels written in the string.
        if (setup.num_positional == 0)
            for (char c : {'&', ',', '=', '~'})
                if (!unescaped(label, c).empty()) {
                    fail(rep, "Label \"" + label + "\" is invalid");
                    return ace_check_failed(__FILE__, __LINE__, "parse_label_value", -1, -1);
                }
        // In a labelled group only the label is searched for a domain, so a ':' in the values
        // stays part of them: "a=x:y" has the value "x:y".
        const std::vector<size_t> colons = unescaped(label, ':');
        if (colons.size() > 1) {
            fail(rep, "Label \"" + label + "\" contains an invalid domain.");
            return ace_check_failed(__FILE__, __LINE__, "decompose_domain_label", -1, -1);
        }
        if (colons.size() == 1) {
            domain = label.substr(0, colons[0]);
            label = label.substr(colons[0] + 1);
        }
    } else {
        const std::vector<size_t> colons = unescaped(values_text, ':');
        if (colons.size() > 1) {
            fail(rep, "Value \"" + values_text + "\" contains an invalid domain.");
            return ace_check_failed(__FILE__, __LINE__, "decompose_domain_value", -1, -1);
        }
        if (colons.size() == 1) {
            domain = values_text.substr(0, colons[0]);
            values_text = values_text.substr(colons[0] + 1);
        }
    }
    // Must come after the domain has been cut off, since assigning to label could invalidate the
    // pointer.
    const char* labelText = c_or_null(label, hasLabel);
    // An assigned domain replaces one written in the string. Without a label the whole values text
    // is the lookup key.
    if (const char* assigned = lookup_domain(hasLabel ? labelText : values_text.c_str())) domain = assigned;

    if (empty_value) {
        // The group's own label decides whether it is numeric.
        numeric_idx = numeric_index_of(labelText);
        if (initialize_label(labelText, numeric_idx) < 0)
            return ace_check_failed(__FILE__, __LINE__, "initialize_label", -1, -1);
        if (finalize_label() < 0) return ace_check_failed(__FILE__, __LINE__, "finalize_label", -1, -1);
        return total;
    }
    current_domain = domain;
    // Must run before initialize_label, because it sets numeric_idx for the group and, for a
    // numeric list, puts the recall role into its range state.
    if (decompose_values(labelText, rep) < 0)
        return ace_check_failed(__FILE__, __LINE__, "decompose_values", -1, -1);
    if (initialize_label(labelText, numeric_idx) < 0)
        return ace_check_failed(__FILE__, __LINE__, "initialize_label", -1, -1);
    const bool several = value_list.size() > 1;
    for (const std::string& raw : value_list) {
        const bool negated = !raw.empty() && raw[0] == '~';
        const std::string value = negated ? raw.substr(1) : raw;
        // Empty values are accepted solely in a numeric list, where they are open bounds: "n=,7"
        // passes, while "a=x," and "n=~" fail.
        if (value.empty() && !(numeric_idx >= 0 && several)) {
            fail(rep, "Empty value found in string");
            return ace_check_failed(__FILE__, __LINE__, "enter_flags", -1, -1);
        }
        const int rc = store_flag(domain.c_str(), labelText, value.c_str(), negated, rep);
        if (rc < 0) return ace_check_failed(__FILE__, __LINE__, "store_flag", rc, -1);
        // A store may return 0, for example for the lower bound of a range or an unknown flag, so
        // total is not simply the number of values.
        total += rc;
    }
    if (finalize_label() < 0) return ace_check_failed(__FILE__, __LINE__, "finalize_label", -1, -1);
    return total;
}

// Fills value_list and numeric_idx from values_text. A list is passed on as its parts; a single
// number is replaced by its bit values in the build role and stays as text in the recall role.
int FlagsDecompose::decompose_values(const char* label, AceReporter* rep) {
    const std::vector<size_t> commas = unescaped(values_text, ',');
    if (!commas.empty()) {
        if (!label) {
            AceReporter::printf(rep, "Cannot have OR logic in \"%s\" without Label: String \"%s\" is invalid",
                                values_text.c_str(), flag_string.c_str());
            return ace_check_failed(__FILE__, __LINE__, "assign_multiple_values", -1, -1);
        }
        numeric_idx = numeric_index_of(label);
        // The number of parts is one more than the number of commas: "n=1,2,3" has two commas and
        // asks for three values.
        if (numeric_idx >= 0 && open_numeric_range(static_cast<int>(commas.size()) + 1, rep) < 0)
            return ace_check_failed(__FILE__, __LINE__, "open_numeric_range", -1, -1);
        value_list = split(values_text, ',');
        return 0;
    }
    value_list.assign(1, values_text);
    numeric_idx = numeric_index_of(label);
    if (numeric_idx >= 0 && decomposes_numbers()) {
        const int rc = decompose_numeric(current_domain.c_str(), label, rep);
        if (rc < 0) return ace_check_failed(__FILE__, __LINE__, "assign_numeric_values", rc, rc);
    }
    return 0;
}

// Works on the raw values text, where a leading '~' is still present, so a negated number such as
// "n=~3" is refused as not parsable.
int FlagsDecompose::decompose_numeric(const char* domain, const char* label, AceReporter* rep) {
    int v = 0;
    const int rc = flags_read_numeric_value(values_text.c_str(), &v);
    if (rc == -1) {
        AceReporter::warning(rep, "Cannot parse value: '%s' is not a valid string", values_text.c_str());
        return -1;
    }
    // INT_MAX itself is refused as well, in line with the recall role, where adding 1 to it would
    // overflow an int.
    if (rc < 0 || v == INT_MAX) {
        AceReporter::warning(rep, "Value '%s' is too large for a numeric label", values_text.c_str());
        return -1;
    }
    if (v < 0) {
        AceReporter::warning(rep, "Found value %i but flags Method does only support numeric values > 0.", v);
        return -2;
    }
    // Adding 1 gives zero a bit of its own, so x is at least 1 and the search for the highest bit
    // always ends. For v = 5, x is 6 (binary 110), h is 2 and the values are "B02" and "B01"; for
    // v = 0 the single value is "B00".
    const unsigned x = static_cast<unsigned>(v) + 1;
    int h = 31;
    while (!(x >> h & 1)) h--;
    value_list.clear();
    for (int bit = h; bit >= 0; bit--)
        if (x >> bit & 1) {
            char text[16];
            // Two digits make the names sort in the order of the bits.
            std::snprintf(text, sizeof text, "B%02i", bit);
            value_list.push_back(text);
        }
    // Raised but never lowered, and written through the borrowed array so that it carries over to
    // later records. With a starting entry of 0, a label that has held nothing but zeros does not
    // get here and its numeric_highest is not set.
    if (setup.highest_bits && h > setup.highest_bits[numeric_idx]) {
        setup.highest_bits[numeric_idx] = h;
        if (store_numeric_value(domain, label, h) < 0) return -1;
    }
    return 0;
}

// ---- Build ----

FlagsDecomposeBuild::FlagsDecomposeBuild(FlagStats* s, const FlagsParseSetup& setup,
                                         const std::map<std::string, std::string>* domainAssignment)
    : FlagsDecompose(setup, 1), stats(s), domain_assignment(domainAssignment) {}

// Reached when a numeric label has a comma list. A record holds one number per label, so any such
// list is an error in this role.
int FlagsDecomposeBuild::open_numeric_range(int, AceReporter* rep) {
    AceReporter::warning(rep, "Cannot have aliases in numeric labels. String '%s' is invalid",
                         flag_string.c_str());
    return -1;
}

// The returned text belongs to the map, so the caller copies it into its own string.
const char* FlagsDecomposeBuild::lookup_domain(const char* label) {
    if (!label || !domain_assignment) return nullptr;
    auto it = domain_assignment->find(label);
    return it == domain_assignment->end() ? nullptr : it->second.c_str();
}

int FlagsDecomposeBuild::store_numeric_value(const char* domain, const char* label, int highest) {
    if (!label || !*label) return 0;
    FlagLabel* l = stats->get_domain(domain ? domain : "")->get_or_add_label(stats->normalize(label), 0);
    if (!l) return -1;
    l->numeric_highest = highest;
    return 0;
}

// Finds or creates the label and value in the statistics, counts the spellings and sorts the flag
// into the chain. Each call that succeeds adds 1 to the total, duplicates included.
int FlagsDecomposeBuild::store_flag(const char* domain, const char* label, const char* flag, int negated,
                                    AceReporter* rep) {
    FlagDomain* d = stats->get_domain(domain ? domain : "");
    const bool labelled = label && *label;
    // A flag without a label gets an entry named after the flag itself and marked as flag-only.
    FlagLabel* l = labelled ? d->get_or_add_label(stats->normalize(label), 0)
                            : d->get_or_add_label(stats->normalize(flag), 1);
    if (!l) {
        AceReporter::printf(rep, "Domain '%s' cannot hold more than %d labels", d->name.c_str(),
                            FLAG_MAX_LABELS);
        return -1;
    }
    // Bit values of a numeric label are the parser's own texts, never mapped.
    FlagValue* v = l->get_or_add_value(numeric_idx >= 0 ? std::string(flag) : stats->normalize(flag));
    // Spellings are counted under the text as written, while the entries themselves are found by
    // the normalized name.
    if (labelled) l->spellings[label]++;
    v->spellings[flag]++;
    const FlagRef ref{v, negated ? 1 : 0};
    // Stops at the first entry that is not greater than the new flag, which keeps the chain
    // descending: after "a=1", "b=2" goes in front. An equal flag is inserted before the existing
    // one.
    size_t at = 0;
    while (at < chain.size() && flag_ref_compare(ref, chain[at]) < 0) at++;
    chain.insert(chain.begin() + static_cast<std::ptrdiff_t>(at), ref);
    return 1;
}

// ---- Recall ----

FlagsDecomposeRecall::FlagsDecomposeRecall(const FlagsValueLookup* m, int dropEmpty, int printInvalid)
    : FlagsDecompose(m->parse_setup(), dropEmpty),
      method(m),
      print_invalid(printInvalid),
      drop_empty_groups(dropEmpty) {}

// Must leave range_state alone, because open_numeric_range has already set it for this group.
int FlagsDecomposeRecall::initialize_label(const char* label, int numericIdx) {
    group = std::make_unique<FlagsLabelGroup>();
    group->has_label = label != nullptr;
    if (label) group->label = label;
    group->numeric_idx = numericIdx;
    group->highest_bit = numericIdx >= 0 && setup.highest_bits ? setup.highest_bits[numericIdx] : 0;
    group_invalid = 0;
    return 0;
}

int FlagsDecomposeRecall::finalize_label() {
    // Counts items, not owned values, so a group whose flags were all unknown is dropped too when
    // dropping is on.
    if (group && (group->count() > 0 || !drop_empty_groups)) groups.push_back(std::move(group));
    group.reset();
    // A range can be left unfinished: if the label has no B00 id, both bounds are rejected and the
    // state stays at 1. Without the reset the next numeric value would be taken for a lower bound.
    range_state = 0;
    pending = nullptr;
    return 0;
}

int FlagsDecomposeRecall::open_numeric_range(int numValues, AceReporter* rep) {
    if (numValues == 1 || numValues == 2) {
        range_state = 1;
        range_negated = 0;
        return 0;
    }
    AceReporter::printf(rep, "Invalid format for numeric query");
    AceReporter::printf(rep, "String '%s' has %i parts but a numeric query may only contain 1 oder 2",
                        flag_string.c_str(), numValues);
    return -1;
}

// An unknown flag is not an error. The 0 lets parsing go on and adds nothing to the total; the
// value is freed when store_flag returns.
int FlagsDecomposeRecall::invalid(const std::string& key, AceReporter* rep) {
    if (print_invalid) AceReporter::printf(rep, "Invalid flag: \"%s\"\n", key.c_str());
    num_invalid++;
    group_invalid++;
    return 0;
}

// The domain is ignored, so lookup keys consist of label and value. Numeric values go through
// range_state: 0 for a single value, 1 then 2 for the bounds of a range.
int FlagsDecomposeRecall::store_flag(const char*, const char* label, const char* flag, int negated,
                                     AceReporter* rep) {
    if (!group) return -1;
    if (group->numeric_idx < 0) {
        auto value = std::make_unique<FlagsValue>();
        value->text = flag;
        value->key = label ? std::string(label) + "=" + trimmed(flag) : std::string(flag);
        int first = 0;
        if (method->lookup_flag_values(value->key.c_str(), &first) <= 0) return invalid(value->key, rep);
        // The complement is negative even for id 0, where a minus sign would be lost: 1 becomes -2
        // and 0 becomes -1.
        value->id = negated ? ~first : first;
        group->items.push_back(value.get());
        group->owned.push_back(std::move(value));
        return 1;
    }
    std::string text = flag;
    if (range_state == 1 && text.empty()) {
        // The '~' of the first bound decides for the whole range; in state 2 the variable is not
        // changed.
        range_negated = negated;
        text = "0";
    } else if (range_state == 2 && (text.empty() || text == "unlimited")) {
        if (!pending) return 0;
        // Without an upper bound the lower one becomes the item itself: "n=3," yields a single GEQ
        // with number 4.
        group->items.push_back(pending);
        pending = nullptr;
        range_state = 0;
        return 1;
    } else if (range_state != 2) {
        range_negated = negated;
    }
    int n = 0;
    // Unlike an unknown flag, an unreadable number fails the whole parse. INT_MAX is excluded
    // because 1 is added to n below.
    if (flags_read_numeric_value(text.c_str(), &n) < 0 || n == INT_MAX)
        return ace_check_failed(__FILE__, __LINE__, "read_numeric_value(flag, &number)", -1, -1);
    auto value = std::make_unique<FlagsValue>();
    value->text = text;
    // The same shift by one as at build, so stored numbers start at 1 and a negative query number,
    // mapped to 0, lies below all of them.
    value->number = n >= 0 ? n + 1 : 0;
    value->key = std::string(label ? label : "") + "=" + trimmed(text);
    int base = 0;
    if (method->lookup_numeric_base(label ? label : "", &base) != 1) return invalid(value->key, rep);
    value->id = base;
    // Ranges include the lower bound and exclude the upper: "n=3,7" gives GEQ 4 and SMALLER 8.
    // Negation swaps the two, so "n=~3,7" gives SMALLER 4 and GEQ 8.
    if (range_state == 0)
        value->cmpType = range_negated ? FlagsValue::NUMERIC_NOT_EQUAL : FlagsValue::EQUAL;
    else if (range_state == 1)
        value->cmpType = range_negated ? FlagsValue::SMALLER : FlagsValue::GEQ;
    else
        value->cmpType = range_negated ? FlagsValue::GEQ : FlagsValue::SMALLER;
    FlagsValue* v = value.get();
    group->owned.push_back(std::move(value));
    if (range_state == 0) {
        group->items.push_back(v);
        return 1;
    }
    if (range_state == 1) {
        // The lower bound is held back and counts as 0, so that a complete range adds one item and
        // 1 to the total. The group already owns it, which keeps the pointer valid.
        pending = v;
        range_state = 2;
        return 0;
    }
    v->rangeValue = pending;
    if (range_negated) v->active = 0;
    group->items.push_back(v);
    range_state = 0;
    pending = nullptr;
    return 1;
}
