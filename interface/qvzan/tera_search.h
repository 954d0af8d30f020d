// Shared pieces of the searchable structures (the edit dictionary, automaton
// and multi-word index types): parameter kinds these methods take beyond the
// spine's, and the storing, loading and factory steps they have in common.
//
// Builds, loads, dumps and searches run their kernel call with the
// interpreter lock released (ZanReleased), holding the objects they read
// (ZanKeep): searches share the object, builds and loads use it alone.
#pragma once

#include <functional>
#include <memory>

#include "ace/io/wrap.h"
#include "qvzan/tera_text.h"
#include "qvzan/tera_views.h"
#include "qvzan/zan_readers.h"
#include "qvzan/zan_rows.h"

class AceReporter;
class TeraMap;
class TeraReader;
class TeraResult;
class TeraTransform;

// An optional object of a binding type by position or keyword (None: none):
// its kernel object, with the Python object in *object.
void* ts_get_opt(ZanArgs& a, const char* type_name, const char* name, const char* description,
                 PyObject** object);

// The steps of dump, load and factory, run with the lock released. dump
// raises a negative code ("%lld"); load returns its code, -1 for a mode
// outside 0..3 without reading; factory gives None for a file without an
// object of type T.
PyObject* ts_dump(ZanArgs& a, PyObject* self, AceWrap* w, const char* filename, AceReporter* report,
                  PyObject* report_object, const char* type_name);
PyObject* ts_load(ZanArgs& a, PyObject* self, AceWrap* w, const char* filename, int mode, AceReporter* report,
                  const char* type_name);
AceWrap* ts_factory_path(const char* filename, const char* kernel_type);

template <class T>
PyObject* ts_factory(ZanArgs& a, const char* filename, const char* type_name) {
    a.check = false;
    AceWrap* w = ts_factory_path(filename, T::TYPE_NAME);
    T* t = dynamic_cast<T*>(w);
    if (w && !t) {
        delete w;
    }
    return zt_owned(a, type_name, t, [](void* k) { delete static_cast<T*>(k); });
}

// Holds every non-null object of objects for a call running unlocked; false
// (with the error set) on a conflict. The first object is self, used alone
// when exclusive.
bool ts_hold(ZanKeep& keep, const char* type_name, bool exclusive, std::initializer_list<PyObject*> objects);

// A report of self's structure to a reporter (print, stats), run with the
// interpreter lock kept and self and the reporter held: the reporter's
// Python code may call in (on this thread or, while it runs, on another),
// and a build or load of self would free what the report reads. Such a
// build is refused "%s object is in use by another thread". The int report
// gives is the result.
PyObject* ts_report(ZanArgs& a, PyObject* self, const char* type_name, PyObject* report_object,
                    const std::function<int()>& report);

// An unsigned count, with 0xFFFFFFFF raising "Function returned error code LARGE_MAX".
PyObject* ts_uint_result(unsigned value);

// A search into a new result for query with the given limits, run unlocked
// with self held: search fills it; a negative code destroys it and the call
// raises "Function returned no object".
PyObject* ts_search(ZanArgs& a, PyObject* self, const char* type_name, const char* query, int min_value,
                    int num_cand, int max_dist, const std::function<int(TeraResult*)>& search);

// The alias reader of a build over aliases (null: none, *reader stays
// empty); false with the error set for aliases that are no list.
bool ts_alias_reader(ZanArgs& a, PyObject* aliases, std::unique_ptr<ZanAliasReader>* reader);

// A build into a new K: the objects the build reads (read) held, the alias
// reader over aliases (when given), then make(k, alias) on a new K made by
// fresh, with the interpreter lock released. The new owned object, or none
// after a failed make (negative); a kernel exception of the build leaves
// nothing behind.
template <class K, class Fresh, class Make>
PyObject* ts_build_new(ZanArgs& a, const char* type_name, PyObject* aliases,
                       std::initializer_list<PyObject*> read, Fresh&& fresh, Make&& make) {
    ZanKeep keep;
    if (!ts_hold(keep, type_name, false, read)) {
        return nullptr;
    }
    std::unique_ptr<ZanAliasReader> alias;
    if (!ts_alias_reader(a, aliases, &alias)) {
        return nullptr;
    }
    std::unique_ptr<K> k(fresh());
    int rc = 0;
    {
        ZanReleased unlocked;
        rc = make(k.get(), alias.get());
    }
    if (rc < 0) {
        k.reset();
    }
    return zt_owned(a, type_name, k.release(), &ZanModule<K>::destroy);
}

// The build of a structure from a ".tera" file into self (used alone; read
// are the other objects the build reads): filename as a line input under a
// reader with the info radix base, build run on it unlocked. The build's
// code, strict.
PyObject* ts_file_build(ZanArgs& a, PyObject* self, const char* type_name,
                        std::initializer_list<PyObject*> read, const char* filename, int base,
                        const std::function<int(TeraReader*)>& build);

// The parts of the rows these types share ----------------------------------

// The calls of dump (filename, report) and load (filename, map).
PyObject* ts_dump_call(ZanArgs& a, ZanIn& in, AceWrap* w, const char* type_name);
PyObject* ts_load_call(ZanArgs& a, ZanIn& in, AceWrap* w, AceReporter* report, const char* type_name);
// get_tera_map: a view of the structure's own map that holds the structure;
// RuntimeError "Function returned no object" when it has none.
PyObject* ts_map_result(ZanArgs& a, PyObject* self, const TeraMap* map);
