"""The module as tools see it: a signature for every public callable (read
from the usage texts), a one-line doc for every class and method, with blocks
on every type that owns a kernel object, and kernel text that is not UTF-8."""
import enum
import inspect
import pydoc
import re
import types

import pytest
import qvzan
from qvzan import dast, tera
from qvzan.dast import CallMode, DareMultiQuery, DastBase, DastBaseMethod, DastResult, DastSession, DastSessionManager
from qvzan.tera import (RescaleShape, TeraAuto, TeraEdit, TeraIndex, TeraMapConfig, TeraMulti,
                        TeraMultiAlias, TeraResult, TeraScanGraph, TeraTransform, TeraWord, TeraWords)

MODULES = (qvzan, tera, dast)
SPECIAL = ("__enter__", "__exit__", "__len__", "__getitem__")
PARAMETER = re.compile(r"^(\d+\. |   \w+= )")


def binding_types():
    for module in MODULES:
        for name, obj in sorted(module.__dict__.items()):
            if isinstance(obj, type) and not issubclass(obj, enum.Enum) and not name.startswith("_"):
                yield obj


def public_callables():
    """(qualified name, callable): the functions and classes of the three
    modules and the methods of the binding classes."""
    for module in MODULES:
        for name, obj in sorted(module.__dict__.items()):
            if name.startswith("_") or isinstance(obj, types.ModuleType) or not callable(obj):
                continue
            yield "%s.%s" % (module.__name__, name), obj
            if isinstance(obj, type) and not issubclass(obj, enum.Enum):
                for attr in obj.__dict__:
                    member = getattr(obj, attr)
                    if callable(member) and (not attr.startswith("_") or attr in SPECIAL):
                        yield "%s.%s.%s" % (module.__name__, name, attr), member


CALLABLES = list(public_callables())


def test_every_public_callable_has_a_signature():
    failed = []
    for name, obj in CALLABLES:
        try:
            inspect.signature(obj)
        except (TypeError, ValueError) as e:
            failed.append("%s: %s" % (name, e))
    assert not failed
    assert len(CALLABLES) > 550


def test_every_class_and_method_has_a_one_line_doc():
    missing = []
    for name, obj in CALLABLES:
        doc = obj.__doc__ or ""
        if isinstance(obj, type):
            summary = doc.split("\n")[0]
        else:
            # A usage text: the call's name, then what it does, then the parameters.
            lines = doc.split("\n")
            summary = lines[1] if len(lines) > 1 and not PARAMETER.match(lines[1]) else ""
        if not summary.strip():
            missing.append(name)
    assert not missing


@pytest.mark.parametrize("call, expected", [
    (tera.TeraMapConfig, "(charset=None)"),
    (tera.TeraMapConfig.set_map, "(self, to, from_, /)"),
    (TeraMapConfig().set_map, "(to, from_, /)"),
    (qvzan.ace_trace, "(trace, /, value=1)"),
    (tera.TeraResult, "(string=None, min_value=50, num_cands=10, max_dist=255)"),
    (tera.TeraRescale.create_shape, "(shape, /, threshold=190, penalty=0, custom=None, *, keep_perfect=False)"),
    (DastBase.__exit__, "(self, exc_type, exc_value, traceback, /)"),
])
def test_signatures_follow_the_usage_texts(call, expected):
    assert str(inspect.signature(call)) == expected


def test_signatures_bind_as_the_calls_do():
    # Positional only before "/", by keyword after it.
    sig = inspect.signature(tera.TeraResult)
    assert sig.bind("q", num_cands=3).arguments == {"string": "q", "num_cands": 3}
    r = tera.TeraResult("q", num_cands=3)
    assert r.get_string() == "q"
    with pytest.raises(TypeError):
        inspect.signature(tera.TeraMapConfig.set_map).bind(TeraMapConfig(), to="a", from_="b")


def test_help_shows_signature_and_doc():
    text = pydoc.render_doc(tera.TeraMapConfig, renderer=pydoc.plaintext)
    assert "TeraMapConfig(charset=None)" in text
    assert "A recipe of character mappings, compiled into a TeraMap." in text
    assert "set_map(self, to, from_, /)" in text
    # The usage text stays the doc and the answer to "?".
    assert tera.TeraMapConfig.set_map.__doc__ == TeraMapConfig().set_map("?")
    assert tera.TeraMapConfig.__doc__.startswith("A recipe of character mappings")
    assert "\n0. charset (str, default: None)" in tera.TeraMapConfig.__doc__


# with blocks -------------------------------------------------------------------

def upper(text):
    return text.upper()


@pytest.fixture(scope="module")
def cfg():
    return TeraMapConfig().compile()


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    d = tmp_path_factory.mktemp("with")
    (d / "log.txt").write_text("new york\nnew york city\n")
    return d


# Every type that owns a kernel object, made the cheapest way.
OWNERS = {
    "TeraAuto": lambda cfg, d: TeraAuto(cfg),
    "TeraEdit": lambda cfg, d: TeraEdit(cfg),
    "TeraIndex": lambda cfg, d: TeraIndex(),
    "TeraMapConfig": lambda cfg, d: TeraMapConfig(),
    "TeraMap": lambda cfg, d: TeraMapConfig().compile(),
    "TeraMulti": lambda cfg, d: TeraMulti(cfg),
    "TeraMultiAlias": lambda cfg, d: TeraMultiAlias(cfg, str(d / "log.txt"), str(d / "aliases.txt")),
    "TeraWord": lambda cfg, d: TeraWord("word", cfg),
    "TeraWords": lambda cfg, d: TeraWords(["a", "b"], cfg),
    "TeraRescale": lambda cfg, d: tera.TeraRescale.create_shape(RescaleShape.RESCALE),
    "TeraResult": lambda cfg, d: TeraResult(),
    "TeraScanGraph": lambda cfg, d: TeraScanGraph(0, "a b"),
    "TeraTransform": lambda cfg, d: TeraTransform.factory(__name__ + ".upper"),
    "DareMultiQuery": lambda cfg, d: DareMultiQuery(2),
    "DastResult": lambda cfg, d: DastResult(2),
    "DastBase": lambda cfg, d: DastBase(["A", "B"]),
    "DastSessionManager": lambda cfg, d: DastSessionManager(),
    "DastBaseMethod": lambda cfg, d: DastBaseMethod.create_base_method("edit"),
}


def test_the_table_covers_every_owning_type():
    owning = {t.__name__ for t in binding_types() if "delete" in t.__dict__}
    assert owning == set(OWNERS) | {"DastSession"}  # sessions: test_dast_session


# Types whose every method takes arguments: a call that needs the object.
PROBES = {
    "DastBaseMethod": lambda o: lambda: o.configure_recall_options(""),
    "TeraTransform": lambda o: lambda: o.code("x"),
}


def probe(obj):
    """A call of an instance method of obj's type that needs no argument."""
    if type(obj).__name__ in PROBES:
        return PROBES[type(obj).__name__](obj)
    for name, value in type(obj).__dict__.items():
        if name.startswith("_") or name == "delete" or type(value).__name__ != "method_descriptor":
            continue
        params = list(inspect.signature(value).parameters.values())[1:]
        if all(p.default is not p.empty or p.kind is p.VAR_KEYWORD for p in params):
            return getattr(obj, name)
    raise AssertionError("no method without arguments on %s" % type(obj).__name__)


@pytest.mark.parametrize("type_name", sorted(OWNERS))
def test_with_releases_the_kernel_object(type_name, cfg, files):
    obj = OWNERS[type_name](cfg, files)
    method = probe(obj)
    with obj as entered:
        assert entered is obj
        method()  # usable inside the block
    with pytest.raises(ValueError, match="Invalid %s object" % type_name):
        method()
    obj.delete()  # once more: nothing left to release
    # An exception in the block still releases the object and is not swallowed.
    other = OWNERS[type_name](cfg, files)
    with pytest.raises(KeyError):
        with other:
            raise KeyError("inside")
    with pytest.raises(ValueError, match="Invalid %s object" % type_name):
        probe(other)()


# Text that is not UTF-8 ------------------------------------------------------------

def test_latin1_records_read_as_escaped_bytes(tmp_path):
    # A base built from a Latin-1 file as it is: its field texts come back with
    # the bytes that are not UTF-8 as lone surrogates (no UnicodeDecodeError),
    # and such a str searches for the same bytes.
    path = tmp_path / "data.txt"
    path.write_bytes(b"Caf\xe9 Noir\tRue\nBrasserie\tGro\xdfe Stra\xdfe\nPlain\tStreet\n")
    b = DastBase(["name", "street"], access_dir=str(tmp_path))
    for f in ("name", "street"):
        assert b.assign(f, "advanced|changing|full|original") == 0
        b.configure_term(f, tera.TeraMap.get_debug_map())
    assert b.make(str(path)) == 0 and b.make_all_access() == 0
    with DastSession(b) as s:
        assert s.add_session_field("name", "name") == 0 and s.add_session_field("street", "street") == 0
        s.create_default_combination()
        with s.search(["Caf\udce9 Noir", "Rue"], [CallMode.APPROX] * 2) as r:
            assert [list(sugg) for sugg in r] == [["Caf\udce9 Noir", "Rue"]]
            assert r[0][0].encode("utf-8", "surrogateescape") == b"Caf\xe9 Noir"
    b.delete()


def test_escaped_bytes_round_trip_through_a_result():
    r = DastResult(1)
    r.add_suggs(1)
    s = r.get_sugg(0)
    s.set_rep(0, "Gr\udcfc\udcdfe")
    assert s.get_field_rep(0) == "Gr\udcfc\udcdfe"
    # Other lone surrogates are no bytes of any text: refused as before.
    with pytest.raises(UnicodeEncodeError):
        s.set_rep(0, "\ud800")
