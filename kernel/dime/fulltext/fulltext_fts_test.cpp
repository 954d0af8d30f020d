// Document sets of required, excluded and phrase queries beside SQLite's
// full-text index (the sqlite3 shell, FTS5 with the unicode61 tokenizer) on
// real text: the texts of the fortunes package when it is installed, else
// the copyright files of the installed packages cut into paragraphs; both
// reduced to lower-case letters, digits and blanks so that both sides split
// words alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dime/fulltext/fulltext_test_support.h"

namespace {

// The texts of the fortunes files (separated at "%" lines) or, without them,
// the paragraphs of the copyright files; at most limit.
std::vector<std::string> paragraphs(size_t limit) {
    std::vector<std::string> out;
    std::vector<std::string> files;
    // With an error code the iterator of a missing directory is simply empty instead of throwing,
    // so the fallback and the skips in the tests can take over.
    std::error_code ec;
    bool fortunes = false;
    // The extension check leaves out companions such as the .dat index files of strfile.
    for (const auto& d : std::filesystem::directory_iterator("/usr/share/games/fortunes", ec))
        if (d.is_regular_file() && !d.path().has_extension()) files.push_back(d.path().string());
    if (!files.empty()) {
        fortunes = true;
    } else {
        for (const auto& d : std::filesystem::directory_iterator("/usr/share/doc", ec)) {
            const auto c = d.path() / "copyright";
            if (std::filesystem::is_regular_file(c, ec)) files.push_back(c.string());
        }
    }
    // Directory order is unspecified. Sorting keeps the document order, and with it the seeded
    // word picks of the tests, the same from run to run.
    std::sort(files.begin(), files.end());
    for (const std::string& f : files) {
        std::ifstream in(f);
        std::string line, para;
        // Reduces the collected text and appends it: each run of other characters becomes one
        // blank, and none is left at either end. "It's 5 o'clock." becomes "it s 5 o clock", which
        // at 14 characters is then dropped as too short.
        auto flush = [&] {
            std::string clean;
            bool blank = true;
            for (char ch : para) {
                // The cast matters because isalnum and tolower are undefined for negative char
                // values. Bytes from 128 up count as separators whatever the locale says.
                const unsigned char u = static_cast<unsigned char>(ch);
                if (std::isalnum(u) && u < 128) {
                    clean += static_cast<char>(std::tolower(u));
                    blank = false;
                } else if (!blank) {
                    clean += ' ';
                    blank = true;
                }
            }
            while (!clean.empty() && clean.back() == ' ') clean.pop_back();
            if (clean.size() > 20) out.push_back(clean);
            para.clear();
        };
        while (std::getline(in, line) && out.size() < limit) {
            if (fortunes ? line == "%" : line.find_first_not_of(" \t") == std::string::npos)
                flush();
            else
                para += line + " ";
        }
        // The last text of a file need not be followed by a separator, so it is flushed here. An
        // empty paragraph adds nothing.
        flush();
        if (out.size() >= limit) break;
    }
    if (out.size() > limit) out.resize(limit);
    return out;
}

std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// Indexes the corpus, draws word pairs, collects SQLite's answers in one run and compares three
// queries per pair with them. Record numbers are compared directly with rowids, so both sides must
// number the documents alike.
TEST(FulltextFts, DocumentSetsEqualSqlite) {
    if (std::system("sqlite3 -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no sqlite3 shell";
    const std::vector<std::string> docs = paragraphs(1500);
    if (docs.size() < 200) GTEST_SKIP() << "too little text under /usr/share/doc";
    FtDocDir dir;
    std::string data;
    std::vector<std::string> ids;
    for (const std::string& d : docs) {
        // The id carries the byte offset at which the text starts, taken before the text is
        // appended. After a first text of 25 characters and its null byte the second id is
        // "corpus#26".
        ids.push_back("corpus#" + std::to_string(data.size()));
        data += d;
        data += '\0';
    }
    dir.write("corpus", data);
    auto m = ft_build(ids, "-skip 0 -file_loc " + dir.path);
    ASSERT_TRUE(m);

    // 200 seeded pairs of adjacent distinct words of a document.
    uint32_t state = 2024;
    std::vector<std::pair<std::string, std::string>> pairs;
    // Loops until 200 pairs are accepted; the same pair may be drawn twice.
    while (pairs.size() < 200) {
        const std::vector<std::string> w = split(docs[ft_lcg(&state) % docs.size()]);
        if (w.size() < 2) continue;
        // The last word is excluded as a start so that i + 1 stays valid: five words allow 0 to 3.
        const size_t i = ft_lcg(&state) % (w.size() - 1);
        // Equal neighbours are passed over, since a word without itself matches nothing.
        if (w[i] != w[i + 1]) pairs.emplace_back(w[i], w[i + 1]);
    }

    // The SQLite side: one shell run over every query.
    std::string sql = "CREATE VIRTUAL TABLE t USING fts5(body, tokenize='unicode61');\nBEGIN;\n";
    // Rowids start at 1 to agree with the record numbers. The texts hold no quote characters, so
    // they go into the SQL literals unescaped.
    for (size_t i = 0; i < docs.size(); i++)
        sql += "INSERT INTO t(rowid, body) VALUES(" + std::to_string(i + 1) + ", '" + docs[i] + "');\n";
    sql += "COMMIT;\n";
    // The order of the forms fixes the layout of expected: AND at 3 * i, NOT at 3 * i + 1, the
    // phrase at 3 * i + 2.
    const char* forms[] = {"\"%a\" AND \"%b\"", "\"%a\" NOT \"%b\"", "\"%a %b\""};
    for (const auto& p : pairs)
        for (const char* f : forms) {
            std::string match = f;
            match.replace(match.find("%a"), 2, p.first);
            match.replace(match.find("%b"), 2, p.second);
            // The Q row marks the start of a query, so one without matches still gets its own
            // empty set.
            sql += "SELECT 'Q';\nSELECT rowid FROM t WHERE t MATCH '" + match + "';\n";
        }
    const std::string sql_path = dir.path + "/q.sql";
    dir.write("q.sql", sql);
    FILE* p = popen(("sqlite3 :memory: < " + sql_path).c_str(), "r");
    ASSERT_TRUE(p);
    std::vector<std::set<unsigned>> expected;
    char line[256];
    // Output lines Q, 3, 8, Q, Q give the sets {3, 8}, {} and {}.
    while (std::fgets(line, sizeof line, p)) {
        if (line[0] == 'Q') {
            expected.emplace_back();
            continue;
        }
        if (!expected.empty()) expected.back().insert(static_cast<unsigned>(std::atoi(line)));
    }
    pclose(p);
    // A missing or extra marker would shift the indexing by 3 * i below.
    ASSERT_EQ(expected.size(), pairs.size() * 3);

    int checked_phrases = 0;
    for (size_t i = 0; i < pairs.size(); i++) {
        const std::string& a = pairs[i].first;
        const std::string& b = pairs[i].second;
        const std::vector<unsigned> both = ft_records(m.get(), ("+=" + a + " +=" + b).c_str());
        EXPECT_EQ(std::set<unsigned>(both.begin(), both.end()), expected[3 * i]) << a << " AND " << b;
        const std::vector<unsigned> only = ft_records(m.get(), ("+=" + a + " -" + b).c_str());
        EXPECT_EQ(std::set<unsigned>(only.begin(), only.end()), expected[3 * i + 1]) << a << " NOT " << b;
        // The phrase documents rank above every other document returned.
        const std::set<unsigned>& phrase = expected[3 * i + 2];
        std::unique_ptr<TeraResult> r(
            m->scan(DastOptions::APPROX, ("\"=" + a + " =" + b + "\"").c_str(), nullptr));
        // The start values lie outside the compared qualities, so the ranking check also holds
        // when no other document is returned.
        int worst_phrase = 256, best_other = -1;
        std::set<unsigned> found;
        for (auto& h : ft_hits(r.get())) {
            if (phrase.count(h.second)) {
                worst_phrase = std::min(worst_phrase, h.first);
                found.insert(h.second);
            } else {
                best_other = std::max(best_other, h.first);
            }
        }
        EXPECT_EQ(found, phrase) << '"' << a << ' ' << b << '"';
        EXPECT_GT(worst_phrase, best_other) << '"' << a << ' ' << b << '"';
        checked_phrases += !phrase.empty();
    }
    // Each pair was taken from neighbouring words of an indexed document, so no phrase set may be
    // empty.
    EXPECT_EQ(checked_phrases, 200);
}

}  // namespace

namespace {

// Qualities of exact-word queries and phrases beside a python3 reference of
// the ranking rules (fulltext_rank_reference.py) on the same texts.
TEST(FulltextFts, QualitiesEqualTheReference) {
    if (std::system("python3 -c 1 > /dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
    std::vector<std::string> docs = paragraphs(800);
    if (docs.size() < 100) GTEST_SKIP() << "too little text";
    FtDocDir dir;
    std::string data, lines;
    std::vector<std::string> ids;
    for (const std::string& d : docs) {
        ids.push_back("corpus#" + std::to_string(data.size()));
        data += d;
        data += '\0';
        // One document per line. The reduced texts contain no line breaks, so line order equals
        // record order.
        lines += d + "\n";
    }
    dir.write("corpus", data);
    dir.write("docs.txt", lines);
    auto m = ft_build(ids, "-skip 0 -file_loc " + dir.path);
    ASSERT_TRUE(m);
    uint32_t state = 77;
    std::vector<std::string> queries, ours;
    while (queries.size() < 150) {
        const std::vector<std::string> w = split(docs[ft_lcg(&state) % docs.size()]);
        // Queries 2, 5, 8 and so on are phrases, 50 of the 150. A rejected draw leaves the size
        // unchanged, so the same kind is tried again.
        const bool phrase = queries.size() % 3 == 2;
        const size_t n = phrase ? 2 : 1 + ft_lcg(&state) % 3;
        if (w.size() < n + 1) continue;
        std::vector<std::string> pick;
        if (phrase) {
            const size_t i = ft_lcg(&state) % (w.size() - 1);
            pick = {w[i], w[i + 1]};
        } else {
            while (pick.size() < n) pick.push_back(w[ft_lcg(&state) % w.size()]);
        }
        // Words are drawn with repetition, so a pick holding the same word twice is discarded
        // here.
        std::set<std::string> distinct(pick.begin(), pick.end());
        if (distinct.size() != pick.size()) continue;
        // The same words are written in two notations: the phrase red fox is "red fox" for the
        // reference and "=red =fox" for the index.
        std::string q, text;
        for (const std::string& p : pick) {
            q += (q.empty() ? "" : " ") + p;
            text += (text.empty() ? "=" : " =") + p;
        }
        queries.push_back(phrase ? "\"" + q + "\"" : q);
        ours.push_back(phrase ? "\"" + text + "\"" : text);
    }
    std::string qlines;
    for (const std::string& q : queries) qlines += q + "\n";
    dir.write("queries.txt", qlines);
    // The script is looked up beside this source file, so the source tree must be present at run
    // time.
    const std::string script = std::filesystem::path(__FILE__).parent_path() / "fulltext_rank_reference.py";
    FILE* p =
        popen(("python3 " + script + " " + dir.path + "/docs.txt " + dir.path + "/queries.txt").c_str(), "r");
    ASSERT_TRUE(p);
    std::vector<std::map<unsigned, int>> expected(queries.size());
    unsigned qi, rec;
    int quality;
    // Each output line holds query index, record and quality; the index counts from 0. Reading
    // ends at the first line that does not fit.
    while (std::fscanf(p, "%u %u %d", &qi, &rec, &quality) == 3)
        if (qi < expected.size()) expected[qi][rec] = quality;
    pclose(p);
    int nonempty = 0;
    for (size_t i = 0; i < queries.size(); i++) {
        std::unique_ptr<TeraResult> r(m->scan(DastOptions::APPROX, ours[i].c_str(), nullptr));
        std::map<unsigned, int> got;
        // Hits come as quality and record and are turned round, so that the maps compare by
        // record.
        for (auto& h : ft_hits(r.get())) got.emplace(h.second, h.first);
        EXPECT_EQ(got, expected[i]) << ours[i];
        nonempty += !expected[i].empty();
    }
    // Without this bound, a reference that printed nothing would agree with an index that found
    // nothing.
    EXPECT_GT(nonempty, 100);
}

}  // namespace
