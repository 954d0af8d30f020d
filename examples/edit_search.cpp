// Spelling correction with an edit dictionary: the words of a word list are
// built into a TeraEdit (token strings stored column-wise as bit modules, 64
// words compared per machine word), then misspelt words are recalled with
// their candidates and qualities (255 = exact; a swap of two neighbours
// counts as one edit).
//   edit_search [data-dir [word-list]]
// The word list defaults to /usr/share/dict/american-english-huge (Debian
// package wamerican-huge), else /usr/share/dict/american-english. A sample of
// the misspellings in data-dir/misspellings/codespell-2000.tsv is shown with
// their corrections marked, then every word read from standard input (typed
// at a prompt on a terminal, or piped).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/mem.h"
#include "ace/core/reporter.h"
#include "tera/compare/eval.h"
#include "tera/edit/edit.h"
#include "tera/list/reader.h"
#include "tera/result/result.h"
#include "tera/text/map.h"
#include "tera/text/map_config.h"

#include "example_cli.h"

namespace {

// Recall settings: LEVENSHTEIN with swaps, qualities from the MAXIMUM model
// (255 * (longer length - distance) / longer length), a minimum quality that
// lets one edit through from 3 letters on ("teh"), two from 6 and three from 9.
constexpr int MODEL = TeraEval::MAXIMUM;
constexpr int MIN_QUALITY = 170;
constexpr int NUM_CANDS = 20;
constexpr int SHOWN = 5;

struct Pair {
    std::string wrong, right;
};

bool file_exists(const std::string& path) {
    std::ifstream f(path);
    return static_cast<bool>(f);
}

// Edit distance of the texts as they are spelt (case and apostrophes count),
// a swap of two neighbours counting as one edit.
int spelt_distance(const std::string& a, const std::string& b) {
    const size_t n = a.size(), m = b.size();
    std::vector<std::vector<int>> d(n + 1, std::vector<int>(m + 1));
    for (size_t i = 0; i <= n; i++) d[i][0] = static_cast<int>(i);
    for (size_t j = 0; j <= m; j++) d[0][j] = static_cast<int>(j);
    for (size_t i = 1; i <= n; i++)
        for (size_t j = 1; j <= m; j++) {
            d[i][j] = std::min(
                {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[n][m];
}

// How many letters the texts have in common, counted with repetition and
// regardless of order: a swapped pair keeps all of them, a changed letter
// loses one.
int shared_letters(const std::string& a, const std::string& b) {
    int counts[256] = {0};
    for (unsigned char c : a) counts[c]++;
    int shared = 0;
    for (unsigned char c : b)
        if (counts[c] > 0) {
            counts[c]--;
            shared++;
        }
    return shared;
}

struct Candidate {
    std::string word;  // the spelling of the list closest to the query
    int quality;       // the dictionary's quality (0..255)
    int spelt;         // distance of word to the query as spelt
    int shared;        // letters word shares with the query
};

// The candidates of one word: by quality; within a quality by the distance
// of their spelling to the query (so "receive" comes before "Receive" and
// "receive's"), then by the letters they keep of the query (a swap, as in
// "recieve" for "receive", before a changed letter, as in "relieve"), then
// alphabetically.
std::vector<Candidate> correct(const TeraEdit& edit, const std::vector<std::string>& words,
                               const std::string& query) {
    std::vector<Candidate> out;
    TeraResult* result = new TeraResult(query.c_str(), MIN_QUALITY, NUM_CANDS, 255, nullptr);
    int rc = edit.recall(result, TeraEval::LEVENSHTEIN, MODEL, 0, 0, TeraEdit::TRANSPOSE, 100,
                         AceReporter::null());
    if (rc < 0) {
        std::printf("recall failed (%d)\n", rc);
        delete result;
        return out;
    }
    for (TeraCandGroup* g = result->groups; g; g = g->next)
        for (TeraCand* c = g->head; c; c = c->next) {
            const unsigned* infos = nullptr;
            int n = c->get_infos(&infos);
            Candidate best{"", g->quality, 1 << 30, 0};
            for (int i = 0; i < n; i++) {
                if (infos[i] == 0 || infos[i] > words.size()) continue;
                const std::string& w = words[infos[i] - 1];
                int d = spelt_distance(query, w);
                if (d < best.spelt || (d == best.spelt && w < best.word))
                    best = {w, g->quality, d, shared_letters(query, w)};
            }
            if (!best.word.empty()) out.push_back(best);
        }
    delete result;
    std::sort(out.begin(), out.end(), [](const Candidate& a, const Candidate& b) {
        if (a.quality != b.quality) return a.quality > b.quality;
        if (a.spelt != b.spelt) return a.spelt < b.spelt;
        if (a.shared != b.shared) return a.shared > b.shared;
        return a.word < b.word;
    });
    return out;
}

// One line: the query, the expected correction in brackets when there is one,
// then the first candidates with their qualities; the correction is marked
// with "*".
void show(const TeraEdit& edit, const std::vector<std::string>& words, const std::string& query,
          const std::string& expected) {
    std::vector<Candidate> cands = correct(edit, words, query);
    std::printf("%-16s", query.c_str());
    std::printf(" %-16s", expected.empty() ? "" : ("(" + expected + ")").c_str());
    if (cands.empty()) std::printf("  no candidate of quality %d or more", MIN_QUALITY);
    for (size_t i = 0; i < cands.size() && i < static_cast<size_t>(SHOWN); i++) {
        bool hit = !expected.empty() && cands[i].word == expected;
        std::printf("  %s%s %d", hit ? "*" : "", cands[i].word.c_str(), cands[i].quality);
    }
    if (cands.size() > static_cast<size_t>(SHOWN)) std::printf("  (%zu more)", cands.size() - SHOWN);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    bool no_prompt = false;
    std::vector<std::string> args;
    const int rc = example_parse_args(
        argc, argv, "edit_search", "[--no-prompt] [DATA_DIR [WORD_LIST]]",
        "Builds an edit dictionary of WORD_LIST (default the Debian word list), corrects a sample of\n"
        "DATA_DIR/misspellings/codespell-2000.tsv (DATA_DIR defaults to data), then the words typed\n"
        "at the prompt or piped in, one a line. --no-prompt reads no words.\n",
        2, &args, &no_prompt);
    if (rc >= 0) return rc;
    ace_alloc_init(2000);
    std::string dataDir = args.size() > 0 ? args[0] : "data";
    std::string listPath = args.size() > 1 ? args[1]
                           : file_exists("/usr/share/dict/american-english-huge")
                               ? "/usr/share/dict/american-english-huge"
                               : "/usr/share/dict/american-english";
    if (!std::filesystem::is_directory(dataDir)) {
        std::fprintf(stderr, "edit_search: no data folder %s\n", dataDir.c_str());
        return 1;
    }

    std::vector<std::string> words;
    {
        std::ifstream list(listPath);
        if (!list) {
            std::fprintf(stderr, "edit_search: cannot read %s (Debian package wamerican-huge)\n",
                         listPath.c_str());
            return 1;
        }
        for (std::string line; std::getline(list, line);)
            if (!line.empty()) words.push_back(line);
    }

    // Letters and digits, upper-cased, accents removed: "Café" and "cafe"
    // are one entry, and a query matches whatever its case and accents.
    TeraMapConfig config(nullptr);
    config.set_tokens("A-Z0-9");
    config.map_upper();
    config.deaccentuate();
    std::unique_ptr<TeraMap> map(config.compile());

    auto start = std::chrono::steady_clock::now();
    TeraEdit edit;
    int slots = -1;
    try {
        // The info of the i-th word is i + 1, so that a candidate's infos lead
        // back to the words as the list spells them (several spellings, such
        // as "Polish" and "polish", share one mapped entry).
        TeraListReader reader(words);
        slots = edit.make(&reader, map.get(), 0, 0, 0, 0, AceReporter::null(), nullptr);
    } catch (const AceException& e) {
        AceAttach arena;
        const char* text = e.get_text(&arena);
        std::fprintf(stderr, "edit_search: %s\n", text ? text : "the build failed");
        return 1;
    }
    if (slots < 0) {
        std::fprintf(stderr, "edit_search: building the dictionary from %s failed\n", listPath.c_str());
        return 1;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("Edit dictionary of the %zu words of %s, built in %.2f s (longest word %d letters).\n",
                words.size(), listPath.c_str(), seconds, edit.get_max_length() - 1);
    std::printf(
        "Each line: a misspelt word, its correction in brackets, and the best %d candidates\n"
        "with their quality (255 = exact, lower = more edits); '*' marks the correction.\n\n",
        SHOWN);
    std::printf("%-16s %-16s  candidates\n", "query", "(correction)");

    // A fixed sample spread over the misspelling set.
    std::vector<Pair> pairs;
    std::string tsvPath = dataDir + "/misspellings/codespell-2000.tsv";
    std::ifstream tsv(tsvPath);
    for (std::string line; std::getline(tsv, line);) {
        std::istringstream fields(line);
        Pair p;
        if (std::getline(fields, p.wrong, '\t') && std::getline(fields, p.right, '\t')) pairs.push_back(p);
    }
    if (pairs.empty()) {
        std::fprintf(stderr, "edit_search: no misspellings in %s\n", tsvPath.c_str());
        return 1;
    }
    const size_t sample = 15;
    int found = 0;
    for (size_t i = 0; i < sample && i < pairs.size(); i++) {
        const Pair& p = pairs[i * pairs.size() / sample];
        show(edit, words, p.wrong, p.right);
        std::vector<Candidate> cands = correct(edit, words, p.wrong);
        if (!cands.empty() && cands[0].word == p.right) found++;
    }
    std::printf("\nThe correction came first for %d of these %zu words.\n", found,
                std::min(sample, pairs.size()));

    // Words from standard input: typed at a prompt, or piped one per line.
    if (no_prompt) return 0;
    bool terminal = isatty(0);
    if (terminal) {
        std::printf("\nType a word (an empty line ends)> ");
        std::fflush(stdout);
    } else {
        std::printf("\nWords read from standard input:\n");
    }
    for (std::string q; std::getline(std::cin, q);) {
        if (!q.empty() && q.back() == '\r') q.pop_back();
        if (q.empty()) {
            if (terminal) break;
            continue;
        }
        if (!example_valid_utf8(q)) {
            std::printf("%s\n", example_utf8_message());
            continue;
        }
        show(edit, words, q, "");
        if (terminal) {
            std::printf("> ");
            std::fflush(stdout);
        }
    }
    return 0;
}
