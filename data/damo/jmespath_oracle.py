#!/usr/bin/env python3
"""Reference answers for the JMESPath tests, from the Python jmespath module.

Reads a JSON file {"documents": [...], "expressions": [...]} and prints, for
every document and then every expression, one JSON line: {"value": V} or
{"error": "ErrorClassName"}.
"""
import json
import sys

import jmespath

with open(sys.argv[1], encoding="utf-8") as f:
    cases = json.load(f)
for doc in cases["documents"]:
    for expr in cases["expressions"]:
        try:
            out = {"value": jmespath.search(expr, doc)}
        except Exception as e:  # every failure counts as a failure
            out = {"error": type(e).__name__}
        print(json.dumps(out))
