// The binding types of qvzan, qvzan.tera and qvzan.dast (their methods come
// with the wrappers of each kernel class), and the fills of the submodules.
#include <cstdio>

#include "qvzan/zan.h"

namespace {

// Fills the Python modules with types and enums from static tables. Each fill function walks a
// table, fetches or makes the shared record for each name through zan_type_info, sets its doc and,
// where wanted, an initializer, and then creates the type in the module. The tera fill also
// creates record types and notes their attribute types in a dict of the module. Enums come last,
// after the types. A negative result stops a fill at once and passes up to its caller.
struct ZanTypeRow {
    const char* name;
    // When true, a record that has no initializer gets zan_init_pending; when false, the record's
    // init is left as it is.
    bool constructor;
    const char* doc;  // one line: what an object of the type is
};

// In the order of creation.
const ZanTypeRow tera_types[] = {
    {"TeraAuto", true,
     "An automaton of strings: exact, prefix and error-tolerant lookups, scans and completion."},
    {"TeraCand", false, "One candidate of a TeraResult (a view that keeps its result alive)."},
    {"TeraCandGroup", false, "A group of candidates of equal quality in a TeraResult (a view)."},
    {"TeraEdit", true, "An edit dictionary: error-tolerant recall of strings by edit distance."},
    {"TeraIndex", true, "A string table: items stored and read by id."},
    {"TeraMapConfig", true, "A recipe of character mappings, compiled into a TeraMap."},
    {"TeraMap", false, "A compiled character map: normalizes, compares, localizes and teases strings."},
    {"TeraMulti", true, "A multi-word index: records found from their words in any order."},
    {"TeraMultiAlias", true, "Finds multi-word aliases in a query log."},
    {"TeraWord", true, "A compiled word, compared with strings by every algorithm and model."},
    {"TeraWords", true, "A list of compiled words, compared with one string at once."},
    {"TeraRescale", false, "A rescale table that reshapes qualities."},
    {"TeraResult", true, "Candidates of a search, grouped and ordered by quality."},
    {"TeraScanEdge", false, "One edge of a TeraScanGraph: a match of part of the scanned text (a view)."},
    {"TeraScanGraph", true, "The graph of the matches a scan finds in a text."},
    {"TeraScanNode", false, "One node of a TeraScanGraph: a position in the scanned text (a view)."},
    {"TeraTransform", false, "A string transformation made by the transform factory."},
};
const ZanTypeRow dast_types[] = {
    {"DareMultiQuery", true, "Query texts and call modes of several fields, for one search."},
    {"DastCandidate", false, "One candidate of a field in a DastResult (a view)."},
    {"DastResult", true, "The ranked suggestions of a search, with their candidates and field statuses."},
    {"DastSession", true,
     "A search session on a base: configured by text or field by field, searched by query."},
    {"DastSessionManager", true, "Templates and live sessions kept by id."},
    {"DastStatus", false, "The status of one field in a DastResult (a view)."},
    {"DastSuggestion", false, "One suggestion of a DastResult: a record with its field strings (a view)."},
    {"DastBase", true, "A base of records and fields: built, stored, loaded and searched by sessions."},
    {"DastBaseMethod", false, "A field method made by its registered name, handed to a field of a base."},
    {"DastCombination", false, "A combination of fields of a session (a view)."},
    {"DastResource", false, "The kernel's process-wide settings, option defaults and help lines."},
    {"DastParallelResource", false, "The kernel's settings of worker threads and part counts."},
};
const ZanTypeRow top_types[] = {
    {"AceTimer", false, "A named kernel timer, and the timers' process-wide controls."},
    {"AceReporter", false, "Where kernel messages go: the default reporter or a Python object's print_msg."},
    {"TimeAnalysis", false, "The kernel's time analysis: levels opened, closed and reported."},
};

// N is deduced from the table, so a new row needs no count to be updated.
template <int N>
int zan_create_types(const ZanTypeRow (&rows)[N], PyObject* module) {
    for (const ZanTypeRow& row : rows) {
        ZanTypeInfo& info = zan_type_info(row.name);
        info.doc = row.doc;
        // An initializer already in the record wins, because the record is shared by name and may
        // have been filled before this runs. The placeholder must be set before zan_create_type
        // receives the record.
        if (row.constructor && !info.init) {
            info.init = zan_init_pending;
        }
        if (zan_create_type(info, module) < 0) {
            // Any negative value means failure to the callers, which test for less than zero.
            // Types created by earlier rows are not undone.
            return -1111;
        }
    }
    return 0;
}

// Expects an array ended by a null pointer. Each enum is created under the module's name and then
// added to the module under its own name.
int zan_add_enums(ZanEnumInfo* const* enums, PyObject* module) {
    const char* name = PyModule_GetName(module);
    // A null name, which PyModule_GetName returns with an exception set, skips the loop and leads
    // to the -1 at the end.
    for (int i = 0; name && enums[i]; i++) {
        if (zan_make_int_enum(*enums[i], name) < 0) {
            return -1;
        }
        if (PyModule_AddObjectRef(module, enums[i]->name, enums[i]->created) < 0) {
            return -1;
        }
    }
    return name ? 0 : -1;
}

}  // namespace

// Compares the text of the names, so equal names from different literals reach the same record.
// Only the pointer to a new name is stored, so the string must outlive the table.
ZanTypeInfo& zan_type_info(const char* name) {
    // One record per type name, created on first use and kept for the process.
    struct Entry {
        const char* name;
        ZanTypeInfo* info;
    };
    // The table holds pointers to separately allocated records, so a returned reference stays
    // valid while more names are added.
    static Entry entries[64];
    static int count = 0;
    for (int i = 0; i < count; i++) {
        if (strcmp(entries[i].name, name) == 0) {
            return *entries[i].info;
        }
    }
    entries[count] = {name, new ZanTypeInfo(name, static_cast<initproc>(nullptr))};
    return *entries[count++].info;
}

int zan_fill_tera_module(PyObject* module) {
    if (zan_create_types(tera_types, module) < 0) {
        return -1111;
    }
    // A new reference, released on every way out. When the attribute is missing this is null, the
    // inner loop does nothing, and the records are still created.
    PyObject* results = PyObject_GetAttrString(module, "_result_types");
    for (int i = 0; zan_tera_records[i]; i++) {
        if (zan_tera_records[i]->create_type(module) < 0) {
            Py_XDECREF(results);
            return -1;
        }
        // The stubs' types of the record's attributes, beside the results.
        for (const ZanClassMember* m = zan_tera_records[i]->members; results && m->name; m++) {
            char key[128];
            // A record R with a member m gives the key "R.m".
            snprintf(key, sizeof key, "%s.%s", zan_tera_records[i]->name, m->name);
            // An explicit type comes first, and the kind decides only when there is none: a null
            // type with ZAN_KIND_INT gives "int", and a kind other than int or str gives "Any".
            const char* type = m->type                   ? m->type
                               : m->kind == ZAN_KIND_INT ? "int"
                               : m->kind == ZAN_KIND_STR ? "str"
                                                         : "Any";
            PyObject* value = PyUnicode_FromString(type);
            if (!value || PyDict_SetItemString(results, key, value) < 0) {
                // The string itself may be what failed, so value can be null here.
                Py_XDECREF(value);
                Py_DECREF(results);
                return -1;
            }
            // The dict took its own reference, so the local one is dropped.
            Py_DECREF(value);
        }
        // Must follow create_type, since created is read here. The module takes its own reference
        // and the record keeps its own.
        if (PyModule_AddObjectRef(module, zan_tera_records[i]->name, zan_tera_records[i]->created) < 0) {
            Py_XDECREF(results);
            return -1;
        }
    }
    Py_XDECREF(results);
    PyErr_Clear();  // a module without _result_types only loses the stubs' types
    return zan_add_enums(zan_tera_enums, module);
}

int zan_fill_dast_module(PyObject* module) {
    if (zan_create_types(dast_types, module) < 0) {
        return -1111;
    }
    return zan_add_enums(zan_dast_enums, module);
}

int zan_fill_top_types(PyObject* module) {
    return zan_create_types(top_types, module);
}
