// Info iterators: the event cases of single, from-to, Or and And iterators,
// seeks and restrictions as one table, then seeded random id and range lists
// whose Or and And events (also restricted) must give the sets that python3
// computes with `set`. python3 is required.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ace/core/mem.h"
#include "dast/method/dast_info_iterator.h"
#include "dast/method/dast_info_list.h"

namespace {

using It = std::unique_ptr<DastInfoIterator>;
// The position of an iterator that has run out of events; the tables below use it as the last
// entry of a complete walk.
constexpr uint32_t E = DastInfoIterator::kEnd;

// The iterator reads the vector through a bare pointer, so b has to outlive it; the tests pass
// named vectors for that reason.
It from_to(const std::vector<uint32_t>& b) {
    return It(new DastInfoFromToIterator(b.data(), int(b.size())));
}
It single(const std::vector<uint32_t>& ids) {
    return It(new DastInfoSingleIterator(ids.data(), int(ids.size())));
}
// Callers give up the parts with release() and nothing here frees them, so the combined iterator
// has to take them over. The pointer array itself ends with this call, so Combine must not keep
// subs.data().
template <class Combine>
It combine(std::vector<DastInfoIterator*> subs) {
    return It(new Combine(int(subs.size()), subs.data()));
}

// The position, then (return of next, position) after each next.
std::vector<std::pair<int, uint32_t>> events(DastInfoIterator* it, int steps) {
    // No next() has run yet, so the first pair carries 0 as a filler code.
    std::vector<std::pair<int, uint32_t>> out = {{0, it->position()}};
    for (int i = 0; i < steps; ++i) {
        const int e = it->next();
        out.push_back({e, it->position()});
    }
    return out;
}

// The expected codes differ by iterator. In the single, from-to and Or rows, next() gives 1 when
// it leaves a start and -1 when it leaves an end. In the And rows the sign belongs to the event
// reached: from 15 it gives -1 on arriving at the end 20, then 1 on arriving at the start 40.
TEST(InfoIterators, EventCases) {
    const std::vector<uint32_t> i45 = {4, 5}, r1020 = {10, 20}, r1530 = {15, 30}, r2530 = {25, 30},
                                r1020_4050 = {10, 20, 40, 50}, r1545 = {15, 45},
                                r1020_3040 = {10, 20, 30, 40};
    using Ev = std::vector<std::pair<int, uint32_t>>;
    // Walking uses an iterator up, so a row holds a factory instead of an iterator. The factories
    // capture the vectors above by reference, which is fine while the table stays inside this
    // test.
    struct Case {
        const char* what;
        std::function<It()> make;
        std::function<Ev(DastInfoIterator*)> run;
        Ev want;
    };
    // n is captured by value because the inner lambda is stored in the table after the call to
    // walk has returned.
    auto walk = [](int n) { return [n](DastInfoIterator* it) { return events(it, n); }; };
    const Case cases[] = {
        {"single 4 5",
         [&] { return single(i45); },
         walk(6),
         {{0, 4}, {1, 5}, {-1, 5}, {1, 6}, {-1, E}, {-1, E}, {-1, E}}},
        {"or [10,20) [15,30)",
         [&] {
             return combine<DastInfoOrIterator>({from_to(r1020).release(), from_to(r1530).release()});
         },
         walk(2),
         {{0, 10}, {1, 30}, {-1, E}}},
        {"and [10,20)+[40,50) [15,45)",
         [&] {
             return combine<DastInfoAndIterator>({from_to(r1020_4050).release(), from_to(r1545).release()});
         },
         walk(4),
         {{0, 15}, {-1, 20}, {1, 40}, {-1, 45}, {-1, E}}},
        {"from-to seek 15",
         [&] { return from_to(r1020); },
         [](DastInfoIterator* it) {
             // 15 lies inside [10,20), so the range is entered at 15 and the following next()
             // still reports the end 20.
             Ev v = {{0, it->seek(15)}};
             v.push_back({it->next(), it->position()});
             return v;
         },
         {{0, 15}, {1, 20}}},
        {"from-to seek 5 from the start",
         [&] { return from_to(r1020); },
         [](DastInfoIterator* it) {
             // The iterator already stands on 10, so a target below it does not return 10 again:
             // the seek moves on to the next event, 20.
             return Ev{{0, it->seek(5)}};
         },
         {{0, 20}}},
        {"single seek never stays",
         [&] { return single(i45); },
         [](DastInfoIterator* it) {
             // Braced initialisers are evaluated from left to right, so seek(4) runs first and
             // moves from 4 to its end 5; seek(0) then starts from there and must give kEnd.
             return Ev{{0, it->seek(4)}, {0, it->seek(0)}};
         },
         {{0, 5}, {0, E}}},
        {"and seek 17",
         [&] {
             return combine<DastInfoAndIterator>({from_to(r1020).release(), from_to(r1530).release()});
         },
         [](DastInfoIterator* it) {
             // The intersection is [15,20); 17 falls inside it, so only the end 20 is left.
             Ev v = {{0, it->seek(17)}};
             v.push_back({it->next(), it->position()});
             return v;
         },
         {{0, 17}, {-1, 20}}},
        {"or seek 27",
         [&] {
             return combine<DastInfoOrIterator>({from_to(r1020).release(), from_to(r2530).release()});
         },
         [](DastInfoIterator* it) {
             // 27 is past the whole first range, which is skipped, and the second one is entered
             // at 27.
             Ev v = {{0, it->seek(27)}};
             v.push_back({it->next(), it->position()});
             return v;
         },
         {{0, 27}, {1, 30}}},
        {"restrict 15..35",
         [&] { return It(from_to(r1020_3040)->restrict(15, nullptr, 35)); },
         walk(4),
         {{0, 15}, {1, 20}, {-1, 30}, {1, 35}, {-1, E}}},
        {"restrict to a start drops it",
         [&] { return It(from_to(r1020_3040)->restrict(0, nullptr, 30)); },
         walk(2),
         {{0, 10}, {1, 20}, {-1, E}}},
        {"restrict from an end",
         [&] { return It(from_to(r1020_3040)->restrict(20, nullptr, 0)); },
         walk(2),
         {{0, 30}, {1, 40}, {-1, E}}},
    };
    for (const Case& c : cases) {
        It it = c.make();
        ASSERT_NE(it, nullptr) << c.what;
        EXPECT_EQ(c.run(it.get()), c.want) << c.what;
    }
    // Empty parts give null.
    It or2 = combine<DastInfoOrIterator>({from_to(r1020).release(), from_to(r1530).release()});
    // The union is [10,30) with 30 excluded, so nothing is left from 30 on. An upper bound of 0
    // means no upper bound.
    EXPECT_EQ(It(or2->restrict(30, nullptr, 0)), nullptr);
    EXPECT_EQ(It(from_to(r1020)->restrict(20, nullptr, 0)), nullptr);
    // The upper bound is exclusive too: a range that starts at 10 keeps nothing below 10.
    EXPECT_EQ(It(from_to(r1020)->restrict(0, nullptr, 10)), nullptr);
    EXPECT_EQ(It(single(i45)->restrict(6, nullptr, 0)), nullptr);
    It and2 = combine<DastInfoAndIterator>({from_to(r1020).release(), from_to(r2530).release()});
    EXPECT_EQ(It(and2->restrict(0, nullptr, 0)), nullptr);  // the two never meet
    // is_all_ids.
    It all(DastInfoIterator::all_ids_iterator());
    EXPECT_TRUE(DastInfoIterator::is_all_ids(all.get()));
    // Each vector misses the full range [0, kEnd) in one respect: it starts at 1, ends one short,
    // or has a second pair.
    const std::vector<uint32_t> b1 = {1, E}, b2 = {0, E - 1}, b3 = {0, E, 1, 2};
    for (const auto* b : {&b1, &b2, &b3}) EXPECT_FALSE(DastInfoIterator::is_all_ids(from_to(*b).get()));
    EXPECT_FALSE(DastInfoIterator::is_all_ids(single(i45).get()));
    // A default-constructed list is absent, which is not the same as empty, and its iterator must
    // let every id pass.
    DastInfoList absent;
    EXPECT_TRUE(DastInfoIterator::is_all_ids(It(absent.create_iterator()).get()));
    // Reset goes back to the first event.
    It or3 = combine<DastInfoOrIterator>({from_to(r1020).release(), from_to(r1530).release()});
    or3->next();
    or3->reset();
    EXPECT_EQ(events(or3.get(), 2), (Ev{{0, 10}, {1, 30}, {-1, E}}));
}

// The calls on s build on each other, since each one replaces the ids that s holds; reordering
// them changes the expected counts. The arena is declared before the iterators and so is destroyed
// after them.
TEST(InfoIterators, SizeIntersectAndMerge) {
    AceAttach arena;
    const std::vector<uint32_t> a = {2, 5, 9, 14, 20}, b = {5, 6, 14, 30}, r = {4, 10, 19, 25};
    It s = single(a);
    EXPECT_EQ(DastInfoIterator::size_hint(s.get()), 5);
    EXPECT_EQ(DastInfoIterator::size_hint(from_to(r).get()), -1);
    // 2 lies below [4,10) and 14 falls between the two ranges, so both drop out.
    EXPECT_EQ(DastInfoIterator::intersect_with(s.get(), from_to(r).get(), &arena), 3);  // 5 9 20
    EXPECT_EQ(s->position(), 5u);
    EXPECT_EQ(DastInfoIterator::intersect_with(s.get(), single(b).get(), &arena), 1);  // 5
    // s holds only 5 at this point and b contains 5, so the union equals b, which the comparison
    // below relies on.
    EXPECT_EQ(DastInfoIterator::merge_with(s.get(), single(b).get(), &arena), 4);      // 5 6 14 30
    const uint32_t* ids = static_cast<DastInfoSingleIterator*>(s.get())->ids();
    EXPECT_EQ(std::vector<uint32_t>(ids, ids + 4), b);
    It f = from_to(r);
    // A from-to iterator cannot be the receiver; the call reports -1.
    EXPECT_EQ(DastInfoIterator::intersect_with(f.get(), s.get(), &arena), -1);
}

// The set an iterator walks: positions alternate between range starts and
// ends from the first one.
std::set<uint32_t> walked(DastInfoIterator* it) {
    std::set<uint32_t> out;
    if (!it) return out;
    // The guard ends the walk of an iterator that never reaches kEnd, so a defect shows up as a
    // wrong set and not as a hanging test.
    for (int guard = 0; it->position() != DastInfoIterator::kEnd && guard < 100000; ++guard) {
        const uint32_t from = it->position();
        it->next();
        const uint32_t to = it->position();
        // An end of kEnd adds nothing, which avoids inserting billions of ids.
        for (uint32_t x = from; x < to && to != DastInfoIterator::kEnd; ++x) out.insert(x);
        if (to == DastInfoIterator::kEnd) break;
        it->next();
    }
    return out;
}

TEST(InfoIterators, RandomOrAndEqualPythonSets) {
    ASSERT_EQ(std::system("command -v python3 >/dev/null"), 0) << "python3 is needed";
    // The fixed seed gives the same cases on each run, so a reported case number can be
    // reproduced.
    std::mt19937 rng(121);
    const std::string dir = testing::TempDir();
    const std::string in = dir + "/iter_cases.txt", script = dir + "/iter_sets.py";
    struct Case {
        std::vector<std::vector<uint32_t>> lists;
        std::vector<bool> ranges;
        uint32_t from, to;
    };
    std::vector<Case> cases;
    std::ofstream out(in);
    for (int k = 0; k < 40; ++k) {
        Case c;
        const int n = 1 + int(rng() % 4);
        for (int i = 0; i < n; ++i) {
            std::set<uint32_t> vals;
            // An even number of distinct sorted values, 2 to 16, can serve either as ids or as
            // pairs with from < to that do not overlap.
            const int m = 2 * (1 + int(rng() % 8));
            while (int(vals.size()) < m) vals.insert(1 + rng() % 300);
            c.lists.emplace_back(vals.begin(), vals.end());
            c.ranges.push_back(rng() % 2 == 0);
        }
        c.from = rng() % 200;
        // to is at least 1, because restrict() would take 0 as no upper bound.
        c.to = c.from + 1 + rng() % 150;
        out << n << ' ' << c.from << ' ' << c.to << '\n';
        for (int i = 0; i < n; ++i) {
            out << (c.ranges[size_t(i)] ? 'r' : 'i');
            for (uint32_t v : c.lists[size_t(i)]) out << ' ' << v;
            out << '\n';
        }
        cases.push_back(std::move(c));
    }
    // The file must be flushed and closed before python3 reads it.
    out.close();
    // The temporary stream closes the script at the end of this statement. For each case the
    // script prints four lines: union, intersection, then both cut to [from, to).
    std::ofstream(script) << R"PY(import sys
lines = open(sys.argv[1]).read().split('\n')
i = 0
while i < len(lines) and lines[i]:
    n, f, t = map(int, lines[i].split()); i += 1
    sets = []
    for _ in range(n):
        p = lines[i].split(); i += 1
        v = list(map(int, p[1:]))
        s = set(v) if p[0] == 'i' else set(x for a, b in zip(v[0::2], v[1::2]) for x in range(a, b))
        sets.append(s)
    u = set().union(*sets); a = set.intersection(*sets); w = set(range(f, t))
    for s in (u, a, u & w, a & w):
        print(' '.join(map(str, sorted(s))))
)PY";
    FILE* p = popen(("python3 " + script + " " + in).c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string acc;
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, p)) acc.append(buf, n);
    // A script that raises an exception exits with a non-zero status and stops the test here,
    // before partial output is compared.
    ASSERT_EQ(pclose(p), 0);
    std::istringstream lines(acc);
    // An empty set is printed as a blank line and read back as an empty set, so the lines stay in
    // step with the cases.
    auto next_set = [&] {
        std::string l;
        std::getline(lines, l);
        std::istringstream ls(l);
        std::set<uint32_t> s;
        for (uint32_t x; ls >> x;) s.insert(x);
        return s;
    };
    AceAttach arena;
    for (size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        auto make = [&](bool intersect) {
            std::vector<DastInfoIterator*> subs;
            for (size_t i = 0; i < c.lists.size(); ++i) {
                // The list object ends with each pass, but the arrays behind the iterator belong
                // to c.lists and live on in cases.
                DastInfoList l;
                l.init_kind(int(c.lists[i].size()), c.lists[i].data(), c.ranges[i]);
                subs.push_back(l.create_iterator());
            }
            return intersect ? combine<DastInfoAndIterator>(subs) : combine<DastInfoOrIterator>(subs);
        };
        // The declarators are initialised in order, matching the order in which the script prints.
        const std::set<uint32_t> u = next_set(), a = next_set(), uw = next_set(), aw = next_set();
        EXPECT_EQ(walked(make(false).get()), u) << "or, case " << k;
        EXPECT_EQ(walked(make(true).get()), a) << "and, case " << k;
        // The source iterator is a temporary that dies with this statement, so the restricted one
        // must not depend on it.
        It ru(make(false)->restrict(c.from, &arena, c.to));
        It ra(make(true)->restrict(c.from, &arena, c.to));
        EXPECT_EQ(walked(ru.get()), uw) << "or restricted, case " << k;
        EXPECT_EQ(walked(ra.get()), aw) << "and restricted, case " << k;
        EXPECT_EQ(ra == nullptr, aw.empty()) << "case " << k;
        // A seek to an id of the set enters it there and walks the rest.
        It s = make(false);
        const uint32_t target = c.from;
        // Only targets beyond the first position are tried, since a seek at or below the current
        // position moves on to the next event.
        if (s->position() < target && u.count(target)) {
            EXPECT_EQ(s->seek(target), target) << "case " << k;
            std::set<uint32_t> rest;
            for (uint32_t x : u)
                if (x >= target) rest.insert(x);
            EXPECT_EQ(walked(s.get()), rest) << "or seek, case " << k;
        }
    }
}

}  // namespace
