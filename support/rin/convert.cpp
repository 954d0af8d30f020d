#include "rin/convert.h"

#include <cstring>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/mem.h"
#include "rin/codec.h"

const char* rin_jstring_to_utf8(JNIEnv* env, jstring s, AceAttach* arena) {
    if (!s) {
        return nullptr;
    }
    jsize len = env->GetStringLength(s);
    const jchar* chars = env->GetStringChars(s, nullptr);
    if (!chars) {
        env->ExceptionClear();
        auto* empty = static_cast<char*>(arena->malloc(1));
        empty[0] = 0;
        return empty;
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
    int64_t need = rin_utf8_to_utf16(text, len, nullptr, 0);
    if (need > INT32_MAX) {
        throw AceException("Text too long for a Java string");
    }
    std::vector<uint16_t> units(need + 1);
    rin_utf8_to_utf16(text, len, units.data(), need);
    return env->NewString(reinterpret_cast<const jchar*>(units.data()), static_cast<jsize>(need));
}
