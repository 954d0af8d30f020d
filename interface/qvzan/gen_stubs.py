"""Writes the typed stub package qvzan-stubs from the built module: the
signatures come from the usage texts the functions and methods answer "?"
with, the enums and record classes from the classes themselves.

usage: gen_stubs.py OUTPUT_DIR   (with the built qvzan importable)
"""
import enum
import inspect
import os
import re
import sys
import types

import qvzan

POSITIONAL = re.compile(r"^(\d+)\. (\w+) \(([^,)]+)(, default: (.*?))?\)(  .*)?$")
KEYWORD = re.compile(r"^   (\w+)= \(([^,]+), default: (.*?)\)(  .*)?$")

# Results are not part of the usage texts.
RESULTS = {
    "ace_traces": "list[tuple[str, int]]",
    "ace_timers": "list[tuple[str, int, int, float, int, str]]",
    "get_sec": "float",
    "time": "float",
}
PLAIN = {"str": "str", "int": "int", "double": "float", "bool": "bool", "list[str]": "list[str | None]",
         "list[int]": "list[int]", "Python object": "Any"}


def annotation(text, known):
    if text in PLAIN:
        return PLAIN[text]
    if text in known:
        USED.add(text)
        return known[text] + " | int" if known[text].endswith("Option") or known[text] in ENUMS else known[text]
    return "Any"


ENUMS = set()
USED = set()  # the known names the stub being written refers to
HOME = {}  # name -> the module that defines it
BASETYPE = 1 << 10  # the type flag of classes that may be subclassed


def signature(usage, known, self_name=None):
    """Parameters of a usage text: required ones positional-only."""
    required, optional, keywords = [], [], []
    for line in usage.split("\n")[1:]:
        m = POSITIONAL.match(line)
        if m:
            kind = annotation(m.group(3), known)
            if m.group(4) is None:
                required.append("%s: %s" % (m.group(2), kind))
            else:
                optional.append("%s: %s | None = ..." % (m.group(2), kind))
            continue
        m = KEYWORD.match(line)
        if m:
            keywords.append("%s: %s | None = ..." % (m.group(1), annotation(m.group(2), known)))
    params = ([self_name] if self_name else []) + required
    if required or self_name:
        params.append("/")
    params += optional
    if keywords:
        params += ["*"] + keywords
    return ", ".join(params)


def function_stub(name, fn, known, indent="", self_name=None):
    usage = fn.__doc__ or ""
    result = RESULTS.get(name, "int" if name.startswith(("ace_", "qv_", "get_", "make_")) else "Any")
    return "%sdef %s(%s) -> %s: ...\n" % (indent, name, signature(usage, known, self_name), result)


def module_stub(module, known):
    USED.clear()
    out = ["from enum import IntEnum\nfrom typing import Any, final\n\n"]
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
                body.append("    def __init__(self, *args: Any, **kwargs: Any) -> None: ...\n")
            for attr, value in obj.__dict__.items():
                if isinstance(value, types.MemberDescriptorType):
                    body.append("    @property\n    def %s(self) -> Any: ...\n" % attr)
                elif isinstance(value, types.ClassMethodDescriptorType):
                    body.append("    @classmethod\n" + function_stub(attr, value, known, "    ", "cls"))
                elif isinstance(value, staticmethod):
                    body.append("    @staticmethod\n" + function_stub(attr, value.__func__, known, "    "))
                elif callable(value) and not attr.startswith("__"):
                    body.append(function_stub(attr, value, known, "    ", "self"))
            out += body or ["    ...\n"]
            out.append("\n")
        elif callable(obj):
            out.append(function_stub(name, obj, known))
    # Names of the other modules (a reporter in tera, a model enum in qvzan),
    # imported without being re-exported.
    imports = ["from %s import %s\n" % ("qvzan" if HOME[n] is qvzan else "qvzan." + HOME[n].__name__, n)
               for n in sorted(USED) if HOME[n] is not module]
    if imports:
        out.insert(1, "".join(imports) + "\n")
    return "".join(out)


def main():
    target = os.path.join(sys.argv[1], "qvzan-stubs")
    os.makedirs(target, exist_ok=True)
    known = {}
    for module in (qvzan.tera, qvzan.dast, qvzan):
        for name, obj in module.__dict__.items():
            if isinstance(obj, type):
                known[name] = name
                HOME[name] = module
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
