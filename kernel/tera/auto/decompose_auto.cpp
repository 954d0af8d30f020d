/*
 * Supplies the side recalls that let an automaton drive the decomposition. For each side the walk
 * leaves candidates unresolved, equal ones are merged, and only then are the remaining ones
 * resolved, if asked for. auto_decompose wraps this into one call that makes, fills and hands over
 * a result.
 */
#include "tera/auto/auto.h"
#include "tera/auto/decompose.h"
#include "tera/compare/eval.h"
#include "tera/result/result.h"

TeraDecompose::Recall TeraDecompose::auto_side_recall(const TeraAuto* dict, int options, int max_edit,
                                                      bool resolve) {
    // Everything is captured by value since the function is used after this call returns; dict is
    // only a pointer, so the automaton must outlive it.
    return [dict, options, max_edit, resolve](TeraResult* side, Direction direction, int side_model) {
        const int mode = direction == LEFT ? TeraEval::EXTEND : TeraEval::CLOSE;
        const int rc = dict->recall(side, mode, side_model, options | TeraAutoRecall::DONT_RESOLVE, max_edit,
                                    0, nullptr, 50);
        if (rc < 0) return rc;
        side->dedup_unresolved();
        if (resolve) dict->resolve(side);
        return 0;
    };
}

TeraResult* auto_decompose(const TeraAuto* dict, const char* query, int min_value, int num_cands,
                           int max_dist, const char* model, int min_left, int min_right, char separator,
                           int options, int max_edit, bool dont_resolve) {
    int m = TeraEval::get_enum_model(model);
    if (!dict || m < 0) return nullptr;
    auto* result = new TeraResult(query, min_value, num_cands, max_dist, nullptr);
    // Capturing by reference is enough here, because decompose calls the recall only while it runs
    // itself.
    auto recall = [&](TeraResult* side, TeraDecompose::Direction direction, int side_model) {
        int mode = direction == TeraDecompose::LEFT ? TeraEval::EXTEND : TeraEval::CLOSE;
        int rc = dict->recall(side, mode, side_model,
                              options | TeraAutoRecall::NO_ALIAS | TeraAutoRecall::DONT_RESOLVE, max_edit, 0,
                              nullptr, 50);
        if (rc < 0) return rc;
        for (TeraCandGroup* g = side->groups; g; g = g->next) g->merge_equal_strings(side);
        if (!dont_resolve) dict->resolve(side);
        return 0;
    };
    // Null means the query did not map, and the new result is deleted here; an empty query gives
    // the result back with nothing added.
    if (!TeraDecompose::decompose(result, min_left, min_right, m, dict->get_map(), recall,
                                  TeraDecompose::join_with(separator))) {
        delete result;
        return nullptr;
    }
    return result;
}
