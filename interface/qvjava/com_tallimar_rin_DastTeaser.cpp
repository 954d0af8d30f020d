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
#include "tera_natives.h"

namespace {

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

// The map of a new teaser: held and locked for the call, refused when it has
// no native object; the teaser's wrapper keeps it alive for as long as it lives.
RinWrap* teaser_map(RinCallFrame& frame, jobject map, const char* name) {
    RinWrap* w = frame.arg(map, RIN_PACKAGE "TeraMap", name, true);
    frame.lock_also(w);
    if (!rin_object<TeraMap>(w)) {
        throw AceException("DastTeaser.createInstance: the map has no native object");
    }
    return w;
}

}  // namespace

#include "rin_rows_DastTeaser.inc"
