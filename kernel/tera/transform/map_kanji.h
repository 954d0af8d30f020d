// The Kanji map: a ready character map from Chinese characters to the tokens of
// their pinyin readings, built from the pinyin table (translit.h).
//
// The tokens are the letters, the digits and the eight one-character codes of
// the pinyin digraphs ("ao" "^", "ch" "}", "ia" "\", "io" "<", "ng" "~",
// "sh" "{", "ua" "#", "zh" ">"). Each character of the pinyin table maps to the
// tokens of its readings after the digraphs are replaced by their codes: the
// tokens of the reading's characters concatenated, at most four (characters
// without a token, such as the blank and vowels with tone marks, add none).
// A reading with more tokens keeps its first four, and the message
// "Substitution sequences is longer than 4 characters:<reading>" goes to
// standard output for each character that no longer fits.
#pragma once

class TeraMap;

// A new Kanji map (UTF-8), owned by the caller (delete it).
TeraMap* compile_kanji();
