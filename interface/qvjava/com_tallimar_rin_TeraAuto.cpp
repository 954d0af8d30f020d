// The natives of TeraAuto: automata built from a text file, a String[] or a
// string table, saved to and read from object files and byte arrays, and
// searched by completion, exact lookup, prefix interval, approximate recall,
// scan of a split text and decomposition of a compound word.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "ace/io/input.h"
#include "com_tallimar_rin_TeraAuto.h"
#include "rin/alias_reader.h"
#include "rin/array_reader.h"
#include "rin/convert.h"
#include "rin/rin.h"
#include "rin_classes.h"
#include "tera/auto/auto.h"
#include "tera/auto/decompose.h"
#include "tera/compare/eval.h"
#include "tera/list/index.h"
#include "tera/list/reader.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"
#include "tera/result/splitter.h"
#include "tera/text/map.h"
#include "tera_natives.h"
#include "tera_text_natives.h"

namespace {

constexpr const char* kResultPath = RIN_PACKAGE "TeraResult";

// make: builds the automaton from the entries of a text file (base: the
// file's info base). The kernel's spill files are made exclusively beside the
// input and removed when the build ends.
int make_from_file(TeraAuto* t, const char* path, AceReporter* rep, const TeraMap* map, int base,
                   int options) {
    AceFileInput input(path, 10000, 1);
    TeraStandardReader reader(&input, base);
    return t->make(&reader, map, 100, options, rep, nullptr, path);
}

// A result made by a native, deleted unless it was handed to a Java object.
struct OwnedResult {
    TeraResult* result;
    ~OwnedResult() { delete result; }
    TeraResult* release() {
        TeraResult* r = result;
        result = nullptr;
        return r;
    }
};

// The new owned TeraResult of a search, or null ("No object returned") when
// the search failed. It keeps the automaton alive: its candidates point into
// the automaton's infos.
jobject return_result(RinCallFrame& frame, OwnedResult& made, int rc) {
    return tera_return_result(frame, rc < 0 ? nullptr : made.release());
}

// The model code of an enum constant read by its name; fallback without one.
int model_by_name(RinCallFrame& frame, jobject model, int fallback) {
    const char* name = rin_enum_name(frame.env, model, &frame.scratch);
    return name ? TeraEval::get_enum_model(name) : fallback;
}

// fromStringArray, fromTeraIndex: a new automaton from reader.
TeraAuto* build_new(RinCallFrame& frame, TeraReader&& reader, const TeraMap* map, jobjectArray aliases,
                    AceReporter* reporter) {
    return tera_build_new<TeraAuto>(
        frame, std::move(reader), map, aliases, reporter, [] { return new TeraAuto(nullptr, nullptr); },
        [](TeraAuto* t, TeraReader* r, const TeraMap* map, AceReporter* rep, RinAliasReader* alias) {
            return t->make(r, map, 100, TeraAuto::BIDIRECT, rep, alias, nullptr);
        });
}

// complete: at most max (1 to 10000) completions of prefix, as a new String[]
// (null only with the Java exception that stopped it).
jobjectArray completions(RinCallFrame& frame, TeraAuto* t, const char* prefix, int max) {
    JNIEnv* env = frame.env;
    int n = max < 1 ? 1 : max > 10000 ? 10000 : max;
    AceAttach texts;
    auto** out = static_cast<char**>(texts.calloc((n + 1) * static_cast<int64_t>(sizeof(char*))));
    int count = t->complete(prefix, n, out);
    count = count < 0 ? 0 : count > n ? n : count;
    // The completions are the caller's: each is freed once converted.
    struct Free {
        char** out;
        int count;
        ~Free() {
            for (int i = 0; i < count; i++) {
                free(out[i]);
            }
        }
    } owned{out, count};
    jclass string_class = env->FindClass("java/lang/String");
    if (!string_class) {
        return nullptr;
    }
    jobjectArray array = env->NewObjectArray(count, string_class, nullptr);
    env->DeleteLocalRef(string_class);
    if (!array) {
        return nullptr;
    }
    for (int i = 0; i < count; i++) {
        jstring s = rin_utf8_to_jstring(env, out[i]);
        if (env->ExceptionCheck()) {
            return nullptr;
        }
        env->SetObjectArrayElement(array, i, s);
        env->DeleteLocalRef(s);
    }
    return array;
}

// getInfos: the infos of text's entry as a new int[] (empty for none; null
// only with the Java exception that stopped it).
jintArray infos_of(RinCallFrame& frame, TeraAuto* t, const char* text) {
    int count = 0;
    const unsigned* infos = nullptr;
    t->get_infos(text, &count, &infos);
    if (count < 0 || !infos) {
        count = 0;
    }
    jintArray array = frame.env->NewIntArray(count);
    if (!array) {
        return nullptr;
    }
    if (count > 0) {
        frame.env->SetIntArrayRegion(array, 0, count, reinterpret_cast<const jint*>(infos));
    }
    return array;
}

// exact: the entry of text, looked up as it is with no_glob.
TeraResult* exact_result(TeraAuto* t, const char* text, bool no_glob) {
    OwnedResult made{new TeraResult(text, 255, 1, 255, nullptr)};
    int rc = t->exact(made.result, no_glob ? TeraAutoRecall::NO_GLOB : 0);
    if (rc < 0) {
        ace_check_failed(__FILE__, __LINE__, "obj->exact(res, no_glob)", rc, rc);
        return nullptr;
    }
    return made.release();
}

// interval: at most max_cands entries that start with text.
TeraResult* interval_result(TeraAuto* t, const char* text, int options, int max_cands, bool strings) {
    OwnedResult made{new TeraResult(text, 255, max_cands, 1, nullptr)};
    // The interval walk collects at most this many entries.
    made.result->biggest_group = max_cands;
    int rc = t->interval(made.result, options, strings ? 1 : 0);
    if (rc < 0) {
        ace_check_failed(__FILE__, __LINE__, "obj->interval(res, options, strings)", rc, rc);
        return nullptr;
    }
    return made.release();
}

const char* side_text(const TeraCand* c) {
    return tera_cand_text(c->string);
}

// The model of decompose: by its constant's name, MAXIMUM without one.
int decompose_model(RinCallFrame& frame, jobject model, const char*) {
    return model_by_name(frame, model, TeraEval::MAXIMUM);
}

// The model of scan: by its constant's name, REDUNDANT without one.
int scan_model(RinCallFrame& frame, jobject model, const char*) {
    return model_by_name(frame, model, TeraEval::REDUNDANT);
}

// decompose: the pairs of entries a compound text splits into; null when the
// model names none or nothing is found.
TeraResult* decompose_result(TeraAuto* t, const char* text, int options, int min_left, int min_right,
                             int code, int min_value, int num_cands, int max_dist, int max_edit) {
    OwnedResult made{new TeraResult(text, min_value, num_cands, max_dist, nullptr)};
    // Each side is recalled unresolved, each entry once; then resolved to
    // its strings unless the caller asked for entry ids. The caller's
    // NO_ALIAS is kept as given.
    const TeraDecompose::Recall recall =
        TeraDecompose::auto_side_recall(t, options, max_edit, !(options & TeraAutoRecall::DONT_RESOLVE));
    // A pair becomes "left;right", sized from the texts written (a missing
    // string reads "%%%UNDEF%%%", an empty one "-BLANK-").
    TeraDecompose::Combine merge = [](const TeraCand* left, const TeraCand* right, int quality,
                                      TeraResult* result) {
        if (!left || !right) {
            return 0;
        }
        const char* a = side_text(left);
        const char* b = side_text(right);
        size_t la = strlen(a), lb = strlen(b);
        auto* joined = static_cast<char*>(result->arena.malloc(static_cast<int64_t>(la + lb + 2)));
        memcpy(joined, a, la);
        joined[la] = ';';
        memcpy(joined + la + 1, b, lb + 1);
        auto* c = new TeraCand();
        TeraCand::init_list(c, 0, nullptr, joined);
        return result->add(quality, c);
    };
    if (code < 0 ||
        !TeraDecompose::decompose(made.result, min_left, min_right, code, t->get_map(), recall, merge)) {
        return nullptr;
    }
    return made.release();
}

// scan: the graph of the matches in the split text s (the graph keeps its own
// copy of the text); null for no word, a model name that names no model, or
// a failed scan.
TeraScanGraph* scan_graph(TeraAuto* t, const char* s, int options, int min_quality, int num_cands,
                          int max_dist, int max_edit, int code) {
    TeraSplitter::Result split;
    split.from_string(s, static_cast<unsigned>(options), t->get_map(), nullptr, nullptr);
    if (split.num_splits < 2 || code < 0) {
        return nullptr;
    }
    std::unique_ptr<TeraScanGraph> g(
        new TeraScanGraph(TeraScanGraph::ORIGINAL_EDGES | TeraScanGraph::CHAR_POSITIONS, s, min_quality,
                          num_cands, max_dist, -1));
    return t->scan(g.get(), code, options, max_edit, 50, &split) < 0 ? nullptr : g.release();
}

// recall: into a new result, or into the caller's result, which the object
// handed back borrows.
jobject auto_recall(RinCallFrame& frame, TeraAuto* t, jstring question, int options, jobject mode,
                    jobject model, int minValue, int numCands, int maxDist, int maxEdit, int aliasPenalty,
                    jobject result, jobject reporter) {
    JNIEnv* env = frame.env;
    frame.require(mode, "mode");
    frame.require(model, "model");
    int mode_code = rin_enum_algo.get(env, mode);
    int model_code = rin_enum_model.get(env, model);
    const char* text = frame.utf8(question, "question");
    RinWrap* rw = tera_arg(frame, result, kResultPath, "result", false);
    TeraResult* into = rin_object<TeraResult>(rw);
    AceReporter* rep = rin_reporter_arg(frame, reporter);
    if (into) {
        // Into the caller's result: its views go stale, and the object
        // handed back borrows the result from the caller's wrapper.
        frame.lock_also(rw);
        if (!tera_result_takes_candidates(frame, rw, into)) {
            return nullptr;
        }
        int rc = t->recall(into, mode_code, model_code, options, maxEdit, aliasPenalty, rep, 50);
        RinWrap* home = tera_home(rw);
        home->bump_generation();
        home->keep_source(frame.wrap);  // its candidates point into this automaton
        if (rc < 0) {
            return rin_return_object<TeraResult>(frame, nullptr, kResultPath);
        }
        auto* w = new RinTypeWrap<TeraResult>(kResultPath, into, 0, rw, 0, nullptr);
        return rin_new_java_object_raw(env, kResultPath, w);
    }
    OwnedResult made{new TeraResult(text, minValue, numCands, maxDist, nullptr)};
    int rc = t->recall(made.result, mode_code, model_code, options, maxEdit, aliasPenalty, rep, 50);
    return return_result(frame, made, rc);
}

}  // namespace

#include "rin_rows_TeraAuto.inc"
