// Alias generators: alternative forms of a field's distinct strings, each
// with a penalty on the quality scale (0 to 255), which the field build turns
// into extra entries linked to the strings they came from.
//
//   DastAliasGenerator           the interface; create() makes the generator a
//                                field's DastAliasGeneratorConfig describes
//   DastAliasGenericGenerator    base of the built-in generators (by name)
//   DastAliasScriptingGenerator  base of the scripted generators, with the
//                                alias cache "<cache_dir>/<field>.alias.cache"
//   DastWrapAliasGenerator       wraps the scripted generator registered for
//                                a function name
//   DastAliasResult              the aliases of one string (GeneratedAlias list)
//   AliasSet                     every alias of a field, ordered by (text,
//                                penalty), each member heading the chain of
//                                the records of all its sources
//
// Scripted generators come from prototypes that the script plug-ins link into
// a process-wide registry (dast_link_alias_prototype) at load time; a higher
// priority is asked first.
//
// Alias cache, one line per string: the string, then TAB alias TAB penalty for
// each alias. A cache is used only when its directory and file belong to the
// build user and are not writable by others (else a warning and no cache);
// it is never opened through a symbolic link, and a new one is created with
// mode 0600. Loading stops at the first damaged line (an even number of
// parts, a penalty outside 0..255 or missing, a control character); the lines
// before it stay.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ace/container/bulk.h"
#include "ace/core/avl.h"
#include "ace/core/mem.h"

class AceBSInterface;
class AceReporter;
class DastAliasGeneratorConfig;
class DastStringStorage;
template <typename V>
class BMap;

// One generated alias. A record belongs to one list at a time.
struct GeneratedAlias {
    static void* operator new(size_t size) { return AceMem::operator new(size); }
    static void operator delete(void* p) { AceMem::operator delete(p); }

    const char* alias = nullptr;     // the alias text (not owned)
    int32_t penalty = 0;             // 0 .. 255 by convention
    int32_t alias_id = -1;           // assigned by AliasSet::create_mapping
    int64_t count = -1;              // record count of the source string
    const char* source = nullptr;    // the string it was generated from (not owned)
    GeneratedAlias* next = nullptr;  // next of the result list or of the set's chain
};

// The aliases generated for one string; each new alias goes in front.
class DastAliasResult {
  public:
    DastAliasResult() = default;
    // Frees the list nodes, never the strings.
    virtual ~DastAliasResult();
    DastAliasResult(const DastAliasResult&) = delete;
    DastAliasResult& operator=(const DastAliasResult&) = delete;

    // Puts (alias, penalty) in front; the pointer is kept, not copied. The
    // new count.
    virtual int add_alias(const char* alias, int penalty);
    // Moves every alias of other to the end of this list and adds its count;
    // other is left empty. The new count.
    int append_result(DastAliasResult* other);
    // Takes the list out (the result is then empty); the caller owns it.
    GeneratedAlias* detach();

    GeneratedAlias* head = nullptr;  // the alias added last
    int count = 0;                   // aliases in the list
};

class DastAliasGenerator {
  public:
    DastAliasGenerator() = default;
    virtual ~DastAliasGenerator() = default;
    DastAliasGenerator(const DastAliasGenerator&) = delete;
    DastAliasGenerator& operator=(const DastAliasGenerator&) = delete;

    // A new generator with the same settings, or null.
    virtual DastAliasGenerator* clone() const = 0;
    // Adds the aliases of string to result. A count whose meaning is the
    // generator's; scripted generators give 0 or a negative value.
    virtual int generate_aliases(const char* string, DastAliasResult* result, AceReporter* reporter) = 0;
    // Opens the cache of a field; -1: no cache.
    virtual int open_cache(const char* cacheDir, const char* fieldName);
    // 0 when string was cached (its aliases added to result), else -1.
    virtual int lookup_cache(const char* string, DastAliasResult* result);
    // Appends string and its aliases to the cache; -1 without a cache.
    virtual int write_cache(const char* string, DastAliasResult* result);
    // 0, or -1 when the option string is refused (reported through reporter
    // with the parser's message).
    virtual int configure(const char* options, AceReporter* reporter) = 0;
    // Whether the generator may run on a worker thread.
    virtual bool is_parallel_safe() const { return true; }

    // The generator a description asks for, configured with its options.
    // Null without a description, for a name that is no built-in generator,
    // a scripted description without generate command or without a script
    // engine that makes one: the field then gets no aliases. A generator
    // that refuses the options is deleted, null is returned with a check
    // report and *refused (when given) is set: the build must fail.
    static DastAliasGenerator* create(const DastAliasGeneratorConfig* config, AceReporter* reporter,
                                      bool* refused = nullptr);
    // Whether the described generator may run on a worker thread: true
    // without a description or for a built-in one; for a scripted one the
    // answer of the generator the registry makes (false when none).
    static bool can_run_parallel(const DastAliasGeneratorConfig* config);

    AceAttach attach;  // the alias strings the generator produced, source copies
};

// 0 FIRSTNAME, 1 LASTNAME, 2 EMAIL, 3 TELEPHONE, 4 STREET (any case); -1.
int builtin_alias_generator_index(const char* name);

// Base of the built-in generators: no cache, safe on worker threads.
class DastAliasGenericGenerator : public DastAliasGenerator {};

// The cached aliases of one string (all in the generator's attach).
struct AliasCacheResult {
    int count = 0;
    int* penalties = nullptr;
    char** aliases = nullptr;
};

struct DastAliasCache;

class DastAliasScriptingGenerator : public DastAliasGenerator {
  public:
    DastAliasScriptingGenerator();
    // Flushes and closes the cache file.
    ~DastAliasScriptingGenerator() override;

    // An empty cache, loaded from "<cacheDir>/<fieldName>.alias.cache" when
    // that file exists and is trusted; with the trace switch
    // "ALIAS_GEN_WRITE_CACHE" the file is also opened for appending (created
    // 0600 when missing). 0 when there is no file, else the number of cache
    // entries (the empty sentinel key included); -1 (no cache) for a null
    // directory, a name that cannot be a file name or an untrusted location.
    int open_cache(const char* cacheDir, const char* fieldName) override;
    int lookup_cache(const char* string, DastAliasResult* result) override;
    // One line for string and the aliases of result in list order, while
    // the cache file is open: 1. 0 when a text holds a control character or
    // a penalty lies outside 0..255 (the line would damage the cache and is
    // not written); -1 without a cache.
    int write_cache(const char* string, DastAliasResult* result) override;

    // Binds the script function named by the generator's command: 0 or -1.
    virtual int init() = 0;
    // A new generator of this prototype's kind for the commands, or null
    // when this script engine cannot provide one.
    virtual DastAliasScriptingGenerator* create(const char* configureCmd, const char* generateCmd) = 0;

    // "<cacheDir>/<fieldName>.alias.cache"; empty for a null or empty
    // directory or a field name that cannot be a file name.
    static std::string cache_path(const char* cacheDir, const char* fieldName);

    std::unique_ptr<DastAliasCache> cache;  // null before open_cache

  private:
    // Reads the cache lines of stream (closed by the reader).
    void load_cache(FILE* stream, const char* path);
};

// A registry node of a scripted prototype (static, never unlinked).
struct DastAliasPrototypeNode {
    DastAliasPrototypeNode* next;
    DastAliasScriptingGenerator* prototype;
    int priority;
};

// Links node behind every node of at least its priority; a node already in
// the list is not linked twice.
void dast_link_alias_prototype(DastAliasPrototypeNode* node);
// The first generator a registry node creates for the commands; null when
// generateCmd is null or empty or none does.
DastAliasScriptingGenerator* create_scripted_alias_generator(const char* configureCmd,
                                                             const char* generateCmd);

// The result handed to script code: copies each alias into its generator.
class DastAliasGenResult : public DastAliasResult {
  public:
    explicit DastAliasGenResult(DastAliasGenerator* owner) : owner(owner) {}
    int add_alias(const char* alias, int penalty) override;

    DastAliasGenerator* owner;  // holds the copies
};

// Wraps the scripted generator registered for a function name.
class DastWrapAliasGenerator : public DastAliasScriptingGenerator {
  public:
    explicit DastWrapAliasGenerator(const char* name);
    // Deletes the wrapped generator before the cache.
    ~DastWrapAliasGenerator() override;

    // Keeps the first generator a registry node creates for (null, name): 0;
    // -1 with the warning "Could not initialize alias generator with name
    // '%s': Factory returned null".
    int init() override;
    // A new wrapper of the same name after its init; null when that fails.
    DastAliasGenerator* clone() const override;
    // Forward to the wrapped generator; -1 before a successful init.
    int configure(const char* options, AceReporter* reporter) override;
    int generate_aliases(const char* string, DastAliasResult* result, AceReporter* reporter) override;
    // Forwards; false without a wrapped generator.
    bool is_parallel_safe() const override;
    // No prototype: null.
    DastAliasScriptingGenerator* create(const char*, const char*) override { return nullptr; }

    char* name;                             // copied in attach
    DastAliasGenerator* wrapped = nullptr;  // owned
};

// Every generated alias of a field, ordered by alias text (strcmp), then
// penalty. Owns the records it took.
class AliasSet {
  public:
    AliasSet();
    ~AliasSet();
    AliasSet(const AliasSet&) = delete;
    AliasSet& operator=(const AliasSet&) = delete;

    // Takes every record of result's list: a new (text, penalty) becomes a
    // member, and its text is added to fieldStrings with count 0 so that it
    // becomes an entry of the field; an equal one joins the member's chain
    // right behind it. 0; -1 when fieldStrings failed to take a text.
    int add_result(DastAliasResult* result, AceBSInterface* fieldStrings);
    // Gives the members consecutive alias ids from firstAliasId in set
    // order. aliasMap receives, under the storage entry of each member's
    // text, the pair (alias id, penalty); the array returned (one list per
    // storage entry) lists under the entry of each record's source the alias
    // ids it produced. Texts without a storage entry are left out.
    std::vector<AceBulk::List*> create_mapping(unsigned firstAliasId, const DastStringStorage* storage,
                                               AceBulk* bulk, BMap<AceBulk::List*>* aliasMap);
    // The number of members (the artificial entries of the field).
    int count() const { return members.count; }

    AVLSet<GeneratedAlias*> members;  // chain heads
    GeneratedAlias* last = nullptr;   // member found or made last
};
