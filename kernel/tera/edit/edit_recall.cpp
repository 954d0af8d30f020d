// Recall of the edit dictionary: the routing of a query to exact, wildcard,
// segment or bit-parallel evaluation, the full evaluation over the bit
// modules, and the passes that finish a result (texts, phonetic blending,
// aliases, resolution).
//
// Full evaluation compares the query with 64 slots at a time: the query's
// rows are cut out of the bit modules once per call, the mode's kernel runs
// over every block of the length range that can still reach the result's
// minimum quality, the bit-plane counters take each block's counts, and
// get_cands turns the counters into candidates (slot numbers) through the
// quality model. Everything a call allocates lives in arenas of the call.
//
// Recall routes to the lookups and the lookups finish with the passes of
// recall (the phonetic pass recalls the phonetic sub-dictionary again), so
// both live in this one file.
//
// Exact lookup is a binary search over the sorted slot array. Wildcard lookup
// cuts the query at its any-run tokens into pieces and lets the wildcard
// kernel test, 64 slots at a time, whether the pieces occur in order (the
// first anchored at the entry's start, the last at its end unless the query
// starts or ends with an any-run). Segment recall reads runs of tokens, free
// gaps and segmentation alternatives with the segment kernels. Each finishes
// with the alias pass and the resolution of the recall.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "ace/container/id_map.h"
#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "ace/core/time_analysis.h"
#include "ace/core/timer.h"
#include "ace/core/tracer.h"
#include "tera/compare/eval.h"
#include "tera/compare/phonetic_blend.h"
#include "tera/compare/word.h"
#include "tera/edit/edit.h"
#include "tera/edit/edit_impl.h"
#include "tera/edit/filter.h"
#include "tera/edit/kernels.h"
#include "tera/edit/module.h"
#include "tera/edit/proc.h"
#include "tera/list/index.h"
#include "tera/result/alias_map.h"
#include "tera/result/query.h"
#include "tera/result/result.h"
#include "tera/text/utf8.h"
#include "tera/transform/transform.h"

namespace {

using namespace tera_edit_impl;

// Longest run of ordinary positions one control entry of a segment query holds.
constexpr int MAX_SEGMENT = 2;

// Compares two token strings position by position: a string that ends first
// is smaller; 250 on either side matches any token.
int compare_tokens(const char* a, const char* b) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(a);
    const unsigned char* q = reinterpret_cast<const unsigned char*>(b);
    for (;; ++p, ++q) {
        if (!*p || !*q) return (*p ? 1 : 0) - (*q ? 1 : 0);
        if (*p == *q || *p == TERA_MAP_WILDCARD || *q == TERA_MAP_WILDCARD) continue;
        return static_cast<int>(*p) - static_cast<int>(*q);
    }
}

// One position of a token string: its tokens (the members of a group), or
// count -1 for an any-run token.
struct Position {
    const unsigned char* tokens;
    int count;
};

// The positions of a token string; false for a group that is not closed.
bool positions_of(const char* s, std::vector<Position>* out) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
    while (*p) {
        if (*p == TERA_MAP_ALT_START) {
            const unsigned char* q = p + 1;
            while (*q && *q != TERA_MAP_ALT_STOP) ++q;
            if (!*q) return false;
            out->push_back({p + 1, static_cast<int>(q - p - 1)});
            p = q + 1;
        } else {
            out->push_back({p, *p == TERA_MAP_WILDSEQ ? -1 : 1});
            ++p;
        }
    }
    return true;
}

// True when pattern token t may stand at an entry position.
bool token_fits(unsigned char t, const Position& e) {
    if (t == TERA_MAP_WILDCARD) return true;
    if (t >= TERA_MAP_WORD_SEP) return false;
    for (int k = 0; k < e.count; ++k)
        if (e.tokens[k] == t) return true;
    return false;
}

// True when the entry token string matches the pattern token string: 250
// any one token, 255 any run of tokens, a group any of its members.
bool glob_matches(const char* pattern, const char* entry) {
    std::vector<Position> pat, ent;
    if (!positions_of(pattern, &pat) || !positions_of(entry, &ent)) return false;
    // reach[j]: the pattern read so far can end behind entry position j - 1.
    std::vector<char> reach(ent.size() + 1, 0), next(ent.size() + 1, 0);
    reach[0] = 1;
    for (const Position& p : pat) {
        std::fill(next.begin(), next.end(), 0);
        if (p.count < 0) {
            char on = 0;
            for (size_t j = 0; j <= ent.size(); ++j) next[j] = on = static_cast<char>(on | reach[j]);
        } else {
            for (size_t j = 0; j < ent.size(); ++j) {
                if (!reach[j]) continue;
                bool fits = false;
                for (int k = 0; k < p.count && !fits; ++k) fits = token_fits(p.tokens[k], ent[j]);
                if (fits) next[j + 1] = 1;
            }
        }
        reach.swap(next);
    }
    return reach[ent.size()] != 0;
}

}  // namespace

int TeraEdit::exact(TeraResult* result, const char* tokenstr, int options) const {
    AceTimeSection section("EXACT", 0);
    if (!result) return ACE_FAILED("result", 0);
    if (!tokenstr || !*tokenstr) return ACE_FAILED("*tokenstr", 0);
    if (!stringHandle || !sortedEntries) return wildcard(result, tokenstr, options);
    if (numEntry > 0) {
        AceAttach lat;
        auto text_at = [&](unsigned k) -> const char* {
            const char* s = stringHandle->get_line(static_cast<unsigned>(sortedEntries[k]), &lat);
            return s ? s : "";
        };
        // The first position whose string is not smaller than the query.
        unsigned lo = 0, hi = numEntry;
        while (lo < hi) {
            unsigned mid = lo + (hi - lo) / 2;
            if (compare_tokens(text_at(mid), tokenstr) < 0)
                lo = mid + 1;
            else
                hi = mid;
        }
        if (lo < numEntry && compare_tokens(text_at(lo), tokenstr) == 0) {
            unsigned begin = lo, end = lo;
            while (begin > 0 && compare_tokens(text_at(begin - 1), tokenstr) == 0) --begin;
            while (end + 1 < numEntry && compare_tokens(text_at(end + 1), tokenstr) == 0) ++end;
            for (unsigned k = begin; k <= end; ++k) {
                if (!result->accept_quality(255)) break;
                int slot = sortedEntries[k];
                if (slot < 0 || static_cast<unsigned>(slot) >= numEntry) continue;
                TeraCand* c = new TeraCand();
                TeraCand::init_list(c, slot, nullptr, get_entry(slot, &result->arena));
                result->add(255, c);
            }
        }
    }
    if (add_aliases(result, options) < 0) return -1;
    if (!(options & DONT_RESOLVE)) {
        int rc = resolve(result);
        if (rc < 0) return ACE_FAILED("resolve(result)", rc);
    }
    return 0;
}

int TeraEdit::wildcard(TeraResult* result, const char* tokenstr, int options) const {
    AceTimeSection section("WILDCARD", 0);
    if (!result) return ACE_FAILED("result", 0);
    if (!tokenstr || !*tokenstr) return ACE_FAILED("*tokenstr", 0);
    if (numEntry == 0) return 0;

    if (filterLog != 0 || numSections == 0) {
        // A filtered dictionary marks candidate groups through its filter and
        // rates their strings with the result's query.
        if (!filterEdit) return ACE_FAILED("filterEdit", 0);
        if (!stringHandle) return ACE_FAILED("stringHandle", 0);
        AceAttach lat;
        int fixed_len = 0, last_len = 0;
        const uint64_t* marks = filterEdit->wildcard(tokenstr, &lat, &fixed_len, &last_len);
        if (!marks) return 0;
        if (filter_wildcard(marks, fixed_len, last_len, result) < 0)
            return ACE_FAILED("filter_wildcard(marks, fixed_len, last_len, result)", -1);
        return post_process(result, options, 100, TeraEval::WILDCARD, TeraEval::QUERY, nullptr, false);
    }
    if (!bitModule || !sectionStart) return ACE_FAILED("bitModule", 0);

    int query_len = TeraToken::alt_len(tokenstr);
    if (query_len < 0) return ACE_FAILED("query_len = TeraToken::alt_len(query)", query_len);
    int stars = 0;
    for (const char* p = tokenstr; p && *p; p = TeraToken::next(p))
        if (static_cast<unsigned char>(*p) == TERA_MAP_WILDSEQ) ++stars;
    int fixed = query_len - stars;
    // A query of only any-runs, or a fixed part longer than every entry,
    // matches nothing (the length table ends at maxLength - 1).
    if (fixed < 1 || fixed >= maxLength) return 0;
    int first = lengthSum[fixed - 1] / 64;
    int last = stars ? numSections : std::min(numSections, (lengthSum[fixed] + 63) / 64);
    if (first >= last) return 0;
    int firstWord = sectionStart[first];
    int length = sectionStart[last] - firstWord;
    if (length <= 0) return 0;
    // The slots whose length can hold the pattern.
    unsigned low_slot = static_cast<unsigned>(lengthSum[fixed - 1]);
    unsigned high_slot = stars ? numEntry : static_cast<unsigned>(lengthSum[fixed]);

    TeraModuleCache cache(length);
    uint64_t* position =
        static_cast<uint64_t*>(cache.calloc((static_cast<size_t>(length) + 1) * sizeof(uint64_t)));
    if (!position) return ACE_FAILED("cache.calloc(position, length + 1)", 0);
    // Ones at every block's first word and at the end of the last block.
    for (int j = first; j <= last; ++j) position[sectionStart[j] - firstWord] = ~0ULL;
    int nmod = 0, offset = 0;
    const uint64_t** module = cache.wildcard(bitModule, position, tokenstr, firstWord, &nmod, &offset);
    if (!module)
        return ACE_FAILED("module = cache.wildcard(bitModule, position, query, firststart, &nmod, &offset)",
                          0);
    uint64_t* help =
        static_cast<uint64_t*>(cache.calloc(static_cast<size_t>(std::max(maxLength, 1)) * sizeof(uint64_t)));
    if (!help) return ACE_FAILED("lat.calloc(help, maxLength)", 0);

    bool any = has_any_token(tokenstr);
    AceAttach lat;
    for (int j = first; j < last; ++j) {
        int col = sectionStart[j] - firstWord;
        int n = sectionStart[j + 1] - sectionStart[j];
        unsigned base = 64u * static_cast<unsigned>(j);
        if (n < 1) continue;
        if (stringHandle && static_cast<unsigned>(lengthSum[n - 1]) > base) {
            // A block of an unaligned dictionary that holds shorter slots too:
            // the kernel would anchor their end at the block's width, so their
            // strings are matched one by one.
            unsigned from = std::max(base, low_slot), to = std::min({base + 64u, high_slot, numEntry});
            for (unsigned s = from; s < to; ++s) {
                const char* text = stringHandle->get_line(s, &lat);
                if (text && *text && glob_matches(tokenstr, text)) result->add_id(255, static_cast<int>(s));
            }
            lat.free_all();
            continue;
        }
        int len = n - offset;
        if (len <= 0) continue;
        uint64_t hits = wildcard_tableau(col, len, nmod, module, help);
        if (any) hits &= occupied_slots(*this, cache, firstWord, col);
        while (hits) {
            unsigned s = base + static_cast<unsigned>(__builtin_ctzll(hits));
            hits &= hits - 1;
            if (s >= low_slot && s < high_slot && s < numEntry) result->add_id(255, static_cast<int>(s));
        }
    }
    return post_process(result, options, 100, TeraEval::WILDCARD, TeraEval::QUERY, nullptr, false);
}

int TeraEdit::segment_recall(TeraResult* result, int mode, int model, int len_min, int len_max,
                             int options) const {
    if (!result) return -2;
    AceAttach lat;
    const char* query = result->query_text ? result->query_text : "";
    result->set_query(new TeraStandardQuery(query, mode, model, &mapConfig, options & 0x1f), false);
    const char* tokenstr = mapConfig.map_string(query, (options & NO_GLOB) ? 1 : 0, &lat);
    if (!tokenstr || std::strlen(tokenstr) < 2) return 0;
    if (numSections == 0 || filterLog != 0 || !bitModule || !sectionStart) return 0;

    TeraModelFunc model_func = TeraEval::get_model_func(model, 0);
    if (!model_func) return ACE_FAILED("(void*)model_func", 0);
    int query_len = count_segments(tokenstr);
    if (query_len < 0) return ACE_FAILED("query_len = count_segments(tokenstr)", query_len);
    if (query_len < 1) return 0;
    int top = maxLength - 1;
    if (len_max < 1 || len_max > top) len_max = top;
    if (len_min < 1 || len_min > top) len_min = 1;
    int min_value = result->min_value;
    // The first run of lengths whose best case reaches the minimum.
    int low = len_min;
    while (low <= len_max && model_func(query_len, std::min(query_len, low), low) < min_value) ++low;
    if (low > len_max) return 0;
    int high = low;
    while (high < len_max && model_func(query_len, std::min(query_len, high + 1), high + 1) >= min_value)
        ++high;
    int first = lengthSum[low - 1] / 64;
    int last = std::min(numSections, (lengthSum[high] + 63) / 64);
    if (first >= last) return 0;

    int firstWord = sectionStart[first];
    TeraModuleCache cache(sectionStart[last] - firstWord);
    size_t string_len = std::strlen(tokenstr);
    int* control = static_cast<int*>(cache.calloc((2 * string_len + 2) * sizeof(int)));
    if (!control) return ACE_FAILED("cache.malloc(control, string_len)", 0);
    const uint64_t** module = cache.segments(bitModule, tokenstr, firstWord, control, MAX_SEGMENT);
    if (!module)
        return ACE_FAILED(
            "module = cache.segments(bitModule, tokenstr, sectionStart[first], control, MAX_SEGMENT)", 0);
    const int* steps = control;
    bool open = false;
    while (*steps == -1) {
        ++steps;
        open = true;
    }
    bool gaps = false;
    for (const int* c = control; *c; ++c)
        if (*c == -1) gaps = true;

    // The mode record tells which segment kernel: a free start (also when
    // the query opens with a gap) and a free end in the entry.
    const TeraEval::ModeRecord* record = TeraEval::mode_record(mode);
    if (!record || record->segment < 0) return 0;
    const bool freeStart = open || (record->segment & TeraEval::SEGMENT_FREE_START);
    const bool freeEnd = (record->segment & TeraEval::SEGMENT_FREE_END) != 0;
    SegmentTableau kernel = freeEnd ? (freeStart ? segment_prefix_open : segment_prefix)
                                    : (freeStart ? segment_levenshtein_open : segment_levenshtein);
    // An anchored query without free gaps counts max(a, n) - d, as the
    // plain Levenshtein kernel does: the counters start at n - a.
    bool anchored = record->segment == 0 && !open && !gaps;

    int max_add = std::max(maxLength, query_len);
    uint64_t* add_array =
        static_cast<uint64_t*>(cache.malloc(static_cast<size_t>(max_add) * sizeof(uint64_t)));
    if (!add_array) return ACE_FAILED("cache.malloc(add_array, max_add)", 0);
    uint64_t* sub_array =
        static_cast<uint64_t*>(cache.malloc(static_cast<size_t>(max_add) * sizeof(uint64_t)));
    if (!sub_array) return ACE_FAILED("cache.malloc(sub_array, max_add)", 0);
    TeraProc counters(counter_bits(max_add), (last - first) * 64);
    if (counters.fill(-1) < 0) return ACE_FAILED("counters.fill(-1)", -1);
    bool any = has_any_token(tokenstr);
    {
        static AceTimer* timer = AceTimer::get("TERAEDIT_SECTION", 0);
        AceTimerScope scope(timer);
        // Runs of up to kLanes blocks of one width, side by side, go through
        // the kernel at once on the path chosen once here.
        constexpr int kLanes = 8;
        const int path = tera_kernel_path();
        const int helpLen = max_add;
        uint64_t* lanes =
            static_cast<uint64_t*>(cache.malloc(sizeof(uint64_t) * 2 * (size_t)helpLen * kLanes));
        const size_t scratchBytes = segment_tableau_blocks_scratch(max_add, steps);
        void* scratch = scratchBytes <= TERA_MAX_BLOCKS_SCRATCH ? cache.malloc(scratchBytes) : nullptr;
        for (int j = first; j < last;) {
            int column = j - first;
            int col = sectionStart[j] - firstWord;
            int n = sectionStart[j + 1] - sectionStart[j];
            if (n < 1) {
                counters.count_column(column, 0, add_array);
                ++j;
                continue;
            }
            int count = 1;
            if (lanes && scratch && n <= max_add)
                while (count < kLanes && j + count < last &&
                       sectionStart[j + count + 1] - sectionStart[j + count] == n)
                    ++count;
            int r = 0;
            if (count == 1)
                r = kernel(col, n, module, steps, add_array, sub_array);
            else if ((r = segment_tableau_blocks(path, kernel, col, n, count, n, module, steps, lanes,
                                                 2 * helpLen, helpLen, scratch)) == TERA_BLOCKS_FAILED)
                return ACE_FAILED("segment_tableau_blocks", n);
            for (int b = 0; b < count; ++b) {
                const uint64_t* add = count == 1 ? add_array : lanes + (size_t)b * 2 * helpLen;
                const uint64_t* sub = count == 1 ? sub_array : add + helpLen;
                if (r >= 0) {
                    counters.count_column(column + b, r, add);
                } else {
                    int start = anchored && n > query_len ? n - query_len : 0;
                    counters.count_column_diff(column + b, -r, add, sub, start);
                }
                if (any)
                    keep_column(counters, column + b,
                                occupied_slots(*this, cache, firstWord, sectionStart[j + b] - firstWord));
            }
            j += count;
        }
    }
    {
        static AceTimer* timer = AceTimer::get("TERAEDIT_EVAL", 0);
        AceTimerScope scope(timer);
        if (counters.get_cands(64 * first, high, lengthSum, query_len, model_func, 0, result, 0) < 0)
            return ACE_FAILED(
                "counters.get_cands(64 * first, len_max, lengthSum, query_len, model_func, 0, result, 0)",
                -1);
    }
    if (add_aliases(result, options) < 0) return -1;
    if (!(options & DONT_RESOLVE)) {
        int rc = resolve(result);
        if (rc < 0) return ACE_FAILED("resolve(result)", rc);
    }
    return 0;
}

namespace {

using namespace tera_edit_impl;

// True when the token string holds a special token (250 and up).
bool has_special(const char* tokenstr) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(tokenstr); *p; ++p)
        if (*p >= TERA_MAP_FIRST_GLOB) return true;
    return false;
}

AceReporter* reporter_or_default(AceReporter* rep) {
    return rep ? rep : AceReporter::follow_default();
}

// Rates slots of the dictionary with the literal query of a Levenshtein
// recall straight from their stored token strings, with the query's word
// compiled once: the same rating as the query gives the slot's text, since
// that text maps back to the stored tokens whenever each of them is the one
// token its own character maps to (checked once per token; a slot holding
// any other token is left to the query). Given the ids it will be asked
// for (ascending; it is asked for some of them, in that order), it fetches
// the string table's offsets and strings of the ids a few steps ahead into
// the caches while one is rated: the ids lie scattered over the table.
class LiteralRater {
  public:
    LiteralRater(const TeraEdit& edit, TeraQuery* query, const TeraResult::PhoneticId* ids, size_t n)
        : edit_(edit), ids_(ids), num_ids_(ids ? n : 0) {
        const auto* standard = dynamic_cast<const TeraStandardQuery*>(query);
        if (!standard || standard->get_mode() != TeraEval::LEVENSHTEIN || standard->get_alternatives() ||
            standard->get_map() != &edit.mapConfig || !edit.stringHandle)
            return;
        word_ = standard->get_word();
        model_ = standard->get_model_func();
        options_ = WordOption::NO_GLOB | (standard->get_options() & WordOption::TRANSPOSE);
    }
    bool usable() const { return word_ != nullptr; }
    // The query's length and model (usable only).
    int query_len() const { return word_->token_length(); }
    TeraModelFunc model() const { return model_; }
    // The ids it will be asked for from now on (ascending), before the first.
    void expect(const TeraResult::PhoneticId* ids, size_t n) {
        ids_ = ids;
        num_ids_ = ids ? n : 0;
    }
    // The query's rating of the slot's text; -1 when it must be rated from
    // its text.
    int rate(unsigned id) {
        if (!word_ || id >= edit_.numEntry) return -1;
        fetch_ahead(id);
        lat_.free_all();
        const char* tokens = edit_.stringHandle->get_line(id, &lat_);
        if (!tokens || !*tokens) return -1;
        for (const unsigned char* p = reinterpret_cast<const unsigned char*>(tokens); *p; ++p)
            if (!round_trips(*p)) return -1;
        if (word_->token_length() == 0) return 0;
        return word_->leven_tokens(tokens, model_, options_);
    }

  private:
    // Steps of ids ahead whose offsets, and whose strings, are fetched.
    static constexpr size_t kOffsetsAhead = 16, kBytesAhead = 6;

    // Moves the cursor to id and fetches what the ids ahead of it read.
    void fetch_ahead(unsigned id) {
        if (num_ids_ == 0) return;
        const TeraIndex* table = edit_.stringHandle;
        const unsigned per = table->blockSize > 0 ? static_cast<unsigned>(table->blockSize) : 1u;
        if (!started_) {
            // The first ids' offsets and strings, before the first of them is read.
            started_ = true;
            for (size_t k = 0; k < kOffsetsAhead && k < num_ids_; ++k) fetch_offset(ids_[k].id, per);
            for (size_t k = 0; k < kBytesAhead && k < num_ids_; ++k) fetch_bytes(ids_[k].id, per);
        }
        while (cursor_ < num_ids_ && ids_[cursor_].id <= static_cast<int64_t>(id)) {
            const size_t k = cursor_++;
            if (k + kOffsetsAhead < num_ids_) fetch_offset(ids_[k + kOffsetsAhead].id, per);
            if (k + kBytesAhead < num_ids_) fetch_bytes(ids_[k + kBytesAhead].id, per);
        }
    }
    void fetch_offset(int64_t id, unsigned per) const {
        const TeraIndex* table = edit_.stringHandle;
        if (id < 0 || id >= static_cast<int64_t>(table->count)) return;
        tera_edit_impl::prefetch_block_offset(*table, static_cast<unsigned>(id) / per);
    }
    void fetch_bytes(int64_t id, unsigned per) const {
        const TeraIndex* table = edit_.stringHandle;
        if (id < 0 || id >= static_cast<int64_t>(table->count)) return;
        const char *begin = nullptr, *stop = nullptr;
        if (table->get_block_bytes(static_cast<unsigned>(id) / per, &begin, &stop) < 0) return;
        tera_edit_impl::prefetch_lines(begin, stop);
    }

    // True when token t is ordinary, has a character and that character
    // maps to t alone.
    bool round_trips(unsigned char t) {
        if (known_[t] == 0) {
            known_[t] = 2;
            char text[TERA_MAP_TOKEN_TEXT];
            if (t < TERA_MAP_FIRST_GLOB && edit_.mapConfig.encode_token(t, text) > 0) {
                AceAttach scratch;
                const char* back = edit_.mapConfig.map_string(text, 1, &scratch);
                if (back && static_cast<unsigned char>(back[0]) == t && back[1] == 0) known_[t] = 1;
            }
        }
        return known_[t] == 1;
    }

    const TeraEdit& edit_;
    const TeraWord* word_ = nullptr;
    TeraModelFunc model_ = nullptr;
    int options_ = 0;
    unsigned char known_[256] = {};  // per token: 0 not checked, 1 round-trips, 2 does not
    AceAttach lat_;
    const TeraResult::PhoneticId* ids_;  // the ids asked for, ascending (may be null)
    size_t num_ids_;
    size_t cursor_ = 0;     // the first id not yet passed
    bool started_ = false;  // the first ids fetched
};

// The phonetic pass's working arrays, one set per thread, reached through a
// call that is not inlined: in a shared library every use of a thread-local
// costs a lookup call, and the compiler makes the lookup again wherever it
// would otherwise keep the address (within the blend's loops, several times
// per slot); the reference a call returns is kept like any other value.
struct PhoneticScratch {
    std::vector<uint64_t> found, packed, other;
    TeraEdit::HandedSlots handed;
    std::vector<AceIdValues> lists;
    std::vector<TeraResult::PhoneticId> slots, likely;
};

[[gnu::noinline]] PhoneticScratch& phonetic_scratch() {
    static thread_local PhoneticScratch scratch;
    return scratch;
}

// The phonetic candidates of an evaluation of the phonetic sub-dictionary
// mapped to slots of the dictionary without making candidates of them: what
// resolving the sub-dictionary's result and expanding it into one candidate
// per slot gives, as ids ascending, each once at its best phonetic quality.
// 1 done; 0 when the result must take the sub-dictionary's passes instead (a
// candidate not of an evaluation's form, aliases to add, or no infos to
// resolve with); -1 when a slot cannot be resolved (the passes fail then).
int phonetic_slots(const TeraEdit& sub, const TeraResult* phonetic, int options,
                   const std::vector<uint64_t>* handed, std::vector<TeraResult::PhoneticId>* out) {
    out->clear();
    // What the resolution and expansion of the sub-dictionary's candidates
    // (TeraCand::resolve, TeraResult::expand) do beyond reading its infos:
    // aliases, and a phonetic pass of the sub-dictionary's own, take them.
    if (!sub.infoHandle || (sub.aliasMap && !(options & TeraEdit::NO_ALIAS)) ||
        (sub.phoneEdit && sub.phoneCoding))
        return 0;
    // The sub-dictionary's slots with their qualities (quality in the low
    // byte), read once from the candidates.
    PhoneticScratch& scratch = phonetic_scratch();
    std::vector<uint64_t>& found = scratch.found;
    found.clear();
    // Slot 0 with a text that opens with "|" resolves to info 0.
    auto bar_at_zero = [&sub](const char* string) {
        AceAttach lat;
        const char* text = string;
        if (!text && sub.stringHandle)
            text = sub.numEntry > 0 ? sub.get_entry(0, &lat) : sub.stringHandle->get_line(0, &lat);
        return text && text[0] == '|';
    };
    if (handed) {
        // The slots the evaluation handed over are those its candidates
        // would be (unresolved, without a string of their own).
        for (uint64_t h : *handed) {
            if (h >> 8 == 0 && bar_at_zero(nullptr)) {
                out->push_back(TeraResult::PhoneticId{0, static_cast<int>(h & 0xff), false});
                continue;
            }
            found.push_back(h);
        }
    } else {
        for (const TeraCandGroup* g = phonetic->groups; g; g = g->next)
            for (const TeraCand* c = g->head; c; c = c->next) {
                if (c->has_no_usable_info()) continue;  // stays without info, expands to nothing
                if (!c->is_unresolved()) return 0;
                if (c->count == 0 && bar_at_zero(c->string)) {
                    out->push_back(TeraResult::PhoneticId{0, g->quality, false});
                    continue;
                }
                found.push_back(static_cast<uint64_t>(c->count) << 8 |
                                static_cast<unsigned>(g->quality & 0xff));
            }
    }
    // The infos of a slot lie far from those of the next, and a lookup reads
    // up to three cells that depend on each other (a slot's cell, its list's
    // offsets, the values): each step is fetched for every slot before the
    // next step reads it, so that the misses of all slots overlap. Each
    // slot's values, packed as above.
    std::vector<uint64_t>& packed = scratch.packed;
    packed.clear();
    const AceIdMap& infos = *sub.infoHandle;
    for (uint64_t f : found) infos.prefetch(static_cast<unsigned>(f >> 8));
    for (uint64_t f : found) infos.prefetch_list(static_cast<unsigned>(f >> 8));
    std::vector<AceIdValues>& lists = scratch.lists;
    lists.clear();
    for (uint64_t f : found) {
        lists.push_back(infos.get_values(static_cast<unsigned>(f >> 8)));
        if (lists.back().values) __builtin_prefetch(lists.back().values);
    }
    // The keys are written through a pointer into room made for all of them
    // (a slot without infos takes one); the room only grows, so that it is
    // not cleared for every pass.
    size_t room = out->size();
    for (const AceIdValues& v : lists) room += v.count > 0 ? v.count : 1;
    if (packed.size() < room) packed.resize(room);
    uint64_t* key = packed.data();
    for (size_t k = 0; k < found.size(); ++k) {
        const unsigned* values = lists[k].values;
        const unsigned n = lists[k].count;
        if (n > 0 && !values) return -1;
        const uint64_t quality = found[k] & 0xff;
        if (n == 0) {
            // A slot without infos resolves to an empty list, which reads
            // as an unresolved candidate of entry 0 again.
            *key++ = quality;
            continue;
        }
        for (unsigned i = 0; i < n; ++i) {
            *key = static_cast<uint64_t>(values[i]) << 8 | quality;
            key += values[i] <= static_cast<unsigned>(INT_MAX);
        }
    }
    for (const TeraResult::PhoneticId& z : *out) *key++ = static_cast<uint64_t>(z.quality & 0xff);
    // Every id once at its best quality (sorted by the packed keys, which is
    // faster here than tera_keep_best_of_each_id's sort). The keys of one
    // id differ only in their quality byte, so the larger key is the one
    // of the better quality; each id is written once its run has ended,
    // into room for as many ids as keys (made anew only beyond the ids of
    // the pass before, not cleared for every pass).
    const size_t numKeys = static_cast<size_t>(key - packed.data());
    const uint64_t* sorted = sort_phonetic_keys(packed.data(), numKeys, &scratch.other);
    if (numKeys == 0) {
        out->clear();
        return 1;
    }
    if (out->size() < numKeys) out->resize(numKeys);
    TeraResult::PhoneticId* id = out->data();
    uint64_t run = sorted[0];
    for (size_t k = 1; k < numKeys; ++k) {
        const uint64_t next = sorted[k];
        if (next >> 8 == run >> 8) {
            run = std::max(run, next);
            continue;
        }
        *id++ = TeraResult::PhoneticId{static_cast<int64_t>(run >> 8), static_cast<int>(run & 0xff), false};
        run = next;
    }
    *id++ = TeraResult::PhoneticId{static_cast<int64_t>(run >> 8), static_cast<int>(run & 0xff), false};
    out->resize(static_cast<size_t>(id - out->data()));
    return 1;
}

// The phonetic pass: the query's phonetic code is recalled in the phonetic
// sub-dictionary (whose infos are slots of this one), and its slots are
// blended into the result, re-rated against their literal strings.
int add_phonetics(const TeraEdit& edit, TeraResult* result, int options, int orig_weight, int mode, int model,
                  AceReporter* rep, const TeraEdit::LiteralMarks* literal) {
    AceTimeSection section("ADD_PHONETICS", 0);
    if (!result->query_text) return 0;
    AceAttach lat;
    char* code = tera_edit_impl::phonetic_code(edit.phoneCoding, result->query_text, &lat);
    if (!code) return 0;

    std::unique_ptr<TeraResult> phonetic(
        new TeraResult(code, result->min_value, result->num_cands_wanted, result->max_dist, nullptr));
    // The blend reads the sub-dictionary's texts.
    const int sub_options = options & ~(TeraEdit::DONT_RESOLVE | TeraEdit::TEXTS_REPLACED);
    bool evaluated = false;
    // The direct mapping below sorts the candidates by slot: their order
    // within a quality is not read then.
    const TeraEdit& sub = *edit.phoneEdit;
    const bool sorted = sub.infoHandle && !(sub.aliasMap && !(sub_options & TeraEdit::NO_ALIAS)) &&
                        !(sub.phoneEdit && sub.phoneCoding);
    // Where the sub-dictionary's slots map directly, an evaluation through
    // its near codes hands them over without making candidates of them.
    PhoneticScratch& scratch = phonetic_scratch();
    TeraEdit::HandedSlots& handed = scratch.handed;
    handed.taken = false;
    int rc = sub.recall_eval(phonetic.get(), mode, model, 0, 0, sub_options, rep, &evaluated, sorted, nullptr,
                             sorted ? &handed : nullptr);
    // The evaluation's slots map to slots of this dictionary directly; other
    // answers take the sub-dictionary's passes and are expanded.
    std::vector<TeraResult::PhoneticId>& slots = scratch.slots;
    int direct = 0;
    if (rc >= 0 && evaluated) {
        direct = phonetic_slots(*edit.phoneEdit, phonetic.get(), sub_options,
                                handed.taken ? &handed.slots : nullptr, &slots);
        if (direct < 0) rc = ACE_FAILED("resolve(result)", -1);
        if (direct == 0)
            rc = edit.phoneEdit->post_process(phonetic.get(), sub_options, orig_weight, mode, model, rep,
                                              true);
    }
    if (rc < 0)
        return ACE_FAILED("phoneEdit->recall(phonetic, mode, model, 0, 0, options, orig_weight, rep)", rc);
    // The literal result's minimum as its evaluation left it.
    const int literal_min = result->min_value;
    // A minimum the literal evaluation's candidate limit raised is carried
    // through the blend (the minimum it began with unknown: not lowered); the
    // limit then cuts the blended groups as it cut the literal ones.
    if (literal && literal->start_min)
        result->min_value =
            TeraPhoneticBlend(orig_weight).carried_minimum(result->min_value, *literal->start_min);
    TeraStringSource source = [&edit](unsigned id, AceAttach* arena) -> const char* {
        return id < edit.numEntry ? edit.get_entry(static_cast<int>(id), arena) : nullptr;
    };
    if (direct > 0) {
        LiteralRater rater(edit, result->query, slots.data(), slots.size());
        TeraLiteralRater rate;
        if (rater.usable()) rate = [&rater](unsigned id) { return rater.rate(id); };
        // The literal evaluation's marks bound the rating of the stored
        // token strings the rater reads (when the query is the one they are
        // of), and so of every text, since every token maps back; an empty
        // slot is rated from its text, at most as the empty text. Each
        // slot's bound is worked out once, kept with it for the blend, and
        // the rater fetches ahead only the ids whose bound may reach the
        // minimum.
        std::vector<TeraResult::PhoneticId>& likely = scratch.likely;
        if (literal && literal->marks && rater.usable() && rater.model() == literal->model &&
            rater.query_len() == literal->query_len && edit.tokens_round_trip()) {
            LiteralBound bound(edit, *literal);
            // The blend rates only slots no literal candidate holds, and a
            // literal result that began empty holds every slot its
            // evaluation offered at its minimum or above (uncompressed, as
            // unresolved slots, which the blend finds by entry): a marked
            // slot's bound lies below that minimum.
            if (literal->holds_every_offer &&
                !(result->flags & (TeraResult::FLAG_COMPRESS_MODE | TeraResult::FLAG_COLLECTIONS |
                                   TeraResult::FLAG_RESOLVED)))
                bound.bound_unkept(literal_min);
            if (bound.usable()) {
                const int empty = std::max(result->query->eval(""), 0);
                const TeraPhoneticBlend blend(orig_weight);
                likely.clear();
                TeraResult::PhoneticId* ids = slots.data();
                const int least = result->min_value;
                bound.each_ascending(
                    slots.size(), [ids](size_t k) { return static_cast<unsigned>(ids[k].id); },
                    // The bound looks one edit further out only for a slot
                    // whose blend from the bound below the minimum still
                    // reaches the minimum.
                    [&](size_t k, int most) {
                        return blend.quality(std::max(most, empty), ids[k].quality) >= least;
                    },
                    [&](size_t k, int b) {
                        TeraResult::PhoneticId& z = ids[k];
                        const int m = z.id > INT_MAX ? 255 : std::max(b, empty);
                        z.most = static_cast<uint8_t>(std::min(m, 255));
                        if (blend.quality(m, z.quality) >= least) likely.push_back(z);
                    });
                rater.expect(likely.data(), likely.size());
            }
        }
        result->add_phonetic_ids(slots.data(), static_cast<int>(slots.size()), orig_weight, source, rate);
    } else {
        // Unresolved, the candidates would be slots of the sub-dictionary,
        // not of this one.
        if (!(phonetic->flags & TeraResult::FLAG_RESOLVED)) return 0;
        // A phonetic code may stand for several slots: one candidate per
        // slot, so that each meets its literal candidate.
        phonetic->expand();
        LiteralRater rater(edit, result->query, nullptr, 0);
        TeraLiteralRater rate;
        if (rater.usable()) rate = [&rater](unsigned id) { return rater.rate(id); };
        result->add_phonetic(phonetic.get(), orig_weight, source, rate);
    }
    if (result->query && phonetic->query) {
        TeraQuery* both =
            new TeraPhoneticQuery(result->query, phonetic->query, orig_weight, edit.phoneCoding);
        result->set_query(both, true);
    }
    return 0;
}

}  // namespace

int TeraEdit::recall(TeraResult* result, int mode, int model, int len_min, int len_max, int options,
                     int orig_weight, AceReporter* rep) const {
    bool evaluated = false;
    // The phonetic pass bounds the literal ratings by the evaluation's marks
    // (a filtered dictionary's) and reads the minimum it began with.
    LiteralMarks kept;
    const bool keep = phoneEdit && phoneCoding && orig_weight < 100;
    int rc = recall_eval(result, mode, model, len_min, len_max, options, rep, &evaluated, false,
                         keep ? &kept : nullptr);
    if (rc < 0 || !evaluated) return rc;
    return post_process(result, options, orig_weight, mode, model, rep, true, &kept);
}

bool TeraEdit::tokens_round_trip() const {
    int known = roundTrips.load(std::memory_order_relaxed);
    if (known == 0) {
        known = 1;
        const int n = std::min(numModules, static_cast<int>(TERA_MAP_FIRST_GLOB));
        AceAttach scratch;
        for (int t = 1; t < n && known == 1; ++t) {
            char text[TERA_MAP_TOKEN_TEXT];
            const char* back =
                mapConfig.encode_token(t, text) > 0 ? mapConfig.map_string(text, 1, &scratch) : nullptr;
            if (!back || static_cast<unsigned char>(back[0]) != t || back[1] != 0) known = 2;
            scratch.free_all();
        }
        roundTrips.store(known, std::memory_order_relaxed);
    }
    return known == 1;
}

int TeraEdit::recall_eval(TeraResult* result, int mode, int model, int len_min, int len_max, int options,
                          AceReporter* rep, bool* evaluated, bool any_order, LiteralMarks* keep,
                          HandedSlots* handed) const {
    *evaluated = false;
    if (!result) return -2;
    AceTimeSection section("EDIT_RECALL", 0);
    if (options & USE_SEGMENT) return segment_recall(result, mode, model, len_min, len_max, options);

    AceAttach lat;
    const char* query = result->query_text ? result->query_text : "";
    if (use_time_analysis(ACE_TA_WALL)) {
        const char* shown = query;
        if (ACE_TRACE("TIME_ANALYSIS_QUERY_STRINGS")) shown = mask_query_string(query, &lat);
        const char* name = TeraEval::get_mode_name(mode);
        time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "Query '%s' in %s mode", shown ? shown : "",
                             name ? name : "UNKNOWN");
    }

    const char* tokenstr = mapConfig.map_string(query, (options & NO_GLOB) ? 1 : 0, &lat);
    if (!tokenstr) tokenstr = "";
    int query_len = TeraToken::alt_len(tokenstr);
    if (query_len < 0) return ACE_FAILED("query_len = TeraToken::alt_len(tokenstr)", query_len);
    if (!*tokenstr) return 0;

    // EXACT and WILDCARD are told apart by the query itself.
    if (mode == TeraEval::EXACT || mode == TeraEval::WILDCARD)
        mode = has_special(tokenstr) ? TeraEval::WILDCARD : TeraEval::EXACT;
    result->set_query(new TeraStandardQuery(query, mode, model, &mapConfig, options & 0x1f), false);

    if (numEntry == 0) return 0;
    const TeraEval::ModeRecord* record = TeraEval::mode_record(mode);
    if (!aligned && record && record->needsAligned) {
        AceReporter::printf(reporter_or_default(rep),
                            "Unaligned edit structure doesn't work properly with some modes\n");
        return -4;
    }
    if (mode == TeraEval::EXACT) return exact(result, tokenstr, options);
    if (mode == TeraEval::WILDCARD) return wildcard(result, tokenstr, options);
    if (!TeraEval::recall_fits(query_len, maxLength - 1, reporter_or_default(rep))) return -1;

    // A query of one position never reaches a kernel: every mode is answered
    // by wildcard lookup.
    if (query_len == 1) {
        if ((mode == TeraEval::PREFIX || mode == TeraEval::FRONT) && result->min_value < 250)
            result->raise_min(250);
        if (mode == TeraEval::FACTOR) {
            size_t n = std::strlen(tokenstr);
            char* wrapped = static_cast<char*>(lat.malloc(static_cast<int64_t>(n + 3)));
            wrapped[0] = static_cast<char>(TERA_MAP_WILDSEQ);
            std::memcpy(wrapped + 1, tokenstr, n);
            wrapped[n + 1] = static_cast<char>(TERA_MAP_WILDSEQ);
            wrapped[n + 2] = '\0';
            tokenstr = wrapped;
        }
        int rc = wildcard(result, tokenstr, options);
        return rc < 0 ? rc : 0;
    }

    TeraModelFunc function = TeraEval::get_model_func(model, 0);
    if (!function) return ACE_FAILED("(void*)function", 0);
    int top = maxLength - 1;
    if (len_max < 1 || len_max > top) len_max = top;
    if (len_min < 1 || len_min > top) len_min = 1;
    int min_value = result->min_value;
    if (numSections == 0 && min_value < 128) {
        // A filtered dictionary only marks the groups that may reach 128; what
        // lies below would be an arbitrary part of the entries, so the result
        // takes 128 as its minimum too.
        min_value = 128;
        result->raise_min(min_value);
    }
    // Only the lengths whose best case can reach the minimum are looked at.
    // The longest: of MAXIMUM and UNION, whose best case from the query's
    // length on (all of the query matched) falls as the entry grows, that
    // part is searched by halves; the rest length by length.
    if ((model == TeraEval::MAXIMUM || model == TeraEval::UNION) && len_max > query_len) {
        if (function(query_len, query_len, query_len) < min_value) {
            len_max = query_len - 1;
        } else {
            int reach = query_len;  // reaches the minimum; every length past hi does not
            for (int hi = len_max; reach < hi;) {
                const int mid = reach + (hi - reach + 1) / 2;
                if (function(query_len, query_len, mid) >= min_value)
                    reach = mid;
                else
                    hi = mid - 1;
            }
            len_max = reach;
        }
    }
    while (len_max > 0 && function(query_len, std::min(query_len, len_max), len_max) < min_value) --len_max;
    while (len_min < len_max && function(query_len, std::min(query_len, len_min), len_min) < min_value)
        ++len_min;
    if (len_max < 1 || len_min > len_max) return 0;
    int max_add = std::max(maxLength, query_len);
    int bits = counter_bits(largest_count(mode, max_add));

    EvalPlan plan;
    plan.tokenstr = tokenstr;
    plan.query_len = query_len;
    plan.mode = mode;
    plan.model = model;
    plan.options = options;
    plan.min_value = min_value;
    if (keep) {
        keep->start_min = min_value;
        keep->holds_every_offer = !result->groups;
    }
    plan.bits = bits;
    plan.len_min = len_min;
    plan.len_max = len_max;
    plan.max_add = max_add;
    plan.any_order = any_order;
    plan.keep = keep;
    plan.handed = handed;
    if (numSections == 0 || filterLog != 0) {
        if (slim_eval_near_best(plan, result, rep) < 0)
            return ACE_FAILED(
                "slim_eval(tokenstr, query_len, mode, model, min_value, options, bits, len_min, len_max, "
                "max_add, "
                "result, rep)",
                -1);
    } else {
        int first = lengthSum[len_min - 1] / 64;
        int last = (lengthSum[len_max] + 63) / 64;
        if (last > numSections) last = numSections;
        if (first >= last) return 0;
        plan.first = first;
        plan.last = last;
        if (full_eval(plan, result, rep) < 0)
            return ACE_FAILED(
                "full_eval(tokenstr, query_len, options, mode, model, min_value, bits, len_min, len_max, "
                "max_add, "
                "first, last, result, rep)",
                -1);
    }
    *evaluated = true;
    return 0;
}

int TeraEdit::recall_default(TeraResult* result, int mode, int model, AceReporter* rep) const {
    return recall(result, mode, model, 0, 0, 0, 50, rep);
}

int TeraEdit::full_eval(const EvalPlan& plan, TeraResult* result, AceReporter* rep) const {
    const char* tokenstr = plan.tokenstr;
    const int query_len = plan.query_len, options = plan.options, mode = plan.mode, model = plan.model;
    const int len_max = plan.len_max, first = plan.first, last = plan.last;
    int bits = plan.bits, max_add = plan.max_add;
    char title[64];
    std::snprintf(title, sizeof title, "%s:%d", "TeraEdit::full_eval", 71);
    AceTimeSection section(title, 1);
    if (!result || !tokenstr || query_len < 1)
        return ACE_FAILED("result && tokenstr && query_len > 0", query_len);
    if (!bitModule || !sectionStart || first < 0 || last > numSections || first >= last)
        return ACE_FAILED("bitModule && 0 <= first && first < last && last <= numSections", last);
    if (len_max < 1 || len_max > maxLength - 1)
        return ACE_FAILED("0 < len_max && len_max < maxLength", len_max);

    EditTableau kernel = nullptr;
    int num_help = get_edit_tableau(mode, options, &kernel);
    if (num_help < 0 || !kernel) {
        AceReporter::printf(reporter_or_default(rep),
                            "This recall mode is not support by current edit structure!\n");
        return -1;
    }
    TeraModelFunc function = TeraEval::get_model_func(model, 0);
    if (!function) return ACE_FAILED("(void*)function", 0);
    // The help arrays hold the longer of query and entry; the counters the
    // largest count of the mode.
    max_add = std::max(max_add, std::max(maxLength, query_len));
    bits = std::max(bits, counter_bits(largest_count(mode, max_add)));

    int firstWord = sectionStart[first];
    TeraModuleCache cache(sectionStart[last] - firstWord);
    int half = 0;
    const uint64_t** module = cache.prepare_half(bitModule, tokenstr, query_len, firstWord, nullptr, &half);
    if (!module)
        return ACE_FAILED(
            "module = cache.prepare_half(bitModule, query, query_len, sectionStart[first], simModule, &half)",
            0);
    uint64_t* help[4] = {nullptr, nullptr, nullptr, nullptr};
    help[0] =
        static_cast<uint64_t*>(cache.malloc(static_cast<size_t>(max_add) * num_help * sizeof(uint64_t)));
    if (!help[0]) return ACE_FAILED("cache.malloc(help[0], max_add*num_help)", 0);
    for (int j = 1; j < num_help && j < 4; ++j) help[j] = help[0] + static_cast<size_t>(j) * max_add;

    TeraProc counters(bits, (last - first) * 64);
    if (counters.fill(-1) < 0) return ACE_FAILED("counters.fill(-1)", -1);
    bool any = has_any_token(tokenstr);
    {
        AceTimeSection part("FULL_SECTION", 0);
        // Runs of up to kLanes blocks of one width, side by side, go through
        // the kernel at once on the path chosen once here.
        constexpr int kLanes = 8;
        int kernelOptions = 0;
        const int kernelMode = edit_tableau_mode(kernel, &kernelOptions);
        const int path = tera_kernel_path();
        // The counts come back as bit planes, kLanes blocks at a time.
        const int levels = counters.num_levels();
        uint64_t* planes = static_cast<uint64_t*>(cache.malloc(sizeof(uint64_t) * (size_t)levels * kLanes));
        const size_t scratchBytes = edit_tableau_blocks_scratch(max_add, query_len);
        void* scratch = scratchBytes <= TERA_MAX_BLOCKS_SCRATCH ? cache.malloc(scratchBytes) : nullptr;
        for (int j = first; j < last;) {
            int column = j - first;
            int col = sectionStart[j] - firstWord;
            int n = sectionStart[j + 1] - sectionStart[j];
            if (n < 1) {
                counters.count_column(column, 0, help[0]);
                ++j;
                continue;
            }
            int count = 1;
            if (kernelMode >= 0 && planes && scratch && n <= max_add)
                while (count < kLanes && j + count < last &&
                       sectionStart[j + count + 1] - sectionStart[j + count] == n)
                    ++count;
            if (count == 1) {
                int r = kernel(col, n, query_len, module, help[0], help[1], help[2], help[3]);
                if (r >= 0)
                    counters.count_column(column, r, help[0]);
                else
                    counters.count_column_diff(column, -r, help[0], help[1], 0);
            } else {
                const int width = edit_tableau_blocks_count(path, kernelMode, kernelOptions, col, n, count, n,
                                                            query_len, module, planes, levels, scratch);
                if (width == TERA_BLOCKS_FAILED) return ACE_FAILED("edit_tableau_blocks_count", n);
                counters.set_columns(column, count, planes, width < levels ? width : levels);
            }
            // The any-token row matches slots without strings as well.
            if (any)
                for (int b = 0; b < count; ++b)
                    keep_column(counters, column + b,
                                occupied_slots(*this, cache, firstWord, sectionStart[j + b] - firstWord));
            j += count;
        }
    }
    AceTimeSection part("FULL_RESULT", 0);
    if (counters.get_cands(64 * first, len_max, lengthSum, query_len, function, mode == TeraEval::BISEQ,
                           result, 0) < 0)
        return ACE_FAILED(
            "counters.get_cands(64 * first, len_max, lengthSum, query_len, function, biseq, result, 0)", -1);
    return 0;
}

TeraQuery* TeraEdit::create_query(const char* query, int mode, int model, int options,
                                  int orig_weight) const {
    TeraQuery* literal = new TeraStandardQuery(query, mode, model, &mapConfig, options & 0x1f);
    if (!phoneCoding) return literal;
    AceAttach lat;
    // A query the coder refuses gets an empty phonetic part.
    char* code = tera_edit_impl::phonetic_code(phoneCoding, query, &lat);
    const TeraMap* map = phoneEdit ? &phoneEdit->mapConfig : &mapConfig;
    TeraQuery* phonetic = new TeraStandardQuery(code, mode, model, map, options & 0x1f);
    TeraQuery* both = new TeraPhoneticQuery(literal, phonetic, orig_weight, phoneCoding);
    // The mixed query holds both now.
    literal->release();
    phonetic->release();
    return both;
}

int TeraEdit::add_aliases(TeraResult* result, int options) const {
    if (!result) return -1;
    // Aliases relate slots: a resolved result no longer holds slot numbers.
    if ((options & NO_ALIAS) || !aliasMap || (result->flags & TeraResult::FLAG_RESOLVED)) return 0;
    TeraAliasMap aliases(aliasMap);
    return tera_result_add_alias(
        result, aliases.get_alias_hook(),
        [this](unsigned id, AceAttach* arena) -> const char* {
            return id < numEntry ? get_entry(static_cast<int>(id), arena) : nullptr;
        },
        0);
}

namespace {

// True when a slot of these infos keeps its text under TEXTS_REPLACED: no
// infos, the first info 0 (the blank value, a range list) or the single info
// 0xFFFFFFFF, whose candidates a resolution may pass on as they are.
bool keeps_text(AceIdValues v) {
    return v.count == 0 || v.values[0] == 0 || (v.count == 1 && v.values[0] == 0xFFFFFFFFu);
}

}  // namespace

int TeraEdit::post_process(TeraResult* result, int options, int orig_weight, int mode, int model,
                           AceReporter* rep, bool phonetic, const LiteralMarks* literal) const {
    if (!result) return -1;
    const bool blends = phonetic && phoneEdit && phoneCoding && orig_weight < 100;
    const bool aliases = !(options & NO_ALIAS) && aliasMap && !(result->flags & TeraResult::FLAG_RESOLVED);
    const bool replaced = (options & TEXTS_REPLACED) && !blends && !aliases;
    // An unresolved result's caller reads no text; a resolved one's only
    // what follows a "|". Without a text, resolving reads none of the string
    // table either, and the slot 0 test of a text starting with "|" cannot
    // hold.
    const bool unread = replaced && (options & DONT_RESOLVE);
    const bool textless = replaced && !(options & DONT_RESOLVE) && infoHandle && !texts_may_hold_bar();
    // The candidates' texts. The blend reads none of them and drops the
    // candidates that fall below the result's limit, so with a blend they
    // are made after it, for the candidates it keeps.
    auto add_texts = [&] {
        if (!stringHandle || unread) return;
        auto wants_text = [&](const TeraCand* c) {
            return !c->string && c->is_unresolved() && static_cast<unsigned>(c->count) < numEntry;
        };
        // The candidates' lines lie scattered over the string table, and
        // each read waits on its block's offset, then on its bytes: both
        // are asked for, for every candidate, before the first is read.
        const TeraIndex& table = *stringHandle;
        const unsigned per = table.blockSize > 0 ? static_cast<unsigned>(table.blockSize) : 1u;
        for (TeraCandGroup* g = result->groups; g; g = g->next)
            for (TeraCand* c = g->head; c; c = c->next)
                if (wants_text(c)) prefetch_block_offset(table, static_cast<unsigned>(c->count) / per);
        for (TeraCandGroup* g = result->groups; g; g = g->next)
            for (TeraCand* c = g->head; c; c = c->next) {
                const char *begin = nullptr, *stop = nullptr;
                if (wants_text(c) &&
                    table.get_block_bytes(static_cast<unsigned>(c->count) / per, &begin, &stop) >= 0)
                    prefetch_lines(begin, stop);
            }
        for (TeraCandGroup* g = result->groups; g; g = g->next)
            for (TeraCand* c = g->head; c; c = c->next)
                if (wants_text(c) &&
                    (!textless || keeps_text(infoHandle->get_values(static_cast<unsigned>(c->count)))))
                    c->string = get_entry(c->count, &result->arena);
    };
    if (blends) {
        if (add_phonetics(*this, result, options, orig_weight, mode, model, rep, literal) < 0) return -1;
    }
    add_texts();
    if (add_aliases(result, options) < 0) return -1;
    if (textless) {
        int rc = result->resolve(infoHandle, nullptr);
        if (rc < 0) return ACE_FAILED("result->resolve(infoHandle, nullptr)", rc);
    } else if (!(options & DONT_RESOLVE)) {
        int rc = resolve(result);
        if (rc < 0) return ACE_FAILED("resolve(result)", rc);
    }
    return 0;
}
