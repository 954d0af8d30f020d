// Fuzz targets of the stored types of the method and base layers: the base
// block and its field, detector and level blocks, the payloads of the field
// methods (edit, regular expression, category, premise), the number recall
// options and the regular-expression detector. Seeds are saved from a small
// base built once per process.
#include <filesystem>
#include <memory>

#include "ace/core/exception.h"
#include "dast/base/dast_base_field.h"
#include "dast/base/dast_detector.h"
#include "dast/method/dast_interval.h"
#include "dast/method/dast_options.h"
#include "dime/edit/number_recall_options.h"
#include "dime/regex/regex_detector.h"
#include "fuzz_bases.h"
#include "fuzz_methods.h"
#include "tera/result/query.h"
#include "tera/result/scan_graph.h"

// This file's targets and helpers, apart from those of the other targets compiled in its batch.
namespace fuzz_stored_base {

namespace {

// Lets a unique_ptr give graphs back through TeraScanGraph::release instead of delete. A
// unique_ptr doesn't call its deleter for a null pointer, so a search that returns no graph needs
// no check.
struct GraphRelease {
    void operator()(TeraScanGraph* g) const { TeraScanGraph::release(g); }
};
using Graph = std::unique_ptr<TeraScanGraph, GraphRelease>;

const char* const kQueries[] = {"anna", "ulm 12a", "7-9", "new york", "a?n*", "shop", ""};
const int kModes[] = {DastOptions::EMPTY,   DastOptions::EXACT,     DastOptions::COMPLETE,
                      DastOptions::APPROX,  DastOptions::DETECT,    DastOptions::DETECT0,
                      DastOptions::DETECT9, DastOptions::FS_DETECT, DastOptions::FS_COMPLETE};

const std::vector<const char*> kRated = {"anna", "12", "12b", "ulm shop", ""};

// A method payload of the seed base's kind read by a method of class M.
template <class M>
int run_method(const uint8_t* data, size_t size) {
    // The arrays are copied into vectors because the shared method runner takes its queries and
    // modes in that form; kRated already is a vector.
    return qv_fuzz_run_method<M>(data, size, {std::begin(kQueries), std::end(kQueries)},
                                 {std::begin(kModes), std::end(kModes)}, kRated);
}

// The payloads of the seed base's method of field index.
std::vector<std::string> method_seeds(int index) {
    // Returns an empty list when the seed base couldn't be built or has no method at this index,
    // so callers can append the result without a check. The targets below use index 0 and 1 for
    // edit, 2 for premise and 3 for category.
    DastBase* b = qv_fuzz_seed_base();
    DastBaseMethod* m = b ? b->get_method(index) : nullptr;
    if (!m) return {};
    return {qv_fuzz_stored([&](AceFile* f) { m->save(f); })};
}

}  // namespace

// ---- The base and its blocks ----

QV_FUZZ_TARGET(base) {
    // Reads a whole base, prints it to a quiet reporter and then goes through its fields and
    // detectors. The loops take their bounds from the base that was read, so they follow whatever
    // counts the input led to.
    QvFuzzInput in(data, size);
    DastBasePtr b(new DastBase);
    if (b->read(in.file()) < 0) return 0;
    AceAttach arena;
    QvQuietReporter quiet;
    b->print(&quiet);
    for (int i = 0; i < b->get_num_fields(); i++) {
        DastBaseField* field = b->get_field(i);
        for (const char* q : {"anna", "ulm", "12"}) {
            field->get_record_infos(q, &arena, nullptr);
            Graph g(field->full_scan_resolve(DastOptions::APPROX, q, nullptr, false, 0, nullptr));
        }
        // Record numbers 0 to 7 are asked for whatever the size of the field, so a field with
        // three records also gets five numbers past its end.
        for (uint32_t r = 0; r < 8; r++) field->get_record_key(r);
    }
    for (int d = 0; d < b->get_num_detectors(); d++)
        Graph g(b->get_detector(d)->detect("anna ulm", 2, nullptr));
    return 0;
}

QV_FUZZ_SEEDS(base) {
    DastBase* b = qv_fuzz_seed_base();
    if (!b) return {};
    std::vector<std::string> seeds = {qv_fuzz_stored([&](AceFile* f) { b->save_with_magic(f); })};
    // Multi-table bases: their fields share the master interval map.
    QvQuietReporter quiet;
    // The flag is passed on to the table set and the builder and also selects the folder,
    // seed_multi_table or seed_multi_table_kind, so the two builds don't write over each other's
    // files. A null result is skipped, which leaves between one and three seeds in all.
    for (bool kind : {false, true}) {
        const std::string dir = qv_fuzz_temp_dir() + "/seed_multi_table" + (kind ? "_kind" : "");
        std::filesystem::create_directories(dir);
        if (DastBasePtr m = qv_fuzz_build_multi_table(dir, qv_fuzz_multi_tables(kind), kind, kind, &quiet))
            seeds.push_back(qv_fuzz_stored([&](AceFile* f) { m->save_with_magic(f); }));
    }
    return seeds;
}

// Reads a field block on its own, without a base around it, so the searches below must work with
// what the field itself has stored.
QV_FUZZ_TARGET(base_field) {
    QvFuzzInput in(data, size);
    std::unique_ptr<DastBaseField> field(new DastBaseField);
    if (field->read(in.file()) < 0) return 0;
    AceAttach arena;
    QvQuietReporter quiet;
    field->print_info(&quiet);
    for (const char* q : {"anna", "ulm", "12"}) {
        field->get_record_infos(q, &arena, nullptr);
        int entry = 0;
        field->get_entry_of_string(q, &entry, nullptr);
        Graph g(field->full_scan_resolve(DastOptions::APPROX, q, nullptr, false, 0, nullptr));
    }
    for (uint32_t r = 0; r < 8; r++) field->get_record_key(r);
    return 0;
}

QV_FUZZ_SEEDS(base_field) {
    DastBase* b = qv_fuzz_seed_base();
    std::vector<std::string> seeds;
    // The test of b comes first in the condition, so a missing seed base gives an empty list
    // instead of a null access. Otherwise there is one seed for each field.
    for (int i = 0; b && i < b->get_num_fields(); i++)
        seeds.push_back(qv_fuzz_stored([&](AceFile* f) { b->get_field(i)->save(f); }));
    return seeds;
}

QV_FUZZ_TARGET(detector) {
    QvFuzzInput in(data, size);
    std::unique_ptr<DastDetector> d(new DastDetector);
    if (d->read(in.file()) < 0) return 0;
    for (const char* q : kQueries)
        for (int mode : {DastOptions::EXACT, DastOptions::APPROX, DastOptions::FS_DETECT})
            Graph g(d->detect(q, mode, nullptr));
    AceAttach arena;
    // The values cover different widths: 1 and 2 fit into a byte, 300 and 513 need two, and 70000
    // lies above the 16-bit limit of 65535. The 5 passed to split_infos is the length of this
    // array.
    const unsigned infos[] = {1, 2, 300, 513, 70000};
    // Starts one below the first entry and ends one past the last. With 3 entries, k runs from -1
    // to 3, so both ends are out of range on purpose.
    for (int k = -1; k <= d->get_num_entries(); k++) {
        unsigned* out = nullptr;
        d->split_infos(&out, k, 5, infos, &arena);
    }
    for (unsigned info : infos) d->get_field_of_info(info);
    return 0;
}

// Needs both the seed base and a detector at index 0; without either the target starts with no
// seeds.
QV_FUZZ_SEEDS(detector) {
    DastBase* b = qv_fuzz_seed_base();
    if (!b || !b->get_detector(0)) return {};
    return {qv_fuzz_stored([&](AceFile* f) { b->get_detector(0)->save_with_magic(f); })};
}

QV_FUZZ_TARGET(interval) {
    QvFuzzInput in(data, size);
    DastIntervalArray a;
    try {
        if (a.read(in.file()) < 0) return 0;
    } catch (const AceException&) {
        return 0;
    }
    // The last value is one below the largest uint32_t, so the search is also tried close to the
    // top of the number range.
    for (uint32_t x : {0u, 1u, 5u, 100u, 0xFFFFFFFEu}) a.find(x);
    for (uint32_t u = 0; u < 8; u++) {
        uint32_t from = 0, to = 0;
        a.get(u);
        a.get_range(u, &from, &to);
    }
    DastIntervalArray self;
    // The array is compared with a copy of itself, which gives the two abstraction calls a second
    // operand without needing another input. The result of make_abstract belongs to the caller,
    // hence the unique_ptr.
    self.copy_from(a, true);
    a.can_abstract(self);
    std::unique_ptr<DastIntervalArray> abstract(DastIntervalArray::make_abstract(a, self));
    return 0;
}

QV_FUZZ_SEEDS(interval) {
    std::vector<std::string> seeds;
    // Each array gets 40 rising values whose gaps depend on the step: 0 to 39 without gaps, 0 to
    // 117 in threes, and 0 to 39000 in thousands.
    for (uint32_t step : {1u, 3u, 1000u}) {
        DastIntervalArray a;
        for (uint32_t i = 0; i < 40; i++) a.add(i * step, false);
        seeds.push_back(qv_fuzz_stored([&](AceFile* f) { a.save(f); }));
    }
    return seeds;
}

// ---- Method payloads ----

QV_FUZZ_TARGET(edit_method) {
    return run_method<DimeEditMethod>(data, size);
}

// Fields 0 and 1 of the seed base both supply payloads for this target. If one of them yields
// nothing, the seeds of the other remain.
QV_FUZZ_SEEDS(edit_method) {
    std::vector<std::string> seeds = method_seeds(0);
    for (const std::string& s : method_seeds(1)) seeds.push_back(s);
    return seeds;
}

QV_FUZZ_TARGET(regexp_method) {
    return run_method<DimeRegexpMethod>(data, size);
}

QV_FUZZ_SEEDS(regexp_method) {
    std::vector<std::string> seeds;
    for (const char* options : {"", "-ignore_case"}) {
        // The method is saved right after its options are set, with no make() call, so these seeds
        // differ only in the recall options.
        DimeRegexpMethod m;
        m.configure_build_options("", nullptr);
        m.configure_recall_options(options);
        seeds.push_back(qv_fuzz_stored([&](AceFile* f) { m.save(f); }));
    }
    return seeds;
}

QV_FUZZ_TARGET(category_method) {
    return run_method<DimeCategoryMethod>(data, size);
}

QV_FUZZ_SEEDS(category_method) {
    return method_seeds(3);
}

QV_FUZZ_TARGET(premise_method) {
    return run_method<DimePremiseMethod>(data, size);
}

QV_FUZZ_SEEDS(premise_method) {
    // The first seed comes from a built field of the seed base. The second is a method that was
    // only configured, and it adds a payload with several recall options set.
    std::vector<std::string> seeds = method_seeds(2);
    DimePremiseMethod m;
    m.configure_build_options("", nullptr);
    m.configure_recall_options("-use_lcs -extension_penalty -boundary_fault 200 -display_minqual 100");
    seeds.push_back(qv_fuzz_stored([&](AceFile* f) { m.save(f); }));
    return seeds;
}

// ---- Recall options and detectors ----

QV_FUZZ_TARGET(number_options) {
    QvFuzzInput in(data, size);
    DimeNumberRecallOptions options;
    try {
        if (options.read(in.file()) < 0) return 0;
    } catch (const AceException&) {
        return 0;
    }
    // Runs one value past FS_COMPLETE, so the constructor also meets a call mode beyond that
    // constant. Deriving the effective options from the stored ones is the whole test, and the
    // object is dropped at once.
    for (int call = DastOptions::NOOP; call <= DastOptions::FS_COMPLETE + 1; call++)
        DimeNumberRecallOptions effective(call, options);
    return 0;
}

QV_FUZZ_SEEDS(number_options) {
    std::vector<std::string> seeds;
    for (const char* text : {"", "-do_transpose -allow_wildcards -max_dist 3", "-no_normalization"}) {
        DimeNumberRecallOptions options;
        options.configure(text, nullptr);
        seeds.push_back(qv_fuzz_stored([&](AceFile* f) { options.save(f); }));
    }
    return seeds;
}

QV_FUZZ_TARGET(regex_detector) {
    QvFuzzInput in(data, size);
    DimeRegexDetector d;
    if (d.read(in.file()) < 0) return 0;
    for (const char* q : kQueries)
        for (int mode : {DastOptions::EXACT, DastOptions::FS_DETECT}) Graph g(d.lookup(q, mode, nullptr));
    return 0;
}

// The three arrays run in parallel, so entry i of each belongs to the same expression. With n = 1
// only the first expression, without a penalty or transformation, is used; with n = 3 all of them
// are. The last detector takes the first two premise patterns and passes null for both optional
// arrays.
QV_FUZZ_SEEDS(regex_detector) {
    std::vector<std::string> seeds;
    const char* expressions[] = {"\\d+[a-z]?", "(\\w+)strasse", "[A-Z][a-z]+"};
    const int penalties[] = {0, 20, 40};
    const char* trafos[] = {nullptr, "SOUNDEX", "METAPHONE"};
    for (int n : {1, 3}) {
        DimeRegexDetector d(n, expressions, penalties, trafos);
        if (d.make(nullptr, 0, nullptr, nullptr) < 0) continue;
        seeds.push_back(qv_fuzz_stored([&](AceFile* f) { d.save(f); }));
    }
    const char* const* premise = DimePremiseMethod::PATTERNS;
    DimeRegexDetector houses(2, premise, nullptr, nullptr);
    if (houses.make(nullptr, 0, nullptr, nullptr) == 0)
        seeds.push_back(qv_fuzz_stored([&](AceFile* f) { houses.save(f); }));
    return seeds;
}

}  // namespace fuzz_stored_base

// Declared in fuzz_methods.h: the method targets of every file run it.
void qv_fuzz_exercise_method(DastBaseMethod* m, const std::vector<const char*>& queries,
                             const std::vector<int>& modes, const std::vector<const char*>& rated) {
    // Runs each query in each mode, first as a lookup whose graph is released at once, then as a
    // query object that rates the fixed strings. One arena serves the whole call, so what is
    // placed in it stays until the function returns.
    AceAttach arena;
    for (const char* q : queries)
        for (int mode : modes) {
            TeraScanGraph::release(m->lookup(q, mode, nullptr));
            TeraQuery* query = m->eval(mode, q, nullptr);
            // Not every combination of mode and text need give a query object. On null there is
            // nothing to rate or release, so the next mode follows.
            if (!query) continue;
            for (const char* s : rated) {
                query->eval(s);
                // Catching around mark() alone means that an exception costs only this one
                // marking. The loop goes on with the next string, and the query still reaches its
                // release() below.
                try {
                    query->mark(s, &arena);
                } catch (const AceException&) {
                }
            }
            query->release();
        }
    TeraScanGraph::release(m->detect_single_words("anna ulm", DastOptions::FS_DETECT, nullptr));
    for (unsigned id = 0; id < 16; id++) m->show(id, &arena);
    const int n = m->get_num_entries();
    // The count comes from the method under test, so it is capped at 16. A count of zero or less
    // runs no round, and e is never negative when it is cast to unsigned.
    for (int e = 0; e < n && e < 16; e++) {
        m->get_entry_string(e, &arena);
        unsigned* entries = nullptr;
        m->get_entry_infos(static_cast<unsigned>(e), &entries, &arena);
    }
}
