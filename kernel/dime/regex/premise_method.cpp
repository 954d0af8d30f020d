// The premise method: house-number parsing, penalties, the LCS fallback, the
// detector of house numbers and the stored form.
#include "dime/regex/premise_method.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "ace/core/exception.h"
#include "ace/core/magic.h"
#include "ace/core/options.h"
#include "ace/core/reporter.h"
#include "ace/io/file.h"
#include "dast/method/dast_magic_constructor.h"
#include "dast/method/dast_options.h"
#include "dime/value/options_table.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"

namespace {

MagicConstructor<DastBaseMethod>::Node premiseNode(dime_new<DimePremiseMethod, DastBaseMethod>);

// Evaluated during static initialization for its side effect, the registration of the options
// under the method's name. Nothing reads the value, hence the attribute that silences the warning.
[[maybe_unused]] const bool kRegistered = dime_register_options(DimePremiseMethod::NAME, nullptr, DimePremiseRecallOptions::recall_parser());

// A penalty an entry's rating subtracts from 255 lies in 0 .. 255, so that
// no sum of them leaves an int and no rating rises above 255.
constexpr int kMaxPenalty = 255;
// Same order as the values array in configure, because one index serves both when a bad penalty is
// reported.
constexpr const char* kPenaltyNames[4] = {"missing_extension", "incorrect_extension", "boundary_fault",
                                          "parity_fault"};

// Both ends are allowed: 0 makes a fault free, 255 alone brings a rating down to 0. configure and
// read both test with this before they store a penalty. Two penalties can add up to 510, so eval
// still has to clamp its result at 0.
bool valid_penalty(int v) {
    return v >= 0 && v <= kMaxPenalty;
}

// Expects text that parse has already put in upper case. Digits, signs and bytes of non-ASCII
// letters fail, so such text is kept as remainder instead of becoming an extension.
bool is_letter(char c) {
    return c >= 'A' && c <= 'Z';
}

// Reads a decimal number at s (leading blanks and a sign allowed) into *out;
// returns the position behind it (s itself when there is no number).
const char* read_number(const char* s, int* out) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(s, &end, 10);
    // strtol leaves end at the start when it finds no digits. Returning s lets parse go on with
    // the whole text, so "A" becomes number 0 with extension A.
    if (end == s) {
        *out = 0;
        return s;
    }
    // Out-of-range numbers saturate: they are not house numbers anyway.
    *out = v > 1000000000L ? 1000000000 : (v < -1000000000L ? -1000000000 : (int)v);
    return end;
}

// Penalty for two remainders.
int remainder_penalty(const DimePremiseQuery::Parse& q, const DimePremiseQuery::Parse& e,
                      const DimePremiseRecallOptions& o) {
    // Cost of two leftover texts: nothing when both are absent or equal, missing_extension when
    // one side has none, otherwise incorrect_extension or half of it. With incorrect_extension at
    // 50, "ABC" against "ABD" costs 25 and "ABC" against "AXY" costs 50.
    if (!q.hasRemainder() && !e.hasRemainder()) return 0;
    if (q.hasRemainder() != e.hasRemainder()) return o.missing_extension;
    const std::string& a = q.remainder;
    const std::string& b = e.remainder;
    if (a == b) return 0;
    // Skips the common prefix, so the single edit, if there is one, must sit at position i.
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    // One byte inserted, deleted or replaced at the first difference: the
    // rests behind it agree.
    auto tail = [](const std::string& t, size_t k) {
        // When one text is a prefix of the other, i equals its length and i + 1 lies behind its
        // end. substr would throw there, so the lambda yields an empty view instead.
        return k <= t.size() ? std::string_view(t).substr(k) : std::string_view();
    };
    // The three tests stand for a byte extra in a, a byte extra in b, and a byte replaced. For
    // "ABC" and "AC" the prefix ends at 1, and "C" behind the extra B equals the rest "C" of the
    // other text.
    const bool oneEdit =
        tail(a, i + 1) == tail(b, i) || tail(b, i + 1) == tail(a, i) || tail(a, i + 1) == tail(b, i + 1);
    return oneEdit ? o.incorrect_extension / 2 : o.incorrect_extension;
}

// Penalty for the extensions (and then the remainders).
int extension_penalty(const DimePremiseQuery::Parse& q, const DimePremiseQuery::Parse& e,
                      const DimePremiseRecallOptions& o) {
    // The query's form picks the branch: no extension letter, one letter, or a letter range. A
    // query "12" against "12A" lacks the letter and costs missing_extension, while "12ABC" against
    // "12A" carries other text and costs incorrect_extension.
    if (!q.extension) {
        if (!e.extension) return remainder_penalty(q, e, o);
        return q.hasRemainder() ? o.incorrect_extension : o.missing_extension;
    }
    if (!q.extensionEnd) {
        const int x = q.extension;
        // One letter inside the entry's letter range is a full match: "12B" fits "12A-C" at no
        // cost, "12D" costs incorrect_extension.
        if (e.extensionEnd) return e.extension <= x && x <= e.extensionEnd ? 0 : o.incorrect_extension;
        if (e.extension == x) return remainder_penalty(q, e, o) / 2;
        // A different letter is incorrect, no letter in the entry is merely missing: with 50 and
        // 20 as penalties, "12B" costs 50 against "12A" and 20 against "12".
        return e.extension || q.hasRemainder() ? o.incorrect_extension : o.missing_extension;
    }
    const int x = q.extension, w = q.extensionEnd;
    // A query range can at best cover a single letter, never equal it, so "12A-C" against "12B"
    // still costs boundary_fault. An entry without a letter has extension 0, which lies below any
    // letter and falls to incorrect_extension.
    if (!e.extensionEnd)
        return x <= e.extension && e.extension <= w ? o.boundary_fault : o.incorrect_extension;
    const int y = e.extension, z = e.extensionEnd;
    // The outer test asks whether the ranges overlap, the inner one whether the entry contains the
    // query. "B-C" lies within "A-D" and costs 0, "A-C" against "B-D" overlaps and costs
    // boundary_fault, "A-B" against "C-D" shares nothing and costs incorrect_extension.
    if (z >= x && w >= y) return y <= x && w <= z ? 0 : o.boundary_fault;
    return o.incorrect_extension;
}

}  // namespace

// The first pattern takes a number with one letter, a letter pair or a second number, and must end
// before something that is neither letter nor digit, or at the end of the text. The second takes
// whole runs of letters and has no such end condition. In "12 Main" the first matches just "12",
// the second "12 Main". The array length is repeated as a plain 2 in configure_build_options.
const char* const DimePremiseMethod::PATTERNS[2] = {
    "\\d+\\s?(?:(?:\\p{L}\\s?(?:-\\s?\\p{L})?)|(?:-\\s?\\d+))?(?=[^0-9\\p{L}]|$)",
    "\\d+(?:(?:\\s?\\p{L}+(?:\\s?-\\s?\\p{L}+)?)|(?:\\s?-\\s?\\d+))?",
};

// ---- Recall options ----

namespace {

using PremiseRow = DimeOptionRow<DimePremiseRecallOptions>;
// The four penalties are checked by configure before they are taken.
const PremiseRow kPremiseRows[] = {
    PremiseRow::flag("extension_penalty", "Penalize extensions in query if entry contains a range",
                     &DimePremiseRecallOptions::extension_penalty),
    PremiseRow::flag("use_lcs", "Use LCS string comparison additionally", &DimePremiseRecallOptions::use_lcs),
    PremiseRow::integer("missing_extension", 20, "Penalty for a missing extension"),
    PremiseRow::integer("incorrect_extension", 50, "Penalty for incorrect extension"),
    PremiseRow::integer("boundary_fault", 60,
                        "Penalty for invalid range boundaries: Start and end have different parity"),
    PremiseRow::integer("parity_fault", 30, "Penalty for incorrect parity in range"),
    PremiseRow::integer("display_minqual", 0, "Minimum value for display",
                        &DimePremiseRecallOptions::display_minqual),
};

}  // namespace

AceOptionsParser* DimePremiseRecallOptions::recall_parser() {
    return dime_options_parser<kPremiseRows>(DIME_NO_PRIMARY);
}

// Options for EXACT mode, built on the first call and kept until the program ends, so a query may
// hold a pointer to them.
const DimePremiseRecallOptions& DimePremiseRecallOptions::exact() {
    static const DimePremiseRecallOptions options = [] {
        DimePremiseRecallOptions o;
        // At 255 a full penalty uses up the whole rating, so a missing letter or a wrong parity
        // ends at 0.
        o.missing_extension = o.incorrect_extension = o.boundary_fault = o.parity_fault = 255;
        o.display_minqual = 255;
        // Without this flag a query "12A" would rate 255 against the entry "10-20", because the
        // letter would go unpunished inside a range.
        o.extension_penalty = true;
        // The LCS comparison can raise a low rating again, which would undo the penalties above.
        o.use_lcs = false;
        return o;
    }();
    return options;
}

int DimePremiseRecallOptions::configure(const char* options, AceReporter* rep) {
    if (!rep) rep = AceReporter::follow_default();
    AceOptionsParser* parser = recall_parser();
    DIME_RECALL_OPTIONS_PARSE(parser, options, rep);
    // Collected in locals first: the fields are assigned after all four have passed, so a refused
    // penalty leaves the current options as they were.
    const int values[4] = {parser->get_int_value("missing_extension"),
                           parser->get_int_value("incorrect_extension"),
                           parser->get_int_value("boundary_fault"), parser->get_int_value("parity_fault")};
    for (int i = 0; i < 4; ++i) {
        if (!valid_penalty(values[i])) {
            AceReporter::warning(rep, "Premise penalty '%s' must lie between 0 and %d, not %d\n",
                                 kPenaltyNames[i], kMaxPenalty, values[i]);
            return ACE_FAILED("0 <= penalty <= 255", values[i]);
        }
    }
    // The four penalty rows name no field, so this call covers the flags and display_minqual, and
    // the penalties are assigned by hand below.
    dime_options_fetch(parser, kPremiseRows, this);
    missing_extension = values[0];
    incorrect_extension = values[1];
    boundary_fault = values[2];
    parity_fault = values[3];
    return 0;
}

// Copies the values of another options object. Null or the object itself changes nothing and still
// counts as success, so reconfigure fails here for neither.
int DimePremiseRecallOptions::configure(const DimePremiseRecallOptions* other) {
    if (other && other != this) *this = *other;
    return 0;
}

int DimePremiseRecallOptions::read(AceFile* file) {
    if (file->get_magic("PREOP") != 0) return ACE_FAILED("version = file->get_magic(\"PREOP\")", -1);
    // Each declarator is a full expression of its own, so the calls run from left to right and
    // match the order in which save writes. Passing the same calls as function arguments would not
    // guarantee that.
    const int a = file->get_int(), b = file->get_int(), c = file->get_int(), d = file->get_int(),
              m = file->get_int();
    const int ext = file->get_char();
    const int lcs = file->get_char();
    // The rating subtracts these (two of them, or one twice) from 255.
    for (int v : {a, b, c, d})
        if (!valid_penalty(v)) return ACE_FAILED("0 <= penalty <= 255", v);
    // Assigned after the whole record is read and its penalties are checked, so a refused record
    // changes no field.
    missing_extension = a;
    incorrect_extension = b;
    boundary_fault = c;
    parity_fault = d;
    display_minqual = m;
    extension_penalty = ext != 0;
    use_lcs = lcs != 0;
    return 0;
}

// Writes the tag, five integers and two single characters. read takes them back by position, so a
// change of order or width has to be made in both.
int DimePremiseRecallOptions::save(AceFile* file) const {
    file->put_magic("PREOP");
    file->put_int(missing_extension);
    file->put_int(incorrect_extension);
    file->put_int(boundary_fault);
    file->put_int(parity_fault);
    file->put_int(display_minqual);
    file->put_char(extension_penalty ? 1 : 0);
    file->put_char(use_lcs ? 1 : 0);
    return 0;
}

// ---- Query ----

DimePremiseQuery::Parse DimePremiseQuery::parse(const char* text) {
    // Splits a house number into number, parity, range end, extension letters and remainder.
    // "10-20" gives 10 with range end 20, "12 a" gives 12 with extension A, "12A-C" gives 12 with
    // extensions A to C, and "12abc" gives 12 with remainder "ABC". Null yields an untouched
    // Parse.
    Parse p;
    if (!text) return p;
    const char* rest = read_number(text, &p.number);
    // Parity is a bit set: 1 odd, 2 even, 3 both. penalty can then compare two sides with a single
    // &.
    if (p.number > 0) p.parity = p.number % 2 ? 1 : 2;
    if (!*rest) return p;
    std::string r;
    // Blanks, tabs and dots are dropped and letters raised, so "12 a." and "12A" parse alike. The
    // cast matters because toupper is undefined for negative char values.
    for (const char* c = rest; *c; ++c)
        if (*c != ' ' && *c != '\t' && *c != '.') r += (char)std::toupper((unsigned char)*c);
    size_t at = 0;
    if (!r.empty()) {
        // The sign behind the number says which side of the street a range covers and overrides
        // the parity of the start number. A plain '-' keeps that parity, so "11-15" covers odd
        // numbers and "11*15" covers both sides.
        switch (r[0]) {
            case '!':
                p.parity = 2;
                p.rangeFlag = true;
                break;
            case '%':
                p.parity = 1;
                p.rangeFlag = true;
                break;
            case '*':
                p.parity = 3;
                p.rangeFlag = true;
                break;
            case '-':
                p.rangeFlag = true;
                break;
            default:
                break;
        }
    }
    if (p.rangeFlag) {
        int end = 0;
        // Starts behind the sign, so the '-' of "10-20" is not taken as a minus: the rest "-20"
        // gives end 20 and at 3. Without a positive end, as in "10-", at stays 0 and the sign
        // itself goes into the remainder.
        const char* after = read_number(r.c_str() + 1, &end);
        if (end > 0) {
            p.rangeEnd = end;
            at = after - r.c_str();
        }
    } else if (!r.empty() && is_letter(r[0])) {
        if (r.size() == 1) {
            p.extension = r[0];
            return p;
        }
        // Needs a letter on both sides of '-' or '*'. Otherwise at stays 0 and the whole text,
        // first letter included, becomes the remainder, as with "12AB".
        if ((r[1] == '-' || r[1] == '*') && r.size() > 2 && is_letter(r[2])) {
            p.extension = r[0];
            p.extensionEnd = r[2];
            at = 3;
        }
    }
    p.remainder = r.substr(at);
    return p;
}

// Keeps the pointer to the options and does not copy them, so they must outlive the query. A null
// text is taken as empty. The member text is reached through this->, since the parameter of the
// same name may be null.
DimePremiseQuery::DimePremiseQuery(const char* text, const DimePremiseRecallOptions* options)
    : text(text ? text : ""), q(parse(text)), options(options) {
    if (options->use_lcs) {
        // One mask per byte value, set to zero by the trailing parentheses. Bit i of a mask says
        // that the query has this byte at position i. Without use_lcs the pointer stays empty, and
        // eval takes that as the sign to skip the comparison.
        masks.reset(new uint64_t[256]());
        textBytes = (int)this->text.size();
        for (int i = 0; i < textBytes; ++i) masks[(unsigned char)this->text[i]] |= uint64_t(1) << (i % 64);
    }
}

// Returns what is subtracted from 255: 0 for a full match, 255 or more for none. The order of the
// cases matters, since the range branch returns in every path and the code behind it can treat the
// query as a single number.
int DimePremiseQuery::penalty(const Parse& q, const Parse& e, const DimePremiseRecallOptions& o) {
    // A query without a number fits just entries without one. The extension then carries the whole
    // comparison and counts twice: with incorrect_extension at 50, "A" against "B" costs 100 and
    // rates 155.
    if (q.number == 0) return e.number == 0 ? 2 * extension_penalty(q, e, o) : 255;
    if (q.isRange()) {
        const int qa = q.number, qb = q.rangeEnd;
        if (e.isRange()) {
            const int ea = e.number, eb = e.rangeEnd;
            // Ranges that share no number do not match, whatever their parity.
            if (eb < qa || qb < ea) return 255;
            const bool parity = q.parity && (q.parity & e.parity);
            // The entry contains the whole query range. "12-16" within "10-20" costs 0, while
            // "11-15" is on the odd side and costs parity_fault. A partial overlap such as "12-24"
            // adds boundary_fault.
            if (ea <= qa && qb <= eb) return parity ? 0 : o.parity_fault;
            return parity ? o.boundary_fault : o.parity_fault + o.boundary_fault;
        }
        const int n = e.number;
        // A range query against a single number costs boundary_fault even when the number lies
        // inside, and parity is not looked at.
        return n < qa || qb < n ? 255 : o.boundary_fault;
    }
    const int a = q.number;
    if (e.isRange() && e.number <= a && a <= e.rangeEnd) {
        // A range entry has no letters to compare with, so a letter in the query counts as
        // missing, and just when the option asks for it. With penalties 20 and 30, "12A" against
        // "10-20" then costs 20, and "13A" costs 50 for the wrong side as well.
        const int missing =
            o.extension_penalty && (q.extension || q.hasRemainder()) ? o.missing_extension : 0;
        const bool parity = q.parity && (q.parity & e.parity);
        return parity ? missing : o.parity_fault + missing;
    }
    if (!e.isRange() && e.number == a) return extension_penalty(q, e, o);
    return 255;
}

int DimePremiseQuery::eval(const char* s) {
    if (!s) return 0;
    // Falls to -255 when two penalties of 255 add up. The clamp at the end takes care of that,
    // after the LCS comparison has had its chance to raise the value.
    int quality = 255 - penalty(q, parse(s), *options);
    // A rating of 255 cannot be improved, so the byte loop is skipped for it.
    if (masks && quality < 255) {
        uint64_t c = 0;
        int bytes = 0;
        for (const char* p = s; *p; ++p, ++bytes) {
            const uint64_t m = masks[(unsigned char)*p];
            // Bit-parallel LCS step: set bits in c mark query positions where the common
            // subsequence grows, and the unsigned borrow moves them. For query "12" and entry
            // "112", c goes 01, 01, 11, which gives a length of 2. A byte absent from the query
            // would leave c unchanged.
            if (m) c = (c - (m & ~c)) & (c | m);
        }
        const int lcs = __builtin_popcountll(c);
        const int total = textBytes + bytes;
        // Twice the LCS length over the summed lengths, scaled to 255. "12" against "112" gives 2
        // * 510 / 5 = 204, although the numbers differ and the penalties alone give 0. It works on
        // the raw bytes, so case and blanks count here, unlike in parse.
        const int mean = total > 0 ? lcs * 510 / total : 0;
        if (mean > quality) quality = mean;
    }
    return quality < 0 ? 0 : quality;
}

const char* DimePremiseQuery::mark(const char* s, AceAttach* arena) {
    // A query that is itself a range gets the entry as it stands, since there is no single house
    // number to show in its place.
    if (!s || q.rangeFlag) return s;
    // For an entry with a range sign that rates high enough, the query text is shown instead: "12"
    // found through "10-20" displays "12". The sign is tested first, so plain entries are not
    // rated again. The copy comes from the arena, while the other paths return the caller's own
    // pointer.
    if (std::strpbrk(s, "!%*-") && eval(s) >= options->display_minqual)
        return arena->strdup(text.c_str(), -1);
    return s;
}

// ---- Method ----

TeraScanGraph* DimePremiseMethod::lookup(const char* query, int mode, AceReporter* rep) {
    // Just these two modes search a running text for house numbers. Other modes get null, the same
    // answer as when the detector finds no graph.
    if (mode != DastOptions::FS_DETECT && mode != DastOptions::FS_COMPLETE) return nullptr;
    TeraScanGraph* graph = patternDetector.lookup(query, mode, rep);
    if (!graph) return nullptr;
    // Adds one flag bit to each candidate of the graph and keeps the bits already set. Edges
    // without a result are passed over.
    for (int i = 0; i < graph->num_nodes; ++i)
        for (TeraScanGraph::Edge* e = graph->nodes[i].edges; e; e = e->next)
            if (e->result)
                for (TeraCandGroup* g = e->result->groups; g; g = g->next)
                    for (TeraCand* c = g->head; c; c = c->next) c->flags |= 4;
    return graph;
}

int DimePremiseMethod::make(TeraReader* reader, int field_type, AceReporter* rep, const char* filename) {
    if (patternDetector.make(reader, field_type, rep, filename) < 0)
        return ACE_FAILED("patternDetector.make(reader, field_type, rep, filename)", -1);
    return -2;
}

int DimePremiseMethod::make_from_file(const char* filename, int field_type, AceReporter* rep) {
    return make(nullptr, field_type, rep, filename);
}

int DimePremiseMethod::read(AceFile* file) {
    if (!file) return ACE_FAILED("file", 0);
    try {
        if (file->get_magic("PREM1") != 0) return ACE_FAILED("version = file->get_magic(\"PREM1\")", -1);
        // Held in a local until the options have been read too, so a failure on the way leaves
        // reserved as it was.
        const int res = file->get_int();
        if (patternDetector.read(file) < 0) return ACE_FAILED("patternDetector.read(file)", -1);
        file->scan_part("Recall options");
        if (recallOpts.read(file) < 0) return ACE_FAILED("recallOpts.read(file)", -1);
        reserved = res;
    } catch (const AceException& e) {
        // Exceptions of this type are reported here and turned into a failure result, so callers
        // have a single way to notice a bad file.
        e.print(AceReporter::follow_default());
        return ACE_FAILED("premiseMethod.read(file)", -1);
    }
    return 0;
}

// Writes the parts in the order read expects: tag, reserved value, detector, then the options
// behind their part mark.
int DimePremiseMethod::save(AceFile* file) {
    if (!file) return ACE_FAILED("file", 0);
    file->put_magic("PREM1");
    file->put_int(reserved);
    if (patternDetector.save(file) < 0) return ACE_FAILED("patternDetector.save(file)", -1);
    file->scan_part("Recall options");
    if (recallOpts.save(file) < 0) return ACE_FAILED("recallOpts.save(file)", -1);
    return 0;
}

int DimePremiseMethod::reconfigure(const DastBaseMethod* other) {
    // The cast gives null for a null pointer as well as for another kind of method, so one test
    // covers both. Just the recall options are taken over, while the detector with its patterns
    // stays.
    const auto* config_method = dynamic_cast<const DimePremiseMethod*>(other);
    if (!config_method)
        return ACE_FAILED("config_method = dynamic_cast<const DimePremiseMethod*> (method)", 0);
    if (recallOpts.configure(&config_method->recallOpts) < 0)
        return ACE_FAILED("recallOpts.configure(&(config_method->recallOpts))", -1);
    return 0;
}

int DimePremiseMethod::configure_recall_options(const char* options) {
    return recallOpts.configure(options, AceReporter::follow_default());
}

// A non-empty option string is refused ("Unknown build option(s) for
// premise method: '%s'", -1); otherwise the detector gets its patterns.
int DimePremiseMethod::configure_build_options(const char* options, const TeraMap* map) {
    if (options && *options) {
        AceReporter::warning(AceReporter::follow_default(), "Unknown build option(s) for premise method: '%s'\n",
                             options);
        return -1;
    }
    // One entry per pattern. The count 2 passed below must equal the length of this array and of
    // PATTERNS, or the detector would be told a wrong number of patterns.
    const int penalties[2] = {0, 0};
    return patternDetector.set_patterns(2, PATTERNS, penalties, nullptr);
}

namespace {
// One record for each mode from DETECT0 to DETECT9, shared by all premise methods of the process,
// unlike recallOpts, which belongs to one method.
DimePremiseRecallOptions detectRecords[10];
}  // namespace

// Null means that the mode is no custom detect mode. eval relies on this to fall back to the
// method's own options, and set_premise_custom to refuse the mode.
DimePremiseRecallOptions* dime_premise_detect_options(int mode) {
    if (mode < DastOptions::DETECT0 || mode > DastOptions::DETECT9) return nullptr;
    return &detectRecords[mode - DastOptions::DETECT0];
}

int set_premise_custom(int mode, const char* options) {
    DimePremiseRecallOptions* record = dime_premise_detect_options(mode);
    if (!record) return -1;
    // Changes the shared record in place. Queries hold a pointer to it, so one that is already
    // open for this mode sees the new values at its next rating.
    return record->configure(options, AceReporter::follow_default());
}

TeraQuery* DimePremiseMethod::eval(int mode, const char* query, AceReporter* rep) {
    // Order of choice: EXACT takes the fixed strict options, a detect mode takes its shared
    // record, and other modes keep the method's own recallOpts. In that last case the query points
    // into this method and must not outlive it.
    const DimePremiseRecallOptions* options = &recallOpts;
    if (mode == DastOptions::EXACT)
        options = &DimePremiseRecallOptions::exact();
    else if (const DimePremiseRecallOptions* detect = dime_premise_detect_options(mode))
        options = detect;
    return new DimePremiseQuery(query, options);
}
