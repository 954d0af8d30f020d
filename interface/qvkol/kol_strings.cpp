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

KolModule kol_strings = {0, nullptr, __FILE__, nullptr};

namespace {

using Frame = KolFrame;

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

int tree_new(KOL_ARGS) {
    Frame f(interp, objc, objv, "BigTree", KOL_TIMER("BigTree_new"), nullptr, payload);
    KolHandle& h = f.h;
    return kol_run(
        h, [] {}, [&] { return h.set_object_result(tree_type, new BigTree); });
}

int tree_del(KOL_ARGS) {
    return kol_checked_destructor<BigTree>(payload, interp, objc, objv, "~BigTree", KOL_TIMER("BigTree_del"),
                                           tree_type,
                                           [](KolHandle& h, BigTree* t) {
                                               if (t->walks > 0) return busy(h), true;
                                               return false;
                                           },
                                           [](BigTree* t) {
                                               release_values(t, false);
                                               delete t;
                                           });
}

KOL_IDENT_COMMAND(tree, BigTree, tree_type)

int tree_insert(KOL_ARGS) {
    Frame f(interp, objc, objv, "BigTree::insert", KOL_TIMER("BigTree_insert"), nullptr, payload);
    KolHandle& h = f.h;
    BigTree* t = nullptr;
    const char* key = nullptr;
    Tcl_Obj* value = nullptr;
    return kol_run(
        h,
        [&] {
            t = static_cast<BigTree*>(h.get_object("obj", KOL_REQUIRED, tree_type, nullptr));
            key = h.get_string("key", KOL_REQUIRED, nullptr);
            value = h.get_obj("value", KOL_OPTIONAL, nullptr);
        },
        [&] {
            // A null value is never stored: the command needs its value.
            if (!value) return kol_refuse(h, "NO_VALUE", "BigTree::insert needs a value to store");
            Tcl_Obj** slot = t->find(key);
            if (!slot) {
                if (t->walks > 0) return busy(h);
                slot = t->insert(key);
            }
            // The new reference first, so that storing the object already held
            // never frees it.
            Tcl_IncrRefCount(value);
            if (*slot) Tcl_DecrRefCount(*slot);
            *slot = value;
            return h.set_int_result(value->refCount);
        });
}

int tree_search(KOL_ARGS) {
    Frame f(interp, objc, objv, "BigTree::search", KOL_TIMER("BigTree_search"), nullptr, payload);
    KolHandle& h = f.h;
    BigTree* t = nullptr;
    const char* key = nullptr;
    return kol_run(
        h,
        [&] {
            t = static_cast<BigTree*>(h.get_object("obj", KOL_REQUIRED, tree_type, nullptr));
            key = h.get_string("key", KOL_REQUIRED, nullptr);
        },
        [&] {
            Tcl_Obj** slot = t->find(key);
            return h.set_obj_result(slot ? *slot : nullptr);
        });
}

int tree_size(KOL_ARGS) {
    Frame f(interp, objc, objv, "BigTree::size", KOL_TIMER("BigTree_size"), nullptr, payload);
    KolHandle& h = f.h;
    BigTree* t = nullptr;
    return kol_run(
        h, [&] { t = static_cast<BigTree*>(h.get_object("obj", KOL_REQUIRED, tree_type, nullptr)); },
        [&] { return h.set_int_result(t->count_entries()); });
}

int tree_remove(KOL_ARGS) {
    Frame f(interp, objc, objv, "BigTree::remove", KOL_TIMER("BigTree_remove"), nullptr, payload);
    KolHandle& h = f.h;
    BigTree* t = nullptr;
    return kol_run(
        h, [&] { t = static_cast<BigTree*>(h.get_object("obj", KOL_REQUIRED, tree_type, nullptr)); },
        [&] {
            if (t->walks > 0) return busy(h);
            return h.set_int_result(int(release_values(t, true)));
        });
}

int tree_foreach(KOL_ARGS) {
    static const FlagOption back(0);
    static const KolOptionTable table = {{"-back", &back}};
    Frame f(interp, objc, objv, "BigTree::foreach", KOL_TIMER("BigTree_foreach"), &table, payload);
    KolHandle& h = f.h;
    BigTree* t = nullptr;
    Tcl_Obj *keyVar = nullptr, *valueVar = nullptr, *script = nullptr;
    return kol_run(
        h,
        [&] {
            h.option("-back", back);
            t = static_cast<BigTree*>(h.get_object("obj", KOL_REQUIRED, tree_type, nullptr));
            keyVar = h.get_obj("key", KOL_REQUIRED, nullptr);
            valueVar = h.get_obj("value", KOL_REQUIRED, nullptr);
            script = h.get_obj("script", KOL_REQUIRED, nullptr);
        },
        [&] {
            // One step per entry: 0 for the empty key, -1 for a script that
            // failed, 1 for any other completion; the walk never stops early.
            auto step = [&](const char* key, Tcl_Obj** value) -> long long {
                if (!*key) return 0;
                Tcl_ObjSetVar2(interp, keyVar, nullptr, Tcl_NewStringObj(key, -1), 0);
                if (*value) Tcl_ObjSetVar2(interp, valueVar, nullptr, *value, 0);
                return Tcl_EvalObjEx(interp, script, 0) == TCL_ERROR ? -1 : 1;
            };
            Tcl_Preserve(interp);
            ++t->walks;
            long long sum = back.get(h) ? t->root->for_each_back(step) : t->for_each(step);
            --t->walks;
            Tcl_Release(interp);
            Tcl_ResetResult(interp);
            return h.set_int_result(int(sum));
        });
}

}  // namespace

KOL_COMMAND(kol_strings, tree_new, "BigTree");
KOL_COMMAND(kol_strings, tree_del, "~BigTree");
KOL_COMMAND(kol_strings, tree_ident, "BigTree::ident");
KOL_COMMAND(kol_strings, tree_insert, "BigTree::insert");
KOL_COMMAND(kol_strings, tree_search, "BigTree::search");
KOL_COMMAND(kol_strings, tree_size, "BigTree::size");
KOL_COMMAND(kol_strings, tree_remove, "BigTree::remove");
KOL_COMMAND(kol_strings, tree_foreach, "BigTree::foreach");
KOL_GROUP_COMMANDS(kol_strings, "kol_strings");
