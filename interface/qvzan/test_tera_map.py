"""Character maps from Python: configurations, compiled maps and the debug map."""
import codecs
import gc
import unicodedata

import pytest

from qvzan import AceReporter
from qvzan.tera import TeraMap, TeraMapConfig
from reporter_support import Sink



def listing(config):
    """The print listing of a map compiled from config."""
    sink = Sink()
    assert config.compile().print(AceReporter.factory(sink)) == 0
    return "".join(sink.messages)


def test_charsets_and_modes():
    plain = listing(TeraMapConfig())
    assert "NUM_TOKEN" in plain and "TOKENS" in plain
    assert listing(TeraMapConfig(None)) == plain
    assert listing(TeraMapConfig("utf-8")) == plain
    assert listing(TeraMapConfig(charset="utf-8")) == plain
    # A code page is single-byte: a mapping of more than four tokens is an
    # error there, while UTF-8 mode keeps the first four (with a message).
    code_page = TeraMapConfig("cp1252")
    code_page.set_tokens()
    with pytest.raises(RuntimeError, match="Sequence too long: abcdef"):
        code_page.set_map("abcdef", "x")
    # Names outside the kernel's list (the match is case-sensitive) are UTF-8.
    for name in ["latin-1", "CP1252", "utf-8"]:
        config = TeraMapConfig(name)
        config.set_tokens()
        assert config.set_map("abcdef", "x") == 0
    # Case pairs: counted in UTF-8 mode, applied silently on a code page.
    upper = TeraMapConfig()
    upper.set_tokens()
    assert upper.map_upper() > 0
    assert upper.compile().normalize("abc") == "ABC"
    cp = TeraMapConfig("cp1252")
    cp.set_tokens()
    assert cp.map_upper() == 0
    assert cp.compile().normalize("abc") == "ABC"


def test_complex_mappings():
    upper = TeraMapConfig()
    upper.set_tokens()
    assert upper.map_upper() > 0
    flags = TeraMapConfig()
    flags.set_tokens()
    assert flags.complex_mappings(True) == 0
    assert listing(flags) == listing(upper) != listing(TeraMapConfig())
    assert TeraMapConfig().complex_mappings(map_upper=1) == 0
    nothing = TeraMapConfig()
    assert nothing.complex_mappings() == 0
    assert listing(nothing) == listing(TeraMapConfig())
    with pytest.raises(TypeError, match=r"^Expected bool for argument 'map_upper' at position 0$"):
        TeraMapConfig().complex_mappings(1)
    # Accents removed between the two compatibility expansions.
    both = TeraMapConfig()
    both.set_tokens()
    both.complex_mappings(map_upper=True, map_accents=True, expand_compatibility=True)
    assert both.compile().normalize("\ufb01n\u00e9") == "FINE"


@pytest.mark.parametrize("args, ok", [
    ((), True), (("", "", "?"), True), (("(",), True), (("<", ">"), True), (("[", "]", "?", "*"), True),
    (("(", "]"), False), (("<",), False),
])
def test_map_specials(args, ok):
    config = TeraMapConfig()
    if ok:
        assert config.map_specials(*args) == 0
    else:
        with pytest.raises(RuntimeError, match=r"^Function returned error code -1$"):
            config.map_specials(*args)


def test_alternatives_after_map_specials():
    config = TeraMapConfig()
    config.set_tokens()
    config.map_specials("(")
    m = config.compile()
    assert m.alt_len("a(bc)d") == 3
    with pytest.raises(RuntimeError, match="error code -1"):
        m.alt_len("a(bc")


def test_config_arguments_and_lifetime():
    config = TeraMapConfig()
    assert config.add_token("?").startswith("TeraMapConfig.add_token\n")
    assert config.map_globs("?").startswith("TeraMapConfig.map_globs\n")
    with pytest.raises(TypeError, match="None not allowed for required argument 'from'"):
        config.set_map("x")
    with pytest.raises(TypeError, match="None not allowed for required argument 'token'"):
        config.add_token(token="x")
    assert config.map_globs("?*") == 0
    with pytest.raises(TypeError, match="help requested"):
        TeraMapConfig("?")
    one, two = config.compile(), config.compile()
    assert one is not two
    config.delete()
    config.delete()
    with pytest.raises(ValueError, match="Invalid TeraMapConfig object"):
        config.map_upper()
    assert one.normalize("a?b") == two.normalize("a?b") == "a?b"
    with pytest.raises(RuntimeError, match="Double Token"):
        TeraMapConfig("cp1252").set_tokens("AA")


def test_debug_map():
    first, second = TeraMap.get_debug_map(), TeraMap.get_debug_map()
    assert first is not second
    assert first.normalize("a.b-c") == "A B-C"
    assert first.normalize("x/y;z'\u00e9") == "X Y Z E"
    first.delete()
    with pytest.raises(ValueError, match="Invalid TeraMap object"):
        first.normalize("a")
    assert second.normalize("a.b-c") == "A B-C"
    assert TeraMap.get_debug_map().normalize("ok") == "OK"
    with pytest.raises(TypeError):
        TeraMap()


def test_map_methods():
    m = TeraMap.get_debug_map()
    # compare is an ordering and never raises for negative values.
    assert m.compare("A", "B") < 0 and m.compare("b", "a") > 0 and m.compare("a", "A") == 0
    assert m.compare("ab", "abc") == -1
    assert m.contains("", "abc") == 0 and m.contains("B.C", "abc d") == 0 and m.contains("bc", "ABCD") == 1
    assert m.tok_len("a.b", 1) == 3
    with pytest.raises(TypeError, match=r"^Expected int for argument 'no_glob' at position 1$"):
        m.tok_len("ab", True)
    loc = m.localize("cd", "ab cd ef")
    assert (loc.prefix, loc.infix, loc.suffix) == ("ab ", "cd", " ef")
    assert m.localize("xy", "ab cd").infix == ""
    with pytest.raises(TypeError, match="None not allowed for required argument 'text'"):
        m.localize("x")
    assert m.print() == 0
    sink = Sink()
    m.print(report=AceReporter.factory(sink))
    assert any(line.startswith("MAPPING") for line in "".join(sink.messages).splitlines())
    with pytest.raises(TypeError, match=r"^Expected AceReporter for argument 'report' at position 0, got str$"):
        m.print("x")


def test_cmp_and_mcmp():
    m = TeraMap.get_debug_map()
    for a, b in [("meyer", "maier"), ("anna", "anna"), ("x", "abc")]:
        assert m.cmp(a, b) == m.cmp(a, b, "mean") == m.cmp(a, b, "MEAN")
    assert m.cmp("meyer", "maier", "") == m.cmp("meyer", "maier", "nosuch") == 2  # the raw distance
    globs = TeraMapConfig()
    globs.set_tokens()
    globs.map_glob_chars()
    with pytest.raises(RuntimeError, match=r"^Function returned error code -1$"):
        globs.compile().cmp("a[bc]", "d[ef]")
    assert m.mcmp("john smith", "smith john") > 0
    for model in ["", "nosuch"]:
        with pytest.raises(RuntimeError, match=r"^Function returned error code -1$"):
            m.mcmp("john", "john", model)
    assert m.cmp("abcd", "abdc", transpose=True) > m.cmp("abcd", "abdc")


def test_make_teaser():
    m = TeraMap.get_debug_map()
    text = "The quick brown fox jumps"
    assert m.make_teaser(text, ["fox"]) == text
    assert m.make_teaser(text, ["fox", "quick"], "<b>", "</b>") == "The <b>quick</b> brown <b>fox</b> jumps"
    long_text = " ".join("w%d" % i for i in range(30))
    assert m.make_teaser(long_text, ["nothing"], "<b>", "</b>").endswith("...")
    with pytest.raises(TypeError, match=r"^Expected str at index 1 of argument 'words'$"):
        m.make_teaser(text, ["fox", None])
    with pytest.raises(TypeError, match=r"^Expected list\[str\] for argument 'words'$"):
        m.make_teaser(text, ("fox",))


# Python's classes of a character, read the way the kernel's code-page tables
# class them: the reference counts Lu, Ll, Nd and S*; every other difference
# must have one of these reasons.
REASONS = {
    "Lo": "a letter without case (such as the ordinal indicators) counts as lower case",
    "Lm": "a modifier letter (such as the circumflex or the caron) counts as a letter",
    "No": "another number (superscripts, fractions) counts as a digit",
    "Sk": "a spacing accent (such as ^, ` or the diaeresis) is classed as punctuation",
}


def counted(ch):
    return unicodedata.category(ch) in ("Lu", "Ll", "Nd") or unicodedata.category(ch).startswith("S")


@pytest.mark.parametrize("charset", ["cp1252", "cp1251", "iso8859-2", "koi8-r"])
def test_tokenset_against_codecs(charset):
    listed = TeraMap.qv_get_tokenset(charset, 0, no_range=True)
    decoder = codecs.getdecoder(charset)
    in_byte_order, unexplained = [], []
    for b in range(1, 256):
        try:
            ch = decoder(bytes([b]))[0]
        except UnicodeDecodeError:
            continue  # no character at this byte
        if ch in listed:
            in_byte_order.append(ch)
        if counted(ch) != (ch in listed) and unicodedata.category(ch) not in REASONS:
            unexplained.append("byte 0x%02x %r (%s)" % (b, ch, unicodedata.category(ch)))
    assert not unexplained, "%s: %s" % (charset, ", ".join(unexplained))
    # Every character once, in byte order, and nothing else.
    assert list(listed) == in_byte_order


def test_tokenset_limits():
    ascii_set = TeraMap.qv_get_tokenset("ascii")
    assert "0-9" in ascii_set and "A-Z" in ascii_set and "a-z" in ascii_set
    assert TeraMap.qv_get_tokenset("ascii", -5) == TeraMap.qv_get_tokenset("ascii", 0)
    assert TeraMap.qv_get_tokenset("ascii", 256) == ""
    assert "A" not in TeraMap.qv_get_tokenset("ascii", no_identity=True)
    with pytest.raises(RuntimeError, match=r"^Function returned no string$"):
        TeraMap.qv_get_tokenset("utf-8")


def test_map_outlives_config_and_gc():
    config = TeraMapConfig()
    config.set_tokens()
    config.map_upper()
    m = config.compile()
    del config
    gc.collect()
    assert m.normalize("abc") == "ABC"
    m.delete()
    with pytest.raises(ValueError, match="Invalid TeraMap object"):
        m.normalize("abc")
