// Small edit dictionaries the fuzz targets and their seeds share.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tera/edit/edit.h"
#include "tera/list/reader.h"
#include "tera/text/map.h"
#include "tera/text/map_config.h"
#include "tera/transform/transform.h"

// A word list; the info of word i is i + 1.
using QvFuzzWordReader = TeraListReader;

// Words of several lengths, as a dictionary holds them.
inline std::vector<std::string> qv_fuzz_words() {
    return {"apple",   "apply",  "maple", "ample", "applet", "people", "pupil",   "purple",   "paper",
            "pepper",  "meier",  "maier", "mayer", "meyer",  "müller", "muller",  "zoë",      "straße",
            "a",       "ab",     "abc",   "new",   "york",   "city",   "newyork", "yorkcity", "banana",
            "bandana", "cabana", "canal", "kanal", "anal",   "an",     "na",      "nana",     "ananas"};
}

// kind 0: plain with strings, infos (reverse) and aliases; 1: filtered
// (groups of 4); 2: with a phonetic part (SOUNDEX).
inline std::unique_ptr<TeraEdit> qv_fuzz_dict(int kind) {
    std::unique_ptr<TeraEdit> edit(new TeraEdit());
    QvFuzzWordReader words(qv_fuzz_words());
    std::unique_ptr<TeraTransform> soundex;
    if (kind == 2) {
        soundex.reset(TeraTransform::factory("SOUNDEX"));
        edit->init(nullptr, soundex.get());
    }
    TeraAliasListReader aliases({{"apple", "apply", 10}, {"meier", "mayer", 10}, {"city", "york", 10}});
    // The filtered one reads glob characters: "?" any token, "*" any run,
    // "[ab]" alternatives, "|" and "!" separators.
    std::unique_ptr<TeraMap> glob;
    if (kind == 1) {
        TeraMapConfig config(nullptr);
        config.set_tokens("a-z");
        config.map_specials('[', ']', '?', '*', '|', '!');
        glob.reset(config.compile());
    }
    if (edit->make(&words, glob.get(), kind == 1 ? 2 : 0, 0, TeraEdit::REVERSE, 0, nullptr,
                   kind == 0 ? &aliases : nullptr) < 0)
        return nullptr;
    return edit;
}
