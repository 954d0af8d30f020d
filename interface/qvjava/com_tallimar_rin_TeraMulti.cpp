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

// recall: the entries within max_dist of question, scored by model.
TeraResult* recall_result(TeraMulti* m, int model, int min_value, int num_cands, int max_dist, int options,
                          const char* question) {
    std::unique_ptr<TeraResult> r(new TeraResult(question, min_value, num_cands, max_dist, nullptr));
    if (m->recall(r.get(), options, model, nullptr, -1, 3, 100, nullptr) < 0) {
        return nullptr;
    }
    return r.release();
}

}  // namespace

// Not rows: fromStringArray and fromTeraIndex build through a spool file.
extern "C" {

// ---- TeraMulti ----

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

}  // extern "C"

#include "rin_rows_TeraMulti.inc"

#include "rin_rows_TeraMultiAlias.inc"
