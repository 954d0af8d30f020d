// Alias generator framework: results, generator creation, the scripted
// prototypes' registry, the alias cache and the alias set.
#include "dast/alias/dast_alias_generator.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "ace/container/big_tree.h"
#include "ace/container/bmap.h"
#include "ace/container/bounded_set.h"
#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "ace/core/tracer.h"
#include "ace/io/input.h"
#include "ace/io/owner_file.h"
#include "ace/io/scratch_file.h"
#include "dast/alias/dast_alias_builtin.h"
#include "dast/alias/dast_alias_config.h"
#include "dast/alias/dast_text.h"
#include "dast/method/dast_string_storage.h"

// The open cache of a scripted generator.
struct DastAliasCache {
    // The tree's values are not freed here: load_cache allocates every AliasCacheResult in the
    // generator's attach, so they go when that arena goes.
    ~DastAliasCache() {
        if (file) {
            std::fflush(file);
            std::fclose(file);
        }
    }

    FILE* file = nullptr;                   // open for appending, or null
    AceBigTree<AliasCacheResult*> entries;  // string to its cached aliases
};

namespace {

constexpr int CACHE_MAX_PARTS = 513;  // the key and up to 256 (alias, penalty) pairs
// The position in this array is the index builtin_alias_generator_index returns, and its loop
// bound of 5 is the array's length; change the order, the length and the loop together.
constexpr const char* BUILTIN_NAMES[] = {"FIRSTNAME", "LASTNAME", "EMAIL", "TELEPHONE", "STREET"};

// A function-local static is constructed on first use, so a prototype linked during another
// module's static initialisation still finds a constructed mutex.
std::mutex& registry_mutex() {
    static std::mutex mutex;
    return mutex;
}
// Kept sorted by falling priority. The constant null initialiser takes effect before dynamic
// initialisation, so linking at load time cannot be undone by a later initialisation of this
// pointer.
DastAliasPrototypeNode* registry_head = nullptr;

// TAB and newline count as control characters, and they are what separates the parts and lines of
// a cache. Reading the bytes as unsigned keeps values from 0x80 up, such as UTF-8 sequences, out
// of the range below 0x20.
bool has_control(const char* text) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
        if (*p < 0x20 || *p == 0x7f) return true;
    return false;
}

// The penalty of a cache line: leading decimal digits, -1 when there are
// none or the value lies outside 0..255.
int parse_penalty(const char* text) {
    if (!std::isdigit(static_cast<unsigned char>(*text))) return -1;
    int value = 0;
    // The range test sits inside the loop so that a long run of digits cannot overflow: value is
    // at most 255 before each step. "256" goes 2, 25, 256 and gives -1, while "25x" stops at the x
    // and gives 25.
    for (; std::isdigit(static_cast<unsigned char>(*text)); ++text) {
        value = value * 10 + (*text - '0');
        if (value > 255) return -1;
    }
    return value;
}

// Whether a cache location may be used: owned by the build user and not
// writable by others. Warns when it may not.
bool trusted(const AceFileFacts& facts, const std::string& path) {
    if (facts.owned && !facts.others_write) return true;
    AceReporter::warning(AceReporter::follow_default(),
                         "Ignoring alias cache '%s': not owned by the build user or writable by others\n",
                         path.c_str());
    return false;
}

// Asks the registry's prototypes in order until function answers true. The
// lock is not held while a prototype runs, which may itself make generators.
template <class F>
void for_each_prototype(F function) {
    // The pointers are copied in priority order under the lock and used after it is released.
    // std::mutex is not recursive, so a prototype that came back here while the lock was held
    // could not take it again. The copies stay usable because nodes are static and not unlinked.
    std::vector<DastAliasScriptingGenerator*> prototypes;
    {
        std::lock_guard<std::mutex> lock(registry_mutex());
        for (DastAliasPrototypeNode* n = registry_head; n; n = n->next)
            if (n->prototype) prototypes.push_back(n->prototype);
    }
    for (DastAliasScriptingGenerator* p : prototypes)
        if (function(p)) return;
}

}  // namespace

// ---------------------------------------------------------------------------
// DastAliasResult

DastAliasResult::~DastAliasResult() {
    while (head) {
        GeneratedAlias* next = head->next;
        delete head;
        head = next;
    }
}

// Adding A and then B leaves the list as B, A, so code that walks from head sees the newest alias
// first.
int DastAliasResult::add_alias(const char* alias, int penalty) {
    auto* g = new GeneratedAlias;
    g->alias = alias;
    g->penalty = penalty;
    g->next = head;
    head = g;
    return ++count;
}

int DastAliasResult::append_result(DastAliasResult* other) {
    // Appending a list to itself would link its tail to its own head and then clear head, so that
    // case is turned away along with null and empty lists.
    if (!other || other == this || !other->head) return count;
    // Walking the address of the link rather than the node lets an empty list take the same path:
    // tail is then still &head. The nodes are moved, not copied.
    GeneratedAlias** tail = &head;
    while (*tail) tail = &(*tail)->next;
    *tail = other->head;
    count += other->count;
    other->head = nullptr;
    other->count = 0;
    return count;
}

GeneratedAlias* DastAliasResult::detach() {
    GeneratedAlias* list = head;
    // Clearing head is what hands over ownership; otherwise the destructor would delete nodes the
    // caller now holds.
    head = nullptr;
    count = 0;
    return list;
}

int DastAliasGenResult::add_alias(const char* alias, int penalty) {
    // With an owner the text is copied into its arena, so the caller's buffer may be reused at
    // once, but the alias lives no longer than that generator. Without an owner the caller's
    // pointer itself is kept.
    return DastAliasResult::add_alias(owner ? owner->attach.strdup(alias) : alias, penalty);
}

// ---------------------------------------------------------------------------
// DastAliasGenerator

int DastAliasGenerator::open_cache(const char*, const char*) {
    return -1;
}
int DastAliasGenerator::lookup_cache(const char*, DastAliasResult*) {
    return -1;
}
int DastAliasGenerator::write_cache(const char*, DastAliasResult*) {
    return -1;
}

int builtin_alias_generator_index(const char* name) {
    if (!name) return -1;
    std::string upper(name);
    // std::toupper is undefined for negative values other than EOF, hence the cast. "Email"
    // becomes "EMAIL" and yields 2.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (int i = 0; i < 5; ++i)
        if (upper == BUILTIN_NAMES[i]) return i;
    return -1;
}

DastAliasGenerator* DastAliasGenerator::create(const DastAliasGeneratorConfig* config, AceReporter* reporter,
                                               bool* refused) {
    if (refused) *refused = false;
    if (!config) return nullptr;
    DastAliasGenerator* generator = nullptr;
    if (config->is_builtin)
        generator = dast_make_builtin_alias_generator(builtin_alias_generator_index(config->name));
    else
        generator = create_scripted_alias_generator(config->configure_cmd, config->generate_cmd);
    if (!generator) return nullptr;
    // Configuring comes last, so a caller can tell the two null results apart: with *refused false
    // no generator was made, with *refused true one was made but rejected its options.
    if (generator->configure(config->options ? config->options : "", reporter) < 0) {
        delete generator;
        if (refused) *refused = true;
        return static_cast<DastAliasGenerator*>(ace_check_failed_ptr(
            __FILE__, __LINE__, "generator->configure(config->options, reporter)", -1, nullptr));
    }
    return generator;
}

bool DastAliasGenerator::can_run_parallel(const DastAliasGeneratorConfig* config) {
    if (!config || config->is_builtin) return true;
    // A throwaway generator is made just to be asked and is deleted on return. It is not
    // configured, so the answer cannot depend on the options.
    std::unique_ptr<DastAliasScriptingGenerator> g(
        create_scripted_alias_generator(config->configure_cmd, config->generate_cmd));
    return g && g->is_parallel_safe();
}

// ---------------------------------------------------------------------------
// Registry of scripted prototypes

void dast_link_alias_prototype(DastAliasPrototypeNode* node) {
    if (!node) return;
    std::lock_guard<std::mutex> lock(registry_mutex());
    // This test must come before node->next is written: linking a node a second time could make
    // the list loop or drop the nodes behind it.
    for (DastAliasPrototypeNode* n = registry_head; n; n = n->next)
        if (n == node) return;
    // The >= places a node after those of equal priority, so with 10 and 5 linked, a second 5 goes
    // last and is asked last.
    DastAliasPrototypeNode** at = &registry_head;
    while (*at && (*at)->priority >= node->priority) at = &(*at)->next;
    node->next = *at;
    *at = node;
}

DastAliasScriptingGenerator* create_scripted_alias_generator(const char* configureCmd,
                                                             const char* generateCmd) {
    if (!generateCmd || !*generateCmd) return nullptr;
    DastAliasScriptingGenerator* made = nullptr;
    // Returning true stops the search, so the prototypes after the first one that makes a
    // generator are not asked.
    for_each_prototype([&](DastAliasScriptingGenerator* p) {
        made = p->create(configureCmd, generateCmd);
        return made != nullptr;
    });
    return made;
}

// ---------------------------------------------------------------------------
// DastAliasScriptingGenerator: the alias cache

DastAliasScriptingGenerator::DastAliasScriptingGenerator() = default;
// Defined here because unique_ptr needs the complete DastAliasCache to delete it, and the header
// only declares that type. The cache member is destroyed before the base class's attach, which
// holds the records its entries point to.
DastAliasScriptingGenerator::~DastAliasScriptingGenerator() = default;

std::string DastAliasScriptingGenerator::cache_path(const char* cacheDir, const char* fieldName) {
    if (!cacheDir || !*cacheDir || !dast_valid_file_name(fieldName)) return std::string();
    std::string path(cacheDir);
    if (path.back() != '/') path += '/';
    return path + fieldName + ".alias.cache";
}

int DastAliasScriptingGenerator::open_cache(const char* cacheDir, const char* fieldName) {
    // Dropping the old cache first means that every failing return below leaves the generator
    // without one, and lookup_cache and write_cache then give -1.
    cache.reset();
    std::string path = cache_path(cacheDir, fieldName);
    if (path.empty()) return -1;
    AceFileFacts dirFacts;
    if (AceOwnerFile::facts(cacheDir, &dirFacts) != 0 || !dirFacts.directory || !trusted(dirFacts, cacheDir))
        return -1;

    const bool writeCache = ACE_TRACE("ALIAS_GEN_WRITE_CACHE") != 0;
    FILE* in = nullptr;
    FILE* out = nullptr;
    AceFileFacts fileFacts;
    const int failure = AceOwnerFile::open_existing(path.c_str(), writeCache, &in, &out, &fileFacts);
    // A missing file is the one failure that carries on, as an empty cache.
    if (failure != 0 && failure != ENOENT) {
        AceReporter::warning(AceReporter::follow_default(), "Ignoring alias cache '%s': %s\n", path.c_str(),
                             std::strerror(failure));
        return -1;
    }
    auto c = std::make_unique<DastAliasCache>();
    if (failure != 0) {
        // If creation fails, the empty cache is still installed with a null file; write_cache then
        // returns 1 without writing.
        if (writeCache && !(c->file = AceScratchFile::create_stream(path.c_str())))
            AceReporter::warning(AceReporter::follow_default(), "Cannot create alias cache '%s'\n",
                                 path.c_str());
        cache = std::move(c);
        return 0;
    }
    if (!fileFacts.regular || !trusted(fileFacts, path)) {
        // Neither stream has an owner yet at this point, so both are closed by hand.
        std::fclose(in);
        if (out) std::fclose(out);
        return -1;
    }
    // The cache must be in place before load_cache, which inserts into cache->entries. From the
    // next line on, its destructor closes the append stream.
    cache = std::move(c);
    cache->file = out;
    load_cache(in, path.c_str());
    return cache->entries.count_entries();
}

void DastAliasScriptingGenerator::load_cache(FILE* stream, const char* path) {
    if (std::fseek(stream, 0, SEEK_SET) != 0) {
        std::fclose(stream);
        return;
    }
    AceFileInput input(path, 10000, 0, stream);
    char* parts[CACHE_MAX_PARTS];
    char* line = nullptr;
    while (input.read_line(&line, nullptr) >= 0) {
        int n = dast_split_tabs(line, CACHE_MAX_PARTS, parts);
        if (n % 2 == 0) return;
        // "Bob TAB Rob TAB 10 TAB Bobby TAB 20" splits into 5 parts and so 2 pairs. A line holding
        // just the string has 1 part and 0 pairs: it records that the string has no aliases.
        const int pairs = (n - 1) / 2;
        if (has_control(parts[0])) return;
        auto* r = static_cast<AliasCacheResult*>(attach.calloc(sizeof(AliasCacheResult)));
        r->count = pairs;
        // At least one element is requested, so a line without pairs does not ask for zero bytes.
        r->penalties = static_cast<int*>(attach.malloc(sizeof(int) * (pairs ? pairs : 1)));
        r->aliases = static_cast<char**>(attach.malloc(sizeof(char*) * (pairs ? pairs : 1)));
        for (int i = 0; i < pairs; ++i) {
            const char* alias = parts[1 + 2 * i];
            int penalty = parse_penalty(parts[2 + 2 * i]);
            // The record enters the tree only after its last pair has passed, so giving up here
            // leaves no half-filled entry behind; its memory stays in attach.
            if (penalty < 0 || has_control(alias)) return;
            r->aliases[i] = attach.strdup(alias);
            r->penalties[i] = penalty;
        }
        *cache->entries.insert(parts[0]) = r;
    }
}

int DastAliasScriptingGenerator::lookup_cache(const char* string, DastAliasResult* result) {
    if (!cache || !string) return -1;
    AliasCacheResult** slot = cache->entries.find(string);
    // A slot may exist without a record, so both are tested. A record with zero aliases still
    // counts as a hit: 0 is returned and nothing is added.
    if (!slot || !*slot) return -1;
    for (int i = 0; i < (*slot)->count; ++i) result->add_alias((*slot)->aliases[i], (*slot)->penalties[i]);
    return 0;
}

int DastAliasScriptingGenerator::write_cache(const char* string, DastAliasResult* result) {
    if (!cache) return -1;
    if (!cache->file) return 1;  // a cache that is only read
    if (!string || has_control(string)) return 0;
    // The whole list is checked before the first byte is written, so a refused string leaves no
    // partial line. The new line goes to the file and not into entries, so lookup_cache does not
    // find it until the cache is opened again.
    for (GeneratedAlias* g = result ? result->head : nullptr; g; g = g->next)
        if (!g->alias || has_control(g->alias) || g->penalty < 0 || g->penalty > 255) return 0;
    std::fputs(string, cache->file);
    for (GeneratedAlias* g = result ? result->head : nullptr; g; g = g->next)
        std::fprintf(cache->file, "\t%s\t%i", g->alias, g->penalty);
    std::fputc('\n', cache->file);
    return 1;
}

// ---------------------------------------------------------------------------
// DastWrapAliasGenerator

DastWrapAliasGenerator::DastWrapAliasGenerator(const char* n) : name(attach.strdup(n ? n : "")) {}

DastWrapAliasGenerator::~DastWrapAliasGenerator() {
    delete wrapped;
    wrapped = nullptr;
}

int DastWrapAliasGenerator::init() {
    // A repeated call keeps the generator already made, so init may be called more than once
    // without leaking it.
    if (wrapped) return 0;
    for_each_prototype([&](DastAliasScriptingGenerator* p) {
        wrapped = p->create(nullptr, name);
        return wrapped != nullptr;
    });
    if (wrapped) return 0;
    AceReporter::warning(AceReporter::follow_default(),
                         "Could not initialize alias generator with name '%s': Factory returned null", name);
    return -1;
}

DastAliasGenerator* DastWrapAliasGenerator::clone() const {
    // The copy obtains its own wrapped generator from the registry, since wrapped is owned and
    // must not be shared between two wrappers.
    auto* copy = new DastWrapAliasGenerator(name);
    if (copy->init() < 0) {
        delete copy;
        return nullptr;
    }
    return copy;
}

int DastWrapAliasGenerator::configure(const char* options, AceReporter* reporter) {
    // Configuring, generating and the parallel question are passed on; open_cache, lookup_cache
    // and write_cache are inherited and act on the wrapper's own cache.
    return wrapped ? wrapped->configure(options, reporter) : -1;
}

int DastWrapAliasGenerator::generate_aliases(const char* string, DastAliasResult* result,
                                             AceReporter* reporter) {
    return wrapped ? wrapped->generate_aliases(string, result, reporter) : -1;
}

bool DastWrapAliasGenerator::is_parallel_safe() const {
    return wrapped && wrapped->is_parallel_safe();
}

// ---------------------------------------------------------------------------
// AliasSet

namespace {

// The same text with two penalties makes two members: (Bob, 10), (Bob, 20), (Rob, 5) is set order.
// The comparison reads the texts on each search, so the arenas holding them must outlive the use
// of the set.
int compare_aliases(GeneratedAlias* a, GeneratedAlias* b) {
    int c = std::strcmp(a->alias, b->alias);
    if (c) return c;
    return a->penalty < b->penalty ? -1 : (a->penalty > b->penalty ? 1 : 0);
}

}  // namespace

AliasSet::AliasSet() : members(compare_aliases) {}

AliasSet::~AliasSet() {
    for (auto* n = members.first(); n; n = members.next(n)) {
        GeneratedAlias* g = n->key;
        // The set's key is the chain head, so following next from it frees the member together
        // with every record that joined it.
        while (g) {
            GeneratedAlias* next = g->next;
            delete g;
            g = next;
        }
    }
}

int AliasSet::add_result(DastAliasResult* result, AceBSInterface* fieldStrings) {
    int rc = 0;
    GeneratedAlias* g = result ? result->detach() : nullptr;
    while (g) {
        // Saved first because g->next is rewritten when the record joins a chain.
        GeneratedAlias* following = g->next;
        g->next = nullptr;
        // Trying the last member first spares a tree search when equal aliases arrive in a row.
        GeneratedAlias* member = last && compare_aliases(last, g) == 0 ? last : nullptr;
        if (!member) {
            auto* node = members.find_string(g);
            member = node ? node->key : nullptr;
        }
        if (member) {
            // The record goes behind the head, since the tree refers to the head itself: with
            // chain M, A, adding B gives M, B, A.
            g->next = member->next;
            member->next = g;
        } else {
            members.insert_node(g);
            member = g;
            // A failure is remembered but the loop goes on, because the records are already
            // detached and each must reach the set to be freed.
            if (fieldStrings && fieldStrings->add(g->alias, 0) < 0) rc = -1;
        }
        last = member;
        g = following;
    }
    return rc;
}

std::vector<AceBulk::List*> AliasSet::create_mapping(unsigned firstAliasId, const DastStringStorage* storage,
                                                     AceBulk* bulk, BMap<AceBulk::List*>* aliasMap) {
    const int n = storage && storage->count > 0 ? storage->count : 0;
    // One list per storage entry; an entry that produced no alias keeps a null list.
    std::vector<AceBulk::List*> lists(static_cast<size_t>(n), nullptr);
    unsigned id = firstAliasId;
    // The id advances for members without a storage entry too, so id minus firstAliasId is the
    // member's position in set order.
    for (auto* node = members.first(); node; node = members.next(node), ++id) {
        GeneratedAlias* member = node->key;
        int aliasEntry = storage ? storage->lookup(member->alias, 0, 0) : -1;
        if (aliasEntry >= 0 && aliasMap) {
            // Members that share a text share this list, which is flat and read in twos. With
            // firstAliasId 100, (Bob, 10) and (Bob, 20) leave 100, 10, 101, 20 under Bob's entry.
            AceBulk::List** slot = aliasMap->find_or_insert(aliasEntry);
            bulk->append(slot, id);
            bulk->append(slot, static_cast<unsigned>(member->penalty));
        }
        for (GeneratedAlias* g = member; g; g = g->next) {
            g->alias_id = static_cast<int32_t>(id);
            // The walk covers the head and its whole chain, so each source of an equal alias gets
            // the same id. Records whose source is null or not stored still receive alias_id but
            // appear in no list.
            int sourceEntry = storage && g->source ? storage->lookup(g->source, 0, 0) : -1;
            if (sourceEntry >= 0 && sourceEntry < n) bulk->append(&lists[sourceEntry], id);
        }
    }
    return lists;
}
