// TeraQuery and the queries of the text level: reference counting, the
// standard word-compare query with its routines and marks per mode, the
// phonetic, word-list and best-of queries.
#include "tera/result/query.h"

#include <algorithm>
#include <cstring>

#include "ace/core/exception.h"
#include "ace/core/string_list.h"
#include "tera/compare/word.h"
#include "tera/compare/words.h"
#include "tera/result/result.h"
#include "tera/text/map.h"
#include "tera/transform/transform.h"

namespace {

using O = WordOption;

// The option bits a standard query keeps.
constexpr int kQueryOptions = 0x1f;

// Number of tokens of s read without special codes (through map, or as a
// token string).
int token_length(const TeraMap* map, const char* s) {
    if (!s) return 0;
    // The flag 1 makes the map ignore special codes.
    if (map) return map->tok_len(s, 1);
    // Without a map each byte is a token already; bytes from TERA_TOKEN_ANY upwards are codes and
    // are left out.
    int n = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p; p++)
        if (*p < TERA_TOKEN_ANY) n++;
    return n;
}

}  // namespace

// ---------------------------------------------------------------------------
// TeraQuery

TeraQuery::~TeraQuery() = default;

bool TeraQuery::check() {
    return false;
}

// In the rating and bound methods -2 means "not supported", which callers must keep apart from -1,
// a failed rating.
int TeraQuery::eval_id(int) {
    return -2;
}

int TeraQuery::eval(const char*) {
    return -2;
}

// The unmarked string itself is returned, not a copy, so it lives only as long as the caller's s.
const char* TeraQuery::mark(const char* s, AceAttach*) {
    return s;
}

// Null says that this query offers no bounds. Queries that return the same key can share one
// signature of a text.
const void* TeraQuery::bound_key() const {
    return nullptr;
}

uint64_t TeraQuery::signature(const char*) {
    return 0;
}

int TeraQuery::bound(uint64_t) {
    return -2;
}

bool TeraQuery::count_bound(const unsigned char*, TeraCountBound*) const {
    return false;
}

// The bound of several parts is their maximum, because the best part decides the rating. Counts of
// 0, or a collection without parts, give -2.
int TeraCountBound::bound(uint64_t counts) const {
    if (counts == 0 || (numParts == 0 && !emptyQuery)) return -2;
    // An empty query rates 0, so its presence lifts the floor from -2 to 0.
    int best = emptyQuery ? 0 : -2;
    for (int i = 0; i < numParts; i++) best = std::max(best, TeraWord::count_bound(parts[i], counts));
    return best;
}

// A negative count marks an object outside reference counting, which is left untouched. The loop
// repeats because a failed exchange reloads c, which may have changed in another thread.
TeraQuery* TeraQuery::retain() {
    int32_t c = count.load(std::memory_order_relaxed);
    while (c >= 0 && !count.compare_exchange_weak(c, c + 1, std::memory_order_relaxed)) {
    }
    return this;
}

// The count holds the references beyond the first, so the object goes when a release finds 0. From
// 1, the first release stores 0 and returns false, the second deletes and returns true.
bool TeraQuery::release() {
    int32_t c = count.load(std::memory_order_acquire);
    for (;;) {
        // Uncounted objects are never deleted here.
        if (c < 0) return false;
        if (c == 0) {
            delete this;
            return true;
        }
        // Release ordering publishes this thread's writes, and the acquiring load lets the
        // deleting thread see them before the destructor runs.
        if (count.compare_exchange_weak(c, c - 1, std::memory_order_acq_rel)) return false;
    }
}

// ---------------------------------------------------------------------------
// Standard query: routines per mode

namespace {

using Routine = TeraStandardQuery::Routine;

// The TRANSPOSE bit of the query's options.
inline int transpose_bit(const TeraStandardQuery& q) {
    return q.get_options() & O::TRANSPOSE;
}

// The mode bits are a template argument, so each mode becomes a plain function that fits Routine.
// NO_GLOB is set regardless of the query's options, because the candidate is data and not a
// pattern.
template <int kModeBits>
int leven_routine(const TeraStandardQuery& q, const char* s) {
    return q.get_word()->leven(s, q.get_model_func(), O::NO_GLOB | transpose_bit(q) | kModeBits);
}

// The same for several alternatives compiled together.
template <int kModeBits>
int leven_words_routine(const TeraStandardQuery& q, const char* s) {
    return q.get_alternatives()->leven(s, q.get_model_func(), O::NO_GLOB | transpose_bit(q) | kModeBits);
}

constexpr int kCoverBits = O::INSERT_PREFIX | O::INSERT_SUFFIX;
constexpr int kFactorBits = O::DELETE_PREFIX | O::DELETE_SUFFIX;

// MID: the four prefix and suffix bits together are refused by the
// Levenshtein kernel, so a candidate is rated as MID marks it: with the cover
// bits when it has fewer tokens than the pattern, else with the factor bits.
int mid_routine(const TeraStandardQuery& q, const char* s) {
    const TeraWord* w = q.get_word();
    // A candidate of 3 tokens against a pattern of 5 takes the cover bits; one of 5 or more takes
    // the factor bits.
    const int bits = token_length(q.get_map(), s) < w->token_length() ? kCoverBits : kFactorBits;
    return w->leven(s, q.get_model_func(), O::NO_GLOB | transpose_bit(q) | bits);
}

// MID over alternatives: the same choice word by word.
int mid_words_routine(const TeraStandardQuery& q, const char* s) {
    const TeraWords* words = q.get_alternatives();
    const int n = words->num_words();
    if (n <= 0) return -1;
    const TeraModelFunc model = q.get_model_func();
    const int options = O::NO_GLOB | transpose_bit(q);
    AceAttach scratch;
    // One block holds both result arrays, cover in the first n slots and factor in the second n.
    int* cover = static_cast<int*>(scratch.malloc(static_cast<int64_t>(sizeof(int)) * 2 * n));
    int* factor = cover + n;
    // Both passes rate each word separately, since the choice between them depends on the length
    // of the single alternative.
    if (words->leven(s, model, options | kCoverBits, cover, 1) < 0) return -1;
    if (words->leven(s, model, options | kFactorBits, factor, 1) < 0) return -1;
    const int length = token_length(q.get_map(), s);
    int best = 0;
    for (int w = 0; w < n; w++) {
        // With a candidate of 5 tokens, an alternative of 8 takes its cover value and one of 3 its
        // factor value.
        const int value = length < words->word_length(w) ? cover[w] : factor[w];
        // With a model the higher rating wins, without one the smaller distance. The first word
        // seeds best, as 0 would beat each distance.
        if (w == 0 || (model ? value > best : value < best)) best = value;
    }
    return best;
}

int position_routine(const TeraStandardQuery& q, const char* s) {
    return q.get_word()->count(s, q.get_model_func(), O::NO_GLOB | transpose_bit(q));
}

// The TRANSPOSE option has no effect in this mode, as it is not passed on.
int bipos_routine(const TeraStandardQuery& q, const char* s) {
    return q.get_word()->bipos(s, q.get_model_func(), O::NO_GLOB);
}

int seq_routine(const TeraStandardQuery& q, const char* s) {
    return q.get_word()->lcs(s, q.get_model_func(), 0);
}

int biseq_routine(const TeraStandardQuery& q, const char* s) {
    return q.get_word()->biseq(s, q.get_model_func(), 0);
}

int wildcard_routine(const TeraStandardQuery& q, const char* s) {
    const int r = q.get_word()->wildcard(s, O::NO_GLOB);
    // No model is applied, so a hit of 1 is scaled to 255; 0 and negative results pass unchanged.
    return r > 0 ? r * 255 : r;
}

int bigrams_routine(const TeraStandardQuery& q, const char* s) {
    return q.get_word()->bigrams(s, q.get_model_func(), O::NO_GLOB | transpose_bit(q) | O::INSERT_PREFIX);
}

// SUBSET looks for the pattern inside the candidate, SUPERSET the candidate
// inside the pattern.
int subset_routine(const TeraStandardQuery& q, const char* s) {
    return q.get_word()->superset(s, q.get_model_func(), O::NO_GLOB | transpose_bit(q));
}

int superset_routine(const TeraStandardQuery& q, const char* s) {
    return q.get_word()->subset(s, q.get_model_func(), O::NO_GLOB | transpose_bit(q));
}

int block_routine(const TeraStandardQuery& q, const char* s) {
    return q.get_word()->blockedit(s, q.get_model_func(), O::NO_GLOB | transpose_bit(q));
}

int subword_routine(const TeraStandardQuery& q, const char* s) {
    return q.get_word()->subword(s, q.get_model_func(), O::NO_GLOB | transpose_bit(q));
}

int scan_routine(const TeraStandardQuery& q, const char* s) {
    return q.get_word()->scan(s, q.get_model_func(), O::NO_GLOB | transpose_bit(q));
}

// The single-pattern routine and the alternatives routine (null: none) of a
// mode; both null for EXACT and unknown modes.
struct ModeRoutines {
    Routine word;
    Routine alternatives;
};

// The modes that run on leven also have a form for alternatives; the others have just the
// single-pattern routine.
ModeRoutines routines_of(int mode) {
    switch (mode) {
        case TeraEval::LEVENSHTEIN:
            return {leven_routine<0>, leven_words_routine<0>};
        case TeraEval::PREFIX:
            return {leven_routine<O::DELETE_SUFFIX>, leven_words_routine<O::DELETE_SUFFIX>};
        case TeraEval::SUFFIX:
            return {leven_routine<O::DELETE_PREFIX>, leven_words_routine<O::DELETE_PREFIX>};
        case TeraEval::FACTOR:
            return {leven_routine<kFactorBits>, leven_words_routine<kFactorBits>};
        case TeraEval::COVER:
            return {leven_routine<kCoverBits>, leven_words_routine<kCoverBits>};
        case TeraEval::CLOSE:
            return {leven_routine<O::INSERT_PREFIX>, leven_words_routine<O::INSERT_PREFIX>};
        case TeraEval::EXTEND:
            return {leven_routine<O::INSERT_SUFFIX>, leven_words_routine<O::INSERT_SUFFIX>};
        // FRONT leaves the end open on both sides, so either string may run on after the common
        // start.
        case TeraEval::FRONT:
            return {leven_routine<O::INSERT_SUFFIX | O::DELETE_SUFFIX>,
                    leven_words_routine<O::INSERT_SUFFIX | O::DELETE_SUFFIX>};
        case TeraEval::BACK:
            return {leven_routine<O::INSERT_PREFIX | O::DELETE_PREFIX>,
                    leven_words_routine<O::INSERT_PREFIX | O::DELETE_PREFIX>};
        // MID cannot use the template, because its bits depend on the length of each candidate.
        case TeraEval::MID:
            return {mid_routine, mid_words_routine};
        case TeraEval::POSITION:
            return {position_routine, nullptr};
        case TeraEval::BIPOS:
            return {bipos_routine, nullptr};
        case TeraEval::SEQ:
            return {seq_routine, nullptr};
        case TeraEval::BISEQ:
            return {biseq_routine, nullptr};
        case TeraEval::WILDCARD:
            return {wildcard_routine, nullptr};
        case TeraEval::BIGRAMS:
            return {bigrams_routine, nullptr};
        case TeraEval::SUBSET:
            return {subset_routine, nullptr};
        case TeraEval::SUPERSET:
            return {superset_routine, nullptr};
        case TeraEval::BLOCK:
            return {block_routine, nullptr};
        case TeraEval::SUBWORD:
            return {subword_routine, nullptr};
        case TeraEval::SCAN:
            return {scan_routine, nullptr};
        // EXACT also lands here; eval handles it without a routine.
        default:
            return {nullptr, nullptr};
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Standard query

TeraStandardQuery::TeraStandardQuery(const char* text_, int mode_, int model_, const TeraMap* map_,
                                     int options_)
    : map(map_), mode(mode_), model_number(model_) {
    text = arena.strdup(text_);
    // Higher bits are dropped, so the options seen later stay within the mask.
    options = options_ & kQueryOptions;
    mark_options = options;
    model = TeraEval::get_model_func(model_, 0);
    if (!text) return;

    const ModeRoutines r = routines_of(mode);
    const TeraEval::ModeRecord* record = TeraEval::mode_record(mode);
    // Four conditions must hold, the last being a bar in the text. In a mode without an
    // alternatives routine, such as SCAN, "ab|cd" is compiled as one pattern.
    const bool alternativesForm = record && record->alternatives && r.alternatives && std::strchr(text, '|');
    if (alternativesForm)
        alternatives_routine = r.alternatives;
    else
        word_routine = r.word;

    const int noGlob = options & O::NO_GLOB;
    // EXACT compiles no TeraWord; it keeps the query as a token string for eval_exact to walk.
    if (mode == TeraEval::EXACT) {
        if (map) {
            mapped = map->map_string(text, noGlob, &arena);
        } else {
            mapped = arena.strdup(text);
            if (noGlob) {
                // Compacts in place, which works because out never runs ahead of p.
                char* out = mapped;
                for (const char* p = mapped; *p; p++)
                    if (static_cast<unsigned char>(*p) < TERA_TOKEN_ANY) *out++ = *p;
                *out = 0;
            }
        }
    } else if (alternativesForm) {
        alternatives = TeraWords::from_text(text, '|', map, noGlob);
    } else if (word_routine) {
        word = new TeraWord(text, map, noGlob);
    }
    // Bounds need a single word in LEVENSHTEIN mode and a model that rises with the match. The
    // flag also implies that word is set, and the bound methods rely on that.
    bounds = mode == TeraEval::LEVENSHTEIN && word && TeraEval::rises_with_match(model);
}

// The text and the mapped string live in the arena; only the compiled objects need deleting.
TeraStandardQuery::~TeraStandardQuery() {
    delete word;
    delete alternatives;
}

int TeraStandardQuery::eval_id(int) {
    return -2;
}

// Walks query and candidate token by token and answers 255 or 0, with nothing between. Query "ab"
// rejects "abc" in the last line, where a token is left over.
int TeraStandardQuery::eval_exact(const char* s) const {
    const unsigned char* q = reinterpret_cast<const unsigned char*>(mapped);
    TeraMapScanner scanner;
    const unsigned char* plain = reinterpret_cast<const unsigned char*>(s);
    // The flag 1 reads the candidate without special codes, so a star in it is not a wildcard.
    if (map) scanner.init(map, s, 1);
    // The next token of s without special codes; 0 at its end.
    auto next = [&]() -> unsigned {
        if (map) return static_cast<unsigned>(scanner.next_token());
        while (*plain >= TERA_TOKEN_ANY) plain++;
        // At the end the pointer stays on the terminator, so further calls keep returning 0.
        return *plain ? *plain++ : 0;
    };
    for (; *q; q++) {
        if (*q == TERA_TOKEN_STAR) return 255;  // the star matches whatever is left
        const unsigned t = next();
        // The candidate ended while the query still wants a token.
        if (!t) return 0;
        // TERA_TOKEN_ANY on either side matches whichever token faces it.
        if (*q != t && *q != TERA_TOKEN_ANY && t != TERA_TOKEN_ANY) return 0;
    }
    return next() ? 0 : 255;
}

int TeraStandardQuery::eval(const char* s) {
    if (!s) return 0;
    // Nothing mapped means that the query had no text, which is an error and not a mismatch.
    if (mode == TeraEval::EXACT) return mapped ? eval_exact(s) : -1;
    // An empty pattern rates 0 before its routine runs; otherwise, without a model, the routine
    // could return a distance.
    if (word) return word->token_length() == 0 ? 0 : word_routine(*this, s);
    if (alternatives) return alternatives_routine(*this, s);
    return -1;
}

namespace {
// The key of the queries without map (their texts are token strings).
const char kTokenStrings = 0;
}  // namespace

// Without a map the address of a static byte serves as key: it is not null and equals no map
// pointer, so two such queries still recognise each other.
const void* TeraStandardQuery::bound_key() const {
    if (!bounds) return nullptr;
    return map ? static_cast<const void*>(map) : &kTokenStrings;
}

uint64_t TeraStandardQuery::signature(const char* s) {
    return bounds ? word->text_signature(s) : 0;
}

// Mirrors eval without reading the text: 0 for an empty pattern, otherwise the bound under the
// options that the LEVENSHTEIN routine uses.
int TeraStandardQuery::bound(uint64_t sig) {
    if (!bounds) return -2;
    if (word->token_length() == 0) return 0;
    return word->leven_bound_rising(sig, model, O::NO_GLOB | transpose_bit(*this));
}

// Adds this query to a collection shared by several queries. On false the collection does not
// cover the query, so the caller must not use it as a bound.
bool TeraStandardQuery::count_bound(const unsigned char* classOf, TeraCountBound* out) const {
    if (!bounds || !out) return false;
    // An empty pattern sets a flag and takes no slot.
    if (word->token_length() == 0) {
        out->emptyQuery = true;
        return true;
    }
    // The parts array has a fixed size; a query that no longer fits reports failure.
    if (out->numParts == TeraCountBound::MAX_PARTS) return false;
    if (!word->count_pattern(classOf, model, O::NO_GLOB | transpose_bit(*this), &out->parts[out->numParts]))
        return false;
    // Raised only after the slot has been filled, so a failed attempt leaves no half-written part
    // in the count.
    ++out->numParts;
    return true;
}

namespace {

// The candidate and its marks joined by "!" in arena.
const char* join_marks(const char* s, const char* marks, AceAttach* arena) {
    // The two extra bytes are the "!" and the terminator: 3 characters and 3 marks take 8 bytes.
    // Null marks count as empty.
    const size_t a = std::strlen(s), b = marks ? std::strlen(marks) : 0;
    char* out = static_cast<char*>(arena->malloc(static_cast<int64_t>(a + b + 2)));
    std::memcpy(out, s, a);
    out[a] = '!';
    if (b) std::memcpy(out + a + 1, marks, b);
    out[a + b + 1] = 0;
    return out;
}

// The edit sequence of the Levenshtein comparison (no model).
char* sequence_marks(const TeraWord* w, const char* s, int options, AceAttach* arena) {
    // Stays null if no sequence is written, which join_marks accepts.
    char* display = nullptr;
    w->sequence(s, nullptr, options, &display, arena);
    return display;
}

}  // namespace

// Computes the marks in a scratch arena and joins them to the candidate in out. The result may
// also be s itself, when there is no single word or the mode has no marks, so callers cannot count
// on a copy.
const char* TeraStandardQuery::mark(const char* s, AceAttach* out) {
    // A query compiled as alternatives has no single word to mark with.
    if (!s || !out || !word || word->token_length() < 0) return s;
    const int o = mark_options;
    // Decides for FRONT, BACK, MID and BLOCK which of two marking methods fits. Equal lengths
    // count as not shorter.
    const bool shorter = token_length(map, s) < word->token_length();
    AceAttach scratch;
    char* marks;
    switch (mode) {
        case TeraEval::LEVENSHTEIN:
            marks = sequence_marks(word, s, o, &scratch);
            break;
        case TeraEval::PREFIX:
            marks = word->leven_mark(s, o | O::DELETE_SUFFIX, &scratch);
            break;
        case TeraEval::SUFFIX:
            marks = word->leven_mark(s, o | O::DELETE_PREFIX, &scratch);
            break;
        case TeraEval::FACTOR:
            marks = word->leven_mark(s, o | kFactorBits, &scratch);
            break;
        case TeraEval::COVER:
            marks = sequence_marks(word, s, o | kCoverBits, &scratch);
            break;
        case TeraEval::CLOSE:
            marks = sequence_marks(word, s, o | O::INSERT_PREFIX, &scratch);
            break;
        case TeraEval::EXTEND:
            marks = sequence_marks(word, s, o | O::INSERT_SUFFIX, &scratch);
            break;
        case TeraEval::SEQ:
            marks = word->lcs_mark(s, &scratch);
            break;
        case TeraEval::FRONT:
            // A short candidate is marked as in EXTEND, a longer one as in PREFIX.
            marks = shorter ? sequence_marks(word, s, o | O::INSERT_SUFFIX, &scratch)
                            : word->leven_mark(s, o | O::DELETE_SUFFIX, &scratch);
            break;
        case TeraEval::BACK:
            // The mirror of FRONT, with CLOSE and SUFFIX.
            marks = shorter ? sequence_marks(word, s, o | O::INSERT_PREFIX, &scratch)
                            : word->leven_mark(s, o | O::DELETE_PREFIX, &scratch);
            break;
        case TeraEval::MID:
            // COVER for a short candidate, otherwise FACTOR, the same split that mid_routine rates
            // by.
            marks = shorter ? sequence_marks(word, s, o | kCoverBits, &scratch)
                            : word->leven_mark(s, o | kFactorBits, &scratch);
            break;
        case TeraEval::SUPERSET:
            marks = word->subset_mark(s, o, &scratch);
            break;
        case TeraEval::BLOCK:
            // A short candidate is marked as in SUPERSET; otherwise control falls through to
            // SUBSET.
            if (shorter) {
                marks = word->subset_mark(s, o, &scratch);
                break;
            }
            [[fallthrough]];
        case TeraEval::SUBSET: {
            // The candidate compiled as the pattern marks the query text.
            TeraWord candidate(s, map, 1);
            marks = candidate.subset_mark(text, o, &scratch);
            break;
        }
        case TeraEval::SUBWORD:
            marks = word->subword_mark(s, o, &scratch);
            break;
        case TeraEval::SCAN:
            marks = word->scan_mark(s, o, &scratch);
            break;
        default:
            return s;
    }
    // Copies the marks into out before scratch releases them.
    return join_marks(s, marks, out);
}

// ---------------------------------------------------------------------------
// Phonetic query

TeraPhoneticQuery::TeraPhoneticQuery(TeraQuery* literal_, TeraQuery* phonetic_, int weight_,
                                     TeraTransform* transform_)
    : literal(literal_ ? literal_->retain() : nullptr),
      phonetic(phonetic_ ? phonetic_->retain() : nullptr),
      weight(weight_),
      transform(transform_) {}

// The two queries were retained by the constructor, so they are released, not deleted. The
// transform is not freed here and must outlive this query.
TeraPhoneticQuery::~TeraPhoneticQuery() {
    if (literal) literal->release();
    if (phonetic) phonetic->release();
}

int TeraPhoneticQuery::eval_id(int) {
    return -2;
}

// Rates the plain text and its phonetic code separately, pulls the two ratings together and lets
// max_phonetic_diff combine them with the weight.
int TeraPhoneticQuery::eval(const char* s) {
    int l = literal ? literal->eval(s) : 0;
    AceAttach scratch;
    // Without a transform the phonetic query sees the text itself.
    const char* coded = s;
    if (transform && s) {
        try {
            coded = transform->code(s, &scratch);
        } catch (const AceException&) {
            coded = nullptr;  // a text the coder refuses (invalid UTF-8) has no phonetic match
        }
    }
    int p = phonetic ? phonetic->eval(coded) : 0;
    // The lower rating is lifted to within 10 of the higher: 100 and 50 become 100 and 90,
    // whichever side is ahead.
    p = std::max(p, l - 10);
    if (p > l + 10) l = p - 10;
    return TeraEval::max_phonetic_diff(l, p, weight);
}

// ---------------------------------------------------------------------------
// Word-list query

TeraWordListQuery::TeraWordListQuery(const TeraMap* map_, int model, int n, const char* const* list,
                                     int options_)
    : map(map_), model_number(TeraEval::swap_model(model)), options(options_) {
    // A null list becomes an empty one, whatever n says.
    init(list ? std::max(n, 0) : 0, list);
}

TeraWordListQuery::TeraWordListQuery(const TeraMap* map_, int model, const char* text, int options_)
    : map(map_), model_number(TeraEval::swap_model(model)), options(options_) {
    if (!text) {
        init(0, nullptr);
        return;
    }
    int n = 1;
    // One more than the number of blanks is the most pieces a split can yield, so the array is
    // large enough.
    for (const char* p = text; *p; p++) n += *p == ' ';
    char* copy = arena.strdup(text);
    char** parts = static_cast<char**>(arena.malloc(static_cast<int64_t>(sizeof(char*)) * n));
    n = ace_split(copy, ' ', parts, n);
    init(n, parts);
}

// Copies the words and measures them once, so the caller's list is not needed afterwards and eval
// need not count their tokens again.
void TeraWordListQuery::init(int n, const char* const* list) {
    num_words = n;
    // Room for at least one entry avoids a request for zero bytes.
    words = static_cast<char**>(arena.malloc(static_cast<int64_t>(sizeof(char*)) * (n ? n : 1)));
    lengths = static_cast<int*>(arena.malloc(static_cast<int64_t>(sizeof(int)) * (n ? n : 1)));
    // Starts at 1 for the terminator and adds one byte per word for a blank. "main" and "street"
    // give 1 + 5 + 7 = 13, and "main street" needs 12.
    buffer_size = 1;
    for (int i = 0; i < n; i++) {
        words[i] = arena.strdup(list[i] ? list[i] : "");
        lengths[i] = token_length(map, words[i]);
        buffer_size += static_cast<int64_t>(std::strlen(words[i])) + 1;
    }
}

int TeraWordListQuery::eval_id(int) {
    return -2;
}

// Joins runs of neighbouring words and keeps the best rating of the candidate against them, so
// "main street" can match two separate list entries.
int TeraWordListQuery::eval(const char* s) {
    if (!s) return 0;
    // The candidate is the pattern; the joins are the texts.
    TeraStandardQuery query(s, TeraEval::LEVENSHTEIN, model_number, map, options);
    const int length = token_length(map, s);
    // Measured through the map, since a blank need not count as one token there.
    const int blank = token_length(map, " ");
    // Joins are built in a buffer of the call, so that several threads may
    // rate with one query at a time.
    AceAttach scratch;
    char* join = static_cast<char*>(scratch.malloc(buffer_size));
    int best = 0;
    for (int i = 0; i < num_words; i++) {
        int tokens = 0;
        size_t used = 0;
        for (int j = i; j < num_words; j++) {
            const int add = (j > i ? blank : 0) + lengths[j];
            // Further words would only lengthen the join, so this start is finished. For a
            // candidate of 10 tokens, joins of 6 to 14 are rated.
            if (tokens + add > length + 4) break;
            if (j > i) join[used++] = ' ';
            const size_t k = std::strlen(words[j]);
            std::memcpy(join + used, words[j], k);
            used += k;
            join[used] = 0;
            tokens += add;
            // Still too short to be worth rating, but the next word may bring it into range.
            if (tokens < length - 4) continue;
            best = std::max(best, query.eval(join));
            // 255 is the top rating, so no later join can improve on it.
            if (best >= 255) return best;
        }
    }
    return best;
}

// ---------------------------------------------------------------------------
// Best-of query

TeraQuery* TeraBestOfQuery::create(TeraQuery* const* list, int n) {
    // The caller receives one reference to release in each case. An empty list becomes a
    // FalseQuery, so the result is not null.
    if (n <= 0 || !list) return new FalseQuery;
    // A single query is shared, not wrapped, which saves a level of calls.
    if (n == 1) return list[0] ? list[0]->retain() : new FalseQuery;
    return new TeraBestOfQuery(list, n);
}

TeraQuery* TeraBestOfQuery::from_queries(TeraQuery* first, int n, TeraQuery* const* list) {
    AceAttach scratch;
    // One slot for first and one for each entry of the list.
    const int room = 1 + (list ? std::max(n, 0) : 0);
    TeraQuery** collected =
        static_cast<TeraQuery**>(scratch.malloc(static_cast<int64_t>(sizeof(TeraQuery*)) * room));
    int k = 0;
    if (first) collected[k++] = first;
    for (int i = 0; list && i < n; i++)
        if (list[i]) collected[k++] = list[i];
    // Null entries are gone by now, so a list with one real query comes back as that query. The
    // scratch array can go, since create retains what it keeps.
    return create(collected, k);
}

TeraBestOfQuery::TeraBestOfQuery(TeraQuery* const* list, int n) : num_queries(n) {
    queries = static_cast<TeraQuery**>(arena.malloc(static_cast<int64_t>(sizeof(TeraQuery*)) * n));
    // Each part gains a reference, which the destructor gives back; null entries stay null and are
    // skipped everywhere.
    for (int i = 0; i < n; i++) queries[i] = list[i] ? list[i]->retain() : nullptr;
}

TeraBestOfQuery::~TeraBestOfQuery() {
    for (int i = 0; i < num_queries; i++)
        if (queries[i]) queries[i]->release();
}

// Returns the best rating by key, but only if each part supports keys; one -2 rules it out for the
// whole query.
int TeraBestOfQuery::eval_id(int key) {
    if (!keys_supported.load(std::memory_order_relaxed)) return -2;
    int best = -1;
    for (int i = 0; i < num_queries; i++) {
        if (!queries[i]) continue;
        const int r = queries[i]->eval_id(key);
        if (r == -2) {
            // Remembers the refusal, so later calls return at once. Relaxed order is enough: a
            // thread that misses the store just asks the parts again.
            keys_supported.store(0, std::memory_order_relaxed);
            return -2;
        }
        best = std::max(best, r);
    }
    return best;
}

// Starts at -1, so a query without parts reports failure and not a rating of 0.
int TeraBestOfQuery::eval(const char* s) {
    int best = -1;
    for (int i = 0; i < num_queries; i++)
        if (queries[i]) best = std::max(best, queries[i]->eval(s));
    return best;
}

const void* TeraBestOfQuery::bound_key() const {
    const void* key = nullptr;
    for (int i = 0; i < num_queries; i++) {
        if (!queries[i]) continue;
        const void* k = queries[i]->bound_key();
        // One signature must serve each part, so a part without bounds or with another key rules
        // out bounds altogether.
        if (!k || (key && k != key)) return nullptr;
        key = k;
    }
    return key;
}

// Taken from the first part only. This is valid when bound_key is not null, because the parts then
// share one key.
uint64_t TeraBestOfQuery::signature(const char* s) {
    for (int i = 0; i < num_queries; i++)
        if (queries[i]) return queries[i]->signature(s);
    return 0;
}

int TeraBestOfQuery::bound(uint64_t sig) {
    int best = -2;
    for (int i = 0; i < num_queries; i++) {
        if (!queries[i]) continue;
        const int b = queries[i]->bound(sig);
        // A part without a bound might rate anything, so the maximum of the others would prove
        // nothing.
        if (b == -2) return -2;
        best = std::max(best, b);
    }
    return best;
}

// The parts write into the same collection. When a later part fails, out already holds the earlier
// ones and must be discarded.
bool TeraBestOfQuery::count_bound(const unsigned char* classOf, TeraCountBound* out) const {
    bool any = false;
    for (int i = 0; i < num_queries; i++) {
        if (!queries[i]) continue;
        if (!queries[i]->count_bound(classOf, out)) return false;
        any = true;
    }
    // Without parts there is nothing to bound, so the answer is false.
    return any;
}

const char* TeraBestOfQuery::mark(const char* s, AceAttach* out) {
    if (!out) return s;
    AceAttach scratch;
    // The extra slot keeps the request above zero bytes.
    const char** marks =
        static_cast<const char**>(scratch.malloc(static_cast<int64_t>(sizeof(char*)) * (num_queries + 1)));
    bool any = false;
    for (int i = 0; i < num_queries; i++) {
        // Each part marks into scratch; only the joined string goes to out.
        const char* m = queries[i] ? queries[i]->mark(s, &scratch) : nullptr;
        marks[i] = m ? m : "";
        any = any || *marks[i];
    }
    // If each mark is empty, this gives an empty string where the join would give bare separators.
    if (!any) return out->strdup("");
    return ace_join(num_queries, marks, '|', out);
}

TeraQuery* TeraBestOfQuery::from_results(int n, TeraResult* const* results, TeraQuery* first) {
    AceAttach scratch;
    const int count = results ? std::max(n, 0) : 0;
    TeraQuery** queries =
        static_cast<TeraQuery**>(scratch.malloc(static_cast<int64_t>(sizeof(TeraQuery*)) * (count + 1)));
    // Borrowed pointers: references are taken only when the final query is built. Results without
    // a query become null and drop out in from_queries.
    for (int i = 0; i < count; i++) queries[i] = results[i] ? results[i]->query : nullptr;
    return from_queries(first, count, queries);
}

// ---------------------------------------------------------------------------
// Exact-forcing query

TeraForceExactQuery::TeraForceExactQuery(TeraQuery* inner_, const char* text_, Fetch fetch_)
    : inner(inner_ ? inner_->retain() : nullptr),
      text(arena.strdup(text_ ? text_ : "")),
      fetch(std::move(fetch_)) {}

TeraForceExactQuery::~TeraForceExactQuery() {
    if (inner) inner->release();
}

int TeraForceExactQuery::eval_id(int key) {
    if (!inner) return -1;
    const int r = inner->eval_id(key);
    // Only a full rating is checked further. Lower ratings pass unchanged, and so does -2, which
    // still says that keys are unsupported.
    if (r != 255) return r;
    AceAttach scratch;
    const char* s = fetch ? fetch(key, &scratch) : nullptr;
    // A full match that is not byte for byte the stored text, or whose text cannot be fetched,
    // drops to 254 and so ranks behind a true one.
    return s && std::strcmp(s, text) == 0 ? 255 : 254;
}

int TeraForceExactQuery::eval(const char* s) {
    if (!inner) return -1;
    const int r = inner->eval(s);
    if (r != 255) return r;
    return s && std::strcmp(s, text) == 0 ? 255 : 254;
}

// Forcing can only lower a rating from 255 to 254, so the bounds of the inner query also hold for
// this one.
const void* TeraForceExactQuery::bound_key() const {
    return inner ? inner->bound_key() : nullptr;
}

uint64_t TeraForceExactQuery::signature(const char* s) {
    return inner ? inner->signature(s) : 0;
}

int TeraForceExactQuery::bound(uint64_t sig) {
    return inner ? inner->bound(sig) : -2;
}

const char* TeraForceExactQuery::mark(const char* s, AceAttach* out) {
    return inner ? inner->mark(s, out) : s;
}

// ---------------------------------------------------------------------------
// Id-set query

DareHitQuery::DareHitQuery(const unsigned* list, int n) {
    num_ids = list ? std::max(n, 0) : 0;
    if (num_ids == 0) return;
    ids = static_cast<unsigned*>(arena.malloc(static_cast<int64_t>(sizeof(unsigned)) * num_ids));
    // The list is copied in its given order, and eval uses a binary search, so callers must pass
    // the ids in ascending order.
    std::memcpy(ids, list, sizeof(unsigned) * static_cast<size_t>(num_ids));
}

int DareHitQuery::eval(const char* s) {
    // The candidate must begin with a digit; a leading blank or sign rates 0.
    if (!s || *s < '0' || *s > '9') return 0;
    uint64_t id = 0;
    // Reads the leading digits and ignores what follows, so "123 abc" is looked up as 123.
    for (; *s >= '0' && *s <= '9'; s++) {
        id = id * 10 + static_cast<unsigned>(*s - '0');
        // Checked after each digit, so the 64-bit value cannot overflow however long the number
        // is. 4294967295 passes, 4294967296 rates 0.
        if (id > 0xFFFFFFFFull) return 0;
    }
    return std::binary_search(ids, ids + num_ids, static_cast<unsigned>(id)) ? 255 : 0;
}

// ---------------------------------------------------------------------------
// Query words of a multi-word evaluation

TeraQueryWords::~TeraQueryWords() {
    // Only the compiled words are deleted here; their array belongs to the arena.
    for (int i = 0; i < num_words; i++) delete compiled[i];
}

// Replaces the holder's words and returns how many it now has, or -1 without a holder. An empty or
// null list just clears it.
int set_query_words(TeraQueryWords* holder, int n, const char* const* list) {
    if (!holder) return -1;
    // Must come before free_all, because the array of pointers lies in the arena that is about to
    // be emptied.
    for (int i = 0; i < holder->num_words; i++) delete holder->compiled[i];
    holder->arena.free_all();
    // Reset before the early return, so that a cleared holder has no pointers into freed memory.
    holder->num_words = holder->capacity = 0;
    holder->words = nullptr;
    holder->compiled = nullptr;
    if (n <= 0 || !list) return 0;
    // Twice the room needed: the first n slots are filled below and the rest stay null through
    // calloc.
    holder->capacity = 2 * n;
    holder->words = static_cast<char**>(holder->arena.calloc(static_cast<int64_t>(sizeof(char*)) * 2 * n));
    holder->compiled =
        static_cast<TeraWord**>(holder->arena.calloc(static_cast<int64_t>(sizeof(TeraWord*)) * 2 * n));
    for (int i = 0; i < n; i++) {
        const char* word = list[i] ? list[i] : "";
        char* normal = holder->map ? holder->map->normalize(word, 0, &holder->arena) : nullptr;
        // Without a map, or when normalizing yields nothing, the raw word is kept.
        holder->words[i] = normal ? normal : holder->arena.strdup(word);
        // Compiled from the raw word, not from the normalized copy.
        holder->compiled[i] = new TeraWord(word, holder->map, 0);
        // Raised word by word, so that if a later constructor throws, the destructor deletes just
        // the words already built.
        holder->num_words = i + 1;
    }
    return n;
}
