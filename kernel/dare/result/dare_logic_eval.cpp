// DareLogicEval: compiling a logic and propagating node values.
//
// Every node kind has one rule that gives its value from its children's
// (node_value); base_values applies the rules bottom-up and the propagation
// keeps every node equal to its rule by cheaper steps where the kind allows
// (and: add the change; or: raise, or recompute only when the largest child
// fell). The direct plus-logic update recomputes the plus-or and its plus-and
// by their rules.
#include <algorithm>

#include "ace/core/tracer.h"
#include "ace/core/util.h"
#include "dare/result/dare_logic.h"

namespace {

// __extension__ keeps pedantic builds quiet about the non-standard 128-bit type.
__extension__ typedef __int128 Wide;

// Truncates toward zero. The two-step update uses it, so a plus-or without counting weight adds
// nothing instead of dividing by zero.
inline int64_t div_or0(int64_t a, int64_t b) {
    return b == 0 ? 0 : a / b;
}

// Saturates at the int64_t limits instead of wrapping, so an oversized value keeps its sign and
// its place above or below the others.
inline int64_t narrow(Wide v) {
    if (v > INT64_MAX) return INT64_MAX;
    if (v < INT64_MIN) return INT64_MIN;
    return int64_t(v);
}

// v x w / d as if in 128 bits; 0 when d is 0. The propagation scales every
// child of an or-node on each change, mostly by its own weight (the fields'
// weights are alike), so that case is v itself, and a product that fits in
// 64 bits is divided there: a 128-bit division is a library call.
inline int64_t scale(int64_t v, int64_t w, int64_t d) {
    // Must come before the w == d test: with both 0 the result has to be 0, not v.
    if (d == 0) return 0;
    if (w == d) return v;
    int64_t p;
    // INT64_MIN / -1 does not fit in 64 bits, so that pair goes the wide way and narrow clamps it
    // to INT64_MAX.
    if (!__builtin_mul_overflow(v, w, &p) && !(p == INT64_MIN && d == -1)) return p / d;
    return narrow(Wide(v) * w / d);
}

}  // namespace

// Marks the active nodes, numbers them in id order, folds single-child nodes and closes the gaps.
// Returns -1 without a root or ids, and 0 with n_ at 0 when nothing is active. Afterwards set_leaf
// has to supply the weights before compute_maxima, and the flags before order_leaves.
int DareLogicEval::compile(const DareLogic& logic, DareMask fields) {
    nodes_.clear();
    sums_.clear();
    flatFirst_ = -1;
    flatWeights_.clear();
    // Both leaf lists end in -1, so before order_leaves they read as empty.
    early_.assign(1, -1);
    late_.assign(1, -1);
    n_ = 0;
    highestId_ = -1;
    plusWeight_ = logic.plus_weight();
    twoStep_ = get_trace_flag("TWO_STEP_PLUS_LOGIC") != 0;
    int numIds = logic.num_nodes();
    nodeIndex_.assign(size_t(numIds > 0 ? numIds : 0), -1);
    if (!logic.root() || numIds <= 0) return -1;

    // Active: a field in fields (every field when fields is empty), any other
    // node with an active child; kind 0 never.
    std::vector<char> active(size_t(numIds), 0);
    // A local struct because a lambda cannot call itself simply. run returns whether n is active
    // and records it by id.
    struct Mark {
        static bool run(const DareLogicNode* n, DareMask f, bool all, std::vector<char>& act) {
            bool any = false;
            // run stands left of the ||, so the remaining siblings are still visited and marked
            // after the first active one.
            for (const DareLogicNode* c = n->child; c; c = c->next) any = run(c, f, all, act) || any;
            bool on =
                n->kind == DARE_LOGIC_FIELD ? (all || f.test(n->id)) : (n->kind != DARE_LOGIC_NONE && any);
            if (n->id >= 0 && n->id < int(act.size())) act[size_t(n->id)] = on;
            return on;
        }
    };
    bool all = fields.empty();
    // The mask is tested for fields only, so bit 0 matters just when the root, id 0, is itself a
    // field: it then stays active.
    if (!all) fields.set(0);
    Mark::run(logic.root(), fields, all, active);
    if (!active[0]) return 0;

    // Numbering in id order keeps the root at position 0. Siblings are later addressed as the
    // range firstChild to firstChild + numChildren - 1, which relies on their ids being
    // consecutive apart from inactive ones.
    for (int id = 0; id < numIds; id++)
        if (active[size_t(id)]) nodeIndex_[size_t(id)] = n_++;
    std::vector<Node> recs(static_cast<size_t>(n_));
    for (int id = 0; id < numIds; id++) {
        if (!active[size_t(id)]) continue;
        const DareLogicNode* ln = logic.node(id);
        Node& r = recs[size_t(nodeIndex_[size_t(id)])];
        r = Node{ln->kind, id, 0, -1, ln->parent ? nodeIndex_[size_t(ln->parent->id)] : -1, -1, 0, 0};
        if (ln->kind == DARE_LOGIC_FIELD) continue;
        for (const DareLogicNode* c = ln->child; c; c = c->next) {
            if (!active[size_t(c->id)]) continue;
            if (r.firstChild < 0) r.firstChild = nodeIndex_[size_t(c->id)];
            r.numChildren++;
        }
    }

    // A node with one child takes it over, except a not-node and a plus-and
    // over a plus-or.
    std::vector<char> removed(size_t(n_), 0);
    // Runs from the highest position down, so a child has already been folded when its parent
    // looks at it: in or(1) over and(2) over field(3), 2 takes over the field and then 1 takes it
    // from 2. The root at 0 is left out and keeps its place whatever its child count.
    for (int p = n_ - 1; p >= 1; p--) {
        Node& r = recs[size_t(p)];
        if (r.numChildren != 1 || r.kind == DARE_LOGIC_NOT) continue;
        Node& c = recs[size_t(r.firstChild)];
        // The plus-and needs the plus-or's children for its sum. A plus-or with one child has been
        // folded by now and no longer shows that kind, so the plus-and above it folds too.
        if (r.kind == DARE_LOGIC_PLUS_AND && c.kind == DARE_LOGIC_PLUS_OR) continue;
        int cpos = r.firstChild;
        r.kind = c.kind;
        // The survivor carries the child's id, so a field can still be found by its id after
        // moving up; the absorbed parent's id ends up without a position.
        r.id = c.id;
        r.numChildren = c.numChildren;
        r.firstChild = c.firstChild;
        r.flags = c.flags;
        // The grandchildren stay where they are and only need to point at their new parent.
        for (int k = 0; k < r.numChildren; k++) recs[size_t(r.firstChild + k)].parent = p;
        removed[size_t(cpos)] = 1;
    }
    // A removed record was an only child, so closing the gaps never splits a range of siblings.
    std::vector<int> newPos(size_t(n_), -1);
    int m = 0;
    for (int p = 0; p < n_; p++)
        if (!removed[size_t(p)]) newPos[size_t(p)] = m++;
    nodes_.clear();
    for (int p = 0; p < n_; p++) {
        if (removed[size_t(p)]) continue;
        Node r = recs[size_t(p)];
        if (r.parent >= 0) r.parent = newPos[size_t(r.parent)];
        if (r.firstChild >= 0) r.firstChild = newPos[size_t(r.firstChild)];
        nodes_.push_back(r);
    }
    n_ = m;
    std::fill(nodeIndex_.begin(), nodeIndex_.end(), -1);
    for (int p = 0; p < n_; p++) {
        nodeIndex_[size_t(nodes_[size_t(p)].id)] = p;
        highestId_ = std::max(highestId_, nodes_[size_t(p)].id);
    }
    sums_.assign(size_t(n_), 0);
    return 0;
}

// Fails with -1 for an id that was dropped or is not a field. Weights of inner nodes are stale
// after this until compute_maxima runs again.
int DareLogicEval::set_leaf(int id, int64_t baseValue, int64_t weight, int flags) {
    int p = position(id);
    if (p < 0 || nodes_[size_t(p)].kind != DARE_LOGIC_FIELD) return -1;
    // Below a not-node the base has to be 0, because that input gives the not-node its highest
    // value, weight x 255.
    for (int a = nodes_[size_t(p)].parent; a >= 0; a = nodes_[size_t(a)].parent)
        if (nodes_[size_t(a)].kind == DARE_LOGIC_NOT) baseValue = 0;
    Node& r = nodes_[size_t(p)];
    r.baseValue = baseValue;
    r.weight = weight;
    r.flags = flags;
    flatFirst_ = -1;  // until compute_maxima finds it again with the new weights
    flatWeights_.clear();
    return 0;
}

// An inner node counts by its weight, so the answer is valid only after maxima has visited it.
bool DareLogicEval::is_counting(int p) const {
    const Node& r = nodes_[size_t(p)];
    return r.kind == DARE_LOGIC_FIELD ? (r.flags & FLAG_COUNTS) != 0 : r.weight > 0;
}

bool DareLogicEval::plus_or_under_plus_and(int p) const {
    const Node& r = nodes_[size_t(p)];
    return r.kind == DARE_LOGIC_PLUS_OR && r.parent >= 0 &&
           nodes_[size_t(r.parent)].kind == DARE_LOGIC_PLUS_AND;
}

// Works bottom-up and stores the highest value each inner node can count for as its weight: b is
// the sum, c the largest and i the number of counting children.
int64_t DareLogicEval::maxima(int p) {
    Node& r = nodes_[size_t(p)];
    if (r.kind == DARE_LOGIC_FIELD) return r.weight;
    int64_t b = 0, c = 0, i = 0;
    for (int k = r.firstChild; k >= 0 && k < r.firstChild + r.numChildren; k++) {
        // Has to precede is_counting, which reads the weight this call stores.
        int64_t w = maxima(k);
        if (!is_counting(k)) continue;
        b += w;
        c = std::max(c, w);
        i++;
    }
    // Kept for the plus-and above, which reads its plus-or's sum, and as the divisor of the
    // two-step update.
    sums_[size_t(p)] = b;
    switch (r.kind) {
        case DARE_LOGIC_AND:
            r.weight = b;
            break;
        case DARE_LOGIC_PLUS_AND: {
            // b and i over the children of its plus-or.
            int po = r.numChildren == 1 ? r.firstChild : -1;
            if (po >= 0 && nodes_[size_t(po)].kind == DARE_LOGIC_PLUS_OR) {
                b = sums_[size_t(po)];
                i = 0;
                const Node& o = nodes_[size_t(po)];
                for (int k = o.firstChild; k >= 0 && k < o.firstChild + o.numChildren; k++)
                    i += is_counting(k);
            }
            // Mixes the largest weight with the mean. With plusWeight_ 70 and child weights 200
            // and 100, c is 200 and b / i is 150, giving (14000 + 4500) / 100 = 185. The test for
            // i avoids a division by zero when no child counts.
            r.weight = i == 0 ? 0 : (c * plusWeight_ + (b / i) * (100 - plusWeight_)) / 100;
            break;
        }
        default:  // or, plus-or, not
            r.weight = c;
            break;
    }
    return r.weight;
}

// Run this once all leaves are set and before base_values, since the rules divide by the weights
// found here. total may be null.
int DareLogicEval::compute_maxima(int64_t* total) {
    int64_t t = n_ > 0 ? maxima(0) : 0;
    if (total) *total = t;
    find_flat_plus();
    return 0;
}

// Each child is stretched to weight w before comparing: with w 200, a value of 50 at weight 100
// becomes 100 and beats 80 at weight 200. The any flag lets a negative maximum stand instead of
// being replaced by the initial 0.
int64_t DareLogicEval::scaled_max(int p, const int64_t* values, int64_t w) const {
    const Node& r = nodes_[size_t(p)];
    bool any = false;
    int64_t best = 0;
    for (int k = r.firstChild; k >= 0 && k < r.firstChild + r.numChildren; k++) {
        const Node& c = nodes_[size_t(k)];
        if (!is_counting(k) || c.weight <= 0) continue;
        int64_t h = scale(values[k], w, c.weight);
        if (!any || h > best) best = h;
        any = true;
    }
    return best;
}

// Reads the plus-or's own value as the maximum, so values[po] has to be up to date before the
// call.
int64_t DareLogicEval::plus_and_value(int a, const int64_t* values) const {
    const Node& r = nodes_[size_t(a)];
    int po = r.firstChild;
    if (r.numChildren != 1 || po < 0) return 0;
    const Node& o = nodes_[size_t(po)];
    int64_t b = values[po], c = 0, d = 0;
    if (o.kind == DARE_LOGIC_PLUS_OR) {
        for (int k = o.firstChild; k >= 0 && k < o.firstChild + o.numChildren; k++) {
            if (!is_counting(k) || nodes_[size_t(k)].weight <= 0) continue;
            c += values[k];
            d += nodes_[size_t(k)].weight;
        }
    } else {
        // Reached when a root plus-and has an only child that is not a plus-or: that child is both
        // the maximum and the whole sum.
        c = b;
        d = o.weight;
    }
    return plus_and_of(a, b, c, d);
}

// Recognises the shape root plus-and, one plus-or, and nothing else but fields below it, so that a
// change can be worked out from plain arrays. The weights must be final.
void DareLogicEval::find_flat_plus() {
    flatFirst_ = -1;
    flatWeights_.clear();
    flatSum_ = 0;
    if (n_ < 3 || twoStep_) return;
    const Node& r = nodes_[0];
    if (r.kind != DARE_LOGIC_PLUS_AND || r.numChildren != 1 || r.firstChild < 1) return;
    const Node& o = nodes_[size_t(r.firstChild)];
    if (o.kind != DARE_LOGIC_PLUS_OR || o.parent != 0 || o.firstChild < 0 || o.numChildren < 1 ||
        n_ != 2 + o.numChildren || o.firstChild + o.numChildren > n_)
        return;
    for (int k = o.firstChild; k < o.firstChild + o.numChildren; k++)
        if (nodes_[size_t(k)].kind != DARE_LOGIC_FIELD) return;
    // The children scaled_max and plus_and_value take.
    for (int k = o.firstChild; k < o.firstChild + o.numChildren; k++) {
        const Node& c = nodes_[size_t(k)];
        // Weight 0 marks a child to skip, which keeps the array index equal to the offset from the
        // first leaf.
        const int64_t w = is_counting(k) && c.weight > 0 ? c.weight : 0;
        flatWeights_.push_back(w);
        flatSum_ += w;
    }
    flatFirst_ = o.firstChild;
    // plus_and_of's products: weight x (f (100 - e) c + b e d) / (d f 100).
    const int64_t e = plusWeight_, f = o.weight;
    int64_t k = 0;
    // With root weight 185, f 200, e 70 and d 300 the factors are 1110000 for the sum and 3885000
    // for the maximum, over 6000000; full leaves (sum 300, maximum 200) give back 185. The chain
    // stops at the first overflow and leaves later factors unset, so they are valid only while
    // flatFactors_ is true.
    flatFactors_ =
        flatSum_ > 0 && f > 0 && !__builtin_mul_overflow(r.weight, f, &k) &&
        !__builtin_mul_overflow(k, 100 - e, &flatSumFactor_) && !__builtin_mul_overflow(r.weight, e, &k) &&
        !__builtin_mul_overflow(k, flatSum_, &flatMaxFactor_) && !__builtin_mul_overflow(flatSum_, f, &k) &&
        !__builtin_mul_overflow(k, int64_t(100), &flatDivisor_) && flatDivisor_ > 0;
}

// Gives scaled_max's result for the plus-or; leaves points at its first child's value, so
// leaves[i] belongs to w[i].
int64_t DareLogicEval::flat_plus_max(const int64_t* leaves) const {
    const int n = int(flatWeights_.size());
    const int64_t* w = flatWeights_.data();
    const int64_t f = nodes_[size_t(nodes_[0].firstChild)].weight;
    bool any = false;
    int64_t best = 0;
    for (int i = 0; i < n; i++) {
        if (w[i] == 0) continue;
        const int64_t h = scale(leaves[i], f, w[i]);
        if (!any || h > best) best = h;
        any = true;
    }
    return best;
}

// b is the plus-or's value, c the sum of its children's values and d the sum of their weights.
// Dividing once at the end rounds only once: weight 185, e 70, f 200, d 300, b 100 and c 150 give
// 555000000 / 6000000 = 92.
int64_t DareLogicEval::plus_and_of(int a, int64_t b, int64_t c, int64_t d) const {
    const Node& r = nodes_[size_t(a)];
    const int64_t f = nodes_[size_t(r.firstChild)].weight, e = plusWeight_;
    if (d == 0 || f == 0) return 0;
    // In 64 bits when every step fits (the same quotient), else in 128.
    int64_t x, y, sum, num, den;
    if (!__builtin_mul_overflow(f, 100 - e, &x) && !__builtin_mul_overflow(x, c, &x) &&
        !__builtin_mul_overflow(b, e, &y) && !__builtin_mul_overflow(y, d, &y) &&
        !__builtin_add_overflow(x, y, &sum) && !__builtin_mul_overflow(r.weight, sum, &num) &&
        !__builtin_mul_overflow(d, f, &den) && !__builtin_mul_overflow(den, int64_t(100), &den) &&
        !(num == INT64_MIN && den == -1))
        return num / den;
    const Wide wide = Wide(r.weight) * (Wide(f) * (100 - e) * c + Wide(b) * e * d);
    return narrow(wide / (Wide(d) * f * 100));
}

// Reads the children's entries, so they must already hold their final values. A field has no rule
// and returns its own entry.
int64_t DareLogicEval::node_value(int p, const int64_t* values) const {
    const Node& r = nodes_[size_t(p)];
    switch (r.kind) {
        case DARE_LOGIC_FIELD:
            return values[p];
        case DARE_LOGIC_AND: {
            int64_t s = 0;
            for (int k = r.firstChild; k >= 0 && k < r.firstChild + r.numChildren; k++) s += values[k];
            return s;
        }
        case DARE_LOGIC_OR:
        case DARE_LOGIC_PLUS_OR:
            return scaled_max(p, values, r.weight);
        case DARE_LOGIC_PLUS_AND:
            return plus_and_value(p, values);
        case DARE_LOGIC_NOT: {
            if (r.numChildren < 1) return 0;
            int64_t v = values[r.firstChild];
            // The added 1 undoes the shift in set_value, which stores a 0 as 1 below a not-node.
            // With weight 100, both 0 and 1 give 25500, and 300 gives 25201.
            return v < 0 ? r.weight * 255 : r.weight * 255 - v + (v != 0 ? 1 : 0);
        }
        default:
            return 0;
    }
}

void DareLogicEval::fill_values(int p, int64_t* values) const {
    const Node& r = nodes_[size_t(p)];
    if (r.kind == DARE_LOGIC_FIELD) {
        values[p] = r.baseValue;
        return;
    }
    for (int k = r.firstChild; k >= 0 && k < r.firstChild + r.numChildren; k++) fill_values(k, values);
    values[p] = node_value(p, values);
}

// values needs n_ + 1 entries: one per node, then a flag telling whether reset_late_leaves has run
// since this call.
int DareLogicEval::base_values(int64_t* values) const {
    if (!values) return -1;
    if (n_ > 0) fill_values(0, values);
    values[n_] = 0;
    return 0;
}

// Expects values[c] to hold the new value already and o the old one. Climbs toward the root and
// stops at the first node whose value stays the same, since nothing above it can change then.
void DareLogicEval::propagate(int64_t* values, int c, int64_t o) const {
    while (c >= 0) {
        int p = nodes_[size_t(c)].parent;
        if (p < 0) return;
        const Node& P = nodes_[size_t(p)];
        const Node& C = nodes_[size_t(c)];
        int64_t before = values[p];
        switch (P.kind) {
            case DARE_LOGIC_AND:
                values[p] += values[c] - o;
                break;
            case DARE_LOGIC_PLUS_OR:
                // Handles two levels in one step. The plus-and also depends on the sum of the
                // plus-or's children, so it can change while the maximum stays put, and stopping
                // at an unchanged plus-or would miss that.
                if (plus_or_under_plus_and(p)) {
                    int a = P.parent;
                    int64_t beforeA = values[a];
                    if (twoStep_) {
                        // Two-step update: the plus-or's maximum, then the
                        // plus-and by the change of the sum and of the maximum.
                        int64_t e = plusWeight_, change = 0;
                        int64_t h = scale(values[c], P.weight, C.weight);
                        if (values[p] == h) {
                            change = 0;
                        } else if (values[p] < h) {
                            change = h - values[p];
                            values[p] = h;
                        } else if (values[p] == scale(o, P.weight, C.weight)) {
                            // The changed child may have held the maximum, so the rest must be
                            // searched. In the remaining case another child holds it and change
                            // stays 0.
                            int64_t m = scaled_max(p, values, P.weight);
                            change = m - values[p];
                            values[p] = m;
                        }
                        const Node& A = nodes_[size_t(a)];
                        // Each division truncates, so the result can differ from plus_and_of. With
                        // weight 185, e 70, sum 300 and P.weight 200, a child of weight 200 going
                        // from 0 to 100 adds 18 + 64 = 82, where the rule gives 83.
                        values[a] +=
                            div_or0(div_or0((values[c] - o) * (100 - e), sums_[size_t(p)]) * A.weight, 100) +
                            div_or0(div_or0(change * e, P.weight) * A.weight, 100);
                    } else if (flatFirst_ >= 0) {
                        // The same values from the flat form's weights and factors.
                        const int64_t* leaves = values + flatFirst_;
                        values[p] = flat_plus_max(leaves);
                        values[a] = flat_plus_of(values[p], flat_plus_sum(leaves));
                    } else {
                        // The plus-or goes first because plus_and_value reads it.
                        values[p] = scaled_max(p, values, P.weight);
                        values[a] = plus_and_value(a, values);
                    }
                    if (values[a] == beforeA) return;
                    // The plus-and is done as well, so the climb resumes from it with its own old
                    // value.
                    c = a;
                    o = beforeA;
                    continue;
                }
                [[fallthrough]];  // a plus-or without plus-and is an or
            case DARE_LOGIC_OR: {
                // Such a child takes no part in the maximum and its weight may be 0, so there is
                // no scaled value to compare.
                if (!is_counting(c) || C.weight <= 0) {
                    values[p] = scaled_max(p, values, P.weight);
                    break;
                }
                int64_t h = scale(values[c], P.weight, C.weight);
                if (values[p] == h) return;
                // With children at 150 and 120, the first falling to 90 matches the old maximum
                // and forces a search that finds 120; the second falling to 90 leaves 150
                // untouched.
                if (values[p] < h)
                    values[p] = h;
                else if (values[p] == scale(o, P.weight, C.weight))
                    values[p] = scaled_max(p, values, P.weight);
                break;
            }
            case DARE_LOGIC_NOT:
            case DARE_LOGIC_PLUS_AND:
                // A plus-and gets here only when its child is not a plus-or, as that pair is
                // updated together above.
                values[p] = node_value(p, values);
                break;
            default:
                return;
        }
        if (values[p] == before) return;
        c = p;
        o = before;
    }
}

// Returns -1 unless id is a compiled field. Expects values filled by base_values, because the
// climb builds on the entries already there.
int DareLogicEval::set_value(int64_t* values, int id, int64_t v) const {
    int p = position(id);
    if (p < 0 || nodes_[size_t(p)].kind != DARE_LOGIC_FIELD) return -1;
    // A leaf equal to its base counts as unknown, so a real value that happens to match is stored
    // one higher: base 0 and v 0 store 1.
    if (v == nodes_[size_t(p)].baseValue) v++;
    if (values[p] == v) return 0;
    int64_t old = values[p];
    values[p] = v;
    propagate(values, p, old);
    return 0;
}

// Tells from the kinds and weights on the path to the root whether raising this field cannot lower
// the root. A not-node reverses the direction, as does a negative weight or a plus weight outside
// 0 to 100, which makes one share negative. The two-step update is refused, its result being a sum
// of rounded changes.
bool DareLogicEval::root_rises_with(int id) const {
    int p = position(id);
    if (p < 0 || nodes_[size_t(p)].kind != DARE_LOGIC_FIELD || twoStep_) return false;
    if (plusWeight_ < 0 || plusWeight_ > 100) return false;
    for (; p >= 0; p = nodes_[size_t(p)].parent) {
        const Node& n = nodes_[size_t(p)];
        if (n.weight < 0) return false;
        if (n.kind != DARE_LOGIC_FIELD && n.kind != DARE_LOGIC_AND && n.kind != DARE_LOGIC_OR &&
            n.kind != DARE_LOGIC_PLUS_OR && n.kind != DARE_LOGIC_PLUS_AND)
            return false;
    }
    return true;
}

// Makes the leaf unknown again and carries the change upward; a leaf already at its base costs no
// climb.
int DareLogicEval::reset_value(int64_t* values, int id) const {
    int p = position(id);
    if (p < 0 || nodes_[size_t(p)].kind != DARE_LOGIC_FIELD) return -1;
    int64_t old = values[p];
    if (old == nodes_[size_t(p)].baseValue) return 0;
    values[p] = nodes_[size_t(p)].baseValue;
    propagate(values, p, old);
    return 0;
}

// Bit i of mask stands for ids[i].
int DareLogicEval::reset_leaves(int64_t* values, uint64_t mask, const int* ids, int count) const {
    // The set bits only: the sweep calls this for every record it leaves.
    if (count < 64) mask &= (uint64_t(1) << std::max(count, 0)) - 1;
    // mask & (mask - 1) clears the lowest set bit, so mask 10 resets ids[1] and then ids[3].
    for (; mask; mask &= mask - 1) reset_value(values, ids[__builtin_ctzll(mask)]);
    return 0;
}

// Does its work once per base_values call, which sets the flag back to 0: returns 1 when it reset
// the leaves and 0 when that was already done.
int DareLogicEval::reset_late_leaves(int64_t* values) const {
    if (values[n_] != 0) return 0;
    for (int id : late_)
        if (id >= 0) reset_value(values, id);
    values[n_] = 1;
    return 1;
}

// Returns the first id in list order whose value still equals its base, so the order set by
// order_leaves decides which leaf is asked for next.
int DareLogicEval::first_unknown(const std::vector<int>& list, const int64_t* values) const {
    for (int id : list) {
        if (id < 0) break;
        int p = position(id);
        if (p >= 0 && values[p] == nodes_[size_t(p)].baseValue) return id;
    }
    return -1;
}

int DareLogicEval::first_unknown_early(const int64_t* values) const {
    return first_unknown(early_, values);
}

// With no unknown late leaf left, -1 means the late leaves have not been reset since base_values
// and -2 means they have.
int DareLogicEval::first_unknown_late(const int64_t* values) const {
    int id = first_unknown(late_, values);
    if (id >= 0) return id;
    return values[n_] == 0 ? -1 : -2;
}

// Sorts the fields into the early and late lists. Needs flags, weights and base values in place,
// so it has to run again after set_leaf changes them.
int DareLogicEval::order_leaves() {
    std::vector<uint32_t> early, late;
    for (const Node& r : nodes_) {
        if (r.kind != DARE_LOGIC_FIELD) continue;
        (r.flags & FLAG_LATE ? late : early).push_back(uint32_t(r.id));
    }
    auto compare = [](uint32_t a, uint32_t b, void* user) -> int {
        const DareLogicEval* self = static_cast<const DareLogicEval*>(user);
        const Node& x = self->nodes_[size_t(self->position(int(a)))];
        const Node& y = self->nodes_[size_t(self->position(int(b)))];
        // Puts the leaf that has the property first and returns 0 on a tie, which passes the
        // decision to the next test.
        auto first = [](bool xa, bool ya) { return xa == ya ? 0 : xa ? -1 : 1; };
        if (int d = first(x.flags & FLAG_INTERVAL, y.flags & FLAG_INTERVAL)) return d;
        if (int d = first(x.flags & FLAG_CACHED, y.flags & FLAG_CACHED)) return d;
        // Negated, so leaves without FLAG_MINIMUM come first.
        if (int d = first(!(x.flags & FLAG_MINIMUM), !(y.flags & FLAG_MINIMUM))) return d;
        if (int d = first(x.flags & FLAG_CAP1, y.flags & FLAG_CAP1)) return d;
        // Weights up to 10 apart count as equal and the higher base value goes first: 100 and 92
        // are decided by base, 100 and 84 by weight.
        if (x.weight - y.weight > 10) return -1;
        if (y.weight - x.weight > 10) return 1;
        return x.baseValue > y.baseValue ? -1 : x.baseValue < y.baseValue ? 1 : 0;
    };
    sort_ids_by(early.data(), int(early.size()), compare, this);
    sort_ids_by(late.data(), int(late.size()), compare, this);
    early_.assign(early.begin(), early.end());
    early_.push_back(-1);
    late_.assign(late.begin(), late.end());
    late_.push_back(-1);
    return 0;
}
