"""Word patterns and word lists from Python, checked against independent
edit-distance libraries on seeded random pairs."""
import gc
import random

import jellyfish
import Levenshtein
import pytest

from qvzan.tera import EvalModel, TeraMapConfig, TeraWord, TeraWords, WordOption

# The two reference libraries use a deprecated argument format of Python.
pytestmark = pytest.mark.filterwarnings("ignore::DeprecationWarning")
UNKNOWN = EvalModel.UNKNOWN
# The longest pattern a word keeps: tokens behind this position are left out.
LONG_POSITIONS = 127


@pytest.fixture(scope="module")
def ascii_map():
    return TeraMapConfig().compile()


def mutate(rng, word, letters):
    chars = list(word)
    for _ in range(rng.randint(0, 1 + len(chars) // 4)):
        op = rng.randrange(4)
        i = rng.randrange(len(chars) + 1)
        if op == 0 or not chars:
            chars.insert(i, rng.choice(letters))
        elif op == 1:
            del chars[min(i, len(chars) - 1)]
        elif op == 2:
            chars[min(i, len(chars) - 1)] = rng.choice(letters)
        elif len(chars) > 1:
            j = min(i, len(chars) - 2)
            chars[j], chars[j + 1] = chars[j + 1], chars[j]
    return "".join(chars)


def chains_no_swaps(p):
    """True when no letter equals the one two places on. The kernel reads a
    swapped pair as a match of its second position, so on "aba" two such
    matches overlap ("aba" against "bab" costs 1), which no Damerau distance
    allows; elsewhere the Damerau distance is a lower bound."""
    return all(p[k] != p[k + 2] for k in range(len(p) - 2))


def pairs(count, seed=78):
    """Patterns of 1 to 150 letters, against random texts or against close
    variants (edits and swaps; their patterns keep chains_no_swaps)."""
    rng = random.Random(seed)
    letters = "abcdefgh"
    out = []
    for k in range(count):
        n = rng.randint(1, 150) if k % 4 < 2 else rng.randint(1, 40)
        p = []
        for i in range(n):
            p.append(rng.choice([c for c in letters if k % 2 == 0 or i < 2 or c != p[i - 2]]))
        p = "".join(p)
        t = mutate(rng, p, letters) if k % 2 else "".join(
            rng.choice(letters) for _ in range(rng.randint(0, 150 if k % 4 < 2 else 40)))
        out.append((p, t))
    return out


def test_against_independent_distances(ascii_map):
    wrong = []
    swaps_checked = 0
    for p, t in pairs(10000):
        w = TeraWord(p, ascii_map)
        kept = p[:LONG_POSITIONS]
        lev = w.leven(t, UNKNOWN)
        lcs = w.lcs(t, UNKNOWN)
        trans = w.leven(t, UNKNOWN, int(WordOption.TRANSPOSE))
        ref_lcs = round(Levenshtein.ratio(kept, t) * (len(kept) + len(t)) / 2)
        if lev != Levenshtein.distance(kept, t) or lcs != ref_lcs or trans > lev:
            wrong.append(("plain", p, t, lev, lcs, trans))
        if chains_no_swaps(kept):
            swaps_checked += 1
            if trans < jellyfish.damerau_levenshtein_distance(kept, t):
                wrong.append(("transpose", p, t, trans))
    assert not wrong[:5]
    assert swaps_checked > 5000


@pytest.mark.parametrize("p, t, plain, swapped", [
    ("ab", "ba", 2, 1), ("abcd", "abdc", 2, 1), ("abc", "bca", 2, 2), ("aba", "bab", 2, 1), ("meyer", "meyre", 2, 1),
])
def test_transpositions(ascii_map, p, t, plain, swapped):
    w = TeraWord(p, ascii_map)
    assert (w.leven(t, UNKNOWN), w.leven(t, UNKNOWN, int(WordOption.TRANSPOSE))) == (plain, swapped)


def test_long_patterns_keep_their_first_positions(ascii_map):
    p = "ab" * 75
    w = TeraWord(p, ascii_map)
    assert w.length() == LONG_POSITIONS
    assert w.leven(p[:LONG_POSITIONS], UNKNOWN) == 0


def test_words_equal_single_words(ascii_map):
    rng = random.Random(7)
    words = ["".join(rng.choice("abcdef") for _ in range(rng.randint(1, 12))) for _ in range(100)]
    many = TeraWords(words, ascii_map)
    singles = [TeraWord(x, ascii_map) for x in words]
    assert many.num_words() == 100  # well beyond one block of 64 positions
    for s in ["abcabc", "fedcba", "a", "deadbeefcafe", "", "abcdef" * 12]:
        for model in [UNKNOWN, EvalModel.MAXIMUM]:
            for name in ["leven", "count"]:
                result = getattr(many, name)(s, model)
                assert result.values == [getattr(w, name)(s, model) for w in singles], (name, s, model)
                best = (min if name == "leven" and model == UNKNOWN else max)(result.values)
                assert result.opt_value == best
                assert result.opt_index == result.values.index(best)
            # The word list rates an LCS as (text, LCS, word), a single word as
            # (word, LCS, text): the same for the symmetric models.
            result = many.lcs(s, model)
            assert result.values == [w.lcs(s, model) for w in singles]


def test_word_arguments(ascii_map):
    w = TeraWord("meyer", ascii_map)
    assert w.leven("maier") == w.leven("maier", None, None) == w.leven("maier", model=10, options=0)
    assert w.leven("maier", EvalModel.MAXIMUM) == w.leven("maier", 10)
    assert w.leven("maier", UNKNOWN) == 2
    with pytest.raises(TypeError, match=r"^Expected int for argument 'options' at position 2$"):
        w.leven("maier", 10, WordOption.TRANSPOSE)
    with pytest.raises(TypeError, match=r"^Expected int for keyword argument 'options'$"):
        w.leven("maier", options=WordOption.TRANSPOSE)
    assert w.leven("meyre", UNKNOWN, int(WordOption.TRANSPOSE)) == 1
    with pytest.raises(TypeError, match="None not allowed for required argument 'string'"):
        w.leven(string="maier")
    with pytest.raises(TypeError, match=r"^Too many arguments for TeraWord.leven\(\): at most 3 expected, 4 given$"):
        w.leven("a", 1, 0, 0)
    with pytest.raises(TypeError, match=r"^Expected TeraMap for argument 'map' at position 1, got str$"):
        TeraWord("x", "map")
    assert TeraWord("x", ascii_map, "ignored").length() == 1
    with pytest.raises(TypeError, match=r"^Too many arguments for TeraWord.measure_speed\(\): at most 0 expected, "
                                        r"1 given$"):
        TeraWord.measure_speed(1)
    assert TeraWord.measure_speed() >= 0 and w.measure_speed() >= 0


@pytest.mark.parametrize("options", [0x9000, 0x6000])
def test_refused_option_pairs(ascii_map, options):
    w = TeraWord("meyer", ascii_map)
    with pytest.raises(RuntimeError, match=r"^Function returned error code -1$"):
        w.leven("maier", 10, options)
    assert w.leven_mark("maier", options) == ""
    assert w.localize("maier", options) is None
    result = TeraWords(["meyer", "x"], ascii_map).leven("maier", 10, options)
    assert (result.opt_value, result.opt_index, result.values) == (-1, -1, [0, 0])


def test_marks_and_localization(ascii_map):
    w = TeraWord("smith", ascii_map)
    assert w.leven_mark("smyth") == "==o=="
    plain = w.localize("mr smith jr")
    assert plain.raw_value == 5 and plain.reason_flags == 0
    assert (plain.edit_seq, plain.input_prefix, plain.input_match, plain.input_suffix) == (None,) * 4
    full = w.localize("mr smith jr", int(WordOption.EDIT_SEQ | WordOption.DECOMPOSE | WordOption.DELETE_PREFIX
                                         | WordOption.DELETE_SUFFIX))
    assert (full.input_prefix, full.input_match, full.input_suffix) == ("mr ", "smith", " jr")
    assert "=====" in full.edit_seq
    sub = w.subword_mark("smith")
    assert (sub.match, sub.quality, sub.edit, sub.prefix) == (255, 255 * 255 // 5, "", None)
    empty_text = w.subword_mark("", int(WordOption.EDIT_SEQ))
    assert (empty_text.from_pos, empty_text.to_pos, empty_text.match, empty_text.quality) == (0, 0, 0, 0)
    decomposed = w.subword_mark("smith", int(WordOption.DECOMPOSE))
    assert all(isinstance(x, str) for x in (decomposed.prefix, decomposed.infix, decomposed.suffix))
    seq = w.sequence("smyth")
    assert seq.match > 0
    for name in ["subset_mark", "lcs_mark", "count_mark"]:
        assert isinstance(getattr(w, name)("smyth"), str)
    empty = TeraWord("", ascii_map)
    assert empty.length() == 0
    with pytest.raises(RuntimeError, match=r"^TeraWord::wordMatch does not work with empty token string$"):
        empty.subword_mark("abc")


def test_phrase(ascii_map):
    words = TeraWords(["john", "smith"], ascii_map)
    result = words.phrase(["smith", "jon", "extra"])
    assert [(r.word, r.mate) for r in result[:2]] == [("smith", 1), ("jon", 0)]
    assert (result[2].mate, result[2].match) == (-1, 0)
    assert result[0].match == 255
    assert words.phrase([]) == []
    with pytest.raises(TypeError, match=r"^Expected str at index 1 of argument 'words'$"):
        words.phrase(["smith", None])
    with pytest.raises(TypeError, match=r"^Expected list\[str\] for argument 'words'$"):
        words.phrase(("smith",))
    empty = TeraWords([], ascii_map)
    assert empty.num_words() == 0
    assert [(r.mate, r.match) for r in empty.phrase(["a", "b"])] == [(-1, 0), (-1, 0)]
    for name in ["leven", "lcs", "count"]:
        r = getattr(empty, name)("abc")
        assert (r.opt_value, r.opt_index, r.values) == (-1, -1, [])
    with pytest.raises(TypeError, match=r"^Expected str at index 1 of argument 'queries'$"):
        TeraWords(["a", None], ascii_map)
    with pytest.raises(TypeError, match=r"^Expected list\[str\] for argument 'queries'$"):
        TeraWords(("a",), ascii_map)


def test_no_glob_keyword():
    config = TeraMapConfig()
    config.set_tokens()
    config.map_glob_chars()
    m = config.compile()
    assert TeraWords(["a?c"], m).num_words() == 1
    globbed = TeraWord("a?c", m)
    assert globbed.leven("abc") == 255
    # The compared text is read without glob characters: a "?" position
    # matches no text token, and with no_glob the "?" is dropped from the word.
    assert TeraWords(["a?c"], m).leven("ac", UNKNOWN).opt_value == 1
    assert TeraWords(["a?c"], m, True).leven("ac", UNKNOWN).opt_value == 1  # positional: ignored
    assert TeraWords(["a?c"], m, no_glob=True).leven("ac", UNKNOWN).opt_value == 0
    assert TeraWords(["a?c"], m, no_glob=None).leven("ac", UNKNOWN).opt_value == 1


def test_words_outlive_their_map():
    config = TeraMapConfig()
    config.set_tokens()
    config.map_upper()
    m = config.compile()
    w, ws = TeraWord("meyer", m), TeraWords(["meyer", "smith"], m)
    del m, config
    gc.collect()
    assert w.leven("MEYER", UNKNOWN) == 0 and ws.leven("Smith", UNKNOWN).opt_index == 1
    m2 = TeraMapConfig().compile()
    w2, ws2 = TeraWord("anna", m2), TeraWords(["anna"], m2)
    m2.delete()
    with pytest.raises(RuntimeError, match=r"^Stale TeraWord object$"):
        w2.leven("anna")
    with pytest.raises(RuntimeError, match=r"^Stale TeraWords object$"):
        ws2.num_words()
    w2.delete()
    w2.delete()
    with pytest.raises(ValueError, match="Invalid TeraWord object"):
        w2.length()
    del ws2
    gc.collect()
