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

// The separator byte of a Java char: its low 8 bits.
char separator_of(jchar c) {
    return static_cast<char>(c & 0xff);
}

// fromStringArray, fromTeraIndex: a new index built from source through a
// spool at tmp_file, with the aliases when given: the index, or null when the
// build fails. An unusable tmp_file raises the reason.
TeraMulti* build_spooled(TeraReader&& source, const char* tmp_file, const TeraMap* map, char sep,
                         const char* secondary, int freq_limit, RinCallFrame& frame, jobjectArray aliases,
                         AceReporter* rep) {
    std::unique_ptr<RinAliasReader> alias;
    if (aliases) {
        alias = std::make_unique<RinAliasReader>(frame.env, aliases);
    }
    TeraSpoolReader spool(&source, tmp_file);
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
                           alias.get(), nullptr, nullptr, rep);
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

#include "rin_rows_TeraMulti.inc"

#include "rin_rows_TeraMultiAlias.inc"
