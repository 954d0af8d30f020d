// The natives of TeraWord (one query compiled through a character map and
// compared with strings by nine algorithms, marked, matched inside texts) and
// TeraWords (a list of compiled words compared word by word, or matched with
// a phrase by an optimal assignment).
//
// A word and a word list read their map on every comparison, so their
// wrappers keep the map's wrapper alive as their parent. The record objects
// (TeraWord$MatchResult, TeraWord$Result, TeraWords$Result) are plain Java
// values; their classes, constructors and fields are looked up once, checked,
// and kept for the process.
#include <cstdio>
#include <mutex>
#include <new>

#include "ace/core/exception.h"
#include "ace/core/mem.h"
#include "ace/core/time_analysis.h"
#include "com_tallimar_rin_TeraWord.h"
#include "com_tallimar_rin_TeraWords.h"
#include "rin/convert.h"
#include "rin/rin.h"
#include "rin_classes.h"
#include "rin_natives.h"
#include "tera/compare/eval.h"
#include "tera/compare/word.h"
#include "tera/compare/words.h"
#include "tera/text/map.h"
#include "tera_natives.h"

namespace {

constexpr const char* MAP_PATH = RIN_PACKAGE "TeraMap";

// One Java record class: its global class reference, constructor and fields,
// looked up together on first use. A lookup that fails leaves nothing cached
// and raises a RuntimeException.
struct RecordClass {
    RecordClass(const char* p, const char* const* ints_, int ni, const char* const* objects_,
                const char* const* sigs, int no)
        : path(p),
          int_fields(ints_),
          num_int(ni),
          object_fields(objects_),
          object_sigs(sigs),
          num_object(no) {}
    RecordClass(const RecordClass&) = delete;
    RecordClass& operator=(const RecordClass&) = delete;

    const char* path;
    const char* const* int_fields;
    int num_int;
    const char* const* object_fields;  // with their signatures in object_sigs
    const char* const* object_sigs;
    int num_object;

    std::mutex mutex;
    jclass cls = nullptr;
    jmethodID init = nullptr;
    jfieldID ints[8] = {};
    jfieldID objects[8] = {};

    void ensure(JNIEnv* env) {
        std::lock_guard<std::mutex> guard(mutex);
        if (cls) {
            return;
        }
        jclass local = env->FindClass(path);
        if (!local) {
            env->ExceptionClear();
            throw AceException("Record class not found", "%s", path);
        }
        jmethodID ctor = env->GetMethodID(local, "<init>", "()V");
        jfieldID int_ids[8] = {}, object_ids[8] = {};
        const char* missing = ctor ? nullptr : "<init>";
        for (int i = 0; !missing && i < num_int; i++) {
            int_ids[i] = env->GetFieldID(local, int_fields[i], "I");
            if (!int_ids[i]) {
                missing = int_fields[i];
            }
        }
        for (int i = 0; !missing && i < num_object; i++) {
            object_ids[i] = env->GetFieldID(local, object_fields[i], object_sigs[i]);
            if (!object_ids[i]) {
                missing = object_fields[i];
            }
        }
        if (missing) {
            env->ExceptionClear();
            env->DeleteLocalRef(local);
            throw AceException("Record field not found", "%s.%s", path, missing);
        }
        jclass global = static_cast<jclass>(env->NewGlobalRef(local));
        env->DeleteLocalRef(local);
        if (!global) {
            throw AceException("Record class not found", "%s", path);
        }
        init = ctor;
        for (int i = 0; i < num_int; i++) {
            ints[i] = int_ids[i];
        }
        for (int i = 0; i < num_object; i++) {
            objects[i] = object_ids[i];
        }
        cls = global;
    }

    // A new record with its int fields set; null with a Java exception pending.
    jobject make(JNIEnv* env, const int* values) {
        ensure(env);
        jobject record = env->NewObject(cls, init);
        if (!record) {
            return nullptr;
        }
        for (int i = 0; i < num_int; i++) {
            env->SetIntField(record, ints[i], values[i]);
        }
        return record;
    }

    // Sets object field i to a new Java string of text (a null text leaves
    // the field null).
    void set_text(JNIEnv* env, jobject record, int i, const char* text) {
        if (!text || env->ExceptionCheck()) {
            return;
        }
        jstring s = rin_utf8_to_jstring(env, text);
        if (s) {
            env->SetObjectField(record, objects[i], s);
            env->DeleteLocalRef(s);
        }
    }
};

const char* const MATCH_INTS[] = {"from", "to", "matchValue", "quality"};
const char* const MATCH_TEXTS[] = {"editSequence", "prefix", "infix", "suffix"};
const char* const STRING_SIGS[] = {"Ljava/lang/String;", "Ljava/lang/String;", "Ljava/lang/String;",
                                   "Ljava/lang/String;"};
const char* const LOCALIZE_INTS[] = {"normQuality",  "rawValue",     "reasonFlags", "insertPrefix",
                                     "insertSuffix", "deletePrefix", "deleteSuffix"};
const char* const LOCALIZE_TEXTS[] = {"editSeq", "inputPrefix", "inputMatch", "inputSuffix"};
const char* const WORDS_INTS[] = {"optValue", "optIndex"};
const char* const WORDS_ARRAYS[] = {"valueArray"};
const char* const INT_ARRAY_SIG[] = {"[I"};

RecordClass match_record{RIN_PACKAGE "TeraWord$MatchResult", MATCH_INTS, 4, MATCH_TEXTS, STRING_SIGS, 4};
RecordClass localize_record{RIN_PACKAGE "TeraWord$Result", LOCALIZE_INTS, 7, LOCALIZE_TEXTS, STRING_SIGS, 4};
RecordClass words_record{RIN_PACKAGE "TeraWords$Result", WORDS_INTS, 2, WORDS_ARRAYS, INT_ARRAY_SIG, 1};

// ---- TeraWord ----

// The longest common subsequence mark takes no options.
const char* lcs_mark(const TeraWord* w, const char* text, int, AceAttach* arena) {
    return w->lcs_mark(text, arena);
}

// ---- TeraWords ----

// The record of a word-list comparison: v, the first index whose value is v
// (-1 when none) and the count values.
jobject words_result(RinCallFrame& frame, int v, int count, const int* values) {
    JNIEnv* env = frame.env;
    int index = -1;
    for (int i = 0; i < count; i++) {
        if (values[i] == v) {
            index = i;
            break;
        }
    }
    jintArray array = env->NewIntArray(count);
    if (!array) {
        return nullptr;
    }
    if (count > 0) {
        env->SetIntArrayRegion(array, 0, count, values);
    }
    const int fields[] = {v, index};
    jobject record = words_record.make(env, fields);
    if (record) {
        env->SetObjectField(record, words_record.objects[0], array);
    }
    env->DeleteLocalRef(array);
    return record;
}

// The map argument of TeraWords' creating natives: its held wrapper, refused
// when null or without its map; the new list keeps it alive as its parent.
RinWrap* words_map(RinCallFrame& frame, jobject map, const char* name) {
    RinWrap* wrap = frame.arg(map, MAP_PATH, name, true);
    rin_held_object<TeraMap>(wrap);
    return wrap;
}

// The map argument of TeraWord.createInstance: its wrapper, null for null
// (refused by new_word once the query is read).
RinWrap* word_map_arg(RinCallFrame& frame, jobject map, const char* name) {
    return frame.arg(map, MAP_PATH, name, false);
}

// A new word of the query over the map: NPE "map" for none, refused without its map.
TeraWord* new_word(RinCallFrame& frame, const char* query, RinWrap* map) {
    frame.require(map, "map");
    const TeraMap* kernel_map = rin_held_object<TeraMap>(map);
    return new TeraWord(query, kernel_map, 0);
}

using WordsCompare = int (*)(const TeraWords*, const char*, TeraModelFunc, int, int*);

// count, lcs and leven of TeraWords: the value and the value of each word, as
// a TeraWords.Result.
jobject words_compare(RinCallFrame& frame, const TeraWords* w, const char* text, int options, int model,
                      WordsCompare compare) {
    const int n = w->num_words();
    AceAttach temp;
    int* values = static_cast<int*>(temp.calloc(static_cast<int64_t>(n > 0 ? n : 1) * sizeof(int)));
    if (!values) {
        throw std::bad_alloc();
    }
    const int v = compare(w, text, TeraEval::get_model_func(model, 0), options, values);
    jobject record = words_result(frame, v, n, values);
    if (!record && frame.check && !frame.env->ExceptionCheck()) {
        frame.throw_result_error("No object returned");
    }
    return record;
}

int words_count(const TeraWords* w, const char* t, TeraModelFunc f, int o, int* v) {
    return w->count(t, f, o, v, 1);
}

int words_lcs(const TeraWords* w, const char* t, TeraModelFunc f, int, int* v) {
    return w->lcs(t, f, v, 1);
}

int words_leven(const TeraWords* w, const char* t, TeraModelFunc f, int o, int* v) {
    return w->leven(t, f, o, v, 1);
}

// The texts of a String[] whose elements must all be there (NPE "name[i]"
// for a null one) and their number.
struct WordTexts {
    char** texts = nullptr;
    int n = 0;
};
WordTexts word_texts(RinCallFrame& frame, jobjectArray array, const char* name) {
    frame.require(array, name);
    WordTexts t;
    t.texts = rin_string_array_to_utf8(frame.env, array, &t.n, &frame.scratch);
    if (t.n > 0 && !t.texts) {
        throw RIN_API_ERROR();
    }
    rin_require_elements(frame, t.texts, t.n, name);
    return t;
}

// wordMatch: where the word matches inside t, as a TeraWord.MatchResult.
jobject word_match(RinCallFrame& frame, const TeraWord* w, const char* t, int options) {
    JNIEnv* env = frame.env;
    const int n = w->token_length();
    if (n < 1) {
        throw AceException("word match not possible with empty token string");
    }
    AceAttach texts;
    int from = 0, to = 0;
    char* edit = nullptr;
    const bool want_edit = (options & WordOption::EDIT_SEQ) != 0;
    const int v = w->word_match(t, &from, &to, options, want_edit ? &edit : nullptr, &texts);
    if (v < 0) {
        frame.throw_result_error("No object returned");
        return nullptr;
    }
    char *prefix = nullptr, *infix = nullptr, *suffix = nullptr;
    if (options & WordOption::DECOMPOSE) {
        w->localize_text(t, from, to, options, &texts, &prefix, &infix, &suffix);
    }
    // The kernel's match value is already a quality (0..255, the share of
    // the word's n tokens matched): quality is that value, and matchValue
    // the number of tokens it stands for.
    const int matched = static_cast<int>((static_cast<int64_t>(v) * n + 127) / 255);
    const int values[] = {from, to, matched, v};
    jobject record = match_record.make(env, values);
    if (!record) {
        return nullptr;
    }
    // An asked-for edit sequence is "" when the text maps to no tokens.
    match_record.set_text(env, record, 0, want_edit ? (edit ? edit : "") : nullptr);
    match_record.set_text(env, record, 1, prefix);
    match_record.set_text(env, record, 2, infix);
    match_record.set_text(env, record, 3, suffix);
    return record;
}

// localizeResult: how t differs from the word, as a TeraWord.Result.
jobject localize(RinCallFrame& frame, const TeraWord* w, const char* t, int options) {
    JNIEnv* env = frame.env;
    LocalizeResult r;
    if (w->localize_result(t, options, &r) < 0) {
        frame.throw_result_error("No object returned");
        return nullptr;
    }
    const int values[] = {r.norm_quality,  r.raw_value,     r.reason_flags, r.insert_prefix,
                          r.insert_suffix, r.delete_prefix, r.delete_suffix};
    jobject record = localize_record.make(env, values);
    if (!record) {
        return nullptr;
    }
    localize_record.set_text(env, record, 0, r.edit_seq);
    localize_record.set_text(env, record, 1, r.input_prefix);
    localize_record.set_text(env, record, 2, r.input_match);
    localize_record.set_text(env, record, 3, r.input_suffix);
    return record;
}

// phrase: the best assignment of the strings to the words, as a
// TeraWords.Result of the mate of every string.
jobject words_phrase(RinCallFrame& frame, const TeraWords* w, WordTexts strings, int model, bool lcs,
                     int options) {
    const int m = strings.n;
    char** texts = strings.texts;
    AceAttach temp;
    int* mates = static_cast<int*>(temp.calloc(static_cast<int64_t>(m > 0 ? m : 1) * sizeof(int)));
    if (!mates) {
        throw std::bad_alloc();
    }
    // Every string starts without a word: a refused phrase leaves -1 throughout.
    for (int i = 0; i < m; i++) {
        mates[i] = -1;
    }
    const int v = w->phrase(m, texts, model, lcs ? 1 : 0, options, mates, nullptr);
    jobject record = words_result(frame, v, m, mates);
    if (!record && !frame.env->ExceptionCheck()) {
        frame.throw_result_error("No object returned");
    }
    return record;
}

}  // namespace

#include "rin_rows_TeraWord.inc"

#include "rin_rows_TeraWords.inc"
