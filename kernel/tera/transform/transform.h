// TeraTransform: a text transformation, and the process-wide registry that
// makes transforms by name and loads them from object files.
//
// A transform turns one text into another (trimming, transliteration, phonetic
// codes, stems, user code of a script engine). Transforms are made through
// registered prototypes: each registering unit defines a static prototype and
// a static TeraTransformNode, which links itself into one list ordered by
// descending priority (equal priorities in registration order). The factory
// asks the prototypes in list order, so a name that several prototypes accept
// goes to the first of them.
//
// Descriptions chain transforms with "<": "A < B" applies B first, then A; a
// "<" preceded by an odd number of backslashes is part of a name. A chain
// bounds the length of its texts by the length of its input (see
// TERA_TRANSFORM_MAX_GROWTH). A stored
// transform is its packed magic (a 4-byte int) followed by its data; a chain
// is stored under the magic "CHNX" followed by its two members, each as magic
// and data.
//
// Scripted transforms ("KOLX" Tcl procedure, "RINX" Java method, "ZANX" Python
// function) are registered by their script engines. Loading one from a file
// runs code the file names, so load refuses them until the host enables it
// with TeraTransform::set_script_loading.
//
// Start-up: every unit registers its own prototypes and type loaders through
// static records (TeraTransformNode here, AceWrapLoader for stored
// structures), so this unit links without the structures above it. The edit
// dictionary owns and creates the five Huffman trees it uses.
#pragma once

#include <cstdint>

class AceAttach;
class AceFile;

class TeraTransform {
  public:
    TeraTransform() = default;
    // Slot 0. Releases nothing in the base.
    virtual ~TeraTransform();
    TeraTransform(const TeraTransform&) = delete;
    TeraTransform& operator=(const TeraTransform&) = delete;

    // Slot 1. All results of text: *list becomes an array in arena holding the
    // results; returns their number. The base holds the one result of code,
    // and answers 0 results (the array holding one null) when code gives null.
    virtual int code_list(const char* text, char*** list, AceAttach* arena);
    // Slot 2. The transformed text in arena; null for a null text (most
    // transforms give an empty text for an empty one).
    virtual char* code(const char* text, AceAttach* arena) = 0;
    // Slot 3. A byte value 0..255 computed from text, or -1 (the base: no
    // evaluation).
    virtual int eval(const char* text);
    // Slot 4. Reads the transform's data (after its magic). >= 0 on success,
    // negative on failure. The base reads nothing and returns 0.
    virtual int read(AceFile* file);
    // Slot 5. Writes the transform's data (without its magic). >= 0 on
    // success, negative on failure. The base writes nothing and returns 0.
    virtual int write(AceFile* file);
    // Slot 6. The packed magic (ace_str_to_magic) the transform is stored under.
    virtual int magic() const = 0;
    // Slot 7. Called on a prototype: a new transform configured for name and
    // encoding when the name is one of this prototype's own, else null. A
    // null name gives a transform in its default configuration (used when
    // loading). The caller owns the result.
    virtual TeraTransform* create(const char* name, const char* encoding) const = 0;
    // Slot 8. A new transform with the same settings, or null when it cannot
    // be made. The caller owns it.
    virtual TeraTransform* clone() const = 0;
    // Slot 9. True when the transformed texts are to be mapped through the
    // field's own map before they are stored or compared; false when they are
    // codes compared through an identity map. The base says true.
    virtual bool use_field_map() const;
    // Slot 10. True when the transform may be applied from several threads at
    // once. The base says false.
    virtual bool is_thread_safe() const;

    // Makes the transform that description names (chains split at "<").
    // encoding null means "utf-8". Null for a null or empty description, a
    // name no prototype accepts, any part of a chain that fails, or more than
    // TERA_TRANSFORM_MAX_CHAIN parts. The caller owns the result.
    static TeraTransform* factory(const char* description, const char* encoding = nullptr);
    // Reads a magic and the data of the transform stored under it. Null for a
    // magic no prototype has, a scripted magic while script loading is off or
    // its engine is absent (both with a warning to the default reporter), and
    // a failed read (check report "rc->read(file)"). Throws AceException when
    // the file ends early (as every read does). The caller owns the result.
    static TeraTransform* load(AceFile* file);
    // Writes magic() as a 4-byte int, then the data (write). The result of
    // write; -1 for a null file.
    int magic_save(AceFile* file);

    // Whether load may make scripted transforms ("KOLX", "RINX", "ZANX").
    // Off at start; the host turns it on when it has enabled scripting. Returns
    // the previous setting.
    static int set_script_loading(int enabled);
    static int get_script_loading();
    // True when magic is one of the scripted transforms' magics.
    static bool is_scripted_magic(int32_t magic);
};

// Most parts a chained description may have, and the deepest nesting of
// stored chains load follows (deeper data is refused, not recursed into).
constexpr int TERA_TRANSFORM_MAX_CHAIN = 64;

// A chain's texts stay within a bound set by the text it was given: every
// intermediate text and the result may be at most TERA_TRANSFORM_MAX_GROWTH
// times the input plus TERA_TRANSFORM_GROWTH_SLACK bytes long. A chain whose
// members grow the text beyond that (a stored chain of expanding codes, say)
// stops: its code warns "Transform output exceeds %lld bytes for an input of
// %lld bytes: stopped" to the default reporter and gives null. Nested chains
// keep the bound of the outermost one.
constexpr int64_t TERA_TRANSFORM_MAX_GROWTH = 16;
constexpr int64_t TERA_TRANSFORM_GROWTH_SLACK = 1024;

// A registration record: a static object of the registering unit. The
// constructor registers it; nodes are never removed.
struct TeraTransformNode {
    constexpr TeraTransformNode() : next(nullptr), prototype(nullptr), priority(0) {}
    // Registers this node for prototype at priority (register_tera_transform).
    TeraTransformNode(TeraTransform* prototype, int32_t priority);
    TeraTransformNode(const TeraTransformNode&) = delete;
    TeraTransformNode& operator=(const TeraTransformNode&) = delete;

    TeraTransformNode* next;   // next node of the list; null for the last
    TeraTransform* prototype;  // the registered prototype (a static object)
    int32_t priority;          // higher priorities are asked first
};

// Stores prototype and priority in node and links it behind every node whose
// priority is greater than or equal to its own. A node already in the list is
// left as it is (place, prototype and priority). Returns node; null for a
// null node or prototype. Registrations are serialised; readers of the list
// need no lock.
TeraTransformNode* register_tera_transform(TeraTransformNode* node, TeraTransform* prototype,
                                           int32_t priority);
// The first node of the registry (the highest priority); null when empty.
TeraTransformNode* tera_transform_first();
