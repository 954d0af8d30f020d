// The natives of TeraScanGraph, TeraScanNode and TeraScanEdge: the candidates
// of a split query per stretch, walked node by node and edge by edge.
//
// A node is a borrowed object of its graph (the node array lives as long as
// the graph). Edges are views that record the graph's generation: detaching
// a node's edge list raises it, so edges reached before are refused as stale.
// The head of a detached list owns the whole list: closing it deletes every
// edge of the list with its result. The result of an edge is a borrowed
// object of that edge, whose groups and candidates are views of the result;
// every Java object of one edge's result shares one generation.
#include <mutex>
#include <unordered_map>

#include "com_tallimar_rin_TeraScanEdge.h"
#include "com_tallimar_rin_TeraScanGraph.h"
#include "com_tallimar_rin_TeraScanNode.h"
#include "rin/convert.h"
#include "rin/rin.h"
#include "rin_classes.h"
#include "tera/result/scan_graph.h"
#include "tera_natives.h"

namespace {

using Graph = TeraScanGraph;
using Node = TeraScanGraph::Node;
using Edge = TeraScanGraph::Edge;

constexpr const char* kEdgePath = RIN_PACKAGE "TeraScanEdge";

// The first Java wrapper made for an edge's result is its home: every later
// wrapper of the same result borrows from it, so that all of them, and the
// groups and candidates walked from any of them, share the one generation
// that changes of the result raise.
class EdgeResultWrap : public RinTypeWrap<TeraResult> {
  public:
    EdgeResultWrap(TeraResult* result, RinWrap* edge);
    ~EdgeResultWrap() override;

  private:
    const TeraResult* key_;  // the result (object is cleared on release)
};

std::mutex homes_lock;
std::unordered_map<const TeraResult*, EdgeResultWrap*>& homes() {
    static auto* map = new std::unordered_map<const TeraResult*, EdgeResultWrap*>;
    return *map;
}

EdgeResultWrap::EdgeResultWrap(TeraResult* result, RinWrap* edge)
    : RinTypeWrap<TeraResult>(RIN_PACKAGE "TeraResult", result, 0, edge, 0, nullptr), key_(result) {
    std::lock_guard<std::mutex> hold(homes_lock);
    homes().emplace(result, this);
}

EdgeResultWrap::~EdgeResultWrap() {
    std::lock_guard<std::mutex> hold(homes_lock);
    auto it = homes().find(key_);
    if (it != homes().end() && it->second == this) {
        homes().erase(it);
    }
}

// The live home of result with one reference held for the caller, or null.
RinWrap* hold_home(const TeraResult* result) {
    std::lock_guard<std::mutex> hold(homes_lock);
    auto it = homes().find(result);
    if (it == homes().end()) {
        return nullptr;
    }
    try {
        it->second->reference();
    } catch (...) {
        return nullptr;  // going: its destructor waits for the lock
    }
    return it->second;
}

// The owner of a detached edge list: the head and every edge behind it, each
// with its result.
void delete_edge_list(Edge* e) {
    while (e) {
        Edge* next = e->next;
        delete e;
        e = next;
    }
}

// The graph's option bits of the five switches. The graph copies the query
// into its own memory.
uint32_t graph_options(bool originalEdges, bool charPositions, bool allowCollections, bool addLiteralMatch,
                       bool artificialCands) {
    auto bit = [](bool on, uint32_t b) { return on ? b : 0u; };
    return bit(originalEdges, Graph::ORIGINAL_EDGES) | bit(charPositions, Graph::CHAR_POSITIONS) |
           bit(allowCollections, Graph::ALLOW_COLLECTIONS) | bit(addLiteralMatch, Graph::ADD_LITERAL_MATCH) |
           bit(artificialCands, Graph::ARTIFICIAL_CANDS);
}

// detachEdgeList: the node's edge list, handed over with its own deleter.
jobject detach_edges(RinCallFrame& frame, Node* node) {
    RinWrap* w = frame.wrap;
    Edge* head = node->detach_edges();
    if (head && w->parent) {
        w->parent->bump_generation();  // edges reached from the graph may now be in the detached list
    }
    // The list's results still read the infos of the structure the graph
    // was scanned in: the head keeps it alive and goes stale when it is
    // loaded or rebuilt, as the graph does.
    RinWrap* home = w->parent ? w->parent->data_home : nullptr;
    if (!head || !home || frame.env->ExceptionCheck()) {
        return rin_return_object<Edge>(frame, head, kEdgePath, &delete_edge_list);
    }
    auto* hw = new RinTypeWrap<Edge>(kEdgePath, head, 1, nullptr, 0, &delete_edge_list);
    hw->keep_source(home);
    return rin_new_java_object_raw(frame.env, kEdgePath, hw);
}

// getResult: the edge's result, a view with a home of its own.
jobject edge_result(RinCallFrame& frame, Edge* e) {
    if (!e->result) {
        return nullptr;
    }
    RinWrap* w;
    if (RinWrap* home = hold_home(e->result)) {
        // A stale home (its edge was detached and freed since, and the
        // address came back) makes the new object refused as stale too.
        w = new RinTypeWrap<TeraResult>(RIN_PACKAGE "TeraResult", e->result, 0, home, 0, nullptr);
        home->unreference(false);
    } else {
        w = new EdgeResultWrap(e->result, frame.wrap);
    }
    return rin_new_java_object_raw(frame.env, RIN_PACKAGE "TeraResult", w);
}

}  // namespace

#include "rin_rows_TeraScanGraph.inc"

#include "rin_rows_TeraScanNode.inc"

#include "rin_rows_TeraScanEdge.inc"
