"""The kernel's text transformations from Python."""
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
