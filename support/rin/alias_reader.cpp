// RinAliasReader: global aliases from a Java RinAlias[].
#include "rin/alias_reader.h"

#include <cstdio>
#include <new>

#include "ace/core/exception.h"
#include "rin/convert.h"
#include "rin/rin.h"

namespace {

constexpr const char* kAliasClass = RIN_PACKAGE "RinAlias";

// GetFieldID leaves a Java exception pending when it returns null. It is cleared before the throw,
// so the failure travels as the AceException alone. The message names kAliasClass whatever cls is,
// so the helper fits that class only.
jfieldID field_id(JNIEnv* env, jclass cls, const char* name, const char* signature) {
    jfieldID id = env->GetFieldID(cls, name, signature);
    if (!id) {
        env->ExceptionClear();
        throw AceException("Could not get Java field ID!", "Class: '%s', field '%s'", kAliasClass, name);
    }
    return id;
}

// A local reference, deleted when the scope ends.
struct LocalRef {
    JNIEnv* env;
    jobject ref;
    ~LocalRef() { env->DeleteLocalRef(ref); }
};

// The UTF-8 copy of a String field of obj in arena (null for null).
char* string_field(JNIEnv* env, jobject obj, jfieldID id, AceAttach* arena) {
    auto text = static_cast<jstring>(env->GetObjectField(obj, id));
    if (!text) {
        return nullptr;
    }
    // Set up before the conversion, which throws on a string holding a zero character; the
    // reference is then dropped on that path too.
    LocalRef drop{env, text};
    return const_cast<char*>(rin_jstring_to_utf8(env, text, arena));
}

}  // namespace

// A null array leaves the members at their defaults, so the reader acts as an empty one and
// next_alias returns 0 at once.
RinAliasReader::RinAliasReader(JNIEnv* env, jobjectArray aliases) {
    if (!aliases) {
        return;
    }
    jclass cls = rin_class_ref(env, kAliasClass);
    jfieldID to_id = field_id(env, cls, "to", "Ljava/lang/String;");
    jfieldID from_id = field_id(env, cls, "from", "Ljava/lang/String;");
    jfieldID penalty_id = field_id(env, cls, "penalty", "B");
    const int n = env->GetArrayLength(aliases);
    // An empty array still asks for one slot per array, so malloc is never called with a size of
    // 0.
    const int64_t slots = n > 0 ? n : 1;
    to_ = static_cast<char**>(attach_.malloc(slots * int64_t(sizeof(char*))));
    from_ = static_cast<char**>(attach_.malloc(slots * int64_t(sizeof(char*))));
    penalty_ = static_cast<int8_t*>(attach_.malloc(slots));
    if (!to_ || !from_ || !penalty_) {
        throw std::bad_alloc();
    }
    for (int i = 0; i < n; i++) {
        jobject element = env->GetObjectArrayElement(aliases, i);
        // Tested before the null check, so a failed read is told apart from an element that really
        // is null.
        if (env->ExceptionCheck()) {
            env->ExceptionClear();
            throw AceException("Error in QV Java API for  variable !", "%s:%i", __FILE__, __LINE__);
        }
        if (!element) {
            char name[32];
            snprintf(name, sizeof name, "aliases[%d]", i);
            throw AceNullpointerException(name);
        }
        LocalRef drop{env, element};
        // The field IDs are valid only for instances of cls, so this test must come before the
        // field reads.
        if (!env->IsInstanceOf(element, cls)) {
            throw AceException("Error in QV Java API for  variable !", "%s:%i", __FILE__, __LINE__);
        }
        to_[i] = string_field(env, element, to_id, &attach_);
        from_[i] = string_field(env, element, from_id, &attach_);
        penalty_[i] = env->GetByteField(element, penalty_id);
    }
    // Set last, once each slot below n is filled: next_alias trusts count_, and the arrays come
    // from malloc with no initial content.
    count_ = n;
}

// to and alias must not be null, while penalty and location are optional. With two entries the
// calls give locations 0 and 1, then 0 is returned and the outputs stay untouched.
int RinAliasReader::next_alias(char** to, char** alias, int* penalty, int64_t* location) {
    if (position_ >= count_) {
        return 0;
    }
    *to = to_[position_];
    *alias = from_[position_];
    if (penalty) {
        *penalty = penalty_[position_];
    }
    if (location) {
        *location = position_;
    }
    position_++;
    return 1;
}

int RinAliasReader::rewind() {
    position_ = 0;
    return 0;
}
