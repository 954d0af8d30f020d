// Fuzz target of the instant difference text: the input is applied as
// difference lines to the instant extension of a small base (four fields and
// a detector), then the published snapshot is activated and every instant
// record read back. Bad lines must be refused with their codes, never crash,
// and leave the published data consistent.
#include <unistd.h>

#include <filesystem>
#include <string>

#include "ace/core/exception.h"
#include "ace/core/mem.h"
#include "dare/manager/dare_instant_diff.h"
#include "dast/base/dast_base.h"
#include "dast/method/dast_parallel_resource.h"
#include "fuzz_bases.h"
#include "fuzz_target.h"

namespace {

void remove_extension(const std::string& name) {
    for (int s = 0; s < 8; s++) unlink((name + "#" + std::to_string(s) + ".qvs").c_str());
    unlink((name + "#0.qvs.lock").c_str());
}

}  // namespace

QV_FUZZ_TARGET(instant_diff) {
    static const std::string dir = [] {
        const std::string d = qv_fuzz_temp_dir() + "/instant_diff";
        std::filesystem::create_directories(d);
        qv_fuzz_write_file(d + "/records.tsv", qv_fuzz_records());
        return d;
    }();
    static const int threads = DastParallelResource::set_build_worker_threads(1);
    (void)threads;
    QvQuietReporter quiet;
    DastBasePtr b = qv_fuzz_build_base(dir, dir + "/records.tsv", &quiet);
    if (!b) return 0;
    const std::string ext = dir + "/ext";
    remove_extension(ext);
    try {
        if (b->load_instant_extension(ext.c_str(), false) < 0) return 0;
    } catch (const AceException&) {
        return 0;
    }
    DareDiffResult out;
    dare_apply_diff_text(b.get(), reinterpret_cast<const char*>(data), size, &out, &quiet);
    // What was published is whole: the memory is valid and every visible
    // instant record reads back.
    if (!b->check_instant_validity()) __builtin_trap();
    AceSnapshot* s = b->retrieve_snapshot();
    b->activate_instant(true, s, 0);
    AceAttach arena;
    int lengths[4] = {};
    const char* values[4] = {};
    for (int r = b->get_stored_num_records(); r < b->get_num_records(); r++)
        b->get_record(uint32_t(r), lengths, values, &arena);
    b->decrement_snapshot_ref(s);
    b.reset();
    remove_extension(ext);
    return 0;
}

QV_FUZZ_SEEDS(instant_diff) {
    return {qv_fuzz_bytes("1\tgustav\tulm\t12\tshop\n2\tanna\tkoeln\t3\thome\n"),
            qv_fuzz_bytes("1\tanna|anne\tbonn\t7-9\toffice\r\n\n0\tx\ty\tz\tw\n3\tonly\tthree\tparts\n"),
            qv_fuzz_bytes(" 12abc\tm\xc3\xbcller\t\t\t\n-4\ta\tb\tc\td\n99999999999999999999\ta\tb\tc\td"),
            qv_fuzz_bytes("5\t\t\t\t\n5\tdora\t\t\t\n\t\t\t\t\n\xff\xfe\t\x01\t\t\t\n")};
}
