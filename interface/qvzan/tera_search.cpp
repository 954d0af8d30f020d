// Parameter kinds and steps shared by the searchable structures (tera_search.h).
#include "qvzan/tera_search.h"

#include "ace/core/reporter.h"
#include "ace/io/input.h"
#include "tera/list/reader.h"
#include "tera/result/result.h"
#include "tera/text/map.h"

void* ts_get_opt(ZanArgs& a, const char* type_name, const char* name, const char* description,
                 PyObject** object) {
    return a.read_binding(ZanArgs::OPTIONAL, &zan_type_info(type_name), type_name, name, description, object);
}

// Stops at the first refused hold, so the objects after it are not held and the caller has to
// return at once. Several calls may fill the same keep, as ts_file_build does.
bool ts_hold(ZanKeep& keep, const char* type_name, bool exclusive, std::initializer_list<PyObject*> objects) {
    bool first = true;
    for (PyObject* o : objects) {
        if (o && !keep.hold(o, first && exclusive, type_name)) {
            return false;
        }
        // A null entry uses up the first place too: with {null, map} and exclusive set, map is
        // still held shared.
        first = false;
    }
    return true;
}

PyObject* ts_dump(ZanArgs& a, PyObject* self, AceWrap* w, const char* filename, AceReporter* report,
                  PyObject* report_object, const char* type_name) {
    // Declared outside the unlocked block, so the holds last until the interpreter lock is back.
    ZanKeep keep;
    if (!ts_hold(keep, type_name, false, {self, report_object})) {
        return nullptr;
    }
    int rc = 0;
    {
        ZanReleased unlocked;
        rc = w->dump(filename, report);
    }
    return a.long_result(rc);
}

PyObject* ts_load(ZanArgs& a, PyObject* self, AceWrap* w, const char* filename, int mode, AceReporter* report,
                  const char* type_name) {
    // Switched off before the mode test, so that a refused mode and a negative kernel code both
    // come back as plain values, where ts_dump raises.
    a.check = false;
    // A refused mode, such as 4, returns before self is held or changed, so existing views stay
    // valid.
    if (mode < ACE_LOAD_READ || mode > ACE_LOAD_TOUCH) {
        return a.long_result(-1);  // an unknown mode would read without preparing
    }
    ZanKeep keep;
    if (!ts_hold(keep, type_name, true, {self})) {
        return nullptr;
    }
    int rc = 0;
    {
        // Declared before unlocked and therefore destroyed after it, with the interpreter lock
        // held again. The whole ZT_DATA_STEP matters: zt_loose divides generations by it, so a
        // smaller move could leave search results looking current.
        ZanChange change(self, ZT_DATA_STEP);  // views of the parts it held are stale
        ZanReleased unlocked;
        rc = w->load(filename, mode, report);
    }
    return a.long_result(rc);
}

// The caller owns the raw pointer; ts_factory deletes it when the object is not of the type asked
// for.
AceWrap* ts_factory_path(const char* filename, const char* kernel_type) {
    ZanReleased unlocked;
    return AceWrap::factory_path(filename, kernel_type);
}

PyObject* ts_report(ZanArgs& a, PyObject* self, const char* type_name, PyObject* report_object,
                    const std::function<int()>& report) {
    ZanKeep keep;
    if (!ts_hold(keep, type_name, false, {self, report_object})) {
        return nullptr;
    }
    return a.int_result(report());
}

PyObject* ts_uint_result(unsigned value) {
    // This is -1 seen as unsigned; 0xFFFFFFFE still comes back as the number 4294967294.
    if (value == 0xFFFFFFFFu) {
        return zan_raise_runtime_error("Function returned error code LARGE_MAX");
    }
    return PyLong_FromUnsignedLong(value);
}

PyObject* ts_search(ZanArgs& a, PyObject* self, const char* type_name, const char* query, int min_value,
                    int num_cand, int max_dist, const std::function<int(TeraResult*)>& search) {
    ZanKeep keep;
    if (!ts_hold(keep, type_name, false, {self})) {
        return nullptr;
    }
    TeraResult* r = nullptr;
    {
        ZanReleased unlocked;
        r = new TeraResult(query, min_value, num_cand, max_dist, nullptr);
        // Only a negative code fails: a search that returns 0 still gives a result object, even
        // one without candidates.
        if (search(r) < 0) {
            delete r;
            r = nullptr;
        }
    }
    // The candidates' info lists lie in the structure searched: the result
    // keeps it alive and goes stale when it is deleted, loaded or rebuilt.
    return a.object_result(&zan_type_info("TeraResult"), "TeraResult", r, &ZanModule<TeraResult>::destroy,
                           self);
}

bool ts_alias_reader(ZanArgs& a, PyObject* aliases, std::unique_ptr<ZanAliasReader>* reader) {
    if (aliases) {
        *reader = std::make_unique<ZanAliasReader>(aliases, &a);
    }
    // The reader's constructor reports failure through the Python error state, so no error may be
    // pending on entry, even when aliases is null.
    return !PyErr_Occurred();  // no list: refused before the build
}

PyObject* ts_file_build(ZanArgs& a, PyObject* self, const char* type_name,
                        std::initializer_list<PyObject*> read, const char* filename, int base,
                        const std::function<int(TeraReader*)>& build) {
    ZanKeep keep;
    // Two calls, because only self is held exclusively while the objects in read stay shared.
    if (!ts_hold(keep, type_name, true, {self}) || !ts_hold(keep, type_name, false, read)) {
        return nullptr;
    }
    int rc = 0;
    {
        ZanChange change(self, ZT_DATA_STEP);  // views of what it held are stale
        ZanReleased unlocked;
        // The reader keeps using input, so input is declared first and destroyed last.
        AceFileInput input(filename, 100000, 1);
        TeraStandardReader reader(&input, base);
        rc = build(&reader);
    }
    return a.int_result(rc);
}

PyObject* ts_dump_call(ZanArgs& a, ZanIn& in, AceWrap* w, const char* type_name) {
    // Slot 1 is passed twice: its kernel pointer does the reporting, its Python object is what
    // gets held.
    return ts_dump(a, in.self_object, w, in[0].s, static_cast<AceReporter*>(in[1].p), in[1].o, type_name);
}

PyObject* ts_load_call(ZanArgs& a, ZanIn& in, AceWrap* w, AceReporter* report, const char* type_name) {
    return ts_load(a, in.self_object, w, in[0].s, int(in[1].i), report, type_name);
}

PyObject* ts_map_result(ZanArgs& a, PyObject* self, const TeraMap* map) {
    // Checked here because zt_view would turn a null map into None instead of an error.
    if (!map) {
        return zan_raise_runtime_error("Function returned no object");
    }
    return zt_view(a, "TeraMap", const_cast<TeraMap*>(map), self);
}
