#!/usr/bin/env python3
"""Expected fields of the JSON inputs, read with Python's json module.

Usage: json_fields.py FILE lines|document FIELD...
Each field is a member name of the record. Prints one line per record: the
field texts joined by TAB, a missing one as the two characters \\N. A string
gives its text, a number its JSON text, a boolean 1 or 0, null nothing
(missing); an array its elements' texts joined by "|" (null as empty); an
object is missing. A "document" file holds {"records": [...]}.
"""
import json
import sys


def scalar(v):
    if v is None:
        return None
    if isinstance(v, bool):
        return "1" if v else "0"
    if isinstance(v, str):
        return v
    if isinstance(v, (int, float)):
        return json.dumps(v)
    raise ValueError("not a scalar")


def text(v):
    if isinstance(v, list):
        parts = []
        for e in v:
            s = scalar(e)
            parts.append("" if s is None else s)
        return "|".join(parts)
    return scalar(v)


def main():
    path, kind, names = sys.argv[1], sys.argv[2], sys.argv[3:]
    with open(path, encoding="utf-8") as f:
        if kind == "lines":
            records = [json.loads(line) for line in f if line.strip()]
        else:
            records = json.load(f)["records"]
    for rec in records:
        out = []
        for n in names:
            try:
                s = text(rec.get(n))
            except ValueError:
                s = None
            out.append("\\N" if s is None else s)
        sys.stdout.write("\t".join(out) + "\n")


main()
