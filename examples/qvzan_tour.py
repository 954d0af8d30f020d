"""A tour of the Python module qvzan: usage texts, trace switches, the
allocator's checks, timers, the IntEnums and record classes of its
submodules. Run with the module on the Python path (see the README)."""
import contextlib
import os
import tempfile

import qvzan
from qvzan import dast, tera


@contextlib.contextmanager
def built_base(fields, rows):
    """A base of the given fields built from rows (tuples of texts) in a
    temporary folder, each field with the edit method over the debug map."""
    with tempfile.TemporaryDirectory() as d:
        data = os.path.join(d, "people.txt")
        with open(data, "w", encoding="utf-8") as f:
            f.writelines("\t".join(r) + "\n" for r in rows)
        with dast.DastBase(fields, access_dir=d) as base:
            for name in fields:
                base.assign(name, "advanced|changing|full|original")
                base.configure_term(name, tera.TeraMap.get_debug_map())
            base.make(data)
            base.make_all_access()
            yield base

print("== every function answers '?' with its usage text, which is also its doc")
print(qvzan.ace_trace("?"))
print()

print("== trace switches")
qvzan.ace_trace("TOUR_SWITCH", 3)
print("TOUR_SWITCH =", qvzan.get_trace_flag("TOUR_SWITCH"))
print("switches set:", [t for t in qvzan.ace_traces() if t[0].startswith("TOUR")])
try:
    qvzan.ace_trace("TOUR_SWITCH", True)
except TypeError as error:
    print("a bool is not an int:", error)
try:
    qvzan.ace_trace("TOUR_SWITCH", 2**31)
except OverflowError as error:
    print("beyond 32 bits:", error, "- the switch stays", qvzan.get_trace_flag("TOUR_SWITCH"))
print()

print("== allocator of this thread and the build")
print("allocation warning limit:", qvzan.ace_alloc_warning())
print("array memory check:", qvzan.ace_is_array_mem_check(), " type memory check:", qvzan.ace_is_type_mem_check())
print("debug build:", qvzan.qv_is_debug())
print("timers that ran:", qvzan.ace_timers())
print()

print("== submodules, enums and records")
print("tera types:", sorted(n for n in dir(tera) if n.startswith("Tera")))
print("dast types:", sorted(n for n in dir(dast) if n.startswith(("Dast", "Dare"))))
print("RecallOption:", [m.name for m in tera.RecallOption])
print("Algorithm.SEQ =", int(tera.Algorithm.SEQ), "-", tera.Algorithm.SEQ.__doc__)
print("a field type built from dast enums:", dast.FeatureSet.ADVANCED_FEATURES | dast.StorageMode.ORIGINAL)
print("an empty record:", tera.SequenceResult())
print()

print("== a Python reporter receives the kernel's messages")


class Collector:
    def __init__(self):
        self.lines = []

    def print_msg(self, text):
        self.lines.append(text)


collector = Collector()
reporter = qvzan.AceReporter.factory(collector)
load_time_reporter = qvzan.AceReporter.use_default()
reporter.set_as_default()
qvzan.ace_trace("PRINT_TIME_ANALYSIS", 1)
qvzan.TimeAnalysis.open("tour section")
qvzan.TimeAnalysis.close()
qvzan.ace_trace("PRINT_TIME_ANALYSIS", 0)
load_time_reporter.set_as_default()
print("received:", collector.lines)
print()

print("== timing a section by name")
timer = qvzan.AceTimer.get("tour_timer")
timer.start()
sum(range(100000))
timer.stop()
print(timer.report("tour").rstrip(), "- the same timer by name:", qvzan.AceTimer.time("tour_timer") >= 0)
print()

print("== transformations: the kernel's own, a Python callable, and a chain of both")


def shout(suffix, text):
    return text.upper() + suffix


stem = tera.TeraTransform.factory("STEM_EN")
print("STEM_EN of 'walking':", stem.code("walking"))
python_transform = tera.TeraTransform.factory("shout !")
print("shout of 'hello':", python_transform.code("hello"))
print("a chain, the inner part first:", tera.TeraTransform.factory("shout ! < STEM_EN").code("walking"))
print("an unknown part gives no transformation:", tera.TeraTransform.factory("STEM_EN<nosuch"))


def tour_base():
    print()
    print("== a base from field names, its settings and a field type text")
    kind = qvzan.field_type(dast.FeatureSet.BASIC_FEATURES, dast.IntervalMode.CHANGING, dast.IndexMode.FULL,
                            dast.StorageMode.ORIGINAL)
    print("field type for DastBase.assign:", kind)
    with dast.DastBase(["name", "city", "zip"], sort="partial", version="tour 1") as base:
        print(base.get_num_fields(), "fields:", [base.get_field_name(i) for i in range(base.get_num_fields())])
        print("records:", base.get_num_records(), " encoding:", base.get_encoding(), " sort level:", base.get_sort(),
              " version:", base.get_version_string())
        base.set_latelink_field("city", 1)
        print("late link on city:", base.get_latelink_field("city"))
        lines = Collector()
        base.print(qvzan.AceReporter.factory(lines))
        print("printed:", "".join(lines.lines[1:]).replace("\t", " ").strip().split("\n"))
    try:
        base.get_num_fields()
    except ValueError as error:
        print("after the with block:", error)


def tour_dast_results():
    print()
    print("== a result built by hand: suggestions, candidates, combining and a multi-query")
    with dast.DastResult(2) as result:
        result.add_suggs(3)
        for rank, (name, city, quality) in enumerate([("Meier", "Bern", 80), ("Maier", "Basel", 95),
                                                      ("Meyer", "Bern", 80)]):
            s = result.get_sugg(rank)
            s.set_rep(0, name)
            s.set_rep(1, city)
            s.set_quality(quality)
        result.resort()
        print("by quality:", [(list(s), s.get_quality()) for s in result])
        more = dast.DastResult(2)
        more.add_cands(1, 1)
        more.set_rep(more.get_alt_field(1, 0), "Bern")
        first = result.get_sugg(0)
        result.concat(more)
        print("after concat: candidates of field 1:", [result.get_alt_field(1, 0).get_rep()],
              " the other result is empty:", more.delete() is None)
        try:
            first.get_quality()
        except RuntimeError as error:
            print("a suggestion taken before the edit:", error)
        print("grouped by city:", result.group_suggs(1), [list(s) for s in result])
    query = dast.DareMultiQuery(2)
    query.set_query(0, "Meier")
    query.set_mode(0, dast.CallMode.APPROX)
    print("multi-query:", len(query), "fields;", query.get_query(0), "in mode", query.get_mode(0))


tour_base()
tour_dast_results()


def tour_maps():
    """Character maps and word comparison: the words of data/queries.txt
    against their corrections."""
    import os

    print("== character maps and word comparison: misspelled queries against their corrections")
    # The allocator section above set a warning limit of 2048 bytes; a
    # compiled word holds one 64-bit mask per token code and is larger.
    qvzan.ace_alloc_warning(0)
    corrections = {"recieve": "receive", "seperate": "separate", "accomodate": "accommodate",
                   "definately": "definitely", "Mueller": "M\u00fcller", "tommorow": "tomorrow",
                   "existance": "existence", "goverment": "government", "wierd": "weird", "occured": "occurred"}
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "..", "data", "queries.txt"), encoding="utf-8") as f:
        queries = [line.strip() for line in f if line.strip()]
    config = tera.TeraMapConfig()
    config.set_tokens()  # the steps map characters to the tokens set so far
    config.complex_mappings(map_upper=True, map_accents=True, expand_umlauts=True)
    folded = config.compile()
    print("the debug map normalizes 'a.b-c' to", repr(tera.TeraMap.get_debug_map().normalize("a.b-c")))
    print("%-12s %-12s %5s %5s %5s %8s  %s" % ("query", "correction", "dist", "transp", "score", "cmp(mean)",
                                              "edit sequence"))
    for query in queries:
        right = corrections.get(query, query)
        word = tera.TeraWord(query, folded)
        print("%-12s %-12s %5d %5d %5d %8d  %s" % (
            query, right, word.leven(right, tera.EvalModel.UNKNOWN),
            word.leven(right, tera.EvalModel.UNKNOWN, int(tera.WordOption.TRANSPOSE)), word.leven(right),
            folded.cmp(query, right), word.leven_mark(right)))
    words = tera.TeraWords(list(corrections.values()), folded)
    best = words.leven("goverment")
    print("'goverment' against all corrections at once: best", best.opt_value, "for",
          list(corrections.values())[best.opt_index])
    print("phrase 'smith john' against 'john smith':",
          [(p.word, p.mate, p.match) for p in tera.TeraWords(["john", "smith"], folded).phrase(["smith", "jon"])])
    print("a teaser:", folded.make_teaser("we will recieve the goverment papers tomorrow", ["receive", "government"],
                                          "[", "]"))
    mandatory = tera.TeraRescale.create_shape(tera.RescaleShape.MANDATORY, 190)
    print("a mandatory rescale at 190: 189 ->", mandatory.rescale(189), " 200 ->", mandatory.rescale(200))
    print()


tour_maps()


def tour_resources():
    """Process-wide settings, mode names, regular expressions and checksums."""
    print()
    print("== process-wide resources")
    resource, parallel = qvzan.dast.DastResource, qvzan.dast.DastParallelResource
    print("bias base model:", resource.get_bias_base_model(), "- variance model:", resource.get_var_model())
    print("build worker threads for 100 (clamped):", parallel.set_build_worker_threads(100))
    parallel.set_build_worker_threads(1)
    modes = resource.get_available_modes()
    print(len(modes), "call modes, from", modes[0], "to", modes[-1])
    print("edit recall defaults:", resource.get_recall_options_defaults("EDIT"))
    print("digit runs of 'a12b345c6':", resource.detect_regexp("[0-9]+", "a12b345c6"))
    print("MD5 checksum of 'abc':", resource.getMD5hash("abc"))


tour_resources()


def tour_results():
    """Builds a result, walks it group by group and prints it."""
    print()
    print("== a result: candidates in groups of equal quality, best group last")
    result = tera.TeraResult("main street", 100, 10, 80)
    for quality, info, string in ((230, 1, "main street"), (180, 2, "maine street"), (180, 3, "main st"),
                                  (90, 4, "refused: below the minimum")):
        print("add %3d %-28r taken: %d" % (quality, string, result.add(quality, info, string)))
    group = result.get_first_group()
    while group is not None:
        cand = group.get_first_cand()
        names = []
        while cand is not None:
            names.append("%s %s" % (cand.represent(), cand.get_infos()))
            cand = cand.get_next()
        print("quality %d, %d better: %s" % (group.get_value(), group.get_num_better(), ", ".join(names)))
        group = group.get_next()
    print("the listing, best first:", flush=True)
    result.print()
    print("expanded to entry ids, then named from a string table (id i holds list item i - 1):")
    names = tera.TeraIndex()
    names.list_make(["main street", "maine street", "main st"])
    result.expand()
    result.add_strings(names)
    result.high_first()
    group = result.get_first_group()
    while group is not None:
        cand = group.get_first_cand()
        while cand is not None:
            print("  %d: entry %d is %r" % (group.get_value(), cand.get_entry(), cand.represent()))
            cand = cand.get_next()
        group = group.get_next()

tour_results()


def tour_base_build():
    import os
    import subprocess
    import sys
    import tempfile
    print("== a base built from a TAB file, stored with its access files and reloaded in a new process")
    rows = [("Anna Mayer", "Hauptstrasse 3", "80331"), ("Anna Meyer", "Hauptstr. 3", "80331"),
            ("Bernd Huber", "Lindenallee 12", "10115"), ("Clara Vogel", "Bahnhofweg 1", "50667")]
    with tempfile.TemporaryDirectory() as d:
        data = os.path.join(d, "people.txt")
        with open(data, "w", encoding="utf-8") as f:
            f.writelines("\t".join(r) + "\n" for r in rows)
        names = ["name", "street", "postcode"]
        with dast.DastBase(names, access_dir=d) as base:
            debug = tera.TeraMap.get_debug_map()
            for name in names:
                base.assign(name, "basic|changing|full|original")
            base.configure_term("name", debug)
            base.configure_term("street", debug)
            base.configure_ident("postcode", debug, 1)
            base.make(data)
            base.make_all_access()
            base.dump(os.path.join(d, "people.base"))
            for i, name in enumerate(names):
                base.dump_access(i, os.path.join(d, name + ".acc"))
            print("built:", base.get_num_records() - 1, "records; bytes of the name index:",
                  base.field_index_size(0))
            dump = os.path.join(d, "dump.txt")
            base.rv_base_dump(dump)
            print("record dump:", open(dump, encoding="utf-8").read().split("\n")[:3])
        reload = ("import sys, qvzan; from qvzan.dast import DastBase\n"
                  "qvzan.AceReporter.clear_default()  # no mapping messages\n"
                  "b = DastBase(%r)\n"
                  "b.load(sys.argv[1] + '/people.base', 1)\n"
                  "for n in %r: b.load_field_access(n, sys.argv[1] + '/' + n + '.acc', 1)\n"
                  "print(b.get_num_records() - 1, 'records,', b.get_field_num_unique(0), 'name entries (the empty one too)')\n"
                  % (names, names))
        out = subprocess.run([sys.executable, "-c", reload, d], capture_output=True, text=True).stdout
        print("mapped in a new process:", out.strip())
    print()


tour_base_build()


def tour_session():
    """A session on a small base: two fields, a default combination and a
    search with misspelt queries, ranked best first."""
    print("== a session searching a base with misspelt queries")
    rows = [("Anna Mayer", "Hauptstrasse 3"), ("Anna Meyer", "Hauptstr. 3"), ("Bernd Huber", "Lindenallee 12"),
            ("Clara Vogel", "Bahnhofweg 1"), ("Anton Mayr", "Hauptplatz 9")]
    with built_base(["name", "street"], rows) as base:
        with dast.DastSession(base) as session:
            session.add_session_field("name", "name")
            session.add_session_field("street", "street")
            session.create_default_combination()
            print("logic:", session.get_logic())
            result = session.search(["Ana Maier", "Hauptstrase"], [dast.CallMode.APPROX] * 2)
            for i in range(result.get_num_suggs()):
                s = result.get_sugg(i)
                print("  %d. %3d  %-12s %s" % (i + 1, s.get_quality(), s.get_field_rep(0), s.get_field_rep(1)))
    print()


tour_session()


def tour_recall():
    """Corrects the misspellings of data/queries.txt with an edit dictionary
    and an automaton over wamerican's word list, and completes prefixes."""
    import os
    print()
    print("== spelling correction: the words of wamerican in an edit dictionary and an automaton")
    with open("/usr/share/dict/american-english", encoding="utf-8") as f:
        words = [w for w in f.read().split("\n") if w]
    queries = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "queries.txt")
    with open(queries, encoding="utf-8") as f:
        misspelt = [q for q in f.read().split("\n") if q]
    cfg = tera.TeraMapConfig().compile()
    edit = tera.TeraEdit.from_list(words, cfg)
    auto = tera.TeraAuto.from_list(words, cfg)

    def best(result, n=3):
        out = []
        result.high_first()
        group = result.get_first_group()
        while group is not None and len(out) < n:
            cand = group.get_first_cand()
            while cand is not None and len(out) < n:
                out.append("%s (%d)" % (cand.represent(), group.get_value()))
                cand = cand.get_next()
            group = group.get_next()
        return ", ".join(out)

    print("%d words; each query with its best three, quality 0..255, a swap of neighbours one edit" % len(words))
    for q in misspelt:
        found = edit.recall(q, num_cand=10, orig_weight=100, options=tera.EditRecallOption.TRANSPOSE)
        print("  %-11s edit: %s" % (q, best(found)))
        print("  %-11s auto: %s" % ("", best(auto.recall(q, num_cand=10, options=tera.RecallOption.TRANSPOSE))))
    # Completions continue a prefix that is a word itself.
    for prefix in ("accommodate", "quart", "xylophone"):
        print("completions of %r: %s" % (prefix, auto.complete(prefix, 6)))


tour_recall()


def tour_session_context():
    """A session manager's template and a live session from it: a field's
    values counted within the context, before and after a selection."""
    print()
    print("== counting values in a managed session's context")
    fields = ["name", "city"]
    rows = [("Mayer", "Berlin"), ("Huber", "Berlin"), ("Mayer", "Hamburg"), ("Vogel", "Berlin"), ("Mayer", "")]
    config = ("FIELDS\t{\n" + "".join("\t%s\t{\n\t\tBUILD_FIELD\t%s\n\t}\n" % (f, f) for f in fields)
              + "}\nCOMBINATIONS\t{\n\tboth\t{\n\t\tFIXED_CONFIG\t{\n\t\t\tLOGIC\t(name&city)\n\t\t}\n\t}\n}\n")
    with built_base(fields, rows) as base:
        with dast.DastSessionManager() as manager:
            manager.configure_template(base, "people", config)
            session = manager.get_session(manager.create_session("people", 0))

            def cities():
                r = session.count("city", "", dast.CallMode.EMPTY, freq_sort=True, min_value=0)
                return ", ".join("%s %d" % (r.get_alt_field(1, k).get_rep(), r.get_alt_field(1, k).get_num_hits())
                                 for k in range(r.get_num_alts_field(1)))

            print("cities:", cities())
            session.update("name", "Mayer", dast.CallMode.EXACT)
            session.select("name")
            print("cities of Mayer (%d records): %s" % (session.get_context_size(), cities()))


tour_session_context()


def tour_session_fields():
    """A session's fields read back and tuned, and a cross count: the
    records per street among those named Mayer."""
    print("== a session's fields, weights and a cross count")
    rows = [("Mayer", "Hauptstrasse"), ("Mayer", "Hauptstrasse"), ("Mayer", "Bahnhofweg"), ("Huber", "Bahnhofweg")]
    with built_base(["name", "street"], rows) as base:
        with dast.DastSession(base) as session:
            session.add_session_field("name", "name")
            session.add_session_field("street", "street")
            session.create_default_combination()
            session.set_field_weight("street", 50)
            for f in session.get_field_names():
                print("  %-7s weight %3d  shape %s" % (f, session.get_field_weight(f), session.get_field_shape(f)))
            q = dast.DareMultiQuery(2)
            q.set_query(0, "Mayer")
            q.set_mode(0, dast.CallMode.EXACT)
            q.set_query(1, "")
            q.set_mode(1, dast.CallMode.COMPLETE)
            r = session.cross_count(q, [0, 1], [0, 0])
            for k in range(r.get_num_alts_field(1)):
                c = r.get_alt_field(1, k)
                print("  street %-13s %d records" % (c.get_rep(), c.get_num_hits()))
    print()


tour_session_fields()
