/*
 * Checks the set operations, conversions and folds of DastInfoList against hand-worked tables and
 * against Python sets. Inputs are built as Owned values whose vectors hold the numbers, and list()
 * makes a DastInfoList that points into them, so an Owned has to outlive the lists taken from it.
 * Operations that may need new storage get an AceAttach arena. The random test runs an operation
 * here, writes the same operation as a line of a Python script and later compares the output line
 * by line, so results, labels and script lines must be added in the same order.
 */
#include "dast/method/dast_info_list.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ace/core/mem.h"
#include "ace/core/test_support.h"
#include "ace/io/file.h"
#include "tera/result/result.h"

namespace {

using Vals = std::vector<uint32_t>;

// A list together with the storage it points into.
struct Owned {
    Vals data, table;
    int kind = DastInfoList::ABSENT;
    DastInfoList list() const {
        // A default-constructed list is the absent one, with count -1, so nothing is set for
        // ABSENT. That differs from a list of count 0, which is present but holds no ids.
        DastInfoList l;
        if (kind == DastInfoList::ABSENT) return l;
        if (kind == DastInfoList::OFFSETS)
            l.init_list(int(data.size()), data.data(), table.data());
        else
            l.init_kind(int(data.size()), data.data(), kind == DastInfoList::RANGES);
        return l;
    }
};

Owned ids(Vals v) {
    return {std::move(v), {}, DastInfoList::IDS};
}
Owned ranges(Vals v) {
    return {std::move(v), {}, DastInfoList::RANGES};
}
Owned offs(Vals idx, Vals table) {
    return {std::move(idx), std::move(table), DastInfoList::OFFSETS};
}

Vals values(const DastInfoList& l) {
    return l.count > 0 ? Vals(l.data, l.data + l.count) : Vals{};
}

// Every kind-2 result is ascending, non-empty, disjoint and not touching
// after a merge; every kind-1 result ascending and duplicate-free.
void expect_well_formed(const DastInfoList& l) {
    if (l.count <= 0) return;
    if (l.kind == DastInfoList::IDS) {
        for (int i = 1; i < l.count; i++) {
            ASSERT_LT(l.data[i - 1], l.data[i]);
        }
    } else if (l.kind == DastInfoList::RANGES) {
        // Data holds [from, to) pairs, so an odd count would leave a start without an end. The
        // check between neighbours is LE: {1, 3, 3, 5} passes, {1, 4, 3, 5} fails.
        ASSERT_EQ(l.count % 2, 0);
        for (int i = 0; i < l.count; i += 2) {
            ASSERT_LT(l.data[i], l.data[i + 1]);
            if (i > 0) {
                ASSERT_LE(l.data[i - 1], l.data[i]);
            }
        }
    }
}

TEST(DastInfoList, SetCases) {
    AceAttach arena;
    struct Case {
        const char* name;
        Owned a, b;
        char op;  // & intersect, | collate, ~ complement (of b into a)
        uint32_t limit;
        int kind;
        Vals expect;
    };
    // In the kind column 0 is absent, 1 ids and 2 ranges. In "ranges & offsets", indexes 0 and 2
    // pick [1, 3) and [10, 14) from the table, and [2, 12) cuts them to [2, 3) and [10, 12).
    // Complement works within 1..limit-1: ids {0, 3, 3, 4} with limit 7 leave 1, 2, 5 and 6,
    // written as {1, 3, 5, 7}.
    const Case cases[] = {
        {"ids & ranges", ids({3, 5, 9}), ranges({4, 9}), '&', 0, 1, {5}},
        {"ranges & ids", ranges({4, 9}), ids({3, 5, 9}), '&', 0, 1, {5}},
        {"ids & absent", ids({3, 5}), {}, '&', 0, 0, {}},
        {"absent & ids", {}, ids({3, 5}), '&', 0, 0, {}},
        {"ranges & offsets", ranges({2, 12}), offs({0, 2}, {1, 3, 10, 14}), '&', 0, 2, {2, 3, 10, 12}},
        {"offsets & offsets", offs({0}, {1, 5}), offs({1}, {0, 3, 9}), '&', 0, 2, {3, 5}},
        {"ids & ids empty", ids({1, 2}), ids({3}), '&', 0, 1, {}},
        {"absent | ids", {}, ids({2, 4}), '|', 0, 1, {2, 4}},
        {"ids | absent", ids({2, 4}), {}, '|', 0, 1, {2, 4}},
        {"ids | ranges", ids({2}), ranges({5, 7}), '|', 0, 1, {2, 5, 6}},
        {"ranges | ids", ranges({5, 7}), ids({2}), '|', 0, 1, {2, 5, 6}},
        {"ranges | ranges", ranges({1, 3}), ranges({3, 5, 8, 9}), '|', 0, 2, {1, 5, 8, 9}},
        {"offsets | ids", offs({0}, {4, 6}), ids({9}), '|', 0, 1, {4, 5, 9}},
        {"complement ids", {}, ids({1, 2, 5}), '~', 8, 2, {3, 5, 6, 8}},
        {"complement ranges", {}, ranges({1, 3, 5, 6}), '~', 6, 2, {3, 5}},
        {"complement id 0 and repeats", {}, ids({0, 3, 3, 4}), '~', 7, 2, {1, 3, 5, 7}},
        {"complement offsets", {}, offs({0, 1}, {2, 4, 6}), '~', 8, 2, {1, 2, 6, 8}},
        {"complement ids beyond limit", {}, ids({2, 9}), '~', 5, 2, {1, 2, 3, 5}},
        {"complement of absent keeps", ids({7}), {}, '~', 9, 1, {7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DastInfoList a = c.a.list(), b = c.b.list();
        int rc = c.op == '&'   ? a.intersect(b, &arena)
                 : c.op == '|' ? a.collate(b, &arena)
                               : a.complement(b, c.limit, &arena);
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(a.kind, c.kind);
        if (c.kind == DastInfoList::ABSENT) {
            EXPECT_EQ(a.count, -1);
            EXPECT_FALSE(a.is_empty());
            EXPECT_EQ(a.get_num_records(), -1);
        } else {
            EXPECT_EQ(values(a), c.expect);
            expect_well_formed(a);
        }
    }
}

TEST(DastInfoList, AccessAndConversion) {
    AceAttach arena;
    // to_ranges merges touching pairs and drops the table.
    Owned o = offs({0, 1}, {10, 12, 15});
    DastInfoList l = o.list();
    // Indexes 0 and 1 select [10, 12) and [12, 15), 2 + 3 = 5 records. The two touch at 12, so
    // to_ranges leaves the one pair {10, 15}, and the shift by -9 then moves both ends to {1, 6}.
    EXPECT_EQ(l.get_num_records(), 5);
    EXPECT_FALSE(l.contains(10));  // kind 3 answers no
    ASSERT_EQ(l.to_ranges(&arena), 0);
    EXPECT_EQ(l.kind, DastInfoList::RANGES);
    EXPECT_EQ(l.offsets, nullptr);
    EXPECT_EQ(values(l), (Vals{10, 15}));
    ASSERT_EQ(l.offset(-9, &arena), 0);
    EXPECT_EQ(values(l), (Vals{1, 6}));

    Owned r = ranges({4, 9});
    DastInfoList rl = r.list();
    EXPECT_FALSE(rl.contains(9));
    EXPECT_TRUE(rl.contains(4));
    EXPECT_FALSE(rl.contains(3));
    const uint32_t* out = nullptr;
    ASSERT_EQ(rl.expand_ids(&out, &arena), 5);
    EXPECT_EQ(Vals(out, out + 5), (Vals{4, 5, 6, 7, 8}));

    Owned i = ids({2, 7});
    DastInfoList il = i.list();
    ASSERT_EQ(il.get_ids(&out, &arena), 2);
    EXPECT_EQ(out, i.data.data());  // kind 1 hands out its own array
    ASSERT_EQ(il.expand_ids(&out, &arena), 2);
    EXPECT_NE(out, i.data.data());

    DastInfoList absent;
    EXPECT_EQ(absent.get_data(&out), -1);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(absent.expand_ids(&out, &arena), -1);
    DastInfoList empty;
    empty.init_kind(0, nullptr, false);
    EXPECT_TRUE(empty.is_empty());
    EXPECT_EQ(empty.get_num_records(), 0);

    // Offset ranges [1, 3) [5, 8) meet ranges [3, 6) in 5.
    Owned a = offs({0, 2}, {1, 3, 5, 8});
    Owned b = ranges({3, 6});
    EXPECT_TRUE(a.list().intersects(b.list()));
    EXPECT_TRUE(b.list().intersects(a.list()));
    // [3, 5) fills the gap between [1, 3) and [5, 8) exactly; touching at 3 and 5 shares no id,
    // because range ends are exclusive.
    Owned c = ranges({3, 5});
    EXPECT_FALSE(a.list().intersects(c.list()));
    EXPECT_FALSE(a.list().intersects(absent));
    // The Owned temporaries live until the end of the full expression, which keeps their vectors
    // valid for the call.
    EXPECT_TRUE(ids({4, 9}).list().intersects(ids({1, 9}).list()));
}

TEST(DastInfoList, InitFromCandAndFolds) {
    AceAttach arena;
    // With three entries the leading 0 acts as a marker and the rest is the range [10, 20). With
    // two entries the 0 is an ordinary id, so {0, 10} stays a list of two ids.
    unsigned marked[] = {0, 10, 20};
    unsigned pair[] = {0, 10};
    TeraCand c;
    TeraCand::init_list(&c, 3, marked, "x");
    DastInfoList l;
    l.init_from_cand(&c);
    EXPECT_EQ(l.kind, DastInfoList::RANGES);
    EXPECT_EQ(values(l), (Vals{10, 20}));
    TeraCand::init_list(&c, 2, pair, "x");
    l.init_from_cand(&c);
    EXPECT_EQ(l.kind, DastInfoList::IDS);
    EXPECT_EQ(values(l), (Vals{0, 10}));

    // Folds start from the smallest list and share its data.
    Owned a = ids({1, 2, 3, 4, 5}), b = ranges({2, 9}), d = ids({4});
    DastInfoList la = a.list(), lb = b.list(), ld = d.list();
    DastInfoList* lists[] = {&la, &lb, &ld};
    DastInfoList out;
    ASSERT_EQ(DastInfoList::intersect_all(&out, 3, lists, &arena), 0);
    // intersect_all reorders the caller's array: ld has one entry against two and five, so it
    // moves to the front. Code that relies on the order of lists after the call would break.
    EXPECT_EQ(lists[0], &ld);
    EXPECT_EQ(values(out), (Vals{4}));
    DastInfoList* one[] = {&la};
    ASSERT_EQ(DastInfoList::collate_all(&out, 1, one, &arena), 0);
    EXPECT_EQ(out.data, la.data);
    DastInfoList absent;
    DastInfoList* withAbsent[] = {&la, &absent};
    ASSERT_EQ(DastInfoList::collate_all(&out, 2, withAbsent, &arena), 0);
    EXPECT_EQ(values(out), a.data);
    ASSERT_EQ(DastInfoList::intersect_all(&out, 2, withAbsent, &arena), 0);
    EXPECT_TRUE(out.is_absent());
}

// ---- Random lists against python3's set and range ----

std::string py_list(const Vals& v) {
    std::ostringstream s;
    s << "[";
    for (size_t i = 0; i < v.size(); i++) s << (i ? "," : "") << v[i];
    s << "]";
    return s.str();
}

// Gives a Python expression for the input's ids, built from the Owned vectors and not through
// DastInfoList, so the expected sets don't depend on the code under test. The extra brackets make
// a one-element list, which binds the data to v or t inside a single expression. With no ranges to
// unpack, set().union() is the empty set.
std::string py_set(const Owned& o) {
    switch (o.kind) {
        case DastInfoList::IDS:
            return "set(" + py_list(o.data) + ")";
        case DastInfoList::RANGES:
            return "set().union(*(range(v[i],v[i+1]) for v in [" + py_list(o.data) +
                   "] for i in range(0,len(v),2)))";
        default:
            return "set().union(*(range(t[i],t[i+1]) for t in [" + py_list(o.table) + "] for i in " +
                   py_list(o.data) + "))";
    }
}

Owned random_list(std::mt19937& rng, int kind, bool repeats) {
    std::uniform_int_distribution<int> len(0, 8), step(0, 6);
    int n = len(rng);
    Vals v;
    uint32_t x = step(rng) < 2 ? 0 : uint32_t(step(rng));
    if (kind == DastInfoList::IDS) {
        for (int i = 0; i < n; i++) {
            v.push_back(x);
            // A step of at least 1 keeps ids strictly ascending; with repeats the step can be 0,
            // which yields duplicates for the complement runs.
            x += uint32_t(repeats ? step(rng) : 1 + step(rng));
        }
        return ids(v);
    }
    if (kind == DastInfoList::RANGES) {
        x += 1;
        for (int i = 0; i < n; i++) {
            // Ranges span 1 to 7 ids and are never empty, but the gap added after e can be 0, so
            // neighbours may touch.
            uint32_t e = x + 1 + uint32_t(step(rng));
            v.push_back(x);
            v.push_back(e);
            x = e + uint32_t(step(rng));
        }
        return ranges(v);
    }
    Vals table{x};
    for (int i = 0; i < 12; i++) table.push_back(table.back() + uint32_t(step(rng)));
    for (uint32_t i = 0; i + 1 < table.size(); i++)
        if (step(rng) < 3) v.push_back(i);
    return offs(v, table);
}

std::set<uint32_t> set_of(const DastInfoList& l) {
    AceAttach arena;
    const uint32_t* out = nullptr;
    int n = l.expand_ids(&out, &arena);
    return n > 0 ? std::set<uint32_t>(out, out + n) : std::set<uint32_t>{};
}

std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t k;
    while ((k = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, k);
    pclose(p);
    return out;
}

TEST(DastInfoList, RandomAgainstPythonSets) {
    const char* python = "/usr/bin/python3";
    ASSERT_TRUE(AceFile::exists(python)) << "python3 (Debian package python3) is missing: " << python;
    std::mt19937 rng(20260415);
    AceAttach arena;
    std::ostringstream script;
    std::vector<std::set<uint32_t>> ours;
    std::vector<std::string> names;
    const char* kindName[] = {"absent", "ids", "ranges", "offsets"};
    // A round adds 9 kind pairs times 2 operators plus 3 complements, 21 lines, so 40 rounds make
    // 840 script lines for one python3 process.
    for (int round = 0; round < 40; round++) {
        for (int ka = 1; ka <= 3; ka++) {
            for (int kb = 1; kb <= 3; kb++) {
                Owned a = random_list(rng, ka, false), b = random_list(rng, kb, false);
                std::string sa = py_set(a), sb = py_set(b);
                for (char op : {'&', '|'}) {
                    DastInfoList l = a.list();
                    ASSERT_EQ(op == '&' ? l.intersect(b.list(), &arena) : l.collate(b.list(), &arena), 0);
                    expect_well_formed(l);
                    // Ids on either side make the result ids; ranges and offsets among themselves
                    // give ranges.
                    int kindWanted = (ka == 1 || kb == 1) ? 1 : 2;
                    EXPECT_EQ(l.kind, kindWanted) << kindName[ka] << op << kindName[kb];
                    ours.push_back(set_of(l));
                    names.push_back(std::string(kindName[ka]) + op + kindName[kb]);
                    script << "print(sorted((" << sa << ")" << op << "(" << sb << ")))\n";
                }
                // intersects agrees with a non-empty intersection.
                DastInfoList l = a.list();
                ASSERT_EQ(l.intersect(b.list(), &arena), 0);
                EXPECT_EQ(a.list().intersects(b.list()), !set_of(l).empty());
            }
            // Complement, with id 0 and repeated ids among the inputs.
            Owned c = random_list(rng, ka, true);
            // Limits 0 and 1 can occur too and leave no ids: range(1, 0) is empty in Python, and
            // the result must still be of kind RANGES.
            uint32_t limit = uint32_t(rng() % 50);
            DastInfoList l;
            ASSERT_EQ(l.complement(c.list(), limit, &arena), 0);
            expect_well_formed(l);
            EXPECT_EQ(l.kind, DastInfoList::RANGES);
            ours.push_back(set_of(l));
            names.push_back(std::string("complement ") + kindName[ka]);
            script << "print(sorted(set(range(1," << limit << "))-(" << py_set(c) << ")))\n";
        }
    }
    std::string path = ::testing::TempDir() + "dast_info_list_sets.py";
    // The temporary stream is destroyed at the end of this statement, so the script is flushed and
    // closed before python3 opens it.
    std::ofstream(path) << script.str();
    std::istringstream lines(run(std::string(python) + " " + path));
    size_t i = 0;
    for (std::string line; std::getline(lines, line); i++) {
        ASSERT_LT(i, ours.size());
        // Rebuilds the text Python prints for a list, such as [1, 4, 5] or []; std::set iterates
        // in ascending order, matching sorted().
        std::string mine = "[";
        for (uint32_t x : ours[i]) mine += (mine.size() > 1 ? ", " : "") + std::to_string(x);
        mine += "]";
        EXPECT_EQ(mine, line) << names[i];
    }
    EXPECT_EQ(i, ours.size()) << "python3 printed fewer lines";
}

}  // namespace
