// Flag domain statistics and domain optimisation, checked against python3
// evaluations of the same flag strings.
#include "dime/flags/flag_stats.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/test_support.h"
#include "dime/flags/flag_optimizer.h"
#include "dime/flags/flag_string.h"
#include "tera/edit/count.h"
#include "tera/list/index.h"

namespace {

// Runs a python3 script with arguments; its standard output.
std::string run_python(const std::string& script, const std::string& args) {
    const std::string path = testing::TempDir() + "flags_check_" + std::to_string(getpid()) + ".py";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // script before python3 opens it. A named stream would need its own scope.
    std::ofstream(path) << script;
    FILE* pipe = popen(("python3 " + path + " " + args).c_str(), "r");
    std::string out;
    if (pipe) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        // pclose waits for the child, so the script can be deleted right after. The exit status is
        // not looked at: a script that fails shows up as empty or short output, which is why
        // callers assert on the parsed lines first.
        pclose(pipe);
    }
    std::remove(path.c_str());
    return out;
}

// Splits text into lines and lines into tab-separated cells. Empty text gives no lines at all, an
// empty line gives a row without cells, and a trailing tab adds no empty last cell, because
// getline stops at the end of the stream. Callers that index a cell rely on the script having
// printed it.
std::vector<std::vector<std::string>> tab_lines(const std::string& text) {
    std::vector<std::vector<std::string>> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> cols;
        std::istringstream cells(line);
        for (std::string c; std::getline(cells, c, '\t');) cols.push_back(c);
        lines.push_back(cols);
    }
    return lines;
}

// A build over flag strings: records get ids 1, 2, ... in order.
struct Build {
    explicit Build(const std::vector<std::string>& records, const FlagsParseSetup& setup = {}) {
        unsigned id = 1;
        for (const std::string& r : records) {
            // A new parser per record keeps one record's chain from running into the next. It is
            // given stats, and the chain it leaves behind is entered under the next id, counting
            // from 1 like the i + 1 in the python script.
            FlagsDecomposeBuild parser(&stats, setup, nullptr);
            EXPECT_GE(parser.decompose(r.c_str(), nullptr), 0) << r;
            EXPECT_EQ(stats.add_record(parser.chain, id++, &bulk), 0);
        }
    }
    // Without a map the texts stay as written, so label and value names can be compared directly
    // with the strings the tests pass in.
    FlagStats stats{nullptr};
    AceBulk bulk;
};

// "label=value" of the chain's flags, sorted, joined by '&'.
std::string chain_key(const FlagChain& c) {
    // The chain itself is ordered by label and then value, while python sorts the joined
    // "label=value" texts, so the parts are sorted again here to give identical keys. A flag
    // without a label part has its own text as label name: "a" becomes "a=a", as flags() in the
    // script does with (g, g). Negation does not enter the key.
    std::vector<std::string> parts;
    for (const FlagRef& r : c.refs) parts.push_back(r.value->label->name + "=" + r.value->name);
    std::sort(parts.begin(), parts.end());
    std::string key;
    for (const std::string& p : parts) key += (key.empty() ? "" : "&") + p;
    return key;
}

// Prints three kinds of lines: R with a flag string in record order, G with a combination key and
// its record ids, C with a matrix cell as larger index, smaller index, count. Cells count distinct
// combinations, not records, so a combination carried by thousands of records adds 1 to the cell
// of each of its label pairs. Indices follow sorted label names: scope 0, two_letter 1, type 2.
const char* const kLanguagesScript = R"(
import json, sys
langs = json.load(open(sys.argv[1]))['639-3']
recs = []
for x in langs:
    s = 'scope=%s&type=%s' % (x['scope'], x['type'])
    if 'alpha_2' in x:
        s += '&two_letter'
    recs.append(s)
for s in recs:
    print('R\t' + s)
def flags(s):
    out = []
    for g in s.split('&'):
        l, v = g.split('=', 1) if '=' in g else (g, g)
        out.append((l, v))
    return out
groups = {}
for i, s in enumerate(recs):
    key = '&'.join(sorted('%s=%s' % f for f in flags(s)))
    groups.setdefault(key, []).append(i + 1)
for k, ids in sorted(groups.items()):
    print('G\t%s\t%s' % (k, ','.join(map(str, ids))))
labels = sorted({l for s in recs for l, v in flags(s)})
index = {l: i for i, l in enumerate(labels)}
cells = {}
for k in groups:
    ls = [f.split('=', 1)[0] for f in k.split('&')]
    for a in range(len(ls)):
        for b in range(a + 1, len(ls)):
            i, j = index[ls[a]], index[ls[b]]
            if i != j:
                cells[(max(i, j), min(i, j))] = cells.get((max(i, j), min(i, j)), 0) + 1
for (i, j), c in sorted(cells.items()):
    print('C\t%d\t%d\t%d' % (i, j, c))
)";

TEST(FlagStatsTest, LanguageCombinationsAndCorrelationMatchPython) {
    const char* json = "/usr/share/iso-codes/json/iso_639-3.json";
    ASSERT_EQ(access(json, R_OK), 0) << "iso-codes is not installed (scripts/bootstrap installs it)";
    const auto lines = tab_lines(run_python(kLanguagesScript, json));
    ASSERT_FALSE(lines.empty()) << "python3 gave no output";
    std::vector<std::string> records;
    std::map<std::string, std::vector<unsigned>> expected;
    std::map<std::pair<int, int>, int> cells;
    for (const auto& l : lines) {
        // The order of the R lines must be kept, since the ids in the G lines are positions in
        // that list plus one.
        if (l[0] == "R") records.push_back(l[1]);
        if (l[0] == "G") {
            std::vector<unsigned>& ids = expected[l[1]];
            std::istringstream in(l[2]);
            for (std::string id; std::getline(in, id, ',');)
                ids.push_back(static_cast<unsigned>(std::stoul(id)));
        }
        if (l[0] == "C") cells[{std::stoi(l[1]), std::stoi(l[2])}] = std::stoi(l[3]);
    }
    // Guards against a cut-off or nearly empty list, with which the comparisons below would pass
    // while proving little.
    ASSERT_GT(records.size(), 7000u);

    Build b(records);
    ASSERT_EQ(b.stats.domains.size(), 1u);
    FlagDomain* d = b.stats.get_domain("");
    std::map<std::string, std::vector<unsigned>> got;
    // Vectors compare element by element, so this checks the order of the ids within a combination
    // as well as their membership; python appends them in ascending order.
    for (const FlagChain* c : d->combinations)
        got[chain_key(*c)] = std::vector<unsigned>(c->ids->values, c->ids->values + c->ids->count);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(d->num_entries, static_cast<int>(records.size()));

    IDHelper ids;
    // The ids must be assigned before fill_correlation, which uses them as matrix indices. They
    // follow label name order, the same numbering as index in the script, so cells can be compared
    // without translation.
    d->assign_ids(&ids);
    CorrMatrix corr;
    corr.ensure(d->num_labels());
    d->fill_correlation(&corr);
    for (int i = 0; i < d->num_labels(); i++)
        for (int j = 0; j < i; j++) {
            // The script emits no line for a pair that never occurs together, so a missing entry
            // stands for 0. The keys are (larger, smaller), which matches i > j in this loop.
            auto it = cells.find({i, j});
            EXPECT_EQ(corr.cell(i, j), it == cells.end() ? 0 : it->second) << i << "," << j;
            EXPECT_EQ(corr.cell(j, i), corr.cell(i, j));
        }
    EXPECT_EQ(corr.cell(1, 1), 0);
}

TEST(FlagStatsTest, OneFlagCombinationsLeaveTheMatrixAlone) {
    Build b({"a", "b=1", "b=2", "a"});
    FlagDomain* d = b.stats.get_domain("");
    ASSERT_EQ(d->num_combinations(), 3);
    IDHelper ids;
    d->assign_ids(&ids);
    CorrMatrix corr;
    corr.ensure(d->num_labels());
    d->fill_correlation(&corr);
    EXPECT_EQ(corr.cell(1, 0), 0);
    // Labels are counted just for combinations of two or more flags, so even the per-label counts
    // stay at zero here. Counts do not go below zero, so a zero sum means that both are zero.
    EXPECT_EQ(corr.counts[0] + corr.counts[1], 0.0);
    // The same combination from many records: one chain, ids in order.
    for (const FlagChain* c : d->combinations) {
        if (chain_key(*c) == "a=a") {
            EXPECT_EQ(std::vector<unsigned>(c->ids->values, c->ids->values + c->ids->count),
                      (std::vector<unsigned>{1, 4}));
        }
    }
}

TEST(FlagStatsTest, CompileNumbersValuesAndNumericBits) {
    TeraIndex numeric;
    char* names[] = {const_cast<char*>("n")};
    ASSERT_EQ(numeric.list_make(1, names, false, 0, nullptr), 0);
    int highest[1] = {0};
    FlagsParseSetup setup;
    // The setup holds plain pointers, so numeric and highest have to stay alive while Build parses
    // its records.
    setup.numeric_index = &numeric;
    setup.highest_bits = highest;
    // n=7 is stored as bit 3 alone (7 + 1 = 8).
    Build b({"n=7&colour=red", "colour=blue&x", "colour=red"}, setup);
    FlagDomain* d = b.stats.get_domain("");
    // The numeric label n takes a value id for every bit from 0 to its highest, 3, which makes 4
    // although one value is stored. Colour adds blue and red, and x adds itself: 7 in all.
    EXPECT_EQ(d->get_num_values(), 4 + 2 + 1);
    OffsetHelper offsets;
    ASSERT_EQ(d->compile(&offsets), 0);
    EXPECT_EQ(d->first_id, 1);
    // Labels in name order: colour, n, x.
    EXPECT_EQ(offsets.label_first_ids, (std::vector<int>{1, 3, 7, 8}));
    EXPECT_EQ(offsets.label_names[0], std::optional<std::string>("colour"));
    EXPECT_FALSE(offsets.label_names[2].has_value());  // flag-only
    EXPECT_EQ(offsets.id_map.at("colour=blue"), 1);
    // No record sets bit 0 of n, yet B00 has an id. The ids of a numeric label are its first id
    // plus the bit index, so B03 is 3 + 3 = 6.
    EXPECT_EQ(offsets.id_map.at("n=B00"), 3);
    EXPECT_EQ(offsets.id_map.at("n=B03"), 6);
    EXPECT_EQ(offsets.id_map.at("x"), 7);
    EXPECT_EQ(offsets.flag_heap[6], "B03");
    // The local id is the global id less first_id: 6 - 1 = 5.
    EXPECT_EQ(d->labels.at("n")->values.at("B03")->id, 5);  // domain-local

    // This numbers the combinations as well as building the rows, so it has to come before
    // get_info_lists, which uses those numbers as indices into lists. Three combinations fit into
    // one 64-bit word.
    const int words = d->combinations_to_bits();
    EXPECT_EQ(words, 1);
    TeraCount count(d->num_combinations(), d->get_num_values() + 1, nullptr);
    ASSERT_EQ(d->fill_matrix(&count), 0);
    std::vector<AceBulk::List*> lists(static_cast<size_t>(d->num_combinations()));
    d->get_info_lists(lists.data());
    int total = 0;
    for (AceBulk::List* l : lists) total += l->count;
    // Every record has flags of one domain, so it sits in exactly one combination and the list
    // lengths add up to the number of records.
    EXPECT_EQ(total, 3);
}

TEST(FlagStatsTest, RepresentativeSpellingsBreakTiesByByteOrder) {
    // Without a map every spelling is its own label, so the spellings of one
    // label are entered by hand.
    FlagStats stats(nullptr);
    FlagDomain* d = stats.get_domain("");
    FlagLabel* l = d->get_or_add_label("size", 0);
    FlagValue* v = l->get_or_add_value("l");
    // Both spellings have the count 2, so byte order decides: 'S' (0x53) comes before 's' (0x73)
    // and "Size" wins. The value's "L" beats "l" in the same way.
    l->spellings["size"] = 2;
    l->spellings["Size"] = 2;
    v->spellings["l"] = 1;
    v->spellings["L"] = 1;
    FlagLabel* only = d->get_or_add_label("x", 1);
    // The spelling is recorded on the value alone. The label has none of its own, so choosing its
    // representative leaves an empty name.
    only->get_or_add_value("x")->spellings["X"] = 1;
    d->choose_rep_strings();
    EXPECT_EQ(l->name, "Size");
    EXPECT_EQ(v->name, "L");
    EXPECT_EQ(only->name, "");
    EXPECT_EQ(only->values.begin()->second->name, "X");
}

TEST(FlagStatsTest, AliasesJoinTheLabelsThatHoldTheirTarget) {
    std::string pattern = testing::TempDir() + "flags_alias_XXXXXX";
    // mkdtemp writes the generated suffix over the XXXXXX in place, so pattern holds the real
    // directory name from here on.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::string path = pattern + "/aliases.txt";
    std::ofstream(path) << "dom:colour=red\tcolour=rot\n"   // a domain prefix is dropped
                           "red\tscarlet\n"                 // no label: every label holding red
                           "colour=red\tsize=huge\n"        // labels differ
                           "colour=\tcolour=x\n"            // target without a value
                           "colour=red\tcolour=\n"          // alias without a value
                           "colour=green\tcolour=verde\n";  // no such target: nothing, silently
    Build b({"colour=red&shade=red", "colour=blue"});
    FlagDomain* d = b.stats.get_domain("");
    AceCollectReporter rep;
    // The result counts label and alias pairs, not lines: rot goes to colour, scarlet to colour
    // and to shade, which makes 3 from two usable lines.
    EXPECT_EQ(d->add_aliases(path.c_str(), nullptr, &rep), 3);
    EXPECT_TRUE(d->labels.at("colour")->has_value("rot"));
    EXPECT_TRUE(d->labels.at("colour")->has_value("scarlet"));
    EXPECT_TRUE(d->labels.at("shade")->has_value("scarlet"));
    EXPECT_FALSE(d->labels.at("shade")->has_value("rot"));
    EXPECT_FALSE(d->labels.at("colour")->has_value("verde"));
    // get_num_values caches its result, so its first call has to come after the aliases were
    // added; an earlier one would have fixed the count at 3.
    EXPECT_EQ(d->get_num_values(), 4 + 2);  // colour red blue rot scarlet, shade red scarlet
    EXPECT_TRUE(rep.has("Cannot create alias from 'colour=red' <- 'size=huge':\nLabels are not matching"))
        << rep.text();
    EXPECT_TRUE(rep.has("Cannot parse alias target 'colour=': Not a valid flag string"));
    EXPECT_TRUE(rep.has("Cannot parse alias 'colour=': Not a valid flag string"));
    EXPECT_FALSE(rep.has("green"));
    // Aliases get value ids of their own and no combinations.
    OffsetHelper offsets;
    ASSERT_EQ(d->compile(&offsets), 0);
    EXPECT_EQ(offsets.id_map.count("colour=rot"), 1u);
    std::remove(path.c_str());
    rmdir(pattern.c_str());
}

// ---- Optimisation ----

// 60 labels in six clusters: each record takes two to four labels of one
// cluster (values v0..v2) and sometimes one label of another.
std::vector<std::string> seeded_records(unsigned seed, int count) {
    // The output of mt19937 for a given seed is fixed by the standard, whereas the library's
    // distributions may differ between implementations. Taking rng() modulo a number therefore
    // gives the same records everywhere. Adding, dropping or reordering a call changes all records
    // after it.
    std::mt19937 rng(seed);
    std::vector<std::string> records;
    for (int r = 0; r < count; r++) {
        const int cluster = static_cast<int>(rng() % 6);
        std::set<int> labels;
        const int k = 2 + static_cast<int>(rng() % 3);
        // The set drops repeated draws, so the loop runs until k different labels are there. It
        // ends because k is at most 4 and a cluster has 10 labels.
        while (static_cast<int>(labels.size()) < k)
            labels.insert(cluster * 10 + static_cast<int>(rng() % 10));
        // About one record in four draws from all 60 labels. The draw can hit the record's own
        // cluster or a label it already has, in which case nothing is added.
        if (rng() % 4 == 0) labels.insert(static_cast<int>(rng() % 60));
        std::string s;
        for (int l : labels) {
            char part[32];
            std::snprintf(part, sizeof part, "%sL%02d=v%u", s.empty() ? "" : "&", l,
                          static_cast<unsigned>(rng() % 3));
            s += part;
        }
        records.push_back(s);
    }
    return records;
}

// Recomputes the cost of a domain layout from the raw records, lower being better. Each record is
// cut down to the labels of a domain; c counts the distinct results, v the distinct flags, g the
// records of the most frequent result, l the results sharing one flag. For records a=1&b=1 and
// a=1&b=2 one domain costs 2*50 + 3*50 + 1*30 + 2*10 = 300, while separate domains cost 170 + 240
// = 410. The weights must agree with those of "BALANCED", or the fitness comparison fails.
const char* const kFitnessScript = R"(
import sys
recs, domains = [], []
for line in open(sys.argv[1]):
    kind, text = line.rstrip('\n').split('\t', 1)
    if kind == 'R':
        recs.append([tuple(g.split('=', 1)) for g in text.split('&')])
    else:
        domains.append(set(text.split(',')))
def fitness(labels):
    combos = {}
    for rid, flags in enumerate(recs):
        proj = tuple(sorted(f for f in flags if f[0] in labels))
        if proj:
            combos.setdefault(proj, []).append(rid)
    c = len(combos)
    v = len({f for k in combos for f in k})
    g = max(len(ids) for ids in combos.values())
    per = {}
    for k in combos:
        for f in k:
            per[f] = per.get(f, 0) + 1
    l = max(per.values())
    return c * 50.0 + v * 50.0 + g * 30.0 + l * 10.0
all_labels = set().union(*domains)
print('%.1f\t%.1f' % (fitness(all_labels), sum(fitness(d) for d in domains)))
)";

// Label names per autogenerated domain, in name order of the domains.
std::vector<std::string> domain_labels(const FlagStats& stats) {
    std::vector<std::string> out;
    for (const auto& [name, d] : stats.domains) {
        std::string labels;
        for (const auto& [key, l] : d->labels) labels += (labels.empty() ? "" : ",") + l->name;
        out.push_back(labels);
    }
    return out;
}

TEST(FlagOptimizerTest, SeededFixtureMatchesPythonFitnessAndIsReproducible) {
    const std::vector<std::string> records = seeded_records(20261216, 600);
    FlagsOptimizationConfig config;
    config.init("BALANCED");
    std::vector<std::string> first;
    // Two runs on freshly built statistics: the first is checked against python, the second must
    // arrive at the same label groups.
    for (int run = 0; run < 2; run++) {
        Build b(records);
        ASSERT_EQ(b.stats.get_domain("")->num_labels(), 60);
        AceCollectReporter rep;
        ASSERT_EQ(optimize_default_domain(&b.stats, &config, &b.bulk, &rep), 0);
        EXPECT_FALSE(b.stats.has_domain(""));
        // The starting value -1 shows whether the message was found. For a message with another
        // beginning, sscanf stops before its first conversion and leaves all three numbers alone.
        double gain = 0, f0 = -1, f1 = -1;
        for (const std::string& m : rep.messages)
            std::sscanf(m.c_str(),
                        "Improved total fitness by %lf (Original fitness: %lf, optimized fitness: %lf)",
                        &gain, &f0, &f1);
        ASSERT_GT(f0, 0) << rep.text();
        EXPECT_LT(f1, f0);
        const std::vector<std::string> domains = domain_labels(b.stats);
        EXPECT_LT(domains.size(), 60u);
        for (const auto& [name, d] : b.stats.domains) {
            EXPECT_EQ(name.rfind("Autogenerated Domain #", 0), 0u) << name;
            EXPECT_EQ(d->autogenerated, 1);
        }
        if (run == 0) {
            first = domains;
            const std::string path = testing::TempDir() + "flags_fixture_" + std::to_string(getpid());
            {
                // The inner scope closes the file, so its contents are on disk before the script
                // reads them.
                std::ofstream out(path);
                for (const std::string& r : records) out << "R\t" << r << "\n";
                for (const std::string& d : domains) out << "D\t" << d << "\n";
            }
            const auto lines = tab_lines(run_python(kFitnessScript, path));
            std::remove(path.c_str());
            ASSERT_FALSE(lines.empty() || lines[0].size() != 2) << "python3 gave no output";
            EXPECT_DOUBLE_EQ(f0, std::stod(lines[0][0]));
            EXPECT_DOUBLE_EQ(f1, std::stod(lines[0][1]));
        } else {
            EXPECT_EQ(domains, first);
        }
    }
}

TEST(FlagOptimizerTest, OneLabelAndAllPositiveMerges) {
    FlagsOptimizationConfig config;
    {
        Build b({"a=1", "a=2", "a=1"});
        AceCollectReporter rep;
        optimize_default_domain(&b.stats, &config, &b.bulk, &rep);
        ASSERT_EQ(b.stats.domains.size(), 1u);
        EXPECT_TRUE(b.stats.has_domain("Autogenerated Domain #0"));
        EXPECT_TRUE(rep.has("Merged domains 0 times during optimization of 1 domains")) << rep.text();
    }
    // Three independent labels of three values: every merge multiplies the
    // combinations, so with only combinations weighed none is accepted.
    std::vector<std::string> crossed;
    // This makes 27 different records. Kept apart, a and b have 3 + 3 = 6 combinations, cost 600
    // at weight 100; merged they have 9, cost 900.
    for (int a = 0; a < 3; a++)
        for (int b = 0; b < 3; b++)
            for (int c = 0; c < 3; c++)
                crossed.push_back("a=" + std::to_string(a) + "&b=" + std::to_string(b) +
                                  "&c=" + std::to_string(c));
    config.w_values = config.w_global_hit = config.w_local_hit = config.w_correlation = 0;
    config.w_combinations = 100;
    Build b(crossed);
    // The map takes over the reference the new domain starts with, so it is not released here.
    b.stats.insert_domain("explicit", new FlagDomain("explicit"));
    AceCollectReporter rep;
    optimize_default_domain(&b.stats, &config, &b.bulk, &rep);
    EXPECT_EQ(domain_labels(b.stats), (std::vector<std::string>{"a", "b", "c", ""}));
    EXPECT_TRUE(b.stats.has_domain("explicit"));
    // The count includes merges that were tried and not kept: three domains form three pairs, yet
    // all three labels end up apart.
    EXPECT_TRUE(rep.has("Merged domains 3 times during optimization of 3 domains")) << rep.text();
}

TEST(FlagOptimizerTest, SwitchedOffKeepsTheDefaultDomainAndStillWarns) {
    std::vector<std::string> records;
    for (int i = 0; i < 1001; i++) records.push_back("f" + std::to_string(i));
    Build b(records);
    FlagsOptimizationConfig config;
    config.init("NOT_AT_ALL");
    AceCollectReporter rep;
    optimize_default_domain(&b.stats, &config, &b.bulk, &rep);
    EXPECT_TRUE(rep.has("A flags method will be built with 1001 labels.")) << rep.text();
    EXPECT_FALSE(rep.has("Domain Optimization is enabled"));
    EXPECT_TRUE(rep.has("Skipping optimization (deactivated by config)"));
    std::vector<FlagDomain*> domains;
    b.stats.get_build_domains(&domains);
    ASSERT_EQ(domains.size(), 1u);
    EXPECT_EQ(domains[0]->name, "");
    EXPECT_EQ(domains[0]->num_labels(), 1001);
}

TEST(FlagOptimizerTest, BucketsPlaceEveryLabelOnce) {
    const std::vector<std::string> records = seeded_records(7, 300);
    for (int type : {FlagBucket::FREQUENCY, FlagBucket::COOCCURRENCE, FlagBucket::ROUND_ROBIN}) {
        Build b(records);
        FlagDomain* d = b.stats.get_domain("");
        const int labels = d->num_labels();
        FlagBucket bucket(3, labels, 15, type);
        std::vector<FlagDomain*> out;
        const int made = bucket.fill(d, &out, &b.bulk);
        EXPECT_EQ(made, type == FlagBucket::FREQUENCY ? 6 : 3) << type;
        ASSERT_EQ(static_cast<int>(out.size()), made);
        // The two checks complement each other: as many names as labels means none was lost, and a
        // count of 1 for each means none was placed twice.
        std::map<std::string, int> seen;
        int64_t ids = 0;
        for (FlagDomain* part : out) {
            for (const auto& [key, l] : part->labels) seen[key]++;
            for (const FlagChain* c : part->combinations) ids += c->id_count();
        }
        EXPECT_EQ(static_cast<int>(seen.size()), labels) << type;
        for (const auto& [key, n] : seen) EXPECT_EQ(n, 1) << key;
        // A record whose labels fall into several buckets leaves an id in each of them, so the sum
        // may exceed the number of records but not fall below it.
        EXPECT_GE(ids, static_cast<int64_t>(records.size()));
        // The domains handed out by fill belong to the caller, who has to drop the reference on
        // each.
        for (FlagDomain* part : out) part->release();
    }
}

TEST(FlagOptimizerTest, SpeedModeBucketsLargeDefaultDomains) {
    const std::vector<std::string> records = seeded_records(11, 300);
    Build b(records);
    FlagsOptimizationConfig config;
    config.init("FAVOR_SPEED");
    // Puts the threshold below the 60 labels of the fixture so that the bucketing step runs.
    config.pre_split = 20;
    AceCollectReporter rep;
    optimize_default_domain(&b.stats, &config, &b.bulk, &rep);
    EXPECT_TRUE(
        rep.has("Performing bucketing of default domain before optimization. (60 labels, threshold is 20)"));
    EXPECT_TRUE(rep.has("Using 4 buckets"));
    std::set<std::string> labels;
    for (const auto& [name, d] : b.stats.domains)
        for (const auto& [key, l] : d->labels) EXPECT_TRUE(labels.insert(key).second) << key;
    EXPECT_EQ(labels.size(), 60u);
}

TEST(FlagStatsTest, CorrelationCsvReplacesALinkInsteadOfFollowingIt) {
    std::string pattern = testing::TempDir() + "flags_csv_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::string dir = pattern + "/";
    const std::string target = dir + "target";
    const std::string link = dir + "labels.csv";
    std::ofstream(target) << "keep\n";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    CorrMatrix corr;
    // The matrix must have its size before cells are added, since add refuses an index outside it.
    corr.ensure(3);
    corr.add(2, 0, 4);
    // The indices may come in either order: (1, 2) lands in cell (2, 1), the second number of the
    // last row in the expected text.
    corr.add(1, 2, 1);
    ASSERT_EQ(corr.write_csv(dir.c_str()), 0);
    // The old link target must still have its text; writing through the link would have
    // overwritten it.
    std::ifstream kept(target);
    std::string line;
    std::getline(kept, line);
    EXPECT_EQ(line, "keep");
    std::ifstream csv(link);
    std::stringstream text;
    text << csv.rdbuf();
    EXPECT_EQ(text.str(), "X\n0\tX\n4\t1\tX\n");
    std::remove(link.c_str());
    std::remove(target.c_str());
    // rmdir removes empty directories only, so both files have to go first.
    rmdir(pattern.c_str());
}

}  // namespace
