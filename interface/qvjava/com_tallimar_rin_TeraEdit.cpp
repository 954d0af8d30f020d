// The natives of TeraEdit: the edit-distance dictionary built from ".tera"
// files, Java string arrays and string tables, saved, loaded, exchanged as
// byte arrays, inspected and recalled into text results.
#include <memory>

#include "ace/io/input.h"
#include "com_tallimar_rin_TeraEdit.h"
#include "rin/alias_reader.h"
#include "rin/array_reader.h"
#include "rin/convert.h"
#include "tera/edit/edit.h"
#include "tera/list/index.h"
#include "tera/list/reader.h"
#include "tera/result/result.h"
#include "tera/text/map.h"
#include "tera_text_natives.h"

namespace {

// resolve: the infos of the result (locked) become the strings of their
// entries; its views go stale.
int resolve_into(RinCallFrame& frame, TeraEdit* e, RinWrap* w) {
    frame.lock_also(w);
    TeraResult* r = rin_held_object<TeraResult>(w);
    if (!tera_result_takes_candidates(frame, w, r)) {
        return -1;
    }
    const int rc = e->resolve(r);
    tera_home(w)->bump_generation();
    tera_home(w)->keep_source(frame.wrap);  // its infos point into this dictionary
    return rc;
}

// make: builds the dictionary from the entries of a text file (base: the
// file's info base).
int make_from_file(TeraEdit* e, const char* path, const TeraMap* map, AceReporter* rep, int filter,
                   int refine, int base, int max_length, int options) {
    AceFileInput input(path, 100000, 1);
    TeraStandardReader reader(&input, base);
    return e->make(&reader, map, filter, refine, options, max_length, rep, nullptr);
}

// createInstance: an empty dictionary over map; a failed init raises
// "Negative value returned".
TeraEdit* new_edit(RinCallFrame& frame, const TeraMap* map) {
    std::unique_ptr<TeraEdit> e(new TeraEdit());
    if (e->init(map, nullptr) < 0) {
        frame.throw_result_error("Negative value returned");
        return nullptr;
    }
    return e.release();
}

// fromStringArray, fromTeraIndex: a new dictionary from reader: filter 3,
// refine 1000, the reverse info map, no length limit.
TeraEdit* build_new(RinCallFrame& frame, TeraReader&& reader, const TeraMap* map, jobjectArray aliases,
                    AceReporter* reporter) {
    return tera_build_new<TeraEdit>(
        frame, std::move(reader), map, aliases, reporter, [] { return new TeraEdit(); },
        [](TeraEdit* e, TeraReader* r, const TeraMap* map, AceReporter* rep, RinAliasReader* alias) {
            // With the reverse info map, so that getString finds an entry by its info.
            return e->make(r, map, 3, 1000, TeraEdit::REVERSE, 0, rep, alias);
        });
}

// recall: into a new result that keeps the dictionary alive, or into the
// caller's result, which the object handed back borrows.
jobject edit_recall(RinCallFrame& frame, TeraEdit* e, jstring question, int options, jobject mode,
                    jobject model, int minValue, int numCands, int minLength, int maxLength, int maxDist,
                    int weight, jobject result, jobject reporter) {
    const char* query = frame.utf8(question, "question");
    const int mode_code = rin_required_enum(frame, rin_enum_algo, mode, "mode");
    const int model_code = rin_required_enum(frame, rin_enum_model, model, "model");
    AceReporter* rep = rin_reporter_arg(frame, reporter);
    RinWrap* given = tera_arg(frame, result, QV_TEXT_RESULT_PATH, "result", false);
    if (given) {
        // Into the caller's result, with its own query string: its views go
        // stale, and the object handed back borrows the result from the
        // caller's wrapper, keeping it alive.
        frame.lock_also(given);
        TeraResult* r = rin_held_object<TeraResult>(given);
        if (!tera_result_takes_candidates(frame, given, r)) {
            return nullptr;
        }
        const int rc = e->recall(r, mode_code, model_code, minLength, maxLength, options, weight, rep);
        tera_home(given)->bump_generation();
        tera_home(given)->keep_source(frame.wrap);  // its candidates point into this dictionary
        if (rc < 0) {
            frame.throw_result_error("No object returned");
            return nullptr;
        }
        auto* w = new RinTypeWrap<TeraResult>(QV_TEXT_RESULT_PATH, r, 0, given, 0, nullptr);
        return rin_new_java_object_raw(frame.env, QV_TEXT_RESULT_PATH, w);
    }
    std::unique_ptr<TeraResult> r(new TeraResult(query, minValue, numCands, maxDist, nullptr));
    if (e->recall(r.get(), mode_code, model_code, minLength, maxLength, options, weight, rep) < 0) {
        r.reset();
    }
    return tera_return_result(frame, r.release());
}

}  // namespace

#include "rin_rows_TeraEdit.inc"
