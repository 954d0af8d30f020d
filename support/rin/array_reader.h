// RinArrayReader: the entry reader over a Java String[] that the text
// structures are built from. Element i is the entry with info i (and line
// number i); a null element is an entry without a string.
//
// A string handed out stays valid until the next call on the reader (the
// contract of every TeraReader): each element is converted into the reader's
// own memory, which the next call reuses, so a build holds one converted
// string at a time instead of the whole array. The local reference of each
// element is dropped as soon as it is converted, so a build from a large
// array does not fill the local-reference table. Made on the stack of one
// native call, used by that call's thread only.
#pragma once

#include <jni.h>

#include <cstdint>

#include "ace/core/mem.h"
#include "tera/list/reader.h"

class RinCallFrame;

class RinArrayReader : public TeraReader {
  public:
    // array may be null (no entries); frame gives the environment.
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
    RinCallFrame* frame;  // the native's call frame
    int32_t count;        // number of elements
    jobjectArray array;   // the source array
    int32_t index = 0;    // the next element to read

  private:
    AceAttach current_;  // the string handed out last
};
