"""Helpers of the tests of the searchable structures (edit dictionaries,
automata and multi-word indexes): word lists, the misspelling pairs and
reading results."""
import os

from reporter_support import Sink  # noqa: F401 (the tests import it from here too)

WORDS = "/usr/share/dict/american-english"
PAIRS = os.path.join(os.path.dirname(__file__), "..", "..", "data", "misspellings", "codespell-2000.tsv")


class Alias:
    """An alias item: the entry it leads to, its text and (optionally) its penalty."""

    def __init__(self, to, alias, penalty=None):
        self.to, self.alias = to, alias
        if penalty is not None:
            self.penalty = penalty


def lower_ascii_words():
    """The words of wamerican made of the letters a to z only, sorted bytewise."""
    with open(WORDS, encoding="utf-8") as f:
        words = {w for w in f.read().split("\n") if w and w.isascii() and w.isalpha() and w.islower()}
    return sorted(words)


def pairs():
    """(misspelling, correction, distance) of the 2000 codespell pairs."""
    with open(PAIRS, encoding="utf-8") as f:
        return [(a, b, int(d)) for a, b, d in (line.rstrip("\n").split("\t") for line in f)]


def cands(result):
    """[(quality, string, infos), ...] best first."""
    out = []
    result.high_first()
    g = result.get_first_group()
    while g is not None:
        c = g.get_first_cand()
        while c is not None:
            out.append((g.get_value(), c.represent(), c.get_infos()))
            c = c.get_next()
        g = g.get_next()
    return out


def strings(result):
    return [s for _, s, _ in cands(result)]
