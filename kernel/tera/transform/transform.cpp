#include "tera/transform/transform.h"

#include <atomic>
#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/magic.h"
#include "ace/core/mem.h"
#include "ace/core/reporter.h"
#include "ace/io/file.h"

namespace {

// Head of the registry; constant-initialised, so nodes of any unit can link
// themselves in during static initialisation.
constinit TeraTransformNode* registryHead = nullptr;

// Whether load may make scripted transforms.
constinit std::atomic<int> scriptLoading{0};

// Nesting depth of the chains being loaded on this thread.
thread_local int chainLoadDepth = 0;

// The longest text the chains being applied on this thread may hand on (-1
// when no chain is being applied), and the length of the outermost chain's
// input that set it.
thread_local int64_t chainOutputLimit = -1;
thread_local int64_t chainInputLength = 0;

// The bound of a chain applied to text, for as long as the chain runs: the
// outermost chain sets it from its input, nested chains keep it.
class ChainOutputBound {
  public:
    explicit ChainOutputBound(const char* text) : outermost_(chainOutputLimit < 0) {
        if (!outermost_) return;
        chainInputLength = static_cast<int64_t>(std::strlen(text));
        chainOutputLimit = chainInputLength * TERA_TRANSFORM_MAX_GROWTH + TERA_TRANSFORM_GROWTH_SLACK;
    }
    ~ChainOutputBound() {
        if (outermost_) chainOutputLimit = -1;
    }
    ChainOutputBound(const ChainOutputBound&) = delete;
    ChainOutputBound& operator=(const ChainOutputBound&) = delete;

    // True when text (null allowed) lies within the bound; else warns.
    bool fits(const char* text) const {
        if (!text) return true;
        const int64_t limit = chainOutputLimit;
        if (static_cast<int64_t>(strnlen(text, static_cast<size_t>(limit) + 1)) <= limit) return true;
        AceReporter::warning(AceReporter::follow_default(),
                             "Transform output exceeds %lld bytes for an input of %lld bytes: stopped\n",
                             static_cast<long long>(limit), static_cast<long long>(chainInputLength));
        return false;
    }

  private:
    bool outermost_;  // this chain set the bound
};

std::mutex& registry_mutex() {
    static std::mutex mutex;
    return mutex;
}

// The link cells are published with release stores, so that a reader walking
// the list without a lock sees a new node complete.
TeraTransformNode* load_link(TeraTransformNode** cell) {
    return std::atomic_ref<TeraTransformNode*>(*cell).load(std::memory_order_acquire);
}

void store_link(TeraTransformNode** cell, TeraTransformNode* node) {
    std::atomic_ref<TeraTransformNode*>(*cell).store(node, std::memory_order_release);
}

int32_t chain_magic() {
    static const int32_t magic = ace_str_to_magic("CHNX");
    return magic;
}

const char* const scriptedNames[] = {"KOLX", "RINX", "ZANX"};

// A chained transform: applying it applies second, then first. Both members
// are owned; a chain from the factory always has both, an empty one (made for
// loading) has neither until read succeeds.
class TeraChainTransform final : public TeraTransform {
  public:
    TeraChainTransform(TeraTransform* f, TeraTransform* s) : first(f), second(s) {}
    ~TeraChainTransform() override { clear(); }

    char* code(const char* text, AceAttach* arena) override {
        if (!first || !second) return nullptr;
        if (!text) return first->code(second->code(text, arena), arena);
        ChainOutputBound bound(text);
        char* middle = second->code(text, arena);
        if (!bound.fits(middle)) return nullptr;
        char* out = first->code(middle, arena);
        return bound.fits(out) ? out : nullptr;
    }

    int eval(const char* text) override {
        if (!first || !second) return -1;
        AceAttach scratch;  // holds the intermediate text only
        if (!text) return first->eval(second->code(text, &scratch));
        ChainOutputBound bound(text);
        const char* middle = second->code(text, &scratch);
        return bound.fits(middle) ? first->eval(middle) : -1;
    }

    int read(AceFile* file) override {
        clear();
        if (chainLoadDepth >= TERA_TRANSFORM_MAX_CHAIN)
            return ace_check_failed(__FILE__, __LINE__, "chainLoadDepth < TERA_TRANSFORM_MAX_CHAIN",
                                    chainLoadDepth, -1);
        struct DepthGuard {
            DepthGuard() { chainLoadDepth++; }
            ~DepthGuard() { chainLoadDepth--; }
        } guard;
        std::unique_ptr<TeraTransform> f(TeraTransform::load(file));
        if (!f) return ace_check_failed(__FILE__, __LINE__, "first = TeraTransform::load(file)", 0, -1);
        std::unique_ptr<TeraTransform> s(TeraTransform::load(file));
        if (!s) return ace_check_failed(__FILE__, __LINE__, "second = TeraTransform::load(file)", 0, -1);
        first = f.release();
        second = s.release();
        return 0;
    }

    int write(AceFile* file) override {
        ACE_CHECK(first && second, 0, -1);
        int rc = first->magic_save(file);
        if (rc < 0) return rc;
        return second->magic_save(file);
    }

    int magic() const override { return chain_magic(); }

    // Chains are made by the factory only: a name never gives one, the null
    // name gives an empty chain to read.
    TeraTransform* create(const char* name, const char* encoding) const override {
        if (name) return nullptr;
        return new TeraChainTransform(nullptr, nullptr);
    }

    TeraTransform* clone() const override {
        if (!first || !second) return first || second ? nullptr : new TeraChainTransform(nullptr, nullptr);
        std::unique_ptr<TeraTransform> f(first->clone());
        std::unique_ptr<TeraTransform> s(second->clone());
        if (!f || !s) return nullptr;
        TeraTransform* chain = new TeraChainTransform(f.get(), s.get());
        f.release();
        s.release();
        return chain;
    }

    bool use_field_map() const override {
        return (first && first->use_field_map()) || (second && second->use_field_map());
    }

    bool is_thread_safe() const override {
        return first && second && first->is_thread_safe() && second->is_thread_safe();
    }

  private:
    void clear() {
        delete first;
        delete second;
        first = nullptr;
        second = nullptr;
    }

    TeraTransform* first;   // applied last
    TeraTransform* second;  // applied first
};

// The chain's own prototype, found by load through its magic. It accepts no
// name, so its place in the list does not matter to the factory.
TeraChainTransform chainPrototype(nullptr, nullptr);
TeraTransformNode chainNode(&chainPrototype, -1);

// The first "<" of text at index 1 or later that is not escaped (preceded by
// an odd number of backslashes); null when there is none.
const char* find_split(const char* text) {
    if (!text[0]) return nullptr;
    for (const char* p = text + 1; *p; p++) {
        if (*p != '<') continue;
        int backslashes = 0;
        for (const char* q = p - 1; q >= text && *q == '\\'; q--) backslashes++;
        if (backslashes % 2 == 0) return p;
    }
    return nullptr;
}

bool is_space(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// The first non-null transform that a prototype makes for name, in list order.
TeraTransform* create_single(const char* name, const char* encoding) {
    if (!name[0]) return nullptr;
    for (TeraTransformNode* node = tera_transform_first(); node; node = load_link(&node->next)) {
        if (!node->prototype) continue;
        TeraTransform* made = nullptr;
        try {
            made = node->prototype->create(name, encoding);
        } catch (const AceException& e) {
            // A prototype that knows the name but cannot make it (an unsupported
            // encoding, say): the message goes to the reporter, the caller gets null.
            e.print(AceReporter::follow_default());
            return nullptr;
        }
        if (made) return made;
    }
    return nullptr;
}

}  // namespace

TeraTransform::~TeraTransform() = default;

int TeraTransform::code_list(const char* text, char*** list, AceAttach* arena) {
    if (!list || !arena) return -1;
    char** results = static_cast<char**>(arena->malloc(sizeof(char*)));
    results[0] = code(text, arena);
    *list = results;
    return results[0] ? 1 : 0;
}

int TeraTransform::eval(const char*) {
    return -1;
}

int TeraTransform::read(AceFile*) {
    return 0;
}

int TeraTransform::write(AceFile*) {
    return 0;
}

bool TeraTransform::use_field_map() const {
    return true;
}

bool TeraTransform::is_thread_safe() const {
    return false;
}

TeraTransform* TeraTransform::factory(const char* description, const char* encoding) {
    if (!description || !description[0]) return nullptr;
    if (!encoding) encoding = "utf-8";

    // Split into parts: each left part trimmed of blanks, each right part
    // searched again after its leading white space.
    std::vector<std::string> parts;
    const char* rest = description;
    for (;;) {
        const char* split = find_split(rest);
        if (!split) {
            parts.emplace_back(rest);
            break;
        }
        const char* begin = rest;
        const char* end = split;
        while (begin < end && is_space(*begin)) begin++;
        while (end > begin && is_space(end[-1])) end--;
        parts.emplace_back(begin, end);
        rest = split + 1;
        while (is_space(*rest)) rest++;
        if (static_cast<int>(parts.size()) >= TERA_TRANSFORM_MAX_CHAIN) {
            AceReporter::warning(AceReporter::follow_default(),
                                 "Cannot make transform: more than %d chained parts\n",
                                 TERA_TRANSFORM_MAX_CHAIN);
            return nullptr;
        }
    }

    // Built from the right: "A < B < C" is A of (B of C). Any part that no
    // prototype accepts gives null, never a half-built chain.
    std::unique_ptr<TeraTransform> chain(create_single(parts.back().c_str(), encoding));
    if (!chain) return nullptr;
    for (size_t i = parts.size() - 1; i-- > 0;) {
        std::unique_ptr<TeraTransform> left(create_single(parts[i].c_str(), encoding));
        if (!left) return nullptr;
        TeraTransform* joined = new TeraChainTransform(left.get(), chain.get());
        left.release();
        chain.release();
        chain.reset(joined);
    }
    return chain.release();
}

TeraTransform* TeraTransform::load(AceFile* file) {
    if (!file) return nullptr;
    int32_t magic = file->get_int();
    bool scripted = is_scripted_magic(magic);
    char name[ACE_MAGIC_TEXT_SIZE];
    if (scripted && !get_script_loading()) {
        AceReporter::warning(AceReporter::follow_default(),
                             "Cannot load scripted transform '%s': loading scripted transforms is not "
                             "enabled\n",
                             ace_magic_to_str(magic, name));
        return nullptr;
    }
    const TeraTransform* prototype = nullptr;
    for (TeraTransformNode* node = tera_transform_first(); node; node = load_link(&node->next)) {
        if (node->prototype && node->prototype->magic() == magic) {
            prototype = node->prototype;
            break;
        }
    }
    if (!prototype) {
        if (scripted)
            AceReporter::warning(AceReporter::follow_default(),
                                 "Cannot load scripted transform '%s': its script engine is not available\n",
                                 ace_magic_to_str(magic, name));
        return nullptr;
    }
    std::unique_ptr<TeraTransform> made(prototype->create(nullptr, nullptr));
    if (!made)
        return static_cast<TeraTransform*>(
            ace_check_failed_ptr(__FILE__, __LINE__, "prototype->create(nullptr, nullptr)", magic, nullptr));
    int rc = made->read(file);
    if (rc < 0)
        return static_cast<TeraTransform*>(
            ace_check_failed_ptr(__FILE__, __LINE__, "rc->read(file)", rc, nullptr));
    return made.release();
}

int TeraTransform::magic_save(AceFile* file) {
    if (!file) return -1;
    file->put_int(magic());
    return write(file);
}

int TeraTransform::set_script_loading(int enabled) {
    return scriptLoading.exchange(enabled ? 1 : 0);
}

int TeraTransform::get_script_loading() {
    return scriptLoading.load();
}

bool TeraTransform::is_scripted_magic(int32_t magic) {
    for (const char* name : scriptedNames)
        if (ace_str_to_magic(name) == magic) return true;
    return false;
}

TeraTransformNode::TeraTransformNode(TeraTransform* p, int32_t prio)
    : next(nullptr), prototype(nullptr), priority(0) {
    register_tera_transform(this, p, prio);
}

TeraTransformNode* register_tera_transform(TeraTransformNode* node, TeraTransform* prototype,
                                           int32_t priority) {
    if (!node || !prototype) return nullptr;
    std::lock_guard<std::mutex> lock(registry_mutex());
    for (TeraTransformNode* n = registryHead; n; n = n->next)
        if (n == node) return node;
    node->prototype = prototype;
    node->priority = priority;
    TeraTransformNode** cell = &registryHead;
    while (*cell && (*cell)->priority >= priority) cell = &(*cell)->next;
    node->next = *cell;
    store_link(cell, node);
    return node;
}

TeraTransformNode* tera_transform_first() {
    return load_link(&registryHead);
}
