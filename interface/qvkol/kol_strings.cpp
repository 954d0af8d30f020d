// The group of string-keyed trees of Tcl values: BigTree.
//
// A BigTree is the kernel's paged tree with a Tcl object as every value; the
// tree holds one reference to each stored object. Like every such tree it
// holds the empty key from its creation (counted by size and remove, never
// visited by foreach, found by search only once a value is stored there).
//
// While foreach walks a tree, whatever would move its entries (inserting a new
// key, remove, destroying the tree) is refused with an error, since the walk
// runs over the tree's pages; replacing the value of an existing key is fine.
#include <cstring>

#include "ace/container/big_tree.h"

#include "kol/command.h"
#include "kol/kol.h"
#include "kol/row.h"

KolModule kol_strings = {0, nullptr, __FILE__, nullptr};

namespace kol_strings_cmds {
namespace {

const char* const tree_type = "class BigTree * __ptr64";

struct BigTree : AceBigTree<Tcl_Obj*> {
    int walks = 0;  // foreach calls running on the tree
};

// Gives back the tree's reference to every value; the number of entries.
long long release_values(BigTree* t, bool freePages) {
    auto drop = [](const char*, Tcl_Obj** v) -> long long {
        if (*v) Tcl_DecrRefCount(*v);
        *v = nullptr;
        return 1;
    };
    if (!freePages) return t->for_each(drop);
    long long n = t->root->for_each_and_free(drop);
    t->root->reset();
    return n;
}

int busy(KolHandle& h) {
    return kol_refuse(h, "BUSY", "The tree is walked by its foreach: its keys cannot change now");
}

constexpr auto tree = kol_self<BigTree>;

// clang-format off
const KolRow rows[] = {
    {"BigTree", nullptr, nullptr, {}, KOL_DO(new BigTree), KOL_OWNED, tree_type},
    {"BigTree::insert", tree_type, nullptr, {kol::str("key"), kol::tcl("value").optional()},
     [](KolCall& c) -> KolOut {
         // A null value is never stored: the command needs its value.
         Tcl_Obj* value = c.tcl("value");
         if (!value) return kol_refuse(c.h, "NO_VALUE", "BigTree::insert needs a value to store");
         BigTree* t = tree(c);
         Tcl_Obj** slot = t->find(c.str("key"));
         if (!slot) {
             if (t->walks > 0) return busy(c.h);
             slot = t->insert(c.str("key"));
         }
         // The new reference first, so that storing the object already held
         // never frees it.
         Tcl_IncrRefCount(value);
         if (*slot) Tcl_DecrRefCount(*slot);
         *slot = value;
         return c.h.set_int_result(value->refCount);
     }},
    {"BigTree::search", tree_type, nullptr, {kol::str("key")},
     [](KolCall& c) -> KolOut {
         Tcl_Obj** slot = tree(c)->find(c.str("key"));
         return c.h.set_obj_result(slot ? *slot : nullptr);
     }},
    {"BigTree::size", tree_type, nullptr, {}, KOL_DO(tree(c)->count_entries()), KOL_INT},
    {"BigTree::remove", tree_type, nullptr, {},
     KOL_DO(tree(c)->walks > 0 ? busy(c.h) : c.h.set_int_result(int(release_values(tree(c), true))))},
    // Runs the script for every entry.
    {"BigTree::foreach", tree_type, nullptr,
     {kol::flag("-back", 0), kol::self(), kol::tcl("key"), kol::tcl("value"), kol::tcl("script")},
     [](KolCall& c) -> KolOut {
         Tcl_Interp* interp = c.h.interp;
         Tcl_Obj *keyVar = c.tcl("key"), *valueVar = c.tcl("value"), *script = c.tcl("script");
         // One step per entry: 0 for the empty key, -1 for a script that
         // failed, 1 for any other completion; the walk never stops early.
         auto step = [&](const char* key, Tcl_Obj** value) -> long long {
             if (!*key) return 0;
             Tcl_ObjSetVar2(interp, keyVar, nullptr, Tcl_NewStringObj(key, -1), 0);
             if (*value) Tcl_ObjSetVar2(interp, valueVar, nullptr, *value, 0);
             return Tcl_EvalObjEx(interp, script, 0) == TCL_ERROR ? -1 : 1;
         };
         BigTree* t = tree(c);
         Tcl_Preserve(interp);
         ++t->walks;
         long long sum = c.flags() ? t->root->for_each_back(step) : t->for_each(step);
         --t->walks;
         Tcl_Release(interp);
         Tcl_ResetResult(interp);
         return int(sum);
     }, KOL_INT},
};
// clang-format on

// Not a row: a destructor that refuses a tree its foreach walks.
bool walked(KolHandle& h, BigTree* t) {
    if (t->walks <= 0) return false;
    busy(h);
    return true;
}
KOL_CHECKED_ROWS(kol_strings, tree, BigTree, BigTree, tree_type, walked, [](BigTree* t) {
    release_values(t, false);
    delete t;
});

}  // namespace

KOL_ROWS(kol_strings, rows);
KOL_GROUP_COMMANDS(kol_strings, "kol_strings");

}  // namespace kol_strings_cmds
