// A host that embeds Python builds bases from it: a build on four worker
// threads reports to a Python reporter while another Python thread keeps
// running (the build releases the interpreter lock), and a base that a
// kernel holder (as a session) keeps refuses every change of structure.
// The host uses the full Python API (PyRun_SimpleString): Python.h comes first.
#include <Python.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "dast/base/dast_base.h"
#include "dast/method/dast_parallel_resource.h"
#include "qvzan/embed_test_support.h"
#include "qvzan/zan.h"


namespace {

// Runs Python scripts inside the test process and checks the binding from both sides. The scripts
// assert on what Python sees, and the C++ around them sets the build threads or holds a kernel
// reference that Python does not know of. All scripts run in one `__main__`, so names bound by one
// script are there for the next. Their files go to one directory shared by the suite, so each
// script writes a file before it reads it.
class DastBuildEmbed : public QvzanSuite {
  protected:
    static void SetUpTestSuite() {
        QvzanSuite::SetUpTestSuite();
        // The process id keeps test processes running at the same time out of each other's files.
        dir = std::filesystem::temp_directory_path() / ("qvzan_build_embed_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
    }
    static void TearDownTestSuite() {
        QvzanSuite::TearDownTestSuite();
        // Goes last, so the files are still there while the base suite tears down.
        std::filesystem::remove_all(dir);
    }
    // Runs script with DIR bound to the test's directory; 0 when it ran through.
    static int run(const std::string& script) {
        const std::string prelude = "DIR = " + std::string("'") + dir.string() + "'\n";
        // An uncaught Python exception, a failed assert included, prints its traceback and gives
        // -1, so 0 means every assert held.
        return PyRun_SimpleString((prelude + script).c_str());
    }
    static inline std::filesystem::path dir;
};

TEST_F(DastBuildEmbed, ThreadedMakeReportsToPythonWhileAnotherThreadRuns) {
    ASSERT_NE(module, nullptr);
    // The thread count is process-wide, so it is put back at the end of the test.
    const int before = DastParallelResource::get_build_worker_threads();
    ASSERT_EQ(DastParallelResource::set_build_worker_threads(4), 4);
    // The counter must have ticked once before the build starts; the ticks added across make then
    // show that the other thread ran meanwhile. The 50000 lines give 50001 records because record
    // 0 holds no data.
    const char* script = R"(
import threading
from qvzan.dast import DastBase
from qvzan.tera import TeraMap

class Lines:
    def __init__(self):
        self.lines = []
    def print_msg(self, text):
        self.lines.append(text)

path = DIR + '/big.txt'
with open(path, 'w') as f:
    for i in range(50000):
        f.write('name%d\tstreet%d\t%05d\n' % (i % 9973, i % 101, i % 7919))
b = DastBase(['name', 'street', 'code'], access_dir=DIR)
m = TeraMap.get_debug_map()
for k in ('name', 'street', 'code'):
    assert b.assign(k, 'basic|changing|full|original') == 0
    assert b.configure_term(k, m) >= 0
sink = Lines()
rep = qvzan.AceReporter.factory(sink)
qvzan.AceReporter.set_progress(1)
ticks = [0, 0]
stop = threading.Event()
def count():
    while not stop.is_set():
        ticks[0] += 1
counter = threading.Thread(target=count, daemon=True)
counter.start()
while ticks[0] == 0:
    pass
ticks[1] = ticks[0]
try:
    rc = b.make(path, report=rep)
    during = ticks[0] - ticks[1]
finally:
    stop.set()
    counter.join()
    qvzan.AceReporter.set_progress(0)
assert rc == 0
assert b.get_num_records() == 50001, b.get_num_records()
assert len(sink.lines) > 1, sink.lines
assert during > 0, during
b.delete()
)";
    // EXPECT rather than ASSERT: a failing script must not skip the restore below.
    EXPECT_EQ(run(script), 0);
    DastParallelResource::set_build_worker_threads(before);
}

TEST_F(DastBuildEmbed, HeldBaseRefusesChangesOfStructure) {
    ASSERT_NE(module, nullptr);
    // The base file and the access file are written before the base is held, so the later loads
    // name real files and can fail only by refusal.
    const char* build = R"(
from qvzan.dast import DastBase, DastBaseMethod
from qvzan.tera import TeraMap

class Lines:
    def __init__(self):
        self.lines = []
    def print_msg(self, text):
        self.lines.append(text)

with open(DIR + '/small.txt', 'w') as f:
    f.write('a\t1\nb\t2\n')
held = DastBase(['x', 'y'], access_dir=DIR)
for k in ('x', 'y'):
    assert held.assign(k, 'basic|changing|full|original') == 0
assert held.configure_term('x', TeraMap.get_debug_map()) == 0
assert held.configure_integer('y') == 1
assert held.make(DIR + '/small.txt') == 0
assert held.make_all_access() == 0
assert held.dump(DIR + '/small.base') == 0
assert held.dump_access(0, DIR + '/x.acc') >= 0
)";
    ASSERT_EQ(run(build), 0);
    // A new reference, which keeps the Python object alive until the DECREF at the end, even after
    // the script deletes its base.
    PyObject* held = PyObject_GetAttrString(PyImport_AddModule("__main__"), "held");
    ASSERT_NE(held, nullptr);
    auto* base = static_cast<DastBase*>(reinterpret_cast<ZanObject*>(held)->kernel);
    ASSERT_NE(base, nullptr);
    // The count goes from 1 to 2; the refusal message leaves out the Python object's own reference
    // and so reports 1 holder.
    base->retain();  // as a session made on the base does
    // A refusal returns -1, which reaches Python as a RuntimeError. The two data lines plus record
    // 0 make 3 records, unchanged after all the calls.
    const char* refusals = R"(
sink = Lines()
rep = qvzan.AceReporter.factory(sink)
m = TeraMap.get_debug_map()
calls = [
    lambda: held.load(DIR + '/small.base'),
    lambda: held.make(DIR + '/small.txt', report=rep),
    lambda: held.make_sorted([DIR + '/small.txt'], report=rep),
    lambda: held.assign('x', 'basic|changing|full|original', rep),
    lambda: held.configure_term('x', m),
    lambda: held.configure_field('x', DastBaseMethod.create_base_method('EDIT')),
    lambda: held.make_access(0, rep),
    lambda: held.make_all_access(rep),
    lambda: held.load_field_access('x', DIR + '/x.acc'),
]
for call in calls:
    try:
        call()
        raise AssertionError('not refused')
    except RuntimeError as e:
        assert str(e).startswith('Function returned error code -1'), e
assert 'the base is held by 1 session(s) or template(s)' in ''.join(sink.lines), sink.lines
assert held.get_num_records() == 3
# Reading and writing files of the base stays possible.
assert held.rv_base_dump(DIR + '/small.dump') == 0
)";
    EXPECT_EQ(run(refusals), 0);
    // One reference is left, the Python object's, so changes are allowed again.
    EXPECT_EQ(DastBaseRecall::release(base), 1);
    // The load swaps in a new kernel base and releases the old one, so `base` dangles from here
    // on.
    EXPECT_EQ(run("assert held.load(DIR + '/small.base') == 0\nheld.delete()\n"), 0);
    Py_DECREF(held);
}

}  // namespace
