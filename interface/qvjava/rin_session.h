// What the session natives share with the other natives and the Java script
// engine: the filling of a multi-query from Java arrays and the making of a
// Java DastSession object around a kernel session.
#pragma once

#include <jni.h>

class DareMultiQuery;
class DastSession;
class RinCallFrame;
class RinWrap;

// Fills query's n entries from strings (one query per field) and modes (one
// DastSession$Mode per field, the call mode its name stands for). NPE
// "strings"/"modes" for a null array; -1 without an exception for an array
// of another length, a null mode, a null query of a field whose mode is not
// empty, or an element that cannot be read. 0 when filled.
int rin_fill_multi_query(RinCallFrame& frame, DareMultiQuery* query, int n, jobjectArray strings,
                         jobjectArray modes);

// A new Java DastSession object around session (null for a null session or
// with a Java exception pending): owned or not, keeping no parent unless it
// borrows the session from parent.
jobject rin_new_java_session(JNIEnv* env, DastSession* session, int owned, RinWrap* parent);
