// The detector: the combined text list of its fields and extra file, info
// splitting, the block "DTCT1" and the detector access files of a base.
#include "dast/base/dast_detector.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/test_support.h"
#include "ace/instant/file_map_mem.h"
#include "ace/io/file.h"
#include "dast/base/dast_base.h"
#include "dast/base/dast_base_field.h"
#include "dast/method/dast_options.h"
#include "dime/edit/edit_method.h"
#include "dime/regex/regex_detector.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"
#include "tera/text/map_config.h"
#include "tera/text/map_test_support.h"

namespace {

// Lets a Graph own the result of DastDetector::detect, which the caller must give back. The
// unique_ptr skips the deleter when detect returned null.
struct GraphDeleter {
    void operator()(TeraScanGraph* g) const { TeraScanGraph::release(g); }
};
using Graph = std::unique_ptr<TeraScanGraph, GraphDeleter>;

// The candidate strings and first infos of a graph.
std::vector<std::pair<std::string, unsigned>> candidates(TeraScanGraph* g) {
    // Walks nodes, then their edges, result groups and candidates, so the order of the pairs is
    // that of the graph. Only the first info of a candidate is kept; ~0u marks a candidate without
    // infos.
    std::vector<std::pair<std::string, unsigned>> out;
    // The test of g makes a null graph give an empty list, so callers can pass the result of a
    // detect that found no method.
    for (int i = 0; g && i < g->num_nodes; ++i)
        for (TeraScanGraph::Edge* e = g->nodes[i].edges; e; e = e->next)
            for (TeraCandGroup* grp = e->result ? e->result->groups : nullptr; grp; grp = grp->next)
                for (TeraCand* c = grp->head; c; c = c->next) {
                    const unsigned* infos = nullptr;
                    c->get_infos(&infos);
                    out.emplace_back(c->string, infos ? infos[0] : ~0u);
                }
    return out;
}

// One string handed out by a reader, copied so that the collected list does not depend on how long
// the reader keeps its buffer.
struct Entry {
    std::string string;
    unsigned info;
};

// Drains the reader until next gives something other than 1. An exception for a source that cannot
// be opened passes through to the test.
std::vector<Entry> read_all(TeraReader* r) {
    std::vector<Entry> out;
    char* s = nullptr;
    unsigned info = 0;
    int64_t loc = 0;
    while (r->next(&s, &info, &loc) == 1) out.push_back({s, info});
    return out;
}

// Writes small text lists into the temporary directory and builds detectors over them. Warnings
// that do not go through a reporter handed in by a test are looked up in defaults_.
class DetectorTest : public AceTempDirTest {
  protected:
    // A ".tera" list with the infos 1, 2, ...
    std::string tera(const char* name, const std::vector<std::string>& strings) {
        std::string text;
        char line[32];
        for (size_t i = 0; i < strings.size(); ++i) {
            // The info is written as eight hex digits and a TAB, so the first string gets
            // "00000001". With the terminating null that is 10 bytes, well inside the buffer.
            std::snprintf(line, sizeof line, "%08x\t", unsigned(i + 1));
            text += line + strings[i] + "\n";
        }
        const std::string p = path(name);
        write_file(p, text);
        return p;
    }

    // A detector over the fields first, last and city with their lists and,
    // when extra is given, that extra file.
    std::unique_ptr<DastDetector> three(const char* extra) {
        // The field indexes 0, 4 and 5 differ from the entry positions 0, 1 and 2 on purpose of
        // the checks: a mix-up of the two would show, for instance, in get_field_of_info.
        auto d = std::make_unique<DastDetector>("names", 3, 0, extra, 0);
        const std::string l0 = tera("first.tera", {"anna", "bert"});
        const std::string l1 = tera("last.tera", {"meyer"});
        const std::string l2 = tera("city.tera", {"bonn", "köln", "ulm"});
        EXPECT_EQ(d->set_field(0, 0, "first", l0.c_str(), nullptr, nullptr, 0), 0);
        EXPECT_EQ(d->set_field(1, 4, "last", l1.c_str(), nullptr, nullptr, 1), 0);
        EXPECT_EQ(d->set_field(2, 5, "city", l2.c_str(), nullptr, nullptr, 0), 0);
        // The flag is set by hand because the constructor derives only the NO_FIELD_DATA bit from
        // its arguments.
        d->flags |= DastDetector::TYPE_INDEX;
        return d;
    }
};

// Reads the extra file and three field lists through one DetectorReader and checks the numbering,
// the warnings and the way back from an info to its field.
TEST_F(DetectorTest, CombinedListNumbersExtraAndFieldInfos) {
    const std::string extra = path("extra.txt");
    write_file(extra,
               "city\t3\tberlin\n"
               "street\t1\tnot covered\n"  // skipped without a message
               "first\t7\tcarl\tignored text\n"
               "bad line\n"
               "last\t300\ttoo big\n"
               "last\t0\tschmidt\n");
    auto d = three(extra.c_str());
    AceCollectReporter rep;
    DetectorReader r(d->entries, d->numEntries, extra.c_str(), &rep);
    const std::vector<Entry> got = read_all(&r);
    // Three of the six extra lines are usable; the lists add 2 + 1 + 3 strings.
    ASSERT_EQ(got.size(), 3u + 6u);
    // Extra strings first, with 256 * (entry + 1) + penalty.
    EXPECT_EQ(got[0].string, "berlin");
    // "city" is entry 2, so the info is 256 * 3 + 3 = 771. Going back, 771 / 256 - 1 = 2 leads to
    // that entry again.
    EXPECT_EQ(got[0].info, 256u * 3 + 3);
    EXPECT_EQ(got[1].string, "carl");  // the third part alone
    EXPECT_EQ(got[1].info, 256u * 1 + 7);
    EXPECT_EQ(got[2].string, "schmidt");
    EXPECT_EQ(got[2].info, 256u * 2);
    for (int i = 0; i < 3; ++i) {
        EXPECT_GE(got[i].info, 256u);
        // The highest extra info with three entries is 256 * 3 + 255 = 1023, which stays below the
        // 1280 where the counter for field strings starts.
        EXPECT_LE(got[i].info, 1023u);
    }
    // Field strings above 3 * 256 + 512, each list opening at the last info
    // + 1.
    const unsigned first = 3 * 256 + 512 + 1;
    // Reading sets the id offsets in the detector's own entries, so this holds only after
    // read_all. Here the first list opens at 1281, "anna" gets 1282 and "bert" 1283.
    EXPECT_EQ(d->entries[0].idOffset, int(first));
    EXPECT_EQ(got[3].string, "anna");
    EXPECT_EQ(got[3].info, first + 1);
    EXPECT_EQ(got[4].info, first + 2);
    // The last info was 1283, so this list opens at 1284 and "meyer" gets 1285; the city list then
    // opens at 1286.
    EXPECT_EQ(d->entries[1].idOffset, int(first + 3));
    EXPECT_EQ(got[5].info, first + 3 + 1);
    EXPECT_EQ(d->entries[2].idOffset, int(first + 5));
    EXPECT_EQ(got[8].string, "ulm");
    for (size_t i = 3; i < got.size(); ++i) EXPECT_GT(got[i].info, 3u * 256 + 512);
    // Two malformed lines warn; the uncovered field does not.
    int warnings = 0;
    // Counted one by one, since has would only tell that the text occurs at least once.
    for (const std::string& m : defaults_.messages)
        if (m.find("Invalid format for detector extra file. Expected format "
                   "'<fieldname><tab><penalty><tab><entry>' but found string '") != std::string::npos)
            ++warnings;
    EXPECT_EQ(warnings, 2);
    EXPECT_TRUE(defaults_.has("found string 'bad line'"));
    EXPECT_FALSE(defaults_.has("not covered"));
    EXPECT_TRUE(rep.has("Reading strings from " + extra));
    // The extra infos name their fields.
    EXPECT_EQ(d->get_field_of_info(got[0].info), 5);
    EXPECT_EQ(d->get_field_of_info(got[1].info), 0);
    // 1024 / 256 - 1 = 3, one past the last of the three entries.
    EXPECT_EQ(d->get_field_of_info(4 * 256), -1);
    // rewind starts again with the first list, the extra range reserved.
    ASSERT_EQ(r.rewind(), 0);
    const std::vector<Entry> again = read_all(&r);
    ASSERT_EQ(again.size(), 6u);
    EXPECT_EQ(again[0].info, first + 1);
}

// Checks how prefix and suffix wrap each list string, that an entry without a list hands out
// nothing, and that a reader can be limited to the extra file.
TEST_F(DetectorTest, PrefixSuffixAndNoFieldData) {
    auto d = std::make_unique<DastDetector>("d", 2, 0, nullptr, 0);
    const std::string l = tera("a.tera", {"x", "yz"});
    ASSERT_EQ(d->set_field(0, 0, "a", l.c_str(), "pre-", "-suf", 0), 0);
    ASSERT_EQ(d->set_field(1, 1, "b", nullptr, nullptr, nullptr, 0), 0);  // no list: skipped
    DetectorReader r(d->entries, 2, nullptr, AceReporter::null());
    const std::vector<Entry> got = read_all(&r);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].string, "pre-x-suf");
    EXPECT_EQ(got[1].string, "pre-yz-suf");
    EXPECT_EQ(got[0].info, 2u + 1);        // counter 1, list opened at 2
    // The entry without a list still gets an offset. It closes the range of entry 0, whose strings
    // have the infos 3 and 4.
    EXPECT_EQ(d->entries[1].idOffset, 5);  // last info 4, then + 1

    // Without field data only the extra file is read.
    const std::string extra = path("extra.txt");
    write_file(extra, "a\t1\tfrom extra\n");
    // With the last argument false the list of entry 0 is not opened. The one string belongs to
    // entry 0 with penalty 1, hence 256 * 1 + 1 = 257.
    DetectorReader only(d->entries, 2, extra.c_str(), AceReporter::null(), false);
    const std::vector<Entry> e = read_all(&only);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].string, "from extra");
    EXPECT_EQ(e[0].info, 257u);
}

// Sets the id offsets by hand, so the splitting is tested without a reader or a method.
TEST_F(DetectorTest, SplitInfosByEntry) {
    auto d = std::make_unique<DastDetector>("d", 3, 0, nullptr, 0);
    for (int i = 0; i < 3; ++i) d->entries[i].fieldIndex = i;
    d->entries[0].idOffset = 10;
    d->entries[1].idOffset = 20;
    d->entries[2].idOffset = 30;
    // The infos must ascend. 5 lies below the first offset and belongs to no entry; 20 equals the
    // offset of entry 1 and so falls to that entry as 0, not to entry 0.
    const unsigned infos[] = {5, 11, 12, 20, 29, 31, 40};
    AceAttach arena;
    unsigned* out = nullptr;
    ASSERT_EQ(d->split_infos(&out, 0, 7, infos, &arena), 2);
    EXPECT_EQ(std::vector<unsigned>(out, out + 2), (std::vector<unsigned>{1, 2}));
    ASSERT_EQ(d->split_infos(&out, 1, 7, infos, &arena), 2);
    EXPECT_EQ(std::vector<unsigned>(out, out + 2), (std::vector<unsigned>{0, 9}));
    ASSERT_EQ(d->split_infos(&out, 2, 7, infos, &arena), 2);  // the last entry runs to the end
    EXPECT_EQ(std::vector<unsigned>(out, out + 2), (std::vector<unsigned>{1, 10}));
    const unsigned low[] = {1, 2};
    // Both infos lie below offset 20. The count 0 comes with a null array, so a caller must look
    // at the count before reading out.
    EXPECT_EQ(d->split_infos(&out, 1, 2, low, &arena), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(d->split_infos(&out, 3, 7, infos, &arena), 0);
}

// Instant strings of the detector's fields get detector ids from the first
// instant id on, with the position of their field; split_infos gives the
// stored entries' offsets and then the instant base ids of the entry.
TEST_F(DetectorTest, InstantEntriesSplitIntoTheirFieldsBaseIds) {
    auto d = std::make_unique<DastDetector>("d", 2, 0, nullptr, 0);
    const char* names[] = {"first", "last"};
    for (int i = 0; i < 2; ++i) {
        d->entries[i].fieldIndex = i;
        // The names come from the detector's own arena, so they live as long as the entries that
        // point to them. add_instant_entry finds the entry by this name.
        d->entries[i].fieldName = d->arena.strdup(names[i]);
    }
    d->entries[0].idOffset = 10;
    d->entries[1].idOffset = 20;
    // Enabling fails until instant_extend has made the extension; the same call succeeds further
    // down.
    EXPECT_EQ(d->set_instant_enabled(true), -1);
    AceFileMapMem mem(path("det").c_str(), 1u << 16);
    // The extension is made first, then its storage is created and the item chain closed, and only
    // then is instant update enabled. 40 becomes the first detector id.
    ASSERT_EQ(d->instant_extend(&mem, 40, 0), 0);
    d->instant_ext_create();
    ASSERT_EQ(mem.close_item_chain(), 0);
    EXPECT_EQ(d->set_instant_enabled(true), 0);
    EXPECT_EQ(d->add_instant_entry("last", 700, "smith", nullptr), 40);
    EXPECT_EQ(d->add_instant_entry("first", 500, "anna", nullptr), 41);
    EXPECT_EQ(d->add_instant_entry("middle", 1, "x", nullptr), -1);
    // Slot 0 stands for id 40, the first one handed out, and holds the position of "last".
    EXPECT_EQ(d->instExt->detectToField->get(0), 1);
    // For entry 0, 11 - 10 = 1 is a stored offset and id 41 maps to base id 500. For entry 1, 25 -
    // 20 = 5 is stored and id 40 maps to 700. Although 40 and 41 lie above offset 20, they must
    // not be counted as stored infos of the last entry.
    const unsigned infos[] = {11, 25, 40, 41};
    AceAttach arena;
    unsigned* out = nullptr;
    ASSERT_EQ(d->split_infos(&out, 0, 4, infos, &arena), 2);
    EXPECT_EQ(std::vector<unsigned>(out, out + 2), (std::vector<unsigned>{1, 500}));
    ASSERT_EQ(d->split_infos(&out, 1, 4, infos, &arena), 2);
    EXPECT_EQ(std::vector<unsigned>(out, out + 2), (std::vector<unsigned>{5, 700}));
}

// Takes an index detector through a base: assign, configure, make, detect, dump, and load in both
// modes, with the same candidates and the same bytes expected afterwards.
TEST_F(DetectorTest, MadeIndexDetectorRoundTripsThroughItsAccessFile) {
    // A base with an INDEX detector over two fields, each with its list in
    // the access directory.
    const char* names[] = {"first", "city", "id"};
    DastBase base(names, 3, nullptr, nullptr, dir_.c_str(), "utf-8", 0, 0, nullptr, 0, 0);
    const char* fields[] = {"first", "city"};
    ASSERT_EQ(
        base.assign_detector("who", DastBase::INDEX, nullptr, fields, 2, 2, nullptr, nullptr, 0, nullptr), 0);
    EXPECT_NE(base.get_field_type(0) & DastFieldFlags::WRITE_ACCESS_LIST, 0);
    EXPECT_EQ(base.get_field_type(2) & DastFieldFlags::WRITE_ACCESS_LIST, 0u);
    // Bits 0 and 1 for "first" and "city": 1 + 2 = 3.
    EXPECT_EQ(base.get_detector_fields(0), 3u);
    AceAttach arena;
    EXPECT_STREQ(base.get_field_tera_name(1, &arena), (dir_ + "/city.tera").c_str());
    EXPECT_STREQ(base.get_field_tera_name(2, &arena), "");
    EXPECT_EQ(base.get_field_tera_name(3, &arena), nullptr);
    // The lists must carry the names the base gave its fields and must exist before make_detector,
    // which reads them.
    tera("first.tera", {"anna", "bert"});
    tera("city.tera", {"bonn", "ulm"});
    auto* m = new DimeEditMethod;
    ASSERT_EQ(m->configure_build_options("", qv_ascii_glob_map()), 0);
    ASSERT_EQ(base.configure_detector(0, m), 0);
    ASSERT_EQ(base.make_detector(0, AceReporter::null()), 0);
    EXPECT_EQ(base.make_detector(1, AceReporter::null()), -1);
    // A list that cannot be read fails the make with a message.
    DastDetector missing("m", 1, 0, nullptr, 0);
    // This list is never written. The reader throws for it, and make turns the exception into a
    // message and -1.
    ASSERT_EQ(missing.set_field(0, 0, "first", path("gone.tera").c_str(), nullptr, nullptr, 0), 0);
    auto* m2 = new DimeEditMethod;
    ASSERT_EQ(m2->configure_build_options("", qv_ascii_glob_map()), 0);
    missing.set_method(m2);
    EXPECT_EQ(missing.make(nullptr, AceReporter::null()), -1);
    EXPECT_TRUE(defaults_.has("File not found"));
    EXPECT_EQ(DastDetector().make(nullptr, nullptr), -1);  // no method

    DastDetector* d = base.get_detector(0);
    Graph before(d->detect("ulm", DastOptions::EXACT, nullptr));
    const auto found = candidates(before.get());
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found[0].first, "ulm");
    // "ulm" is the second string of the city list.
    unsigned* split = nullptr;
    // Without an extra file the lists open at 2 and 5, so "ulm" has the combined info 5 + 2 = 7.
    // Entry 1 takes its offset off again and leaves the row 2.
    EXPECT_EQ(d->split_infos(&split, 1, 1, &found[0].second, &arena), 1);
    EXPECT_EQ(split[0], 2u);

    const char* bin = base.get_detector_bin_name(0, &arena);
    ASSERT_NE(bin, nullptr);
    EXPECT_EQ(std::string(bin), dir_ + "/who.det.bin");
    ASSERT_EQ(base.dump_detector(0, bin, nullptr), 0);
    EXPECT_EQ(base.dump_detector(1, bin, nullptr), -1);
    const std::string bytes = read_file(bin);
    for (int mode : {0, 1}) {
        ASSERT_EQ(base.load_detector_access("who", bin, mode, nullptr), 0) << mode;
        // The detector is fetched anew after each load, as a pointer from before the load need not
        // hold any more.
        d = base.get_detector(0);
        EXPECT_STREQ(d->get_name(), "who");
        EXPECT_EQ(d->get_evaluate_mask(), 2u);
        EXPECT_EQ(d->flags, DastDetector::TYPE_INDEX);
        ASSERT_EQ(d->get_num_entries(), 2);
        EXPECT_STREQ(d->get_entry(1)->fieldName, "city");
        EXPECT_EQ(d->get_entry(1)->fieldIndex, 1);
        Graph after(d->detect("ulm", DastOptions::EXACT, nullptr));
        EXPECT_EQ(candidates(after.get()), found);
        const std::string again = path("again.det.bin");
        ASSERT_EQ(d->dump(again.c_str()), 0);
        // Dumping the loaded detector must give the same bytes, which would reveal a stored value
        // that read drops or changes, even one no other check looks at.
        EXPECT_EQ(read_file(again), bytes) << mode;
    }
    EXPECT_EQ(base.load_detector(2, bin, 0, nullptr), -1);
    EXPECT_EQ(base.load_detector_access("nobody", bin, 0, nullptr), -1);
    EXPECT_TRUE(defaults_.has("Cannot load access file '" + std::string(bin) +
                              "': 'nobody' is not recognized as a detector"));
}

// Covers a detector made from its extra file alone, then the refusals: a wrong count, a foreign
// method type, damaged blocks and too many entries.
TEST_F(DetectorTest, StoredBlockOfARegexDetectorAndDamagedBlocks) {
    const std::string extra = path("extra.txt");
    auto d = std::make_unique<DastDetector>("zip", 1, 1, extra.c_str(), 1);
    const char* names[] = {"zip"};
    const int indexes[] = {3};
    ASSERT_EQ(d->set_fields(names, indexes, 1), 0);
    // The arrays hold one element, so the count has to be refused before a second one is read.
    EXPECT_EQ(d->set_fields(names, indexes, 2), -1);
    const char* expr[] = {"\\d{5}"};
    auto* rx = new DimeRegexDetector(1, expr, nullptr, nullptr);
    ASSERT_EQ(d->set_method(rx), 0);
    // The extra file is the only source here. It may be empty, but it must exist before make,
    // which fails for a source it cannot open.
    write_file(extra, "");
    ASSERT_EQ(d->make(nullptr, AceReporter::null()), 0);
    const std::string file = path("zip.det.bin");
    ASSERT_EQ(d->dump(file.c_str()), 0);
    const std::string bytes = read_file(file);
    DastDetector back;
    ASSERT_EQ(back.load(file.c_str(), 0), 0);
    // Base field 3 is bit 3 of the mask: 1 << 3 = 8.
    EXPECT_EQ(back.fieldMask, 8u);
    EXPECT_EQ(back.flags, DastDetector::NO_FIELD_DATA);
    EXPECT_EQ(back.presence, DastDetector::HAS_METHOD | DastDetector::HAS_EXTRA);
    EXPECT_STREQ(back.extraFile, extra.c_str());
    EXPECT_EQ(back.get_entry(0)->idOffset, 0);
    Graph g(back.detect("in 53111 bonn", 0, nullptr));
    const auto c = candidates(g.get());
    ASSERT_EQ(c.size(), 1u);
    EXPECT_NE(c[0].first.find("53111"), std::string::npos);

    // reconfigure: null -2, another type code -1.
    EXPECT_EQ(back.reconfigure(nullptr), -2);
    // Zero entries are allowed; reconfigure compares the type codes of the two methods, so this
    // detector needs nothing but a method.
    DastDetector edit("e", 0, 0, nullptr, 0);
    edit.set_method(new DimeEditMethod);
    EXPECT_EQ(back.reconfigure(&edit), -1);
    EXPECT_EQ(back.set_instant_enabled(true), -1);
    EXPECT_TRUE(defaults_.has("Detector has no instant extension.\n"));

    // Truncated blocks and an entry count above 64 are refused.
    for (size_t cut = 4; cut < bytes.size(); cut += 5) {
        write_file(path("cut.bin"), bytes.substr(0, cut));
        DastDetector t;
        EXPECT_LT(t.load(path("cut.bin").c_str(), cut % 2), 0) << cut;
    }
    // marker, magic, presence, name "zip" (length and 8 bytes), two masks,
    // flags: the entry count lies at 44.
    std::string s = bytes;
    int32_t n = 0;
    std::memcpy(&n, &s[44], 4);
    // Guards the fixed position: if the layout before the count changes, this stops the test
    // instead of letting it overwrite some other value.
    ASSERT_EQ(n, 1);
    // One more than MAX_ENTRIES, as each entry's field has to fit into a 64-bit mask. The
    // constructor enforces the same limit by throwing, while load reports a negative code.
    n = 65;
    std::memcpy(&s[44], &n, 4);
    write_file(path("many.bin"), s);
    DastDetector many;
    EXPECT_LT(many.load(path("many.bin").c_str(), 0), 0);
    EXPECT_THROW(DastDetector("x", 65, 0, nullptr, 0), AceException);
}

}  // namespace
