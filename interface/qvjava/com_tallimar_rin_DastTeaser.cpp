// The natives of DastTeaser: a teaser configuration that marks the words
// matching a query in a text and shortens the text around them. The teaser
// reads the character map of the TeraMap it was made with without owning
// it, so its wrapper keeps the map's wrapper alive for as long as it lives.
#include "com_tallimar_rin_DastTeaser.h"

#include "ace/core/exception.h"
#include "rin/convert.h"
#include "rin/rin.h"
#include "rin_classes.h"
#include "rin_natives.h"
#include "tera/result/teaser.h"
#include "tera/text/map.h"

namespace {

constexpr const char* kClass = "DastTeaser";
constexpr const char* kPath = RIN_PACKAGE "DastTeaser";

// The words (null elements are no strings: they are left out) and the query
// whose matches the teaser marks.
int add_strings(TeraTeaser* t, int n, char** words, const char* query, int quality) {
    int kept = 0;
    for (int i = 0; i < n; ++i) {
        if (words[i]) {
            words[kept++] = words[i];
        }
    }
    return t->add_strings(kept, words, query, quality);
}

}  // namespace

// Not a row: the new teaser's wrapper keeps the map's wrapper alive.
extern "C" JNIEXPORT void JNICALL Java_com_tallimar_rin_DastTeaser_createInstance(JNIEnv* env, jobject jobj,
                                                                                  jstring pre, jstring post,
                                                                                  jint max_length,
                                                                                  jobject map) {
    RinCallFrame frame(env, kClass, "createInstance");
    rin_guard_void(frame, [&] {
        RinWrap* mw = frame.arg(map, RIN_PACKAGE "TeraMap", "map", true);
        frame.lock_also(mw);
        const TeraMap* m = rin_object<TeraMap>(mw);
        if (!m) {
            throw AceException("DastTeaser.createInstance: the map has no native object");
        }
        const char* a = frame.utf8(pre, "pre", false);
        const char* b = frame.utf8(post, "post", false);
        // Owned, and holding the map's wrapper for as long as it lives.
        rin_attach_new(env, jobj, new TeraTeaser(m, a, b, max_length), kPath, &rin_default_delete<TeraTeaser>,
                       mw);
    });
}

#include "rin_rows_DastTeaser.inc"
