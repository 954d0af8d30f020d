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

#include "ace/core/exception.h"
#include "ace/core/magic.h"
#include "ace/core/reporter.h"
#include "dast/method/dast_method.h"

template <class Self, class Base = DastBaseMethod>
class DimeFieldMethod : public Base {
  public:
    int magic() const override { return ace_str_to_magic(Self::MAGIC); }
    const char* type_name() const override { return Self::NAME; }
};

// A new object of method class M as the registry's type T, for the
// registration nodes of a source file:
//     MagicConstructor<DastBaseMethod>::Node methodNode(dime_new<DimeAutoMethod, DastBaseMethod>);
template <class M, class T>
T* dime_new() {
    return new M;
}

// How dime_switch_instant writes its message: plain, or as a warning.
enum class DimeNotice { PLAIN, WARNING };

// Switches a method's instant use: enabling without an extension writes
// message to the default reporter and gives -1; otherwise *flag = value, 0.
int dime_switch_instant(bool value, bool hasExtension, bool* flag, const char* message,
                        DimeNotice kind = DimeNotice::PLAIN);

// The check report of text at file:line, and a null T*.
template <class T>
T* dime_failed_ptr(const char* file, int line, const char* text) {
    return static_cast<T*>(ace_check_failed_ptr(file, line, text, 0, nullptr));
}

// The read of a stored object m (a method or a detector): body() gives 0,
// or -1 with its own check report; an exception thrown while reading is
// printed to the default reporter, m is cleaned and the check reports text.
template <class M, class Body>
int dime_guarded_read(M* m, const char* text, Body body) {
    try {
        return body();
    } catch (const AceException& e) {
        e.print(AceReporter::use_default());
        m->clean();
        return ACE_FAILED(text, -1);
    }
}

// The overrides of DastBaseMethod a field method defines, in groups, so that
// a class declares the groups it implements and writes out by hand only the
// overrides it defines inline or leaves out.
//
// The instant update: set_instant_enabled, instant_extend, add_instant_item.
#define DIME_INSTANT_OVERRIDES                                                               \
    int set_instant_enabled(bool value) override;                                            \
    int instant_extend(AceFileMapMem* mem, unsigned first_base_id, int field_type) override; \
    int add_instant_item(unsigned base_id, const char* text, AceReporter* rep) override

// The build and the stored form: make, clean, read, save.
#define DIME_STORE_OVERRIDES                                                                       \
    int make(TeraReader* reader, int field_type, AceReporter* rep, const char* filename) override; \
    int clean() override;                                                                          \
    int read(AceFile* file) override;                                                              \
    int save(AceFile* file) override

// Taking another method's recall options and parsing both option strings.
#define DIME_CONFIGURE_OVERRIDES                                \
    using DastBaseMethod::reconfigure;                          \
    int reconfigure(const DastBaseMethod* other) override;      \
    int configure_recall_options(const char* options) override; \
    int configure_build_options(const char* options, const TeraMap* map) override

// The recall: lookup, eval and show.
#define DIME_RECALL_OVERRIDES                                                      \
    TeraScanGraph* lookup(const char* query, int mode, AceReporter* rep) override; \
    TeraQuery* eval(int mode, const char* query, AceReporter* rep) override;       \
    const char* show(unsigned base_id, AceAttach* lat) override

// The entries of the index: get_entry_infos, get_num_entries,
// has_entry_infos, get_entry_string.
#define DIME_ENTRY_OVERRIDES                                                         \
    int get_entry_infos(unsigned info, unsigned** entries, AceAttach* lat) override; \
    int get_num_entries() override;                                                  \
    bool has_entry_infos() override;                                                 \
    const char* get_entry_string(int entry, AceAttach* lat) override

// The three groups every indexed method defines: the build and the stored
// form, the configuration and the recall.
#define DIME_METHOD_OVERRIDES \
    DIME_STORE_OVERRIDES;     \
    DIME_CONFIGURE_OVERRIDES; \
    DIME_RECALL_OVERRIDES
