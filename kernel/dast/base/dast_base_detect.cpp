// Detector resolution: a detector's lookup of a free-form query turned into a
// scan graph whose edges are per base field (edge tag the field, variant the
// origin), each edge result in that field's own info space.
//
// Resolution runs in two graphs over the nodes of the detector's graph. The
// detector's own edges are taken out and their candidates sorted: those that
// are final go straight back to the detector graph on a field edge (kind 0),
// those that need the field go to a recall graph whose edge kind says what
// to do: RECALL (1 or 2) looks the detected value up again in the field,
// EVALUATE (4) rates the detected infos with the field's query. The recall
// graph's edges are then worked off into the detector graph.
#include <algorithm>
#include <cstring>
#include <string>
#include <memory>

#include "ace/core/exception.h"
#include "ace/core/time_analysis.h"
#include "ace/core/tracer.h"
#include "dast/base/dast_base.h"
#include "dast/base/dast_base_field.h"
#include "dast/base/dast_detector.h"
#include "dast/base/dast_field_recall.h"
#include "dast/method/dast_options.h"
#include "tera/result/query.h"
#include "tera/result/scan_graph.h"

namespace {

// The kinds are bits and can be combined: 3 recalls with the value's own text, 5 recalls with the
// edge text, 7 is 3 plus EVALUATE. Any recall bit sends the edge to recall_edge, so only a plain 4
// reaches evaluate_edge; inside recall_edge the 4 bit merely changes the lookup text and which
// hits are kept.
constexpr uint32_t EDGE_RECALL = 1;       // look the detected value up in the field
constexpr uint32_t EDGE_RECALL_TEXT = 2;  // the value carries its looked-up part
constexpr uint32_t EDGE_EVALUATE = 4;     // rate with the field's query
constexpr uint32_t CAND_DETECT_PARTIAL = 4;

struct GraphDeleter {
    void operator()(TeraScanGraph* g) const { TeraScanGraph::release(g); }
};
using GraphPtr = std::unique_ptr<TeraScanGraph, GraphDeleter>;

// Gives a printable text in every case, so callers can build a std::string from it or search it
// without a null check.
const char* cand_string(const TeraCand* c) {
    if (!c->string) return "%%%UNDEF%%%";
    return *c->string ? c->string : "-BLANK-";
}

// A partial candidate carries no usable infos: the count of -1 together with the special single
// value is the mark, so it has to be tested before the infos are read.
bool is_partial(const TeraCand* c) { return c->count == -1 && c->single == DAST_PARTIAL_INFO; }

// The edge node -> target of field and origin with that kind, made on first
// use (named by the query text between the nodes).
TeraScanGraph::Edge* field_edge(TeraScanGraph* g, int node, int target, int field, uint32_t origin,
                                uint32_t kind) {
    // The kind is part of the key, so a final edge (0) and an edge still to be worked off can lie
    // between the same nodes for the same field and origin without mixing.
    TeraScanGraph::Edge* e = g->find_edge(node, target, field, kind, origin);
    if (e) return e;
    const char* name = g->copy_substring(node, target);
    return g->new_edge(node, target, name ? name : "", field, kind, origin);
}

// A copy of c (infos shared: they live in memory the graph keeps).
TeraCand* copy_cand(const TeraCand* c) {
    TeraCand* out = TeraCand::create_empty(nullptr);
    TeraCand::init_copy(out, c);
    // The copy is linked into another group's list by add_cand, so it must not bring along the
    // link of the list it was copied from.
    out->next = nullptr;
    return out;
}

// Holds what one detector's resolution needs and owns none of it. The searched fields are cut down
// to the detector's own mask in the constructor, so searched() alone decides whether a field takes
// part.
class DetectResolver {
  public:
    DetectResolver(DastBase* base, DastDetector* det, uint64_t search, AceReporter* rep)
        : base_(base), det_(det), search_(search & det->get_field_mask()), rep_(rep) {}

    int resolve_detect_graph(TeraScanGraph* graph, TeraScanGraph* recall);
    int recall_edge(TeraScanGraph* graph, TeraScanGraph::Edge* e, int node);
    int evaluate_edge(TeraScanGraph* graph, TeraScanGraph::Edge* e, int node, int mode);
    uint64_t initials_mask() const;

  private:
    // The range test comes before the shift, as shifting a 64-bit mask by a negative count or by
    // 64 and more is undefined. Code that shifts by a field index after this test relies on it.
    bool searched(int field) const { return field >= 0 && field < 64 && ((search_ >> field) & 1); }
    void slot_mapping(TeraScanGraph* graph, TeraScanGraph* recall, int node, const TeraScanGraph::Edge* e,
                      int q, const TeraCand* c, const char* s);

    DastBase* base_;
    DastDetector* det_;
    uint64_t search_;
    AceReporter* rep_;
};

// Spreads one candidate of an index detector over the fields: for each searched entry, split_infos
// picks that entry's share of the infos. The share goes to the detector graph as final, or to the
// recall graph as EVALUATE if the field is in the evaluate mask.
void DetectResolver::slot_mapping(TeraScanGraph* graph, TeraScanGraph* recall, int node,
                                  const TeraScanGraph::Edge* e, int q, const TeraCand* c, const char* s) {
    const unsigned* infos = nullptr;
    const int n = c->get_infos(&infos);
    for (int k = 0; k < det_->get_num_entries(); ++k) {
        const int field = det_->get_entry(k)->fieldIndex;
        if (!searched(field)) continue;
        const bool again = (det_->get_evaluate_mask() >> field) & 1;
        TeraScanGraph::Edge* out =
            field_edge(again ? recall : graph, node, e->target, field, e->variant, again ? EDGE_EVALUATE : 0);
        if (!out || !out->result) continue;
        unsigned* mapped = nullptr;
        // The mapped infos are put in the arena of the edge that receives them, like the text
        // below, so they last as long as that edge's result. An entry with no share of the infos
        // adds no candidate.
        const int m = det_->split_infos(&mapped, k, n, infos, &out->result->arena);
        if (m <= 0) continue;
        TeraCand* nc = TeraCand::create(out->result->arena.strdup(s), m, mapped);
        if (!(c->flags & TeraCand::FLAG_COLLECTION)) nc->flags &= ~TeraCand::FLAG_COLLECTION;
        // The offset must travel with the infos: evaluate_edge adds it to an info to find the
        // value's string.
        nc->info_offset = c->info_offset;
        out->add_cand(q, nc);
    }
}

// Empties the detector graph of its own edges and sorts their candidates three ways: partial ones,
// those of index detectors, and those whose infos are entry numbers. Both graphs are addressed
// with the same node numbers.
int DetectResolver::resolve_detect_graph(TeraScanGraph* graph, TeraScanGraph* recall) {
    time_analysis_open("RESOLVE_DETECT_GRAPH", 0, ACE_TA_WALL, 1);
    AceTimeSectionEnd end(1);
    const bool indexKind = (det_->flags & DastDetector::TYPE_INDEX) != 0;
    // Infos from the first entry's offset upward belong to fields, smaller ones are extra entries.
    // With no entries, or a negative offset, the threshold is 0 and no info counts as extra.
    const unsigned threshold =
        det_->get_num_entries() > 0 ? unsigned(std::max(det_->get_entry(0)->idOffset, 0)) : 0u;
    for (int node = 0; node < graph->num_nodes; ++node) {
        // The edges are detached before the walk because field_edge adds new edges to this same
        // node; otherwise the finished edges would be taken for detector edges.
        TeraScanGraph::Edge* e = graph->get_node(node)->detach_edges();
        while (e) {
            TeraScanGraph::Edge* next = e->next;
            e->next = nullptr;
            for (TeraCandGroup* g = e->result ? e->result->groups : nullptr; g; g = g->next) {
                const int q = g->quality;
                for (const TeraCand* c = g->head; c; c = c->next) {
                    const char* s = cand_string(c);
                    if (is_partial(c)) {
                        // The text may name any field: look it up in each.
                        for (int f = 0; f < 64; ++f) {
                            if (!searched(f)) continue;
                            // The added bits 1 and 4 without 2 make recall_edge look up the query
                            // text between the nodes, not the candidate's string.
                            TeraScanGraph::Edge* out =
                                field_edge(recall, node, e->target, f, e->variant, e->kind | 5u);
                            if (out) out->add_cand(q, copy_cand(c));
                        }
                        continue;
                    }
                    if (indexKind) {
                        const unsigned* infos = nullptr;
                        const int n = c->get_infos(&infos);
                        bool fieldInfos = false;
                        for (int k = 0; k < n; ++k) {
                            // The scan stops at the first field info, so extra entries count only
                            // when they stand before it. One field info is enough, as slot_mapping
                            // is then given the whole list.
                            const unsigned x = infos[k];
                            if (x >= threshold) {
                                fieldInfos = true;
                                break;
                            }
                            // An extra entry: a field and a penalty.
                            const int f = det_->get_field_of_info(x);
                            // The low byte of an extra info is its penalty. With q 255 and x 788
                            // (3 * 256 + 20) the quality becomes 235; a penalty as large as q
                            // drops the entry.
                            const int qx = q - int(x % 256);
                            if (!searched(f) || qx <= 0) continue;
                            TeraScanGraph::Edge* out = field_edge(graph, node, e->target, f, e->variant, 0);
                            if (out) out->add_cand(qx, TeraCand::create_placeholder(out->result->arena.strdup(s)));
                        }
                        if (fieldInfos) slot_mapping(graph, recall, node, e, q, c, s);
                        continue;
                    }
                    // Other detectors: every info names a field slot.
                    const unsigned* infos = nullptr;
                    const int n = c->get_infos(&infos);
                    for (int k = 0; k < n; ++k) {
                        // Here an info is an entry number, not a record. One candidate with infos
                        // 0 and 2 is thus copied to the recall edges of both entries' fields, if
                        // both are searched.
                        const DastDetectorEntry* entry = det_->get_entry(int(infos[k]));
                        if (!entry || !searched(entry->fieldIndex)) continue;
                        const bool again = (det_->get_evaluate_mask() >> entry->fieldIndex) & 1;
                        // Both kinds recall with the candidate's own text. The 4 bit in 7 makes
                        // recall_edge keep hits without infos, which it removes for kind 3.
                        TeraScanGraph::Edge* out =
                            field_edge(recall, node, e->target, entry->fieldIndex, e->variant, again ? 7u : 3u);
                        if (out) out->add_cand(q, copy_cand(c));
                    }
                }
            }
            // The copied candidates share infos that live in this arena, so the graph must take it
            // over before the edge is deleted.
            if (e->result) graph->mem.adopt(e->result->arena);
            delete e;
            e = next;
        }
    }
    return 0;
}

}  // namespace

// Scales a lookup's result by the quality of the detection, from 0 to 255, and returns the number
// of groups left. With detected 200 every group loses 55: 255 becomes 200, 240 becomes 185, and 50
// is dropped. On 0 the result is empty and the caller deletes it.
int dast_lower_detected_groups(TeraResult* r, int detected, bool best_only) {
    const int drop = 255 - detected;
    // Taken before the loop, since the comparison below is with the qualities as they were before
    // lowering.
    const int best = r->best_quality();
    TeraCandGroup** link = &r->groups;
    int left = 0;
    int lowest = 255;
    while (TeraCandGroup* g = *link) {
        const int nq = int(g->quality) - drop;
        if (nq <= 0 || g->count == 0 || (best_only && g->quality != best)) {
            *link = g->next;
            // The group is cut from the chain first, so that destroying it cannot reach the groups
            // behind it.
            g->next = nullptr;
            TeraCandGroup::destroy(g);
            continue;
        }
        g->quality = uint8_t(nq);
        lowest = std::min(lowest, nq);
        ++left;
        link = &g->next;
    }
    r->recount_all();
    // The bounds must follow the lowered groups. If the lowest is now 185, a min_value of 200
    // becomes 185 and a best_rejected of 190 becomes 184, so no kept group lies at or below the
    // rejected mark.
    if (left && r->min_value > lowest) r->min_value = lowest;
    if (left && r->best_rejected >= lowest) r->best_rejected = lowest > 0 ? lowest - 1 : 0;
    return left;
}

namespace {

// Looks each detected value up in the edge's field and puts the hits on the field's final edge
// (kind 0), their quality lowered by that of the detection. Returns -1 if the field, the result or
// a new edge is lacking; finding nothing is no failure. The caller still owns e.
int DetectResolver::recall_edge(TeraScanGraph* graph, TeraScanGraph::Edge* e, int node) {
    DastBaseField* field = base_->get_field(e->tag);
    if (!field) return -1;
    const char* text = graph->copy_substring(node, e->target);
    if (!text) text = "";
    if (get_trace_flag("DETECTOR_RESOLVE_VERBOSE"))
        time_analysis_printf(ACE_TA_WALL, 0, "Recall edge %s on Field %s", text, field->get_name());
    TeraResult* hits = e->result;
    if (!hits) return ace_check_failed(__FILE__, __LINE__, "hit_result = edge->get_result()", 0, -1);
    const bool indexKind = (det_->flags & DastDetector::TYPE_INDEX) != 0;
    const bool hasValues = (field->fieldType & DastFieldFlags::HAS_VALUES) != 0;
    for (TeraCandGroup* g = hits->groups; g; g = g->next) {
        const int q = g->quality;
        for (const TeraCand* c = g->head; c; c = c->next) {
            const char* s = cand_string(c);
            TeraResult* r = nullptr;
            if (hasValues) {
                std::string lookup = text;
                std::string part = text;
                // Kind 5 looks up the edge text itself. Otherwise the candidate is split at its
                // first bar: "smith|smyth" looks up "smith" and keeps "smyth" as the matched part;
                // without a bar the whole string is looked up and the edge text is the part.
                if (!((e->kind & EDGE_EVALUATE) && !(e->kind & EDGE_RECALL_TEXT))) {
                    const char* bar = std::strchr(s, '|');
                    lookup = bar ? std::string(s, size_t(bar - s)) : std::string(s);
                    part = bar ? std::string(bar + 1) : std::string(text);
                }
                GraphPtr fg(field->full_scan(lookup.c_str(), DastOptions::APPROX, 0, rep_));
                if (fg) r = fg->collapse();
                if (r) {
                    for (TeraCandGroup* rg = r->groups; rg; rg = rg->next) {
                        TeraCand** link = &rg->head;
                        while (TeraCand* rc = *link) {
                            const unsigned* infos = nullptr;
                            if (!(e->kind & EDGE_EVALUATE) && rc->get_infos(&infos) == 0) {
                                *link = rc->next;
                                // The count has to follow the removal at once, because
                                // dast_lower_detected_groups drops a group by its count of 0.
                                --rg->count;
                                delete rc;
                                continue;
                            }
                            // Hits take the form value, bar, matched part, the same form
                            // evaluate_edge gives its candidates.
                            const std::string joined = std::string(cand_string(rc)) + "|" + part;
                            rc->string = r->arena.strdup(joined.c_str());
                            link = &rc->next;
                        }
                    }
                    // The scan ran on the lookup text, which can differ from the query, so the
                    // result is set back to the words between the nodes.
                    r->query_text = r->arena.strdup(text);
                    // For an index detector only the best group of the lookup survives; other
                    // detectors keep every group whose lowered quality is still above 0.
                    if (dast_lower_detected_groups(r, q, indexKind) == 0) {
                        delete r;
                        r = nullptr;
                    }
                }
            }
            // The first candidate with hits gives its result to a new edge, later ones are merged
            // into it; r is handed over either way. Without hits, a field with primary access
            // drops the candidate silently.
            if (r) {
                TeraScanGraph::Edge* out = graph->find_edge(node, e->target, e->tag, 0, e->variant);
                if (!out) {
                    out = graph->new_edge(node, e->target, text, e->tag, 0, e->variant);
                    if (!out) {
                        delete r;
                        return -1;
                    }
                    if (graph->options & TeraScanGraph::NO_ALIAS_STRINGS) r->flags |= TeraResult::FLAG_PHONETIC_TEXT;
                    out->replace_result(r);
                } else {
                    out->merge_result(r);
                }
            } else if (!(field->fieldType & DastFieldFlags::PRIMARY_ACCESS)) {
                // A field without index cannot rule the value out: every record.
                TeraScanGraph::Edge* out = field_edge(graph, node, e->target, e->tag, e->variant, 0);
                if (!out) return -1;
                const char* ns = out->result->arena.strdup(s);
                TeraCand* nc;
                // A non-basic field with values gets an unresolved candidate marked as partial,
                // any other field a plain placeholder. Both keep the detection's quality q, as no
                // lookup has lowered it.
                if (!field->is_basic() && hasValues) {
                    nc = TeraCand::create_unresolved(ns);  // the partial mark
                    nc->flags |= CAND_DETECT_PARTIAL;
                } else {
                    nc = TeraCand::create_placeholder(ns);
                }
                out->add_cand(q, nc);
            }
        }
    }
    return 0;
}

// Rates records the detector has already found: each info's string is read from the field and
// scored by the field's query for the edge text. The score replaces the detector's quality, and
// infos without a string or with a score of 0 or less are left out.
int DetectResolver::evaluate_edge(TeraScanGraph* graph, TeraScanGraph::Edge* e, int node, int mode) {
    DastBaseField* field = base_->get_field(e->tag);
    if (!field) return -1;
    const char* text = graph->copy_substring(node, e->target);
    if (!text) text = "";
    if (get_trace_flag("DETECTOR_RESOLVE_VERBOSE"))
        time_analysis_printf(ACE_TA_WALL, 0, "Evaluate edge %s on Field %s", text, field->get_name());
    int m = mode;
    // Only an edge reaching the last node holds the end of the query and is rated as a completion.
    // With 4 nodes, target 3 gives COMPLETE and target 2 gives APPROX.
    if (mode == DastOptions::FS_COMPLETE)
        m = e->target < graph->num_nodes - 1 ? DastOptions::APPROX : DastOptions::COMPLETE;
    else if (mode == DastOptions::FS_DETECT)
        m = DastOptions::APPROX;
    TeraResult* hits = e->result;
    if (!hits) return ace_check_failed(__FILE__, __LINE__, "result = edge->get_result()", 0, -1);
    TeraScanGraph::Edge* out = field_edge(graph, node, e->target, e->tag, e->variant, 0);
    if (!out) return -1;
    TeraQuery* query = field->eval(text, m, false, rep_);
    const char* qs = out->result->query_text ? out->result->query_text : text;
    for (TeraCandGroup* g = hits->groups; g; g = g->next) {
        for (const TeraCand* c = g->head; c; c = c->next) {
            const unsigned* infos = nullptr;
            const int n = c->get_infos(&infos);
            for (int k = 0; k < n; ++k) {
                const unsigned x = infos[k];
                // Info and offset add up to the string's number, in 64 bits so that a negative
                // offset works: offset 1000 and info 5 read string 1005. The new candidate keeps
                // the two apart, as the old one did.
                const char* v = field->get_string(unsigned(int64_t(c->info_offset) + x), &out->result->arena);
                if (!v) continue;
                const int score = query ? query->eval(v) : 0;
                if (score <= 0) continue;
                const std::string joined = std::string(v) + "|" + qs;
                TeraCand* nc = TeraCand::create_unresolved(out->result->arena.strdup(joined.c_str()));
                nc->set_single(x);
                nc->info_offset = c->info_offset;
                out->add_cand(score, nc);
            }
        }
    }
    if (query) query->release();
    return 0;
}

// Collects the searched fields that have an entry with the lowest bit of initials set; one such
// entry is enough for a field.
uint64_t DetectResolver::initials_mask() const {
    uint64_t mask = 0;
    for (int k = 0; k < det_->get_num_entries(); ++k) {
        const DastDetectorEntry* entry = det_->get_entry(k);
        if (searched(entry->fieldIndex) && (entry->initials & 1)) mask |= uint64_t(1) << entry->fieldIndex;
    }
    return mask;
}

}  // namespace

// Runs one detector and returns a graph the caller owns. It gives null for an unknown detector, a
// null query, a failed detection or any edge that fails; initial_fields is written only on
// success.
TeraScanGraph* DastBase::detector_resolve(int i, const char* query, uint64_t search_fields, int mode,
                                          uint64_t* initial_fields, AceReporter* rep) {
    DastDetector* det = get_detector(i);
    if (!det || !query) return nullptr;
    GraphPtr graph(det->detect(query, mode, rep));
    if (!graph) return nullptr;
    DetectResolver resolver(this, det, search_fields, rep);
    // The recall graph needs the same nodes as the detector graph, because its edges are later
    // worked off by node number into that graph.
    GraphPtr recall(TeraScanGraph::copy_settings(graph.get(), true));
    if (!recall) return nullptr;
    {
        time_analysis_open("DETECTOR_RESOLVE", 0, ACE_TA_WALL, 1);
        AceTimeSectionEnd end(1);
        if (resolver.resolve_detect_graph(graph.get(), recall.get()) < 0) {
            ace_check_failed("dast_base_detect", __LINE__, "resolver.resolve_detect_graph(graph, &recall_graph)",
                             -1, -1);
            return nullptr;
        }
    }
    {
        time_analysis_open("DETECTOR_FIELD_RESOLVE", 0, ACE_TA_WALL, 1);
        AceTimeSectionEnd end(1);
        for (int node = 0; node < recall->num_nodes; ++node) {
            TeraScanGraph::Edge* e = recall->get_node(node)->detach_edges();
            int rc = 0;
            while (e) {
                TeraScanGraph::Edge* next = e->next;
                e->next = nullptr;
                // After a failure the remaining edges are no longer worked off but still freed,
                // since the detached list belongs to this loop. The return therefore waits until
                // the list is empty.
                if (rc >= 0) {
                    // The recall bits are tested first, so kinds 5 and 7 are looked up and not
                    // rated, although they carry the EVALUATE bit.
                    if (e->kind & (EDGE_RECALL | EDGE_RECALL_TEXT))
                        rc = resolver.recall_edge(graph.get(), e, node);
                    else if (e->kind & EDGE_EVALUATE)
                        rc = resolver.evaluate_edge(graph.get(), e, node, mode);
                }
                if (e->result) graph->mem.adopt(e->result->arena);
                delete e;
                e = next;
            }
            if (rc < 0) return nullptr;
        }
    }
    const uint64_t initials = resolver.initials_mask();
    if (initial_fields) *initial_fields = initials;
    // The recall graph is released on return, so its memory moves to the returned graph, which may
    // still refer to it.
    graph->mem.adopt(recall->mem);
    return graph.release();
}

// Resolves every detector that shares a field with mask and merges their graphs into the first
// one. A single failure discards all and leaves initial untouched; if no detector matches, the
// result is also null, but initial is set to 0.
TeraScanGraph* DastBase::resolve_detectors(const char* query, uint64_t mask, int mode, uint64_t* initial,
                                           AceReporter* rep) {
    GraphPtr all;
    uint64_t initials = 0;
    for (int i = 0; i < numDetectors; ++i) {
        DastDetector* det = get_detector(i);
        if (!det || !(det->get_field_mask() & mask)) continue;
        time_analysis_printf(ACE_TA_WALL, 0, "Resolving detector '%s'", det->get_name() ? det->get_name() : "");
        uint64_t one = 0;
        GraphPtr graph(detector_resolve(i, query, mask, mode, &one, rep));
        if (!graph) {
            ace_check_failed("dast_base_detect", __LINE__,
                             "graph = detector_resolve(i, query, search_fields, mode, initial_fields, rep)", 0, -1);
            return nullptr;
        }
        initials |= one;
        if (!all)
            all = std::move(graph);
        else
            all->merge_positions(graph.release());
    }
    if (initial) *initial = initials;
    return all.release();
}
