"""Record search end to end with qvzan alone: the ISO 3166-2 subdivisions of
Debian's iso-codes (iso_3166-2.json joined with the country names of
iso_3166-1.json: code, name, type, country) are built into a base from
Python, a session is configured over its four fields and searched with
misspelt queries: the ranked suggestions of a few demo queries, then the
accuracy over 500 seeded misspellings of names with the country right.

usage: record_search.py [--iso DIR] [--base DIR] [--queries FILE] [--typed FILE]

--iso: the iso-codes JSON directory (default /usr/share/iso-codes/json);
--base: search the base that `record_search --keep --dir DIR` left in DIR
(its base file, access files and session template) instead of building one;
--queries: TAB-separated lines "name<TAB>country<TAB>code" to search instead
of the script's own draw; for each the first code found is printed;
--typed: the typed queries of data/places/typed-queries.tsv ("query TAB
expected code"), searched as record_search searches a typed line, with the
share right first. The base this script builds has the edit method alone on
every field and no other names; record_search's (--base) searches names and
countries by the edit and the words method and knows their other names.
"""
import argparse
import json
import os
import random
import sys
import tempfile
import time

from qvzan.dast import CallMode, DastBase, DastSession
from qvzan.tera import TeraMapConfig

FIELDS = ["CODE", "NAME", "TYPE", "COUNTRY"]


def clean(text):
    """A text fit for a TAB-separated line: TABs and line ends become blanks."""
    return text.replace("\t", " ").replace("\n", " ").replace("\r", " ")


def read_records(iso_dir):
    with open(os.path.join(iso_dir, "iso_3166-1.json"), encoding="utf-8") as f:
        countries = {c["alpha_2"]: c["name"] for c in json.load(f)["3166-1"]}
    with open(os.path.join(iso_dir, "iso_3166-2.json"), encoding="utf-8") as f:
        subdivisions = json.load(f)["3166-2"]
    records = []
    for s in subdivisions:
        code, name = clean(s.get("code", "")), clean(s.get("name", ""))
        if code and name:
            records.append((code, name, clean(s.get("type", "")), clean(countries.get(code.split("-")[0], ""))))
    return records


def search_map():
    """Letters compared without case and accents, digits and blanks."""
    config = TeraMapConfig()
    config.set_tokens("A-Z0-9 ")
    config.map_upper()
    config.deaccentuate()
    config.map_spaces()
    config.map_whitespaces()
    return config.compile()


def session_config():
    fields = "".join("\t%s\t{\n\t\tBUILD_FIELD\t%s\n\t}\n" % (f.lower(), f) for f in FIELDS)
    return ("FIELDS\t{\n%s}\nCOMBINATIONS\t{\n\tall\t{\n\t\tFIXED_CONFIG\t{\n\t\t\tLOGIC\t"
            "(code&name&type&country)\n\t\t}\n\t}\n}\n" % fields)


def build(records, directory):
    source = os.path.join(directory, "subdivisions.tsv")
    with open(source, "w", encoding="utf-8") as f:
        f.writelines("\t".join(r) + "\n" for r in records)
    base = DastBase(FIELDS, access_dir=directory)
    text_map = search_map()
    for name in FIELDS:
        base.assign(name, "advanced|changing|full|original")
        base.configure_term(name, text_map)  # the edit method over the map
    base.make(source)
    base.make_all_access()
    return base


def load(directory):
    """The base record_search left in directory, with its access files."""
    base = DastBase(FIELDS)
    base.load(os.path.join(directory, "subdivisions.qvd"), 1)
    for f in FIELDS:
        base.load_field_access(f, os.path.join(directory, "subdivisions.%s.tera.acc" % f), 1)
    return base


def search(session, name, country, n):
    """The first n suggestions of name (approx) and country (approx, when given)."""
    modes = [CallMode.EMPTY, CallMode.APPROX, CallMode.EMPTY, CallMode.APPROX if country else CallMode.EMPTY]
    try:
        result = session.search(["", name, "", country], modes)
    except RuntimeError:
        return []
    hits = []
    for i in range(min(n, result.get_num_suggs())):
        s = result.get_sugg(i)
        hits.append((s.get_quality(), [s.get_field_rep(f) for f in range(len(FIELDS))]))
    result.delete()
    return hits


def typed_search(session, line, n):
    """The first n suggestions for a line as people type it, as record_search
    searches it: the whole line as a name, and when it holds a comma also
    "name, country" and "country, name" (split at the last comma); each record
    once at its best quality, best first (ties in the order of the tries)."""
    tries = [(line.strip(), "")]
    head, comma, tail = line.rpartition(",")
    if comma and head.strip() and tail.strip():
        tries += [(head.strip(), tail.strip()), (tail.strip(), head.strip())]
    best = {}
    for name, country in tries:
        for quality, f in search(session, name, country, n):
            if f[0] not in best or quality > best[f[0]][0]:
                best[f[0]] = (quality, f)
    # dicts keep the order of first appearance; sorted is stable.
    return sorted(best.values(), key=lambda h: -h[0])[:n]


def typed_figure(session, path):
    with open(path, encoding="utf-8") as f:
        lines = [line.rstrip("\n").split("\t") for line in f if line.strip() and not line.startswith("#")]
    first = five = 0
    t0 = time.perf_counter()
    for query, code in (line[:2] for line in lines):
        codes = [f[0] for _, f in typed_search(session, query, 5)]
        first += bool(codes) and codes[0] == code
        five += code in codes
    n = max(len(lines), 1)
    print("\n%d typed queries (reordered, partial, other-language, country-qualified):" % len(lines))
    print("  record first %.1f%%, in the first five %.1f%% (%.2f ms a query)"
          % (100.0 * first / n, 100.0 * five / n, 1000.0 * (time.perf_counter() - t0) / n))


def show(session, name, country, n):
    print("%s%s%s" % (name, " in " if country else "", country))
    hits = search(session, name, country, n)
    if not hits:
        print("   (no suggestion)")
    for rank, (quality, f) in enumerate(hits, 1):
        print("  %d. %3d  %-8s %-28s %-16s %s" % (rank, quality, f[0], f[1], f[2], f[3]))


def misspell(name, rng):
    """One seeded edit of a name: a deletion, a substitution by another letter
    or a swap of two different neighbours; the name itself when too short."""
    if len(name) < 3:
        return name
    for _ in range(20):
        c = list(name)
        at = rng.randrange(len(c))
        kind = rng.randrange(3)
        if kind == 0:
            del c[at]
        elif kind == 1:
            letter = chr(ord("a") + rng.randrange(26))
            if c[at] in (letter, " "):
                continue
            c[at] = letter
        else:
            if at + 1 >= len(c) or c[at] == c[at + 1]:
                continue
            c[at], c[at + 1] = c[at + 1], c[at]
        out = "".join(c)
        if out != name:
            return out
    return name


def draw(records, count=500, seed=20260115):
    """count queries among records whose name and country no other shares."""
    twins = {}
    for r in records:
        twins[(r[1], r[3])] = twins.get((r[1], r[3]), 0) + 1
    pool = [r for r in records if twins[(r[1], r[3])] == 1 and len(r[1]) >= 4]
    rng = random.Random(seed)
    rng.shuffle(pool)
    return [(misspell(r[1], rng), r[3], r[0]) for r in pool[:count]]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--iso", default="/usr/share/iso-codes/json")
    parser.add_argument("--base")
    parser.add_argument("--queries")
    parser.add_argument("--typed")
    args = parser.parse_args()
    records = read_records(args.iso) if not (args.base and args.queries) else []
    with tempfile.TemporaryDirectory() as d:
        t0 = time.perf_counter()
        base = load(args.base) if args.base else build(records, d)
        build_s = time.perf_counter() - t0
        with DastSession(base) as session:
            base.delete()  # the session keeps the base
            if args.base:
                with open(os.path.join(args.base, "iso.subdivisions.ses"), encoding="utf-8") as f:
                    session.config_session(f.read())
                print("the subdivisions of %s loaded in %.2f s" % (args.base, build_s))
            else:
                session.config_session(session_config())
                print("%d subdivisions of iso-codes (code, name, type, country): built in %.2f s"
                      % (len(records), build_s))
            print("session: %d fields, combination %s (%s)\n" % (
                session.get_num_fields(), "all", session.get_combination_type("all")))
            print("     qual  code     name                         type             country")
            for name, country in (("Bayren", ""), ("Thuringen", ""), ("Kalifornia", "United Stats"),
                                  ("Bretagen", "Frence")):
                show(session, name, country, 3)
            if args.queries:
                with open(args.queries, encoding="utf-8") as f:
                    queries = [tuple(line.rstrip("\n").split("\t")[:3]) for line in f if line.strip()]
            else:
                queries = draw(records)
            first = five = 0
            t1 = time.perf_counter()
            for name, country, code in queries:
                codes = [f[0] for _, f in search(session, name, country, 5)]
                if args.queries:
                    print("%s\t%s" % (code, codes[0] if codes else ""))
                first += bool(codes) and codes[0] == code
                five += code in codes
            search_s = time.perf_counter() - t1
            n = max(len(queries), 1)
            print("\n%d seeded misspellings of names (one deletion, substitution or neighbour swap), "
                  "country right:" % len(queries))
            print("  record first %.1f%%, in the first five %.1f%% (%.2f ms a search)"
                  % (100.0 * first / n, 100.0 * five / n, 1000.0 * search_s / n))
            if args.typed:
                typed_figure(session, args.typed)
    return 0


if __name__ == "__main__":
    sys.exit(main())
