// The type tera.TeraEdit: the edit-distance dictionary, built from ".tera"
// files, Python lists and string tables, stored, loaded, inspected and
// searched by edit distance.
#include <memory>

#include "ace/core/reporter.h"
#include "qvzan/tera_search.h"
#include "qvzan/zan_readers.h"
#include "tera/edit/edit.h"
#include "tera/list/index.h"
#include "tera/list/reader.h"
#include "tera/result/result.h"
#include "tera/transform/transform.h"

namespace tera_edit_py {
namespace {

constexpr const char* NAME = "TeraEdit";

PyObject* edit_init(ZanArgs&, ZanIn& in) {
    TeraEdit* e = new TeraEdit();
    // The dictionary copies both.
    e->init(static_cast<const TeraMap*>(in[0].p), static_cast<const TeraTransform*>(in[1].p));
    return zan_made(in, e);
}

PyObject* get_map_config(ZanArgs& a, ZanIn& in) {
    // A map handed out by another object is part of it: never overwritten.
    if (!reinterpret_cast<ZanObject*>(in[0].o)->deleter) {
        PyErr_SetString(zan_cache.value_error, "Cannot copy into a TeraMap that belongs to another object");
        return nullptr;
    }
    return a.int_result(in.me<TeraEdit>()->get_map_config(static_cast<TeraMap*>(in[0].p)));
}

PyObject* make(ZanArgs& a, ZanIn& in) {
    TeraEdit* e = in.me<TeraEdit>();
    const TeraMap* map = static_cast<const TeraMap*>(in[1].p);
    auto* report = static_cast<AceReporter*>(in[6].p);
    int filter = int(in[2].i), refine = int(in[3].i), max = int(in[5].i), options = int(in[7].i);
    return ts_file_build(a, in.self_object, NAME, {in[1].o, in[6].o}, in[0].s, int(in[4].i),
                         [&](TeraReader* reader) {
                             return e->make(reader, map, filter, refine, options, max, report, nullptr);
                         });
}

// The builds into a new dictionary: the reader over the entries, the alias
// reader over aliases (when given) and the dictionary's make, unlocked.
PyObject* build_new(ZanArgs& a, TeraReader* reader, PyObject* aliases, const TeraMap* map, int filter,
                    int refine, int options, int max, AceReporter* report,
                    std::initializer_list<PyObject*> read) {
    return ts_build_new<TeraEdit>(
        a, NAME, aliases, read, [] { return new TeraEdit(); },
        [&](TeraEdit* e, ZanAliasReader* alias) {
            return e->make(reader, map, filter, refine, options, max, report, alias);
        });
}

PyObject* from_list(ZanArgs& a, ZanIn& in) {
    ZanTeraReader reader(*in[0].lines);
    return build_new(a, &reader, in[7].o, static_cast<const TeraMap*>(in[1].p), int(in[2].i), int(in[3].i),
                     int(in[6].i), int(in[4].i), static_cast<AceReporter*>(in[5].p), {in[1].o, in[5].o});
}

PyObject* from_tera_index(ZanArgs& a, ZanIn& in) {
    // Entry i is string i of the table, with the info i.
    TeraIndexReader reader(static_cast<const TeraIndex*>(in[0].p));
    return build_new(a, &reader, in[4].o, static_cast<const TeraMap*>(in[1].p), 3, 1000, int(in[3].i), 0,
                     static_cast<AceReporter*>(in[2].p), {in[0].o, in[1].o, in[2].o});
}

PyObject* recall(ZanArgs& a, ZanIn& in) {
    TeraEdit* e = in.me<TeraEdit>();
    int mode = int(in[1].i), model = int(in[2].i), min_length = int(in[5].i), max_length = int(in[6].i);
    int orig_weight = int(in[8].i), options = int(in[9].i);
    return ts_search(
        a, in.self_object, NAME, in[0].s, int(in[3].i), int(in[4].i), int(in[7].i), [&](TeraResult* r) {
            return e->recall(r, mode, model, min_length, max_length, options, orig_weight, nullptr);
        });
}

#include "tera_edit_rows.inc"

}  // namespace
}  // namespace tera_edit_py
