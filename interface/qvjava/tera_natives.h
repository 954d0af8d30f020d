// Helpers shared by the natives of the text structures (string tables, text
// results, scan graphs, automata, dictionaries): the view checks of walked
// objects, the byte-array form of the persistent structures and the builds
// from Java string arrays and string tables.
//
// Walking hands out views: a group or candidate records the generation of the
// wrapper that holds its result, an edge that of its graph. A result reached
// from an edge is a borrowed object whose parent is that edge, so its views are
// only sound while every link up the chain is; tera_check_chain walks the
// links (jumping from a view straight to the object it watches) and refuses
// the first stale one.
#pragma once

#include <jni.h>

#include <climits>
#include <cstdint>
#include <memory>

#include "ace/io/file.h"
#include "ace/io/wrap.h"
#include "rin/alias_reader.h"
#include "rin/array_reader.h"
#include "rin/rin.h"
#include "rin_natives.h"
#include "tera/list/index.h"
#include "tera/list/reader.h"
#include "tera/result/result.h"
#include "tera/text/map.h"

// Raises "Class.method: stale view" when w or any object it depends on was
// rebuilt since w was made.
inline void tera_check_chain(const RinWrap* w) {
    while (w) {
        if (w->stale()) {
            throw RinStaleView{};
        }
        w = w->viewed ? w->viewed : w->parent;
    }
}

// The wrapper whose generation guards the arrays of w's kernel object: w
// itself, or the wrapper w borrows the same object from (a result handed out
// by a recall into a result argument).
inline RinWrap* tera_home(RinWrap* w) {
    while (w && w->parent && w->parent->raw_object() == w->raw_object()) {
        w = w->parent;
    }
    return w;
}

// The frame's self wrapper, after the self check and the chain check.
inline RinWrap* tera_self(RinCallFrame& frame, jobject jobj, const char* class_path) {
    RinWrap* w = frame.self(jobj, class_path);
    tera_check_chain(w);
    return w;
}

// A wrapped argument after the chain check; a required one refuses null.
inline RinWrap* tera_arg(RinCallFrame& frame, jobject obj, const char* class_path, const char* name,
                         bool required) {
    RinWrap* w = frame.arg(obj, class_path, name, required);
    tera_check_chain(w);
    return w;
}

// A required TeraResult argument after the chain check (a row's converter).
inline RinWrap* tera_result_arg(RinCallFrame& frame, jobject obj, const char* name) {
    return tera_arg(frame, obj, RIN_PACKAGE "TeraResult", name, true);
}

// Whether the structure of the frame may add candidates to (or resolve) the
// result r that wrapper w holds. Not while r holds candidates of another
// structure: the result keeps one structure alive and goes stale with its
// rebuilds, so candidates of a second one would be read after that one was
// rebuilt. Refused with "Class.method: result holds candidates of another
// structure" (false).
inline bool tera_result_takes_candidates(RinCallFrame& frame, RinWrap* w, const TeraResult* r) {
    const RinWrap* other = tera_home(w)->data_home;
    if (!other || !r || !r->groups || other->raw_object() == frame.wrap->raw_object()) {
        return true;
    }
    frame.throw_result_error("result holds candidates of another structure");
    return false;
}

// ---- the builds of automata and dictionaries from Java data ----

// fromStringArray and fromTeraIndex (rows): a new structure built from
// reader (over the entries of a String[] or the lines of a string table)
// with map and rep: make(k, reader, map, rep, alias) builds into k, a new K
// made by make_empty(), with the aliases when given. Null when the build
// fails or leaves a Java exception pending.
template <class K, class MakeEmpty, class Make>
K* tera_build_new(RinCallFrame& frame, TeraReader&& reader, const TeraMap* map, jobjectArray aliases,
                  AceReporter* rep, MakeEmpty&& make_empty, Make&& make) {
    std::unique_ptr<RinAliasReader> alias;
    if (aliases) {
        alias = std::make_unique<RinAliasReader>(frame.env, aliases);
    }
    std::unique_ptr<K> k(make_empty());
    if (make(k.get(), &reader, map, rep, alias.get()) < 0 || frame.env->ExceptionCheck()) {
        k.reset();
    }
    return k.release();
}
