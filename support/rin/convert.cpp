/*
 * Moves values between Java and the kernel: strings, arrays, enum constants, pending exceptions
 * and saved object images. Text passes through the UTF-16/UTF-8 codec in both directions, and the
 * array, enum and exception helpers build on the two string conversions. Kernel-side results are
 * placed in the caller's arena and live as long as it does, while Java-side results are local
 * references. Local references made along the way are dropped early, because many of these helpers
 * run in loops within one native call.
 */
#include "rin/convert.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/mem.h"
#include "ace/core/string_list.h"
#include "ace/io/file.h"
#include "ace/io/wrap.h"
#include "rin/codec.h"
#include "rin/rin.h"

namespace {

// Strings of up to kShort units (most query texts and names) are copied into
// a buffer on the stack: no allocation and release by the virtual machine.
constexpr jsize kShort = 256;

// Stands in for a string whose units could not be read, so that callers can tell this case from a
// null string, which gives a null pointer.
char* empty_text(AceAttach* arena) {
    auto* empty = static_cast<char*>(arena->malloc(1));
    empty[0] = 0;
    return empty;
}

// UTF-8 of s (len units, len <= kShort) into buf when it fits with its NUL,
// else into arena.
const char* short_to_utf8(JNIEnv* env, jstring s, jsize len, char* buf, int64_t size, AceAttach* arena) {
    uint16_t units[kShort];
    // Copies the units out, so unlike GetStringChars there is nothing to release when the check
    // below throws.
    env->GetStringRegion(s, 0, len, reinterpret_cast<jchar*>(units));
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        return empty_text(arena);
    }
    // A zero unit would become a 0 byte and silently cut the C string short, so it is refused.
    for (jsize i = 0; i < len; i++) {
        if (units[i] == 0) {
            throw AceException("String holds a zero character", "at index %d", static_cast<int>(i));
        }
    }
    int64_t need = rin_utf16_utf8_length(units, len);
    // Strictly less, to leave room for the terminator: 9 bytes of text use a buf of size 10, but
    // with size 9 they go to the arena.
    char* out = buf && need < size ? buf : static_cast<char*>(arena->malloc(need + 1));
    rin_utf16_to_utf8(units, len, out, need);
    return out;
}

}  // namespace

const char* rin_jstring_to_utf8(JNIEnv* env, jstring s, AceAttach* arena) {
    return rin_jstring_to_utf8(env, s, nullptr, 0, arena);
}

// The text may end up in buf or in arena, so callers must use the returned pointer and not assume
// buf was filled. Strings over kShort units go to the arena even if buf could hold them.
const char* rin_jstring_to_utf8(JNIEnv* env, jstring s, char* buf, int64_t size, AceAttach* arena) {
    if (!s) {
        return nullptr;
    }
    jsize len = env->GetStringLength(s);
    if (len <= kShort) {
        return short_to_utf8(env, s, len, buf, size, arena);
    }
    // From here on the units are held from the virtual machine and must be given back, on the
    // throwing path below as well.
    const jchar* chars = env->GetStringChars(s, nullptr);
    if (!chars) {
        env->ExceptionClear();
        return empty_text(arena);
    }
    const auto* units = reinterpret_cast<const uint16_t*>(chars);
    for (jsize i = 0; i < len; i++) {
        if (units[i] == 0) {
            env->ReleaseStringChars(s, chars);
            throw AceException("String holds a zero character", "at index %d", static_cast<int>(i));
        }
    }
    int64_t need = rin_utf16_utf8_length(units, len);
    auto* out = static_cast<char*>(arena->malloc(need + 1));
    rin_utf16_to_utf8(units, len, out, need);
    env->ReleaseStringChars(s, chars);
    return out;
}

jstring rin_utf8_to_jstring(JNIEnv* env, const char* text) {
    if (!text) {
        return nullptr;
    }
    int64_t len = static_cast<int64_t>(strlen(text));
    // Each UTF-8 byte gives at most one UTF-16 unit, so len units hold the
    // text and one decoding pass fills them (on the stack for short texts,
    // most field texts and names). Only a text of more bytes than an int
    // holds is counted first.
    int64_t capacity = len;
    if (len > INT32_MAX) {
        // A counting pass with no buffer. Text with many multi-byte characters can exceed the
        // limit in bytes and still fit in units.
        capacity = rin_utf8_to_utf16(text, len, nullptr, 0);
        if (capacity > INT32_MAX) {
            throw AceException("Text too long for a Java string");
        }
    }
    uint16_t small[kShort + 1];
    std::vector<uint16_t> large;
    uint16_t* units = small;
    // small has one unit more than kShort, for the terminator the decoder writes: a capacity of
    // 256 still fits, with the terminator at index 256.
    if (capacity > kShort) {
        large.resize(static_cast<size_t>(capacity) + 1);
        units = large.data();
    }
    // n can be below capacity: the two bytes C3 A9 give one unit. NewString goes by this count and
    // not by the terminator, so a U+0000 decoded from C0 80 survives.
    int64_t n = rin_utf8_to_utf16(text, len, units, capacity);
    return env->NewString(reinterpret_cast<const jchar*>(units), static_cast<jsize>(n));
}

// ---- arrays ----

char** rin_string_array_to_utf8(JNIEnv* env, jobjectArray array, int* count, AceAttach* arena) {
    if (!array) {
        *count = 0;
        return nullptr;
    }
    jsize n = env->GetArrayLength(array);
    // One zeroed slot beyond the last element ends the list with a null pointer. A null element is
    // null as well, so only *count tells where the list really ends.
    auto** out = static_cast<char**>(arena->calloc(static_cast<int64_t>(n + 1) * sizeof(char*)));
    for (jsize i = 0; i < n; i++) {
        auto s = static_cast<jstring>(env->GetObjectArrayElement(array, i));
        try {
            out[i] = const_cast<char*>(rin_jstring_to_utf8(env, s, arena));
        } catch (...) {
            // The conversion throws on a string with a zero character; the element's reference
            // must not outlive that.
            env->DeleteLocalRef(s);
            throw;
        }
        env->DeleteLocalRef(s);
    }
    *count = n;
    return out;
}

namespace {

// Copies a Java primitive array into arena as ints, with the JNI accessor pair passed in as member
// pointers. *count is written only on success; with a null result it keeps the value the caller
// gave it.
template <class JArray, class JElem, class Get, class Release>
int* copy_primitive(JNIEnv* env, JArray array, int* count, AceAttach* arena, Get get, Release release) {
    if (!array) {
        return nullptr;
    }
    jsize n = env->GetArrayLength(array);
    JElem* elems = (env->*get)(array, nullptr);
    if (!elems) {
        return nullptr;
    }
    // The extra int keeps the request above zero bytes for an empty array. It is not initialised,
    // so nothing may be read past *count.
    auto* out = static_cast<int*>(arena->malloc(static_cast<int64_t>(n + 1) * sizeof(int)));
    for (jsize i = 0; i < n; i++) {
        // Booleans are normalised, so any non-zero byte becomes 1. The elements are only read,
        // hence the release with JNI_ABORT, which skips copying them back.
        out[i] = std::is_same_v<JElem, jboolean> ? (elems[i] != 0) : static_cast<int>(elems[i]);
    }
    (env->*release)(array, elems, JNI_ABORT);
    *count = n;
    return out;
}

}  // namespace

int* rin_int_array_copy(JNIEnv* env, jintArray array, int* count, AceAttach* arena) {
    return copy_primitive<jintArray, jint>(env, array, count, arena, &JNIEnv::GetIntArrayElements,
                                           &JNIEnv::ReleaseIntArrayElements);
}

int* rin_boolean_array_to_ints(JNIEnv* env, jbooleanArray array, int* count, AceAttach* arena) {
    return copy_primitive<jbooleanArray, jboolean>(env, array, count, arena, &JNIEnv::GetBooleanArrayElements,
                                                   &JNIEnv::ReleaseBooleanArrayElements);
}

// No texts gives null and not an empty Java array, so the Java side must expect null. A null text
// leaves a null element.
jobjectArray rin_utf8_to_string_array(JNIEnv* env, int n, const char* const* texts) {
    if (n < 1 || !texts) {
        return nullptr;
    }
    // The class comes from the binding's class cache: a record's texts are
    // read once per suggestion.
    jobjectArray out = env->NewObjectArray(n, rin_class_ref(env, "java/lang/String"), nullptr);
    // out is null when the array could not be created; the loop is then skipped and the Java
    // exception stays pending.
    for (int i = 0; out && i < n; i++) {
        jstring s = rin_utf8_to_jstring(env, texts[i]);
        env->SetObjectArrayElement(out, i, s);
        if (s) {
            env->DeleteLocalRef(s);
        }
    }
    return out;
}

jintArray rin_ints_to_int_array(JNIEnv* env, int n, const int* values) {
    if (n < 1 || !values) {
        return nullptr;
    }
    jintArray out = env->NewIntArray(n);
    if (out) {
        // The cast relies on int and jint having the same width.
        env->SetIntArrayRegion(out, 0, n, reinterpret_cast<const jint*>(values));
    }
    return out;
}

// ---- enums ----

const char* rin_enum_name(JNIEnv* env, jobject constant, AceAttach* arena) {
    if (!constant) {
        return nullptr;
    }
    // Looked up on the first call and kept for the process. The class is held by a global
    // reference, because a local one would end with the native call that made it.
    static jclass enum_class = nullptr;
    static jmethodID name = nullptr;
    if (!name) {
        jclass cls = env->FindClass("java/lang/Enum");
        if (!cls) {
            env->ExceptionClear();
            return nullptr;
        }
        name = env->GetMethodID(cls, "name", "()Ljava/lang/String;");
        enum_class = static_cast<jclass>(env->NewGlobalRef(cls));
        env->DeleteLocalRef(cls);
        if (!name) {
            env->ExceptionClear();
            return nullptr;
        }
    }
    // The method ID belongs to java.lang.Enum, so calling it on any other object would be
    // undefined.
    if (!env->IsInstanceOf(constant, enum_class)) {
        return nullptr;
    }
    auto s = static_cast<jstring>(env->CallObjectMethod(constant, name));
    if (env->ExceptionCheck()) {
        env->ExceptionDescribe();
        env->ExceptionClear();
        if (s) {
            env->DeleteLocalRef(s);
        }
        return nullptr;
    }
    const char* out = rin_jstring_to_utf8(env, s, arena);
    env->DeleteLocalRef(s);
    return out;
}

// Returns a local reference to the constant, or null when the class, the method or the constant is
// not found; no Java exception from these lookups is left pending.
jobject rin_enum_value_of(JNIEnv* env, const char* class_path, const char* name) {
    if (!name || !name[0]) {
        return nullptr;
    }
    jclass cls = env->FindClass(class_path);
    if (!cls) {
        env->ExceptionClear();
        return nullptr;
    }
    // valueOf returns the enum's own type, so the signature depends on the class: for
    // com/tallimar/rin/TeraEval$Algo it ends in )Lcom/tallimar/rin/TeraEval$Algo;
    std::string sig = std::string("(Ljava/lang/String;)L") + class_path + ";";
    jmethodID value_of = env->GetStaticMethodID(cls, "valueOf", sig.c_str());
    if (!value_of) {
        env->ExceptionClear();
        env->DeleteLocalRef(cls);
        return nullptr;
    }
    // Works on a copy, as name belongs to the caller. Since "abc" is looked up as "ABC", a
    // constant with lower-case letters in its name cannot be found.
    std::string upper(name);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');  // the names are ASCII: no locale
        }
    }
    jstring s = env->NewStringUTF(upper.c_str());
    jobject result = s ? env->CallStaticObjectMethod(cls, value_of, s) : nullptr;
    if (env->ExceptionCheck()) {
        env->ExceptionClear();  // an unknown name gives null
        result = nullptr;
    }
    if (s) {
        env->DeleteLocalRef(s);
    }
    env->DeleteLocalRef(cls);
    return result;
}

// Reads an int field of an enum constant, with -1 for null. The field ID is looked up on first use
// and kept in id. The constant's class is not tested here, so callers must pass one of class_path.
int RinEnumField::get(JNIEnv* env, jobject constant) {
    if (!constant) {
        return -1;
    }
    if (!id) {
        jclass cls = env->FindClass(class_path);
        if (!cls) {
            env->ExceptionClear();
            throw AceException("Enum class not found", "%s", class_path);
        }
        jfieldID f = env->GetFieldID(cls, field_name, "I");
        env->DeleteLocalRef(cls);
        if (!f) {
            env->ExceptionClear();
            throw AceException("Enum field not found", "%s.%s", class_path, field_name);
        }
        // Stored only after a successful lookup, so a failed one is tried again on the next call.
        id = f;
    }
    return env->GetIntField(constant, id);
}

// The null id marks a field not looked up yet. Nested classes need their binary name, with $
// before the inner part.
RinEnumField rin_enum_memory{"com/tallimar/rin/DastBase$Memory", "cEnum", nullptr};
RinEnumField rin_enum_mode{"com/tallimar/rin/DastSession$Mode", "cEnum", nullptr};
RinEnumField rin_enum_alias_display{"com/tallimar/rin/DastSession$AliasDisplay", "cEnum", nullptr};
RinEnumField rin_enum_algo{"com/tallimar/rin/TeraEval$Algo", "cEnum", nullptr};
RinEnumField rin_enum_model{"com/tallimar/rin/TeraEval$Model", "cEnum", nullptr};

// ---- exceptions ----

namespace {

// The text of a String-returning method of obj, in arena; null when none.
const char* call_text(JNIEnv* env, jobject obj, jclass cls, const char* method, AceAttach* arena) {
    jmethodID m = env->GetMethodID(cls, method, "()Ljava/lang/String;");
    if (!m) {
        env->ExceptionClear();
        return nullptr;
    }
    auto s = static_cast<jstring>(env->CallObjectMethod(obj, m));
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        return nullptr;
    }
    const char* out = nullptr;
    // A text that cannot be converted counts as absent, so that describing one exception does not
    // raise another.
    try {
        out = rin_jstring_to_utf8(env, s, arena);
    } catch (...) {
        out = nullptr;
    }
    if (s) {
        env->DeleteLocalRef(s);
    }
    return out;
}

// Takes the pending exception and appends its text to list. Returns 1 when it was described, 0
// when none was pending and -1 when the classes needed could not be had; list is untouched in the
// last two cases.
int describe(JNIEnv* env, AceStringList* list, bool trace) {
    jthrowable e = env->ExceptionOccurred();
    if (!e) {
        return 0;
    }
    // Cleared before anything else, since most JNI calls are not allowed while an exception is
    // pending; e keeps the object reachable.
    env->ExceptionClear();
    jclass ecls = env->GetObjectClass(e);
    jclass class_class = env->FindClass("java/lang/Class");
    if (!ecls || !class_class) {
        env->ExceptionClear();
        for (jobject r : {static_cast<jobject>(ecls), static_cast<jobject>(class_class), static_cast<jobject>(e)}) {
            if (r) {
                env->DeleteLocalRef(r);
            }
        }
        return -1;
    }
    AceAttach arena;
    // The receivers differ: getName runs on the class object, so its method comes from
    // java.lang.Class, while getMessage runs on the exception itself.
    const char* name = call_text(env, ecls, class_class, "getName", &arena);
    const char* message = call_text(env, e, ecls, "getMessage", &arena);
    if (message) {
        list->printf("%s: %s\n", name ? name : "", message);
    } else {
        list->printf("%s\n", name ? name : "");
    }
    if (trace) {
        list->append("Stack trace:\n");
        jmethodID st = env->GetMethodID(ecls, "getStackTrace", "()[Ljava/lang/StackTraceElement;");
        auto frames = st ? static_cast<jobjectArray>(env->CallObjectMethod(e, st)) : nullptr;
        // Clears what a failed lookup or call left behind, because FindClass follows. Without
        // frames n is 0 and only the heading is written.
        env->ExceptionClear();
        jclass el = env->FindClass("java/lang/StackTraceElement");
        jsize n = frames ? env->GetArrayLength(frames) : 0;
        for (jsize i = 0; el && i < n; i++) {
            jobject f = env->GetObjectArrayElement(frames, i);
            const char* line = call_text(env, f, el, "toString", &arena);
            list->printf("%s\n", line ? line : "");
            // Dropped for each frame, so that a deep trace does not fill the local-reference
            // table.
            env->DeleteLocalRef(f);
        }
        if (el) {
            env->DeleteLocalRef(el);
        }
        if (frames) {
            env->DeleteLocalRef(frames);
        }
        env->ExceptionClear();
    }
    env->DeleteLocalRef(class_class);
    env->DeleteLocalRef(ecls);
    env->DeleteLocalRef(e);
    return 1;
}

}  // namespace

// Consumes the exception: it is no longer pending afterwards, so a caller that wants Java to see
// it must throw again.
int rin_exception_text(JNIEnv* env, AceStringList* list) {
    return describe(env, list, false);
}

int rin_exception_trace(JNIEnv* env, AceStringList* list) {
    return describe(env, list, true);
}

// ---- object images ----

jbyteArray rin_wrap_to_byte_array(JNIEnv* env, AceWrap* object) {
    // A Java array cannot grow, so the size must be known before the object is saved into it.
    const int64_t n = object->dump_size();
    if (n <= 0 || n > INT32_MAX) {
        return nullptr;
    }
    jbyteArray array = env->NewByteArray(static_cast<jsize>(n));
    if (!array) {
        return nullptr;  // OutOfMemoryError pending
    }
    jbyte* bytes = env->GetByteArrayElements(array, nullptr);
    if (!bytes) {
        env->DeleteLocalRef(array);
        return nullptr;
    }
    int rc = -1;
    try {
        AceFile file;
        if (file.init_write(bytes, n) >= 0) {
            rc = object->save_with_marker(&file);
            // A position other than n means that dump_size and the save disagree; the image is
            // then rejected and not returned with a wrong length.
            if (file.get_position() != n) {
                rc = -1;  // the save wrote other than it counted
            }
            file.close();
        }
    } catch (...) {
        env->ReleaseByteArrayElements(array, bytes, JNI_ABORT);
        env->DeleteLocalRef(array);
        throw;
    }
    // Mode 0 copies the bytes back into the Java array and frees them, which makes the saved image
    // visible; JNI_ABORT drops them when the save failed.
    env->ReleaseByteArrayElements(array, bytes, rc < 0 ? JNI_ABORT : 0);
    if (rc < 0) {
        env->DeleteLocalRef(array);
        return nullptr;
    }
    return array;
}

// buffer must not be null, as its length is read without a test. An empty array gives -1,
// otherwise the result is that of load_buffer.
int rin_wrap_from_byte_array(JNIEnv* env, AceWrap* object, jbyteArray buffer) {
    const jsize n = env->GetArrayLength(buffer);
    if (n <= 0) {
        return -1;
    }
    jbyte* bytes = env->GetByteArrayElements(buffer, nullptr);
    if (!bytes) {
        env->ExceptionClear();
        return -1;
    }
    int rc = -1;
    try {
        // bytes is released right after this call, so object must not keep pointers into it.
        rc = object->load_buffer(bytes, n);
    } catch (...) {
        env->ReleaseByteArrayElements(buffer, bytes, JNI_ABORT);
        throw;
    }
    env->ReleaseByteArrayElements(buffer, bytes, JNI_ABORT);
    return rc;
}
