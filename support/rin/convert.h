// Strings between Java and the kernel, through the binding's own codec.
#pragma once

#include <jni.h>

#include <cstdint>

class AceAttach;

// New UTF-8 text in arena, null for a null string. A string holding U+0000
// is refused (AceException), never cut.
const char* rin_jstring_to_utf8(JNIEnv* env, jstring s, AceAttach* arena);
// The same into buf (size bytes) when the text and its NUL fit, else into
// arena: for a text that is copied on at once.
const char* rin_jstring_to_utf8(JNIEnv* env, jstring s, char* buf, int64_t size, AceAttach* arena);
// New Java string (local reference), null for a null text.
jstring rin_utf8_to_jstring(JNIEnv* env, const char* text);

class AceStringList;

// String[] to UTF-8 texts in arena; a null array gives count 0 and null, a
// null element a null entry. Each element's local reference is dropped.
char** rin_string_array_to_utf8(JNIEnv* env, jobjectArray array, int* count, AceAttach* arena);
// Copies of int[] and boolean[] (as 0 and 1); null array: null, count kept.
int* rin_int_array_copy(JNIEnv* env, jintArray array, int* count, AceAttach* arena);
int* rin_boolean_array_to_ints(JNIEnv* env, jbooleanArray array, int* count, AceAttach* arena);
// New String[] / int[] of n elements; null for n < 1 or a null source.
jobjectArray rin_utf8_to_string_array(JNIEnv* env, int n, const char* const* texts);
jintArray rin_ints_to_int_array(JNIEnv* env, int n, const int* values);

class AceWrap;

// The stored form of object (the object-file marker and its save: the bytes a
// dump of it writes) in a new byte[]. Null when it cannot be counted or saved,
// or would not fit a Java array (2^31 - 1 bytes: refused, never cut); a
// pending OutOfMemoryError when the array cannot be made.
jbyteArray rin_wrap_to_byte_array(JNIEnv* env, AceWrap* object);
// Reads object back from the bytes of buffer (not null) through its
// load_buffer, which copies them and checks every count and offset. The
// load's code; -1 for an empty array or when its bytes cannot be reached.
int rin_wrap_from_byte_array(JNIEnv* env, AceWrap* object, jbyteArray buffer);

// The name() of an enum constant in arena, or null (a failing call is cleared).
const char* rin_enum_name(JNIEnv* env, jobject constant, AceAttach* arena);
// The constant of an enum class by its upper-cased name, or null; never
// leaves a Java exception pending.
jobject rin_enum_value_of(JNIEnv* env, const char* class_path, const char* name);

// The error of a Java argument that cannot be read (an array element, an enum
// constant whose name() fails): "Error in QV Java API for  variable !" with the
// source place of the native as its detail.
#define RIN_API_ERROR() AceException("Error in QV Java API for  variable !", "%s:%i", __FILE__, __LINE__)

// The kernel code an enum constant carries in its int field "cEnum".
struct RinEnumField {
    const char* class_path;
    const char* field_name;
    jfieldID id;
    // -1 for a null constant; AceException "Enum class not found" or "Enum
    // field not found" when the class or field is missing.
    int get(JNIEnv* env, jobject constant);
};
extern RinEnumField rin_enum_memory, rin_enum_mode, rin_enum_alias_display, rin_enum_algo, rin_enum_model;

// Appends "Class: message\n" (or "Class\n") of the pending Java exception,
// which is cleared: 1, 0 when none is pending, -1 when it cannot be described.
int rin_exception_text(JNIEnv* env, AceStringList* list);
// As rin_exception_text, followed by "Stack trace:\n" and a line a frame.
int rin_exception_trace(JNIEnv* env, AceStringList* list);
