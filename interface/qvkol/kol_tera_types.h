// The type texts under which the text-level groups record their handles.
#pragma once

#include <memory>

#include "kol/kol.h"
#include "tera/result/result.h"

inline constexpr const char* kol_map_config_type = "class TeraMapConfig * __ptr64";
inline constexpr const char* kol_map_type = kol_option_type<TeraMap*>;
inline constexpr const char* kol_tera_result_type = kol_option_type<TeraResult*>;
inline constexpr const char* kol_query_type = kol_option_type<TeraQuery*>;
inline constexpr const char* kol_word_type = "class TeraWord * __ptr64";
inline constexpr const char* kol_words_type = "class TeraWords * __ptr64";
inline constexpr const char* kol_index_type = "class TeraIndex * __ptr64";
inline constexpr const char* kol_insert_type = "class TeraInsert * __ptr64";
inline constexpr const char* kol_edit_type = "class TeraEdit * __ptr64";
inline constexpr const char* kol_transform_type = "class TeraTransform * __ptr64";
inline constexpr const char* kol_transition_type = "class TeraTransition * __ptr64";

// The model of a name, `def` for none; an unknown name (or one of no
// compare function) is refused with {KOL name NO_MODEL} "No such model:
// 'NAME'".
int kol_model_of(const char* name, int def);

// The holder keeps a pointer to object (a map it compares through, a query
// it rates with): neither the object nor the structure that lent it may be
// destroyed while the holder's handle lives.
inline void kol_hold_with_owner(const void* object, const void* holder) {
    if (!object) return;
    kol_hold_object(object, holder);
    if (const void* owner = kol_lookup_owner(object)) kol_hold_object(owner, holder);
}

// A search into a new result: the result, or null (and the result deleted)
// when the search returns a negative value or throws (the exception goes on
// to the command's error). The row's result holds the searched structure.
template <class Search>
TeraResult* searched(TeraResult* r, Search&& search) {
    std::unique_ptr<TeraResult> owned(r);
    return search(r) >= 0 ? owned.release() : nullptr;
}

inline constexpr const char* kol_auto_type = "class TeraAuto * __ptr64";
inline constexpr const char* kol_scan_graph_type = "class TeraScanGraph * __ptr64";
inline constexpr const char* kol_scan_node_type = "class TeraScanGraph::Node * __ptr64";
inline constexpr const char* kol_scan_edge_type = "class TeraScanGraph::Edge * __ptr64";
