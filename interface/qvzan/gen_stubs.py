"""Writes the typed stub package qvzan-stubs from the built module: the
signatures come from the usage texts the functions and methods answer "?"
with, the enums and record classes from the classes themselves.

usage: gen_stubs.py OUTPUT_DIR   (with the built qvzan importable)
"""
import enum
import inspect
import keyword
import os
import re
import sys
import types

import qvzan

POSITIONAL = re.compile(r"^(\d+)\. (\w+) \(([^,)]+)(, default: (.*?))?\)(  .*)?$")
KEYWORD = re.compile(r"^   (\w+)= \(([^,]+), default: (.*?)\)(  .*)?$")

# Results are not part of the usage texts: each function's table row names
# its result type, and the module lists them in _result_types.
PLAIN = {"str": "str", "int": "int", "double": "float", "bool": "bool", "list[str]": "list[str | None]",
         "list[int]": "list[int]", "Python object": "Any"}


HERE = ["qvzan"]  # the module whose stub is being written


def annotation(text, known):
    if text in PLAIN:
        return PLAIN[text]
    if text not in known:
        return "Any"
    # A type of another module is named through the package (dast takes
    # qvzan.AceReporter, the top module dast.FeatureSet).
    home, here = known[text], HERE[0]
    if home == here:
        name = text
    elif here == "qvzan":
        name = "%s.%s" % (home, text)
    else:
        name = "qvzan.%s" % text if home == "qvzan" else "qvzan.%s.%s" % (home, text)
    return name + " | int" if text.endswith("Option") or text in ENUMS else name


ENUMS = set()
BASETYPE = 1 << 10  # the type flag of classes that may be subclassed


def signature(usage, known, self_name=None):
    """Parameters of a usage text: required ones positional-only."""
    required, optional, keywords = [], [], []
    spelt_by_kwargs = False
    for line in usage.split("\n")[1:]:
        m = POSITIONAL.match(line)
        if m:
            kind = annotation(m.group(3), known)
            if m.group(4) is None:
                # A required parameter is positional only, so a name that is
                # a Python keyword ("from" of TeraMapConfig.set_map) can be
                # spelt with a trailing underscore.
                name = m.group(2) + "_" if keyword.iskeyword(m.group(2)) else m.group(2)
                required.append("%s: %s" % (name, kind))
            else:
                optional.append("%s: %s | None = ..." % (m.group(2), kind))
            continue
        m = KEYWORD.match(line)
        if m:
            # Session context: a keyword-only name that is a Python keyword
            # ("global" of DastSession.dedup_context) cannot be spelt in a
            # stub; it is reached through **kwargs.
            if keyword.iskeyword(m.group(1)):
                spelt_by_kwargs = True
                continue
            keywords.append("%s: %s | None = ..." % (m.group(1), annotation(m.group(2), known)))
    params = ([self_name] if self_name else []) + required
    if required or self_name:
        params.append("/")
    params += optional
    if keywords:
        params += ["*"] + keywords
    if spelt_by_kwargs:
        params.append("**kwargs: Any")
    return ", ".join(params)


def qualify(text, known):
    """A result type text with the binding types named from the module
    being written (an IntEnum result stays the enum)."""
    def name(m):
        word = m.group(0)
        if word not in known:
            return word
        home, here = known[word], HERE[0]
        if home == here:
            return word
        if here == "qvzan":
            return "%s.%s" % (home, word)
        return "qvzan.%s" % word if home == "qvzan" else "qvzan.%s.%s" % (home, word)
    return re.sub(r"[A-Za-z_]\w*", name, text)


def function_stub(name, fn, known, results, indent="", self_name=None, owner=None):
    usage = fn.__doc__ or ""
    key = "%s.%s" % (owner, name) if owner else name
    result = results.get(key, "Any")
    result = owner if result == "Self" else qualify(result, known)
    return "%sdef %s(%s) -> %s: ...\n" % (indent, name, signature(usage, known, self_name), result)


def module_stub(module, known):
    HERE[0] = module.__name__
    results = module.__dict__.get("_result_types", {})
    out = ["from enum import IntEnum\nfrom types import TracebackType\nfrom typing import Any, final\n\n"]
    if module is not qvzan:
        out.insert(0, "import qvzan\n")
    for name, obj in module.__dict__.items():
        if name.startswith("_") or isinstance(obj, types.ModuleType):
            continue
        if isinstance(obj, type) and issubclass(obj, enum.IntEnum):
            out.append("class %s(IntEnum):\n" % name)
            out += ["    %s = %d\n" % (m.name, m.value) for m in obj]
            out.append("\n")
        elif isinstance(obj, type):
            if not obj.__flags__ & BASETYPE:
                out.append("@final\n")
            out.append("class %s:\n" % name)
            body = []
            if "__init__" in obj.__dict__:
                # The constructor's usage text follows the one-line
                # description in the class doc.
                usage = (obj.__doc__ or "").partition("\n\n")[2]
                params = signature(usage, known, "self") if usage else "self, *args: Any, **kwargs: Any"
                body.append("    def __init__(%s) -> None: ...\n" % params)
            for attr, value in obj.__dict__.items():
                if isinstance(value, types.MemberDescriptorType):
                    kind = qualify(results.get("%s.%s" % (name, attr), "Any"), known)
                    body.append("    @property\n    def %s(self) -> %s: ...\n" % (attr, kind))
                elif isinstance(value, types.ClassMethodDescriptorType):
                    body.append("    @classmethod\n" + function_stub(attr, value, known, results, "    ", "cls", name))
                elif isinstance(value, staticmethod):
                    body.append("    @staticmethod\n" + function_stub(attr, value.__func__, known, results, "    ",
                                                                       None, name))
                elif attr == "__enter__":  # dast objects in with blocks
                    body.append("    def __enter__(self) -> %s: ...\n" % name)
                elif attr == "__exit__":
                    body.append("    def __exit__(self, exc_type: type[BaseException] | None, exc_value: BaseException | None,"
                                " traceback: TracebackType | None, /) -> None: ...\n")
                elif callable(value) and (not attr.startswith("__") or attr in ("__len__", "__getitem__")):
                    body.append(function_stub(attr, value, known, results, "    ", "self", name))
            out += body or ["    ...\n"]
            out.append("\n")
        elif callable(obj):
            out.append(function_stub(name, obj, known, results))
    return "".join(out)


def main():
    target = os.path.join(sys.argv[1], "qvzan-stubs")
    os.makedirs(target, exist_ok=True)
    known = {}
    for module in (qvzan.tera, qvzan.dast, qvzan):
        for name, obj in module.__dict__.items():
            if isinstance(obj, type):
                known[name] = module.__name__
                if issubclass(obj, enum.IntEnum):
                    ENUMS.add(name)
    files = {"__init__.pyi": module_stub(qvzan, known).replace(
                 "from typing import Any, final\n", "from typing import Any, final\n\nfrom . import dast as dast, tera as tera\n", 1),
             "tera.pyi": module_stub(qvzan.tera, known),
             "dast.pyi": module_stub(qvzan.dast, known)}
    for name, text in files.items():
        with open(os.path.join(target, name), "w") as f:
            f.write(text)


if __name__ == "__main__":
    main()
