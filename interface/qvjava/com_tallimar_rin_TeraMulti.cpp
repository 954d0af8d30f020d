// The natives of TeraMulti (the multi-word index: records of word codes over a
// single-word dictionary, built from files, Java string arrays and string
// tables, saved, loaded and recalled) and TeraMultiAlias (the finder of
// multi-word aliases in a query log).
//
// The builds from a String[] or a string table read their entries through a
// TeraSpoolReader at the caller's tmp_file: the file is created exclusively
// (an existing path is refused and left as it is), keeps the entries for the
// build's later passes and is removed when the native returns.
#include <cerrno>
#include <cstring>
#include <memory>

#include "com_tallimar_rin_TeraMulti.h"
#include "com_tallimar_rin_TeraMultiAlias.h"
#include "rin/alias_reader.h"
#include "rin/array_reader.h"
#include "rin/convert.h"
#include "tera/list/index.h"
#include "tera/list/reader.h"
#include "tera/list/spool_reader.h"
#include "tera/multi/multi.h"
#include "tera/result/result.h"
#include "tera/text/map.h"
#include "tera_text_natives.h"

namespace {

constexpr const char* PATH = RIN_PACKAGE "TeraMulti";
constexpr const char* ALIAS_PATH = RIN_PACKAGE "TeraMultiAlias";

TeraMulti* multi_self(RinCallFrame& frame, jobject jobj) {
    return rin_held_object<TeraMulti>(frame.self(jobj, PATH));
}

template <class F>
jint multi_int(JNIEnv* env, jobject jobj, const char* method, F&& body) {
    return rin_self_int<multi_self>(env, jobj, "TeraMulti", method, 1, body);
}

// The separator byte of a Java char: its low 8 bits.
char separator_of(jchar c) {
    return static_cast<char>(c & 0xff);
}

// Builds a new index from source through a spool at tmp_file: the index, or
// null when the build fails. An unusable tmp_file raises the reason.
TeraMulti* build_spooled(RinCallFrame& frame, TeraReader* source, const char* tmp_file, const TeraMap* map,
                         char sep, const char* secondary, int freq_limit, TeraAliasReader* aliases,
                         AceReporter* rep) {
    TeraSpoolReader spool(source, tmp_file);
    if (!spool.ok()) {
        throw AceException("Cannot create the temporary file", "'%s': %s", tmp_file,
                           std::strerror(spool.error()));
    }
    TeraSpoolWordsReader words(&spool);
    std::unique_ptr<TeraMulti> m(new TeraMulti());
    if (m->init(map, sep, nullptr, true) < 0) {
        return nullptr;
    }
    const int rc = m->make(&words, map, sep, 3, 400, TeraMulti::MAKE_INFO, secondary, 4, 60, freq_limit,
                           aliases, nullptr, nullptr, rep);
    return rc < 0 ? nullptr : m.release();
}

}  // namespace

extern "C" {

// ---- TeraMulti ----

JNIEXPORT void JNICALL Java_com_tallimar_rin_TeraMulti_createInstance(JNIEnv* env, jobject jobj, jobject map,
                                                                      jchar sepChar, jboolean useAuto) {
    RinCallFrame frame(env, "TeraMulti", "createInstance");
    rin_guard_void(frame, [&] {
        const TeraMap* m = rin_held_object<TeraMap>(frame.arg(map, QV_TEXT_MAP_PATH, "map", true));
        rin_attach_new(env, jobj, new TeraMulti(m, separator_of(sepChar), nullptr, useAuto != JNI_FALSE),
                       PATH);
    });
}

JNIEXPORT jobject JNICALL Java_com_tallimar_rin_TeraMulti_fromStringArray(
    JNIEnv* env, jclass, jobjectArray strings, jobject cfg, jchar sepChar, jstring secondary,
    jobjectArray aliases, jstring tmp_file, jobject reporter) {
    RinCallFrame frame(env, "TeraMulti", "fromStringArray");
    return rin_guard(frame, jobject(nullptr), [&] {
        frame.require(strings, "strings");
        const TeraMap* map = rin_held_object<TeraMap>(frame.arg(cfg, QV_TEXT_MAP_PATH, "cfg", true));
        const char* spool = frame.utf8(tmp_file, "tmp_file");
        const char* seps = frame.utf8(secondary, "secondary", false);
        AceReporter* rep = rin_reporter_arg(frame, reporter);
        std::unique_ptr<RinAliasReader> alias;
        if (aliases) {
            alias = std::make_unique<RinAliasReader>(env, aliases);
        }
        RinArrayReader source(&frame, strings);
        TeraMulti* m =
            build_spooled(frame, &source, spool, map, separator_of(sepChar), seps, 100, alias.get(), rep);
        return rin_return_object(frame, m, PATH);
    });
}

JNIEXPORT jobject JNICALL Java_com_tallimar_rin_TeraMulti_fromTeraIndex(JNIEnv* env, jclass, jobject tindex,
                                                                        jobject cfg, jstring tmp_file,
                                                                        jobject reporter) {
    RinCallFrame frame(env, "TeraMulti", "fromTeraIndex");
    return rin_guard(frame, jobject(nullptr), [&] {
        RinWrap* index_wrap = frame.arg(tindex, QV_TEXT_INDEX_PATH, "tindex", true);
        frame.lock_also(index_wrap);
        const TeraIndex* index = rin_held_object<TeraIndex>(index_wrap);
        const TeraMap* map = rin_held_object<TeraMap>(frame.arg(cfg, QV_TEXT_MAP_PATH, "cfg", true));
        const char* spool = frame.utf8(tmp_file, "tmp_file");
        AceReporter* rep = rin_reporter_arg(frame, reporter);
        TeraIndexReader source(index);
        return rin_return_object(
            frame, build_spooled(frame, &source, spool, map, ' ', nullptr, 5, nullptr, rep), PATH);
    });
}

JNIEXPORT jobject JNICALL Java_com_tallimar_rin_TeraMulti_getTeraMap(JNIEnv* env, jobject jobj) {
    RinCallFrame frame(env, "TeraMulti", "getTeraMap");
    return rin_guard(frame, jobject(nullptr), [&] {
        TeraMulti* m = multi_self(frame, jobj);
        frame.owned = 0;
        return rin_return_view(frame, const_cast<TeraMap*>(m->get_tera_map()), QV_TEXT_MAP_PATH);
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_TeraMulti_make(JNIEnv* env, jobject jobj, jstring filename,
                                                            jint options, jchar sepChar, jstring secondary,
                                                            jstring singleAliasFile, jobject cfg, jint filter,
                                                            jint refine, jint minAdd, jint intervals,
                                                            jint freqLimit, jstring skipFile,
                                                            jstring skipExportFile, jobject reporter) {
    return multi_int(env, jobj, "make", [&](RinCallFrame& f, TeraMulti* m) {
        const char* path = f.utf8(filename, "filename");
        RinWrap* map_wrap = f.arg(cfg, QV_TEXT_MAP_PATH, "cfg", true);
        f.lock_also(map_wrap);
        const TeraMap* map = rin_held_object<TeraMap>(map_wrap);
        const char* seps = f.utf8(secondary, "secondary");
        AceReporter* rep = rin_reporter_arg(f, reporter);
        const char* skip = f.utf8(skipFile, "skipFile", false);
        const char* skip_export = f.utf8(skipExportFile, "skipExportFile", false);
        const char* aliases = f.utf8(singleAliasFile, "singleAliasFile");
        f.wrap->bump_generation();
        return m->make_from_file(path, map, separator_of(sepChar), filter, refine, options, seps, minAdd,
                                 intervals, freqLimit, *aliases ? aliases : nullptr, skip, skip_export, rep);
    });
}

JNIEXPORT jobject JNICALL Java_com_tallimar_rin_TeraMulti_recall(JNIEnv* env, jobject jobj, jobject model,
                                                                 jint minValue, jint numCands, jint maxDist,
                                                                 jint options, jstring question) {
    RinCallFrame frame(env, "TeraMulti", "recall");
    return rin_guard(frame, jobject(nullptr), [&] {
        TeraMulti* m = multi_self(frame, jobj);
        const int model_code = rin_required_enum(frame, rin_enum_model, model, "model");
        const char* query = frame.utf8(question, "question");
        std::unique_ptr<TeraResult> r(new TeraResult(query, minValue, numCands, maxDist, nullptr));
        if (m->recall(r.get(), options, model_code, nullptr, -1, 3, 100, nullptr) < 0) {
            r.reset();
        }
        return tera_return_result(frame, r.release());
    });
}

// ---- TeraMultiAlias ----

JNIEXPORT void JNICALL Java_com_tallimar_rin_TeraMultiAlias_createInstance(JNIEnv* env, jobject jobj,
                                                                           jobject mapObj, jstring logFile,
                                                                           jstring aliasFile, jint penalty,
                                                                           jstring addSeps, jint maxEdit,
                                                                           jint minQual) {
    RinCallFrame frame(env, "TeraMultiAlias", "createInstance");
    rin_guard_void(frame, [&] {
        const TeraMap* map = rin_held_object<TeraMap>(frame.arg(mapObj, QV_TEXT_MAP_PATH, "mapObj", true));
        const char* log = frame.utf8(logFile, "logFile", false);
        const char* aliases = frame.utf8(aliasFile, "aliasFile", false);
        const char* seps = frame.utf8(addSeps, "addSeps", false);
        rin_attach_new(env, jobj, new TeraMultiAlias(map, log, aliases, penalty, seps, maxEdit, minQual),
                       ALIAS_PATH);
    });
}

}  // extern "C"

#include "rin_rows_TeraMulti.inc"

#include "rin_rows_TeraMultiAlias.inc"
