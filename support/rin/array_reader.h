// RinArrayReader: the entry reader over a Java String[] that the text
// structures are built from. Element i is the entry with info i (and line
// number i); a null element is an entry without a string.
//
// The converted strings go into the native's scratch arena and stay there
// until the native returns; the local reference of each element is dropped as
// soon as it is converted, so a build from a large array does not fill the
// local-reference table. Made on the stack of one native call, used by that
// call's thread only.
#pragma once

#include <jni.h>

#include <cstdint>

#include "tera/list/reader.h"

class RinCallFrame;

class RinArrayReader : public TeraReader {
  public:
    // array may be null (no entries); frame gives the environment and scratch.
    RinArrayReader(RinCallFrame* frame, jobjectArray array);

    // 1 with the entry, 0 at the end, -1 when Java failed to hand out the
    // element (its exception stays pending). A string holding U+0000 throws
    // the codec's AceException.
    int next(char** string, unsigned* info, int64_t* location) override;
    int rewind() override {
        index = 0;
        return 0;
    }
    int64_t size() override { return count; }

    JNIEnv* env;          // the calling thread's environment
    RinCallFrame* frame;  // every string read goes into its scratch
    int32_t count;        // number of elements
    jobjectArray array;   // the source array
    int32_t index = 0;    // the next element to read
};
