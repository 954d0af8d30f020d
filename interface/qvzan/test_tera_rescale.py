"""Quality rescale tables from Python."""
import pytest

from qvzan.tera import RescaleShape, TeraRescale
from reporter_support import default_messages

OUT = -1000000
CUSTOM_300 = ";".join("300" if q == 7 else str(q) for q in range(256))


@pytest.fixture
def warnings():
    with default_messages() as m:
        yield m


# (shape, threshold, penalty, custom, keep_perfect), {quality: value}, monotonic
CASES = [
    ((1, None, 0, None, False), {0: 0, 189: 0, 190: 190, 255: 255}, 1),
    ((1, 190, 10, None, False), {189: 0, 190: 180}, 1),
    ((3, 100, 0, None, False), {0: OUT, 99: OUT, 100: 100}, 1),
    ((4, 100, 0, None, False), {50: 255, 99: 255, 100: OUT, 255: OUT}, 0),
    ((4, -5, 0, None, False), {0: OUT, 255: OUT}, 1),
    ((6, 0, 0, None, False), {q: q for q in range(256)}, 1),
    ((6, 128, 0, None, False), {0: 0, 127: 0, 128: 0, 129: 2, 255: 255}, 1),
    ((2, 200, 20, None, False), {**{q: 180 for q in range(200)}, 200: 180, 255: 235}, 1),
    ((5, 190, 0, CUSTOM_300, False), {6: 6, 7: 255, 8: 8}, 0),
    ((0, 190, 50, None, True), {0: 0, 254: 204, 255: 255}, 1),
    ((0, 190, 50, None, False), {100: 50, 255: 205}, 1),
]


@pytest.mark.parametrize("params, values, monotonic", CASES)
def test_shapes(params, values, monotonic):
    shape, threshold, penalty, custom, keep = params
    r = TeraRescale.create_shape(shape, threshold, penalty, custom, keep_perfect=keep)
    assert {q: r.rescale(q) for q in values} == values
    assert r.check_monotonicity() == monotonic


def test_shape_arguments():
    assert TeraRescale.create_shape(RescaleShape.FILTER, 100).rescale(99) == OUT
    assert TeraRescale.create_shape(3, threshold=100).rescale(99) == OUT
    with pytest.raises(TypeError, match="None not allowed for required argument 'shape'"):
        TeraRescale.create_shape()
    with pytest.raises(TypeError, match=r"^Expected RescaleShape for argument 'shape' at position 0, got str$"):
        TeraRescale.create_shape("FILTER")
    with pytest.raises(TypeError):
        TeraRescale()
    assert TeraRescale.create_shape("?").startswith("TeraRescale.create_shape\n")


def test_no_table_warns_then_raises(warnings):
    for args, text in [((5, 190, 0, ";".join(["1"] * 255)), "Cannot instantiate custom rescale without rescale values"),
                       ((5,), "Cannot instantiate custom rescale without rescale values"),
                       ((6, 300), "threshold 300 is above 255"),
                       ((-1,), "Cannot instantiate rescale: Shape 'UNKNOWN' is unknown")]:
        warnings.clear()
        with pytest.raises(RuntimeError, match=r"^Function returned no object$"):
            TeraRescale.create_shape(*args)
        assert any(text in m for m in warnings), (args, warnings)
    warnings.clear()
    with pytest.raises(RuntimeError, match=r"^Function returned no object$"):
        TeraRescale.create_shape(9)
    assert warnings == []


def test_quality_range_and_delete():
    r = TeraRescale.create_shape(0)
    for q in [256, -1, 1000]:
        with pytest.raises(ValueError, match=r"^Quality %d is outside 0 to 255$" % q):
            r.rescale(q)
    r.delete()
    r.delete()
    with pytest.raises(ValueError, match="Invalid TeraRescale object"):
        r.rescale(1)
