// Strings between Java and the kernel, through the binding's own codec.
#pragma once

#include <jni.h>

class AceAttach;

// New UTF-8 text in arena, null for a null string. A string holding U+0000
// is refused (AceException), never cut.
const char* rin_jstring_to_utf8(JNIEnv* env, jstring s, AceAttach* arena);
// New Java string (local reference), null for a null text.
jstring rin_utf8_to_jstring(JNIEnv* env, const char* text);
