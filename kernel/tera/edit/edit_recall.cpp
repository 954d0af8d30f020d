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
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "ace/core/time_analysis.h"
#include "ace/core/tracer.h"
#include "tera/result/alias_map.h"
#include "tera/edit/edit.h"
#include "tera/edit/edit_impl.h"
#include "tera/compare/eval.h"
#include "tera/edit/kernels.h"
#include "tera/edit/module.h"
#include "tera/edit/proc.h"
#include "tera/result/query.h"
#include "tera/result/result.h"
#include "tera/transform/transform.h"
#include "tera/text/utf8.h"

namespace {

using namespace tera_edit_impl;

// True when the token string holds a special token (250 and up).
bool has_special(const char* tokenstr) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(tokenstr); *p; ++p)
        if (*p >= TERA_MAP_FIRST_GLOB) return true;
    return false;
}

AceReporter* reporter_or_default(AceReporter* rep) {
    return rep ? rep : AceReporter::use_default();
}

// The phonetic pass: the query's phonetic code is recalled in the phonetic
// sub-dictionary (whose infos are slots of this one), and its slots are
// blended into the result, re-rated against their literal strings.
int add_phonetics(const TeraEdit& edit, TeraResult* result, int options, int orig_weight, int mode, int model,
                  AceReporter* rep) {
    AceTimeSection section("ADD_PHONETICS", 0);
    if (!result->query_text) return 0;
    AceAttach lat;
    char* code = tera_edit_impl::phonetic_code(edit.phoneCoding, result->query_text, &lat);
    if (!code) return 0;

    TeraResult* phonetic =
        new TeraResult(code, result->min_value, result->num_cands_wanted, result->max_dist, nullptr);
    int rc = edit.phoneEdit->recall(phonetic, mode, model, 0, 0, options & ~TeraEdit::DONT_RESOLVE,
                                    orig_weight, rep);
    if (rc < 0) {
        delete phonetic;
        return EDIT_FAILED("phoneEdit->recall(phonetic, mode, model, 0, 0, options, orig_weight, rep)", rc);
    }
    // Unresolved, the candidates would be slots of the sub-dictionary, not of
    // this one.
    if (!(phonetic->flags & TeraResult::FLAG_RESOLVED)) {
        delete phonetic;
        return 0;
    }
    // A phonetic code may stand for several slots: one candidate per slot, so
    // that each meets its literal candidate.
    phonetic->expand();
    result->add_phonetic(phonetic, orig_weight, [&edit](unsigned id, AceAttach* arena) -> const char* {
        return id < edit.numEntry ? edit.get_entry(static_cast<int>(id), arena) : nullptr;
    });
    if (result->query && phonetic->query) {
        TeraQuery* both =
            new TeraPhoneticQuery(result->query, phonetic->query, orig_weight, edit.phoneCoding);
        result->set_query(both, true);
    }
    delete phonetic;
    return 0;
}

}  // namespace

int TeraEdit::recall(TeraResult* result, int mode, int model, int len_min, int len_max, int options,
                     int orig_weight, AceReporter* rep) const {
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
    if (query_len < 0) return EDIT_FAILED("query_len = TeraToken::alt_len(tokenstr)", query_len);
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
    if (!function) return EDIT_FAILED("(void*)function", 0);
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
    plan.bits = bits;
    plan.len_min = len_min;
    plan.len_max = len_max;
    plan.max_add = max_add;
    if (numSections == 0 || filterLog != 0) {
        if (slim_eval(plan, result, rep) < 0)
            return EDIT_FAILED(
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
            return EDIT_FAILED(
                "full_eval(tokenstr, query_len, options, mode, model, min_value, bits, len_min, len_max, "
                "max_add, "
                "first, last, result, rep)",
                -1);
    }
    return post_process(result, options, orig_weight, mode, model, rep, true);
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
        return EDIT_FAILED("result && tokenstr && query_len > 0", query_len);
    if (!bitModule || !sectionStart || first < 0 || last > numSections || first >= last)
        return EDIT_FAILED("bitModule && 0 <= first && first < last && last <= numSections", last);
    if (len_max < 1 || len_max > maxLength - 1)
        return EDIT_FAILED("0 < len_max && len_max < maxLength", len_max);

    EditTableau kernel = nullptr;
    int num_help = get_edit_tableau(mode, options, &kernel);
    if (num_help < 0 || !kernel) {
        AceReporter::printf(reporter_or_default(rep),
                            "This recall mode is not support by current edit structure!\n");
        return -1;
    }
    TeraModelFunc function = TeraEval::get_model_func(model, 0);
    if (!function) return EDIT_FAILED("(void*)function", 0);
    // The help arrays hold the longer of query and entry; the counters the
    // largest count of the mode.
    max_add = std::max(max_add, std::max(maxLength, query_len));
    bits = std::max(bits, counter_bits(largest_count(mode, max_add)));

    int firstWord = sectionStart[first];
    TeraModuleCache cache(sectionStart[last] - firstWord);
    int half = 0;
    const uint64_t** module = cache.prepare_half(bitModule, tokenstr, query_len, firstWord, nullptr, &half);
    if (!module)
        return EDIT_FAILED(
            "module = cache.prepare_half(bitModule, query, query_len, sectionStart[first], simModule, &half)",
            0);
    uint64_t* help[4] = {nullptr, nullptr, nullptr, nullptr};
    help[0] =
        static_cast<uint64_t*>(cache.malloc(static_cast<size_t>(max_add) * num_help * sizeof(uint64_t)));
    if (!help[0]) return EDIT_FAILED("cache.malloc(help[0], max_add*num_help)", 0);
    for (int j = 1; j < num_help && j < 4; ++j) help[j] = help[0] + static_cast<size_t>(j) * max_add;

    TeraProc counters(bits, (last - first) * 64);
    if (counters.fill(-1) < 0) return EDIT_FAILED("counters.fill(-1)", -1);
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
        void* scratch = cache.malloc(edit_tableau_blocks_scratch(max_add, query_len));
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
                if (width == TERA_BLOCKS_FAILED) return EDIT_FAILED("edit_tableau_blocks_count", n);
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
        return EDIT_FAILED(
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

int TeraEdit::post_process(TeraResult* result, int options, int orig_weight, int mode, int model,
                           AceReporter* rep, bool phonetic) const {
    if (!result) return -1;
    if (stringHandle) {
        for (TeraCandGroup* g = result->groups; g; g = g->next)
            for (TeraCand* c = g->head; c; c = c->next)
                if (!c->string && c->is_unresolved() && static_cast<unsigned>(c->count) < numEntry)
                    c->string = get_entry(c->count, &result->arena);
    }
    if (phonetic && phoneEdit && phoneCoding && orig_weight < 100) {
        if (add_phonetics(*this, result, options, orig_weight, mode, model, rep) < 0) return -1;
    }
    if (add_aliases(result, options) < 0) return -1;
    if (!(options & DONT_RESOLVE)) {
        int rc = resolve(result);
        if (rc < 0) return EDIT_FAILED("resolve(result)", rc);
    }
    return 0;
}
