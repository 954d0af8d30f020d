// The built-in transforms, registered at start-up from this one file so that
// the prototypes of equal priority keep their order: standard, any to Latin,
// pinyin, transliteration, phonetic, stemming. The prototypes live beside
// their code; only their addresses are taken here, so the order in which the
// files' static objects are built does not matter.
#include "tera/transform/transform.h"

TeraTransform* tera_std_prototype();
TeraTransform* tera_any_to_latin_prototype();
TeraTransform* tera_pinyin_prototype();
TeraTransform* tera_translit_prototype();
TeraTransform* tera_phonetic_prototype();
TeraTransform* tera_stem_prototype();

namespace {

TeraTransformNode stdNode(tera_std_prototype(), 2);
TeraTransformNode anyToLatinNode(tera_any_to_latin_prototype(), 2);
TeraTransformNode pinyinNode(tera_pinyin_prototype(), 2);
TeraTransformNode translitNode(tera_translit_prototype(), 2);
TeraTransformNode phoneticNode(tera_phonetic_prototype(), 2);
TeraTransformNode stemNode(tera_stem_prototype(), 2);

}  // namespace
