"""The kernel's text transformations from Python."""
import os
import shutil
import subprocess

import pytest

from qvzan.tera import TeraTransform


@pytest.mark.parametrize("descriptor", ["", "nosuch", "STEM_EN<nosuch", "nosuch<STEM_EN", "<STEM_EN"])
def test_factory_without_transformation_is_none(descriptor):
    assert TeraTransform.factory(descriptor) is None


def test_code_eval_and_chains():
    stem = TeraTransform.factory("STEM_EN")
    assert stem.code("walking") == "walk"
    assert TeraTransform.factory("STEM_EN", encoding=None).code("walking") == "walk"
    # A chain applies the inner transformation first.
    assert TeraTransform.factory("STEM_EN < STEM_EN").code("walkings") == "walk"
    with pytest.raises(RuntimeError, match="Function returned error code -1"):
        stem.eval("walking")  # no evaluation of its own


def test_delete_and_resource_path():
    stem = TeraTransform.factory("STEM_EN")
    assert stem.delete() is None and stem.delete() is None
    for call in (lambda: stem.code("x"), lambda: stem.eval("x")):
        with pytest.raises(ValueError, match="Invalid TeraTransform object"):
            call()
    with pytest.raises(TypeError):
        TeraTransform()
    assert TeraTransform.set_resource_path("/nonexistent/a") == 0
    assert TeraTransform.set_resource_path("/nonexistent/b") == 0


# Python callables that the transformations below name.
calls = []


def f(*args):
    calls.append(args)
    return 42


def byte(text):
    return int(text) if text.lstrip("-").isdigit() else text


def ing(text):
    return text + "ing"


def fails(text):
    raise KeyError("no " + text)


def test_python_callable_gets_words_then_text():
    assert TeraTransform.factory(__name__ + ".f a b").code("x") == "42"
    assert calls[-1] == ("a", "b", "x")
    assert TeraTransform.factory("  " + __name__ + ".f  ", "utf-8").code("y") == "42"
    assert calls[-1] == ("y",)
    with pytest.raises(ValueError) as info:
        TeraTransform.factory(__name__ + ".f", "UTF-8")
    assert str(info.value) == ("Unsupported encoding 'UTF-8' for zan transformation code. "
                               "Only 'utf-8' is supported.")
    assert TeraTransform.factory(__name__ + ".nosuch") is None
    assert TeraTransform.factory("zan_never_imported_module.f") is None


def test_python_eval_is_a_byte():
    t = TeraTransform.factory(__name__ + ".byte")
    assert t.eval("0") == 0 and t.eval("255") == 255
    for value in ("256", "-1"):
        with pytest.raises(ValueError) as info:
            t.eval(value)
        assert str(info.value) == "Eval result out of byte range (0-255): " + value
    with pytest.raises(ValueError, match="Expected integer result for eval, got: "):
        t.eval("x")


def test_python_callable_that_raises():
    t = TeraTransform.factory(__name__ + ".fails")
    with pytest.raises(RuntimeError) as info:
        t.code("x")
    assert str(info.value).startswith("Transforming 'x' with '%s.fails'. Error: " % __name__)
    assert isinstance(info.value.__cause__, KeyError)


def test_backslashes_before_the_chain_mark():
    # One backslash keeps the "<" inside the words of the code.
    assert TeraTransform.factory(__name__ + ".f a\\<b").code("x") == "42"
    assert calls[-1] == ("a\\<b", "x")
    # Two backslashes: the "<" splits the descriptor.
    chain = TeraTransform.factory(__name__ + ".f a\\\\<" + __name__ + ".ing")
    assert chain.code("x") == "42" and calls[-1] == ("a\\\\", "xing")


def english_words(count):
    path = "/usr/share/dict/american-english"
    if not os.path.exists(path) or not shutil.which("stemwords"):
        pytest.skip("needs wamerican and the Snowball stemmer")
    with open(path, encoding="utf-8") as words:
        chosen = [w.strip() for w in words if w.strip().isascii() and w.strip().isalpha() and w.islower()]
    return chosen[::max(1, len(chosen) // count)][:count]


def test_stemmer_chain_matches_the_reference_stemmer():
    words = english_words(1000)
    chain = TeraTransform.factory("STEM_EN<" + __name__ + ".ing")
    expected = subprocess.run(["stemwords", "-l", "english"], input="".join(w + "ing\n" for w in words),
                              capture_output=True, text=True, check=True).stdout.split("\n")
    assert [chain.code(w) for w in words] == expected[:len(words)]
