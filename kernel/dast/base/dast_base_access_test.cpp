// The base's access structures: methods and detectors made from the access
// text lists, written to access files, loaded by a second process into a
// base read from its base file, and dropped again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ace/core/test_support.h"
#include "ace/core/tracer.h"
#include "ace/io/file.h"
#include "dast/base/dast_base.h"
#include "dast/base/dast_base_field.h"
#include "dast/base/dast_detector.h"
#include "dast/base/dast_test_support.h"
#include "dast/method/dast_options.h"
#include "dast/method/dast_parallel_resource.h"
#include "dime/edit/edit_method.h"
#include "dime/regex/premise_method.h"
#include "dime/regex/regex_detector.h"
#include "dime/regex/regexp_method.h"
#include "tera/text/map_config.h"
#include "tera/text/map_test_support.h"

namespace {

using Base = DastBasePtr;

// The records of the base: name, house number, kind and a note per record
// (record ids from 1).
struct Record {
    const char* name;
    const char* house;
    const char* kind;
    const char* note;
};
const Record RECORDS[] = {
    {"alice", "12", "shop", "x"},  {"bob", "12a", "home", "y"},    {"alice", "3", "home", "z"},
    {"carol", "7-9", "shop", "x"}, {"dave", "14", "office", "y"},  {"bob", "1", "home", "z"},
    {"erin", "2", "shop", "x"},    {"alice", "5b", "office", "y"}, {"frank", "8", "home", "z"},
    {"grace", "10", "shop", "x"},
};
constexpr int NUM_RECORDS = int(sizeof RECORDS / sizeof RECORDS[0]);
const char* const FIELD_NAMES[] = {"name", "house", "kind", "note"};
constexpr int NUM_FIELDS = 4;

// The record ids of name among RECORDS.
std::vector<uint32_t> expected_rows(const std::string& name) {
    std::vector<uint32_t> rows;
    for (int i = 0; i < NUM_RECORDS; ++i)
        if (name == RECORDS[i].name) rows.push_back(uint32_t(i + 1));
    return rows;
}

// The record ids an exact lookup of text in field 0 gives, sorted; "absent"
// and "failed" are told apart by the sizes -1 (no array) and -2 (failure).
std::vector<uint32_t> rows_of(DastBase* b, const char* text) {
    AceAttach arena;
    const uint32_t* rows = nullptr;
    const int n = b->get_field(0)->get_rows_of_string(text, &rows, &arena, AceReporter::null());
    if (n < 0) return {uint32_t(-2)};
    std::vector<uint32_t> out(rows, rows + n);
    std::sort(out.begin(), out.end());
    return out;
}

const char* const LOOKUPS[] = {"alice", "bob", "carol", "grace", "zoe", ""};

class BaseAccessTest : public AceTempDirTest {
  protected:
    // A base of an edit field (full), a premise field (full), a category
    // field (full) and a field without index, with a regular-expression
    // detector; the access text lists lie in the temporary directory as a
    // build would have written them.
    Base make_base(AceReporter* rep) {
        Base b(new DastBase(FIELD_NAMES, NUM_FIELDS, nullptr, path("input.txt").c_str(), dir_.c_str(),
                            "utf-8", 0, 0, "1.0", 0, 0));
        const char* types[] = {"basic|changing|full|original", "basic|changing|full|original",
                               "basic|changing|full|original", "basic|changing|none|original"};
        for (int i = 0; i < NUM_FIELDS; ++i)
            EXPECT_EQ(b->assign(FIELD_NAMES[i], types[i], 10, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr, -1, rep, 0),
                      i);
        auto* edit = new DimeEditMethod;
        EXPECT_EQ(edit->configure_build_options("", qv_ascii_glob_map()), 0);
        EXPECT_EQ(b->configure_field("name", edit), 0);
        EXPECT_EQ(b->configure_field("house", new DimePremiseMethod), 1);
        EXPECT_EQ(b->configure_field("kind", new DimeCategoryMethod), 2);
        const char* fields[] = {"house"};
        EXPECT_EQ(b->assign_detector("houses", DastBase::REGEXP, nullptr, fields, 1, 0, nullptr, nullptr, 1,
                                     nullptr),
                  0);
        const char* expr[] = {"\\d+[a-z]?"};
        EXPECT_EQ(b->configure_detector(0, new DimeRegexDetector(1, expr, nullptr, nullptr)), 0);
        // What the build records: the rows (one per record) of every field.
        b->numRecords = NUM_RECORDS + 1;
        for (int f = 0; f < NUM_FIELDS; ++f) b->get_field(f)->numRows = NUM_RECORDS + 1;
        for (int f = 0; f < 3; ++f) {
            std::string text;
            char line[32];
            for (int i = 0; i < NUM_RECORDS; ++i) {
                const Record& r = RECORDS[i];
                std::snprintf(line, sizeof line, "%08x\t", unsigned(i + 1));
                text += line + std::string(f == 0 ? r.name : f == 1 ? r.house : r.kind) + "\n";
            }
            AceAttach arena;
            const char* list = b->get_field_tera_name(f, &arena);
            EXPECT_EQ(std::string(list), dir_ + "/" + FIELD_NAMES[f] + ".tera");
            write_file(list, text);
        }
        return b;
    }

    std::string access_path(int field) const {
        return path((std::string(FIELD_NAMES[field]) + ".acc").c_str());
    }
};

int count_of(const AceCollectReporter& rep, const std::string& text) {
    int n = 0;
    for (const std::string& m : rep.messages) n += m.find(text) != std::string::npos;
    return n;
}

TEST_F(BaseAccessTest, MadeDumpedAndLoadedBySecondProcess) {
    AceCollectReporter rep;
    Base b = make_base(&rep);
    ASSERT_EQ(b->make_all_access(&rep), 0) << ::testing::PrintToString(rep.messages);
    // Premise and category methods build no primary access: both say so,
    // keep their flag and the loop goes on to the detector.
    EXPECT_EQ(count_of(rep, "No Primary access for method."), 2);
    for (int f = 0; f < 3; ++f) EXPECT_NE(b->get_field_type(f) & DastFieldFlags::PRIMARY_ACCESS, 0) << f;
    ASSERT_NE(b->get_detector(0)->get_method(), nullptr);

    std::map<std::string, std::vector<uint32_t>> before;
    for (const char* v : LOOKUPS) {
        before[v] = rows_of(b.get(), v);
        if (*v) {
            EXPECT_EQ(before[v], expected_rows(v)) << v;
        }
    }

    // Everything saved: the base file, one access file per indexed field
    // (none for the field without index) and the detector.
    const std::string base_file = path("people.base");
    ASSERT_EQ(b->dump(base_file.c_str()), 0);
    for (int f = 0; f < NUM_FIELDS; ++f) EXPECT_EQ(b->dump_access(f, access_path(f).c_str(), &rep), 0) << f;
    EXPECT_FALSE(std::filesystem::exists(access_path(3)));
    AceAttach arena;
    const std::string det_file = b->get_detector_bin_name(0, &arena);
    EXPECT_EQ(det_file, dir_ + "/houses.det.bin");
    ASSERT_EQ(b->dump_detector(0, det_file.c_str(), &rep), 0);
    const std::string det_bytes = read_file(det_file);
    const std::string edit_bytes = read_file(access_path(0));

    for (int mode : {0, 1}) {
        const int status = in_child([&]() -> int {
            Base fresh(new DastBase);
            if (fresh->load(base_file.c_str(), mode) < 0) return 1;
            for (int f = 0; f < 3; ++f)
                if (fresh->load_field_access(FIELD_NAMES[f], access_path(f).c_str(), mode, nullptr) < 0)
                    return 10 + f;
            for (const char* v : LOOKUPS)
                if (rows_of(fresh.get(), v) != before[v]) return 20;
            // The loaded method writes the same access file again.
            const std::string again = path(("again" + std::to_string(mode) + ".acc").c_str());
            if (fresh->dump_access(0, again.c_str(), nullptr) != 0 || read_file(again) != edit_bytes)
                return 30;
            if (fresh->load_detector_access("houses", det_file.c_str(), mode, nullptr) < 0) return 40;
            const std::string det_again = path(("again" + std::to_string(mode) + ".det.bin").c_str());
            if (fresh->dump_detector(0, det_again.c_str(), nullptr) != 0 || read_file(det_again) != det_bytes)
                return 41;
            return 0;
        });
        EXPECT_EQ(status, 0) << "mode " << mode;
    }
}

TEST_F(BaseAccessTest, SecondaryMethodLosesPrimaryAccessOnSingleMake) {
    AceCollectReporter rep;
    Base b = make_base(&rep);
    EXPECT_EQ(b->make_access(0, &rep), 0);
    EXPECT_EQ(rows_of(b.get(), "bob"), expected_rows("bob"));
    EXPECT_EQ(b->make_access(2, &rep), -2);
    EXPECT_TRUE(rep.has("Method doesn't support primary access!\n"));
    EXPECT_EQ(b->get_field_type(2) & DastFieldFlags::PRIMARY_ACCESS, 0);
    // Without the flag the field is left alone: nothing made, dumped, loaded
    // or deleted.
    EXPECT_EQ(b->make_access(2, &rep), 0);
    EXPECT_EQ(b->dump_access(2, access_path(2).c_str(), &rep), 0);
    EXPECT_FALSE(std::filesystem::exists(access_path(2)));
    EXPECT_EQ(b->delete_access(2), 0);
    EXPECT_NE(b->get_method(2), nullptr);
    EXPECT_EQ(b->make_access(3, &rep), 0);  // no index

    // The NONE field and an unknown name are no index fields.
    for (const char* name : {"note", "kind", "nobody"}) {
        defaults_.messages.clear();
        EXPECT_EQ(b->load_field_access(name, "x.acc", 0, &rep), -1) << name;
        EXPECT_TRUE(defaults_.has("Cannot load access file 'x.acc': '" + std::string(name) +
                                  "' is not recognized as an index field"))
            << name;
    }

    // Deleting a made method: the field forgets it, a load then fails.
    ASSERT_EQ(b->dump_access(0, access_path(0).c_str(), &rep), 0);
    EXPECT_EQ(b->delete_access(0), 1);
    EXPECT_EQ(b->get_method(0), nullptr);
    EXPECT_EQ(b->load_field_access("name", access_path(0).c_str(), 0, &rep), -1);
}

TEST_F(BaseAccessTest, IndexesOutOfRangeAreRefused) {
    AceCollectReporter rep;
    Base b = make_base(&rep);
    const std::string p = path("out.bin");
    for (int i : {-1, NUM_FIELDS, 64}) {
        EXPECT_EQ(b->make_access(i, &rep), -1) << i;
        EXPECT_EQ(b->dump_access(i, p.c_str(), &rep), -1) << i;
        EXPECT_EQ(b->delete_access(i), -1) << i;
    }
    for (int i : {-1, 1, 64}) {
        EXPECT_EQ(b->make_detector(i, &rep), -1) << i;
        EXPECT_EQ(b->dump_detector(i, p.c_str(), &rep), -1) << i;
        EXPECT_EQ(b->load_detector(i, p.c_str(), 0, &rep), -1) << i;
    }
    EXPECT_FALSE(std::filesystem::exists(p));
}

TEST_F(BaseAccessTest, FailuresAndEmptyBase) {
    // A missing text list ends make_all_access with -1 before the detectors.
    {
        AceCollectReporter rep;
        Base b = make_base(&rep);
        std::filesystem::remove(path("name.tera"));
        EXPECT_EQ(b->make_all_access(&rep), -1);
        EXPECT_EQ(count_of(rep, "No Primary access for method."), 0);
    }
    // A field name that would leave the access directory names no text list.
    {
        AceCollectReporter rep;
        const char* names[] = {"../up"};
        Base b(new DastBase(names, 1, nullptr, nullptr, dir_.c_str(), "utf-8", 0, 0, "1.0", 0, 0));
        ASSERT_EQ(b->assign("../up", "basic|changing|full|original", 10, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr, nullptr, nullptr, -1, &rep, 0),
                  0);
        auto* edit = new DimeEditMethod;
        ASSERT_EQ(edit->configure_build_options("", qv_ascii_glob_map()), 0);
        ASSERT_EQ(b->configure_field("../up", edit), 0);
        EXPECT_EQ(b->make_access(0, &rep), -1);
        EXPECT_TRUE(rep.has("cannot be used as a file name"));
    }
    // A base without fields and detectors opens and closes its two sections.
    AceReporter::set_progress(1);
    AceCollectReporter rep;
    Base empty(new DastBase);
    EXPECT_EQ(empty->make_all_access(&rep), 0);
    AceReporter::set_progress(0);
    std::string lines;
    for (const std::string& m : rep.messages) lines += m + "|";
    EXPECT_NE(lines.find("Making Methods"), std::string::npos) << lines;
    EXPECT_NE(lines.find("Making Detectors"), std::string::npos) << lines;
    EXPECT_EQ(count_of(rep, "PROGRESS\t>"), 2) << lines;
}

// A base of six fields for making the methods on several threads: four edit
// fields (one with phonetics, made on the calling thread), a premise field
// (no primary access) and a field without index; 240 records of made-up
// words.
class ThreadedAccessTest : public AceTempDirTest {
  protected:
    static constexpr int FIELDS = 6;
    static constexpr int ROWS = 240;

    // The value of record r (from 0) in field f.
    static std::string value(int r, int f) {
        static const char* const parts[] = {"ka", "lo", "mi", "ne", "ru", "sa", "to", "vi", "be", "do"};
        unsigned x = unsigned(r) * 2654435761u + unsigned(f) * 40503u + 17u;
        std::string s;
        const int syllables = f == 2 ? 1 : 2 + int(x % 3);
        for (int i = 0; i < syllables; ++i, x = x * 1103515245u + 12345u) s += parts[(x >> 16) % 10];
        return f == 2 ? std::to_string(r % 37) + s : s;
    }

    // Collects messages with the thread each came on.
    struct ThreadReporter : AceCollectReporter {
        int write(const char* text, const char* kind) override {
            threads.push_back(std::this_thread::get_id());
            return AceCollectReporter::write(text, kind);
        }
        using AceCollectReporter::write;
        std::vector<std::thread::id> threads;
    };

    struct Outcome {
        int rc = 0;
        std::string thrown;
        std::vector<std::string> messages, kinds;
        int checks = 0;  // check reports "ERROR in rc," to the default reporter
        std::vector<std::string> access;
        std::vector<std::vector<std::pair<std::string, DastVals>>> found;
        int offThread = 0;     // messages to the caller's reporter on another thread
        std::string failedOn;  // the thread of the method's own check report: caller, worker
    };

    // Makes the fields' methods of a fresh base on threads threads (without
    // field missing's text list; with the premise field keeping its strings
    // in the index when inField) and dumps them.
    Outcome make_on(int threads, int missing, bool inField) {
        static const char* const names[FIELDS] = {"first", "last", "house", "city", "code", "note"};
        // One directory per case: the messages name the text lists.
        const std::string dir = path(("m" + std::to_string(missing) + (inField ? "i" : "")).c_str());
        std::filesystem::create_directories(dir);
        Base b(new DastBase(names, FIELDS, nullptr, nullptr, dir.c_str(), "utf-8", 0, 0, "1.0", 0, 0));
        for (int f = 0; f < FIELDS; ++f) {
            const char* type = f == 5 ? "basic|changing|none|original" : "basic|changing|full|original";
            EXPECT_EQ(b->assign(names[f], type, 10, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, -1, AceReporter::null(), 0),
                      f);
            if (f == 2) {
                EXPECT_EQ(b->configure_field(names[f], new DimePremiseMethod), f);
                if (inField) b->get_field(f)->fieldType |= DastFieldFlags::IN_INDEX_STORAGE;
            } else if (f != 5) {
                auto* edit = new DimeEditMethod;
                EXPECT_EQ(
                    edit->configure_build_options(f == 1 ? "-phonetics SOUNDEX" : "", qv_ascii_glob_map()),
                    0);
                EXPECT_EQ(b->configure_field(names[f], edit), f);
            }
            b->get_field(f)->numRows = ROWS + 1;
        }
        b->numRecords = ROWS + 1;
        EXPECT_TRUE(b->get_field(0)->thread_safe());
        EXPECT_FALSE(b->get_field(1)->thread_safe());
        for (int f = 0; f < 5; ++f) {
            if (f == missing) continue;
            std::string text;
            char id[16];
            for (int r = 0; r < ROWS; ++r) {
                std::snprintf(id, sizeof id, "%08x\t", unsigned(r + 1));
                text += id + value(r, f) + "\n";
            }
            write_file(dir + "/" + names[f] + ".tera", text);
        }
        DastParallelResource::set_build_worker_threads(threads);
        ThreadReporter rep, defaults;
        AceReporter::set_as_default(&defaults);
        Outcome out;
        try {
            out.rc = b->make_all_access(&rep);
        } catch (const AceException& e) {
            out.thrown = e.condition ? e.condition : "";
        }
        AceReporter::set_as_default(&defaults_);
        DastParallelResource::set_build_worker_threads(1);
        const std::thread::id self = std::this_thread::get_id();
        for (std::thread::id t : rep.threads) out.offThread += t != self;
        for (size_t k = 0; k < defaults.messages.size(); ++k)
            if (defaults.messages[k].find("ERROR in AceFileInput") != std::string::npos)
                out.failedOn = defaults.threads[k] == self ? "caller" : "worker";
        out.messages = rep.messages;
        out.kinds = rep.kinds;
        for (const std::string& m : defaults.messages)
            out.checks += m.find("ERROR in rc,") != std::string::npos;
        if (out.rc != 0 || !out.thrown.empty()) return out;
        for (int f : {0, 1, 3, 4}) {
            const std::string file = dir + "/" + names[f] + ".acc";
            EXPECT_EQ(b->dump_access(f, file.c_str(), AceReporter::null()), 0) << f;
            out.access.push_back(read_file(file));
            // A typo of a value and a value itself.
            for (const std::string& q : {value(7, f) + "x", value(100, f)}) {
                std::unique_ptr<TeraScanGraph> g(
                    b->get_method(f)->lookup(q.c_str(), DastOptions::APPROX, AceReporter::null()));
                out.found.push_back(g ? dast_graph_candidates(g.get())
                                      : std::vector<std::pair<std::string, DastVals>>{});
            }
        }
        return out;
    }
};

TEST_F(ThreadedAccessTest, SeveralThreadsMakeWhatOneThreadMakes) {
    const int interval = get_trace_flag("TIMER_PROGRESS");
    AceTracer::set("TIMER_PROGRESS", 0);  // no progress lines by the clock
    AceReporter::set_progress(1);
    struct Case {
        int missing;  // the field without its text list; -1 none
        bool inField;
        const char* what;
    };
    const Case cases[] = {
        {-1, false, "all made"},
        {0, false, "the first field fails"},
        {1, false, "the calling thread's field fails"},
        {4, false, "the last field fails"},
        {-1, true, "the premise field throws"},
    };
    for (const Case& c : cases) {
        const Outcome one = make_on(1, c.missing, c.inField);
        for (int threads : {2, 4}) {
            const Outcome many = make_on(threads, c.missing, c.inField);
            SCOPED_TRACE(std::string(c.what) + ", threads " + std::to_string(threads));
            EXPECT_EQ(many.rc, one.rc);
            EXPECT_EQ(many.thrown, one.thrown);
            EXPECT_EQ(many.messages, one.messages);
            EXPECT_EQ(many.kinds, one.kinds);
            EXPECT_EQ(many.checks, one.checks);
            EXPECT_EQ(many.access, one.access);
            EXPECT_EQ(many.found, one.found);
            // Only the calling thread talks to the caller's reporter; the
            // phonetic field is made there, the others on the workers.
            EXPECT_EQ(many.offThread, 0);
            EXPECT_EQ(many.failedOn, c.missing < 0 ? "" : c.missing == 1 ? "caller" : "worker");
        }
        EXPECT_EQ(one.failedOn, c.missing < 0 ? "" : "caller");
        if (c.missing < 0 && !c.inField) {
            EXPECT_EQ(one.rc, 0);
            ASSERT_EQ(one.found.size(), 8u);
            EXPECT_FALSE(one.found[0].empty());
            EXPECT_NE(std::find(one.messages.begin(), one.messages.end(), "PROGRESS\t<\t4\tcity"),
                      one.messages.end());
        } else if (c.missing >= 0) {
            EXPECT_EQ(one.rc, -1);
            EXPECT_EQ(one.checks, 1);
        } else {
            EXPECT_EQ(one.thrown, "Secondary method can not store strings");
        }
    }
    AceReporter::set_progress(0);
    AceTracer::set("TIMER_PROGRESS", interval);
}

}  // namespace
