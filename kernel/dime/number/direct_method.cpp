// The direct method: integer keys in a dense index, recalled by scaled
// distance, with instant keys in the shared arena.
#include "dime/number/direct_method.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "ace/container/bmap.h"
#include "ace/container/bulk.h"
#include "ace/container/id_map.h"
#include "ace/core/exception.h"
#include "ace/core/magic.h"
#include "ace/core/options.h"
#include "ace/core/reporter.h"
#include "ace/core/time_analysis.h"
#include "ace/io/bounded_reader.h"
#include "ace/io/file.h"
#include "dast/method/dast_field_flags.h"
#include "dast/method/dast_magic_constructor.h"
#include "dime/value/options_table.h"
#include "tera/list/reader.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"

namespace {

// This namespace-scope object is built during static initialization with a factory for
// DimeDirectMethod, so nothing in the file calls it.
MagicConstructor<DastBaseMethod>::Node methodNode(dime_new<DimeDirectMethod, DastBaseMethod>);

const DimeHandRow kDirectBuildRows[] = {
    DimeHandRow::flag("secondary", "Use as a secondary method; primary index will be disabled."),
};

AceOptionsParser* build_parser() {
    return dime_options_parser<kDirectBuildRows>(DIME_NO_PRIMARY);
}

// Initialising this constant is what makes the registration call; its value is never read here,
// hence maybe_unused.
[[maybe_unused]] const bool kRegistered =
    dime_register_options("DIRECT", build_parser(), DimeDirectRecallOptions::recall_parser());

// The smallest f >= 2 with (base << f) > v.
int64_t first_shift(int64_t base, int64_t v) {
    // Starts at 2 because the callers handle small values themselves before asking for a shift.
    // For base 32 and v = 100 the answer is 2 (128 > 100); for base 16 and v = 1000 it is 6 (1024
    // > 1000). Callers also bound v from above, which keeps the shift within 64 bits.
    int64_t f = 2;
    while ((base << f) <= v) f++;
    return f;
}

// "%lld" into lat.
const char* decimal(int64_t v, AceAttach* lat) {
    // A 64-bit value needs at most 20 characters and a terminator, so the text is never cut. The
    // copy handed back comes from lat and the local buffer ends with the call.
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(v));
    return lat->strdup(buffer, -1);
}

void time_message(const char* text) {
    time_analysis_add(text, 0, ACE_TA_WALL, ACE_TA_MESSAGE, 1, 0);
}

}  // namespace

// ---- Recall options ----

namespace {

using DirectRow = DimeOptionRow<DimeDirectRecallOptions>;
// This table feeds the parser, the text form of configure and the option copy, so a new row
// reaches those three by itself. read and save name the fields by hand and must be extended
// together with it.
const DirectRow kDirectRows[] = {
    DirectRow::integer("log_max", 0, "Value that should definitely be mapped to 255", &DimeDirectRecallOptions::log_max),
    DirectRow::integer("factor", 100, "Scaling factor before further processing", &DimeDirectRecallOptions::factor),
};

}  // namespace

AceOptionsParser* DimeDirectRecallOptions::recall_parser() {
    return dime_options_parser<kDirectRows>(DIME_WITH_PRIMARY);
}

// Parses the text against the same table that describes the fields; the primary options go in as a
// separate object because they have no rows here.
int DimeDirectRecallOptions::configure(const char* options, AceReporter* rep) {
    return DIME_RECALL_OPTIONS_CONFIGURE(recall_parser(), kDirectRows, &primaryOptions, options, rep);
}

int DimeDirectRecallOptions::configure(const DimeDirectRecallOptions* other) {
    // The table copy below covers only the fields with rows, so the primary options have to be
    // assigned separately.
    primaryOptions = other->primaryOptions;
    dime_options_copy(kDirectRows, this, *other);
    return 0;
}

int DimeDirectRecallOptions::read(AceFile* file) {
    if (file->get_magic(MAGIC) != 0) return ACE_FAILED("version = file->get_magic(\"DIROP\")", -1);
    // The room left is checked before a field is touched, so a block that is too short is refused
    // with the present options unchanged.
    if (!AceBoundedReader(file).fits_at(5, 4, 4)) return ACE_FAILED("recallOpts.read(file)", -1);
    // Read into a local first: if the primary part fails, primaryOptions, log_max and factor all
    // keep their old values.
    DimePrimaryRecallOptions primary;
    if (primary.read(file) < 0) return ACE_FAILED("primaryOptions.read(file)", -1);
    primaryOptions = primary;
    log_max = file->get_int();
    factor = file->get_int();
    return 0;
}

// The order (magic, primary options, log_max, factor) is the stored format and has to match read
// step by step.
int DimeDirectRecallOptions::save(AceFile* file) const {
    file->put_magic(MAGIC);
    if (primaryOptions.save(file) < 0) return ACE_FAILED("primaryOptions.save(file)", -1);
    file->put_int(log_max);
    file->put_int(factor);
    return 0;
}

// log_max only selects one of five curves; it is not itself a point on the curve. A log_max of
// 1000 picks kind 3, which reaches 255 at 4096 and maps 1000 to 190. Below 256 the result is 0,
// which leaves values linear. There is no kind 1.
int DimeDirectRecallOptions::scale_kind() const {
    if (log_max >= 524288) return 5;
    if (log_max >= 4096) return 4;
    if (log_max >= 512) return 3;
    if (log_max >= 256) return 2;
    return 0;
}

namespace {

// The scaled value of v for a scale kind and factor, in 64 bits.
int64_t scale_value(int64_t v, int kind, int factor) {
    int64_t s = v;
    // The logarithmic kinds work on shifted bits and need a non-negative value; kind 0 keeps the
    // sign because s was already taken from v.
    if (kind != 0 && v < 0) v = 0;
    switch (kind) {
        // Linear up to 128, then half steps up to 255 and quarter steps up to 511. For example 200
        // gives 128 + (100 & 63) = 164, 255 gives 191 and 256 gives 192, so the pieces join
        // without a drop.
        case 2:
            if (v <= 128)
                s = v;
            else if (v >= 512)
                s = 255;
            else if (v <= 255)
                s = 128 + ((v >> 1) & 63);
            else
                s = 192 + ((v >> 2) & 63);
            break;
        case 3:
            if (v <= 64) {
                s = v;
            } else if (v >= 4096) {
                s = 255;
            } else {
                // A small floating-point form: f is the exponent and the five bits below the
                // leading one are the mantissa. For 100, f = 2 and the result is 64 | (50 & 31) =
                // 82. The value 127 gives 95 and 128 gives 96, so order is kept, and 4095 gives
                // exactly 255.
                const int64_t f = first_shift(32, v);
                s = (f << 5) | ((v >> (f - 1)) & 31);
            }
            break;
        case 4:
            if (v <= 32) {
                s = v;
            } else if (v >= 524288) {
                s = 255;
            } else {
                // The same form with a four-bit mantissa, which covers a wider range in coarser
                // steps. For 1000, f = 6 and the result is 96 | (31 & 15) = 111; 524287 gives 255.
                const int64_t f = first_shift(16, v);
                s = (f << 4) | ((v >> (f - 1)) & 15);
            }
            break;
        case 5:
            if (v <= 16) {
                s = v;
            } else {
                // Three mantissa bits remain here. From 2^31 on the exponent is fixed at 29, so
                // the search is not run on larger values: 2^31 - 1 gives 231, 2^31 gives 232 and
                // 2^32 - 1 gives 239. This kind has no branch that returns 255 outright.
                const int64_t f = v >= (int64_t(1) << 31) ? 29 : first_shift(8, v);
                s = 8 * f | ((v >> (f - 1)) & 7);
            }
            break;
        default:
            break;
    }
    // A factor of 0 means no scaling at all, not a result of 0.
    if (factor == 0) return s;
    // factor is a percentage, applied after the curve and in 64 bits, since an int product could
    // overflow. With factor 50 a value of 300 becomes 150, which halves distances and so lets more
    // remote keys keep a quality above 0.
    const int64_t scaled = static_cast<int64_t>(factor) * s / 100;
    if (s > 1048576 && scaled > 4294967295LL) return 4294967295LL;
    return scaled;
}

}  // namespace

int64_t DimeDirectRecallOptions::scale(int64_t v) const {
    return scale_value(v, scale_kind(), factor);
}

// ---- Query ----

int64_t DimeDirectMethod::parse_signed(const char* text, const char** end) {
    // strtoll stops at the first character that is no digit, so text without a number gives 0 and
    // leaves end at the start of the text. The result is then held to the int range: "9999999999"
    // becomes 2147483647.
    char* after = nullptr;
    long long v = std::strtoll(text, &after, 10);
    if (v > INT_MAX) v = INT_MAX;
    if (v < INT_MIN) v = INT_MIN;
    if (end) *end = after;
    return v;
}

// Negative numbers become 0, because keys are stored unsigned. Callers that need to notice a
// negative number, as make does for its warnings, use parse_signed instead.
int64_t DimeDirectMethod::parse_key(const char* text, const char** end) {
    const int64_t v = parse_signed(text, end);
    return v < 0 ? 0 : v;
}

bool DimeDirectQuery::parse(const char* text, int64_t* lower, int64_t* upper) {
    *lower = *upper = -1;
    // Both bounds are already -1 at this point, so a null or rejected text leaves a range that no
    // parsed number can produce.
    if (!text) return false;
    const char* end = nullptr;
    const int64_t low = DimeDirectMethod::parse_key(text, &end);
    int64_t high = low;
    // "10;20" is the range 10 to 20, and a reversed "20;10" shrinks to the single key 20. Without
    // a semicolon the number may be followed by a comma or a point, whose tail is ignored; other
    // trailing characters reject the query. Empty text parses as key 0.
    if (*end == ';') {
        high = DimeDirectMethod::parse_key(end + 1, nullptr);
        if (high < low) high = low;
    } else if (*end != '\0' && *end != ',' && *end != '.') {
        return false;
    }
    *lower = low;
    *upper = high;
    return true;
}

// The direction says which side of the range may still score: 0 neither, 1 both with falling
// quality, 2 gives keys below the full quality, 3 gives keys above the full quality. rate and
// lookup both branch on these numbers and must agree on them.
int DimeDirectQuery::direction_of(int mode) {
    switch (mode) {
        case DastOptions::EXACT:
            return 0;
        case DastOptions::COMPLETE:
            return 3;
        case DastOptions::DETECT:
            return 2;
        default:
            return 1;
    }
}

// Factor and scale kind are copied from the options, so later changes to the method's recall
// options do not alter a query that already exists.
DimeDirectQuery::DimeDirectQuery(const char* text, int mode, const DimeDirectRecallOptions& options)
    : direction(direction_of(mode)), factor(options.factor), scaleKind(options.scale_kind()) {
    if (!parse(text, &lower, &upper)) return;
    // The scaled bounds are computed once because rate and lookup compare them with many keys.
    scaledLower = scale(lower);
    scaledUpper = scale(upper);
}

int64_t DimeDirectQuery::scale(int64_t v) const {
    return scale_value(v, scaleKind, factor);
}

// Quality is 255 minus the distance between scaled values, measured from the nearer bound. For the
// query 100 with no curve and factor 100, key 90 rates 255 + 90 - 100 = 245, while key 400 rates
// -45 and is raised to 0. Under direction 0 a key outside the range gets 0.
int DimeDirectQuery::rate(int64_t k) const {
    if (!valid()) return 0;
    if (k >= lower && k <= upper) return 255;
    int64_t q = 0;
    const bool below = k < lower;
    switch (direction) {
        case 1:
            q = below ? 255 + scale(k) - scaledLower : 255 + scaledUpper - scale(k);
            break;
        case 2:
            q = below ? 255 : 255 + scaledUpper - scale(k);
            break;
        case 3:
            q = below ? 255 + scale(k) - scaledLower : 255;
            break;
        default:
            q = 0;
            break;
    }
    return q < 0 ? 0 : q > 255 ? 255 : static_cast<int>(q);
}

int DimeDirectQuery::eval(const char* s) {
    if (!s || !*s || !valid()) return 0;
    unsigned long long v = std::strtoull(s, nullptr, 10);
    // Larger numbers are held to the 32-bit range of stored keys before they are rated.
    return rate(v > 0xFFFFFFFFull ? 0xFFFFFFFFll : static_cast<int64_t>(v));
}

// ---- Extension ----

DimeDirectMethodExt::DimeDirectMethodExt(AceFileMapMem* mem, unsigned firstEntry, unsigned firstBase,
                                         bool withRev)
    : DimeInstantValues<uint32_t>(mem, "ARRAI", 0xFFFFFFFFu, "DimeDirectMethodExt::toItemId", firstBase != 0,
                                  0, withRev, firstBase),
      firstEntryId(firstEntry),
      firstBaseId(firstBase) {}

int DimeDirectMethodExt::load() {
    if (values.load() < 0) return ace_check_failed(__FILE__, __LINE__, "idxStorage->load()", -1, -1);
    if (hitList && hitList->load() < 0)
        return ace_check_failed(__FILE__, __LINE__, "hitList->load()", -1, -1);
    if (revList && revList->load() < 0)
        return ace_check_failed(__FILE__, __LINE__, "revList->load()", -1, -1);
    // The key lookup is not stored; it is rebuilt from the values, which therefore have to be
    // loaded first. Slots holding 0xFFFFFFFF are empty and skipped. If a key occurs twice, the
    // first slot keeps it.
    speedUp.clear();
    const unsigned n = values.count();
    int filled = 0;
    for (unsigned i = 0; i < n; i++) {
        const uint32_t key = values.get(i);
        if (key == 0xFFFFFFFFu) continue;
        auto* node = speedUp.insert_or_find(key);
        if (node->value == 0) {
            node->value = firstEntryId + i + 1;  // 0 marks a new node: entries are kept plus one
            filled++;
        }
    }
    AceReporter::info(AceReporter::follow_default(), "Filled direct method speedup structure with %i entries",
                      filled);
    return 0;
}

// Finds the entry of a key or appends a new one, keeping values and speedUp in step. With
// firstEntryId 10 the first appended key is entry 10 and its node holds 11, since 0 has to stay
// free to mean a new node.
int64_t DimeDirectMethodExt::entry_of_key(uint32_t key) {
    auto* node = speedUp.insert_or_find(key);
    if (node->value != 0) return static_cast<int64_t>(node->value) - 1;
    const unsigned at = values.append(key);
    if (at == ACE_NO_OFFSET) {
        // The search above has already inserted a node for the key; without this a failed append
        // would leave a node that stands for no entry.
        speedUp.erase(key);
        return -1;
    }
    node = speedUp.insert_or_find(key);
    node->value = firstEntryId + at + 1;
    return static_cast<int64_t>(firstEntryId) + at;
}

// ---- Method: instant update ----

DimeDirectMethod::~DimeDirectMethod() {
    clean();
}

int DimeDirectMethod::set_instant_enabled(bool value) {
    return dime_switch_instant(value, ext != nullptr, &instantEnabled,
                               "Direct method has no instant extension.\n");
}

int DimeDirectMethod::instant_extend(AceFileMapMem* mem, unsigned first_base_id, int field_type) {
    if (!mem) return ACE_FAILED("mem", 0);
    const bool indexed = (field_type & DastFieldFlags::PRIMARY_ACCESS) != 0;
    const bool reverse = indexed && (field_type & DastFieldFlags::IN_INDEX_STORAGE) != 0;
    // Instant entries are numbered from the end of the dense positions: with 10 positions the
    // first new key becomes entry 10. Without primary access both start numbers are 0, and
    // entry_of reads a base id of 0 as "no base ids kept here".
    make_extension(mem, indexed ? denseArray.numPositions : 0, indexed ? first_base_id : 0, reverse);
    return 0;
}

int DimeDirectMethod::add_instant_item(unsigned base_id, const char* text, AceReporter* rep) {
    if (!ext) return ACE_FAILED("instExt", 0);
    // Null text counts as empty and so as key 0. Clamping to KEY_LIMIT matches what make does, so
    // the same text finds the same key in both places.
    const int64_t key = std::min<int64_t>(parse_key(text ? text : "", nullptr), KEY_LIMIT);
    int64_t entry = -1;
    // A key that the built index already holds keeps its dense position as its entry, and the new
    // base id is recorded under it. add_key later picks it up there, so the key is not duplicated
    // in the extension. Only keys unknown to the index go to entry_of_key.
    if (key <= maxKey && denseArray.numPositions > 0) {
        const unsigned pos = denseArray.get_index(static_cast<unsigned>(key));
        if (pos != 0xFFFFFFFFu) entry = pos;
    }
    if (entry < 0) entry = ext->entry_of_key(static_cast<uint32_t>(key));
    if (entry < 0) return ACE_FAILED("idxStorage.append(key)", -1);
    if (ext->hitList && ext->record(static_cast<unsigned>(entry), base_id) < 0) return -1;
    return static_cast<int>(base_id);
}

// ---- Configuration ----

int DimeDirectMethod::reconfigure(const DastBaseMethod* other) {
    // Only another direct method can serve as a model. Build flags and recall options are taken
    // over; the index, info map and extension stay as they are.
    const auto* config_method = dynamic_cast<const DimeDirectMethod*>(other);
    if (!config_method) return ACE_FAILED("config_method = dynamic_cast<const DimeDirectMethod*>(method)", 0);
    buildFlags = config_method->buildFlags;
    return recallOpts.configure(&config_method->recallOpts) < 0
               ? ACE_FAILED("recallOpts.configure(&(config_method->recallOpts))", -1)
               : 0;
}

// "-secondary" leaves the primary bit off; otherwise it is set (never
// cleared) and a new empty info map is made. 0, or -1.
int DimeDirectMethod::configure_build_options(const char* options, const TeraMap*) {
    return dime_configure_primary(build_parser(), options, &buildFlags, &infoHandle);
}

// ---- Build and storage ----

// Builds the key index and info map; the number of distinct keys, -1 on
// failure, -2 for a secondary method.
int DimeDirectMethod::make(TeraReader* reader, int field_type, AceReporter* rep, const char*) {
    if (!(buildFlags & BUILD_PRIMARY)) return -2;
    if (!reader) return ACE_FAILED("reader", 0);
    // The old index is dropped before the first line is read, so a build that fails midway does
    // not leave the previous keys in place.
    denseArray.release();
    if (infoHandle) infoHandle->clear();
    if (!infoHandle) infoHandle = new AceIdMap;
    maxKey = 0;
    AceReporter::ptotal(rep, 100, nullptr);
    AceReporter::psect(rep, 50, "Reading File");
    AceReporter::ptotal(rep, -1000000, nullptr);
    AceBulk pool(100000);
    BMap<AceBulk::List*> keys;
    int negatives = 0, tooLarge = 0;
    char* text = nullptr;
    unsigned info = 0;
    long long line = 0;
    int rc;
    while ((rc = reader->next(&text, &info, nullptr)) > 0) {
        // The signed value is needed here so that negative input can be told from a real 0 and
        // counted. Lines out of range are clamped, not skipped, and only the first five of each
        // sort are reported.
        int64_t key = parse_signed(text, nullptr);
        if (key < 0) {
            key = 0;
            if (++negatives <= 5) {
                AceReporter::warning(rep, "'%s' negative, using '%lld'\n", text, 0LL);
                if (negatives == 5)
                    AceReporter::warning(rep, "Ignoring further warnings about negative keys\n");
            }
        } else if (key > KEY_LIMIT) {
            key = KEY_LIMIT;
            if (++tooLarge <= 5) {
                AceReporter::warning(rep, "'%s' too large, using '%lld'\n", text,
                                     static_cast<long long>(key));
                if (tooLarge == 5)
                    AceReporter::warning(rep, "Ignoring further warnings about too large keys\n");
            }
        }
        // Each distinct key owns one list, so repeated keys gather their infos there and take one
        // place in the index.
        pool.append(keys.find_or_insert(key), info);
        // A negative answer from the reporter ends the build early with a failure.
        if (AceReporter::ppset(rep, ++line, nullptr) < 0) return ACE_FAILED("rep->ppset(line)", -1);
    }
    if (rc < 0) return ACE_FAILED("reader->next(&string, &info, &location)", rc);
    AceReporter::pstop(rep, nullptr);
    // The dense index is filled in two passes over the same map: keys are counted, compile fixes
    // the number of positions, and only then can keys be pushed to theirs.
    keys.for_each([&](long long key, AceBulk::List**) -> long long {
        denseArray.count_key(static_cast<unsigned>(key));
        return 0;
    });
    AceReporter::pset(rep, 60, "Counted Blocks");
    const unsigned positions = denseArray.compile();
    if (positions == 0xFFFFFFFFu) return ACE_FAILED("denseArray.compile()", -1);
    // Indexed by dense position, so that info map and dense index share one numbering. A position
    // that no key takes keeps a null list.
    std::vector<AceBulk::List*> lists(positions, nullptr);
    long long distinct = 0;
    bool ok = true;
    keys.for_each([&](long long key, AceBulk::List** list) -> long long {
        const unsigned pos = denseArray.push(static_cast<unsigned>(key));
        if (pos >= positions) {
            // Returning 0 lets the walk go on; the failure is only noted here and reported after
            // it.
            ok = false;
            return 0;
        }
        lists[pos] = *list;
        // The last key visited wins, so this depends on the map being walked in ascending order.
        maxKey = key;
        distinct++;
        return 0;
    });
    if (!ok) return ACE_FAILED("denseArray.push(key)", -1);
    AceReporter::pset(rep, 70, "Filled Blocks");
    AceReporter::psect(rep, 80, "Make Info");
    // Empty input gives no positions; the build is then skipped, the info map stays empty and the
    // result is 0 keys.
    if (positions > 0 && infoHandle->build(positions, lists.data()) < 0)
        return ACE_FAILED("infoHandle->build(count, lists)", -1);
    AceReporter::pstop(rep, "Made Info");
    // The reverse direction, from info to position, is derived from the map just built and only on
    // request. entry_of asks it for base ids outside the extension.
    if (positions > 0 && (field_type & DastFieldFlags::IN_INDEX_STORAGE)) {
        if (infoHandle->build_reverse() < 0) return ACE_FAILED("infoHandle->build_reverse()", -1);
        AceReporter::pset(rep, 80, "Reversed Info");
    }
    denseArray.finish();
    AceReporter::pset(rep, 100, "Finished");
    return static_cast<int>(distinct);
}

int DimeDirectMethod::clean() {
    denseArray.release();
    delete infoHandle;
    infoHandle = nullptr;
    drop_extension();
    return 0;
}

int DimeDirectMethod::read(AceFile* file) {
    if (!file) return ACE_FAILED("file", 0);
    clean();
    // Flags and largest key are held in locals until the recall options have been read, so a
    // damaged head changes neither. The dense index and info map follow only if the stored flags
    // have the primary bit.
    return dime_guarded_read(this, "directMethod.read(file)", [&]() -> int {
        AceBoundedReader in(file);
        int32_t flags = 0;
        int64_t largest = 0;
        if (!in.get_int(&flags) || !in.get_int64(&largest)) return ACE_FAILED("file->get_int()", -1);
        if (recallOpts.read(file) < 0) return ACE_FAILED("recallOpts.read(file)", -1);
        buildFlags = flags;
        maxKey = largest;
        if (buildFlags & BUILD_PRIMARY) {
            if (denseArray.read(file) < 0) return ACE_FAILED("denseArray.read(file)", -1);
            infoHandle = new AceIdMap;
            if (infoHandle->read(file) < 0) {
                // A half-read info map must not stay beside a loaded dense index, so both are
                // dropped together.
                clean();
                return ACE_FAILED("infoHandle->read(file)", -1);
            }
        }
        return 0;
    });
}

// Mirrors the order of read. Instant keys in the extension are not written here.
int DimeDirectMethod::save(AceFile* file) {
    if (!file) return ACE_FAILED("file", 0);
    file->scan_part("Direct Method");
    file->put_int(buildFlags);
    file->put_int64(maxKey);
    if (recallOpts.save(file) < 0) return ACE_FAILED("recallOpts.save(file)", -1);
    if (buildFlags & BUILD_PRIMARY) {
        file->scan_part("Index compression");
        if (denseArray.save(file) < 0) return ACE_FAILED("denseArray.save(file)", -1);
        file->scan_part("Hit Lists");
        // read expects an info map whenever the primary bit is set, so a method that has none
        // writes an empty one.
        AceIdMap empty;
        if ((infoHandle ? infoHandle : &empty)->save(file) < 0)
            return ACE_FAILED("infoHandle->save(file)", -1);
    }
    return 0;
}

// ---- Recall ----

TeraQuery* DimeDirectMethod::eval(int mode, const char* query, AceReporter*) {
    return new DimeDirectQuery(query, mode, recallOpts);
}

// Adds the built and the instant infos of dense position k. The result matters to the loops in
// lookup: 0 means the candidate was not taken and ends them, while -1 means the key brought none
// and the walk goes on. infoHandle must not be null.
int DimeDirectMethod::add_key(TeraResult* r, unsigned k, int q) {
    const AceIdValues v = infoHandle->get_values(k);
    int taken = -1;  // -1: the key has no infos
    char text[32];
    if (v.count > 0) {
        std::snprintf(text, sizeof text, "%u", denseArray.get_key(k));
        taken = dime_add_candidate(r, q, text, v.count, v.values);
    }
    if (instant_on() && ext->hitList) {
        unsigned* infos = nullptr;
        const int n = ext->hitList->get_infos(k, &infos, &r->arena, nullptr);
        if (n > 0) {
            std::snprintf(text, sizeof text, "%u", denseArray.get_key(k));
            if (dime_add_candidate(r, q, text, static_cast<unsigned>(n), infos) > 0 && taken < 0) taken = 1;
        }
    }
    return taken;
}

// Rates the extension's keys one by one, since they lie in order of arrival and not sorted. Keys
// shared with the dense index are not among them; add_key covers those. ext is used unchecked, so
// callers test instant_on first.
int DimeDirectMethod::scan(const DimeDirectQuery& q, TeraResult* r) {
    const unsigned n = ext->visible();
    char text[32];
    for (unsigned i = 0; i < n; i++) {
        const uint32_t key = ext->values.get(i);
        if (key == 0xFFFFFFFFu) continue;
        const int quality = q.rate(key);
        if (!r->accept_quality(quality)) continue;
        std::snprintf(text, sizeof text, "%u", key);
        const unsigned entry = ext->firstEntryId + i;
        if (ext->hitList) {
            unsigned* infos = nullptr;
            const int count = ext->hitList->get_infos(entry, &infos, &r->arena, nullptr);
            if (count > 0) dime_add_candidate(r, quality, text, static_cast<unsigned>(count), infos);
        } else {
            // Without a hit list the entry number itself is the only info. It is placed in the
            // result's arena, so it lasts as long as the result.
            unsigned* single = static_cast<unsigned*>(r->arena.malloc(sizeof(unsigned)));
            *single = entry;
            dime_add_candidate(r, quality, text, 1, single);
        }
    }
    return 0;
}

// Works outwards from the query range in the sorted dense index: full-quality keys first, then
// neighbours of falling quality, then the instant keys. Each direction runs only the steps it
// needs; direction 0 takes just the matches.
TeraScanGraph* DimeDirectMethod::lookup(const char* query, int mode, AceReporter* rep) {
    auto* dq = new DimeDirectQuery(query, mode, recallOpts);
    const DimePrimaryRecallOptions& p = recallOpts.primaryOptions;
    std::unique_ptr<TeraResult> r(new TeraResult(query, p.min_value, p.num_cands, p.max_dist, dq));
    r->flags |= TeraResult::FLAG_RESOLVED;
    const int dir = dq->direction;
    const int64_t lower = dq->lower, upper = dq->upper;
    if (dq->valid() && infoHandle && infoHandle->numKeys > 0) {
        // The smaller of the two sizes keeps an index valid for the info map as well as for the
        // dense index.
        const int64_t count = std::min<int64_t>(infoHandle->numKeys, denseArray.numPositions);
        const int64_t N = r->num_cands_wanted;
        auto key_at = [&](int64_t i) {
            return static_cast<int64_t>(denseArray.get_key(static_cast<unsigned>(i)));
        };
        // F: the first index whose key is >= lower; L: the last with key <= upper.
        int64_t F = denseArray.find_nearest(static_cast<unsigned>(lower), 1);
        // If no key reaches lower, the search result is cut to count, one past the last index, and
        // below becomes the last key.
        if (F > count) F = count;
        const unsigned last = denseArray.find_nearest(static_cast<unsigned>(upper), 0);
        int64_t L = last == 0xFFFFFFFFu ? -1 : static_cast<int64_t>(last);
        // The nearest key may still lie above upper when none is below it; that counts as not
        // found.
        if (L >= 0 && key_at(L) > upper) L = -1;
        // The first index above upper and the last below lower.
        const int64_t above = L >= 0 ? L + 1 : F;
        // With keys 10, 20, 30 the query 15 gives F = 1 and L = 0, so above = 1, below = 0 and
        // there is no match. The query 15;25 gives F = L = 1, above = 2, below = 0.
        const int64_t below = F - 1;
        bool stopped = false;
        if (dir == 3) {
            // Keys above the range rate 255 in this direction. They are listed only if there are
            // fewer than the wanted number; otherwise an ellipsis stands for them and the
            // remaining dense steps are skipped, the matches included.
            if (count - above < N) {
                time_message("Produce perfect higher candidates");
                for (int64_t i = above; i < count && r->accept_quality(255); i++)
                    add_key(r.get(), static_cast<unsigned>(i), 255);
            } else {
                time_message("Skip perfect higher candidates");
                dime_add_ellipsis(r.get());
                stopped = true;
            }
        } else if (dir == 2) {
            // below is an index, so below + 1 keys lie under the range; with N = 10 up to ten of
            // them are listed.
            if (below >= N) {
                time_message("Skip perfect lower candidates");
                dime_add_ellipsis(r.get());
                stopped = true;
            } else {
                time_message("Produce perfect lower candidates");
                for (int64_t i = below; i >= 0; i--) add_key(r.get(), static_cast<unsigned>(i), 255);
            }
        }
        if (!stopped && L >= 0 && L >= F) {
            time_message("Produce perfect match candidates");
            for (int64_t i = F; i <= L && key_at(i) <= maxKey; i++)
                add_key(r.get(), static_cast<unsigned>(i), 255);
        }
        if (!stopped && (dir == 1 || dir == 3) && lower > 0) {
            time_message("Produce approx higher candidates");
            // Walking down from the range, the scaled keys fall and so does the quality, which is
            // why the first negative one can end the loop. For lower = 400 without scaling, key
            // 145 still rates 0 and key 144 rates -1 and stops it.
            for (int64_t i = below; i >= 0; i--) {
                const int64_t q = 255 - dq->scaledLower + recallOpts.scale(key_at(i));
                if (q < 0) break;
                if (add_key(r.get(), static_cast<unsigned>(i), q > 255 ? 255 : static_cast<int>(q)) == 0)
                    break;
            }
        }
        if (!stopped && (dir == 1 || dir == 2)) {
            time_message("Produce approx lower candidates");
            // The mirror image upwards: for upper = 100 without scaling, key 355 rates 0 and key
            // 356 ends the loop.
            for (int64_t i = above; i < count; i++) {
                const int64_t q = 255 + dq->scaledUpper - recallOpts.scale(key_at(i));
                if (q < 0) break;
                if (add_key(r.get(), static_cast<unsigned>(i), q > 255 ? 255 : static_cast<int>(q)) == 0)
                    break;
            }
        }
    }
    // Runs apart from the dense steps, so instant keys are found even when there is no built index
    // or an ellipsis cut those steps short.
    if (instant_on() && dq->valid() && scan(*dq, r.get()) < 0) return nullptr;
    TeraScanGraph* graph = TeraScanGraph::from_result(r.get(), query, -1);
    if (!graph)
        return static_cast<TeraScanGraph*>(
            ace_check_failed_ptr(__FILE__, __LINE__, "TeraScanGraph::from_result(result)", 0, nullptr));
    // Ownership is given up only once the graph exists; on the earlier returns the unique_ptr
    // still frees the result.
    r.release();
    (void)rep;
    return graph;
}

// ---- Entries ----

int64_t DimeDirectMethod::entry_of(unsigned base_id) const {
    // Base ids from firstBaseId upwards belong to the extension, smaller ones to the built info
    // map. An id that the map does not know gives -1.
    if (instant_on() && base_id >= ext->firstBaseId && ext->firstBaseId != 0)
        return ext->first_entry(base_id);
    if (!infoHandle) return -1;
    const unsigned pos = infoHandle->reverse_lookup(base_id);
    return pos == 0xFFFFFFFFu ? -1 : static_cast<int64_t>(pos);
}

int64_t DimeDirectMethod::key_of_entry(int64_t entry) {
    if (entry < 0) return -1;
    // Dense positions take precedence; only entries past them are looked up in the extension. With
    // 10 positions and firstEntryId 10, entry 12 is slot 2 there. Slots beyond the visible count
    // or marked empty give -1.
    if (instant_on() && entry >= ext->firstEntryId &&
        entry >= static_cast<int64_t>(denseArray.numPositions)) {
        const int64_t at = entry - ext->firstEntryId;
        if (at >= ext->visible()) return -1;
        const uint32_t key = ext->values.get(static_cast<unsigned>(at));
        return key == 0xFFFFFFFFu ? -1 : static_cast<int64_t>(key);
    }
    if (entry >= denseArray.numPositions) return -1;
    const unsigned key = denseArray.get_key(static_cast<unsigned>(entry));
    return key == 0xFFFFFFFFu ? -1 : static_cast<int64_t>(key);
}

const char* DimeDirectMethod::show(unsigned base_id, AceAttach* lat) {
    if (!lat) return nullptr;
    // A base id is resolved in two steps, to its entry and then to the key; -1 from the first
    // passes through the second, so an unknown id ends as null.
    const int64_t key = key_of_entry(entry_of(base_id));
    return key < 0 ? nullptr : decimal(key, lat);
}

int DimeDirectMethod::get_entry_infos(unsigned info, unsigned** entries, AceAttach* lat) {
    return entries && lat ? dime_one_entry(entry_of(info), entries, lat) : -1;
}

int DimeDirectMethod::get_num_entries() {
    int64_t n = denseArray.numPositions;
    if (instant_on()) n += ext->visible();
    // The sum is formed in 64 bits and capped, because the return type is int.
    return static_cast<int>(std::min<int64_t>(n, INT_MAX));
}

bool DimeDirectMethod::has_entry_infos() {
    return infoHandle != nullptr && !instant_on();
}

const char* DimeDirectMethod::get_entry_string(int entry, AceAttach* lat) {
    if (!lat) return nullptr;
    if (entry <= 0) return lat->strdup("", 0);
    const int64_t key = key_of_entry(entry);
    // Null tells an entry without a key, such as one past the last visible instant entry, from the
    // empty text above.
    return key < 0 ? nullptr : decimal(key, lat);
}
