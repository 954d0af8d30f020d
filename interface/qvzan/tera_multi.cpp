// The types tera.TeraMulti and tera.TeraMultiAlias: the multi-word index,
// built from text files and Python lists, stored, loaded and searched with
// the words of a query in any order; and the finder of multi-word aliases in
// a query log.
#include <memory>

#include "ace/core/reporter.h"
#include "qvzan/tera_search.h"
#include "qvzan/zan_readers.h"
#include "tera/list/reader.h"
#include "tera/multi/multi.h"
#include "tera/result/result.h"
#include "tera/transform/transform.h"

namespace tera_multi_py {
namespace {

constexpr const char* NAME = "TeraMulti";
constexpr const char* ALIAS = "TeraMultiAlias";

// The separator byte: the first byte of the text's UTF-8 form (0 for none).
char first_byte(const char* text) {
    return text ? text[0] : 0;
}

PyObject* get_sep(ZanArgs&, ZanIn& in) {
    char c = in.me<TeraMulti>()->get_sep();
    // A byte above 127 comes back as an escaped byte (zan_text).
    return zan_text(&c, c ? 1 : 0);
}

PyObject* from_list(ZanArgs& a, ZanIn& in) {
    const ZanStrList& lines = *in[0].lines;
    const TeraMap* map = static_cast<const TeraMap*>(in[1].p);
    const char* separators = in[2].s;
    AceReporter* report = zan_reporter(in[3]);
    int options = int(in[5].i);
    if (!separators || !*separators) {
        PyErr_SetString(zan_cache.value_error, "At least one separator must be given.");
        return zan_raise_runtime_error("Function returned no object");
    }
    // Entry i is line i with the info i.
    ArrayWordsReader reader(const_cast<char**>(lines.data()), lines.size());
    return ts_build_new<TeraMulti>(
        a, NAME, in[4].o, {in[1].o, in[3].o}, [] { return new TeraMulti(); },
        [&](TeraMulti* m, ZanAliasReader* alias) {
            int rc = m->init(map, separators[0], nullptr, true);
            return rc < 0 ? rc
                          : m->make(&reader, map, separators[0], 3, 400, options, separators, 4, 60, 5, alias,
                                    nullptr, nullptr, report);
        });
}

PyObject* make(ZanArgs& a, ZanIn& in) {
    ZanKeep keep;
    if (!ts_hold(keep, NAME, true, {in.self_object, in[1].o, in[12].o})) {
        return nullptr;
    }
    int rc = 0;
    {
        // The single-word structure may be new, even after a failure.
        ZanChange change(in.self_object, ZT_DATA_STEP);
        ZanReleased unlocked;
        const char* single_alias_file = in[9].s;
        const char* aliases = single_alias_file && *single_alias_file ? single_alias_file : nullptr;
        rc = in.me<TeraMulti>()->make_from_file(
            in[0].s, static_cast<const TeraMap*>(in[1].p), first_byte(in[2].s), int(in[3].i), int(in[4].i),
            int(in[13].i), in[5].s, int(in[6].i), int(in[7].i), int(in[8].i), aliases, in[10].s, in[11].s,
            zan_reporter(in[12]));
    }
    return a.int_result(rc);
}

PyObject* recall(ZanArgs& a, ZanIn& in) {
    TeraMulti* m = in.me<TeraMulti>();
    int model = int(in[1].i), options = int(in[5].i);
    // Word look-ups at the result's minimum less 15, up to 3 edits.
    return ts_search(
        a, in.self_object, NAME, in[0].s, int(in[2].i), int(in[3].i), int(in[4].i),
        [&](TeraResult* r) { return m->recall(r, options, model, nullptr, -1, 3, 100, nullptr); });
}

// TeraMultiAlias -----------------------------------------------------------------

// A step of the generator, run unlocked with the generator to itself.
PyObject* alias_step(ZanArgs& a, ZanIn& in, int step) {
    ZanKeep keep;
    if (!ts_hold(keep, ALIAS, true, {in.self_object})) {
        return nullptr;
    }
    TeraMultiAlias* g = in.me<TeraMultiAlias>();
    int rc = 0;
    {
        ZanReleased unlocked;
        rc = step == 0 ? g->initialize() : step == 1 ? g->process_entry(in[0].s) : g->dump(int(in[0].i));
    }
    return a.int_result(rc);
}

#include "tera_multi_rows.inc"

}  // namespace
}  // namespace tera_multi_py
