// The field method interface: DastDetectorInterface (what detectors and
// detecting methods answer) and DastBaseMethod (every field method and
// strategy), with the two templates through which a method hands its
// instant-update operations to an extension object.
//
// A field method owns the text-level structure of one field, builds it from
// the field's strings (make, make_from_file), stores it as its payload behind
// its packed type code (magic, save, read), answers a query in a call mode
// (DastOptions::Call) with a new TeraScanGraph (lookup), creates compare
// queries (eval) and exposes its values as a domain of entries (show and the
// entry operations). Methods are made by the registries of
// magic_constructor.h, configured from option strings (options.h), and
// extended for instant update (extension.h).
//
// Every default below is the answer of a method that does not implement the
// operation. lookup, eval, show and the entry operations only read the method;
// make, read, the configuration and the instant-update operations change it
// and are called by one thread at a time.
#pragma once

#include "ace/core/mem.h"
#include "dast/method/dast_extension.h"

class TeraValueCounts;
class AceFile;
class AceReporter;
class MethodCountWorker;
class TeraAmortizedQuery;
class TeraMap;
class TeraQuery;
class TeraReader;
class TeraResult;
class TeraScanGraph;

class DastDetectorInterface : public DastExtensionInterface {
  public:
    ~DastDetectorInterface() override = default;

    // The candidates of query in call mode mode: a new graph owned by the
    // caller; null when the method answers nothing or fails.
    virtual TeraScanGraph* lookup(const char* query, int mode, AceReporter* rep) { return nullptr; }
    // Builds the structure from the reader's strings. field_type holds the
    // field's flags (8: the field keeps its strings in the index); filename
    // names the field's access text list. 0, -1, or -2 when the method stores
    // no strings.
    virtual int make(TeraReader* reader, int field_type, AceReporter* rep, const char* filename) {
        return -2;
    }
    // Frees what make or read built. 0.
    virtual int clean() { return 0; }
    // The packed type code written in front of the payload.
    virtual int magic() const = 0;
    // The registered name, upper case.
    virtual const char* type_name() const = 0;
    // Copies the recall options of another object of the same class. The
    // default takes other as a method and calls the method form; -1 when it
    // is no method.
    virtual int reconfigure(const DastDetectorInterface* other) { return -1; }
    // The character map of the text structure; null without one.
    virtual const TeraMap* get_tera_map() const { return nullptr; }
    // The payload behind the type code. 0, or negative.
    virtual int read(AceFile* file) = 0;
    virtual int save(AceFile* file) = 0;
    // False when the method's phonetic transformation must stay on the thread
    // that made it.
    virtual bool thread_safe() const { return true; }
    // Enters a string of a record inserted by instant update under its base
    // id. The base id, or -1 when it cannot be entered. The default keeps
    // nothing.
    virtual int add_instant_item(unsigned base_id, const char* text, AceReporter* rep) {
        return static_cast<int>(base_id);
    }
};

class DastBaseMethod : public DastDetectorInterface {
  public:
    // Methods come from the kernel allocator.
    static void* operator new(size_t size) { return AceMem::operator new(size); }
    static void operator delete(void* p) { AceMem::operator delete(p); }

    ~DastBaseMethod() override = default;

    using DastDetectorInterface::reconfigure;
    // The detector form: the method form when other is a method, else -1.
    int reconfigure(const DastDetectorInterface* other) override;
    // Copies the recall options of another method of the same class. 0; -1
    // for another class (options unchanged).
    virtual int reconfigure(const DastBaseMethod* other) { return 0; }
    // Parses a recall option string into the recall options. 0, or -1 (the
    // options unchanged).
    virtual int configure_recall_options(const char* options) { return 0; }
    // Parses a build option string and initialises the text structure with
    // map. 0, or -1.
    virtual int configure_build_options(const char* options, const TeraMap* map) { return 0; }
    // Builds from a ".tera" text list: the file as a line input (100000-byte
    // buffer, empty lines skipped) read by a TeraStandardReader of hexadecimal
    // infos, then make. make's result; -1 when the file cannot be opened.
    virtual int make_from_file(const char* filename, int field_type, AceReporter* rep);
    // A new compare query for query in call mode mode (owned by the caller);
    // null when the method has none.
    virtual TeraQuery* eval(int mode, const char* query, AceReporter* rep) { return nullptr; }
    // The recall of query in call mode mode as lookup rates it, but from
    // min_value on, with at most num_cands candidates, no distance limit and
    // the candidates left unresolved (their qualities are what counts, their
    // strings may be left out): a new result owned by the caller. It tells
    // what lies below the recall lookup gives. Null when the method offers
    // none (the default) or fails.
    virtual TeraResult* side_recall(int mode, const char* query, int min_value, int num_cands,
                                    AceReporter* rep) {
        return nullptr;
    }
    // lookup for a caller that resolves the graph itself and gives each
    // candidate of a stored value that value's string: the method may leave
    // out the candidates' own strings where that resolution would not read
    // them. The default is lookup.
    virtual TeraScanGraph* lookup_for_stored(const char* query, int mode, AceReporter* rep) {
        return lookup(query, mode, rep);
    }
    // Whether lookup's result of a query in call mode mode holds every value
    // rated at the result's min_value or above, at its rating (so that every
    // value it left out rates below that minimum). False by default.
    virtual bool recall_holds_all_from_min(int mode) const { return false; }
    // The token counts of the field's values by info (TeraValueCounts) from
    // the method's dictionary, for bounding a value's rating without its
    // string: made at the first call (numInfos, the field's info count,
    // sizes it) and kept with the dictionary; null when the method keeps
    // none. Safe to call from several threads.
    virtual const TeraValueCounts* value_counts(int64_t numInfos) { return nullptr; }
    // The string stored under base_id, in lat; null when unknown.
    virtual const char* show(unsigned base_id, AceAttach* lat) { return nullptr; }
    // The entries holding the info value, as a new array in lat; their number,
    // or -1 for a method without entries.
    virtual int get_entry_infos(unsigned info, unsigned** entries, AceAttach* lat) { return -1; }
    // The number of entries; -1 for a method without entries.
    virtual int get_num_entries() { return -1; }
    // True when get_entry_infos gives sort keys of rows.
    virtual bool has_entry_infos() { return false; }
    // The string of entry, in lat; null for a method without entries.
    virtual const char* get_entry_string(int entry, AceAttach* lat) { return nullptr; }
    // The query of amortized-hits fields; null here.
    virtual TeraAmortizedQuery* create_amortized_query(int unused, TeraScanGraph* graph) { return nullptr; }
    // The single-word detection graph. The default warns "Warning! Related
    // build field does not support detection of single words" through rep
    // and gives null.
    virtual TeraScanGraph* detect_single_words(const char* query, int mode, AceReporter* rep);
    // The method's own count worker for counting the field's values under
    // query in call mode mode (decomposed: the count relates distinct
    // values of another field); null here.
    virtual MethodCountWorker* create_count_worker(const char* query, int mode, bool decomposed) {
        return nullptr;
    }
};

// The snapshot operations of Base forwarded to an extension object of class
// Ext (which offers the five snapshot operations, create(), load() and
// set_from_limit(unsigned)). The extension is owned: made by the method's
// instant_extend (or a load), deleted with the method. Without an extension
// object every forwarding body answers 0 (counts, release) and never
// dereferences it.
template <class Ext, class Base = DastBaseMethod>
class DastExtensionForwarder : public Base {
  public:
    DastExtensionForwarder() = default;
    ~DastExtensionForwarder() override { delete ext; }
    DastExtensionForwarder(const DastExtensionForwarder&) = delete;
    DastExtensionForwarder& operator=(const DastExtensionForwarder&) = delete;

    unsigned snapshot_size() override { return ext ? ext->snapshot_size() : 0; }
    int create_snapshot(int** cursor) override { return ext ? ext->create_snapshot(cursor) : 0; }
    int activate_snapshot(int** cursor) override { return ext ? ext->activate_snapshot(cursor) : 0; }
    int release_snapshot() override { return ext ? ext->release_snapshot() : 0; }
    int clean_snapshot(int** cursor) override { return ext ? ext->clean_snapshot(cursor) : 0; }

    Ext* get_extension() const { return ext; }
    bool is_instant_enabled() const { return instantEnabled; }

  protected:
    Ext* ext = nullptr;           // the extension object (owned); null until made
    bool instantEnabled = false;  // set by set_instant_enabled
};

// A method with an extension of class Ext: creating, loading and limiting are
// forwarded as well, and the method has an extension. Without an extension
// object, create does nothing, load fails with -1 and limit answers 0.
template <class Ext>
class DastExtensionForwardMethod : public DastExtensionForwarder<Ext, DastBaseMethod> {
  public:
    void instant_ext_create() override {
        if (this->ext) this->ext->create();
    }
    int instant_ext_load() override { return this->ext ? this->ext->load() : -1; }
    int set_from_limit(unsigned id) override {
        if (this->ext) this->ext->set_from_limit(id);
        return 0;
    }
    bool has_instant_ext() override { return true; }
};
