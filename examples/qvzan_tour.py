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
