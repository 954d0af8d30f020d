/*
 * Walks a Java String[] by index, converting one element to UTF-8 per call of next.
 */
#include "rin/array_reader.h"

#include "rin/convert.h"
#include "rin/rin.h"

RinArrayReader::RinArrayReader(RinCallFrame* f, jobjectArray a)
    : env(f->env), frame(f), count(a ? f->env->GetArrayLength(a) : 0), array(a) {}

int RinArrayReader::next(char** string, unsigned* info, int64_t* location) {
    if (index >= count) {
        return 0;
    }
    auto element = static_cast<jstring>(env->GetObjectArrayElement(array, index));
    if (env->ExceptionCheck()) {
        return -1;  // the Java exception stays pending for the caller
    }
    const char* text = nullptr;
    // Freed only after both early returns, so a result of 0 or -1 leaves the previous string in
    // place.
    current_.free_all();
    try {
        text = rin_jstring_to_utf8(env, element, &current_);
    } catch (...) {
        env->DeleteLocalRef(element);
        throw;
    }
    env->DeleteLocalRef(element);
    *string = const_cast<char*>(text);
    *info = static_cast<unsigned>(index);
    if (location) {
        *location = index;
    }
    // Advanced last: a failed read or conversion leaves index on the same element.
    ++index;
    return 1;
}
