// Fuzz targets of the base-data maintenance: a difference file applied to
// data parts by a plain, dimension or relation diff (width, id fields,
// implicit deletion, purge and parts from the leading bytes), and three
// tables completed by the table completer.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ace/core/exception.h"
#include "damo/maintain/dimension_diff.h"
#include "damo/maintain/table_completer.h"
#include "fuzz_target.h"

namespace {

std::string maintain_folder(const char* name) {
    const std::string dir = qv_fuzz_temp_dir() + "/" + name;
    std::filesystem::create_directories(dir);
    return dir;
}

// The rest of the input cut at zero bytes into n texts (missing ones empty).
std::vector<std::string> pieces(const std::string& text, size_t n) {
    std::vector<std::string> out;
    size_t at = 0;
    while (out.size() + 1 < n) {
        const size_t end = text.find('\0', at);
        if (end == std::string::npos) break;
        out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    out.push_back(at <= text.size() ? text.substr(at) : "");
    out.resize(n);
    return out;
}

}  // namespace

// Control bytes: kind (plain, dimension, relation), width, id mask,
// implicit deletion and purge, parts; then the difference file and the data
// text, separated by a zero byte.
QV_FUZZ_TARGET(damo_diff) {
    qv_fuzz_quiet();
    static const std::string dir = maintain_folder("damo_diff");
    QvFuzzBytes in(data, size);
    const unsigned kind = in.take() % 3;
    const int width = 1 + int(in.take() % 6);
    const unsigned mask = in.take();
    const unsigned flags = in.take();
    const int parts = 1 + int(in.take() % 3);
    const std::vector<std::string> texts = pieces(in.rest(), 2);
    std::vector<int> ids;
    for (int i = 0; i < width; ++i)
        if (mask & (1u << i)) ids.push_back(i);
    if (ids.empty()) ids.push_back(0);
    QvQuietReporter quiet;
    try {
        std::unique_ptr<DamoDiff> d;
        if (kind == 0)
            d = std::make_unique<DamoDiff>(ids.data(), int(ids.size()), width, flags & 2, flags & 1);
        if (kind == 1)
            d = std::make_unique<DamoDimensionDiff>(ids.data(), int(ids.size()), width, flags & 2, flags & 1);
        if (kind == 2)
            d = std::make_unique<DamoRelationDiff>(ids.data(), int(ids.size()), width, flags & 2, flags & 1);
        if (kind == 1)
            d->init_dimension_diff((flags & 4) ? "slave" : "master", width, ids.data(), int(ids.size()));
        if (kind == 2)
            d->init_relation_diff(nullptr, 1 + int((flags >> 3) % 3), width, int((flags >> 3) % 3),
                                  int(flags >> 5) % (width + 1) - 1);
        if (kind == 2) d->set_debug_file((dir + "/debug").c_str());
        const std::string diff = dir + "/diff";
        qv_fuzz_write_file(diff, texts[0]);
        // The data text spread over the parts line by line.
        std::vector<std::string> spread(static_cast<size_t>(parts));
        size_t at = 0;
        for (int line = 0; at < texts[1].size(); ++line) {
            size_t end = texts[1].find('\n', at);
            if (end == std::string::npos) end = texts[1].size();
            spread[size_t(line % parts)] += texts[1].substr(at, end - at) + "\n";
            at = end + 1;
        }
        for (int p = 0; p < parts; ++p) {
            const std::string name = dir + "/part" + std::to_string(p);
            qv_fuzz_write_file(name, spread[size_t(p)]);
            d->file_io().insert(name.c_str(), (name + ".out").c_str());
        }
        d->set_del_file((dir + "/del").c_str());
        d->set_explicit_del_file((dir + "/xdel").c_str());
        d->add_diff(diff.c_str(), &quiet);
        if (kind == 1) d->add_cascading_deletions((dir + "/cascading").c_str());
        d->update(&quiet);
    } catch (const AceException&) {
    }
    return 0;
}

QV_FUZZ_SEEDS(damo_diff) {
    return {std::string("\0\3\1\1\1", 5) + "7\tx\ty\n<del>\t9\t\t\n5\t\t\nshort\n" + std::string(1, '\0') +
                "7\ta\tb\n8\tc\td\n\n9\te\tf\n",
            std::string("\1\2\1\0\2", 5) + "<del>\t4\tx\n6\ty\n5\t\n" + std::string(1, '\0') + "4\tq\n6\tr\n",
            std::string("\2\3\5\x08\0", 5) + "m4\tc\ts9\nm4\t\t*\n*\t\t*\n<del>\tm4\t\ts9\n" +
                std::string(1, '\0') + "m4\ta\ts1\nm5\tb\ts2\n"};
}

// Control bytes: join type, tree mode, unknown id; then the master table
// (name, mid), the relation table (mid, kind, sid) and the slave table (sid,
// street), separated by zero bytes.
QV_FUZZ_TARGET(damo_completer) {
    qv_fuzz_quiet();
    static const std::string dir = maintain_folder("damo_completer");
    QvFuzzBytes in(data, size);
    const char* joins[] = {"inner", "left_outer", "right_outer", "full_outer"};
    const char* join = joins[in.take() % 4];
    const int tree = int(in.take() & 1);
    const char* unknown = (in.take() & 1) ? "<unknown>" : "?";
    const std::vector<std::string> tables = pieces(in.rest(), 3);
    const std::string m = dir + "/m.tsv", r = dir + "/r.tsv", s = dir + "/s.tsv";
    qv_fuzz_write_file(m, tables[0]);
    qv_fuzz_write_file(r, tables[1]);
    qv_fuzz_write_file(s, tables[2]);
    QvQuietReporter quiet;
    try {
        DamoTableCompleter c(m.c_str(), r.c_str(), s.c_str(), 1, 0, 2, 0, 2, 3, 2, join, nullptr, 0, unknown,
                             tree);
        c.run(&quiet);
    } catch (const AceException&) {
    }
    return 0;
}

QV_FUZZ_SEEDS(damo_completer) {
    return {std::string("\1\0\1", 3) + "a\tm1\nb\tm2\n\tbad\nx\tm|3\n" + std::string(1, '\0') +
                "m1\tk\ts1\nm9\tk\ts8\n<unknown>\tk\ts1\nm1\tk\n" + std::string(1, '\0') +
                "s1\tst\ns2\tst2\n",
            std::string("\3\1\0", 3) + "a\tm1\n" + std::string(1, '\0') + "m1\tk\ts1\n?\tk\ts2\n" +
                std::string(1, '\0') + "s3\tx\n"};
}
