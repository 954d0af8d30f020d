// Helpers of the natives of the text structures TeraEdit and TeraMulti, on
// top of the shared ones of tera_natives.h: the class paths and recall
// results.
#pragma once

#include <jni.h>

#include <climits>
#include <cstdint>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "ace/io/file.h"
#include "ace/io/wrap.h"
#include "rin/rin.h"
#include "rin_classes.h"
#include "tera_natives.h"

#define QV_TEXT_RESULT_PATH RIN_PACKAGE "TeraResult"

// A kernel result (a TeraResult, or a scan graph of class_path) handed to
// Java, owned, keeping the structure that made it alive: the result's query
// may read the structure's map, and its candidates point into the
// structure's infos, so it goes stale when the structure is loaded or rebuilt.
template <class R>
jobject tera_return_result(RinCallFrame& frame, R* result, const char* class_path = QV_TEXT_RESULT_PATH) {
    if (!result) {
        frame.throw_result_error("No object returned");
        return nullptr;
    }
    if (frame.env->ExceptionCheck()) {
        delete result;
        return nullptr;
    }
    auto* w = new RinTypeWrap<R>(class_path, result, 1, frame.wrap, 1);
    w->reads_arrays_of(frame.wrap);
    return rin_new_java_object_raw(frame.env, class_path, w);
}
