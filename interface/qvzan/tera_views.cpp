// The parameter kinds, constructors and views shared by the string-table,
// result and scan-graph types.
#include "qvzan/tera_views.h"

#include <unordered_map>

#include "ace/core/reporter.h"

bool zt_is(PyObject* o, const char* type_name) {
    ZanTypeInfo& info = zan_type_info(type_name);
    return info.type && o && Py_TYPE(o) == info.type;
}

namespace {

// The change counts of edge results by the kernel result's address (see
// zt_result_changed). They start far above any generation an edge view
// takes, so that a result view never agrees with its edge by chance and its
// link is always checked against its count. Python calls hold the
// interpreter lock, which guards the table.
constexpr uint64_t kEdgeResultBase = uint64_t(1) << 62;
std::unordered_map<const void*, uint64_t>& edge_result_counts() {
    static std::unordered_map<const void*, uint64_t> counts;
    return counts;
}
uint64_t edge_result_count(const void* result) {
    auto it = edge_result_counts().find(result);
    return it == edge_result_counts().end() ? kEdgeResultBase : it->second;
}
bool is_edge_result(PyObject* view) {
    const ZanObject* z = reinterpret_cast<ZanObject*>(view);
    return zt_is(view, "TeraResult") && z->owner && zt_is(z->owner, "TeraScanEdge");
}

// The two links that do not compare generations (see tera_views.h); an
// edge's result compares its change count instead.
bool zt_loose(PyObject* view) {
    const ZanObject* z = reinterpret_cast<ZanObject*>(view);
    if (zt_is(view, "TeraScanNode")) {
        return true;
    }
    if (is_edge_result(view)) {
        return z->generation == edge_result_count(z->kernel);
    }
    // A search's result or scan graph against the structure searched.
    if (zt_is(view, "TeraResult") || zt_is(view, "TeraScanGraph")) {
        const ZanObject* owner = reinterpret_cast<ZanObject*>(z->owner);
        return owner->generation / ZT_DATA_STEP == z->generation / ZT_DATA_STEP;
    }
    return false;
}

}  // namespace

PyObject* zt_get_object(ZanArgs& a, const char* name, const char* type_name, const char* description) {
    PyObject* result = nullptr;
    a.read_binding(ZanArgs::REQUIRED, &zan_type_info(type_name), type_name, name, description, &result,
                   ZanArgs::ZAN_GAP | ZanArgs::ZAN_EMPTY_FOREIGN, zt_loose);
    return result;  // pinned for the call: its kernel object stays
}

AceReporter* zt_get_report(ZanArgs& a, const char* description) {
    void* result = a.read_binding(ZanArgs::OPTIONAL, &zan_type_info("AceReporter"), "AceReporter", "report",
                                  description, nullptr, ZanArgs::ZAN_EMPTY_FOREIGN);
    return result ? static_cast<AceReporter*>(result) : AceReporter::use_default();
}

void* zt_self(ZanArgs& a, PyObject* self, const char* type_name) {
    return a.get_self(self, &zan_type_info(type_name), type_name, zt_loose);
}

PyObject* zt_view(ZanArgs& a, const char* type_name, void* kernel, PyObject* owner) {
    if (!kernel) {
        Py_INCREF(zan_cache.none);
        return zan_cache.none;
    }
    bool borrowed = a.borrowed;
    a.borrowed = true;
    PyObject* o = a.object_result(&zan_type_info(type_name), type_name, kernel, nullptr, owner);
    a.borrowed = borrowed;
    if (o && is_edge_result(o)) {
        reinterpret_cast<ZanObject*>(o)->generation = edge_result_count(kernel);
    }
    return o;
}

void zt_result_changed(PyObject* result) {
    ZanObject* z = reinterpret_cast<ZanObject*>(result);
    if (!is_edge_result(result)) {
        z->generation++;
        return;
    }
    uint64_t& count = edge_result_counts().try_emplace(z->kernel, kEdgeResultBase).first->second;
    z->generation = ++count;
}

PyObject* zt_owned(ZanArgs& a, const char* type_name, void* kernel, void (*deleter)(void*)) {
    return a.object_result(&zan_type_info(type_name), type_name, kernel, deleter, nullptr);
}
