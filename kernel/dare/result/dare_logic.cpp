// DareLogic: parsing, ids, masks and record-set selection.
#include "dare/result/dare_logic.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <new>
#include <string>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "ace/core/time_analysis.h"

namespace {

// Copied into a logic when it is constructed or cleared, so changing it later leaves the plus
// weight of an existing logic as it was. Atomic because the setting is shared by the whole
// process.
std::atomic<int> globalPlusWeight{80};

// Neither a space nor `!` ends a name, so a space before an operator stays in it: "(a & b)" gives
// the names "a " and "b".
bool is_name_end(char c) {
    return c == 0 || c == '(' || c == ')' || c == ',' || c == '&' || c == '|' || c == ':';
}

// Searches node, its descendants and its following siblings, parents before children. Nodes
// without a name are passed over but their children are still searched.
const DareLogicNode* find_named(const DareLogicNode* node, const char* name) {
    for (; node; node = node->next) {
        if (node->name && std::strcmp(node->name, name) == 0) return node;
        if (const DareLogicNode* f = find_named(node->child, name)) return f;
    }
    return nullptr;
}

// n keeps counting past capacity while writing stops there: three fields with capacity 2 store two
// names and return 3. The stored pointers are the nodes' own names, not copies.
int collect_fields(const DareLogicNode* node, const char** out, int capacity, int n) {
    for (; node; node = node->next) {
        if (node->kind == DARE_LOGIC_FIELD) {
            if (n < capacity) out[n] = node->name;
            n++;
        }
        n = collect_fields(node->child, out, capacity, n);
    }
    return n;
}

// The ancestor of node just below the root (node itself when its parent is
// the root); null for the root.
const DareLogicNode* top_group(const DareLogicNode* node) {
    if (!node || !node->parent) return nullptr;
    while (node->parent->parent) node = node->parent;
    return node;
}

}  // namespace

// ---- Tree ----

DareLogic::DareLogic() : plusWeight_(globalPlusWeight.load()) {
    reset_root();
}

// root_ is still null here from its member initializer, so the delete_tree in copy has nothing to
// delete.
DareLogic::DareLogic(const DareLogic& other) {
    copy(other);
}

DareLogic::~DareLogic() {
    delete_tree(root_);
}

// Gives a usable one-node logic again, also after a failed parse. The id must be set by hand,
// since a new node has id -1 and index_nodes skips those.
void DareLogic::reset_root() {
    delete_tree(root_);
    root_ = new_node(nullptr, "root");
    root_->id = 0;
    numNodes_ = 1;
    index_nodes();
}

// Appends at the end of the parent's child list, so children keep the order of the text. The id
// stays -1 until set_logic_id or copy_tree assigns one.
DareLogicNode* DareLogic::new_node(DareLogicNode* parent, const char* name) {
    DareLogicNode* n = new DareLogicNode;
    n->parent = parent;
    n->name = name ? arena_.strdup(name) : nullptr;
    if (parent) {
        DareLogicNode** at = &parent->child;
        while (*at) at = &(*at)->next;
        *at = n;
        parent->numChildren++;
    }
    return n;
}

// Recurses into children and loops over siblings. It leaves root_ pointing at the deleted node, so
// each caller that goes on using the logic must assign root_ next.
void DareLogic::delete_tree(DareLogicNode* node) {
    while (node) {
        DareLogicNode* next = node->next;
        delete_tree(node->child);
        delete node;
        node = next;
    }
}

// Copies names into this logic's own arena, so the copy does not depend on the lifetime of the
// source. numChildren is not copied because new_node counts it up as the children are attached.
DareLogicNode* DareLogic::copy_tree(const DareLogicNode* node, DareLogicNode* parent) {
    DareLogicNode* n = new_node(parent, node->name);
    n->kind = node->kind;
    n->id = node->id;
    for (const DareLogicNode* c = node->child; c; c = c->next) copy_tree(c, n);
    return n;
}

void DareLogic::copy(const DareLogic& other) {
    // Without this check a self-copy would delete the tree it is about to read.
    if (&other == this) return;
    delete_tree(root_);
    root_ = other.root_ ? copy_tree(other.root_, nullptr) : nullptr;
    numNodes_ = other.numNodes_;
    plusWeight_ = other.plusWeight_;
    index_nodes();
}

void DareLogic::clear() {
    delete_tree(root_);
    root_ = nullptr;
    numNodes_ = 0;
    plusWeight_ = globalPlusWeight.load();
    byId_.clear();
}

// Needs numNodes_ and the ids to be final. A node whose id is -1 or beyond the count gets no
// entry, so node() does not return it.
void DareLogic::index_nodes() {
    byId_.assign(size_t(numNodes_ > 0 ? numNodes_ : 0), nullptr);
    struct Walk {
        static void run(DareLogicNode* n, std::vector<DareLogicNode*>& by) {
            for (; n; n = n->next) {
                if (n->id >= 0 && n->id < int(by.size())) by[size_t(n->id)] = n;
                run(n->child, by);
            }
        }
    };
    Walk::run(root_, byId_);
}

// The new node has id -1 and changes neither numNodes_ nor byId_, so it can be reached through the
// tree but not through node().
DareLogicNode* DareLogic::add_child(DareLogicNode* node, const char* name) {
    if (!node) return nullptr;
    if (name && find_named(root_, name)) return nullptr;
    return new_node(node, name);
}

// Returns the next free id, which for the root is the node count. For "((a|b)&c)" the root gets 0,
// the or-group 1, c 2, a 3 and b 4, so 5 is returned. A parent's id is lower than its children's,
// which select_all relies on.
int DareLogic::set_logic_id(DareLogicNode* node, int id, DareLogicNode* parent) {
    node->id = id++;
    node->parent = parent;
    if (node->next) id = set_logic_id(node->next, id, parent);
    if (node->child) id = set_logic_id(node->child, id, node);
    return id;
}

int DareLogic::set_logic(const char* text, bool permissive, AceReporter* rep) {
    if (!text || std::strlen(text) < 3) return -1;
    delete_tree(root_);
    root_ = new_node(nullptr, "root");
    // The root starts as an and-node, so a `|` or `:` directly at the top level is a change of
    // kind. "(a|b)" therefore fails unless permissive, while "((a|b))" gives the or to an inner
    // node that the root then takes over.
    root_->kind = DARE_LOGIC_AND;
    numNodes_ = 1;
    std::string logic;
    if (permissive)
        logic.append("(").append(text).append(")");
    else
        logic.assign(text);
    int consumed = parse_recursive(root_, logic.c_str(), permissive, rep);
    if (consumed < 0) {
        ace_check_failed(__FILE__, __LINE__, "parse_recursive(rootNode, logic, permissive, rep)", consumed,
                         -1);
        reset_root();
        return -1;
    }
    // For example, "(a&b)c" ends at the parenthesis with 5 of 6 characters consumed.
    if (size_t(consumed) != logic.size()) {
        // Text after the end of the expression would be dropped silently.
        AceReporter::warning(rep ? rep : AceReporter::follow_default(),
                             "Unexpected text '%s' after the logic string '%s'.\n", logic.c_str() + consumed,
                             logic.c_str());
        reset_root();
        return -1;
    }
    numNodes_ = set_logic_id(root_, 0, nullptr);
    // DareMask ignores ids from 128 on, so such a node could never be marked as known.
    if (numNodes_ > DARE_LOGIC_MAX_NODES) {
        AceReporter::warning(rep ? rep : AceReporter::follow_default(),
                             "Too many logic nodes found. Some fields might not work properly\n");
        reset_root();
        return -1;
    }
    index_nodes();
    return 0;
}

// Each call reads one node and returns how many characters it used; the caller then moves past
// them and its own operator. In "(a&b)" the root opens a child that takes only "a" and stops
// before `&`, so the root itself handles `&`, adds "b" as its second child and ends at the
// parenthesis.
int DareLogic::parse_recursive(DareLogicNode* node, const char* text, bool permissive, AceReporter* rep) {
    AceReporter* out = rep ? rep : AceReporter::follow_default();
    const char* p = text;
    // Parses a new child of node from just after the operator at p: the
    // characters it consumed, or a negative code (with the check report).
    auto parse_child = [&]() {
        // node is captured by reference, so once a `:` has redirected it to the plus-or, later
        // operands become children of the plus-or.
        DareLogicNode* child = new_node(node, nullptr);
        int consumed = parse_recursive(child, p + 1, permissive, rep);
        if (consumed < 0)
            return ace_check_failed(__FILE__, __LINE__,
                                    "consumed = parse_recursive(child, next, permissive, rep)", consumed, -1);
        return consumed;
    };
    for (;;) {
        char c = *p;
        if (c == 0) return int(p - text);
        if (c == ' ') {
            p++;
            continue;
        }
        // Returns right after its operand, so `!` binds tighter than the other operators: in
        // "(!a&b)" the `&` goes back to the enclosing node.
        if (c == '!') {
            node->kind = DARE_LOGIC_NOT;
            int consumed = parse_child();
            if (consumed < 0) return consumed;
            return int(p + 1 + consumed - text);
        }
        if (c == '&' || c == '|' || c == ':') {
            int kind = c == '&' ? DARE_LOGIC_AND : c == '|' ? DARE_LOGIC_OR : DARE_LOGIC_PLUS_OR;
            // Taken just for the first `:`; a second one finds the plus-or kind already set and
            // simply adds an operand.
            if (kind == DARE_LOGIC_PLUS_OR && node->kind == DARE_LOGIC_NONE) {
                // The node becomes "<PLUS_AND>" over a "<PLUS_OR>" that takes
                // its children; the parse goes on in the plus-or.
                DareLogicNode* plusOr = new DareLogicNode;
                plusOr->name = arena_.strdup("<PLUS_OR>");
                plusOr->kind = DARE_LOGIC_PLUS_OR;
                plusOr->parent = node;
                plusOr->child = node->child;
                plusOr->numChildren = node->numChildren;
                for (DareLogicNode* k = plusOr->child; k; k = k->next) k->parent = plusOr;
                node->child = plusOr;
                node->numChildren = 1;
                node->kind = DARE_LOGIC_PLUS_AND;
                node->name = arena_.strdup("<PLUS_AND>");
                // From here on operands and the closing parenthesis act on the plus-or, which
                // leaves the plus-and with exactly one child.
                node = plusOr;
            } else if (node->kind != kind && node->kind != DARE_LOGIC_NONE) {
                AceReporter::warning(
                    out,
                    "Type of node changed while parsing logic string '%s'. Please check your "
                    "logic string.\n",
                    text);
                if (!permissive) return -1;
            }
            // There is no precedence among operators. When permissive, the last one decides for
            // all operands of the node, so "(a&b|c)" becomes an or over a, b and c.
            node->kind = kind;
            int consumed = parse_child();
            if (consumed < 0) return consumed;
            p += 1 + consumed;
            continue;
        }
        if (c == '(') {
            int consumed = parse_child();
            if (consumed < 0) return consumed;
            p += 1 + consumed;
            continue;
        }
        if (c == ')') {
            p++;
            // Drops redundant brackets: "(a)" turns the root itself into the field a. A not-node
            // and a plus-and have a meaning with one child, so they are kept.
            if (node->numChildren == 1 && node->kind != DARE_LOGIC_NOT && node->kind != DARE_LOGIC_PLUS_AND) {
                DareLogicNode* only = node->child;
                node->kind = only->kind;
                node->numChildren = only->numChildren;
                node->name = only->name;
                node->child = only->child;
                for (DareLogicNode* k = node->child; k; k = k->next) k->parent = node;
                // Deletes the single node alone, not through delete_tree, because its children now
                // belong to node.
                delete only;
            }
            return int(p - text);
        }
        // A name: up to the first of ( ) , & | : or the end.
        const char* e = p;
        while (!is_name_end(*e)) e++;
        // The other name ends were handled above, so only a comma gets here.
        if (e == p) {
            AceReporter::warning(out, "Missing field name in logic string '%s'.\n", text);
            return -1;
        }
        std::string name(p, size_t(e - p));
        // Nodes are attached to the tree before they are parsed, so a search from the root sees
        // earlier names at any depth. It also sees the root's own name, so a field called "root"
        // is refused.
        if (find_named(root_, name.c_str())) {
            AceReporter::warning(out, "Field name '%s' used twice in logic string.\n", name.c_str());
            return -1;
        }
        node->kind = DARE_LOGIC_FIELD;
        node->name = arena_.strdup(name.c_str());
        // The delimiter is not consumed; the caller decides what it means.
        return int(e - text);
    }
}

int DareLogic::find_id(const char* name) const {
    if (!name) return -1;
    const DareLogicNode* n = find_named(root_, name);
    return n ? n->id : -1;
}

int DareLogic::get_field_names(const char** out, int capacity) const {
    return collect_fields(root_, out, out ? capacity : 0, 0);
}

// With the tree of "((a|b)&c)" and all false, the or-group switches all on for a and b, while c as
// a direct field inherits false. The result holds a and b only.
DareMask DareLogic::get_mask(const DareLogicNode* node, bool all) const {
    DareMask m;
    if (!node) return m;
    if (node->kind == DARE_LOGIC_FIELD) {
        if (all) m.set(node->id);
        return m;
    }
    for (const DareLogicNode* c = node->child; c; c = c->next)
        m |= get_mask(c, (c->kind == DARE_LOGIC_FIELD || c->kind == DARE_LOGIC_AND) ? all : true);
    return m;
}

// Starts from mask and looks once at each top-level group that holds one of its ids. From such a
// group it adds the fields below children that are neither a field nor an and: selecting z in a
// group "(z&(x|y))" also pulls x and y.
DareMask DareLogic::pull_mask(DareMask mask, int* outGroup) const {
    DareMask result = mask;
    DareMask groups;
    int numGroups = 0, group = 0;
    for (int id = 0; id < numNodes_; id++) {
        if (!mask.test(id)) continue;
        const DareLogicNode* g = top_group(node(id));
        // The root has no top group, so bit 0 in the mask is skipped here.
        if (!g || groups.test(g->id)) continue;
        groups.set(g->id);
        numGroups++;
        group = g->id;
        if (g->kind == DARE_LOGIC_FIELD) continue;
        for (const DareLogicNode* c = g->child; c; c = c->next)
            result |= get_mask(c, c->kind != DARE_LOGIC_FIELD && c->kind != DARE_LOGIC_AND);
    }
    // Selected fields in two different groups give 0, the same as no group at all.
    if (outGroup) *outGroup = numGroups == 1 ? group : 0;
    return result;
}

// A refused percent shows in the return value, which is then the old setting.
int DareLogic::set_plus_weight(int percent) {
    if (percent >= 0 && percent <= 100) globalPlusWeight.store(percent);
    return globalPlusWeight.load();
}

int DareLogic::get_plus_weight() {
    return globalPlusWeight.load();
}

// ---- Record sets ----

bool DareLogic::combine(const DareLogicNode* node, DastInfoList* lists, DareMask* known, uint32_t limit,
                        AceAttach* arena) const {
    DastInfoList& target = lists[node->id];
    // Children without a list are left out rather than treated as empty, so an and with one
    // selected field yields that field's records, not none.
    std::vector<DastInfoList*> present;
    for (const DareLogicNode* c = node->child; c; c = c->next)
        if (known->test(c->id) && !lists[c->id].is_absent()) present.push_back(&lists[c->id]);
    target.clear();
    if (present.empty()) {
        // Clearing the bit lets the parent, combined next, leave this node out in turn.
        known->reset(node->id);
        return false;
    }
    if (node->kind == DARE_LOGIC_NOT) {
        target.init_ranges(0, nullptr);
        target.complement(*present[0], limit, arena);
    } else if (present.size() == 1) {
        target = *present[0];
    } else if (node->kind == DARE_LOGIC_AND) {
        DastInfoList::intersect_all(&target, int(present.size()), present.data(), arena);
    } else {
        DastInfoList::collate_all(&target, int(present.size()), present.data(), arena);
    }
    known->set(node->id);
    return true;
}

// Recomputes just the ancestors of id, nearest first, since each one reads the result below it.
// Siblings are reused from earlier calls, so the caller must keep lists and known together between
// calls.
DareMask DareLogic::update_path(DastInfoList* out, DastInfoList* lists, DareMask known, int id,
                                uint32_t limit, AceAttach* arena) const {
    const DareLogicNode* n = node(id);
    for (n = n ? n->parent : nullptr; n; n = n->parent) combine(n, lists, &known, limit, arena);
    return root_list(out, lists, known);
}

DareMask DareLogic::root_list(DastInfoList* out, const DastInfoList* lists, DareMask known) {
    if (out) {
        if (lists && known.test(0))
            *out = lists[0];
        else
            out->clear();
    }
    return known;
}

DareMask DareLogic::select(DastInfoList* out, DastInfoList* lists, DareMask known, int id,
                           const DastInfoList& list, uint32_t limit, AceAttach* arena) const {
    time_analysis_open("SELECT", 0, ACE_TA_WALL, 1);
    AceTimeSectionEnd end(1);
    // An unknown id changes nothing, but the caller still gets the current root list.
    if (!node(id) || !lists) return root_list(out, lists, known);
    // An absent list has the effect of unselecting the node. If id is the root, there are no
    // ancestors to update and this list is itself the result.
    lists[id] = list;
    if (list.is_absent())
        known.reset(id);
    else
        known.set(id);
    return update_path(out, lists, known, id, limit, arena);
}

DareMask DareLogic::unselect(DastInfoList* out, DastInfoList* lists, DareMask known, int id, uint32_t limit,
                             AceAttach* arena) const {
    time_analysis_open("SELECT", 0, ACE_TA_WALL, 1);
    AceTimeSectionEnd end(1);
    if (!known.test(id) || !node(id) || !lists) return root_list(out, lists, known);
    lists[id].clear();
    known.reset(id);
    return update_path(out, lists, known, id, limit, arena);
}

DareMask DareLogic::select_all(DastInfoList* out, DastInfoList* lists, DareMask known, uint32_t limit,
                               AceAttach* arena) const {
    time_analysis_open("SELECT", 0, ACE_TA_WALL, 1);
    AceTimeSectionEnd end(1);
    if (known.empty() || !lists || !root_) return root_list(out, lists, DareMask());
    // Built from the field nodes alone. Bits that known holds for inner nodes are ignored and
    // their lists recomputed, so a list selected directly on an inner node does not survive.
    DareMask now;
    // Ids grow from a node to its children, so the highest id first is
    // bottom-up.
    for (int id = numNodes_ - 1; id >= 0; id--) {
        const DareLogicNode* n = node(id);
        if (!n) continue;
        if (n->kind == DARE_LOGIC_FIELD) {
            if (known.test(id) && !lists[id].is_absent())
                now.set(id);
            else
                lists[id].clear();
        } else {
            combine(n, lists, &now, limit, arena);
        }
    }
    return root_list(out, lists, now);
}

// ---- Pointer arrays ----

int ace_ptr_array_resize(AcePtrArray* array, int n) {
    if (!array || n < 0) return -1;
    if (array->count >= n) return 0;
    if (array->capacity < n) {
        // Computed in 64 bits so that doubling cannot overflow int. A capacity of 4 becomes 8 for
        // n = 5 but 20 for n = 20.
        int64_t cap = std::max<int64_t>(2 * int64_t(array->capacity), n);
        if (cap > INT32_MAX) cap = n;
        void** items;
        try {
            // Allocates before the array is touched, so a failure leaves it unchanged.
            items = static_cast<void**>(AceMem::operator new(size_t(cap) * sizeof(void*)));
        } catch (const std::bad_alloc&) {
            return -1;
        }
        // items may still be null when count is 0, and memcpy must not be given a null pointer
        // even for zero bytes.
        if (array->count > 0) std::memcpy(items, array->items, size_t(array->count) * sizeof(void*));
        AceMem::operator delete(array->items);
        array->items = items;
        array->capacity = int(cap);
    }
    // Slots between count and capacity are left unset by the allocation, so they are cleared when
    // they come into use, even if no growth was needed.
    for (int i = array->count; i < n; i++) array->items[i] = nullptr;
    array->count = n;
    return 0;
}

// Frees the pointer storage, not the objects pointed to, and leaves an empty array that can be
// grown again.
void ace_ptr_array_free(AcePtrArray* array) {
    if (!array) return;
    AceMem::operator delete(array->items);
    *array = AcePtrArray();
}
