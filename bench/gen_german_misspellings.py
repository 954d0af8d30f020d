#!/usr/bin/python3
"""Writes the German misspelling set of bench_edit_recall (--words ngerman).

    gen_german_misspellings.py [--words PATH] [--count N] [--seed S]
                               [--exclude PATH] [--kinds PATH] OUTPUT

Draws N words (2,000 by default) from the German word list (Debian's
wngerman, /usr/share/dict/ngerman) and gives each one or two of the errors
German writers make; each line is "misspelling<TAB>word<TAB>distance" (the
Levenshtein distance of the two, in characters), as in the English query set.

Words: a length (in characters) is drawn by LENGTH_WEIGHTS, which favour
ordinary words of 6 to 11 letters over the long compounds that make up most
of the list, then a word of that length, uniformly; no word is drawn twice,
nor a word of the second column of the --exclude file (a tuning split drawn
with another seed leaves out the words of the query set this way).

Errors: one (70%) or two (30%), each of a kind drawn by ERROR_WEIGHTS among
the kinds the word offers a place for, at a place drawn uniformly among the
word's places of that kind (the second error acts on the result of the
first). Case is kept: a changed first letter keeps the word's capital.

A misspelling is kept only when it differs from its word after the fold the
benchmark compares words under (upper case, accents and umlauts removed, ß as
S), and when no word of the list folds to it (so it is no other word of the
list); otherwise the word gets new errors, up to 20 times, before another word
is drawn. The seed is fixed: the same list, count and seed give the same file.
--kinds writes each pair with the names of its errors, for reading the misses
of a run.
"""
import argparse
import random
import sys
import unicodedata

from levenshtein import levenshtein as distance

SEED = 20261217

# Relative weights of the words' lengths in characters; lengths not listed
# are not drawn.
LENGTH_WEIGHTS = {
    3: 1, 4: 3, 5: 6, 6: 9, 7: 11, 8: 12, 9: 12, 10: 11, 11: 9, 12: 7,
    13: 6, 14: 4, 15: 3, 16: 2, 17: 2, 18: 1, 19: 1, 20: 1,
}

VOWELS = set("aeiouäöüy")
CONSONANTS = set("bcdfghjklmnpqrstvwxzß")
# Consonants that German writes doubled after a short vowel.
DOUBLING = set("bdfgklmnprst")

# German QWERTZ letter rows; a key's neighbours are the keys left and right of
# it, the two above it (same index and the next) and the two below it (the
# index before and the same).
QWERTZ = ["qwertzuiopü", "asdfghjklöä", "yxcvbnm"]


def keyboard_neighbours():
    near = {}
    for r, row in enumerate(QWERTZ):
        for j, key in enumerate(row):
            keys = []
            for rr, jj in ((r, j - 1), (r, j + 1), (r - 1, j), (r - 1, j + 1), (r + 1, j - 1), (r + 1, j)):
                if 0 <= rr < len(QWERTZ) and 0 <= jj < len(QWERTZ[rr]):
                    keys.append(QWERTZ[rr][jj])
            near[key] = keys
    return near


NEAR = keyboard_neighbours()


def fold(word):
    """The word as the benchmark compares it: upper case, diacritics removed."""
    text = word.replace("ß", "s").replace("ẞ", "s")
    text = unicodedata.normalize("NFD", text)
    return "".join(c for c in text if not unicodedata.combining(c)).upper()


def replace(word, start, end, new):
    """word with word[start:end] replaced by new (lower case); a capital at
    start stays a capital."""
    if new and word[start:start + 1].isupper():
        new = new[0].upper() + new[1:]
    return word[:start] + new + word[end:]


def find_all(low, what):
    i = low.find(what)
    while i >= 0:
        yield i
        i = low.find(what, i + 1)


def substitutions(low, table, where=None):
    """The places of the table's (old, new) rewrites in low: (start, end, new);
    where(low, i, old) limits the places when given."""
    out = []
    for old, new in table:
        for i in find_all(low, old):
            if where is None or where(low, i, old):
                out.append((i, i + len(old), new))
    return out


def after_vowel(low, i, old):
    return i > 0 and low[i - 1] in VOWELS


def at_end(low, i, old):
    return i + len(old) == len(low)


def single(low, i, old):
    """old stands alone: not doubled, not part of a doubled letter."""
    return (i == 0 or low[i - 1] != old[0]) and (i + len(old) >= len(low) or low[i + len(old)] != old[-1])


# Each kind lists the places of a word where it can act, as (start, end, new).
def umlaut_written_out(low):
    return substitutions(low, [("ä", "ae"), ("ö", "oe"), ("ü", "ue"), ("ß", "ss")])


def umlaut_dropped(low):
    return substitutions(low, [("ä", "a"), ("ö", "o"), ("ü", "u"), ("ß", "s")])


def undoubled(low):
    return [(i, i + 2, c) for i in range(len(low) - 1) for c in [low[i]] if c in DOUBLING and low[i + 1] == c]


def doubled(low):
    return [
        (i, i + 1, c + c)
        for i, c in enumerate(low)
        if c in DOUBLING and i > 0 and low[i - 1] in VOWELS and single(low, i, c)
    ]


def ie_ei(low):
    return substitutions(low, [("ie", "ei"), ("ei", "ie")])


def ie_i(low):
    out = substitutions(low, [("ie", "i")])
    out += [
        (i, i + 1, "ie")
        for i, c in enumerate(low)
        if c == "i" and i > 0 and low[i - 1] not in VOWELS and i + 1 < len(low) and low[i + 1] in CONSONANTS
        and low[i + 1] != "h"
    ]
    return out


def ih_i(low):
    out = substitutions(low, [("ih", "i")])
    out += [(i, i + 1, "ih") for i, c in enumerate(low) if c == "i" and i + 1 < len(low) and low[i + 1] in "nmr"
            and (i == 0 or low[i - 1] not in VOWELS)]
    return out


def dt_t(low):
    out = substitutions(low, [("dt", "tt"), ("dt", "t")])
    out += substitutions(low, [("tt", "dt"), ("tt", "t"), ("d", "t")], at_end)
    out += substitutions(low, [("t", "dt"), ("t", "tt")], lambda s, i, o: at_end(s, i, o) and after_vowel(s, i, o))
    return out


def v_f(low):
    return substitutions(low, [("v", "f"), ("f", "v")], lambda s, i, o: single(s, i, o) and
                         not s.startswith("pf", i - 1) and not s.startswith("ph", i))


def z_tz(low):
    return substitutions(low, [("tz", "z")]) + substitutions(
        low, [("z", "tz")], lambda s, i, o: after_vowel(s, i, o))


def k_ck(low):
    return substitutions(low, [("ck", "k")]) + substitutions(
        low, [("k", "ck")], lambda s, i, o: after_vowel(s, i, o) and single(s, i, o))


def ph_f(low):
    found = substitutions(low, [("ph", "f")])
    return found or substitutions(low, [("f", "ph")], lambda s, i, o: single(s, i, o) and
                                  not s.startswith("pf", i - 1))


def th_t(low):
    found = substitutions(low, [("th", "t")])
    return found or substitutions(low, [("t", "th")], lambda s, i, o: single(s, i, o) and
                                  not s.startswith("tz", i) and not s.startswith("st", i - 1) and
                                  not s.startswith("ch", i + 1))


def s_ss(low):
    return substitutions(low, [("ss", "ß")]) + substitutions(
        low, [("s", "ss")], lambda s, i, o: after_vowel(s, i, o) and single(s, i, o) and
        not s.startswith("sch", i))


def missing_extra_e(low):
    out = [(i, i + 1, "") for i, c in enumerate(low) if c == "e" and i > 0]
    # An e inserted after a consonant that ends the word or stands before a
    # final n, l or r ("gern" -> "gerne", "dunkle" -> "dunkele").
    out += [(i + 1, i + 1, "e") for i, c in enumerate(low)
            if c in CONSONANTS and i > 0 and (i + 1 == len(low) or (i + 2 == len(low) and low[i + 1] in "nlr"))]
    return out


def keyboard(low):
    return [(i, i + 1, k) for i, c in enumerate(low) if c in NEAR for k in NEAR[c]]


def swapped(low):
    return [(i, i + 2, low[i + 1] + low[i]) for i in range(len(low) - 1) if low[i] != low[i + 1]]


def dropped(low):
    return [(i, i + 1, "") for i in range(len(low))] if len(low) > 3 else []


# (kind, weight): what share of the errors each kind makes, among the kinds a
# word offers a place for.
ERROR_WEIGHTS = [
    (umlaut_written_out, 24), (umlaut_dropped, 16), (undoubled, 16), (doubled, 6), (ie_ei, 6), (ie_i, 5),
    (ih_i, 4), (dt_t, 10), (v_f, 6), (z_tz, 8), (k_ck, 8), (ph_f, 6), (th_t, 3), (s_ss, 6),
    (missing_extra_e, 6), (keyboard, 7), (swapped, 5), (dropped, 5),
]


def one_error(rng, word):
    """(word with one error of a drawn kind, the kind's name); None when it
    offers none."""
    low = word.lower()
    kinds = [(kind, places, w) for kind, w in ERROR_WEIGHTS for places in [kind(low)] if places]
    if not kinds:
        return None
    kind, places, _ = rng.choices(kinds, weights=[w for _, _, w in kinds])[0]
    start, end, new = rng.choice(places)
    if low[start:end] == new:
        return None
    return replace(word, start, end, new), kind.__name__


def misspell(rng, word, folded_words):
    """(misspelling, names of its errors) of word; None when 20 tries gave none
    that the set keeps."""
    for _ in range(20):
        wrong, kinds = word, []
        for _ in range(1 if rng.random() < 0.7 else 2):
            made = one_error(rng, wrong)
            if not made:
                break
            wrong = made[0]
            kinds.append(made[1])
        if kinds and fold(wrong) != fold(word) and fold(wrong) not in folded_words:
            return wrong, kinds
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--words", default="/usr/share/dict/ngerman")
    parser.add_argument("--count", type=int, default=2000)
    parser.add_argument("--seed", type=int, default=SEED)
    parser.add_argument("--exclude", help="a pair file whose corrections are not drawn")
    parser.add_argument("--kinds", help="also write each line's error kinds to this file")
    parser.add_argument("output")
    args = parser.parse_args()
    try:
        with open(args.words, encoding="utf-8") as f:
            words = [w for w in f.read().split("\n") if w]
    except OSError as e:
        sys.exit(f"gen_german_misspellings: {e} (the German word list is Debian's package wngerman)")
    folded_words = {fold(w) for w in words}
    by_length = {}
    for w in words:
        by_length.setdefault(len(w), []).append(w)
    lengths = [n for n in sorted(LENGTH_WEIGHTS) if n in by_length]
    rng = random.Random(args.seed)
    used = set()
    if args.exclude:
        with open(args.exclude, encoding="utf-8") as f:
            used = {line.split("\t")[1] for line in f if "\t" in line}
    pairs = []
    while len(pairs) < args.count:
        n = rng.choices(lengths, weights=[LENGTH_WEIGHTS[n] for n in lengths])[0]
        word = rng.choice(by_length[n])
        if word in used:
            continue
        used.add(word)
        made = misspell(rng, word, folded_words)
        if made:
            pairs.append((made[0], word, made[1]))
    with open(args.output, "w", encoding="utf-8", newline="\n") as out:
        for wrong, word, _ in pairs:
            out.write(f"{wrong}\t{word}\t{distance(wrong, word)}\n")
    if args.kinds:
        with open(args.kinds, "w", encoding="utf-8", newline="\n") as out:
            for wrong, word, kinds in pairs:
                out.write(f"{wrong}\t{word}\t{' '.join(kinds)}\n")


if __name__ == "__main__":
    main()
