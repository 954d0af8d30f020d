// DimeFieldMethod<Self, Base, Recall>: the skeleton a field method starts
// from. Self names its stored type code MAGIC and its registered name NAME
// (both public constants); the skeleton answers magic() and type_name() from
// them. Base is DastBaseMethod, DastExtensionForwardMethod<Ext> for a method
// with an instant extension (DimeInstantMethod<Self, Ext, Recall> names that
// skeleton), or DimeCompositeStrategy for a strategy. With Recall, the
// skeleton also holds the recall options.
//
//     class DimeColorMethod : public DimeInstantMethod<DimeColorMethod, DimeColorMethodExt> {
//       public:
//         static constexpr const char* MAGIC = "COLOR";
//         static constexpr const char* NAME = "COLOR";
//         ... make, read, save, lookup, eval and the rest of DastBaseMethod
//     };
#pragma once

#include <utility>

#include "ace/core/exception.h"
#include "ace/core/magic.h"
#include "ace/core/reporter.h"
#include "dast/method/dast_method.h"

// magic() and type_name() of Self.
template <class Self, class Base>
class DimeNamedMethod : public Base {
  public:
    int magic() const override { return ace_str_to_magic(Self::MAGIC); }
    const char* type_name() const override { return Self::NAME; }
};

// The extension's part of the skeleton: none but for a method with an
// instant extension.
template <class Self, class Base>
class DimeExtendedMethod : public DimeNamedMethod<Self, Base> {};

// A method with an instant extension of class Ext makes and drops its
// extension with make_extension and drop_extension and asks instant_on()
// before it uses the extension.
template <class Self, class Ext>
class DimeExtendedMethod<Self, DastExtensionForwardMethod<Ext>>
    : public DimeNamedMethod<Self, DastExtensionForwardMethod<Ext>> {
  protected:
    // Deletes an earlier extension, then makes the extension from args.
    template <class... Args>
    void make_extension(Args&&... args) {
        delete this->ext;
        this->ext = nullptr;
        this->ext = new Ext(std::forward<Args>(args)...);
    }
    // Deletes the extension and switches instant use off (a clean).
    void drop_extension() {
        delete this->ext;
        this->ext = nullptr;
        this->instantEnabled = false;
    }
    // Whether instant use is on and has an extension.
    bool instant_on() const { return this->instantEnabled && this->ext; }
};

// With Recall, the skeleton holds the method's recall options (recallOpts, of
// a class with configure(options, rep)), answers configure_recall_options by
// configure with the default reporter and lends them by
// get_recall_options(); the class declares DIME_OPTIONS_METHOD_OVERRIDES in
// place of DIME_METHOD_OVERRIDES.
template <class Self, class Base = DastBaseMethod, class Recall = void>
class DimeFieldMethod : public DimeExtendedMethod<Self, Base> {
  public:
    int configure_recall_options(const char* options) override {
        return recallOpts.configure(options, AceReporter::follow_default());
    }
    const Recall& get_recall_options() const { return recallOpts; }

  protected:
    Recall recallOpts;  // recall options
};

template <class Self, class Base>
class DimeFieldMethod<Self, Base, void> : public DimeExtendedMethod<Self, Base> {};

// The skeleton of a method with an instant extension of class Ext (and with
// Recall, its recall options).
template <class Self, class Ext, class Recall = void>
using DimeInstantMethod = DimeFieldMethod<Self, DastExtensionForwardMethod<Ext>, Recall>;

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

class TeraResult;
class TeraScanGraph;

// The graph of two nodes over a scan's result, for a lookup. The graph takes
// result; without a graph result is deleted. A null result, and a failed
// graph where noGraph is given, have the check report noResult or noGraph
// (as at file:line) and give null.
TeraScanGraph* dime_result_graph(TeraResult* result, const char* query, const char* file, int line,
                                 const char* noResult, const char* noGraph);

// dime_result_graph reporting at the caller's file and line.
#define DIME_RESULT_GRAPH(result, query, noResult, noGraph) \
    dime_result_graph(result, query, __FILE__, __LINE__, noResult, noGraph)

// The read of a stored object m (a method or a detector): body() gives 0,
// or -1 with its own check report; an exception thrown while reading is
// printed to the default reporter, m is cleaned and the check reports text.
template <class M, class Body>
int dime_guarded_read(M* m, const char* text, Body body) {
    try {
        return body();
    } catch (const AceException& e) {
        e.print(AceReporter::follow_default());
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

// Taking another method's recall options and parsing the build options.
#define DIME_RECONFIGURE_OVERRIDES                         \
    using DastBaseMethod::reconfigure;                     \
    int reconfigure(const DastBaseMethod* other) override; \
    int configure_build_options(const char* options, const TeraMap* map) override

// The same and parsing the recall options.
#define DIME_CONFIGURE_OVERRIDES \
    DIME_RECONFIGURE_OVERRIDES;  \
    int configure_recall_options(const char* options) override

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

// The same for a method whose skeleton holds its recall options.
#define DIME_OPTIONS_METHOD_OVERRIDES \
    DIME_STORE_OVERRIDES;             \
    DIME_RECONFIGURE_OVERRIDES;       \
    DIME_RECALL_OVERRIDES
