// The natives of TeraMapConfig: the editable description of a character
// mapping (code page, tokens, mappings, ready-made mapping groups, special
// characters) and its compilation into TeraMap objects. A compiled map holds
// its own copy of the tables: the configuration may go while it lives.
#include "com_tallimar_rin_TeraMapConfig.h"

#include "ace/core/exception.h"
#include "rin/rin.h"
#include "rin_classes.h"
#include "rin_natives.h"
#include "tera/text/map.h"
#include "tera/text/map_config.h"
#include "tera/text/map_scripts.h"
#include "tera/transform/map_kanji.h"

namespace {

constexpr const char* kClass = "TeraMapConfig";
constexpr const char* kPath = RIN_PACKAGE "TeraMapConfig";
constexpr const char* kMapPath = RIN_PACKAGE "TeraMap";

TeraMapConfig* config_of(RinWrap* w) {
    return rin_object<TeraMapConfig>(w);
}

// One frame around an int-valued call on the configuration.
template <class F>
jint config_int(JNIEnv* env, jobject jobj, const char* method, F&& body) {
    return rin_int_native(env, kClass, method, 1,
                          [&](RinCallFrame& f) { return body(f, config_of(f.self(jobj, kPath))); });
}

}  // namespace

extern "C" {

JNIEXPORT void JNICALL Java_com_tallimar_rin_TeraMapConfig_createInstance(JNIEnv* env, jobject jobj,
                                                                          jstring charset) {
    RinCallFrame frame(env, kClass, "createInstance");
    rin_guard_void(frame, [&] {
        const char* name = frame.utf8(charset, "charset");
        rin_attach_new<TeraMapConfig>(env, jobj, new TeraMapConfig(name), kPath);
    });
}

JNIEXPORT void JNICALL Java_com_tallimar_rin_TeraMapConfig_copyInstance(JNIEnv* env, jobject jobj,
                                                                        jobject source) {
    rin_copy_instance(env, jobj, source, kClass, kPath);
}

JNIEXPORT void JNICALL Java_com_tallimar_rin_TeraMapConfig_destroy(JNIEnv* env, jobject jobj,
                                                                   jboolean force) {
    rin_destroy(env, jobj, force, kClass, kPath);
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_TeraMapConfig_addToken(JNIEnv* env, jobject jobj,
                                                                    jstring token) {
    return config_int(env, jobj, "addToken", [&](RinCallFrame& f, TeraMapConfig* c) {
        return c->add_token(f.utf8(token, "token"));
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_TeraMapConfig_setTokens(JNIEnv* env, jobject jobj,
                                                                     jstring token_set) {
    return config_int(env, jobj, "setTokens", [&](RinCallFrame& f, TeraMapConfig* c) {
        const int n = c->set_tokens(f.utf8(token_set, "tokenSet"));
        // A code page numbers its tokens from 1: the count is one more. A
        // UTF-8 configuration reports nothing.
        return c->is_utf8() ? 0 : n;
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_TeraMapConfig_setMap(JNIEnv* env, jobject jobj, jstring to,
                                                                  jstring from) {
    return config_int(env, jobj, "setMap", [&](RinCallFrame& f, TeraMapConfig* c) {
        const char* t = f.utf8(to, "to");
        const char* s = f.utf8(from, "from");
        return c->set_map(t, s);
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_TeraMapConfig_mapGlobs(JNIEnv* env, jobject jobj,
                                                                    jstring globs) {
    return config_int(env, jobj, "mapGlobs", [&](RinCallFrame& f, TeraMapConfig* c) {
        return c->map_globs(f.utf8(globs, "globs"));
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_TeraMapConfig_mapGlobChars(JNIEnv* env, jobject jobj) {
    return config_int(env, jobj, "mapGlobChars",
                      [](RinCallFrame&, TeraMapConfig* c) { return c->map_glob_chars(1); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_TeraMapConfig_mapSpecials(JNIEnv* env, jobject jobj,
                                                                       jstring alt_start, jstring alt_stop,
                                                                       jstring wildcard, jstring wildseq,
                                                                       jstring word_sep, jstring alt_seg) {
    return config_int(env, jobj, "mapSpecials", [&](RinCallFrame& f, TeraMapConfig* c) {
        const jstring args[6] = {alt_start, alt_stop, wildcard, wildseq, word_sep, alt_seg};
        const char* names[6] = {"alt_start", "alt_stop", "wildcard", "wildseq", "word_sep", "alt_seg"};
        char first[6];
        for (int i = 0; i < 6; i++) {
            const char* text = f.utf8(args[i], names[i]);
            first[i] = text[0];
        }
        // A special character is one byte: the lead byte of a longer
        // character would stand for every character it starts.
        for (char ch : first) {
            if (static_cast<unsigned char>(ch) >= 0x80) {
                return -1;
            }
        }
        return c->map_specials(first[0], first[1], first[2], first[3], first[4], first[5]);
    });
}

// The ten ready-made mapping groups: one kernel step each, its count.
JNIEXPORT jint JNICALL Java_com_tallimar_rin_TeraMapConfig_mapUpper(JNIEnv* env, jobject jobj) {
    return config_int(env, jobj, "mapUpper", [](RinCallFrame&, TeraMapConfig* c) { return c->map_upper(); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_TeraMapConfig_mapLower(JNIEnv* env, jobject jobj) {
    return config_int(env, jobj, "mapLower", [](RinCallFrame&, TeraMapConfig* c) { return c->map_lower(); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_TeraMapConfig_mapSpaces(JNIEnv* env, jobject jobj) {
    return config_int(env, jobj, "mapSpaces",
                      [](RinCallFrame&, TeraMapConfig* c) { return c->map_spaces(); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_TeraMapConfig_mapWhitespaces(JNIEnv* env, jobject jobj) {
    return config_int(env, jobj, "mapWhitespaces",
                      [](RinCallFrame&, TeraMapConfig* c) { return c->map_whitespaces(); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_TeraMapConfig_mapCurrency(JNIEnv* env, jobject jobj) {
    return config_int(env, jobj, "mapCurrency",
                      [](RinCallFrame&, TeraMapConfig* c) { return c->map_currency(); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_TeraMapConfig_deaccentuate(JNIEnv* env, jobject jobj) {
    return config_int(env, jobj, "deaccentuate",
                      [](RinCallFrame&, TeraMapConfig* c) { return c->deaccentuate(); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_TeraMapConfig_expandAccents(JNIEnv* env, jobject jobj) {
    return config_int(env, jobj, "expandAccents",
                      [](RinCallFrame&, TeraMapConfig* c) { return c->expand_accents(); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_TeraMapConfig_expandCompat(JNIEnv* env, jobject jobj) {
    return config_int(env, jobj, "expandCompat",
                      [](RinCallFrame&, TeraMapConfig* c) { return c->expand_compat(); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_TeraMapConfig_expandUmlauts(JNIEnv* env, jobject jobj) {
    return config_int(env, jobj, "expandUmlauts",
                      [](RinCallFrame&, TeraMapConfig* c) { return c->expand_umlauts(); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_TeraMapConfig_anyToLatin(JNIEnv* env, jobject jobj) {
    return config_int(env, jobj, "anyToLatin",
                      [](RinCallFrame&, TeraMapConfig* c) { return c->any_to_latin(); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_TeraMapConfig_complexMappings(
    JNIEnv* env, jobject jobj, jboolean map_upper, jboolean map_accents, jboolean expand_umlauts,
    jboolean alpha_to_digits, jboolean map_spaces, jboolean expand_accents, jboolean expand_compat,
    jboolean any_to_latin, jboolean map_whitespaces) {
    return config_int(env, jobj, "complexMappings", [&](RinCallFrame&, TeraMapConfig* c) {
        // The fixed order of the groups, whatever the order of the flags.
        int rc = 0;
        if (map_upper) rc |= c->map_upper();
        if (map_spaces) rc |= c->map_spaces();
        if (map_whitespaces) rc |= c->map_whitespaces();
        if (alpha_to_digits) rc |= c->map_ocr_chars();
        if (expand_compat) rc |= c->expand_compat();
        if (map_accents) rc |= c->deaccentuate();
        if (expand_accents) rc |= c->expand_accents();
        if (any_to_latin) rc |= c->any_to_latin();
        if (expand_compat) rc |= c->expand_compat();
        if (expand_umlauts) rc |= c->expand_umlauts();
        return rc;
    });
}

JNIEXPORT jobject JNICALL Java_com_tallimar_rin_TeraMapConfig_compile(JNIEnv* env, jobject jobj) {
    RinCallFrame frame(env, kClass, "compile");
    return rin_guard(frame, jobject(nullptr), [&] {
        TeraMapConfig* c = config_of(frame.self(jobj, kPath));
        return rin_return_object(frame, c->compile(), kMapPath);
    });
}

JNIEXPORT jobject JNICALL Java_com_tallimar_rin_TeraMapConfig_compileCyrillic(JNIEnv* env, jclass) {
    RinCallFrame frame(env, kClass, "compileCyrillic");
    return rin_guard(frame, jobject(nullptr),
                     [&] { return rin_return_object(frame, compile_cyrillic(), kMapPath); });
}

JNIEXPORT jobject JNICALL Java_com_tallimar_rin_TeraMapConfig_compileGreek(JNIEnv* env, jclass) {
    RinCallFrame frame(env, kClass, "compileGreek");
    return rin_guard(frame, jobject(nullptr),
                     [&] { return rin_return_object(frame, compile_greek(), kMapPath); });
}

JNIEXPORT jobject JNICALL Java_com_tallimar_rin_TeraMapConfig_compileKanji(JNIEnv* env, jclass) {
    RinCallFrame frame(env, kClass, "compileKanji");
    return rin_guard(frame, jobject(nullptr),
                     [&] { return rin_return_object(frame, compile_kanji(), kMapPath); });
}

}  // extern "C"
