// The binding types of qvzan, qvzan.tera and qvzan.dast (their methods come
// with the wrappers of each kernel class), and the fills of the submodules.
#include "qvzan/zan.h"

namespace {

struct ZanTypeRow {
    const char* name;
    bool constructor;
};

// In the order of creation.
const ZanTypeRow tera_types[] = {
    {"TeraAuto", true},       {"TeraCand", false},     {"TeraCandGroup", false}, {"TeraEdit", true},
    {"TeraIndex", true},      {"TeraMapConfig", true}, {"TeraMap", false},       {"TeraMulti", true},
    {"TeraMultiAlias", true}, {"TeraWord", true},      {"TeraWords", true},      {"TeraRescale", false},
    {"TeraResult", true},     {"TeraScanEdge", false}, {"TeraScanGraph", true},  {"TeraScanNode", false},
    {"TeraTransform", false},
};
const ZanTypeRow dast_types[] = {
    {"DareMultiQuery", true},   {"DastCandidate", false},     {"DastResult", true},
    {"DastSession", true},      {"DastSessionManager", true}, {"DastStatus", false},
    {"DastSuggestion", false},  {"DastBase", true},           {"DastBaseMethod", false},
    {"DastCombination", false}, {"DastResource", false},      {"DastParallelResource", false},
};
const ZanTypeRow top_types[] = {{"AceTimer", false}, {"AceReporter", false}, {"TimeAnalysis", false}};

template <int N>
int zan_create_types(const ZanTypeRow (&rows)[N], PyObject* module) {
    for (const ZanTypeRow& row : rows) {
        ZanTypeInfo& info = zan_type_info(row.name);
        if (row.constructor && !info.init) {
            info.init = zan_init_pending;
        }
        if (zan_create_type(info, module) < 0) {
            return -1111;
        }
    }
    return 0;
}

int zan_add_enums(ZanEnumInfo* const* enums, PyObject* module) {
    const char* name = PyModule_GetName(module);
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

ZanTypeInfo& zan_type_info(const char* name) {
    // One record per type name, created on first use and kept for the process.
    struct Entry {
        const char* name;
        ZanTypeInfo* info;
    };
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
    for (int i = 0; zan_tera_records[i]; i++) {
        if (zan_tera_records[i]->create_type(module) < 0) {
            return -1;
        }
        if (PyModule_AddObjectRef(module, zan_tera_records[i]->name, zan_tera_records[i]->created) < 0) {
            return -1;
        }
    }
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
