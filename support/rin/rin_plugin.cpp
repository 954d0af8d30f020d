#include "rin/rin_plugin.h"

#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "ace/core/exception.h"
#include "ace/core/magic.h"
#include "ace/core/options.h"
#include "ace/core/reporter.h"
#include "ace/core/string_list.h"
#include "ace/core/util.h"
#include "ace/io/file.h"
#include "dast/method/dast_magic_constructor.h"
#include "dast/method/dast_options.h"
#include "rin/convert.h"
#include "rin/jvm.h"
#include "rin/rin.h"
#include "rin/rin_engine.h"
#include "tera/text/map.h"

namespace {

const char* const plugin_mode_path = RIN_PACKAGE "DastSession$Mode";
const char* const plugin_map_path = RIN_PACKAGE "TeraMap";
const char* const plugin_alias_result_path = RIN_PACKAGE "DastAliasGenResult";

// ---- the transformations waiting for a class ----

std::set<RinTransform*>& waiting_transforms() {
    static auto* s = new std::set<RinTransform*>;
    return *s;
}

// ---- registration ----

RinTransform transform_prototype;
// Registered now, before any host's transformation of the same priority
// (the Python binding registers its own when its module loads).
TeraTransformNode transform_node(&transform_prototype, 1);

RinAliasGenerator alias_prototype;
DastAliasPrototypeNode alias_node = {nullptr, &alias_prototype, 1};
[[maybe_unused]] const bool alias_linked = (dast_link_alias_prototype(&alias_node), true);

DastBaseMethod* new_rin_method() {
    return new RinMethod;
}
MagicConstructor<DastBaseMethod>::Node method_node(new_rin_method);

AceOptionsParser* make_recall_parser() {
    auto* p = new AceOptionsParser;
    p->add_string("create", "", "Name of create method", "{}");
    p->add_string("compare", "", "Name of compare method", "{}");
    p->add_string("display", "", "Name of display method", "{}");
    p->add_string("destroy", "", "Name of destroy method", "{}");
    return p;
}
[[maybe_unused]] AceOptionsParser* const recall_registered =
    register_recall_options("RIN", make_recall_parser());

const char* plugin_given(const char* value) {
    return value && *value && std::strcmp(value, "{}") != 0 ? value : nullptr;
}

// Throws AceException condition with the text of the pending Java exception
// (cleared) as its detail; nothing when none is pending.
void plugin_check_thrown(JNIEnv* env, const char* condition) {
    if (!env->ExceptionCheck()) return;
    AceStringList list;
    std::string text = "\n";
    if (rin_exception_trace(env, &list) == 1 && list.get()) text += list.get();
    env->ExceptionClear();
    throw AceException(condition, "%s", text.c_str());
}

jobject plugin_wrap_map(JNIEnv* env, const TeraMap* map) {
    if (!map) return nullptr;
    auto* w = new RinTypeWrap<TeraMap>(plugin_map_path, const_cast<TeraMap*>(map), 0, nullptr, 0, nullptr);
    return rin_new_java_object_raw(env, plugin_map_path, w);
}

// Whether a static method found for a name of a stored form or an option
// may run: the class that declares it must not be one of the Java
// platform's. A scripting class inherits its superclasses' static methods,
// and a name must never reach System, Runtime, URLConnection and their kind.
bool plugin_script_method(JNIEnv* env, jclass cls, jmethodID id) {
    if (!env || !cls || !id) return false;
    RinLocalFrame frame(env);
    jobject method = env->ToReflectedMethod(cls, id, JNI_TRUE);
    jclass method_class = method ? env->GetObjectClass(method) : nullptr;
    jmethodID declaring =
        method_class ? env->GetMethodID(method_class, "getDeclaringClass", "()Ljava/lang/Class;") : nullptr;
    jobject owner = declaring ? env->CallObjectMethod(method, declaring) : nullptr;
    jclass class_class = owner ? env->GetObjectClass(owner) : nullptr;
    jmethodID get_name =
        class_class ? env->GetMethodID(class_class, "getName", "()Ljava/lang/String;") : nullptr;
    auto name = get_name ? static_cast<jstring>(env->CallObjectMethod(owner, get_name)) : nullptr;
    if (env->ExceptionCheck() || !name) {
        env->ExceptionClear();
        return false;
    }
    AceAttach arena;
    const char* text = rin_jstring_to_utf8(env, name, &arena);
    if (!text) return false;
    std::string n = text;
    for (char& c : n)
        if (c == '.') c = '/';
    for (const char* prefix : {"java/", "javax/", "jdk/", "sun/", "com/sun/"})
        if (n.rfind(prefix, 0) == 0) return false;
    return true;
}

// The static method name(sig) of cls that plugin_script_method lets run;
// null (no exception pending) otherwise.
jmethodID plugin_static_method(JNIEnv* env, jclass cls, const char* name, const char* sig) {
    jmethodID id = env->GetStaticMethodID(cls, name, sig);
    env->ExceptionClear();
    return plugin_script_method(env, cls, id) ? id : nullptr;
}

// Whether the transformation binding has a class: a transformation or
// generator made before has nothing to bind to.
bool plugin_transform_bound() {
    std::lock_guard<std::recursive_mutex> lock(rin_binding_mutex());
    return rin_binding(RinBindingKind::Transform).cls != nullptr;
}

// The transformation error "head\nTransforming text with name".
std::string plugin_transform_text(const char* head, const char* text, const char* name) {
    return std::string(head) + "\nTransforming " + (text ? text : "") + " with " + (name ? name : "");
}

// After a call of a transformation's Java method: failed raises the Java
// error "head" for text and the method; else the deferred deletions and the
// leak check.
void plugin_after_call(JNIEnv* env, bool failed, const char* head, const char* text, const char* method) {
    if (failed) {
        const std::string m = plugin_transform_text(head, text, method);
        rin_raise_java_error(env, m.c_str());
    }
    rin_collect_garbage();
    rin_check_script_leaks(nullptr);
}

// Throws "Error: No such transformation available" for text and spec.
[[noreturn]] void plugin_no_transform(const char* text, const char* spec) {
    const std::string m = plugin_transform_text("Error: No such transformation available", text, spec);
    RinEngine::fail(m.c_str());
}

// A field method's four names taken and bound in the method binding's class
// (every missing one thrown as unknown).
void plugin_configure_names(RinMethodOptions& opts, const char* create, const char* compare,
                            const char* display, const char* destroy) {
    opts.set(create, compare, display, destroy);
    RinThreadAttach attach(RinBindingKind::Method);
    RinLocalFrame frame(attach.env());
    opts.bind(attach.env(), attach.cls(), false);
}

}  // namespace

// ---- RinMethodOptions ----

void RinMethodOptions::clear() {
    scratch.free_all();
    create = compare = display = destroy = nullptr;
    clear_ids();
}

void RinMethodOptions::set(const char* c, const char* cmp, const char* d, const char* del) {
    // The names may live in this record's own scratch: copied out first.
    const std::string v[4] = {c ? c : "", cmp ? cmp : "", d ? d : "", del ? del : ""};
    const bool has[4] = {c != nullptr, cmp != nullptr, d != nullptr, del != nullptr};
    scratch.free_all();
    const char** out[4] = {&create, &compare, &display, &destroy};
    for (int i = 0; i < 4; ++i) *out[i] = has[i] ? scratch.strdup(v[i].c_str()) : nullptr;
    // An ID bound to an earlier name would call the wrong method.
    clear_ids();
}

void RinMethodOptions::bind(JNIEnv* env, jclass cls, bool quiet) {
    if (!env || !cls) return;
    std::string missing;
    auto look = [&](const char* name, jmethodID* id, const char* sig) {
        if (!name || *id) return true;
        *id = plugin_static_method(env, cls, name, sig);
        if (*id) return true;
        if (!quiet) missing += (missing.empty() ? "" : ", ") + std::string(name);
        return false;
    };
    if (!look(create, &create_id,
              "(L" RIN_PACKAGE "DastSession$Mode;L" RIN_PACKAGE
              "TeraMap;Ljava/lang/String;)Ljava/lang/Object;") &&
        quiet)
        return;
    const bool with_create = create_id != nullptr;
    if (!look(compare, &compare_id,
              with_create ? "(Ljava/lang/Object;Ljava/lang/String;)I"
                          : "(L" RIN_PACKAGE "DastSession$Mode;L" RIN_PACKAGE
                            "TeraMap;Ljava/lang/String;Ljava/lang/String;)I") &&
        quiet)
        return;
    if (!look(display, &display_id,
              with_create ? "(Ljava/lang/Object;Ljava/lang/String;)Ljava/lang/String;"
                          : "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/String;") &&
        quiet)
        return;
    if (with_create && !look(destroy, &destroy_id, "(Ljava/lang/Object;)V") && quiet) return;
    if (!missing.empty()) throw AceException("The following commands are unknown:", "%s", missing.c_str());
}

// ---- RinMethod ----

RinMethod::~RinMethod() {
    clean();
}

int RinMethod::clean() {
    delete map_;
    map_ = nullptr;
    opts_.clear();
    return 0;
}

int RinMethod::magic() const {
    static const int32_t m = ace_str_to_magic("RINME");
    return m;
}

int RinMethod::configure_recall_options(const char* options) {
    std::unique_ptr<AceOptionsParser> parser(make_recall_parser());
    if (parser->parse(options, AceReporter::use_default()) < 0)
        return ace_check_failed(__FILE__, __LINE__, "parser->parse(string, rep)", -1, -1);
    plugin_configure_names(opts_, plugin_given(parser->get_string_value("create")),
                           plugin_given(parser->get_string_value("compare")),
                           plugin_given(parser->get_string_value("display")),
                           plugin_given(parser->get_string_value("destroy")));
    return 0;
}

int RinMethod::configure_build_options(const char* options, const TeraMap* map) {
    if (options && *options)
        return ace_check_failed(__FILE__, __LINE__, "parse_options(config_string)", -1, -1);
    if (map) {
        delete map_;
        map_ = new TeraMap(map);
        flags_ |= 1;
    }
    return 0;
}

int RinMethod::reconfigure(const DastBaseMethod* other) {
    if (!other || other->magic() != magic()) return 0;
    auto* o = dynamic_cast<const RinMethod*>(other);
    if (!o)
        return ace_check_failed(__FILE__, __LINE__, "other = dynamic_cast<const RinMethod*>(method)", 0, -1);
    // The map is not taken over, so neither is its flag: the stored form
    // holds a map exactly when the method has one.
    flags_ = (o->flags_ & ~1) | (map_ ? 1 : 0);
    plugin_configure_names(opts_, o->opts_.create, o->opts_.compare, o->opts_.display, o->opts_.destroy);
    return 0;
}

int RinMethod::save(AceFile* file) {
    // Bit 0 follows the map the method holds.
    const int flags = (flags_ & ~1) | (map_ ? 1 : 0);
    file->put_int(flags);
    if (map_ && map_->save(file) < 0)
        return ace_check_failed(__FILE__, __LINE__, "mapObj->save(file)", -1, -1);
    file->put_magic("RMROP");
    file->put_string(opts_.create);
    file->put_string(opts_.compare);
    file->put_string(opts_.display);
    file->put_string(opts_.destroy);
    return 0;
}

int RinMethod::read(AceFile* file) {
    clean();
    flags_ = file->get_int();
    if (flags_ & 1) {
        map_ = new TeraMap;
        if (map_->read(file) < 0) {
            delete map_;
            map_ = nullptr;
            return ace_check_failed(__FILE__, __LINE__, "mapObj->read(file)", -1, -1);
        }
    }
    if (file->get_magic("RMROP") != 0) {
        ace_check_failed(__FILE__, __LINE__, "version = file->get_magic(\"RMROP\")", -1, -1);
        return ace_check_failed(__FILE__, __LINE__, "recallOpts.read(file)", -1, -1);
    }
    AceAttach names;
    const char* c = file->get_string_attach(&names);
    const char* cmp = file->get_string_attach(&names);
    const char* d = file->get_string_attach(&names);
    const char* del = file->get_string_attach(&names);
    opts_.set(c, cmp, d, del);
    return 0;
}

TeraQuery* RinMethod::eval(int mode, const char* query, AceReporter* /*rep*/) {
    RinThreadAttach attach(RinBindingKind::Method);
    if (!attach.env() || !attach.cls()) return nullptr;
    RinLocalFrame frame(attach.env());
    // The detect modes have option records of their own that are never
    // configured: their queries call no Java.
    static RinMethodOptions detect_options[10];
    RinMethodOptions& opts = mode >= 6 && mode <= 15 ? detect_options[mode - 6] : opts_;
    {
        // Queries of one method may be made on several threads at once.
        std::lock_guard<std::recursive_mutex> lock(rin_binding_mutex());
        opts.bind(attach.env(), attach.cls(), true);
    }
    const char* name = DastOptions::get_call_mode_name(mode);
    return new RinQuery(map_, attach.env(), attach.cls(), opts, query, name ? name : "");
}

// ---- RinQuery ----

RinQuery::RinQuery(const TeraMap* map, JNIEnv* env, jclass cls, const RinMethodOptions& opts,
                   const char* query, const char* mode_name)
    : map_(map),
      create_id_(opts.create_id),
      compare_id_(opts.compare_id),
      display_id_(opts.display_id),
      destroy_id_(opts.destroy_id) {
    RinLocalFrame frame(env);
    jobject mode = rin_enum_value_of(env, plugin_mode_path, mode_name);
    jobject q = nullptr;
    if (create_id_) {
        RinCallObject m(env, plugin_wrap_map(env, map_), plugin_map_path);
        jstring text = rin_utf8_to_jstring(env, query);
        q = env->CallStaticObjectMethod(cls, create_id_, mode, m.get(), text);
        plugin_check_thrown(env, "Java exception occurred while executing Rin method 'create'");
        created_ = 1;
    } else {
        q = rin_utf8_to_jstring(env, query);
    }
    cls_ = static_cast<jclass>(env->NewGlobalRef(cls));
    mode_ = mode ? env->NewGlobalRef(mode) : nullptr;
    query_ = q ? env->NewGlobalRef(q) : nullptr;
    env->ExceptionClear();
}

RinQuery::~RinQuery() {
    RinThreadAttach attach(RinBindingKind::Method, false);
    JNIEnv* env = attach.env();
    if (!env) return;  // the machine is gone: nothing to release
    if (destroy_id_) {
        env->CallStaticVoidMethod(cls_, destroy_id_, query_);
        env->ExceptionClear();
    }
    for (jobject r : {static_cast<jobject>(cls_), mode_, query_})
        if (r) env->DeleteGlobalRef(r);
    env->ExceptionClear();
}

int RinQuery::eval(const char* s) {
    if (!compare_id_) return 0;
    RinThreadAttach attach(RinBindingKind::Method, false);
    JNIEnv* env = attach.env();
    if (!env) throw AceException(RIN_SCRIPTING_ERROR, "No Java virtual machine for Rin method 'compare'");
    RinLocalFrame frame(env);
    jstring cand = rin_utf8_to_jstring(env, s);
    int q = 0;
    if (created_) {
        q = env->CallStaticIntMethod(cls_, compare_id_, query_, cand);
    } else {
        RinCallObject m(env, plugin_wrap_map(env, map_), plugin_map_path);
        q = env->CallStaticIntMethod(cls_, compare_id_, mode_, m.get(), query_, cand);
    }
    plugin_check_thrown(env, "Java exception occurred while executing Rin method 'compare'");
    rin_check_script_leaks(nullptr);
    return q < 0 ? 0 : q > 255 ? 255 : q;
}

const char* RinQuery::mark(const char* s, AceAttach* arena) {
    if (!display_id_ || !s || !arena) return s;
    RinThreadAttach attach(RinBindingKind::Method, false);
    JNIEnv* env = attach.env();
    if (!env) throw AceException(RIN_SCRIPTING_ERROR, "No Java virtual machine for Rin method 'display'");
    RinLocalFrame frame(env);
    auto answer = static_cast<jstring>(
        env->CallStaticObjectMethod(cls_, display_id_, query_, rin_utf8_to_jstring(env, s)));
    plugin_check_thrown(env, "Java exception occurred while executing Rin method 'display'");
    rin_check_script_leaks(nullptr);
    const char* text = rin_jstring_to_utf8(env, answer, arena);
    return text ? text : arena->strdup("");
}

// ---- RinTransform ----

void rin_bind_pending_transforms() {
    std::lock_guard<std::recursive_mutex> lock(rin_binding_mutex());
    std::set<RinTransform*> waiting;
    waiting.swap(waiting_transforms());
    // Every waiting transformation is tried: one whose class is missing
    // stays unbound, the others are bound.
    for (RinTransform* t : waiting) t->bind();
}

RinTransform::RinTransform(const char* spec) {
    if (!spec) return;
    const char* b = spec;
    while (*b == ' ' || *b == '\t' || *b == '\n' || *b == '\r') ++b;
    const char* e = b + std::strlen(b);
    while (e > b && (e[-1] == ' ' || e[-1] == '\t' || e[-1] == '\n' || e[-1] == '\r')) --e;
    spec_ = scratch_.strdup(b, e - b);
    std::lock_guard<std::recursive_mutex> lock(rin_binding_mutex());
    if (!plugin_transform_bound())
        waiting_transforms().insert(this);
    else
        bind();
}

RinTransform::~RinTransform() {
    {
        std::lock_guard<std::recursive_mutex> lock(rin_binding_mutex());
        waiting_transforms().erase(this);
    }
    release();
}

void RinTransform::release() {
    if (cls_) {
        RinThreadAttach attach(RinBindingKind::Transform, false);
        if (attach.env() && attach.vm() == vm_) attach.env()->DeleteGlobalRef(cls_);
    }
    cls_ = nullptr;
    string_id_ = int_id_ = array_id_ = nullptr;
}

int RinTransform::bind() {
    if (!spec_ || method_) return 2;
    RinThreadAttach attach(RinBindingKind::Transform);
    JNIEnv* env = attach.env();
    if (!env || !attach.cls()) return 0;
    RinLocalFrame frame(env);
    std::string part = spec_;
    num_args_ = 1;
    const size_t blank = part.find(' ');
    if (blank != std::string::npos) {
        const char* a = spec_ + blank + 1;
        while (*a == ' ' || *a == '\t') ++a;
        argument_ = scratch_.strdup(a);
        part.resize(blank);
        num_args_ = 2;
    }
    jclass cls = attach.cls();
    const size_t dot = part.find('.');
    if (dot != std::string::npos) {
        const std::string name = part.substr(0, dot);
        part = part.substr(dot + 1);
        if (!rin_transform_class_allowed(name.c_str())) {
            AceReporter::warning(AceReporter::use_default(),
                                 "Java transformation '%s': class '%s' is not a scripting class", spec_,
                                 name.c_str());
            return -1;
        }
        cls = env->FindClass(name.c_str());
        if (!cls) {
            if (env->ExceptionCheck()) env->ExceptionDescribe();
            env->ExceptionClear();
            return -1;
        }
    }
    method_ = scratch_.strdup(part.c_str());
    const bool two = num_args_ == 2;
    auto look = [&](const char* one_sig, const char* two_sig) {
        return plugin_static_method(env, cls, method_, two ? two_sig : one_sig);
    };
    string_id_ = look("(Ljava/lang/String;)Ljava/lang/String;",
                      "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/String;");
    int_id_ = look("(Ljava/lang/String;)I", "(Ljava/lang/String;Ljava/lang/String;)I");
    array_id_ = look("(Ljava/lang/String;)[Ljava/lang/String;",
                     "(Ljava/lang/String;Ljava/lang/String;)[Ljava/lang/String;");
    if (string_id_ || int_id_ || array_id_) {
        cls_ = static_cast<jclass>(env->NewGlobalRef(cls));
        vm_ = attach.vm();
    }
    return 1;
}

void RinTransform::java_args(JNIEnv* env, const char* text, jvalue* args) const {
    if (num_args_ == 2) {
        args[0].l = rin_utf8_to_jstring(env, argument_);
        args[1].l = rin_utf8_to_jstring(env, text);
    } else {
        args[0].l = rin_utf8_to_jstring(env, text);
    }
}

jobject RinTransform::call(JNIEnv* env, jmethodID id, const char* text) {
    jvalue args[2];
    java_args(env, text, args);
    jobject answer = env->CallStaticObjectMethodA(cls_, id, args);
    const bool failed = env->ExceptionCheck() || !answer;
    if (failed && answer) env->DeleteLocalRef(answer);
    plugin_after_call(env, failed, "Error in rin transformation code (nullptr returned)", text, method_);
    return answer;
}

char* RinTransform::code(const char* text, AceAttach* arena) {
    if (!text) return nullptr;
    if (!cls_) plugin_no_transform(text, spec_);
    if (string_id_) {
        RinThreadAttach attach(RinBindingKind::Transform, false);
        RinLocalFrame frame(attach.env());
        auto s = static_cast<jstring>(call(attach.env(), string_id_, text));
        return const_cast<char*>(rin_jstring_to_utf8(attach.env(), s, arena));
    }
    if (int_id_) return arena->strdup(std::to_string(eval(text)).c_str());
    char** list = nullptr;
    const int n = code_list(text, &list, arena);
    std::string all;
    for (int i = 0; i < n; ++i) {
        if (i) all += "|";
        if (list[i]) all += list[i];
    }
    return arena->strdup(all.c_str());
}

int RinTransform::code_list(const char* text, char*** list, AceAttach* arena) {
    *list = nullptr;
    if (!text) return 0;
    if (!array_id_) {
        char* one = code(text, arena);
        *list = static_cast<char**>(arena->calloc(2 * sizeof(char*)));
        (*list)[0] = one;
        return one && *one ? 1 : 0;
    }
    RinThreadAttach attach(RinBindingKind::Transform, false);
    RinLocalFrame frame(attach.env());
    auto arr = static_cast<jobjectArray>(call(attach.env(), array_id_, text));
    int n = 0;
    char** got = rin_string_array_to_utf8(attach.env(), arr, &n, arena);
    if (n < 0) return 0;
    *list = static_cast<char**>(arena->calloc((n + 1) * sizeof(char*)));
    for (int i = 0; i < n; ++i) (*list)[i] = got[i];
    return n;
}

int RinTransform::eval(const char* text) {
    if (!cls_ || !int_id_) plugin_no_transform(text, spec_);
    RinThreadAttach attach(RinBindingKind::Transform, false);
    JNIEnv* env = attach.env();
    RinLocalFrame frame(env);
    jvalue args[2];
    java_args(env, text, args);
    const int r = env->CallStaticIntMethodA(cls_, int_id_, args);
    // A Java failure is an error, not a value.
    plugin_after_call(env, env->ExceptionCheck(), "Error in rin transformation code", text, method_);
    return r;
}

int RinTransform::read(AceFile* file) {
    release();
    scratch_.free_all();
    spec_ = method_ = argument_ = nullptr;
    num_args_ = 1;
    const char* s = file->get_string_attach(&scratch_);
    spec_ = s ? const_cast<char*>(s) : nullptr;
    std::lock_guard<std::recursive_mutex> lock(rin_binding_mutex());
    if (bind() == 0) waiting_transforms().insert(this);
    return 0;
}

int RinTransform::write(AceFile* file) {
    return file->put_string(spec_) < 0 ? -1 : 0;
}

int RinTransform::magic() const {
    static const int32_t m = ace_str_to_magic("RINX");
    return m;
}

TeraTransform* RinTransform::create(const char* name, const char* /*encoding*/) const {
    if (!name) return new RinTransform;
    if (!plugin_transform_bound()) return nullptr;
    auto* t = new RinTransform(name);
    if (!t->bound()) {
        delete t;
        return nullptr;
    }
    return t;
}

TeraTransform* RinTransform::clone() const {
    return new RinTransform(spec_);
}

// ---- RinAliasGenerator ----

RinAliasGenerator::~RinAliasGenerator() {
    delete wrapped_;
}

int RinAliasGenerator::init() {
    if (!method_) return -1;
    RinThreadAttach attach(RinBindingKind::Transform);
    if (!attach.env() || !attach.cls()) return -1;
    RinLocalFrame frame(attach.env());
    method_id_ = plugin_static_method(attach.env(), attach.cls(), method_,
                                      "(L" RIN_PACKAGE "DastAliasGenResult;Ljava/lang/String;)I");
    return method_id_ ? 0 : -1;
}

RinAliasGenerator* RinAliasGenerator::bound_to(const char* method) {
    auto* g = new RinAliasGenerator;
    g->method_ = method ? g->scratch_.strdup(method) : nullptr;
    if (g->init() < 0) {
        delete g;
        return nullptr;
    }
    return g;
}

DastAliasScriptingGenerator* RinAliasGenerator::create(const char* configureCmd, const char* generateCmd) {
    if (!generateCmd) return new RinAliasGenerator;
    if (!plugin_transform_bound()) return nullptr;
    RinAliasGenerator* g = bound_to(generateCmd);
    if (g && configureCmd && *configureCmd)
        g->wrapped_ = create_scripted_alias_generator(configureCmd, "dummy generate should never be called");
    return g;
}

DastAliasGenerator* RinAliasGenerator::clone() const {
    RinAliasGenerator* g = bound_to(method_);
    if (g && wrapped_) g->wrapped_ = wrapped_->clone();
    return g;
}

int RinAliasGenerator::configure(const char* options, AceReporter* reporter) {
    return wrapped_ ? wrapped_->configure(options, reporter) : 0;
}

int RinAliasGenerator::generate_aliases(const char* string, DastAliasResult* result, AceReporter* reporter) {
    if (!string || !result) return 0;
    RinThreadAttach attach(RinBindingKind::Transform);
    JNIEnv* env = attach.env();
    if (!env || !attach.cls() || !method_id_) return -1;
    RinLocalFrame frame(env);
    DastAliasGenResult found(this);
    auto* w = new RinTypeWrap<DastAliasGenResult>(plugin_alias_result_path, &found, 0, nullptr, 0, nullptr);
    int r = 0;
    {
        RinCallObject obj(env, rin_new_java_object_raw(env, plugin_alias_result_path, w),
                          plugin_alias_result_path);
        r = env->CallStaticIntMethod(attach.cls(), method_id_, obj.get(), rin_utf8_to_jstring(env, string));
    }
    if (env->ExceptionCheck()) rin_raise_java_error(env, "Error in java alias generator");
    if (r < 0)
        throw AceException("Error in java alias generator",
                           "Error during execution of alias generation function");
    result->append_result(&found);
    rin_check_script_leaks(reporter);
    return 0;
}
