// The IntEnums and record classes of the submodules: made from static tables
// when the module is created.
#include <vector>

#include "ace/core/string_list.h"
#include "qvzan/zan.h"

namespace {

// Sets attribute name of target to the str text. 0 or -1.
int set_text_attr(PyObject* target, const char* name, const char* text) {
    // A null target counts as a failure, so a caller can pass the result of an attribute lookup
    // unchecked; the error of that lookup stays pending.
    PyObject* value = target ? PyUnicode_FromString(text) : nullptr;
    int rc = value && PyObject_SetAttrString(target, name, value) == 0 ? 0 : -1;
    // PyObject_SetAttrString takes a reference of its own, so this one is released on success and
    // on failure.
    Py_XDECREF(value);
    return rc;
}

}  // namespace

// Builds the class by calling IntEnum with a name and a dict of members, then sets the texts that
// this call does not take. info.members must end with an entry whose name is null. Returns 0 with
// the class in info.created, or -1 with info.created unchanged.
int zan_make_int_enum(ZanEnumInfo& info, const char* module_name) {
    PyObject* enum_module = PyImport_ImportModule("enum");
    if (!enum_module) {
        return -1;
    }
    PyObject* int_enum = PyObject_GetAttrString(enum_module, "IntEnum");
    // int_enum is a strong reference of its own, so the module need not be held any longer.
    Py_DECREF(enum_module);
    if (!int_enum) {
        return -1;
    }
    PyObject* members = PyDict_New();
    // The test of members covers a failed PyDict_New. The dict keeps insertion order, so the enum
    // lists its members in table order.
    for (const ZanEnumMember* m = info.members; members && m->name; m++) {
        PyObject* v = PyLong_FromLongLong(m->value);
        // PyDict_SetItemString does not take over the reference to v, so v is released on both
        // paths.
        if (!v || PyDict_SetItemString(members, m->name, v) < 0) {
            Py_XDECREF(v);
            // Setting members to null lets the one test before the call handle each failure in
            // building the dict.
            Py_CLEAR(members);
            break;
        }
        Py_DECREF(v);
    }
    PyObject* cls = members ? PyObject_CallFunction(int_enum, "sO", info.name, members) : nullptr;
    Py_XDECREF(members);
    Py_DECREF(int_enum);
    if (!cls) {
        return -1;
    }
    // Called this way, the enum machinery would derive the module from the call stack, so the
    // right name is set explicitly.
    int rc = set_text_attr(cls, "__module__", module_name);
    if (rc == 0 && info.doc && *info.doc) {
        rc = set_text_attr(cls, "__doc__", info.doc);
    }
    for (const ZanEnumMember* m = info.members; rc == 0 && m->name; m++) {
        // A member without a text of its own gets no attribute, and reading its __doc__ then finds
        // the one of the class.
        if (!m->doc || !*m->doc) {
            continue;
        }
        PyObject* member = PyObject_GetAttrString(cls, m->name);
        // member may be null here; set_text_attr turns that into -1, which also ends the loop.
        rc = set_text_attr(member, "__doc__", m->doc);
        Py_XDECREF(member);
    }
    if (rc < 0) {
        Py_DECREF(cls);
        return -1;
    }
    // When the enum is made again, the new class replaces the former one, and zan_is_enum from
    // then on accepts only members of the new class.
    Py_XDECREF(info.created);
    info.created = cls;  // kept for the process
    return 0;
}

// Looks the name up in the tera table first and in the dast table only if that finds nothing, so a
// name present in both would give the tera enum. The result is always a usable reference, which
// spares callers a null test.
const ZanEnumInfo& zan_enum(const char* name) {
    ZanEnumInfo* info = zan_find(zan_tera_enums, name);
    info = info ? info : zan_find(zan_dast_enums, name);
    static const ZanEnumMember none[] = {{nullptr, 0, nullptr}};
    // Stands in for an unknown name: it is called "int", has no members, and no class is made for
    // it here, so zan_is_enum answers false.
    static ZanEnumInfo missing = {"int", "", none};
    return info ? *info : missing;
}

// Tests for a member of this very enum, not for an equal number: the plain int 2 equals
// Algorithm.PREFIX but gives false. Before zan_make_int_enum has run for info the answer is false
// as well.
bool zan_is_enum(const ZanEnumInfo& info, PyObject* o) {
    if (!info.created) {
        return false;
    }
    int r = PyObject_IsInstance(o, info.created);
    if (r < 0) {
        // The function answers only yes or no, so an error raised by the check is dropped and
        // counts as no.
        PyErr_Clear();
    }
    return r == 1;
}

// Record objects ---------------------------------------------------------------

namespace {

// The classes whose create_type has run, which lets the type callbacks get from a bare object to
// its ZanClass. As a local static the vector is built at first use, whatever the order of static
// initialization. The pointers are not owned.
std::vector<ZanClass*>& zan_classes() {
    static std::vector<ZanClass*> classes;
    return classes;
}

// The record class of a record object's type (or of its Python base).
ZanClass* zan_class_of(PyObject* self) {
    for (ZanClass* c : zan_classes()) {
        // The subtype test also matches instances of Python subclasses, whose own type is not in
        // the list. Entries whose type could not be made have a null created and are passed over.
        if (c->created && PyType_IsSubtype(Py_TYPE(self), reinterpret_cast<PyTypeObject*>(c->created))) {
            return c;
        }
    }
    return nullptr;
}

// The member values lie directly behind the object header, one pointer each. create_type gives the
// member definitions the same offsets and sizes the object for them, so the three places must
// change together. With a 16-byte header and 8-byte pointers, slot 2 is at 16 + 2 * 8 = 32.
PyObject** zan_slots(PyObject* self) {
    return reinterpret_cast<PyObject**>(reinterpret_cast<char*>(self) + sizeof(PyObject));
}

void zan_class_dealloc(PyObject* self) {
    // Must come first: releasing the members can run other code, and the collector must not visit
    // the object while it is being taken apart.
    PyObject_GC_UnTrack(self);
    if (ZanClass* c = zan_class_of(self)) {
        for (int k = 0; k < c->count; k++) {
            // Py_CLEAR accepts a null slot, so an object whose members were not filled in can be
            // destroyed too.
            Py_CLEAR(zan_slots(self)[k]);
        }
    }
    // The type is read before the memory is freed, since self cannot be touched afterwards.
    PyTypeObject* type = Py_TYPE(self);
    freefunc tp_free = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    tp_free(self);
    // An instance of a heap type holds a reference to its type; it is given back last because
    // tp_free came from that type.
    Py_DECREF(type);
}

// Reports to the collector the references that the object holds: its members, with null slots
// skipped by Py_VISIT, and its type.
int zan_class_traverse(PyObject* self, visitproc visit, void* arg) {
    if (ZanClass* c = zan_class_of(self)) {
        for (int k = 0; k < c->count; k++) {
            Py_VISIT(zan_slots(self)[k]);
        }
    }
    // Instances of heap types own a reference to their type, and without this visit the collector
    // could not find cycles that run through the type.
    Py_VISIT(reinterpret_cast<PyObject*>(Py_TYPE(self)));
    return 0;
}

// text + part (both given up), or null.
PyObject* zan_joined(PyObject* text, PyObject* part) {
    // If either part is null the result is null and the other part is still released, so calls can
    // be chained without a test in between. The error of the step that failed stays pending.
    PyObject* joined = text && part ? PyUnicode_Concat(text, part) : nullptr;
    Py_XDECREF(part);
    Py_XDECREF(text);
    return joined;
}

// Writes the name and the members in table order, for example PhraseMatch(word='abc', mate=-1,
// match=0), where %R gives each value's own repr.
PyObject* zan_class_repr(PyObject* self) {
    ZanClass* c = zan_class_of(self);
    if (!c) {
        return PyUnicode_FromString("<record>");
    }
    PyObject* text = PyUnicode_FromFormat("%s(", c->name);
    for (int k = 0; text && k < c->count; k++) {
        // zan_joined gives up the old text, so the variable is overwritten with the new one
        // without a release here. A null ends the loop.
        text = zan_joined(
            text, PyUnicode_FromFormat("%s%s=%R", k ? ", " : "", c->members[k].name, zan_slots(self)[k]));
    }
    return text ? zan_joined(text, PyUnicode_FromString(")")) : nullptr;
}

}  // namespace

// Makes the Python type from the members table and must succeed before zan_make_record can make
// objects of it. It may run again: the definitions and the registry entry are reused, and the new
// type replaces the old one.
int ZanClass::create_type(PyObject* module) {
    int n = 0;
    // The table has no stored length; it ends at the first null name. Three named entries, as in
    // words_members, give n = 3.
    while (members && members[n].name) {
        n++;
    }
    if (n == 0) {
        PyErr_SetString(zan_cache.value_error, "ZanClass must have at least one member");
        return -1;
    }
    const char* module_name = PyModule_GetName(module);
    if (!module_name) {
        return -1;
    }
    if (!defs) {
        // One entry more than there are members, and the parentheses zero them all, so the last
        // one keeps the null name that ends the list for Python.
        defs = new PyMemberDef[n + 1]();  // kept for the process
        // Done only with the first allocation, so a class made repeatedly is registered once.
        zan_classes().push_back(this);
    }
    for (int k = 0; k < n; k++) {
        // T_OBJECT_EX raises AttributeError for a null slot instead of giving None, and READONLY
        // refuses assignment from Python.
        defs[k] = {members[k].name, T_OBJECT_EX, (Py_ssize_t)(sizeof(PyObject) + k * sizeof(PyObject*)),
                   READONLY, members[k].doc};
    }
    // The destructor, traverse and repr callbacks and zan_make_record all take the number of slots
    // from here.
    count = n;
    // Handed over for the text of the full name, so it must live until the type has been made from
    // that text.
    AceAttach arena;
    const char* full = ace_set_extension(module_name, name, &arena);
    PyType_Slot slots[] = {{Py_tp_dealloc, reinterpret_cast<void*>(zan_class_dealloc)},
                           {Py_tp_doc, const_cast<char*>(doc)},
                           {Py_tp_repr, reinterpret_cast<void*>(zan_class_repr)},
                           {Py_tp_traverse, reinterpret_cast<void*>(zan_class_traverse)},
                           {Py_tp_members, defs},
                           {0, nullptr}};
    // The size covers the header and n pointers: with a 16-byte header and 8-byte pointers, three
    // members need 16 + 3 * 8 = 40 bytes. The GC flag requires the traverse slot above. Python
    // code may derive from the type but cannot change the type's attributes.
    PyType_Spec spec = {
        full ? full : name, (int)(sizeof(PyObject) + n * sizeof(PyObject*)), 0,
        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_IMMUTABLETYPE, slots};
    PyObject* cls = PyType_FromModuleAndSpec(module, &spec, nullptr);
    if (!cls) {
        PyObject *type = nullptr, *value = nullptr, *trace = nullptr;
        // Takes the original error away so that a TypeError quoting it can be set. The three
        // references now belong to this function and are released below.
        PyErr_Fetch(&type, &value, &trace);
        if (value) {
            PyErr_Format(zan_cache.type_error, "Failed to create ZanClass type: %R", value);
        } else {
            PyErr_SetString(zan_cache.type_error, "Failed to create ZanClass type");
        }
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(trace);
        return -1;
    }
    // The former type, if there was one, is released only now, so a failed attempt above leaves it
    // in place.
    Py_XDECREF(created);
    created = cls;
    return 0;
}

// Fills a new record with values, which must come in the order of the members table. First all the
// objects are made, then the record, and then the objects are moved into its slots, so a failure
// leaves no half-filled record behind.
PyObject* zan_make_record(ZanClass& cls, const ZanValue* values, int n) {
    // The count must match exactly: WordsResult, with three members, refuses two values as well as
    // four.
    if (n != cls.count) {
        PyErr_Format(zan_cache.type_error, "%s: got %d values (expected %d members)", cls.name, n, cls.count);
        return nullptr;
    }
    if (!cls.created) {
        return nullptr;
    }
    std::vector<PyObject*> objects(n, nullptr);
    bool complete = true;
    // The loop does not stop at the first failure, so object values further on are still collected
    // and then released below.
    for (int k = 0; k < n; k++) {
        const ZanValue& v = values[k];
        int kind = cls.members[k].kind;
        // The kind must be the one in the table, so a number cannot end up in a text member.
        if (kind != v.kind) {
            complete = false;
        } else if (kind == ZAN_KIND_INT) {
            objects[k] = PyLong_FromLongLong(v.number);
        } else if (kind == ZAN_KIND_STR) {
            // A null text becomes None, whereas an empty text is still passed to zan_text. None
            // gets a new reference because the slot owns what it holds.
            objects[k] = v.text ? zan_text(v.text) : (Py_INCREF(zan_cache.none), zan_cache.none);
        } else {
            // No new reference is taken for v.object: the caller's one goes into the record, or is
            // released below when the record cannot be made.
            objects[k] = v.object ? v.object : (Py_INCREF(zan_cache.none), zan_cache.none);
        }
        // Once false, complete stays false, so a later success cannot hide an earlier failure.
        complete = complete && objects[k];
    }
    PyObject* record = complete
                           ? PyType_GenericNew(reinterpret_cast<PyTypeObject*>(cls.created), nullptr, nullptr)
                           : nullptr;
    for (int k = 0; k < n; k++) {
        if (record) {
            // The reference moves from the vector into the slot, so no count changes. Without a
            // record the same loop releases the objects instead.
            zan_slots(record)[k] = objects[k];
        } else {
            Py_XDECREF(objects[k]);
        }
    }
    return record;
}

// The tables of qvzan.tera ---------------------------------------------------------

namespace {

// The values run from 0 to 21 without a gap and exclude one another. They are modes, not bits, so
// they must not be combined with |.
const ZanEnumMember algorithm_members[] = {
    {"EXACT", 0, "exact string comparison"},
    {"LEVENSHTEIN", 1, "full levenshtein distance of complete words"},
    {"PREFIX", 2, "query is a prefix of an entry"},
    {"SUFFIX", 3, "query is a suffix of an entry"},
    {"FACTOR", 4, "query is a factor of an entry using levenshtein"},
    {"COVER", 5, "query is a cover of an entry using levenshtein"},
    {"CLOSE", 6, "query has an entry as closing phrase"},
    {"EXTEND", 7, "query is the extension of an entry starting at the left"},
    {"POSITION", 8, "counting at correct position"},
    {"BIPOS", 9, "monograms at positions plus/minus one"},
    {"SEQ", 10, "longest common subsequence mode"},
    {"BISEQ", 11, "sequential mode (sequences of inserts cost 1)"},
    {"WILDCARD", 12, "like EXACT with multiple inner wildcard tokens"},
    {"FRONT", 13, "switching between PREFIX and EXTEND on demand"},
    {"BACK", 14, "switching between SUFFIX and CLOSE on demand"},
    {"MID", 15, "switching between FACTOR and COVER on demand"},
    {"BIGRAMS", 16, "finding partial sequences via bigrams"},
    {"SUBSET", 17, "match query in entry with block edit"},
    {"SUPERSET", 18, "match entry in query with block edit"},
    {"BLOCKEDIT", 19, "SUBSET or SUPERSET depending on shorter string"},
    {"SUBWORD", 20, "like BLOCKEDIT, but cost free jumps only at word boundaries"},
    {"SCAN", 21, "like FACTOR, but only allow cuts at word separators"},
    {nullptr, 0, nullptr}};
// Each value is a bit of its own, so options add up: REVERSE | BIDIRECT is 1 | 4 = 5. For an
// IntEnum that result is a plain int, which zan_is_enum does not accept as a member.
const ZanEnumMember auto_build_members[] = {
    {"REVERSE", 1, ""},     {"INWORD", 2, ""},         {"BIDIRECT", 4, ""},  {"NO_INFO", 8, ""},
    {"ALLOW_WILD", 16, ""}, {"PATH_COMPRESS", 32, ""}, {nullptr, 0, nullptr}};
// The values have gaps (3, 5 and 19 are missing) and start at -1, so a value cannot be used as an
// index into this table.
const ZanEnumMember eval_model_members[] = {
    {"UNKNOWN", -1, ""}, {"QUERY", 0, ""},    {"QUERY_RAW", 1, ""}, {"SHORT", 2, ""},
    {"MEAN", 4, ""},     {"LONG", 6, ""},     {"ENTRY", 7, ""},     {"ENTRY_RAW", 8, ""},
    {"UNION", 9, ""},    {"MAXIMUM", 10, ""}, {"MINIMUM", 11, ""},  {"PRODUCT", 12, ""},
    {"GEO", 13, ""},     {"ERRORS", 14, ""},  {"RAW", 15, ""},      {"REDUNDANT", 16, ""},
    {"PARTIAL", 17, ""}, {"BIAS", 18, ""},    {"VAR", 20, ""},      {nullptr, 0, nullptr}};
// REVERSE is 8 here but 1 in auto_build_members, so an option must be taken from the enum of the
// structure it is meant for.
const ZanEnumMember edit_build_members[] = {{"NO_STRINGS", 1, ""},
                                            {"COMPACT", 2, ""},
                                            {"ALLOW_ALT", 4, ""},
                                            {"REVERSE", 8, ""},
                                            {nullptr, 0, nullptr}};
// NO_GLOB, TRANSPOSE and DONT_RESOLVE have the same values as in recall_members; USE_SEGMENT (32)
// has no counterpart there.
const ZanEnumMember edit_recall_members[] = {{"NO_GLOB", 1, ""},
                                             {"TRANSPOSE", 2, ""},
                                             {"DONT_RESOLVE", 8, ""},
                                             {"USE_SEGMENT", 32, ""},
                                             {nullptr, 0, nullptr}};
// Single bits with gaps: 4 is not used, nor are the bits from 512 to 2048.
const ZanEnumMember multi_build_members[] = {
    {"UNIQUIFY", 1, ""},          {"MAKE_INFO", 2, ""},       {"HAS_PHONETICS", 8, ""},
    {"USE_AUTO", 16, ""},         {"REVERSE_INFO", 32, ""},   {"MULTIPLE", 64, ""},
    {"FAST_SINGLE", 128, ""},     {"OPTIMIZE_HITS", 256, ""}, {"MERGE_ENTRIES", 4096, ""},
    {"HAS_MULTI_SCAN", 8192, ""}, {nullptr, 0, nullptr}};
// After the first two, the values double from 16384 to 4194304. They share only 1 and 2 with
// multi_build_members, where these bits are UNIQUIFY and MAKE_INFO, so build and recall options
// must not be mixed in one number.
const ZanEnumMember multi_recall_members[] = {
    {"NO_GLOB", 1, ""},         {"TRANSPOSE", 2, ""},          {"SINGLE_COUNT_INFO", 16384, ""},
    {"SINGLE", 32768, ""},      {"EXACT", 65536, ""},          {"COMPLETE", 131072, ""},
    {"REEVALUATE", 262144, ""}, {"PHRASE_DETECT", 524288, ""}, {"FULL_REEVAL", 1048576, ""},
    {"NO_TEASER", 2097152, ""}, {"DECOMPOSE", 4194304, ""},    {nullptr, 0, nullptr}};
// The table need not be sorted by value: NO_ALIAS (4) comes last, and Python lists the members in
// this order.
const ZanEnumMember recall_members[] = {
    {"NO_GLOB", 1, "don't consider local alternatives and question marks"},
    {"TRANSPOSE", 2, "allow transposition of adjacent characters for cost 1"},
    {"DONT_RESOLVE", 8, "don't resolve string representations from the index"},
    {"SPLIT_AT_UNMAPPED", 16, "split scan words at unmapped characters"},
    {"NO_ALIAS", 4, "don't use alias entries during recall"},
    {nullptr, 0, nullptr}};
// All six are single bits, so CHAR_POSITIONS | ADD_LITERAL_MATCH is 2 | 8 = 10 and can be taken
// apart again.
const ZanEnumMember scan_graph_members[] = {
    {"ORIGINAL_EDGES", 1, "edges through each adjacent nodes are included in the graph (w/o candidates)"},
    {"CHAR_POSITIONS", 2, "nodes keep track of their character position in the original string"},
    {"ALLOW_COLLECTIONS", 4, "collection candidates are allowed here"},
    {"ADD_LITERAL_MATCH", 8, "add the literal match to candidates as an alias"},
    {"ARTIFICIAL_CANDS", 16, "all candidates on this graph are artificial candidates"},
    {"NO_ALIAS_STRINGS", 32, "do not create strings for alias hits"},
    {nullptr, 0, nullptr}};
// Consecutive values from 0 to 6 that name one shape each; RESCALE | NOT would be 6 again, so they
// cannot be combined.
const ZanEnumMember rescale_members[] = {
    {"IDENTITY", 0, "identity rescaling"}, {"MANDATORY", 1, "mandatory rescaling"},
    {"OPTIONAL", 2, "optional rescaling"}, {"FILTER", 3, "filter rescaling"},
    {"NOT", 4, "not rescaling"},           {"CUSTOM", 5, "custom rescaling"},
    {"RESCALE", 6, "rescale rescaling"},   {nullptr, 0, nullptr}};
// Bits 1 and 2 agree with recall_members, and from 32 on each value is twice the one before.
// DECOMPOSE is 2048 here but 4194304 in multi_recall_members.
const ZanEnumMember word_option_members[] = {
    {"NO_GLOB", 1, "don't consider local alternatives and question marks"},
    {"TRANSPOSE", 2, "allow transposition for cost 1"},
    {"MATCH_LAST", 32, "take the last possible best match for localization"},
    {"LONGEST", 64, "show longest path instead of shortest in localize()"},
    {"SHORTTAB", 128, "display a longer match string in sequence()"},
    {"TABLEAU", 256, "display an even longer match string in sequence()"},
    {"INCL_UNMAP", 512, "unmapped characters go into match, else they go to prefix and suffix"},
    {"EDIT_SEQ", 1024, "control the return of localize to create the edit sequence"},
    {"DECOMPOSE", 2048, "control the return of decomposition parts, pre-, in-, suffix"},
    {"INSERT_PREFIX", 4096, "allow prefixes in TeraWord (leven)"},
    {"INSERT_SUFFIX", 8192, "allow suffixes in TeraWord (leven)"},
    {"DELETE_PREFIX", 16384, "allow prefixes in input string (localize, factor)"},
    {"DELETE_SUFFIX", 32768, "allow suffixes in input string (localize, factor)"},
    {"APPEND_MATCH", 65536, "marking functions for subword and subset add matched positions"},
    {nullptr, 0, nullptr}};

// These infos are not const, because zan_make_int_enum stores the finished class in them.
ZanEnumInfo algorithm = {"Algorithm", "Distance algorithm mode (TeraEval::Mode)", algorithm_members};
ZanEnumInfo auto_build = {"AutoBuildOption", "TeraAuto build options (combinable bitmask)",
                          auto_build_members};
ZanEnumInfo eval_model = {"EvalModel", "Quality evaluation model (TeraEval::Model)", eval_model_members};
ZanEnumInfo edit_build = {"EditBuildOption", "TeraEdit build options (combinable bitmask)",
                          edit_build_members};
ZanEnumInfo edit_recall = {"EditRecallOption", "TeraEdit recall options (combinable bitmask)",
                           edit_recall_members};
ZanEnumInfo multi_build = {"MultiBuildOption", "TeraMulti build options (combinable bitmask)",
                           multi_build_members};
ZanEnumInfo multi_recall = {"MultiRecallOption", "TeraMulti recall options (combinable bitmask)",
                            multi_recall_members};
ZanEnumInfo recall = {"RecallOption", "Recall options for different tera structures (combinable bitmask)",
                      recall_members};
ZanEnumInfo scan_graph = {"ScanGraphOption", "Scan graph construction options (TeraScanGraph::Options)",
                          scan_graph_members};
ZanEnumInfo rescale = {"RescaleShape", "Rescaling shape (RescaleShape)", rescale_members};
ZanEnumInfo word_option = {"WordOption", "TeraWord comparison options (combinable bitmask)",
                           word_option_members};

// Eleven members, seven numbers and then four texts. zan_make_record expects its values in this
// order, so a change here needs the same change wherever the record is filled.
const ZanClassMember localize_members[] = {
    {"norm_quality", ZAN_KIND_INT, "normalized quality (0-255)", nullptr},
    {"raw_value", ZAN_KIND_INT, "raw match value", nullptr},
    {"reason_flags", ZAN_KIND_INT, "reason flags", nullptr},
    {"insert_prefix", ZAN_KIND_INT, "insert prefix length", nullptr},
    {"insert_suffix", ZAN_KIND_INT, "insert suffix index", nullptr},
    {"delete_prefix", ZAN_KIND_INT, "delete prefix length", nullptr},
    {"delete_suffix", ZAN_KIND_INT, "delete suffix index", nullptr},
    {"edit_seq", ZAN_KIND_STR, "edit sequence", nullptr},
    {"input_prefix", ZAN_KIND_STR, "input prefix string", nullptr},
    {"input_match", ZAN_KIND_STR, "input match string", nullptr},
    {"input_suffix", ZAN_KIND_STR, "input suffix string", nullptr},
    {nullptr, 0, nullptr, nullptr}};
// All three are texts, so the kind check in zan_make_record cannot notice two values given in the
// wrong order.
const ZanClassMember localize_map_members[] = {{"prefix", ZAN_KIND_STR, "text before match", nullptr},
                                               {"infix", ZAN_KIND_STR, "matched portion", nullptr},
                                               {"suffix", ZAN_KIND_STR, "text after match", nullptr},
                                               {nullptr, 0, nullptr, nullptr}};
const ZanClassMember phrase_members[] = {
    {"word", ZAN_KIND_STR, "input word", nullptr},
    {"mate", ZAN_KIND_INT, "index of matched compiled word (-1 if unmatched)", nullptr},
    {"match", ZAN_KIND_INT, "match quality", nullptr},
    {nullptr, 0, nullptr, nullptr}};
// The two kinds differ, so values given in the wrong order are refused by the kind check.
const ZanClassMember sequence_members[] = {{"match", ZAN_KIND_INT, "match value", nullptr},
                                           {"edit", ZAN_KIND_STR, "edit sequence", nullptr},
                                           {nullptr, 0, nullptr, nullptr}};
const ZanClassMember split_members[] = {{"string", ZAN_KIND_STR, "decoded string", nullptr},
                                        {"info", ZAN_KIND_INT, "info value", nullptr},
                                        {nullptr, 0, nullptr, nullptr}};
// The kind check can tell the four numbers from the four texts, but not from_pos from to_pos, nor
// prefix from infix.
const ZanClassMember word_match_members[] = {{"from_pos", ZAN_KIND_INT, "start position", nullptr},
                                             {"to_pos", ZAN_KIND_INT, "end position", nullptr},
                                             {"match", ZAN_KIND_INT, "match value", nullptr},
                                             {"quality", ZAN_KIND_INT, "quality (0-255)", nullptr},
                                             {"edit", ZAN_KIND_STR, "edit sequence", nullptr},
                                             {"prefix", ZAN_KIND_STR, "prefix string", nullptr},
                                             {"infix", ZAN_KIND_STR, "infix string", nullptr},
                                             {"suffix", ZAN_KIND_STR, "suffix string", nullptr},
                                             {nullptr, 0, nullptr, nullptr}};
const ZanClassMember words_members[] = {
    {"opt_value", ZAN_KIND_INT, "best match value", nullptr},
    {"opt_index", ZAN_KIND_INT, "index of best match", nullptr},
    {"values", ZAN_KIND_OBJECT, "list of per-word match values", "list[int]"},
    {nullptr, 0, nullptr, nullptr}};

// Not const: create_type writes the member definitions, the count and the finished type into these
// objects.
ZanClass localize_result = {"LocalizeResult", "Result of TeraWord.localize", localize_members};
ZanClass localize_map_result = {"LocalizeMapResult", "Result of TeraMap.localize", localize_map_members};
ZanClass phrase_match = {"PhraseMatch", "Single word result from TeraWords.phrase", phrase_members};
ZanClass sequence_result = {"SequenceResult", "Result of TeraWord.sequence", sequence_members};
ZanClass split_result = {"TeraSplitResult", "Result of tera_split: .string and .info", split_members};
ZanClass word_match_result = {"WordMatchResult", "Result of TeraWord.subword_mark", word_match_members};
ZanClass words_result = {"WordsResult", "Result of TeraWords.leven/lcs/count", words_members};

// The IntEnums of qvzan.dast.
const ZanEnumMember alias_display_members[] = {{"UNKNOWN", 0, "undefined / error"},
                                               {"ALL", 1, "display all local aliases"},
                                               {"FIRST", 2, "display only first alias"},
                                               {"BEST", 3, "display only best alias"},
                                               {"NONE", 4, "display no strings"},
                                               {"EVERYTHING", 5, "display global aliases as local aliases"},
                                               {"HIT", 6, "display only aliases that produced a hit"},
                                               {nullptr, 0, nullptr}};
// The values run from -1 to 17 without a gap. The custom modes follow DETECT, so DETECTn is 6 + n:
// DETECT3 is 9 and DETECT9 is 15.
const ZanEnumMember call_mode_members[] = {{"NOOP", -1, "no operation"},
                                           {"EMPTY", 0, "treating strings as null-pointers"},
                                           {"ARRAYOP", 1, "use array operations instead of method"},
                                           {"EXACT", 2, "exact matching"},
                                           {"COMPLETE", 3, "completion / prefix matching"},
                                           {"APPROX", 4, "approximate matching"},
                                           {"DETECT", 5, "detection mode"},
                                           {"DETECT0", 6, "custom detect mode 0"},
                                           {"DETECT1", 7, "custom detect mode 1"},
                                           {"DETECT2", 8, "custom detect mode 2"},
                                           {"DETECT3", 9, "custom detect mode 3"},
                                           {"DETECT4", 10, "custom detect mode 4"},
                                           {"DETECT5", 11, "custom detect mode 5"},
                                           {"DETECT6", 12, "custom detect mode 6"},
                                           {"DETECT7", 13, "custom detect mode 7"},
                                           {"DETECT8", 14, "custom detect mode 8"},
                                           {"DETECT9", 15, "custom detect mode 9"},
                                           {"FS_DETECT", 16, "free search detection"},
                                           {"FS_COMPLETE", 17, "free search completion"},
                                           {nullptr, 0, nullptr}};
const ZanEnumMember feature_members[] = {
    {"BASIC_FEATURES", 128, ""}, {"ADVANCED_FEATURES", 64, ""}, {nullptr, 0, nullptr}};
// FULL and PARTIAL differ by a single bit (65556 - 65540 = 16), so a mask test for the bits of
// FULL also matches PARTIAL; compare the whole value.
const ZanEnumMember index_members[] = {
    {"INDEX_NONE", 0, ""}, {"FULL", 65540, ""}, {"PARTIAL", 65556, ""}, {nullptr, 0, nullptr}};
const ZanEnumMember interval_members[] = {{"CHANGING", 0, ""}, {"OPTIMIZED", 513, ""}, {nullptr, 0, nullptr}};
// Single bits: strings together with candidates are 1 | 4 = 5.
const ZanEnumMember result_display_members[] = {{"RESULT_STRINGS", 1, "display strings of field results"},
                                                {"RESULT_QUALITIES", 2, "display qualities of field results"},
                                                {"RESULT_CANDS", 4, "display candidates of field results"},
                                                {nullptr, 0, nullptr}};
// The values are distinct bits, listed without regard to their size.
const ZanEnumMember storage_members[] = {{"INDEXED", 8, ""},
                                         {"ORIGINAL", 256, ""},
                                         {"NUMERIC", 2, ""},
                                         {"NOT_AT_ALL", 32, ""},
                                         {nullptr, 0, nullptr}};

ZanEnumInfo alias_display = {"AliasDisplay", "Alias display mode", alias_display_members};
ZanEnumInfo call_mode = {"CallMode", "Session call mode (DastOptions::Call)", call_mode_members};
ZanEnumInfo feature_set = {"FeatureSet", "Field feature set (section 1 of field type)", feature_members};
ZanEnumInfo index_mode = {"IndexMode", "Field indexing mode (section 3 of field type)", index_members};
ZanEnumInfo interval_mode = {"IntervalMode", "Field interval mode (section 2 of field type)",
                             interval_members};
ZanEnumInfo result_display = {"ResultDisplay", "Result display mode", result_display_members};
ZanEnumInfo storage_mode = {"StorageMode", "Field storage mode (section 4 of field type)", storage_members};

}  // namespace

// An enum must be listed here or in zan_dast_enums for zan_enum to find it by name. The null at
// the end takes the place of a length and must stay last.
ZanEnumInfo* const zan_tera_enums[] = {&algorithm,   &auto_build,  &eval_model,   &edit_build,
                                       &edit_recall, &multi_build, &multi_recall, &recall,
                                       &scan_graph,  &rescale,     &word_option,  nullptr};
ZanEnumInfo* const zan_dast_enums[] = {&alias_display, &call_mode,      &feature_set,  &index_mode,
                                       &interval_mode, &result_display, &storage_mode, nullptr};
// Lists pointers, not copies, so what create_type stores is seen by zan_make_record when it is
// given the same object. A null ends this list too.
ZanClass* const zan_tera_records[] = {&localize_result, &localize_map_result, &phrase_match, &sequence_result,
                                      &split_result,    &word_match_result,   &words_result, nullptr};
