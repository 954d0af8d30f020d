// The Java plug-ins: static methods of a Java class serving as a field
// method's compare queries (RinMethod, "RIN"), as a transformation
// (RinTransform, "RINX") and as an alias generator (RinAliasGenerator).
//
// They find their class through the default-class bindings of the Java
// engine (rin_engine.h) and attach whatever thread calls them to its
// virtual machine for the length of one call, so queries, transformations
// and generators may be used from any thread.
#pragma once

#include <jni.h>

#include "ace/core/mem.h"
#include "dast/alias/dast_alias_generator.h"
#include "dast/method/dast_method.h"
#include "tera/result/query.h"
#include "tera/transform/transform.h"

class TeraMap;

// The four names of a Java field method and the static methods bound to
// them (in the binding's class).
struct RinMethodOptions {
    AceAttach scratch;
    const char* create = nullptr;
    const char* compare = nullptr;
    const char* display = nullptr;
    const char* destroy = nullptr;
    jmethodID create_id = nullptr;
    jmethodID compare_id = nullptr;
    jmethodID display_id = nullptr;
    jmethodID destroy_id = nullptr;

    void clear();
    void set(const char* c, const char* cmp, const char* d, const char* del);
    void clear_ids() { create_id = compare_id = display_id = destroy_id = nullptr; }
    // Looks the unbound names up in cls (compare and display by whether
    // create is bound; destroy only with create). quiet: stops at the first
    // missing name, no error; else every missing name is collected and
    // thrown as "The following commands are unknown:".
    void bind(JNIEnv* env, jclass cls, bool quiet);
};

// A field method whose compare queries call Java. It has no index.
class RinMethod final : public DastBaseMethod {
  public:
    RinMethod() = default;
    ~RinMethod() override;

    int clean() override;
    int magic() const override;
    const char* type_name() const override { return "RIN"; }
    const TeraMap* get_tera_map() const override { return map_; }
    int read(AceFile* file) override;
    int save(AceFile* file) override;
    using DastBaseMethod::reconfigure;
    int reconfigure(const DastBaseMethod* other) override;
    // "-create", "-compare", "-display", "-destroy": names of static methods.
    int configure_recall_options(const char* options) override;
    // No build options; map becomes the method's character map.
    int configure_build_options(const char* options, const TeraMap* map) override;
    // A RinQuery; null while no class is bound.
    TeraQuery* eval(int mode, const char* query, AceReporter* rep) override;

    int flags() const { return flags_; }
    const RinMethodOptions& options() const { return opts_; }

  private:
    int flags_ = 0;
    TeraMap* map_ = nullptr;
    RinMethodOptions opts_;
};

// A compare query of a Java field method.
class RinQuery final : public TeraQuery {
  public:
    // Throws AceException when the create method throws.
    RinQuery(const TeraMap* map, JNIEnv* env, jclass cls, const RinMethodOptions& opts, const char* query,
             const char* mode_name);
    ~RinQuery() override;
    // The compare method's answer limited to 0..255; 0 without one.
    int eval(const char* s) override;
    // The display method's text; s without one.
    const char* mark(const char* s, AceAttach* arena) override;

  private:
    const TeraMap* map_;
    jclass cls_ = nullptr;
    jmethodID create_id_, compare_id_, display_id_, destroy_id_;
    jobject query_ = nullptr;
    jobject mode_ = nullptr;
    int created_ = 0;
};

// A transformation by a static Java method: "[Class.]method [argument]".
class RinTransform final : public TeraTransform {
  public:
    // Trims spec; binds it, or waits for a class when none is bound.
    explicit RinTransform(const char* spec = nullptr);
    ~RinTransform() override;

    int code_list(const char* text, char*** list, AceAttach* arena) override;
    char* code(const char* text, AceAttach* arena) override;
    int eval(const char* text) override;
    int read(AceFile* file) override;
    int write(AceFile* file) override;
    int magic() const override;
    TeraTransform* create(const char* name, const char* encoding) const override;
    TeraTransform* clone() const override;
    bool is_thread_safe() const override { return true; }

    // 2: nothing to bind (no spec, or bound); 0: no class bound yet; -1: the
    // named class is not found or not allowed; 1: bound (also when no
    // method of the three signatures exists: then unbound, class null).
    int bind();
    bool bound() const { return cls_ != nullptr; }
    const char* spec() const { return spec_; }

  private:
    // The arguments of the Java method: the transformation's own argument
    // (when it has one), then text, as new local strings.
    void java_args(JNIEnv* env, const char* text, jvalue* args) const;
    jobject call(JNIEnv* env, jmethodID id, const char* text);
    void release();

    AceAttach scratch_;
    char* spec_ = nullptr;
    char* method_ = nullptr;
    char* argument_ = nullptr;
    int num_args_ = 1;
    jclass cls_ = nullptr;
    JavaVM* vm_ = nullptr;  // the machine cls_ belongs to
    jmethodID string_id_ = nullptr, int_id_ = nullptr, array_id_ = nullptr;
};

// An alias generator by a static Java method (DastAliasGenResult, String)I.
class RinAliasGenerator final : public DastAliasScriptingGenerator {
  public:
    RinAliasGenerator() = default;
    ~RinAliasGenerator() override;

    DastAliasGenerator* clone() const override;
    // Throws AceException for a negative answer or a Java exception.
    int generate_aliases(const char* string, DastAliasResult* result, AceReporter* reporter) override;
    int configure(const char* options, AceReporter* reporter) override;
    bool is_parallel_safe() const override { return true; }
    // Looks the method up in the transformation binding's class: 0 or -1.
    int init() override;
    DastAliasScriptingGenerator* create(const char* configureCmd, const char* generateCmd) override;

  private:
    // A new generator of the static method (init done); null when it is not found.
    static RinAliasGenerator* bound_to(const char* method);

    AceAttach scratch_;
    char* method_ = nullptr;
    jmethodID method_id_ = nullptr;
    DastAliasGenerator* wrapped_ = nullptr;
};
