#!/usr/bin/env python3
"""Generates the character tables of the text level.

Writes kernel/tera/char_tables_gen.h and kernel/tera/char_tables_gen.cpp:

* the 68 code pages: for each a byte table (256 code points, -1 for an
  undefined byte) and a class table (256 bytes of category bits);
* the pair tables (upper, lower, deaccent, accent signs, currency, space,
  whitespace), records (from, to) in ascending order of from, ended by (0, 0);
* the decomposition tables (accents, compatibility characters, and the
  Cyrillic, Greek, Arabic and Hebrew romanisations), records
  (code, first, second) in ascending order of code, ended by (0, 0, 0); a
  negative code marks an auxiliary record that other records refer to.

Sources, all Debian packages:
* the Unicode character database of the package unicode-data
  (/usr/share/unicode: UnicodeData.txt, SpecialCasing.txt);
* the byte tables of glibc's iconv (called through ctypes), Python's codecs for
  the Macintosh pages glibc lacks (and for "macIceland", since glibc's MAC-IS
  is another table), and Perl's Encode module for "macJapan", "macThai" and
  "symbol", which neither has.

The romanisations follow one scheme per script written down below; they are
built from the character names and canonical decompositions of the database
(Latin results composed with Python's unicodedata). The Hangul syllables of
the accent decompositions follow from a rule and are added by the library.

The output is committed, so the build needs none of these sources. Running
the script needs the package unicode-data, glibc, python3 and perl (whose
Encode module comes with Debian's perl). Run it from the repository root (or
give the root as argument):

    python3 scripts/gen_char_tables.py
"""

import ctypes
import os
import re
import subprocess
import sys
import unicodedata

UNICODE_DIR = "/usr/share/unicode"
ROOT = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT_H = os.path.join(ROOT, "kernel", "tera", "char_tables_gen.h")
OUT_CPP = os.path.join(ROOT, "kernel", "tera", "char_tables_gen.cpp")

MAX_EXPANSION = 5  # code points an expansion may have

# ---------------------------------------------------------------------------
# Unicode character database

NAME = {}
CATEGORY = {}
CCC = {}
DECOMP = {}  # code -> (tag or None, [code points])
UPPER = {}
LOWER = {}
RANGES = []  # (first, last, category) of the ranges given by First/Last lines


def load_unicode():
    first = None
    with open(os.path.join(UNICODE_DIR, "UnicodeData.txt"), encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split(";")
            code = int(fields[0], 16)
            name = fields[1]
            if name.endswith(", First>"):
                first = code
                continue
            if name.endswith(", Last>"):
                RANGES.append((first, code, fields[2]))
                continue
            NAME[code] = name
            CATEGORY[code] = fields[2]
            CCC[code] = int(fields[3])
            if fields[5]:
                parts = fields[5].split()
                tag = None
                if parts[0].startswith("<"):
                    tag = parts[0]
                    parts = parts[1:]
                DECOMP[code] = (tag, [int(p, 16) for p in parts])
            if fields[12]:
                UPPER[code] = int(fields[12], 16)
            if fields[13]:
                LOWER[code] = int(fields[13], 16)


def category(code):
    if code in CATEGORY:
        return CATEGORY[code]
    for first, last, cat in RANGES:
        if first <= code <= last:
            return cat
    return "Cn"


def load_special_upper():
    """Unconditional full upper-case mappings of SpecialCasing.txt."""
    result = {}
    with open(os.path.join(UNICODE_DIR, "SpecialCasing.txt"), encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            fields = [x.strip() for x in line.split(";")]
            if len(fields) > 4 and fields[4]:
                continue  # conditional mapping
            code = int(fields[0], 16)
            result[code] = [int(p, 16) for p in fields[3].split()]
    return result


def canonical_full(code):
    """Full canonical decomposition."""
    d = DECOMP.get(code)
    if not d or d[0]:
        return [code]
    out = []
    for c in d[1]:
        out.extend(canonical_full(c))
    return out


def is_mark(code):
    return category(code).startswith("M")


# Category bits of the class tables.
CLASS_BITS = {
    "Lu": 0x01, "Lt": 0x01,
    "Ll": 0x80, "Lm": 0x80, "Lo": 0x80,
    "Sk": 0x02, "Mn": 0x02, "Mc": 0x02, "Me": 0x02,
    "Nd": 0x04, "Nl": 0x04, "No": 0x04,
    "Pc": 0x08, "Pd": 0x08, "Ps": 0x08, "Pe": 0x08, "Pi": 0x08, "Pf": 0x08, "Po": 0x08,
    "Sm": 0x10, "Sc": 0x10, "So": 0x10, "Co": 0x10,
    "Zs": 0x20, "Zl": 0x20, "Zp": 0x20,
    "Cc": 0x40, "Cf": 0x40,
}


def class_of(code):
    if code < 0:
        return 0
    return CLASS_BITS.get(category(code), 0)


# ---------------------------------------------------------------------------
# Code pages

libc = ctypes.CDLL(None, use_errno=True)
libc.iconv_open.restype = ctypes.c_void_p
libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
libc.iconv.restype = ctypes.c_size_t
libc.iconv.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_char_p), ctypes.POINTER(ctypes.c_size_t),
                       ctypes.POINTER(ctypes.c_char_p), ctypes.POINTER(ctypes.c_size_t)]
libc.iconv_close.argtypes = [ctypes.c_void_p]
ICONV_FAIL = ctypes.c_size_t(-1).value


def iconv_table(charset):
    """Byte table of one iconv charset: each byte converted alone (state reset,
    output flushed, since some converters hold back a base letter)."""
    cd = libc.iconv_open(b"UTF-32LE", charset.encode())
    if cd is None or cd == ICONV_FAIL:
        raise SystemExit("iconv does not know " + charset)
    table = []
    for b in range(256):
        libc.iconv(cd, None, None, None, None)
        inbuf = ctypes.create_string_buffer(bytes([b]), 1)
        outbuf = ctypes.create_string_buffer(32)
        pin = ctypes.c_char_p(ctypes.addressof(inbuf))
        nin = ctypes.c_size_t(1)
        pout = ctypes.c_char_p(ctypes.addressof(outbuf))
        nout = ctypes.c_size_t(32)
        r = libc.iconv(cd, ctypes.byref(pin), ctypes.byref(nin), ctypes.byref(pout), ctypes.byref(nout))
        if r == ICONV_FAIL or nin.value:
            table.append(-1)
            continue
        libc.iconv(cd, None, None, ctypes.byref(pout), ctypes.byref(nout))
        n = 32 - nout.value
        codes = [int.from_bytes(outbuf.raw[i:i + 4], "little") for i in range(0, n, 4)]
        table.append(codes[0] if len(codes) == 1 else -1)
    libc.iconv_close(cd)
    return table


def python_table(codec):
    table = []
    for b in range(256):
        try:
            s = bytes([b]).decode(codec)
        except UnicodeDecodeError:
            table.append(-1)
            continue
        table.append(ord(s) if len(s) == 1 else -1)
    return table


PERL_DUMP = r'''
use Encode;
my $e = find_encoding($ARGV[0]) or die "no encoding $ARGV[0]\n";
for my $b (0..255) {
    my $s = $e->decode(chr($b), Encode::FB_QUIET);
    print join(",", map { ord } split //, $s), "\n";
}
'''


def perl_table(encoding):
    out = subprocess.run(["perl", "-e", PERL_DUMP, encoding], check=True, capture_output=True, text=True).stdout
    table = []
    for line in out.split("\n")[:256]:
        codes = [int(x) for x in line.split(",") if x]
        # Apple's tables add transcoding hints (U+F860..U+F87F) after some
        # characters; the character itself is the first code point.
        if codes and all(0xF860 <= c <= 0xF87F for c in codes[1:]):
            table.append(codes[0])
        else:
            table.append(-1)
    return table


def identity_table():
    return list(range(256))


def self_c1(table):
    """Windows code pages: the C1 positions that the published table leaves
    undefined map to the code point of the same value."""
    return [b if t == -1 and 0x80 <= b <= 0x9F else t for b, t in enumerate(table)]


def split_table(low, high):
    return low[:128] + high[128:]


# Name, how the table is made, and the source named in the output.
def code_pages():
    ic = iconv_table
    pages = [
        ("ascii", identity_table(), "every byte to itself"),
    ]
    for n in range(1250, 1259):
        pages.append(("cp%d" % n, self_c1(ic("CP%d" % n)), "iconv CP%d, C1 gaps to themselves" % n))
    for n in (437, 737, 775, 850, 852, 855, 857, 860, 861, 862, 863, 864, 865, 866, 869):
        pages.append(("cp%d" % n, ic("CP%d" % n), "iconv CP%d" % n))
    pages += [
        ("cp874", self_c1(ic("CP874")), "iconv CP874, C1 gaps to themselves"),
        ("cp932", ic("CP932"), "iconv CP932"),
        ("cp936", ic("CP936"), "iconv CP936"),
        ("cp949", ic("CP949"), "iconv CP949"),
        ("cp950", ic("CP950"), "iconv CP950"),
        ("ebcdic", ic("IBM037"), "iconv IBM037"),
        ("euc-cn", ic("EUC-CN"), "iconv EUC-CN"),
        ("euc-jp", ic("EUC-JP"), "iconv EUC-JP"),
        ("euc-kr", ic("EUC-KR"), "iconv EUC-KR"),
        ("gb1988", ic("GB_1988-80"), "iconv GB_1988-80"),
        ("gb2312", ic("GB2312"), "iconv GB2312"),
        ("identity", identity_table(), "every byte to itself"),
        ("iso8859-1", ic("ISO-8859-1"), "iconv ISO-8859-1"),
    ]
    for n in (10, 13, 14, 15, 16, 2, 3, 4, 5, 6, 7, 8, 9):
        pages.append(("iso8859-%d" % n, ic("ISO-8859-%d" % n), "iconv ISO-8859-%d" % n))
    pages += [
        ("jis0201", split_table(ic("JIS_C6220-1969-RO"), ic("SHIFT_JIS")),
         "iconv JIS_C6220-1969-RO below 0x80, SHIFT_JIS above"),
        ("koi8-r", ic("KOI8-R"), "iconv KOI8-R"),
        ("koi8-u", ic("KOI8-U"), "iconv KOI8-U"),
        ("macCentEuro", ic("MAC-CENTRALEUROPE"), "iconv MAC-CENTRALEUROPE"),
        ("macCroatian", python_table("mac_croatian"), "Python mac_croatian"),
        ("macCyrillic", ic("MAC-CYRILLIC"), "iconv MAC-CYRILLIC"),
        ("macGreek", python_table("mac_greek"), "Python mac_greek"),
        ("macIceland", python_table("mac_iceland"), "Python mac_iceland"),
        ("macJapan", perl_table("MacJapanese"), "Perl Encode MacJapanese"),
        ("macRoman", ic("MACINTOSH"), "iconv MACINTOSH"),
        ("macRomania", python_table("mac_romanian"), "Python mac_romanian"),
        ("macThai", perl_table("MacThai"), "Perl Encode MacThai"),
        ("macTurkish", python_table("mac_turkish"), "Python mac_turkish"),
        ("macUkraine", ic("MACUKRAINIAN"), "iconv MACUKRAINIAN"),
        ("shiftjis", ic("SHIFT_JIS"), "iconv SHIFT_JIS"),
        ("symbol", perl_table("symbol"), "Perl Encode symbol"),
        ("tis-620", ic("TIS-620"), "iconv TIS-620"),
    ]
    assert len(pages) == 68, len(pages)
    return pages


# ---------------------------------------------------------------------------
# Pair tables

def upper_pairs():
    special = load_special_upper()
    pairs = dict(UPPER)
    for code, full in special.items():
        if code not in pairs and full and full[0] != code and category(full[0]) == "Lu":
            pairs[code] = full[0]
    return sorted(pairs.items())


def lower_pairs():
    return sorted(LOWER.items())


LETTER_WITH = re.compile(r"^(.*) (CAPITAL|SMALL) LETTER (.+?) WITH .*$")


def deaccent_pairs():
    by_name = {name: code for code, name in NAME.items()}
    target = {}
    for code in NAME:
        if not category(code).startswith("L"):
            continue
        full = canonical_full(code)
        if len(full) >= 2 and not is_mark(full[0]) and all(is_mark(c) for c in full[1:]):
            target[code] = full[0]
            continue
        if code in DECOMP:
            continue
        # A letter with a diacritic that has no decomposition (stroke, hook,
        # bar ...): the plain letter of the name.
        m = LETTER_WITH.match(NAME[code])
        if m:
            base = by_name.get("%s %s LETTER %s" % m.groups())
            if base is not None and base != code and category(base).startswith("L"):
                target[code] = base
    # Resolve chains (letter with stroke and acute -> letter with stroke -> letter).
    for code in list(target):
        t = target[code]
        seen = {code}
        while t in target and t not in seen:
            seen.add(t)
            t = target[t]
        target[code] = t
    return sorted((c, t) for c, t in target.items() if c != t)


def char_pairs(chars, to):
    return sorted((ord(c) if isinstance(c, str) else c, to) for c in chars)


ACCENT_SIGN_PAIRS = sorted([
    (0x02C6, ord("^")), (0x0302, ord("^")), (0x0332, ord("_")), (0x02CB, ord("`")), (0x0300, ord("`")),
    (0x0308, 0x00A8), (0x02C9, 0x00AF), (0x0304, 0x00AF), (0x02CA, 0x00B4), (0x0301, 0x00B4),
    (0x0327, 0x00B8), (0x0306, 0x02D8), (0x0307, 0x02D9), (0x030A, 0x02DA), (0x0328, 0x02DB),
    (ord("~"), 0x02DC), (0x030B, 0x02DD), (0x0345, 0x037A), (0x0344, 0x0385), (0x0C81, 0x0C80),
    (0x0333, 0x2017), (0x0305, 0x203E), (0x0901, 0xA8F2),
] + [(0x064B + i, 0xFE70 + 2 * i) for i in range(8)])

CURRENCY_PAIRS = sorted([
    (ord("$"), ord("S")), (0x00A2, ord("c")), (0x00A3, ord("L")), (0x00A4, ord("E")), (0x00A5, ord("Y")),
    (0x20A0, ord("E")), (0x20A3, ord("F")), (0x20A7, ord("P")), (0x20AC, ord("E")), (0x20AF, ord("D")),
    (0x20B0, ord("p")),
])

SPACE_PAIRS = char_pairs("-/\\_", 0x20)

WHITESPACE_PAIRS = sorted(
    [(c, 0x20) for c in range(0x01, 0x20)] + [(0x00A0, 0x20)] + [(c, 0x20) for c in range(0x2000, 0x200C)] +
    [(c, 0x20) for c in (0x202F, 0x205F, 0x3000, 0x3000, 0xFEFF, 0x180E, 0x2060, 0x2028, 0x2029)])

# ---------------------------------------------------------------------------
# Decomposition tables


def expand(records, index, depth=0):
    """The expansion rule of the library, over a sorted record list."""
    code, first, second = records[index]
    if depth > 8:
        return None
    if first == 0:
        return [code]
    if first == code:
        return None
    if 0 <= first < 128:
        out = [first]
    elif first >= 128:
        codes = [r[0] for r in records]
        lo, hi = (0, index) if first < code else (index + 1, len(records))
        j = bisect_left(codes, first, lo, hi)
        if j < hi and codes[j] == first:
            out = expand(records, j, depth + 1)
            if out is None:
                return None
        else:
            out = [first]
    else:
        j = next((k for k, r in enumerate(records) if r[0] == first), None)
        if j is None:
            return None
        out = expand(records, j, depth + 1)
        if out is None:
            return None
    if second:
        out = out + [second]
    return out if len(out) <= MAX_EXPANSION else None


def bisect_left(a, x, lo, hi):
    while lo < hi:
        mid = (lo + hi) // 2
        if a[mid] < x:
            lo = mid + 1
        else:
            hi = mid
    return lo


class DecompBuilder:
    """Lays out target sequences as records, with auxiliary records for
    sequences of three or more code points (shared between records)."""

    def __init__(self):
        self.records = {}  # code -> (first, second)
        self.targets = {}  # code -> intended expansion
        self.aux = {}  # (first, second) -> negative code
        self.aux_target = {}

    def add_raw(self, code, first, second, target):
        self.records[code] = (first, second)
        self.targets[code] = target

    def aux_for(self, seq):
        """An auxiliary code whose expansion is seq (two or more code points)."""
        if len(seq) == 2:
            key = (seq[0], seq[1])
        else:
            key = (self.aux_for(seq[:-1]), seq[-1])
        if key not in self.aux:
            self.aux[key] = -(len(self.aux) + 1)
            self.aux_target[self.aux[key]] = list(seq)
        return self.aux[key]

    def add_sequence(self, code, seq, refs=None):
        """Records code -> seq; refs lists (key, expansion) pairs of records
        whose expansion may stand for the sequence or its head (saving
        auxiliary records). Only smaller keys are referred to, so references
        never form a cycle."""
        assert 1 <= len(seq) <= MAX_EXPANSION, (hex(code), seq)
        if refs:
            for k, t in refs:
                if k < code and len(seq) >= 2 and t == seq:
                    self.add_raw(code, k, 0, seq)
                    return
            for k, t in refs:
                if k < code and len(seq) >= 3 and t == seq[:-1]:
                    self.add_raw(code, k, seq[-1], seq)
                    return
        if len(seq) == 1:
            self.add_raw(code, seq[0], 0, seq)
        elif len(seq) == 2:
            self.add_raw(code, seq[0], seq[1], seq)
        else:
            self.add_raw(code, self.aux_for(seq[:-1]), seq[-1], seq)

    def build(self, check=True):
        recs = [(code, f, s) for (f, s), code in self.aux.items()]
        recs += [(code, f, s) for code, (f, s) in self.records.items()]
        recs.sort()
        if check:
            for i, r in enumerate(recs):
                want = self.targets.get(r[0]) if r[0] > 0 else self.aux_target[r[0]]
                got = expand(recs, i)
                assert got == want, (hex(r[0]), got, want)
        return recs


def accent_decompositions():
    """Canonical decompositions as the database gives them (at most two code
    points; the first may refer to another record). The Hangul syllables are
    added by the library itself."""
    b = DecompBuilder()
    for code, (tag, parts) in sorted(DECOMP.items()):
        if tag:
            continue
        assert len(parts) <= 2
        if len(parts) == 2:
            assert parts[1] not in DECOMP or DECOMP[parts[1]][0], hex(code)
        b.add_raw(code, parts[0], parts[1] if len(parts) == 2 else 0, canonical_full(code))
    return b.build()


def compat_decompositions():
    """Compatibility decompositions; components after the first are expanded
    in place, the first may refer to another record."""
    keys = {c for c, (tag, _) in DECOMP.items() if tag}
    while True:
        full = {}

        def flat(c):
            if c not in keys:
                return [c]
            if c not in full:
                out = []
                for p in DECOMP[c][1]:
                    out.extend(flat(p))
                full[c] = out
            return full[c]

        too_long = {c for c in keys if len(flat(c)) > MAX_EXPANSION}
        if not too_long:
            break
        keys -= too_long
    b = DecompBuilder()
    for code in sorted(keys):
        parts = DECOMP[code][1]
        tail = []
        for p in parts[1:]:
            tail.extend(flat(p))
        target = flat(code)
        head = parts[0]
        if not tail:
            b.add_raw(code, head, 0, target)
        elif len(tail) == 1:
            b.add_raw(code, head, tail[0], target)
        else:
            # (head, t1) as auxiliary, then one auxiliary per further component.
            key = (head, tail[0])
            if key not in b.aux:
                b.aux[key] = -(len(b.aux) + 1)
                b.aux_target[b.aux[key]] = flat(head) + [tail[0]]
            ref = b.aux[key]
            for i in range(1, len(tail) - 1):
                key = (ref, tail[i])
                if key not in b.aux:
                    b.aux[key] = -(len(b.aux) + 1)
                    b.aux_target[b.aux[key]] = b.aux_target[ref] + [tail[i]]
                ref = b.aux[key]
            b.add_raw(code, ref, tail[-1], target)
    return b.build(), sum(1 for _, (t, _) in DECOMP.items() if t) - len(keys)


# ---------------------------------------------------------------------------
# Romanisations
#
# One scheme per script. A letter is romanised from its base letter (the first
# code point of its canonical decomposition, or the letter named before
# " WITH " in its name) and its diacritics (the rest of the decomposition, or
# the words after " WITH "): the base gives Latin letters, each diacritic a
# combining mark on the first of them (or a letter before or after them), and
# the result is composed (NFC). Capital letters give capital Latin letters.

def nfc(seq):
    return [ord(c) for c in unicodedata.normalize("NFC", "".join(chr(c) for c in seq))]


def latin(text):
    return [ord(c) for c in text]


CYRILLIC_BASE = {
    "A": "a", "BE": "b", "VE": "v", "GHE": "g", "DE": "d", "IE": "e", "ZHE": "zh", "ZE": "z", "I": "i",
    "KA": "k", "EL": "l", "EM": "m", "EN": "n", "O": "o", "PE": "p", "ER": "r", "ES": "s", "TE": "t",
    "U": "u", "EF": "f", "HA": "kh", "TSE": "t\u0361s", "CHE": "ch", "SHA": "sh", "SHCHA": "shch",
    "HARD SIGN": "\u02BA", "YERU": "y", "SOFT SIGN": "\u02B9", "E": "\u0117", "YU": "i\u0361u",
    "YA": "i\u0361a", "IO": "\u00EB", "DJE": "\u0111", "UKRAINIAN IE": "i\u0361e", "DZE": "dz",
    "BYELORUSSIAN-UKRAINIAN I": "i", "JE": "j", "LJE": "lj", "NJE": "nj", "TSHE": "\u0107",
    "DZHE": "d\u017E", "SHORT I": "\u012D", "OMEGA": "\u014D", "YAT": "i\u0361e", "IOTIFIED E": "i\u0361e",
    "LITTLE YUS": "\u0119", "IOTIFIED LITTLE YUS": "i\u0361\u0119", "BIG YUS": "\u01EB",
    "IOTIFIED BIG YUS": "i\u0361\u01EB", "KSI": "ks", "PSI": "ps", "FITA": "\u1E1F", "IZHITSA": "\u1E8F",
    "UK": "u", "ROUND OMEGA": "\u014D", "OT": "\u014Dt", "KOPPA": "q", "SEMISOFT SIGN": "\u02B9",
    "SCHWA": "\u0103", "BARRED O": "\u022F", "STRAIGHT U": "\u016B", "SHHA": "h", "ABKHASIAN HA": "\u1E25",
    "ABKHASIAN CHE": "ch", "ABKHASIAN DZE": "dz", "BASHKIR KA": "q", "KHAKASSIAN CHE": "ch", "QA": "q",
    "WE": "w", "REVERSED ZE": "z", "YAE": "\u00E6", "LHA": "lh", "RHA": "rh", "ALEUT KA": "q",
    "KOMI DE": "d", "KOMI DJE": "\u0111", "KOMI ZJE": "\u017A", "KOMI DZJE": "d\u017A", "KOMI LJE": "lj",
    "KOMI NJE": "nj", "KOMI SJE": "\u015B", "KOMI TJE": "\u0107", "DZZHE": "dzh", "DCHE": "dch",
    "LIGATURE A IE": "\u00E6", "LIGATURE EN GHE": "ng", "LIGATURE TE TSE": "tt\u0361s",
}

# Diacritics: a combining mark, or ("prefix"/"suffix", letters), or None to drop.
CYRILLIC_MARKS = {
    "GRAVE": 0x0300, "ACUTE": 0x0301, "DIAERESIS": 0x0308, "BREVE": 0x0306, "MACRON": 0x0304,
    "DOUBLE ACUTE": 0x030B, "DOUBLE GRAVE ACCENT": 0x030F, "DESCENDER": 0x0323, "TAIL": 0x0326,
    "HOOK": 0x0326, "MIDDLE HOOK": 0x0326, "LEFT HOOK": 0x0326, "STROKE": 0x0307, "VERTICAL STROKE": 0x0307,
    "UPTURN": 0x0300, "TICK": 0x0307,
    0x0300: 0x0300, 0x0301: 0x0301, 0x0306: 0x0306, 0x0308: 0x0308, 0x0304: 0x0304, 0x030B: 0x030B,
    0x030F: 0x030F,
}

GREEK_BASE = {
    "ALPHA": "a", "BETA": "v", "GAMMA": "g", "DELTA": "d", "EPSILON": "e", "ZETA": "z", "ETA": "i\u0331",
    "THETA": "th", "IOTA": "i", "KAPPA": "k", "LAMDA": "l", "MU": "m", "NU": "n", "XI": "x", "OMICRON": "o",
    "PI": "p", "RHO": "r", "SIGMA": "s", "FINAL SIGMA": "s", "TAU": "t", "UPSILON": "y", "PHI": "f",
    "CHI": "ch", "PSI": "ps", "OMEGA": "o\u0331", "HETA": "h", "ARCHAIC SAMPI": "ss",
    "PAMPHYLIAN DIGAMMA": "w", "YOT": "j", "DIGAMMA": "w", "ARCHAIC KOPPA": "q", "KOPPA": "q",
    "STIGMA": "st", "SAMPI": "ss", "SHO": "\u0161", "SAN": "s", "KAI": "kai",
}

GREEK_MARKS = {
    "TONOS": 0x0301, "OXIA": 0x0301, "VARIA": 0x0300, "PERISPOMENI": 0x0302, "DIALYTIKA": 0x0308,
    "VRACHY": 0x0306, "MACRON": 0x0304, "PSILI": None, "DASIA": ("prefix", "h"),
    "YPOGEGRAMMENI": ("suffix", "i"), "PROSGEGRAMMENI": ("suffix", "i"),
    0x0301: 0x0301, 0x0300: 0x0300, 0x0342: 0x0302, 0x0308: 0x0308, 0x0306: 0x0306, 0x0304: 0x0304,
    0x0313: None, 0x0314: ("prefix", "h"), 0x0345: ("suffix", "i"),
}

ARABIC_BASE = {
    "ALEF": "a\u0323", "BEH": "b", "TEH": "t", "THEH": "th", "JEEM": "j", "HAH": "\u1E25", "KHAH": "kh",
    "DAL": "d", "THAL": "dh", "REH": "r", "ZAIN": "z", "SEEN": "s", "SHEEN": "sh", "SAD": "\u1E63",
    "DAD": "\u1E0D", "TAH": "\u1E6D", "ZAH": "\u1E93", "AIN": "\u02BB", "GHAIN": "gh", "FEH": "f",
    "QAF": "q", "KAF": "k", "LAM": "l", "MEEM": "m", "NOON": "n", "HEH": "h", "WAW": "w", "YEH": "y",
    "ALEF MAKSURA": "\u00E1", "TEH MARBUTA": "\u1E97", "HAMZA": "\u02BC", "PEH": "p", "TCHEH": "ch",
    "JEH": "zh", "VEH": "v", "KEHEH": "k", "GAF": "g", "FARSI YEH": "y", "TTEH": "\u1E6D", "DDAL": "\u1E0D",
    "RREH": "\u1E5B", "NOON GHUNNA": "n\u0331", "HEH DOACHASHMEE": "h", "HEH GOAL": "h",
    "YEH BARREE": "\u0113", "ALEF WASLA": "a\u0323", "DOTLESS BEH": "b", "DOTLESS QAF": "q",
    "DOTLESS FEH": "f", "HIGH HAMZA": "\u02BC", "NG": "ng", "GUEH": "g", "NYEH": "ny", "DYEH": "d",
    "VE": "v", "U": "u", "OE": "\u00F6", "YU": "\u00FC", "KIRGHIZ OE": "\u00F6", "KIRGHIZ YU": "\u00FC",
    "E": "e", "AE": "\u00E6", "TEHEH": "t", "BEHEH": "b", "PEHEH": "p", "DUL": "d", "DAHAL": "d",
    "DDAHAL": "\u1E0D", "TCHEHEH": "ch", "NOON WITH RING": "n", "KESHIDA": None, "RNOON": "\u1E47",
    "GAF WITH RING": "g", "YEH WITH TAIL": "y", "FARSI YEH WITH INVERTED V": "y",
    "HIGH HAMZA ALEF": "a\u0323\u0309", "HIGH HAMZA WAW": "w\u0309", "HIGH HAMZA YEH": "y\u0309",
    "U WITH HAMZA ABOVE": "u\u0309", "HEH WITH YEH ABOVE": "h\u0309", "YEH WITH HAMZA ABOVE": "y\u0309",
    "WAW WITH HAMZA ABOVE": "w\u0309",
}

ARABIC_MARKS = {
    "HAMZA ABOVE": 0x0309, "HAMZA BELOW": 0x0322, "MADDA ABOVE": 0x0302, "DOT BELOW": 0x0323,
    "DOT ABOVE": 0x0307, "TWO DOTS ABOVE": 0x0308, "TWO DOTS BELOW": 0x0324, "THREE DOTS ABOVE": 0x20DB,
    "THREE DOTS BELOW": 0x20E8, "THREE DOTS POINTING UPWARDS BELOW": 0x20E8,
    "THREE DOTS POINTING DOWNWARDS ABOVE": 0x20DB, "FOUR DOTS ABOVE": 0x20DC, "RING": 0x030A,
    "SMALL V": 0x030C, "INVERTED SMALL V ABOVE": 0x0311, "SMALL V BELOW": 0x032C, "WAVY HAMZA ABOVE": 0x0309,
    "TAIL": 0x0328,
    0x0653: 0x0302, 0x0654: 0x0309, 0x0655: 0x0322,
}

# Arabic signs and points that stand alone.
ARABIC_SIGNS = {
    0x060C: ",", 0x061B: ";", 0x061F: "?", 0x066A: "%", 0x066B: ".", 0x066C: ",", 0x066D: "*", 0x06D4: ".",
    0x064B: "an", 0x064C: "un", 0x064D: "in", 0x064E: "a", 0x064F: "u", 0x0650: "i", 0x0670: "\u0101",
    0x0654: "\u02BC", 0x0655: "\u02BC",
}
ARABIC_SIGNS.update({0x0660 + i: str(i) for i in range(10)})
ARABIC_SIGNS.update({0x06F0 + i: str(i) for i in range(10)})

HEBREW_LETTERS = {
    0x05D0: "\u02BC", 0x05D1: "b", 0x05D2: "g", 0x05D3: "d", 0x05D4: "h", 0x05D5: "v", 0x05D6: "z",
    0x05D7: "\u1E25", 0x05D8: "\u1E6D", 0x05D9: "y", 0x05DA: "kh", 0x05DB: "k", 0x05DC: "l", 0x05DD: "m",
    0x05DE: "m", 0x05DF: "n", 0x05E0: "n", 0x05E1: "s", 0x05E2: "\u02BB", 0x05E3: "f", 0x05E4: "p",
    0x05E5: "ts", 0x05E6: "ts", 0x05E7: "\u1E33", 0x05E8: "r", 0x05E9: "sh", 0x05EA: "t",
    0x05EF: "y", 0x05F0: "v", 0x05F1: "oy", 0x05F2: "ey",
}
# Vowel points (romanised where they stand), points without a sound of their
# own (None: dropped inside a presentation form), and punctuation.
HEBREW_POINTS = {
    0x05B0: "\u0115", 0x05B1: "\u0115", 0x05B2: "\u0103", 0x05B3: "\u014F", 0x05B4: "i", 0x05B5: "e",
    0x05B6: "e", 0x05B7: "a", 0x05B8: "a", 0x05B9: "o", 0x05BA: "o", 0x05BB: "u", 0x05C7: "o",
    0x05BC: None, 0x05BD: None, 0x05BF: None, 0x05C1: None, 0x05C2: None, 0x05C4: None, 0x05C5: None,
}
HEBREW_SIGNS = {0x05BE: "-", 0x05C0: "|", 0x05C3: ":", 0x05F3: "'", 0x05F4: '"', 0xFB29: "+"}


def apply_marks(base, marks, capital):
    """Latin letters of base with the marks; None when a mark is unknown."""
    prefix, suffix, combining = "", "", []
    for m in marks:
        if isinstance(m, str):
            prefix += m[len("prefix:"):] if m.startswith("prefix:") else ""
            suffix += m[len("suffix:"):] if m.startswith("suffix:") else ""
        elif m is not None:
            combining.append(m)
    text = base
    if capital:
        text, prefix, suffix = text.upper(), prefix.upper(), suffix.upper()
    seq = latin(text)
    # Marks go on the first letter (after the marks it already has).
    i = 1
    while i < len(seq) and is_mark(seq[i]):
        i += 1
    seq = seq[:i] + combining + seq[i:]
    return nfc(latin(prefix) + seq + latin(suffix))


def mark_action(table, key):
    if key not in table:
        return "unknown"
    v = table[key]
    if isinstance(v, tuple):
        return v[0] + ":" + v[1]
    return v


def romanise_letter(code, script, base_table, mark_table):
    """Romanisation of one letter of a script, or None."""
    name = NAME.get(code, "")
    cat = category(code)
    if not cat.startswith("L"):
        return None
    capital = cat in ("Lu", "Lt")
    full = canonical_full(code)
    marks = []
    base = code
    if len(full) >= 2 and all(is_mark(c) for c in full[1:]):
        base = full[0]
        marks = [mark_action(mark_table, m) for m in full[1:]]
    elif len(full) == 1 and full[0] != code:
        base = full[0]
    # A symbol form with a compatibility decomposition to one letter.
    d = DECOMP.get(base)
    if d and d[0] == "<compat>" and len(d[1]) == 1:
        base = d[1][0]
    if "unknown" in marks:
        return None
    bname = NAME.get(base, "")
    m = re.match(r"^%s (?:(CAPITAL|SMALL) )?(LETTER|LIGATURE) (.*)$" % script, bname)
    if not m:
        m = re.match(r"^%s (?:(CAPITAL|SMALL) )?(.*) SYMBOL$" % script, bname)
        if not m:
            return None
        key = m.group(2)
        kind = "LETTER"
    else:
        key = m.group(3)
        kind = m.group(2)
    if kind == "LIGATURE":
        key = "LIGATURE " + key
    if key not in base_table:
        w = re.match(r"^(.*?) WITH (.*)$", key)
        if not w or w.group(1) not in base_table:
            return None
        for word in w.group(2).split(" AND "):
            a = mark_action(mark_table, word)
            if a == "unknown":
                return None
            marks.append(a)
        key = w.group(1)
    text = base_table[key]
    if text is None:
        return None
    if "SMALL" not in bname and "CAPITAL" in bname:
        capital = True
    return apply_marks(text, marks, capital)


def roman_table(codes, romanise):
    b = DecompBuilder()
    done = {}
    for code in sorted(codes):
        seq = romanise(code)
        if not seq or len(seq) > MAX_EXPANSION or seq == [code]:
            continue
        done[code] = seq
    refs = sorted(done.items())
    for code, seq in refs:
        b.add_sequence(code, seq, refs)
    return b.build()


def cyrillic_table():
    codes = [c for c in NAME if 0x0400 <= c <= 0x052F]

    def rom(c):
        return romanise_letter(c, "CYRILLIC", CYRILLIC_BASE, CYRILLIC_MARKS)

    return roman_table(codes, rom)


def greek_table():
    codes = [c for c in NAME if 0x0370 <= c <= 0x03FF or 0x1F00 <= c <= 0x1FFF]

    def rom(c):
        if c == 0x037E:
            return latin("?")
        if c == 0x0387:
            return latin(";")
        if c == 0x0374:
            return [0x02B9]
        return romanise_letter(c, "GREEK", GREEK_BASE, GREEK_MARKS)

    return roman_table(codes, rom)


def arabic_letter(c):
    if c in ARABIC_SIGNS:
        return latin(ARABIC_SIGNS[c])
    return romanise_letter(c, "ARABIC", ARABIC_BASE, ARABIC_MARKS)


def arabic_table():
    codes = [c for c in NAME if 0x0600 <= c <= 0x06FF or 0x0750 <= c <= 0x077F or 0x08A0 <= c <= 0x08FF
             or 0xFB50 <= c <= 0xFDFF or 0xFE70 <= c <= 0xFEFF]

    def rom(c):
        if c < 0xFB50:
            return arabic_letter(c)
        # Presentation forms: the romanisation of the letters they stand for.
        d = DECOMP.get(c)
        if not d:
            return None
        out = []
        for p in d[1]:
            if p in (0x0020, 0x0640):
                continue
            r = arabic_letter(p)
            if r is None:
                if is_mark(p):
                    continue
                return None
            out += r
        return nfc(out) if out else None

    return roman_table(codes, rom)


def hebrew_table():
    codes = [c for c in NAME if 0x0590 <= c <= 0x05FF or 0xFB1D <= c <= 0xFB4F]

    def single(c):
        if c in HEBREW_LETTERS:
            return HEBREW_LETTERS[c]
        if c in HEBREW_SIGNS:
            return HEBREW_SIGNS[c]
        if c in HEBREW_POINTS:
            return HEBREW_POINTS[c]
        return "unknown"

    def rom(c):
        if c < 0xFB1D or c == 0xFB29:
            s = single(c)
            return latin(s) if s and s != "unknown" else None
        d = DECOMP.get(c)
        if not d:
            return None
        parts = canonical_full(c) if not d[0] else d[1]
        text = ""
        for p in parts:
            s = single(p)
            if s == "unknown":
                return None
            if s is None:
                continue
            text += s
        if c == 0xFB2B or c == 0xFB2D:  # shin with sin dot
            text = "\u015B" + text[2:]
        return nfc(latin(text)) if text else None

    return roman_table(codes, rom)


# ---------------------------------------------------------------------------
# Output


def fmt_rows(values, per_line):
    lines = []
    for i in range(0, len(values), per_line):
        lines.append("    " + ",".join(values[i:i + per_line]) + ",")
    return "\n".join(lines)


def main():
    load_unicode()
    pages = code_pages()
    byte_tables, class_tables = [], []
    page_rows = []
    for name, table, source in pages:
        classes = [class_of(c) for c in table]
        if table not in byte_tables:
            byte_tables.append(table)
        if classes not in class_tables:
            class_tables.append(classes)
        page_rows.append((name, byte_tables.index(table), class_tables.index(classes), source))

    pair_tables = [
        ("upper", upper_pairs()),
        ("lower", lower_pairs()),
        ("deaccent", deaccent_pairs()),
        ("accent_sign", ACCENT_SIGN_PAIRS),
        ("currency", CURRENCY_PAIRS),
        ("space", SPACE_PAIRS),
        ("whitespace", WHITESPACE_PAIRS),
    ]
    compat, compat_dropped = compat_decompositions()
    decomp_tables = [
        ("accent", accent_decompositions()),
        ("compat", compat),
        ("cyrillic", cyrillic_table()),
        ("greek", greek_table()),
        ("arabic", arabic_table()),
        ("hebrew", hebrew_table()),
    ]

    h = []
    h.append("// Generated by scripts/gen_char_tables.py; do not edit.")
    h.append("// Declarations of the generated character tables (see code_page.h for their use).")
    h.append("#pragma once")
    h.append("")
    h.append("#include <cstdint>")
    h.append("")
    h.append('#include "tera/code_page.h"')
    h.append("")
    h.append("struct TeraGenCodePage {")
    h.append("    const char* name;")
    h.append("    int16_t byteTable;   // index into tera_gen_byte_tables")
    h.append("    int16_t classTable;  // index into tera_gen_class_tables")
    h.append("};")
    h.append("")
    h.append("constexpr int TERA_GEN_CODE_PAGES = %d;" % len(page_rows))
    h.append("extern const TeraGenCodePage tera_gen_code_pages[TERA_GEN_CODE_PAGES];")
    h.append("extern const int32_t tera_gen_byte_tables[%d][256];" % len(byte_tables))
    h.append("extern const uint8_t tera_gen_class_tables[%d][256];" % len(class_tables))
    h.append("")
    h.append("// Record counts without the terminating record.")
    for name, recs in pair_tables:
        h.append("constexpr int TERA_GEN_%s_PAIRS = %d;" % (name.upper(), len(recs)))
        h.append("extern const TeraCharPair tera_gen_%s_pairs[TERA_GEN_%s_PAIRS + 1];" % (name, name.upper()))
    for name, recs in decomp_tables:
        h.append("constexpr int TERA_GEN_%s_DECOMPS = %d;" % (name.upper(), len(recs)))
        h.append("extern const TeraCharDecomp tera_gen_%s_decomps[TERA_GEN_%s_DECOMPS + 1];" %
                 (name, name.upper()))
    h.append("")

    c = []
    c.append("// Generated by scripts/gen_char_tables.py; do not edit.")
    c.append("// Unicode data: unicode-data %s (UnicodeData.txt, SpecialCasing.txt)." % unicode_version())
    c.append("// Code pages: glibc iconv, Python codecs and Perl Encode, as listed with each page.")
    c.append("// clang-format off")
    c.append('#include "tera/char_tables_gen.h"')
    c.append("")
    c.append("const TeraGenCodePage tera_gen_code_pages[TERA_GEN_CODE_PAGES] = {")
    for name, bt, ct, source in page_rows:
        c.append('    {"%s", %d, %d},  // %s' % (name, bt, ct, source))
    c.append("};")
    c.append("")
    c.append("const int32_t tera_gen_byte_tables[%d][256] = {" % len(byte_tables))
    for t in byte_tables:
        c.append("  {")
        c.append(fmt_rows([str(v) for v in t], 16))
        c.append("  },")
    c.append("};")
    c.append("")
    c.append("const uint8_t tera_gen_class_tables[%d][256] = {" % len(class_tables))
    for t in class_tables:
        c.append("  {")
        c.append(fmt_rows([str(v) for v in t], 32))
        c.append("  },")
    c.append("};")
    for name, recs in pair_tables:
        c.append("")
        c.append("const TeraCharPair tera_gen_%s_pairs[TERA_GEN_%s_PAIRS + 1] = {" % (name, name.upper()))
        c.append(fmt_rows(["{%d,%d}" % r for r in recs] + ["{0,0}"], 10))
        c.append("};")
    for name, recs in decomp_tables:
        c.append("")
        c.append("const TeraCharDecomp tera_gen_%s_decomps[TERA_GEN_%s_DECOMPS + 1] = {" %
                 (name, name.upper()))
        c.append(fmt_rows(["{%d,%d,%d}" % r for r in recs] + ["{0,0,0}"], 8))
        c.append("};")
    c.append("")

    with open(OUT_H, "w", encoding="utf-8") as f:
        f.write("\n".join(h))
    with open(OUT_CPP, "w", encoding="utf-8") as f:
        f.write("\n".join(c))

    print("code pages: %d (%d byte tables, %d class tables)" % (len(page_rows), len(byte_tables),
                                                                 len(class_tables)))
    for name, recs in pair_tables:
        print("%s pairs: %d" % (name, len(recs)))
    for name, recs in decomp_tables:
        print("%s decompositions: %d (%d auxiliary)" % (name, len(recs), sum(1 for r in recs if r[0] < 0)))
    print("compatibility decompositions left out (longer than %d): %d" % (MAX_EXPANSION, compat_dropped))


def unicode_version():
    with open(os.path.join(UNICODE_DIR, "ReadMe.txt"), encoding="utf-8", errors="replace") as f:
        m = re.search(r"Version (\d+\.\d+\.\d+)", f.read())
    return m.group(1) if m else "?"


if __name__ == "__main__":
    main()
