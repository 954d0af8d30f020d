// The instant update of a whole base: its extension created and published,
// snapshots retrieved and activated, difference lines with replacements and
// deletions checked against what sqlite3 keeps after the same lines as
// INSERT OR REPLACE and DELETE, and transfers to a fresh base. The published
// buffer is read by an independent python3 mmap reader.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "ace/core/mem.h"
#include "ace/core/test_support.h"
#include "ace/instant/file_map_mem.h"
#include "dast/base/dast_base.h"
#include "dast/base/dast_base_field.h"
#include "dast/base/dast_instant_field_extension.h"
#include "dast/base/dast_test_support.h"
#include "dast/instant/dast_instant_base_extension.h"
#include "dast/method/dast_options.h"
#include "tera/result/result.h"

namespace dast_base_instant_test {

constexpr int kStored = 40;
enum { KEY, NAME, CITY, NUM_FIELDS };
const char* const kNames[] = {"key", "name", "city"};
const char* const kTypes[] = {"advanced|changing|full|original", "advanced|changing|full|original",
                              "advanced|changing|full|original"};

using Row = std::tuple<std::string, std::string, std::string>;

// One difference line: block id and the three values.
struct Line {
    int64_t block;
    std::string key, name, city;
    bool deletion() const { return name.empty() && city.empty(); }
};

class BaseInstant : public AceTempDirTest {
  protected:
    void SetUp() override {
        AceTempDirTest::SetUp();
        ASSERT_EQ(std::system("command -v sqlite3 >/dev/null && command -v python3 >/dev/null"), 0)
            << "sqlite3 and python3 are needed";
        std::ofstream out(path("records.tsv"));
        for (int i = 1; i <= kStored; ++i)
            out << "k" << i << '\t' << "n" << i % 7 << '\t' << "c" << i % 5 << '\n';
    }

    // A base over the stored records with key as its primary index field,
    // implicit delete on and its extension named ext.
    DastBasePtr make_base(const std::string& ext) {
        DastBasePtr b;
        dast_build_tsv_base(&b, kNames, kTypes, NUM_FIELDS, dir_, path("records.tsv"), kStored);
        const int primary[] = {KEY};
        EXPECT_EQ(b->set_index_fields(primary, 1, nullptr, 0), 0);
        b->set_implicit_delete(1);
        EXPECT_EQ(b->load_instant_extension(path(ext.c_str()).c_str(), false), 0);
        return b;
    }

    static int apply(DastBase* b, const Line& l) {
        const char* v[] = {l.key.c_str(), l.name.c_str(), l.city.c_str()};
        return b->apply_instant_diff_snapshotted(v, l.block, nullptr);
    }

    // Seeded new, changed and deletion lines in blocks of five.
    static std::vector<Line> seeded_lines(int n) {
        std::mt19937 rng(65);
        std::vector<Line> lines;
        for (int i = 0; i < n; ++i) {
            Line l{1 + i / 5, "k" + std::to_string(1 + rng() % (kStored + 20)), "", ""};
            if (rng() % 4 != 0) {
                l.name = "m" + std::to_string(rng() % 9);
                l.city = "c" + std::to_string(rng() % 5);
            }
            lines.push_back(l);
        }
        return lines;
    }

    // What sqlite3 keeps of the stored records after the lines.
    std::set<Row> sqlite_rows(const std::vector<Line>& lines, std::map<std::string, long long>* cities) {
        std::ostringstream sql;
        sql << "CREATE TABLE t(key TEXT PRIMARY KEY, name TEXT, city TEXT);\n.mode tabs\n.import "
            << path("records.tsv") << " t\n";
        for (const Line& l : lines)
            if (l.deletion())
                sql << "DELETE FROM t WHERE key='" << l.key << "';\n";
            else
                sql << "INSERT OR REPLACE INTO t VALUES('" << l.key << "','" << l.name << "','" << l.city
                    << "');\n";
        sql << "SELECT key, name, city FROM t;\n";
        std::ofstream(path("lines.sql")) << sql.str();
        std::set<Row> rows;
        for (const std::string& r :
             dast_run_lines("sqlite3 -separator '\t' :memory: < " + path("lines.sql"))) {
            std::istringstream in(r);
            std::string k, n, c;
            std::getline(in, k, '\t');
            std::getline(in, n, '\t');
            std::getline(in, c, '\t');
            rows.emplace(k, n, c);
        }
        for (const Row& r : rows) ++(*cities)[std::get<2>(r)];
        return rows;
    }

    // The visible records of b (not deleted) and their cities counted by
    // the base over the same context.
    static std::set<Row> base_rows(DastBase* b, std::map<std::string, long long>* cities) {
        AceAttach arena;
        DastInfoList deleted = b->get_instant_deletions(&arena);
        DastInfoList kept;
        kept.complement(deleted, uint32_t(b->get_num_records()), &arena);
        std::set<Row> rows;
        for (uint32_t r : dast_records(kept)) {
            int lengths[NUM_FIELDS] = {};
            const char* v[NUM_FIELDS] = {};
            EXPECT_EQ(b->get_record(r, lengths, v, &arena), 0);
            rows.emplace(v[0] ? v[0] : "", v[1] ? v[1] : "", v[2] ? v[2] : "");
        }
        TeraResult res("", 0, 1000000, 255, nullptr);
        AceCollectReporter rep;
        b->count_field(CITY, &res, kept, DastOptions::EXACT, 0, 0, 0, 0, 0, 0, 0, nullptr, 0, -1, &rep);
        for (TeraCandGroup* g = res.groups; g; g = g->next)
            for (TeraCand* c = g->head; c; c = c->next)
                (*cities)[c->string ? c->string : ""] = c->first_info();
        return rows;
    }

    // The python reader's view of the published snapshot: signature, cells.
    std::vector<unsigned> published(DastBase* b, const std::string& ext) {
        int status = -1;
        const std::vector<std::string> out =
            qv_run_lines({"python3", qv_data_path("dast/snapshot_buffer.py"), path(ext.c_str()) + "#0.qvs",
                          std::to_string(b->snapshot_size())},
                         &status);
        EXPECT_EQ(status, 0);
        std::vector<unsigned> v;
        if (out.empty()) return v;
        std::istringstream in(out[0]);
        for (unsigned x; in >> x;) v.push_back(x);
        return v;
    }
};

TEST_F(BaseInstant, PublishedSnapshotsCountUpAndSitInTheirBuffer) {
    DastBasePtr b = make_base("ext");
    EXPECT_TRUE(b->has_new_instant_extension());
    std::vector<unsigned> p = published(b.get(), "ext");
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(p[0], 1u);
    EXPECT_EQ(p[1], unsigned(kStored + 1));  // the record end of the stored base
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(apply(b.get(), {1, "new" + std::to_string(i), "x", "y"}), 0);
        p = published(b.get(), "ext");
        ASSERT_FALSE(p.empty());
        EXPECT_EQ(p[0], unsigned(2 + i));
        EXPECT_EQ(p[1], unsigned(kStored + 2 + i));
        EXPECT_TRUE(b->check_instant_validity());
    }
    // Retrieving twice without a publication gives one object.
    AceSnapshot* s1 = b->retrieve_snapshot();
    AceSnapshot* s2 = b->retrieve_snapshot();
    ASSERT_NE(s1, nullptr);
    EXPECT_EQ(s1, s2);
    EXPECT_EQ(s1->ref.load(), 3);  // the base's own and the two callers'
    EXPECT_EQ(s1->sign, 4u);
    // A line applied without publishing: the memory is no longer valid.
    ASSERT_EQ(b->set_open_snapshot_environment(), 0);
    const char* v[] = {"late", "x", "y"};
    ASSERT_EQ(b->apply_instant_diff(v, 2, nullptr), 0);
    EXPECT_FALSE(b->check_instant_validity());
    ASSERT_EQ(b->create_and_publish_snapshot(), 0);
    EXPECT_TRUE(b->check_instant_validity());
    // The old snapshot limits the base to what it held.
    ASSERT_EQ(b->activate_instant(true, s1, 0), 0);
    EXPECT_EQ(b->get_num_records(), kStored + 4);
    AceSnapshot* s3 = b->retrieve_snapshot();
    EXPECT_NE(s3, s1);
    ASSERT_EQ(b->activate_instant(true, s3, 0), 0);
    EXPECT_EQ(b->get_num_records(), kStored + 5);
    b->decrement_snapshot_ref(s1);
    b->decrement_snapshot_ref(s2);
    b->decrement_snapshot_ref(s3);
}

// A field's string of an id past its extension's ids is none. Before, the
// field handed such an id to its extension and the extension back to the
// field until the stack ran out (the random caller of the Python module).
TEST_F(BaseInstant, FieldStringsPastTheExtensionAreNone) {
    DastBasePtr b = make_base("ext");
    ASSERT_EQ(apply(b.get(), {1, "new", "x", "y"}), 0);
    int extended = 0;
    for (int f = 0; f < NUM_FIELDS; ++f) {
        DastBaseField* field = b->fieldComp[f];
        DastInstantFieldExt* ext = field->get_instant_ext();
        if (!ext) continue;
        ++extended;
        AceAttach arena;
        for (uint32_t info : {ext->first_info() + 1000, 0x7fffffffu, UINT32_MAX})
            EXPECT_EQ(field->get_string(info, &arena), nullptr) << kNames[f] << " " << info;
    }
    EXPECT_GT(extended, 0);
}

TEST_F(BaseInstant, LinesKeepWhatSqliteKeepsAndTransfersReproduceThem) {
    DastBasePtr b = make_base("ext");
    const std::vector<Line> lines = seeded_lines(60);
    for (const Line& l : lines) ASSERT_EQ(apply(b.get(), l), 0) << l.key;
    AceSnapshot* s = b->retrieve_snapshot();
    ASSERT_EQ(b->activate_instant(true, s, 0), 0);
    std::map<std::string, long long> want, got;
    EXPECT_EQ(base_rows(b.get(), &got), sqlite_rows(lines, &want));
    EXPECT_EQ(got, want);

    // Transfers into fresh bases: from block 0 nothing, from block 7 the
    // lines of blocks 7 on.
    DastBasePtr none = make_base("none");
    EXPECT_EQ(b->transfer_instant_records(none.get(), 0, nullptr), 0);
    DastBasePtr other = make_base("other");
    const int moved = b->transfer_instant_records(other.get(), 7, nullptr);
    std::vector<Line> later;
    for (const Line& l : lines)
        if (l.block >= 7) later.push_back(l);
    EXPECT_EQ(moved, int(later.size()));
    AceSnapshot* t = other->retrieve_snapshot();
    ASSERT_EQ(other->activate_instant(true, t, 0), 0);
    want.clear();
    got.clear();
    EXPECT_EQ(base_rows(other.get(), &got), sqlite_rows(later, &want));
    EXPECT_EQ(got, want);
    other->decrement_snapshot_ref(t);
    b->decrement_snapshot_ref(s);
}

TEST_F(BaseInstant, ImplicitDeletionWalksPastDeletedDuplicates) {
    DastBasePtr b = make_base("ext");
    b->set_implicit_delete(0);
    // Three records of one key without replacement, the middle one deleted.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(apply(b.get(), {1, "dup", "n" + std::to_string(i), "c"}), 0);
    const uint32_t first = uint32_t(kStored + 1);
    ASSERT_GE(b->get_instant_base_ext()->delete_record(first + 1), 0);
    b->set_implicit_delete(1);
    ASSERT_EQ(apply(b.get(), {2, "dup", "last", "c"}), 0);
    DastInstantBaseExt* e = b->get_instant_base_ext();
    EXPECT_TRUE(e->is_deleted(first));
    EXPECT_TRUE(e->is_deleted(first + 2));
    EXPECT_FALSE(e->is_deleted(first + 3));
    // An explicit deletion takes a record id and deletes it with the others.
    ASSERT_EQ(apply(b.get(), {3, "dup", "", ""}), 0);
    EXPECT_TRUE(e->is_deleted(first + 3));
    EXPECT_TRUE(e->is_deleted(first + 4));
    EXPECT_EQ(e->first_record_of_block(0), -1);
}

}  // namespace dast_base_instant_test
