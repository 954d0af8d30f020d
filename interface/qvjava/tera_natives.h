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

// A step of a walk from a view to the next linked object: get(kernel object
// of the view) handed out as a view of target_path watching what the view
// watches; null, without an error, at the end of the list.
template <class K, class Get>
jobject tera_walk_native(JNIEnv* env, jobject jobj, const char* cls, const char* class_path,
                         const char* method, const char* target_path, Get&& get) {
    return rin_native(env, cls, method, 0, 0, jobject(nullptr), [&](RinCallFrame& f) {
        RinWrap* w = tera_self(f, jobj, class_path);
        return rin_return_view(f, get(rin_held_object<K>(w)), target_path, w->viewed);
    });
}

// ---- the builds of automata and dictionaries from Java data ----

// A new structure built from reader with the map of cfg (required), the
// reporter and the aliases (optional): make(k, reader, map, reporter, alias)
// builds into k, a new K made by make_empty(). Null ("No object returned")
// when the build fails or leaves a Java exception pending.
template <class K, class MakeEmpty, class Make>
jobject tera_build_new(RinCallFrame& frame, const char* class_path, TeraReader* reader, jobject cfg,
                       jobjectArray aliases, jobject reporter, MakeEmpty&& make_empty, Make&& make) {
    const TeraMap* map = rin_held_object<TeraMap>(frame.arg(cfg, RIN_PACKAGE "TeraMap", "cfg", true));
    AceReporter* rep = rin_reporter_arg(frame, reporter);
    std::unique_ptr<RinAliasReader> alias;
    if (aliases) {
        alias = std::make_unique<RinAliasReader>(frame.env, aliases);
    }
    std::unique_ptr<K> k(make_empty());
    if (make(k.get(), reader, map, rep, alias.get()) < 0 || frame.env->ExceptionCheck()) {
        k.reset();
    }
    return rin_return_object(frame, k.release(), class_path);
}

// fromStringArray: build(frame, reader) over the entries of strings (NPE
// "strings" for null).
template <class Build>
jobject tera_from_strings_native(JNIEnv* env, const char* cls, jobjectArray strings, Build&& build) {
    return rin_native(env, cls, "fromStringArray", 1, 1, jobject(nullptr), [&](RinCallFrame& f) {
        f.require(strings, "strings");
        RinArrayReader reader(&f, strings);
        return build(f, &reader);
    });
}

// fromTeraIndex: build(frame, reader) over the lines of the string table
// tindex (required), locked for the build.
template <class Build>
jobject tera_from_index_native(JNIEnv* env, const char* cls, jobject tindex, Build&& build) {
    return rin_native(env, cls, "fromTeraIndex", 1, 1, jobject(nullptr), [&](RinCallFrame& f) {
        RinWrap* index_wrap = f.arg(tindex, RIN_PACKAGE "TeraIndex", "tindex", true);
        f.lock_also(index_wrap);
        TeraIndexReader reader(rin_held_object<TeraIndex>(index_wrap));
        return build(f, &reader);
    });
}
