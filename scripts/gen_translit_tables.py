#!/usr/bin/env python3
"""Generates the transliteration and pinyin tables of the text level.

Writes kernel/tera/translit_tables_gen.h and kernel/tera/translit_tables_gen.cpp:

* six transliteration tables (TRANSLIT, CANTONESE, MANDARIN, KOREAN, JAPANESE,
  HINDI): per table the code points in ascending order and, for each, the
  offset of its replacement text; a few records have a lookahead table (the
  characters that combine with the next one), kept in one shared pool;
* the pinyin table: the code points that have Hanyu Pinyin readings and the
  offsets of their reading texts.

All texts are NUL-terminated UTF-8 in one character array, each distinct text
once; offset 0 is the empty text. The library turns the arrays into its
24-byte and 16-byte records on first use (see translit.h).

Sources, all from the Debian package unicode-data (/usr/share/unicode):

* Unihan_Readings.txt.bz2: kMandarin (MANDARIN), kCantonese (CANTONESE),
  kJapaneseKun (the Han characters of JAPANESE and TRANSLIT) and kHanyuPinyin
  (the pinyin table);
* UnicodeData.txt: the character names from which the kana (JAPANESE) and the
  jamo (KOREAN) are romanised, the decompositions through which compatibility
  characters (Kangxi radicals, compatibility ideographs, circled, parenthesised,
  squared and halfwidth forms) take the text of the characters they stand for,
  and the names that check the Devanagari code points of the HINDI scheme;
* Jamo.txt: the short names of the modern jamo, from which the Hangul
  syllables are named as the Unicode standard names them (U+AC00 "GA").

Schemes:

* HINDI: the ITRANS-style scheme written down below (consonants without the
  inherent vowel, "a.n" for a vowel with anusvara); seven vowel letters combine
  with a following candrabindu, anusvara or visarga, and a consonant with a
  following nukta reads as the letter with nukta ("q" for KA + NUKTA).
* JAPANESE: modified Hepburn romaji in lower case (shi, chi, tsu, fu, ji);
  a kana of the i-row followed by a small ya, yu or yo gives one syllable
  ("kya"), a small tsu doubles the consonant of the kana after it ("kka"),
  and some kana combine with a small vowel ("fa", "ti", "wi", "va"). Han
  characters give their Japanese kun readings in capitals, several separated
  by blanks (U+4E00 "HITOTSU HITOTABI HAJIME").
* KOREAN: jamo by their short names in capitals (U+1100 "G"), old jamo by the
  parts of their names, Hangul syllables by their names (U+AF08 "GGYEOSS").
* MANDARIN: kMandarin, pinyin with tone marks; CANTONESE: kCantonese, Jyutping
  with tone digits; several readings separated by blanks.
* TRANSLIT: the union of HINDI, JAPANESE and the Hangul syllables.
* Pinyin table: the readings of kHanyuPinyin. The field lists groups
  "locations:readings"; the text is the readings of the first group, then for
  each further group its location and its readings, all separated by blanks
  (U+5364 "xī lǔ 74609.020 lǔ xī").

The output is committed, so the build needs none of these sources. Run the
script (stdlib only) from the repository root, or give the root as argument:

    python3 scripts/gen_translit_tables.py
"""

import bz2
import os
import re
import sys

UNICODE_DIR = "/usr/share/unicode"
ROOT = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT_H = os.path.join(ROOT, "kernel", "tera", "translit_tables_gen.h")
OUT_CPP = os.path.join(ROOT, "kernel", "tera", "translit_tables_gen.cpp")

# ---------------------------------------------------------------------------
# Unicode character database

NAME = {}
DECOMP = {}  # code -> [code points] (canonical or compatibility, tag dropped)


def read_unicode_data():
    with open(os.path.join(UNICODE_DIR, "UnicodeData.txt"), encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split(";")
            code = int(fields[0], 16)
            NAME[code] = fields[1]
            d = fields[5]
            if d:
                parts = d.split()
                if parts[0].startswith("<"):
                    parts = parts[1:]
                DECOMP[code] = [int(p, 16) for p in parts]


def full_decomposition(code, table):
    """The code points code decomposes into, recursively, stopping at the
    characters of table; [code] when it has no decomposition."""
    if code not in DECOMP:
        return [code]
    out = []
    for c in DECOMP[code]:
        out.extend([c] if c in table else full_decomposition(c, table))
    return out


def read_unihan():
    fields = {}
    with bz2.open(os.path.join(UNICODE_DIR, "Unihan_Readings.txt.bz2"), "rt", encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            cp, key, value = line.rstrip("\n").split("\t", 2)
            fields.setdefault(key, {})[int(cp[2:], 16)] = value
    return fields


def read_jamo_short_names():
    names = {}
    with open(os.path.join(UNICODE_DIR, "Jamo.txt"), encoding="utf-8") as f:
        for line in f:
            line = line.split("#")[0].strip()
            if not line:
                continue
            code, short = [p.strip() for p in line.split(";")]
            names[int(code, 16)] = short
    return names


# ---------------------------------------------------------------------------
# Tables: dict code -> (text, lookahead dict code -> text, or None)


def plain(texts):
    return {c: (t, None) for c, t in texts.items()}


def apply_table(table, codes):
    """The transliteration of a code point sequence (the library's algorithm,
    one character of lookahead); None when some code point is neither in the
    table nor ASCII."""
    out = []
    i = 0
    while i < len(codes):
        c = codes[i]
        if c not in table:
            if c >= 128:
                return None
            out.append(chr(c))
            i += 1
            continue
        text, ahead = table[c]
        if ahead and i + 1 < len(codes) and codes[i + 1] in ahead:
            out.append(ahead[codes[i + 1]])
            i += 2
            continue
        out.append(text)
        i += 1
    return "".join(out)


def add_decomposed(table):
    """Adds every character that decomposes into characters of the table (and
    ASCII) and has no record of its own, with the transliteration of its
    decomposition."""
    added = {}
    for code in sorted(DECOMP):
        if code in table:
            continue
        parts = full_decomposition(code, table)
        if not any(p in table for p in parts):
            continue
        text = apply_table(table, parts)
        if text is not None and text.strip():
            added[code] = (text, None)
    table.update(added)
    return table


# ---- HINDI (Devanagari) ----

DEVANAGARI = {
    0x0901: ".N", 0x0902: ".n", 0x0903: "H",
    0x0904: "a", 0x0905: "a", 0x0906: "aa", 0x0907: "i", 0x0908: "ii", 0x0909: "u", 0x090A: "uu",
    0x090B: "RRi", 0x090C: "LLi", 0x090D: ".e", 0x090E: "e", 0x090F: "e", 0x0910: "ai",
    0x0911: ".o", 0x0912: "o", 0x0913: "o", 0x0914: "au",
    0x0915: "k", 0x0916: "kh", 0x0917: "g", 0x0918: "gh", 0x0919: "~N",
    0x091A: "ch", 0x091B: "Ch", 0x091C: "j", 0x091D: "jh", 0x091E: "~n",
    0x091F: "T", 0x0920: "Th", 0x0921: "D", 0x0922: "Dh", 0x0923: "N",
    0x0924: "t", 0x0925: "th", 0x0926: "d", 0x0927: "dh", 0x0928: "n", 0x0929: "^n",
    0x092A: "p", 0x092B: "ph", 0x092C: "b", 0x092D: "bh", 0x092E: "m",
    0x092F: "y", 0x0930: "r", 0x0931: "R", 0x0932: "l", 0x0933: "L", 0x0934: "zh", 0x0935: "v",
    0x0936: "sh", 0x0937: "Sh", 0x0938: "s", 0x0939: "h",
    0x093C: "", 0x093D: ".a",
    0x093E: "aa", 0x093F: "i", 0x0940: "ii", 0x0941: "u", 0x0942: "uu", 0x0943: "RRi", 0x0944: "RRI",
    0x0945: ".e", 0x0946: "e", 0x0947: "e", 0x0948: "ai", 0x0949: ".o", 0x094A: "o", 0x094B: "o",
    0x094C: "au", 0x094D: "",
    0x0950: "OM", 0x0951: "", 0x0952: "", 0x0953: "", 0x0954: "",
    0x0958: "q", 0x0959: "K", 0x095A: "G", 0x095B: "z", 0x095C: ".D", 0x095D: ".Dh", 0x095E: "f",
    0x095F: "Y", 0x0960: "RRI", 0x0961: "LLI", 0x0962: "LLi", 0x0963: "LLI",
    0x0964: "|", 0x0965: "||",
    0x0966: "0", 0x0967: "1", 0x0968: "2", 0x0969: "3", 0x096A: "4",
    0x096B: "5", 0x096C: "6", 0x096D: "7", 0x096E: "8", 0x096F: "9",
    0x0970: ".", 0x0972: "a",
}
# Vowel letters that combine with a following candrabindu, anusvara or visarga.
DEVANAGARI_COMBINING_VOWELS = [0x0905, 0x0906, 0x0907, 0x0908, 0x0909, 0x090A, 0x090F]
DEVANAGARI_NASALS = [0x0901, 0x0902, 0x0903]
DEVANAGARI_NUKTA = 0x093C


def hindi_table():
    table = {}
    for code, text in DEVANAGARI.items():
        if not NAME.get(code, "").startswith("DEVANAGARI "):
            sys.exit("not a Devanagari character: %04X" % code)
        table[code] = (text, None)
    for v in DEVANAGARI_COMBINING_VOWELS:
        text = DEVANAGARI[v]
        table[v] = (text, {n: text + DEVANAGARI[n] for n in DEVANAGARI_NASALS})
    # A consonant followed by the nukta reads as the letter with nukta: the
    # normal forms (NFC and NFD) of U+0929, U+0931, U+0934 and U+0958 to
    # U+095F keep the two characters apart (composition exclusions).
    for code, parts in DECOMP.items():
        if len(parts) == 2 and parts[1] == DEVANAGARI_NUKTA and code in DEVANAGARI:
            base = parts[0]
            table[base] = (DEVANAGARI[base], {DEVANAGARI_NUKTA: DEVANAGARI[code]})
    return table


# ---- JAPANESE (kana) ----

HEPBURN = {"si": "shi", "zi": "ji", "ti": "chi", "di": "ji", "tu": "tsu", "du": "zu", "hu": "fu"}
# Stem of an i-row kana before a small ya, yu, yo ("ki" + "ya" = "kya").
YOON_STEM = {"ki": "ky", "gi": "gy", "si": "sh", "zi": "j", "ti": "ch", "di": "j", "ni": "ny",
             "hi": "hy", "bi": "by", "pi": "py", "mi": "my", "ri": "ry"}
# Kana that combine with a following small vowel or small yu.
SMALL_VOWEL_COMBOS = {
    "si": {"e": "she"}, "zi": {"e": "je"}, "ti": {"e": "che"},
    "hu": {"a": "fa", "i": "fi", "e": "fe", "o": "fo", "yu": "fyu"},
    "te": {"i": "ti", "yu": "tyu"}, "de": {"i": "di", "yu": "dyu"},
    "to": {"u": "tu"}, "do": {"u": "du"},
    "u": {"i": "wi", "e": "we", "o": "wo"},
    "vu": {"a": "va", "i": "vi", "e": "ve", "o": "vo", "yu": "vyu"},
    "tu": {"a": "tsa", "i": "tsi", "e": "tse", "o": "tso"},
}
KANA_RE = re.compile(r"^(HIRAGANA|KATAKANA) LETTER (SMALL )?([A-Z]+)$")


def kana_syllables():
    """(script, small, syllable in Nihon-shiki) per kana code point."""
    kana = {}
    for code, name in NAME.items():
        m = KANA_RE.match(name)
        if m and code < 0x3100:
            kana[code] = (m.group(1), bool(m.group(2)), m.group(3).lower())
    return kana


def kana_table():
    kana = kana_syllables()
    table = {}
    romaji = {}
    for code, (script, small, syl) in kana.items():
        romaji[code] = HEPBURN.get(syl, syl)
    small_of = {}  # (script, syllable) -> code of the small kana
    for code, (script, small, syl) in kana.items():
        if small:
            small_of[(script, syl)] = code
    for code, (script, small, syl) in kana.items():
        text = romaji[code]
        if small and syl == "tu":
            # Small tsu: doubles the consonant of the next kana; alone nothing.
            ahead = {}
            for nxt, (s2, small2, syl2) in kana.items():
                r = romaji[nxt]
                if s2 == script and not small2 and r[0] not in "aiueon":
                    ahead[nxt] = ("t" if r.startswith("ch") else r[0]) + r
            table[code] = ("", ahead)
            continue
        ahead = {}
        if not small:
            if syl in YOON_STEM:
                for y in ("ya", "yu", "yo"):
                    if (script, y) in small_of:
                        ahead[small_of[(script, y)]] = YOON_STEM[syl] + y[1]
            for v, combined in SMALL_VOWEL_COMBOS.get(syl, {}).items():
                if (script, v) in small_of:
                    ahead[small_of[(script, v)]] = combined
        table[code] = (text, ahead or None)
    table[0x30FC] = ("-", None)  # prolonged sound mark
    return table


def japanese_table(unihan):
    table = kana_table()
    for code, value in unihan["kJapaneseKun"].items():
        table[code] = (" ".join(value.split()), None)
    return add_decomposed(table)


# ---- KOREAN ----

JAMO_RE = re.compile(r"^HANGUL (CHOSEONG|JUNGSEONG|JONGSEONG) (.+)$")
# Name parts of old jamo that the modern short names do not cover.
EXTRA_JAMO_PARTS = {
    "CHOSEONG": {"PANSIOS": "Z", "YESIEUNG": "NG", "YEORINHIEUH": "H", "FILLER": ""},
    "JONGSEONG": {"PANSIOS": "Z", "YESIEUNG": "NG", "YEORINHIEUH": "H"},
    "JUNGSEONG": {"FILLER": ""},
}
PREFIXES = ("KAPYEOUN", "CHITUEUM", "CEONGCHIEUM")  # light labial, Chinese sibilants


def korean_table(short_names):
    # Romanisation of each name part per position, from the modern jamo.
    parts = {"CHOSEONG": {}, "JUNGSEONG": {}, "JONGSEONG": {}}
    for code, short in short_names.items():
        m = JAMO_RE.match(NAME[code])
        parts[m.group(1)][m.group(2)] = short
    for pos, extra in EXTRA_JAMO_PARTS.items():
        for k, v in extra.items():
            parts[pos].setdefault(k, v)

    def part_text(pos, part):
        if part in parts[pos]:
            return parts[pos][part]
        for prefix in PREFIXES:
            if part.startswith(prefix):
                return part_text(pos, part[len(prefix):])
        if part.startswith("SSANG"):
            base = part_text(pos, part[5:])
            return None if base is None else base + base
        return None

    table = {}
    jamo = {}
    for code, name in NAME.items():
        m = JAMO_RE.match(name)
        if not m:
            continue
        pieces = [part_text(m.group(1), p) for p in m.group(2).split("-")]
        if any(p is None for p in pieces):
            continue
        jamo[code] = (m.group(1), m.group(2), "".join(pieces))
        table[code] = ("".join(pieces), None)
    # Compatibility letters: the text of the jamo they stand for; a consonant
    # whose initial form is silent (IEUNG) takes its final form.
    for code in range(0x3131, 0x318F):
        target = DECOMP.get(code, [None])[0]
        if target not in jamo:
            continue
        pos, part, text = jamo[target]
        if not text and pos == "CHOSEONG":
            text = part_text("JONGSEONG", part) or ""
        if text:
            table[code] = (text, None)
    # Hangul syllables, named as the standard names them.
    lead = [short_names[0x1100 + i] for i in range(19)]
    vowel = [short_names[0x1161 + i] for i in range(21)]
    trail = [""] + [short_names[0x11A8 + i] for i in range(27)]
    for s in range(11172):
        table[0xAC00 + s] = (lead[s // 588] + vowel[(s % 588) // 28] + trail[s % 28], None)
    # Enclosed and halfwidth forms through their decompositions.
    for code in sorted(DECOMP):
        if code in table:
            continue
        decomposed = full_decomposition(code, table)
        if not all(c in table or c < 128 for c in decomposed) or not any(c in table for c in decomposed):
            continue
        if code in range(0xFFA0, 0xFFDD):  # halfwidth: the compatibility letter
            target = DECOMP[code][0]
            if target in table:
                table[code] = table[target]
            continue
        text = apply_table(table, decomposed)
        if text and text.strip():
            table[code] = (text, None)
    return table


# ---- Han readings ----


def reading_table(values):
    table = {code: (" ".join(v.split()), None) for code, v in values.items()}
    return add_decomposed(table)


def pinyin_text(value):
    groups = value.split()
    out = []
    for k, group in enumerate(groups):
        locations, readings = group.split(":", 1)
        if k > 0:
            out.append(locations)
        out.extend(readings.split(","))
    return " ".join(out)


# ---------------------------------------------------------------------------
# Output


class TextPool:
    def __init__(self):
        self.offsets = {"": 0}
        self.texts = [""]
        self.size = 1

    def add(self, text):
        if text not in self.offsets:
            self.offsets[text] = self.size
            self.texts.append(text)
            self.size += len(text.encode("utf-8")) + 1
        return self.offsets[text]


def c_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '\\0"'


def number_lines(values, per_line=16):
    lines = []
    for i in range(0, len(values), per_line):
        lines.append("    " + ",".join(str(v) for v in values[i:i + per_line]) + ",")
    return lines


def main():
    read_unicode_data()
    unihan = read_unihan()
    short_names = read_jamo_short_names()

    hindi = hindi_table()
    japanese = japanese_table(unihan)
    korean = korean_table(short_names)
    translit = {}
    translit.update(hindi)
    translit.update(japanese)
    translit.update({c: v for c, v in korean.items() if 0xAC00 <= c <= 0xD7A3})
    tables = [
        ("TRANSLIT", "translit", translit),
        ("CANTONESE", "cantonese", reading_table(unihan["kCantonese"])),
        ("MANDARIN", "mandarin", reading_table(unihan["kMandarin"])),
        ("KOREAN", "korean", korean),
        ("JAPANESE", "japanese", japanese),
        ("HINDI", "hindi", hindi),
    ]
    pinyin = {c: pinyin_text(v) for c, v in unihan["kHanyuPinyin"].items()}

    pool = TextPool()
    body = []
    lookahead_pool = []  # (code, text offset)
    summaries = []
    for keyword, ident, table in tables:
        codes = sorted(table)
        texts = [pool.add(table[c][0]) for c in codes]
        heads = []
        for index, c in enumerate(codes):
            ahead = table[c][1]
            if ahead:
                heads.extend([index, len(lookahead_pool), len(ahead)])
                for a in sorted(ahead):
                    lookahead_pool.append((a, pool.add(ahead[a])))
        body.append("static const int32_t %s_codes[%d] = {" % (ident, len(codes)))
        body.extend(number_lines(codes))
        body.append("};")
        body.append("static const int32_t %s_texts[%d] = {" % (ident, len(codes)))
        body.extend(number_lines(texts))
        body.append("};")
        body.append("static const int32_t %s_lookahead[%d] = {" % (ident, max(len(heads), 1)))
        body.extend(number_lines(heads or [0], 15))
        body.append("};")
        summaries.append((keyword, ident, len(codes), len(heads) // 3))
        print("%-9s %6d records (%d with lookahead), U+%04X to U+%04X"
              % (keyword, len(codes) + 1, len(heads) // 3, codes[0], codes[-1]))

    pcodes = sorted(pinyin)
    ptexts = [pool.add(pinyin[c]) for c in pcodes]
    print("PINYIN    %6d records, U+%04X to U+%04X" % (len(pcodes), pcodes[0], pcodes[-1]))
    print("texts     %6d distinct, %d bytes" % (len(pool.texts), pool.size))

    cpp = [
        "// Generated by scripts/gen_translit_tables.py; do not edit.",
        "// Transliteration and pinyin tables from the Unicode character database",
        "// and the Unihan readings (see the generator for sources and schemes).",
        '#include "tera/translit_tables_gen.h"',
        "",
        "// clang-format off",
        "const char tera_gen_translit_text[] =",
    ]
    line = "   "
    for text in pool.texts:
        piece = c_string(text)
        if len(line) + 1 + len(piece) > 100:
            cpp.append(line)
            line = "   "
        line += " " + piece
    cpp.append(line + ";")
    cpp.append("")
    cpp.append("const int32_t tera_gen_translit_lookahead_pool[%d][2] = {" % len(lookahead_pool))
    for i in range(0, len(lookahead_pool), 8):
        cpp.append("    " + "".join("{%d,%d}," % p for p in lookahead_pool[i:i + 8]))
    cpp.append("};")
    cpp.append("")
    cpp.extend(body)
    cpp.append("")
    cpp.append("const TeraTranslitGenTable tera_gen_translit_tables[TERA_GEN_TRANSLIT_TABLES] = {")
    for keyword, ident, count, heads in summaries:
        cpp.append('    {"%s", %d, %s_codes, %s_texts, %d, %s_lookahead},'
                   % (keyword, count, ident, ident, heads, ident))
    cpp.append("};")
    cpp.append("")
    cpp.append("const int32_t tera_gen_pinyin_codes[TERA_GEN_PINYIN_RECORDS] = {")
    cpp.extend(number_lines(pcodes))
    cpp.append("};")
    cpp.append("const int32_t tera_gen_pinyin_texts[TERA_GEN_PINYIN_RECORDS] = {")
    cpp.extend(number_lines(ptexts))
    cpp.append("};")
    cpp.append("// clang-format on")

    h = [
        "// Generated by scripts/gen_translit_tables.py; do not edit.",
        "// Declarations of the generated transliteration and pinyin tables (see",
        "// translit.h for their use).",
        "#pragma once",
        "",
        "#include <cstdint>",
        "",
        "// One transliteration table: count records in ascending code point order.",
        "struct TeraTranslitGenTable {",
        "    const char* keyword;",
        "    int32_t count;             // records (without a header)",
        "    const int32_t* codes;      // code points, ascending",
        "    const int32_t* texts;      // offsets into tera_gen_translit_text",
        "    int32_t numLookahead;      // records with a lookahead table",
        "    // Per such record: its index, the first entry of its lookahead table in",
        "    // tera_gen_translit_lookahead_pool and the number of entries.",
        "    const int32_t* lookahead;",
        "};",
        "",
        "// All texts, NUL-terminated, each distinct text once; offset 0 is \"\".",
        "constexpr int TERA_GEN_TRANSLIT_TEXT_BYTES = %d;" % pool.size,
        "extern const char tera_gen_translit_text[];",
        "// Lookahead entries (code point, text offset), ascending within each table.",
        "constexpr int TERA_GEN_TRANSLIT_LOOKAHEAD = %d;" % len(lookahead_pool),
        "extern const int32_t tera_gen_translit_lookahead_pool[TERA_GEN_TRANSLIT_LOOKAHEAD][2];",
        "",
        "// In the order of the transliteration types 0 to 5.",
        "constexpr int TERA_GEN_TRANSLIT_TABLES = %d;" % len(summaries),
        "extern const TeraTranslitGenTable tera_gen_translit_tables[TERA_GEN_TRANSLIT_TABLES];",
        "",
        "// The pinyin table: code points, ascending, and the offsets of their readings.",
        "constexpr int TERA_GEN_PINYIN_RECORDS = %d;" % len(pcodes),
        "extern const int32_t tera_gen_pinyin_codes[TERA_GEN_PINYIN_RECORDS];",
        "extern const int32_t tera_gen_pinyin_texts[TERA_GEN_PINYIN_RECORDS];",
    ]
    with open(OUT_H, "w", encoding="utf-8") as f:
        f.write("\n".join(h) + "\n")
    with open(OUT_CPP, "w", encoding="utf-8") as f:
        f.write("\n".join(cpp) + "\n")


if __name__ == "__main__":
    main()
