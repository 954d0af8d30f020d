"""Text lists, Base64, quality models and approximate grep from Python."""
import base64
import os
import random
import subprocess

import pytest

import qvzan
from qvzan.tera import EvalModel

# Child processes run without the sanitizer runtime the test process preloads.
PLAIN_ENV = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
DEFAULT_TOKENS = [chr(c) for c in range(ord("A"), ord("Z") + 1)] + [str(d) for d in range(10)] + \
    [" "] + [chr(c) for c in range(ord("!"), ord(".") + 1)]


def run(*command):
    return subprocess.run(command, capture_output=True, env=PLAIN_ENV)


def test_random_file_defaults(tmp_path):
    path = tmp_path / "random.tera"
    total = qvzan.tera_random_file(str(path), 10000)
    # Lengths 4 to 23 over the 51 default tokens, info i on line i.
    check = run("awk", "-F\t", "length($2) < 4 || length($2) > 23 || $2 !~ /^[A-Z0-9 !-.]*$/ "
                "|| $1 != sprintf(\"%08x\", NR - 1) { bad++ } END { print bad + 0, NR }", str(path))
    assert check.stdout.decode().split() == ["0", "10000"]
    lines = path.read_bytes().decode().split("\n")
    assert lines[-1] == "" and len(lines) == 10001
    strings = [line.split("\t", 1)[1] for line in lines[:-1]]
    assert total == sum(map(len, strings))
    assert len(DEFAULT_TOKENS) == 51 and set("".join(strings)) == set(DEFAULT_TOKENS)
    # A seed repeats its bytes; another seed does not.
    again, other = tmp_path / "again.tera", tmp_path / "other.tera"
    assert qvzan.tera_random_file(str(again), 10000, 1) == total
    qvzan.tera_random_file(str(other), 10000, 2)
    assert run("cmp", str(path), str(again)).returncode == 0
    assert run("cmp", "-s", str(path), str(other)).returncode == 1
    empty = tmp_path / "empty.tera"
    assert qvzan.tera_random_file(str(empty), 0) == 0 and empty.read_bytes() == b""


@pytest.mark.parametrize("args", [
    dict(min_length=5, max_length=5), dict(min_length=6, max_length=5), dict(min_length=-1),
    dict(max_length=257), dict(tokens=""), dict(num_entries=-1), dict(directory="missing/"),
])
def test_random_file_refuses(tmp_path, args):
    count = args.pop("num_entries", 3)
    path = str(tmp_path / (args.pop("directory", "") + "out.tera"))
    with pytest.raises(RuntimeError, match="Function returned error code -1"):
        qvzan.tera_random_file(path, count, **args)
    assert qvzan.tera_random_file(str(tmp_path / "long.tera"), 3, 1, 255, 256) == 3 * 255


def test_mix_and_template_files(tmp_path):
    first, second = tmp_path / "first.txt", tmp_path / "second.txt"
    first.write_text("a\nb\na\n")
    second.write_text("x\n\ny\n")
    out1, out2 = tmp_path / "m1.txt", tmp_path / "m2.txt"
    assert qvzan.tera_mix_files(str(first), str(second), str(out1), 50, 9) == 0
    assert qvzan.tera_mix_files(str(first), str(second), str(out2), 50, 9) == 0
    assert out1.read_bytes() == out2.read_bytes()
    # Seed 0 leaves the generator as the draws before left it.
    qvzan.tera_mix_files(str(first), str(second), str(out1), 50, 0)
    qvzan.tera_mix_files(str(first), str(second), str(out2), 50, 0)
    assert out1.read_bytes() != out2.read_bytes()
    assert set(out1.read_text().splitlines()) <= {"a x", "a y", "b x", "b y"}
    blank = tmp_path / "blank.txt"
    blank.write_text("\n\n")
    for a, b in ((blank, second), (first, blank)):
        with pytest.raises(RuntimeError, match="Function returned error code -1"):
            qvzan.tera_mix_files(str(a), str(b), str(out1), 5, 1)
    with pytest.raises(RuntimeError, match="File not found"):
        qvzan.tera_mix_files(str(tmp_path / "missing"), str(second), str(out1), 5, 1)
    template, made = tmp_path / "template.txt", tmp_path / "made.tera"
    template.write_text("00000001\tmain street\n00000002\tstation road\nhigh street\tmarket\n")
    total = qvzan.tera_template_file(str(template), str(made), 20, 3)
    lines = made.read_text().splitlines()
    assert len(lines) == 20 and total == sum(len(line.split("\t", 1)[1]) for line in lines)
    with pytest.raises(RuntimeError, match="Function returned error code -1"):
        qvzan.tera_template_file(str(tmp_path / "missing"), str(made), 5)


@pytest.mark.parametrize("text", ["42", "-1", "x", "  17abc", "+8", "2147483647", "2147483648",
                                  "-2147483649", "99999999999999999999"])
def test_entry_agrees_with_python(text):
    digits = text.strip()
    sign = -1 if digits.startswith("-") else 1
    digits = digits.lstrip("+-")
    number = int(digits[:len(digits) - len(digits.lstrip("0123456789"))] or "0") * sign
    number = max(-2**31, min(2**31 - 1, number))
    assert qvzan.tera_entry(text, "Hello") == "%08x\tHello" % (number & 0xFFFFFFFF)


def test_entry_lengths():
    assert qvzan.tera_entry("1", "") == ""
    assert qvzan.tera_entry("1", "x" * 3999) == "00000001\t" + "x" * 3999
    assert qvzan.tera_entry("1", "x" * 4000) == ""


@pytest.mark.parametrize("line, base, info, string", [
    ("0000002a\tHello", 16, int("2a", 16), "Hello"),
    ("0000002a\tHello", 10, 2, "Hello"),
    ("ffffffff\tX", 16, int("ffffffff", 16), "X"),
    ("1ffffffff\tX", 16, 0xFFFFFFFF, "X"),  # saturated
    ("0x1F\tA", 16, int("0x1F", 16), "A"),
    ("-1\tA", 16, int("-1", 16) & 0xFFFFFFFF, "A"),
    ("Hello", 16, 0, "Hello"),
    ("1\tA\tB\n", 16, 1, "A\tB\n"),
])
def test_split_agrees_with_python(line, base, info, string):
    result = qvzan.tera_split(line, base)
    assert (result.info, result.string) == (info, string)
    # A line made by tera_entry splits back.
    back = qvzan.tera_split(qvzan.tera_entry(str(info if info < 2**31 else info - 2**32), "s"))
    assert back.info == info


def test_real_len():
    assert qvzan.tera_real_len("a[bc]d") == 3 and qvzan.tera_real_len("]") == 1
    for text in ("[]", "a[b"):
        with pytest.raises(RuntimeError, match="Function returned error code -1"):
            qvzan.tera_real_len(text)


def random_text(rng, size):
    """A str without NUL whose UTF-8 form has exactly size bytes."""
    out, used = [], 0
    while used < size:
        room = size - used
        width = rng.choice([w for w in (1, 2, 3, 4) if w <= room])
        low, high = {1: (1, 0x7F), 2: (0x80, 0x7FF), 3: (0x800, 0xFFFF), 4: (0x10000, 0x10FFFF)}[width]
        c = rng.randint(low, high)
        if 0xD800 <= c <= 0xDFFF:
            continue
        out.append(chr(c))
        used += width
    return "".join(out)


def test_base64_matches_python_and_coreutils(tmp_path):
    rng = random.Random(79)
    encodings = []
    for size in range(301):
        text = random_text(rng, size)
        data = text.encode()
        assert len(data) == size
        encoded = qvzan.base64_encode(text)
        assert encoded == base64.b64encode(data).decode()
        assert qvzan.base64_decode(encoded) == text
        if size < 6 or size % 5 == 0:  # every remainder of 3 and both ends
            (tmp_path / ("%03d" % size)).write_bytes(data)
            encodings.append(encoded)
    # coreutils over the same bytes, one line per text (one process each).
    coreutils = run("sh", "-c", 'for f in "$0"/*; do base64 -w0 "$f"; echo; done', str(tmp_path))
    assert coreutils.stdout.decode().split("\n")[:-1] == encodings
    for plain, coded in (("Man", "TWFu"), ("Ma", "TWE="), ("M", "TQ=="), ("", "")):
        assert qvzan.base64_encode(plain) == coded and qvzan.base64_decode(coded) == plain


@pytest.mark.parametrize("text", ["TWF", "TQ=", "TQ=A", "=AAA", "A=AA", "TW@u", "TWFu TWFu", "TWFu\n"])
def test_base64_decode_refuses(text):
    with pytest.raises(RuntimeError, match="Function returned no string"):
        qvzan.base64_decode(text)


def test_base64_decode_not_utf8():
    with pytest.raises(UnicodeDecodeError):
        qvzan.base64_decode("/w==")


def test_eval():
    assert qvzan.tera_eval(0, 4, 2, 8) == 127
    assert qvzan.tera_eval(10, 4, 2, 8) == 63
    assert qvzan.tera_eval(EvalModel.MAXIMUM, 4, 2, 8) == 63
    assert qvzan.tera_eval(4, 4, 2, 8) == 510 * 2 // 12
    assert qvzan.tera_eval(7, 4, 2, 8) == 255 * 2 // 8
    assert qvzan.tera_eval(1, 0, 0, 0) == 255  # divides by nothing
    with pytest.raises(TypeError, match="Expected EvalModel for argument 'model' at position 0, got str"):
        qvzan.tera_eval("QUERY", 4, 2, 8)


@pytest.mark.parametrize("args", [(-1, 4, 2, 8), (21, 4, 2, 8), (2**40, 4, 2, 8), (0, 0, 0, 0), (7, 4, 2, 0),
                                  (10, 0, 0, 0), (12, 4, 0, 0), (9, 2, 2, 0)])
def test_eval_refuses(args):
    with pytest.raises(RuntimeError, match="Function returned error code -1"):
        qvzan.tera_eval(*args)


def test_tgrep(tmp_path, capfd):
    capfd.readouterr()
    assert qvzan.tgrep("hello", str(tmp_path / "missing.txt")) == 0
    assert capfd.readouterr().out == ""
    text = tmp_path / "text.txt"
    text.write_text("hello\nnothing here\nhelo\n")
    assert qvzan.tgrep("hello", str(text), 4, transpose=True) == 2
    assert capfd.readouterr().out.splitlines() == [
        "%s:1:6:5:hello" % text, "%s:1:6:5:=====" % text, "%s:3:5:4:hel o" % text, "%s:3:5:4:===+=" % text]
    assert qvzan.tgrep("hello", str(text), minimum=5) == 1
    with pytest.raises(RuntimeError, match="Function returned error code -1"):
        qvzan.tgrep("", str(text))
