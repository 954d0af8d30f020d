// Fuzz targets of the flags method's foundations: the flag string language
// (built into statistics, optimised, compiled and recalled against the
// compiled ids) and the stored blocks of the flags recall options and of the
// optimisation settings.
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ace/core/exception.h"
#include "dast/method/dast_options.h"
#include "dime/flags/flag_optimizer.h"
#include "dime/flags/flag_stats.h"
#include "dime/flags/flag_string.h"
#include "dime/flags/flags_count.h"
#include "dime/flags/flags_method.h"
#include "dime/flags/flags_recall_options.h"
#include "fuzz_target.h"
#include "tera/list/index.h"
#include "tera/list/reader.h"
#include "tera/result/query.h"
#include "tera/result/scan_graph.h"

namespace {

// The compiled ids of a build, answered to the recall parser.
class CompiledFlags : public FlagsValueLookup {
  public:
    // Keys are whole "label=value" strings. The result is the number of ids found, here 0 or 1;
    // firstId stays untouched when the key is unknown.
    int lookup_flag_values(const char* key, int* firstId) const override {
        auto it = offsets.id_map.find(key);
        if (it == offsets.id_map.end()) return 0;
        *firstId = it->second;
        return 1;
    }
    // Goes through the same map: for the label "n" the key is "n=B00", and the id found for it is
    // the numeric base.
    int lookup_numeric_base(const char* label, int* id) const override {
        return lookup_flag_values((std::string(label) + "=B00").c_str(), id);
    }
    FlagsParseSetup parse_setup() const override { return setup; }
    FlagsParseSetup setup;
    OffsetHelper offsets;
};

}  // namespace

// Control byte: bit 0 positional labels, bit 1 the numeric label "n", bits
// 2..4 the optimisation mode. The rest: one flag string per line.
QV_FUZZ_TARGET(flag_string) {
    qv_fuzz_quiet();
    QvFuzzBytes in(data, size);
    const unsigned control = in.take();
    const std::string text = in.rest();
    std::vector<std::string> lines;
    // The test start <= text.size() keeps an empty last line: "a\n" gives "a" and "", and empty
    // input gives one empty line. At the last line end is text.size(), so start passes it and the
    // loop stops. The limit of 64 lines bounds the work.
    for (size_t start = 0; start <= text.size() && lines.size() < 64;) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    static const char* const positional[] = {"colour", "size", "n"};
    char* numericNames[] = {const_cast<char*>("n")};
    TeraIndex numeric;
    if (numeric.list_make(1, numericNames, false, 0, nullptr) < 0) return 0;
    // One slot for the single label in numeric. The setup holds plain pointers to this array, to
    // numeric and to positional, so they must live as long as the parsers use compiled.
    int highest[1] = {0};
    CompiledFlags compiled;
    compiled.setup.num_positional = control & 1 ? 3 : 0;
    compiled.setup.positional_labels = positional;
    compiled.setup.numeric_index = control & 2 ? &numeric : nullptr;
    compiled.setup.highest_bits = highest;

    FlagStats stats(nullptr);
    AceBulk bulk;
    unsigned id = 0;
    // A refused line takes no id, because id++ is reached only after a successful decompose. The
    // ids of the accepted lines are therefore consecutive from 0.
    for (const std::string& line : lines) {
        FlagsDecomposeBuild parser(&stats, compiled.setup, nullptr);
        if (parser.decompose(line.c_str(), nullptr) < 0) continue;
        stats.add_record(parser.chain, id++, &bulk);
    }
    // Eight entries for the three mode bits, so the index cannot leave the table. The control byte
    // 0x10 gives (16 >> 2) & 7 = 4, which is FAVOR_SPEED.
    static const char* const modes[] = {
        "", "NOT_AT_ALL", "FAVOR_QUALITY", "BALANCED", "FAVOR_SPEED", "STRONGLY_FAVOR_SPEED", "BALANCED", ""};
    FlagsOptimizationConfig config;
    config.init(modes[(control >> 2) & 7]);
    if (config.pre_split > 0) config.pre_split = 8;  // buckets already for small inputs
    // The pair matrix grows with the square of the labels.
    if (!stats.has_domain("") || stats.get_domain("")->num_labels() <= 200)
        optimize_default_domain(&stats, &config, &bulk, nullptr);
    std::vector<FlagDomain*> domains;
    stats.get_build_domains(&domains);
    // Every domain compiles into the same compiled.offsets, which the recall parsers below search
    // by key; this loop must therefore finish before they run. The list vector is sized from
    // num_combinations() only after compile and combinations_to_bits have run.
    for (FlagDomain* d : domains) {
        d->choose_rep_strings();
        if (d->compile(&compiled.offsets) < 0) return 0;
        d->combinations_to_bits();
        std::vector<AceBulk::List*> lists(static_cast<size_t>(d->num_combinations()));
        d->get_info_lists(lists.data());
    }
    // Recall gets all lines, also those the build refused, so it meets keys without a compiled id.
    // Its results are ignored.
    for (const std::string& line : lines) {
        FlagsDecomposeRecall parser(&compiled, 1, 0);
        parser.decompose(line.c_str(), nullptr);
    }
    return 0;
}

// The control byte is made with an explicit length: without it "\x00" would be an empty string and
// the "c" of "colour" would be taken as the control byte. The four seeds cover plain strings, the
// numeric label, positional labels and FAVOR_SPEED.
QV_FUZZ_SEEDS(flag_string) {
    return {std::string("\x00", 1) + "colour=red,blue&size=L\nsize=M&colour=red\nx&y\ndom:label=x",
            std::string("\x02", 1) + "n=5&a=~x\nn=0\nn=3,7\nn=,7\nn=3,unlimited\na\\=b=x",
            std::string("\x01", 1) + "red&&round\nblue&L&4",
            std::string("\x10", 1) +
                "a=1&b=2&c=3\na=1&b=2\nb=2&c=1\nd=1&a=2\ne=1&f=1&g=1&h=1&i=1&j=1\n"
                "a=2&j=1\nb=1&i=1\nc=2&h=1"};
}

QV_FUZZ_TARGET(flags_options) {
    QvFuzzInput in(data, size);
    DimeFlagsRecallOptions options;
    if (options.read(in.file()) < 0) return 0;
    // The loop runs one call value past FS_COMPLETE to try a value beyond the last one named here.
    // Widening the first term to 64 bits makes each addition a 64-bit one, so large stored values
    // cannot overflow int.
    for (int call = DastOptions::NOOP; call <= DastOptions::FS_COMPLETE + 1; call++)
        (void)(int64_t(options.min(call)) + options.max_distance(call) + options.candidates(call) +
               options.model(call) + options.mode(call) + options.transpose(call));
    return 0;
}

// qv_fuzz_stored calls the lambda twice, first to count the bytes and then to write them, so save
// must produce the same output both times.
QV_FUZZ_SEEDS(flags_options) {
    std::vector<std::string> seeds;
    for (const char* text :
         {"", "-no_transpose -full_cands -approx_model ENTRY", "-eval_type PREFIX -min_value 7"}) {
        DimeFlagsRecallOptions options;
        options.parse(text, nullptr);
        seeds.push_back(qv_fuzz_stored([&](AceFile* f) { options.save(f); }));
    }
    return seeds;
}

QV_FUZZ_TARGET(flags_optimization) {
    QvFuzzInput in(data, size);
    FlagsOptimizationConfig config;
    if (config.read_block(in.file()) < 0) return 0;
    // The settings run a small optimisation.
    FlagStats stats(nullptr);
    AceBulk bulk;
    unsigned id = 0;
    // A fixed handful of records is enough, since the input here is the configuration, not the
    // flags. As in flag_string, only accepted lines use up an id.
    for (const char* line : {"a=1&b=2", "a=1&c=3", "b=2&c=3&d=1", "d=2", "a=2&d=2"}) {
        FlagsDecomposeBuild parser(&stats, FlagsParseSetup{}, nullptr);
        if (parser.decompose(line, nullptr) >= 0) stats.add_record(parser.chain, id++, &bulk);
    }
    // The values come from the input and would otherwise set the amount of work. Only the upper
    // end is limited: a pre_split of 1000 becomes 3, while 2 stays 2.
    config.pre_split = std::min(config.pre_split, 3);
    config.num_candidates = std::min(config.num_candidates, 64);
    optimize_default_domain(&stats, &config, &bulk, nullptr);
    return 0;
}

QV_FUZZ_SEEDS(flags_optimization) {
    std::vector<std::string> seeds;
    for (const char* mode : {"", "NOT_AT_ALL", "STRONGLY_FAVOR_SPEED"}) {
        FlagsOptimizationConfig config;
        config.init(mode);
        seeds.push_back(qv_fuzz_stored([&](AceFile* f) { config.save_block(f); }));
    }
    return seeds;
}

// The stored flags method: read, then recalled, shown and counted.
QV_FUZZ_TARGET(flags_method) {
    qv_fuzz_quiet();
    QvFuzzInput in(data, size);
    DimeFlagsMethod m;
    // Starting at -1 makes a read that throws count as failed, so a half-read method is never
    // queried.
    int rc = -1;
    try {
        rc = m.read(in.file());
    } catch (const AceException&) {
    }
    if (rc < 0) return 0;
    AceAttach arena;
    for (const char* q :
         {"colour=red", "colour=red&size=L&shape=x", "n=5", "n=3,7", "n=~2", "size", "~red"}) {
        for (int mode : {DastOptions::EMPTY, DastOptions::APPROX, DastOptions::DETECT0})
            TeraScanGraph::release(m.lookup(q, mode, nullptr));
        // A null query is skipped. The ids 0 to 7 are evaluated without asking how many records
        // the method has, and the query is given back with release(), not delete.
        if (TeraQuery* query = m.eval(DastOptions::APPROX, q, nullptr)) {
            for (int e = 0; e < 8; e++) query->eval_id(e);
            query->release();
        }
        for (int mode : {DastOptions::EMPTY, DastOptions::APPROX, DastOptions::DETECT0}) {
            MethodCountWorker* w = m.create_count_worker(q, mode, false);
            if (!w) continue;
            auto* selection = new DenseCountWorker(CountRule::ADD, nullptr);
            // init gets at least 1, even when the method has no combinations. The counting loop
            // stays below both num_combinations() and 64: with 3 combinations it counts entries 0,
            // 1 and 2. If init fails, the selection is attached without counts.
            if (selection->init(std::max(m.num_combinations(), 1)) > 0)
                for (int e = 0; e < m.num_combinations() && e < 64; e++) selection->count(0, e, 1);
            w->attach(selection);
            w->finish();
            delete w;
        }
    }
    // The ids are not checked against the method: the seeds are built from four records, yet
    // sixteen ids are shown. Entries, in contrast, are bounded by get_num_entries().
    for (unsigned id = 0; id < 16; id++) m.show(id, &arena);
    for (int v = 0; v < m.get_num_entries() && v < 64; v++) m.get_entry_string(v, &arena);
    return 0;
}

QV_FUZZ_SEEDS(flags_method) {
    std::vector<std::string> seeds;
    const std::vector<std::string> records = {"colour=red,blue&size=L", "colour=red&size=M&x", "size=L",
                                              "dom:a=1"};
    for (const char* build :
         {"", "-optimization NOT_AT_ALL", "-labels colour&size -ignore_invalid", "-extract FIRST_WORD"}) {
        DimeFlagsMethod m;
        m.configure_build_options(build, nullptr);
        TeraListReader reader(records);
        QvQuietReporter quiet;
        // The method is saved whatever make returns and even if it throws an AceException, so a
        // failing build does not drop its option string from the seeds.
        try {
            m.make(&reader, 0, &quiet, nullptr);
        } catch (const AceException&) {
        }
        seeds.push_back(qv_fuzz_stored([&](AceFile* f) { m.save(f); }));
    }
    return seeds;
}

// A flags build over the input, its parts separated by 0x1E bytes: the
// records (one a line), the domain file, the numeric-label file and the
// alias file. The first byte chooses the optimization, position labels and
// the skipping of invalid records; a method that builds is stored and run
// through the flags_method target.
QV_FUZZ_TARGET(flags_build) {
    qv_fuzz_quiet();
    static const std::string dir = qv_fuzz_temp_dir();
    QvFuzzBytes in(data, size);
    const unsigned flags = in.take();
    std::string parts[4];
    // The cap bounds the size of the build and of the files written for each input.
    const std::string rest = in.rest().substr(0, 16384);
    // The fourth part takes all that is left, further 0x1E bytes included, and parts that are
    // missing stay empty. "a\x1eb" gives "a" and "b"; then at becomes rest.size() + 1 and ends the
    // loop.
    for (size_t i = 0, at = 0; i < 4 && at <= rest.size(); i++) {
        const size_t end = i < 3 ? rest.find('\x1e', at) : std::string::npos;
        parts[i] = rest.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? rest.size() + 1 : end + 1;
    }
    std::vector<std::string> records;
    // Here at must be below the size, so a final newline adds no empty record: "a\nb\n" gives two
    // records. The min turns npos into the end of the text for a last line without a newline.
    for (size_t at = 0; at < parts[0].size() && records.size() < 256;) {
        const size_t nl = std::min(parts[0].find('\n', at), parts[0].size());
        records.push_back(parts[0].substr(at, nl - at));
        at = nl + 1;
    }
    const char* files[3] = {"/flags_domains", "/flags_numeric", "/flags_aliases"};
    // All three files are rewritten for every input, even when its flags don't use them, so
    // nothing from an earlier input can affect this one.
    for (int k = 0; k < 3; k++) qv_fuzz_write_file(dir + files[k], parts[k + 1]);
    const char* optimizations[4] = {"BALANCED", "NOT_AT_ALL", "FAVOR_QUALITY", "STRONGLY_FAVOR_SPEED"};
    std::string build = std::string("-optimization ") + optimizations[flags & 3];
    if (flags & 4) build += " -domain_file " + dir + files[0];
    if (flags & 8) build += " -numeric_labels " + dir + files[1];
    if (flags & 16) build += " -alias_file " + dir + files[2];
    if (flags & 32) build += " -labels colour&size";
    if (flags & 64) build += " -ignore_invalid";
    DimeFlagsMethod m;
    TeraListReader reader(records);
    const std::string stored = qv_fuzz_build_saved(m, build, reader);
    if (stored.empty()) return 0;
    // This function comes from the QV_FUZZ_TARGET(flags_method) macro and is static, so that
    // target has to stay above this one in the same file.
    return qv_fuzz_run_flags_method(reinterpret_cast<const uint8_t*>(stored.data()), stored.size());
}

// The "\x1e" separators are literals of their own because a hex escape takes in every hex digit
// after it: the "c" of "colour" would otherwise become part of the escape.
QV_FUZZ_SEEDS(flags_build) {
    const std::string files =
        "colour=red,blue&size=L&n=5\ncolour=red&size=M&x\nsize=L&n=12\ndom:a=1\nn=3&shape=x\n"
        "\x1e"
        "colour\tlook\nsize\tlook\nshape\tform\nbad line\n"
        "\x1e"
        "n\n#comment\n"
        "\x1e"
        "red\trot\nblue\t2\tblau|azur\n";
    // The second byte, 1 + 8 + 32 + 64 = 105, selects NOT_AT_ALL, the numeric-label file, position
    // labels and the skipping of invalid records. Together the four bytes use every optimization
    // and every option.
    return {std::string(1, char(4 | 8 | 16)) + files, std::string(1, char(1 | 8 | 32 | 64)) + files,
            std::string(1, char(2 | 4 | 64)) + files, std::string(1, char(3 | 16)) + files};
}
