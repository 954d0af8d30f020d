// DareLogic: the logic of a combination, parsed from a logic string over field
// names into a tree; DareLogicEval: its compiled form, which turns the values
// of a record's fields into one value per node with incremental propagation.
//
// Node kinds, written as, and their meaning over records / over values:
//   0 none                  no list / 0
//   1 field     a name      the field's records / the field's value
//   2 and       &           intersection / sum
//   3 or        |           union / maximum of the children, each scaled to
//                           the node's weight
//   4 plus-or   :           union / as or, inside a plus-and
//   5 plus-and  (made by :) its one child's records / blend of average and
//                           maximum of the plus-or's children
//   6 not       !           complement / the node's weight x 255 minus the
//                           child's value
//
// Grammar (parse_recursive reads from the start of the text): a space is
// skipped; `!` makes the node a not-node over the operand that follows; `&`,
// `|`, `:` set the node's kind (a different kind already set is reported and
// fails unless permissive) and parse the next operand into a new child; `(`
// parses a new child; `)` ends the node, which takes over a single child
// unless it is a not-node or a plus-and; anything else is a name up to the
// first of ( ) , & | : and makes the node a field node. The first `:` of a
// node without kind turns it into "<PLUS_AND>" over a "<PLUS_OR>" that takes
// the node's children. Ids are numbered from the root (0): a node, then its
// following siblings, then the children, so the children of a node have
// consecutive ids.
//
// Node values are 64-bit, so vetoed fields (-1000000 x weight) add up
// without overflow; every division of the propagation is guarded against 0.
#pragma once

#include <cstdint>
#include <vector>

#include "ace/core/mem.h"
#include "dast/method/dast_info_list.h"

class AceReporter;

// A set of logic node ids 0..127.
struct DareMask {
    uint64_t lo = 0, hi = 0;

    static DareMask bit(int i) {
        DareMask m;
        m.set(i);
        return m;
    }
    bool test(int i) const { return i >= 0 && i < 128 && ((i < 64 ? lo >> i : hi >> (i - 64)) & 1); }
    void set(int i) {
        if (i >= 0 && i < 64) lo |= uint64_t(1) << i;
        if (i >= 64 && i < 128) hi |= uint64_t(1) << (i - 64);
    }
    void reset(int i) {
        if (i >= 0 && i < 64) lo &= ~(uint64_t(1) << i);
        if (i >= 64 && i < 128) hi &= ~(uint64_t(1) << (i - 64));
    }
    bool empty() const { return lo == 0 && hi == 0; }
    DareMask operator|(const DareMask& o) const { return {lo | o.lo, hi | o.hi}; }
    DareMask& operator|=(const DareMask& o) {
        lo |= o.lo;
        hi |= o.hi;
        return *this;
    }
    bool operator==(const DareMask& o) const { return lo == o.lo && hi == o.hi; }
};

enum DareLogicKind {
    DARE_LOGIC_NONE = 0,
    DARE_LOGIC_FIELD = 1,
    DARE_LOGIC_AND = 2,
    DARE_LOGIC_OR = 3,
    DARE_LOGIC_PLUS_OR = 4,
    DARE_LOGIC_PLUS_AND = 5,
    DARE_LOGIC_NOT = 6,
};

// The most node ids the masks cover.
constexpr int DARE_LOGIC_MAX_NODES = 128;

struct DareLogicNode {
    int kind = DARE_LOGIC_NONE;
    int numChildren = 0;
    DareLogicNode* parent = nullptr;
    DareLogicNode* next = nullptr;   // next sibling
    DareLogicNode* child = nullptr;  // first child
    const char* name = nullptr;      // in the logic's arena
    int id = -1;
};

class DareLogic {
  public:
    // A root named "root" (kind 0, id 0), node count 1, the process-wide plus
    // weight.
    DareLogic();
    DareLogic(const DareLogic& other);
    DareLogic& operator=(const DareLogic&) = delete;
    ~DareLogic();

    // Copies node count, plus weight and the whole tree of other.
    void copy(const DareLogic& other);
    // Deletes the tree: no root, node count 0, the global plus weight again.
    void clear();

    // Parses text into a new tree. -1 for a text shorter than 3 characters
    // (the tree is kept), for a parse failure, for text left after the
    // parse, a field name used twice or an empty name, and for more than 128
    // nodes (after the warning "Too many logic nodes found. Some fields might
    // not work properly"); the tree is then a bare root again. permissive
    // wraps the text in "(" and ")" and accepts kind changes (reported).
    int set_logic(const char* text, bool permissive, AceReporter* rep);
    // Parses text into node; the characters consumed, or -1.
    int parse_recursive(DareLogicNode* node, const char* text, bool permissive, AceReporter* rep);
    // Appends a child of kind 0 with that name; null when another node
    // already bears the name (a null name is never refused).
    DareLogicNode* add_child(DareLogicNode* node, const char* name);
    // The id of the first node (depth first) named name; -1 when none.
    int find_id(const char* name) const;
    // The names of the field nodes, at most capacity of them into out; their
    // total number.
    int get_field_names(const char** out, int capacity) const;
    // Field-node ids under node: a field gives its bit when all is set; other
    // nodes pass all on to children of kind field or and, and set it for the
    // others.
    DareMask get_mask(const DareLogicNode* node, bool all) const;
    // The fields that a selection of the fields in mask pulls along (see the
    // implementation); *outGroup (optional) the id of the single top-level
    // group met, else 0.
    DareMask pull_mask(DareMask mask, int* outGroup) const;

    // Record sets: lists holds one DastInfoList per node id (num_nodes()
    // entries) and known the nodes that have a list. A node takes its one
    // child list (shared; a not-node its complement within [1, limit)), the
    // intersection (and) or union (or, plus-or) of several, or is absent
    // without any. Each returns the new known mask and stores the root's list
    // in *out (absent when the root has none). Time section "SELECT".
    DareMask select(DastInfoList* out, DastInfoList* lists, DareMask known, int id, const DastInfoList& list,
                    uint32_t limit, AceAttach* arena) const;
    DareMask unselect(DastInfoList* out, DastInfoList* lists, DareMask known, int id, uint32_t limit,
                      AceAttach* arena) const;
    DareMask select_all(DastInfoList* out, DastInfoList* lists, DareMask known, uint32_t limit,
                        AceAttach* arena) const;

    // The process-wide plus weight (percent, default 80): 0..100 are taken,
    // others refused; returns the setting in force afterwards.
    static int set_plus_weight(int percent);
    static int get_plus_weight();

    const DareLogicNode* root() const { return root_; }
    int num_nodes() const { return numNodes_; }
    int plus_weight() const { return plusWeight_; }
    // The node of an id; null outside 0..num_nodes()-1.
    const DareLogicNode* node(int id) const {
        return id >= 0 && id < int(byId_.size()) ? byId_[size_t(id)] : nullptr;
    }

  private:
    DareLogicNode* new_node(DareLogicNode* parent, const char* name);
    void delete_tree(DareLogicNode* node);
    DareLogicNode* copy_tree(const DareLogicNode* node, DareLogicNode* parent);
    int set_logic_id(DareLogicNode* node, int id, DareLogicNode* parent);
    void index_nodes();
    void reset_root();
    // Recomputes lists[node] from its children; whether the node has a list.
    bool combine(const DareLogicNode* node, DastInfoList* lists, DareMask* known, uint32_t limit,
                 AceAttach* arena) const;
    static DareMask root_list(DastInfoList* out, const DastInfoList* lists, DareMask known);
    DareMask update_path(DastInfoList* out, DastInfoList* lists, DareMask known, int id, uint32_t limit,
                         AceAttach* arena) const;

    AceAttach arena_;                   // node names
    DareLogicNode* root_ = nullptr;     // the tree; null after clear
    int numNodes_ = 0;                  // ids 0..numNodes_-1
    int plusWeight_ = 80;               // percent, copied from the global setting
    std::vector<DareLogicNode*> byId_;  // node of each id
};

// The compiled logic used by the evaluation.
class DareLogicEval {
  public:
    // Leaf flags.
    static constexpr int FLAG_COUNTS = 0x1;  // counts in maxima and averages
    static constexpr int FLAG_INTERVAL = 0x2;
    static constexpr int FLAG_CAP1 = 0x4;
    static constexpr int FLAG_CAP2 = 0x8;
    static constexpr int FLAG_MINIMUM = 0x10;  // base at the result's minimum or empty query
    static constexpr int FLAG_GRAPH = 0x40;
    static constexpr int FLAG_LATE = 0x80;  // a field with an empty query
    static constexpr int FLAG_CACHED = 0x100;

    struct Node {
        int kind;
        int id;
        int numChildren;
        int firstChild;  // position; -1 for a leaf
        int parent;      // position; -1 for the root
        int64_t baseValue;
        int flags;
        int64_t weight;  // a leaf's field weight; other nodes their maximum
    };

    DareLogicEval() = default;
    DareLogicEval(const DareLogicEval&) = delete;
    DareLogicEval& operator=(const DareLogicEval&) = delete;

    // Compiles the nodes that matter to the field ids in fields (all field
    // nodes when fields is empty). 0, or -1 for a logic without root.
    int compile(const DareLogic& logic, DareMask fields);
    // -1 for an id that is not a compiled leaf. Under a not-node the base
    // value becomes 0.
    int set_leaf(int id, int64_t baseValue, int64_t weight, int flags);
    // Node weights (maxima) and sums; the root's weight in *total.
    int compute_maxima(int64_t* total);
    // Builds the early and late leaf lists.
    int order_leaves();
    // Every node's value from the leaves' base values; values has
    // num_values() entries (the last is the late-leaves-reset flag, set to 0).
    int base_values(int64_t* values) const;
    int64_t root_value(const int64_t* values) const { return n_ > 0 ? values[0] : 0; }
    // Sets a leaf (a value equal to its base value is raised by 1) and
    // propagates. -1 for an id that is not a compiled leaf.
    int set_value(int64_t* values, int id, int64_t v) const;
    // True when the root's value never falls as leaf id's value rises: the
    // leaf and every node above it have no negative weight, every node above
    // it is an and, or, plus-or or plus-and node, and the plus logic is not
    // updated in two steps. False for an id that is not a compiled leaf.
    bool root_rises_with(int id) const;
    // Puts a leaf's base value back and propagates.
    int reset_value(int64_t* values, int id) const;
    // Resets the leaves ids[i] of the set bits i (below count) of mask.
    int reset_leaves(int64_t* values, uint64_t mask, const int* ids, int count) const;
    // Once per values array: every late leaf back to its base value; 1, or 0
    // when already done.
    int reset_late_leaves(int64_t* values) const;
    // The first early (late) leaf, in list order, still at its base value;
    // -1 when none (late: -2 once the late leaves were reset).
    int first_unknown_early(const int64_t* values) const;
    int first_unknown_late(const int64_t* values) const;

    // The position of the first leaf of a flat plus logic: the root a
    // plus-and over one plus-or whose children are all leaves (the plus form
    // over a list of fields), updated in one step, its maxima computed; -1
    // for any other logic. Its leaves lie at the positions from there on,
    // one per child of the plus-or (flat_plus_leaves of them).
    int flat_plus_first() const { return flatFirst_; }
    int flat_plus_leaves() const { return int(flatWeights_.size()); }
    // For a flat plus logic: the root's value were its leaves to hold
    // leaves[0 .. flat_plus_leaves()) (the value setting each would
    // propagate to the root), in one pass over them: the plus-and's rule
    // over the sum of the counting leaves and the plus-or, the largest of
    // them scaled to its weight, which a plus weight of 0 leaves out.
    int64_t flat_plus_root(const int64_t* leaves) const {
        return flat_plus_of(plusWeight_ != 0 ? flat_plus_max(leaves) : 0, flat_plus_sum(leaves));
    }

    int num_nodes() const { return n_; }
    int num_values() const { return n_ + 1; }
    int plus_weight() const { return plusWeight_; }
    int highest_id() const { return highestId_; }
    // The position of a node id; -1 when not compiled.
    int position(int id) const {
        return id >= 0 && id < int(nodeIndex_.size()) ? nodeIndex_[size_t(id)] : -1;
    }
    const Node& node_at(int pos) const { return nodes_[size_t(pos)]; }
    int64_t sum_at(int pos) const { return sums_[size_t(pos)]; }
    const std::vector<int>& early_leaves() const { return early_; }  // ended by -1
    const std::vector<int>& late_leaves() const { return late_; }    // ended by -1
    // The value of position p from its children's values (the rule each node
    // kind follows; propagation keeps every node equal to it).
    int64_t node_value(int p, const int64_t* values) const;

  private:
    int64_t maxima(int p);
    void fill_values(int p, int64_t* values) const;
    void propagate(int64_t* values, int c, int64_t old) const;
    bool is_counting(int p) const;
    bool plus_or_under_plus_and(int p) const;
    int64_t scaled_max(int p, const int64_t* values, int64_t w) const;
    int64_t plus_and_value(int a, const int64_t* values) const;
    // The plus-and at position a from its plus-or's value b, the sum c of
    // the plus-or's counting children's values and the sum d of their
    // weights.
    int64_t plus_and_of(int a, int64_t b, int64_t c, int64_t d) const;
    int first_unknown(const std::vector<int>& list, const int64_t* values) const;

    int n_ = 0;                   // compiled nodes
    std::vector<Node> nodes_;     // by position; position 0 is the root
    std::vector<int64_t> sums_;   // per position: the sum of its counting children's maxima
    std::vector<int> nodeIndex_;  // per node id of the logic: its position or -1
    int plusWeight_ = 80;         // percent
    int highestId_ = -1;          // largest compiled id
    bool twoStep_ = false;        // trace switch TWO_STEP_PLUS_LOGIC, read at compile
    std::vector<int> early_;      // leaf ids, ended by -1
    std::vector<int> late_;       // leaf ids, ended by -1
    // A flat plus logic (flat_plus_first), found by compute_maxima: the
    // first leaf's position (-1: none), per leaf its weight when it counts
    // in the plus-or's maximum and sum (else 0), and the sum of those
    // weights.
    int flatFirst_ = -1;
    std::vector<int64_t> flatWeights_;
    int64_t flatSum_ = 0;
    // The plus-and's rule as (flatSumFactor_ x sum + flatMaxFactor_ x
    // maximum) / flatDivisor_, the same integers it computes; flatFactors_:
    // all three fit in 64 bits and the divisor is positive.
    int64_t flatSumFactor_ = 0, flatMaxFactor_ = 0, flatDivisor_ = 1;
    bool flatFactors_ = false;
    void find_flat_plus();
    // The plus-and of a flat plus from its leaves' sum c and its plus-or's
    // value b: the same quotient as plus_and_of (both are the exact one,
    // truncated), from the factors found once when every step fits.
    int64_t flat_plus_of(int64_t b, int64_t c) const {
        int64_t x, y, num;
        if (flatFactors_ && !__builtin_mul_overflow(flatSumFactor_, c, &x) &&
            !__builtin_mul_overflow(flatMaxFactor_, b, &y) && !__builtin_add_overflow(x, y, &num))
            return num / flatDivisor_;
        return plus_and_of(0, b, c, flatSum_);
    }
    // The plus-or of a flat plus: its largest counting leaf scaled to its
    // weight (scaled_max); 0 when none counts.
    int64_t flat_plus_max(const int64_t* leaves) const;
    // The sum of a flat plus's counting leaves.
    int64_t flat_plus_sum(const int64_t* leaves) const {
        int64_t c = 0;
        for (size_t i = 0; i < flatWeights_.size(); i++)
            if (flatWeights_[i] != 0) c += leaves[i];
        return c;
    }
};

// An array of pointers: capacity, count, items.
struct AcePtrArray {
    int capacity = 0;
    int count = 0;
    void** items = nullptr;  // AceMem blocks
};
// Grows the array to n entries: nothing when count is n or more; else the
// capacity becomes max(2 x capacity, n) when too small (items copied, old
// storage freed), the new entries null and count n. 0; -1 when n is
// negative or allocation fails (the array is then unchanged).
int ace_ptr_array_resize(AcePtrArray* array, int n);
// Frees the items of an array grown by ace_ptr_array_resize.
void ace_ptr_array_free(AcePtrArray* array);
