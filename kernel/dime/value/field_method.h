// DimeFieldMethod<Self, Base>: the skeleton a field method starts from. Self
// names its stored type code MAGIC and its registered name NAME (both
// public constants); the skeleton answers magic() and type_name() from them.
// Base is DastBaseMethod, DastExtensionForwardMethod<Ext> for a method with
// an instant extension, or DimeCompositeStrategy for a strategy.
//
//     class DimeColorMethod
//         : public DimeFieldMethod<DimeColorMethod, DastExtensionForwardMethod<DimeColorMethodExt>> {
//       public:
//         static constexpr const char* MAGIC = "COLOR";
//         static constexpr const char* NAME = "COLOR";
//         ... make, read, save, lookup, eval and the rest of DastBaseMethod
//     };
#pragma once

#include "ace/core/magic.h"
#include "dast/method/dast_method.h"

template <class Self, class Base = DastBaseMethod>
class DimeFieldMethod : public Base {
  public:
    int magic() const override { return ace_str_to_magic(Self::MAGIC); }
    const char* type_name() const override { return Self::NAME; }
};
