// What the session natives share with the other natives: the filling of a
// multi-query from Java arrays.
#pragma once

#include <jni.h>

class DareMultiQuery;
class RinCallFrame;

// Fills query's n entries from strings (one query per field) and modes (one
// DastSession$Mode per field, the call mode its name stands for). NPE
// "strings"/"modes" for a null array; -1 without an exception for an array
// of another length, a null mode, a null query of a field whose mode is not
// empty, or an element that cannot be read. 0 when filled.
int rin_fill_multi_query(RinCallFrame& frame, DareMultiQuery* query, int n, jobjectArray strings,
                         jobjectArray modes);
