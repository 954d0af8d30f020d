// How the natives hold the kernel objects of the wrapped Java classes.
//
// The Java class X keeps a RinTypeWrap<K> whose K is the kernel class of the
// same name (DastBase, DastResult, TeraAuto, ...; the views TeraScanNode and
// TeraScanEdge hold TeraScanGraph's node and edge types). Any native may hand
// out an object of any class with rin_return_object / rin_return_view and read
// one with rin_object<K>, so every file that wraps a class must delete it the
// same way: an owned object goes through rin_default_delete<K>, which is
// `delete` unless this header specialises it. Include this header after
// rin/rin.h in every native file.
#pragma once

#include "dast/base/dast_base.h"
#include "rin/rin.h"

// A base is reference-counted: sessions and templates may still hold it when
// its Java object goes.
template <>
inline void rin_default_delete<DastBase>(DastBase* base) {
    DastBaseRecall::release(base);
}

// The kernel object of a held wrapper (null for a null wrapper).
template <class K>
K* rin_object(RinWrap* wrap) {
    return wrap ? static_cast<RinTypeWrap<K>*>(wrap)->object : nullptr;
}
