// The type tera.TeraAuto: the automaton over the entries' token paths, built
// from ".tera" files, Python lists and string tables, stored and loaded, and
// searched exactly, by prefix, by edit distance, by scanning a text into a
// graph, by completing a prefix and by splitting a compound query.
#include <cstdlib>
#include <memory>
#include <string>

#include "ace/core/reporter.h"
#include "qvzan/tera_search.h"
#include "qvzan/zan_readers.h"
#include "tera/auto/auto.h"
#include "tera/auto/decompose.h"
#include "tera/compare/eval.h"
#include "tera/list/index.h"
#include "tera/list/reader.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"
#include "tera/result/splitter.h"

namespace tera_auto_py {
namespace {

constexpr const char* NAME = "TeraAuto";

PyObject* make(ZanArgs& a, ZanIn& in) {
    TeraAuto* t = in.me<TeraAuto>();
    const char* filename = in[0].s;
    const TeraMap* map = static_cast<const TeraMap*>(in[1].p);
    auto* report = static_cast<AceReporter*>(in[3].p);
    int options = int(in[4].i);
    return ts_file_build(a, in.self_object, NAME, {in[1].o, in[3].o}, filename, int(in[2].i),
                         [&](TeraReader* reader) {
                             // The input's name is the stem of the build's spill files.
                             return t->make(reader, map, 100, options, report, nullptr, filename);
                         });
}

// The builds into a new automaton (with no map of its own: cfg is its map).
PyObject* build_new(ZanArgs& a, TeraReader* reader, PyObject* aliases, const TeraMap* map, int options,
                    AceReporter* report, std::initializer_list<PyObject*> read) {
    return ts_build_new<TeraAuto>(
        a, NAME, aliases, read, [] { return new TeraAuto(nullptr, nullptr); },
        [&](TeraAuto* t, ZanAliasReader* alias) {
            return t->make(reader, map, 100, options, report, alias, nullptr);
        });
}

PyObject* from_list(ZanArgs& a, ZanIn& in) {
    ZanTeraReader reader(*in[0].lines);
    return build_new(a, &reader, in[4].o, static_cast<const TeraMap*>(in[1].p), int(in[3].i),
                     static_cast<AceReporter*>(in[2].p), {in[1].o, in[2].o});
}

PyObject* from_tera_index(ZanArgs& a, ZanIn& in) {
    TeraIndexReader reader(static_cast<const TeraIndex*>(in[0].p));
    return build_new(a, &reader, in[4].o, static_cast<const TeraMap*>(in[1].p), int(in[3].i),
                     static_cast<AceReporter*>(in[2].p), {in[0].o, in[1].o, in[2].o});
}

PyObject* exact(ZanArgs& a, ZanIn& in) {
    TeraAuto* t = in.me<TeraAuto>();
    int options = in[1].i ? TeraAutoRecall::NO_GLOB : 0;
    return ts_search(a, in.self_object, NAME, in[0].s, 255, 1, 255,
                     [&](TeraResult* r) { return t->exact(r, options); });
}

PyObject* interval(ZanArgs& a, ZanIn& in) {
    TeraAuto* t = in.me<TeraAuto>();
    int num_cand = int(in[1].i), options = in[2].i ? TeraAutoRecall::NO_GLOB : 0, strings = in[3].i ? 1 : 0;
    return ts_search(a, in.self_object, NAME, in[0].s, 255, num_cand, 1, [&](TeraResult* r) {
        r->biggest_group = num_cand;  // the limit unclamped: 0 gives none
        return t->interval(r, options, strings);
    });
}

PyObject* recall(ZanArgs& a, ZanIn& in) {
    TeraAuto* t = in.me<TeraAuto>();
    int mode = int(in[1].i), model = int(in[2].i), max_edit = int(in[6].i), penalty = int(in[7].i);
    int options = int(in[8].i);
    return ts_search(
        a, in.self_object, NAME, in[0].s, int(in[3].i), int(in[4].i), int(in[5].i),
        [&](TeraResult* r) { return t->recall(r, mode, model, options, max_edit, penalty, nullptr, 50); });
}

PyObject* scan(ZanArgs& a, ZanIn& in) {
    TeraAuto* t = in.me<TeraAuto>();
    const char* text = in[0].s;
    int options = int(in[9].i);
    ZanKeep keep;
    if (!ts_hold(keep, NAME, false, {in.self_object})) {
        return nullptr;
    }
    TeraScanGraph* g = nullptr;
    {
        ZanReleased unlocked;
        TeraSplitter::Result split;
        split.from_string(text, (unsigned)options, t->get_map(), in[7].s, in[8].s);
        if (split.num_splits >= 2) {
            // The graph keeps its own copy of the text.
            g = new TeraScanGraph(3, text, int(in[1].i), int(in[2].i), int(in[3].i), -1);
            if (t->scan(g, int(in[6].i), options, int(in[4].i), int(in[5].i), &split) < 0) {
                delete g;
                g = nullptr;
            }
        }
    }
    // The results on its edges read the automaton's info lists: the graph
    // holds the automaton and goes stale with it.
    return a.object_result(&zan_type_info("TeraScanGraph"), "TeraScanGraph", g,
                           &ZanModule<TeraScanGraph>::destroy, in.self_object);
}

PyObject* complete(ZanArgs& a, ZanIn& in) {
    int n = in[1].i <= 0 ? 1 : in[1].i > 10000 ? 10000 : int(in[1].i);
    char** out = static_cast<char**>(a.arena.calloc((n + 1) * (int64_t)sizeof(char*)));
    ZanKeep keep;
    if (!out) {
        return PyErr_NoMemory();
    }
    if (!ts_hold(keep, NAME, false, {in.self_object})) {
        return nullptr;
    }
    int count = 0;
    {
        ZanReleased unlocked;
        count = in.me<TeraAuto>()->complete(in[0].s, n, out);
    }
    count = count < 0 ? 0 : count > n ? n : count;
    PyObject* list = PyList_New(count);
    for (int i = 0; i < count; i++) {
        PyObject* item = out[i] ? zan_text(out[i]) : Py_NewRef(zan_cache.none);
        free(out[i]);
        if (list && item) {
            PyList_SetItem(list, i, item);
        } else {
            Py_XDECREF(item);
        }
    }
    return list;
}

// The text of a side candidate in a joined pair.
const char* side_text(const char* s) {
    return !s ? "%%%UNDEF%%%" : !*s ? "-BLANK-" : s;
}

PyObject* decompose(ZanArgs& a, ZanIn& in) {
    TeraAuto* t = in.me<TeraAuto>();
    int model = int(in[1].i), min_left = int(in[5].i), min_right = int(in[6].i), max_edit = int(in[7].i);
    int options = int(in[9].i);
    char joint = in[8].s ? in[8].s[0] : 0;
    // The sides: entries that begin (left) or end (right) the query.
    const TeraDecompose::Recall recall = TeraDecompose::auto_side_recall(
        t, options | TeraAutoRecall::NO_ALIAS, max_edit, !(options & TeraAutoRecall::DONT_RESOLVE));
    // A pair becomes "left<sep>right" without info values.
    TeraDecompose::Combine join = [joint](const TeraCand* left, const TeraCand* right, int quality,
                                          TeraResult* result) {
        if (!left || !right) {
            return 0;
        }
        std::string text = side_text(left->string);
        text += joint;
        text += side_text(right->string);
        return result->add(quality, TeraCand::create_empty(result->arena.strdup(text.c_str())));
    };
    return ts_search(
        a, in.self_object, NAME, in[0].s, int(in[2].i), int(in[3].i), int(in[4].i), [&](TeraResult* r) {
            return TeraDecompose::decompose(r, min_left, min_right, model, t->get_map(), recall, join) ? 0
                                                                                                       : -1;
        });
}

#include "tera_auto_rows.inc"

}  // namespace
}  // namespace tera_auto_py
