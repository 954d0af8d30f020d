#include "tera/edit/cluster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ace/core/test_support.h"
#include "ace/core/tracer.h"

namespace {

// A reporter whose writes fail from the given message on (counting from 1).
class FailingReporter : public AceReporter {
  public:
    explicit FailingReporter(int fail_from) : failFrom(fail_from) {}
    int write(const char* text) override { return write(text, ""); }
    int write(const char* text, const char*) override {
        messages.emplace_back(text);
        return (int)messages.size() >= failFrom ? -1 : 1;
    }
    int failFrom;
    std::vector<std::string> messages;
};

constexpr int kTokens = 30;  // token values 1 .. 29

// A run of entries of one length: near-copies of a few stems in random
// order, so that clustering has something to find, plus optional empty
// slots. Every entry has an info naming it.
struct ClusterRun {
    ClusterRun(int count, int length, int stems, int empties, unsigned seed) : length(length) {
        std::mt19937 rng(seed);
        std::vector<std::string> stem(stems);
        for (std::string& s : stem)
            for (int p = 0; p < length; p++) s.push_back((char)(1 + rng() % (kTokens - 1)));
        texts.reserve(count);
        tags.reserve(count);
        for (int i = 0; i < count; i++) {
            std::string w = stem[rng() % stems];
            const int changes = (int)(rng() % 3);
            for (int c = 0; c < changes; c++) w[rng() % length] = (char)(1 + rng() % (kTokens - 1));
            texts.push_back(w);
            tags.push_back("info" + std::to_string(i));
        }
        std::vector<std::pair<char*, char*>> slots;
        for (int i = 0; i < count; i++) slots.emplace_back(texts[i].data(), tags[i].data());
        for (int i = 0; i < empties; i++) slots.emplace_back(nullptr, nullptr);
        std::shuffle(slots.begin(), slots.end(), rng);
        for (auto& [e, info] : slots) {
            entries.push_back(e);
            infos.push_back(info);
        }
        original = entries;
        originalInfos = infos;
    }
    ClusterRun(const ClusterRun&) = delete;
    ClusterRun& operator=(const ClusterRun&) = delete;
    int size() const { return (int)entries.size(); }

    std::vector<std::string> texts, tags;  // reserved: the pointers stay valid
    std::vector<char*> entries, infos, original, originalInfos;
    int length;
};

// Total filter bits: per group, the distinct (position, token) pairs of its
// members, counted independently of the clustering code.
long total_bits(const std::vector<char*>& entries, int filter, int length) {
    long bits = 0;
    const int size = 1 << filter;
    for (size_t first = 0; first < entries.size(); first += size) {
        std::set<std::pair<int, int>> pairs;
        for (size_t s = first; s < std::min(entries.size(), first + size); s++)
            if (entries[s])
                for (int p = 0; p < length; p++) pairs.emplace(p, (unsigned char)entries[s][p]);
        bits += (long)pairs.size();
    }
    return bits;
}

// Every entry is kept once, with its own info.
void expect_permutation(const ClusterRun& run) {
    std::map<char*, char*> infoOf;
    int empties = 0;
    for (size_t i = 0; i < run.original.size(); i++) {
        if (run.original[i])
            infoOf[run.original[i]] = run.originalInfos[i];
        else
            empties++;
    }
    std::multiset<char*> before(run.original.begin(), run.original.end());
    std::multiset<char*> after(run.entries.begin(), run.entries.end());
    EXPECT_EQ(before, after);
    for (size_t i = 0; i < run.entries.size(); i++) {
        if (run.entries[i])
            EXPECT_EQ(run.infos[i], infoOf[run.entries[i]]) << "slot " << i;
        else
            EXPECT_EQ(run.infos[i], nullptr) << "slot " << i;
    }
    EXPECT_EQ(std::count(run.entries.begin(), run.entries.end(), nullptr), empties);
}

int cluster(ClusterRun& run, int parameter, int filter, AceReporter* rep, int flags = 7) {
    return tera_cluster(parameter, flags, run.entries.data(), run.size(), filter, run.length, kTokens,
                        run.infos.data(), rep);
}

int count_lines(const AceCollectReporter& rep, const std::string& part) {
    return (int)std::count_if(rep.messages.begin(), rep.messages.end(),
                              [&](const std::string& m) { return m.find(part) != std::string::npos; });
}

}  // namespace

TEST(TeraClusterTest, RefusesGroupLogsOutsideOneToFive) {
    ClusterRun run(100, 6, 5, 0, 1);
    AceCollectReporter rep;
    for (int filter : {0, 6, -1, 31}) {
        EXPECT_EQ(cluster(run, 0, filter, &rep), -1) << filter;
        EXPECT_EQ(run.entries, run.original);
    }
}

TEST(TeraClusterTest, RefusesEntriesOfAnotherShape) {
    AceCollectReporter rep;
    ClusterRun run(40, 5, 3, 0, 2);
    std::string shorter = "\x01\x02\x03";
    std::string bigToken = std::string("\x01\x02\x03\x04", 4) + (char)kTokens;
    for (std::string* bad : {&shorter, &bigToken}) {
        std::vector<char*> saved = run.entries;
        run.entries[17] = bad->data();
        run.original = run.entries;
        EXPECT_EQ(cluster(run, 0, 2, &rep), -1);
        EXPECT_EQ(run.entries, run.original);
        run.entries = saved;
    }
}

TEST(TeraClusterTest, LeavesTinyRunsAsTheyAre) {
    AceCollectReporter rep;
    // 0 and 1 entries, and fewer than one group of 8 or of 2.
    for (auto [count, filter] : {std::pair{0, 3}, {1, 3}, {7, 3}, {8, 3}, {1, 1}, {2, 1}, {1, 5}}) {
        ClusterRun run(count, 6, 2, 0, 3);
        EXPECT_EQ(cluster(run, 100, filter, &rep), 0) << count << " " << filter;
        EXPECT_EQ(run.entries, run.original);
        EXPECT_EQ(run.infos, run.originalInfos);
    }
}

// Clustering lowers the total filter bits against the input order, keeps the
// run a permutation (infos moving with their entries) and keeps its state
// consistent with the slots after every pass.
TEST(TeraClusterTest, ReducesTotalBitsAndKeepsEveryEntry) {
    AceTraceScope noShuffle("CLUSTER_DONT_SHUFFLE", 1);
    AceTraceScope check("CHECK_CLUSTER", 1);
    struct Case {
        int count, length, empties, filter, parameter;
    };
    const Case cases[] = {
        {600, 7, 0, 1, 0},    {601, 6, 9, 1, 100},  {1000, 8, 0, 2, 0},   {1000, 8, 13, 3, 100},
        {1500, 6, 0, 3, 300}, {1200, 9, 0, 4, 500}, {2000, 5, 40, 5, 20}, {3300, 7, 0, 3, 150},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("count " + std::to_string(c.count) + " filter " + std::to_string(c.filter) +
                     " parameter " + std::to_string(c.parameter));
        ClusterRun run(c.count, c.length, c.count / 40 + 2, c.empties, 4 + c.count);
        const long before = total_bits(run.entries, c.filter, c.length);
        AceCollectReporter rep;
        ASSERT_EQ(cluster(run, c.parameter, c.filter, &rep), 0);
        const long after = total_bits(run.entries, c.filter, c.length);
        EXPECT_LT(after, before * 9 / 10);
        expect_permutation(run);
        EXPECT_FALSE(rep.has("inconsistent"));
        EXPECT_FALSE(rep.has("Incorrect"));
    }
}

TEST(TeraClusterTest, RepeatsExactly) {
    AceTraceScope noShuffle("CLUSTER_DONT_SHUFFLE", 1);
    for (int parameter : {0, 100}) {
        ClusterRun a(900, 7, 20, 5, 5);
        ClusterRun b(900, 7, 20, 5, 5);
        ASSERT_EQ(cluster(a, parameter, 3, AceReporter::null()), 0);
        ASSERT_EQ(cluster(b, parameter, 3, AceReporter::null()), 0);
        std::vector<std::string> textA, textB;
        for (char* e : a.entries) textA.push_back(e ? e : "-");
        for (char* e : b.entries) textB.push_back(e ? e : "-");
        EXPECT_EQ(textA, textB) << parameter;
    }
}

TEST(TeraClusterTest, WorksWithoutInfosAndWithShuffledGroups) {
    ClusterRun run(2000, 6, 30, 7, 6);
    const long before = total_bits(run.entries, 3, 6);
    ASSERT_EQ(
        tera_cluster(100, 7, run.entries.data(), run.size(), 3, 6, kTokens, nullptr, AceReporter::null()), 0);
    EXPECT_LT(total_bits(run.entries, 3, 6), before);
    std::multiset<char*> a(run.original.begin(), run.original.end()),
        b(run.entries.begin(), run.entries.end());
    EXPECT_EQ(a, b);
}

TEST(TeraClusterTest, IdenticalEntriesKeepTheirTotal) {
    AceTraceScope check("CHECK_CLUSTER", 1);
    std::vector<std::string> texts(200, std::string("\x03\x04\x05\x06", 4));
    std::vector<char*> entries;
    for (std::string& t : texts) entries.push_back(t.data());
    const long before = total_bits(entries, 2, 4);
    AceCollectReporter rep;
    ASSERT_EQ(tera_cluster(100, 7, entries.data(), (int)entries.size(), 2, 4, kTokens, nullptr, &rep), 0);
    EXPECT_EQ(total_bits(entries, 2, 4), before);
    EXPECT_FALSE(rep.has("inconsistent"));
}

// The cluster parameter decides which stages run: 0 one greedy pass, 300 no
// fine stage, 500 greedy only; filter 1 always pairs, whatever the flags.
TEST(TeraClusterTest, ParameterSelectsTheStages) {
    AceTraceScope steps("TERA_CLUSTER_STEP", 1);
    AceTraceScope result("TERA_CLUSTER", 1);
    struct Case {
        int parameter, filter, flags;
        bool greedy, cont, fine, pair;
    };
    const Case cases[] = {
        {0, 3, 7, true, false, false, false},   {300, 3, 7, true, true, false, false},
        {500, 3, 7, true, false, false, false}, {100, 3, 7, true, true, true, false},
        {100, 3, 4, false, false, true, false}, {100, 1, 0, false, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.parameter) + " " + std::to_string(c.filter) + " " +
                     std::to_string(c.flags));
        ClusterRun run(4000, 6, 60, 0, 7);
        AceCollectReporter rep;
        ASSERT_EQ(cluster(run, c.parameter, c.filter, &rep, c.flags), 0);
        EXPECT_TRUE(rep.has("LENGTH 6 - 4000 words in process\n"));
        if (c.parameter == 0) {
            EXPECT_EQ(count_lines(rep, "(greedy)"), 1);
        }
        EXPECT_EQ(rep.has("(greedy)"), c.greedy);
        EXPECT_EQ(rep.has("(cont)"), c.cont);
        EXPECT_EQ(rep.has("(fine"), c.fine);
        EXPECT_EQ(rep.has("Length 6 : 4000 Entries"), c.fine);
        EXPECT_EQ(rep.has("STAGE pair\n"), c.pair);
    }
}

TEST(TeraClusterTest, StageSwitchesTurnStagesOff) {
    AceTraceScope steps("TERA_CLUSTER_STEP", 1);
    AceTraceScope noGreedy("NO_GREEDY_CLUSTER", 1);
    AceTraceScope noFine("NO_FINE_CLUSTER", 1);
    ClusterRun run(3000, 6, 40, 0, 8);
    const long before = total_bits(run.entries, 3, 6);
    AceCollectReporter rep;
    ASSERT_EQ(cluster(run, 100, 3, &rep), 0);
    EXPECT_LT(total_bits(run.entries, 3, 6), before);
    EXPECT_FALSE(rep.has("(greedy)"));
    EXPECT_TRUE(rep.has("(cont)"));
    EXPECT_FALSE(rep.has("(fine"));
    expect_permutation(run);
}

// Under the fine stage's variants (one bucket, no partners) the passes stay
// consistent and the run a permutation.
TEST(TeraClusterTest, FineStageVariantsStayConsistent) {
    AceTraceScope check("CHECK_CLUSTER", 1);
    AceTraceScope noGreedy("NO_GREEDY_CLUSTER", 1);
    AceTraceScope noCont("NO_CONT_CLUSTER", 1);
    for (const char* variant : {"CLUSTER_FLAT", "CLUSTER_NO_PARTNER", "TERA_GAIN"}) {
        AceTraceScope on(variant, 1);
        ClusterRun run(3400, 6, 50, 11, 9);
        const long before = total_bits(run.entries, 3, 6);
        AceCollectReporter rep;
        ASSERT_EQ(cluster(run, 100, 3, &rep), 0) << variant;
        EXPECT_LT(total_bits(run.entries, 3, 6), before) << variant;
        expect_permutation(run);
        EXPECT_FALSE(rep.has("inconsistent")) << variant;
        if (std::string(variant) == "TERA_GAIN") {
            EXPECT_TRUE(rep.has(" 6: fine E:"));
        }
    }
}

// Each pass returns the total it leaves, which is the recount of the state
// and of the slots.
TEST(TeraClusterTest, PassesReturnTheTotalTheyLeave) {
    ClusterRun run(1700, 7, 30, 6, 10);
    const int filter = 3, groups = (run.size() + 7) / 8;
    TeraCluster cb(run.length, kTokens, groups);
    ASSERT_EQ(cb.fill(run.entries.data(), run.size(), filter), total_bits(run.entries, filter, run.length));
    int state = cb.total;
    for (int round = 0; round < 2; round++) {
        state = tera_greedy_cluster(&cb, state, run.entries.data(), filter, run.length, kTokens,
                                    run.infos.data(), AceReporter::null());
        ASSERT_GE(state, 0);
        EXPECT_EQ(state, total_bits(run.entries, filter, run.length));
        EXPECT_EQ(cb.count_bits(), state);
        state = tera_cont_cluster(&cb, state, run.entries.data(), filter, run.length, kTokens,
                                  run.infos.data(), AceReporter::null());
        ASSERT_GE(state, 0);
        EXPECT_EQ(state, total_bits(run.entries, filter, run.length));
        EXPECT_EQ(cb.count_bits(), state);
        state = tera_fine_cluster(&cb, state, run.entries.data(), filter, run.length, kTokens, 50,
                                  run.infos.data(), AceReporter::null());
        ASSERT_GE(state, 0);
        EXPECT_EQ(state, total_bits(run.entries, filter, run.length));
        EXPECT_EQ(cb.count_bits(), state);
    }
    expect_permutation(run);
    // A pass refuses a state built for another shape.
    EXPECT_EQ(tera_greedy_cluster(&cb, state, run.entries.data(), 2, run.length, kTokens, nullptr, nullptr),
              -1);
}

TEST(TeraClusterTest, PairingReturnsTheTotalAfterPairing) {
    for (int count : {2, 3, 101, 700}) {
        ClusterRun run(count, 6, count / 20 + 1, count % 2 ? 4 : 0, 11);
        const long before = total_bits(run.entries, 1, 6);
        const int after = tera_pair_cluster(run.entries.data(), run.size(), 1, 6, kTokens, run.infos.data(),
                                            AceReporter::null());
        EXPECT_EQ(after, total_bits(run.entries, 1, 6)) << count;
        EXPECT_LE(after, before);
        if (count > 100) {
            EXPECT_LT(after, before);
        }
        expect_permutation(run);
    }
    ClusterRun run(10, 6, 2, 0, 12);
    EXPECT_EQ(tera_pair_cluster(run.entries.data(), run.size(), 2, 6, kTokens, nullptr, nullptr), -1);
}

TEST(TeraClusterTest, ShuffleLinksEveryElementOnce) {
    for (int n : {1, 2, 17, 1000}) {
        std::vector<int> next(n);
        std::vector<int> seen;
        for (int i = tera_cluster_shuffle(n, next.data()); i >= 0 && (int)seen.size() <= n; i = next[i])
            seen.push_back(i);
        std::vector<int> sorted = seen;
        std::sort(sorted.begin(), sorted.end());
        ASSERT_EQ((int)sorted.size(), n);
        for (int i = 0; i < n; i++) EXPECT_EQ(sorted[i], i);
    }
    AceTraceScope noShuffle("CLUSTER_DONT_SHUFFLE", 1);
    std::vector<int> next(5);
    EXPECT_EQ(tera_cluster_shuffle(5, next.data()), 0);
    EXPECT_EQ(next, (std::vector<int>{1, 2, 3, 4, -1}));
    EXPECT_EQ(tera_cluster_shuffle(0, next.data()), -1);
}

// A failing report fails the call, and the run gets its input order back.
TEST(TeraClusterTest, FailingReportRestoresTheInputOrder) {
    AceTraceScope steps("TERA_CLUSTER_STEP", 1);
    for (int filter : {1, 3}) {
        ClusterRun run(1500, 6, 30, 0, 13);
        FailingReporter rep(3);  // LENGTH and progress pass; the first stage line fails
        const int progress = AceReporter::is_progress();
        AceReporter::set_progress(1);
        const int rc = cluster(run, 100, filter, &rep);
        AceReporter::set_progress(progress);
        EXPECT_EQ(rc, -1) << filter;
        EXPECT_EQ(run.entries, run.original);
        EXPECT_EQ(run.infos, run.originalInfos);
    }
}

// Spare slots may carry infos of their own: the greedy pass, which can take a
// spare slot out of a group without entries, gives every info back.
TEST(TeraClusterTest, GreedyKeepsTheInfosOfSpareSlots) {
    char one[] = {1, 0};
    std::vector<char*> entries(64, nullptr), infos(64);
    std::vector<std::string> tags;
    for (int i = 0; i < 64; i++) tags.push_back("spare" + std::to_string(i));
    for (int i = 0; i < 64; i++) infos[i] = tags[i].data();
    entries[5] = one;
    const std::multiset<char*> before(infos.begin(), infos.end());
    for (int filter : {2, 3}) {
        ASSERT_GE(tera_cluster(0, TERA_CLUSTER_GREEDY, entries.data(), 64, filter, 1, kTokens, infos.data(),
                               AceReporter::null()),
                  0);
        EXPECT_EQ(std::multiset<char*>(infos.begin(), infos.end()), before) << "filter " << filter;
        EXPECT_EQ(std::count(entries.begin(), entries.end(), one), 1);
    }
}

// Entries that all lie in the first group, the other slots spare (a length
// of few entries in an aligned build), have no better order: they keep their
// slots and infos, whatever the stages, and no clustering state is made (for
// an entry of 2^20 positions it would take 2^20 x 256 words, 2 GB).
TEST(TeraClusterTest, EntriesOfTheFirstGroupAloneKeepTheirSlots) {
    struct Case {
        int filter, entries, length, tokens;
    };
    const std::vector<Case> cases = {{2, 1, 3, kTokens},
                                     {2, 4, 3, kTokens},
                                     {3, 5, 6, kTokens},
                                     {4, 1, 1 << 20, 256},
                                     {5, 32, 2, kTokens}};
    for (const Case& c : cases) {
        SCOPED_TRACE("filter " + std::to_string(c.filter) + ", entries " + std::to_string(c.entries));
        std::mt19937 rng(c.entries);
        std::vector<std::string> texts(c.entries), tags(64);
        std::vector<char*> entries(64, nullptr), infos(64);
        for (int s = 0; s < 64; s++) {
            tags[s] = "slot" + std::to_string(s);
            infos[s] = tags[s].data();
        }
        for (int e = 0; e < c.entries; e++) {
            for (int p = 0; p < c.length; p++) texts[e].push_back((char)(1 + rng() % (c.tokens - 1)));
            entries[e] = texts[e].data();
        }
        const std::vector<char*> entriesBefore = entries, infosBefore = infos;
        AceTraceScope steps("TERA_CLUSTER_STEP", 1);
        for (int flags : {int(TERA_CLUSTER_GREEDY), 7}) {
            AceCollectReporter rep;
            ASSERT_EQ(
                tera_cluster(20, flags, entries.data(), 64, c.filter, c.length, c.tokens, infos.data(), &rep),
                0);
            EXPECT_EQ(entries, entriesBefore) << "flags " << flags;
            EXPECT_EQ(infos, infosBefore) << "flags " << flags;
            EXPECT_EQ(count_lines(rep, "LENGTH"), 1) << "flags " << flags;
            EXPECT_EQ(count_lines(rep, "STAGE"), 0) << "flags " << flags;  // no pass ran
        }
    }
}

// The greedy and fine passes count the groups on several threads, in ranges
// of whole 64-group words (at least 16 words each): the slots and infos come
// out as on one thread, on 2, 3 and 8 threads (uneven ranges; 8 threads
// capped by the words), with empty slots, near-identical members (groups
// without a unique pair draw a random slot) and a last group not full.
TEST(TeraClusterTest, SeveralThreadsGiveTheSlotsOfOne) {
    struct Case {
        int filter, count, flags;
        std::vector<int> threads;
    };
    // 3,100 or 2,200 groups: 49 or 35 words of 64 groups; the fine pass
    // (minimum-cost chunks, slow in a checked build) once.
    const std::vector<Case> cases = {{2, 11603, TERA_CLUSTER_GREEDY, {2, 3, 8}},
                                     {3, 16803, TERA_CLUSTER_GREEDY, {2, 8}},
                                     {2, 11603, TERA_CLUSTER_GREEDY | TERA_CLUSTER_FINE, {3}}};
    const int empties = 797;
    for (const Case& c : cases) {
        SCOPED_TRACE("filter " + std::to_string(c.filter) + ", flags " + std::to_string(c.flags));
        ClusterRun one(c.count, 7, 40, empties, 17);
        ASSERT_EQ(tera_cluster(150, c.flags, one.entries.data(), one.size(), c.filter, one.length, kTokens,
                               one.infos.data(), AceReporter::null(), 1),
                  0);
        ASSERT_NE(one.entries, one.original);
        for (int threads : c.threads) {
            ClusterRun run(c.count, 7, 40, empties, 17);
            ASSERT_EQ(tera_cluster(150, c.flags, run.entries.data(), run.size(), c.filter, run.length,
                                   kTokens, run.infos.data(), AceReporter::null(), threads),
                      0);
            // The same texts at the same places, each with its own info.
            for (int s = 0; s < run.size(); s++) {
                ASSERT_EQ(one.entries[s] == nullptr, run.entries[s] == nullptr) << threads << " slot " << s;
                if (one.entries[s]) {
                    ASSERT_STREQ(one.entries[s], run.entries[s]) << threads << " slot " << s;
                    ASSERT_STREQ(one.infos[s], run.infos[s]) << threads << " slot " << s;
                }
            }
            expect_permutation(run);
        }
    }
}
