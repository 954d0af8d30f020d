"""A tour of the Python module qvzan: usage texts, trace switches, the
allocator's checks, timers, the IntEnums and record classes of its
submodules. Run with the module on the Python path (see the README)."""
import qvzan
from qvzan import dast, tera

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


def tour_results():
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
tour_results()
