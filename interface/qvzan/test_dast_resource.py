"""Process-wide resources from Python: settings, thread and part counts,
option tables, mode names, regular expressions, MD5 and the factories."""
import hashlib
import random
import subprocess
import sys
import textwrap

import pytest

import qvzan
from qvzan.dast import DastParallelResource as P
from qvzan.dast import DastResource as R
from qvzan.tera import Algorithm, EvalModel
from reporter_support import default_messages


@pytest.fixture
def messages():
    """The default reporter's messages during the test."""
    with default_messages() as m:
        yield m


def code_of(call, *args):
    """The error code a checked result raises for."""
    with pytest.raises(RuntimeError, match="Function returned error code") as e:
        call(*args)
    return int(str(e.value).rsplit(" ", 1)[1])


def test_fresh_process_defaults_and_parallel_settings():
    script = textwrap.dedent(
        """
        from qvzan.dast import DastResource as R, DastParallelResource as P
        counts = ["build_worker_threads", "multifield_collect_parts", "multifield_eval_parts",
                  "flexform_collect_parts", "flexform_eval_parts"]
        switches = ["single_field_parallel", "flex_region_parallel"]
        print(R.get_bias_base_model(), R.get_var_model(), [R.get_length_bias(n) for n in (0, 3, 6)])
        print([getattr(P, "get_" + c)() for c in counts], [getattr(P, "get_" + s)() for s in switches])
        print([P.set_build_worker_threads(n) for n in (0, -5, 100, 8)], P.get_build_worker_threads())
        P.set_flexform_collect_parts(8)
        P.set_flexform_eval_parts(8)
        P.set_flex_region_parallel(2)
        print(P.get_flexform_collect_parts(), P.get_flexform_eval_parts())
        P.set_flex_region_parallel(1)
        print(P.get_flexform_collect_parts(), P.get_flexform_eval_parts())
        print(P.set_multifield_collect_parts(16), P.get_multifield_collect_parts())
        for call in (lambda: P.set_single_field_parallel(-1), P.get_single_field_parallel):
            try:
                call()
            except RuntimeError as e:
                print(e)
        print(P.set_single_field_parallel(0), P.get_single_field_parallel())
        """
    )
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True).stdout
    assert out.splitlines() == [
        "MAXIMUM UNION [0, 80, 0]",
        "[1, 1, 1, 1, 1] [0, 0]",
        "[1, 1, 64, 8] 8",
        "1 1",
        "8 8",
        "16 16",
        "Function returned error code -1",
        "Function returned error code -1",
        "0 0",
    ]


def test_edit_detect_refusals():
    assert code_of(R.set_edit_detect_min, 10, 5) == -1
    assert code_of(R.set_edit_detect_min, 0, 256) == -1
    assert R.set_edit_detect_min(0, 255) == 0
    assert R.set_edit_detect_dist(0, -3) == 0  # any negative value leaves the method's own
    assert R.set_edit_detect_dist(0, -1) == 0 and R.set_edit_detect_min(0, -1) == 0
    assert R.set_edit_detect_option_transpose(3, 7) == 0
    assert R.set_edit_detect_option_phonetics(3, 1) == 0
    assert R.set_edit_detect_cands(3, -1) == 0
    # Algorithms and models outside their enums never reach a record.
    for algo, model in [(22, 0), (-1, 0), (0, 21), (0, -1)]:
        assert code_of(R.set_edit_detect_algorithm_enum, 0, algo, model) == -1
    assert R.set_edit_detect_algorithm_enum(1, Algorithm.BLOCKEDIT, EvalModel.PARTIAL) == 0
    with pytest.raises(TypeError, match="Expected Algorithm for argument 'algo' at position 1, got str"):
        R.set_edit_detect_algorithm_enum(0, "SEQ", EvalModel.MAXIMUM)


def test_edit_detect_algorithm_names(messages):
    assert R.set_edit_detect_algorithm(0, "prefix") == 0
    assert R.set_edit_detect_algorithm(0, "prefix", "entry") == 0
    assert code_of(R.set_edit_detect_algorithm, 0, "prefix", "nosuch") == -1
    assert R.set_edit_detect_algorithm(0, "nosuch") == 0
    assert "No such mode: 'nosuch' taking default levenshtein\n" in messages
    assert R.set_edit_detect_algorithm(0, "seq", "maximum") == 0


def test_models_and_length_bias():
    for call, name in [(R.set_bias_base_model, "bias"), (R.set_bias_base_model, "SWAP_BIAS"),
                       (R.set_var_model, "VAR"), (R.set_var_model, "nosuch")]:
        assert code_of(call, name) == -1
    assert (R.get_bias_base_model(), R.get_var_model()) == ("MAXIMUM", "UNION")
    assert R.set_bias_base_model("mean") == 0 and R.get_bias_base_model() == "MEAN"
    assert R.set_bias_base_model("MAXIMUM") == 0

    before = [R.get_length_bias(n) for n in range(8)]
    assert R.set_length_bias(3, 6, 20) == 20
    assert [R.get_length_bias(n) for n in range(8)] == before[:3] + [20, 20, 20] + before[6:]
    assert code_of(R.set_length_bias, 3, 6, 256) == -1
    assert code_of(R.set_length_bias, 3, 6, -5) == -5  # stored, then raised
    assert code_of(R.get_length_bias, 4) == -5
    assert code_of(R.get_length_bias, -1) == -1
    assert R.get_length_bias(1000) == R.get_length_bias(255)
    for n in range(3, 6):
        assert R.set_length_bias(n, -1, before[n]) == before[n]
    assert [R.get_length_bias(n) for n in range(8)] == before

    assert (R.default_model("subset"), R.default_model("Suffix"), R.default_model("nosuch")) == (
        "QUERY", "SHORT", "MAXIMUM")


def test_weights_pessimism_dates_and_groups(messages):
    assert R.set_logic_plus_weight(50) == 50
    assert R.set_logic_plus_weight(101) == 50 and R.set_logic_plus_weight(-1) == 50
    assert R.set_logic_plus_weight(80) == 80
    assert code_of(R.set_field_pessimism, 64, 50) == -1
    assert code_of(R.set_field_pessimism, 0, 101) == -1
    assert any("Pessimism 101 is not within valid range 0 <= pessimism <= 100" in m for m in messages)
    assert R.set_field_pessimism(0, 100) == 0 and R.set_field_pessimism(0, 0) == 0
    assert code_of(R.set_geo_detect_half_dist, -1, 5) == -1
    assert code_of(R.set_geo_detect_hit_circle, 10, 5) == -1
    assert R.set_geo_detect_half_dist(0, 1) == 0 and R.set_geo_detect_hit_circle(0, 0) == 0
    # A text that gives no date keeps the reference date in force.
    assert R.set_ref_date("2020-01-15") == 0
    assert code_of(R.set_ref_date, "no date") == -1
    assert R.set_ref_date("") == 0
    assert R.set_default_biggest_group(500) == 500
    assert code_of(R.set_default_biggest_group, -2) == -2
    assert R.set_default_biggest_group(0) == 0


def test_usage_texts_change_nothing():
    P.set_build_worker_threads(3)
    assert P.set_build_worker_threads("?").startswith("DastParallelResource.set_build_worker_threads\n")
    assert P.get_build_worker_threads() == 3
    assert P.set_build_worker_threads(1) == 1
    usage = R.set_default_biggest_group("?")
    assert usage.splitlines()[-1] == "0. value (int)  Value to be set"
    assert R.get_prune_strategy("?").splitlines()[-1] == (
        "3. filter_transform (str, default: )  Transformation for the primary method")
    with pytest.raises(TypeError, match="None not allowed for required argument 'num'"):
        P.set_multifield_eval_parts()
    with pytest.raises(TypeError, match="Expected int for argument 'state' at position 0"):
        P.set_flex_region_parallel("1")


def test_option_tables_and_modes():
    modes = R.get_available_modes()
    assert len(modes) == 19 and modes[0] == "noop" and modes[-1] == "fs_complete"
    assert R.get_recall_options_defaults("NOSUCH") == "" and R.get_build_options_defaults("NOSUCH") == ""
    assert R.get_recall_options_help_strings("NOSUCH") is None
    assert R.get_build_options_help_strings("NOSUCH") is None
    defaults = R.get_recall_options_defaults("edit").split()
    lines = R.get_recall_options_help_strings("EDIT")
    named = [line.split()[1][1:] for line in lines if not line.startswith("Flag ")]
    assert named == [word[1:] for word in defaults[0::2]]
    widths = {line.index("-") for line in lines}
    assert len(widths) == 1  # type names padded to one column
    assert R.get_alias_generator_defaults("email") == R.get_alias_generator_defaults("EMAIL") == (
        "-alias_penalty 5")


def test_alias_generator_unknown(messages):
    assert R.get_alias_generator_defaults("nosuch") is None
    assert any("Unrecognized Alias Generator: 'nosuch'" in m for m in messages)


def test_md5_equals_md5sum():
    rng = random.Random(20261216)
    alphabet = [chr(c) for c in list(range(32, 127)) + list(range(0xA0, 0x2FF)) + [0x4E2D, 0x1F600]]
    texts = ["", "abc"] + ["".join(rng.choice(alphabet) for _ in range(rng.randint(0, 80))) for _ in range(50)]
    assert R.getMD5hash("") == "D41D8CD98F00B204E9800998ECF8427E"
    assert R.getMD5hash("abc") == "900150983CD24FB0D6963F7D28E17F72"
    for text in texts:
        out = subprocess.run(["md5sum"], input=text.encode(), capture_output=True, check=True).stdout
        assert R.getMD5hash(text) == out.split()[0].decode().upper(), text
        assert R.getMD5hash(text) == hashlib.md5(text.encode()).hexdigest().upper()


PATTERNS = [
    ("[0-9]+", "a12b345c6 7"),
    ("[a-z]+", "Hello wide World, bye"),
    ("\\b\\w", "one two  three"),
    ("[A-Z][a-z]+", "Anna met Bob and CLARA and Dee"),
    ("[a-z]([0-9])", "a1 b22 c3 44 d5"),
    ("([0-9]+)-", "10-20-30 40-"),
    ("[äöü]+", "Mädchen möchten Übung üben"),
    ("(\\S+)@", "x@y ab@cd @z q@"),
]


@pytest.mark.parametrize("pattern,text", PATTERNS)
def test_detect_regexp_equals_pcregrep(pattern, text):
    group = "-o1" if "(" in pattern else "-o"
    out = subprocess.run(["pcregrep", "-u", group, pattern], input=text.encode(), capture_output=True,
                         check=True).stdout.decode()
    assert R.detect_regexp(pattern, text) == "|".join(out.splitlines())


def test_detect_regexp_failures(messages):
    with pytest.raises(RuntimeError, match="Function returned no string"):
        R.detect_regexp("x*", "abc")  # empty matches end the scan
    assert R.detect_regexp("x*", "axxbx") == "xx|x"
    with pytest.raises(RuntimeError, match="Function returned no string"):
        R.detect_regexp("[0-9]", "abc")
    with pytest.raises(RuntimeError, match="Function returned no string"):
        R.detect_regexp("(a)(b)", "ab")
    assert any("Expected at most one capturing group in regular expression '(a)(b)' but found 2" in m
               for m in messages)
    with pytest.raises(RuntimeError, match="Function returned no string"):
        R.detect_regexp("(", "x")
    assert any(m.startswith("Could not parse regular expression '('") for m in messages)


def test_detector_and_strategy_factories():
    with pytest.raises(ValueError, match="Expected 2 entries in 'penalties' and 'transformations', got 1 and 2"):
        R.get_regex_detector(["a", "b"], [1], [None, None])
    with pytest.raises(RuntimeError, match="No ZAN_MODULE registered for type 'DastDetectorInterface'"):
        R.get_regex_detector(["a", "(b)"], [1, 2], [None, "lower"])
    with pytest.raises(TypeError, match="Expected list\\[int\\] for argument 'penalties'"):
        R.get_regex_detector(["a"], (1,), [None])
    with pytest.raises(TypeError, match="Expected str at index 0 of argument 'expressions'"):
        R.get_regex_detector([3], [1], [None])
    with pytest.raises(OverflowError):
        R.get_regex_detector(["a"], [2**40], [None])
    with pytest.raises(TypeError, match="Expected TeraMap for argument 'map' at position 0, got int"):
        R.get_geo_detector(1, "locations.txt")
    with pytest.raises(TypeError, match="Expected DastBaseMethod for argument 'filter' at position 0, got str"):
        R.get_prune_strategy("a", "b")


def test_factories_refuse_stale_and_deleted_arguments():
    """A map view whose owner was deleted is refused before the kernel reads
    it (it was read after the free before); a deleted field method as well."""
    from crash_support import run_isolated
    run_isolated(textwrap.dedent("""
        from qvzan.dast import DastBaseMethod, DastResource as R
        from qvzan.tera import TeraEdit, TeraMapConfig
        e = TeraEdit.from_list(["a", "b"], TeraMapConfig().compile())
        view = e.get_tera_map()
        e.delete()
        try:
            R.get_geo_detector(view, "locations.txt")
        except RuntimeError as error:
            assert str(error) == "Stale TeraMap object", error
        else:
            raise AssertionError("a stale map was accepted")
        gone, kept = DastBaseMethod.create_base_method("edit"), DastBaseMethod.create_base_method("edit")
        R.get_prune_strategy(gone, DastBaseMethod.create_base_method("edit"))  # takes both over
        for a, b in ((gone, kept), (kept, gone)):
            try:
                R.get_prune_strategy(a, b)
            except ValueError as error:
                assert str(error) == "Invalid DastBaseMethod object", error
            else:
                raise AssertionError("a deleted method was accepted")
        print("ok")
    """))
