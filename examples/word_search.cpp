// Error-tolerant lookup of misspelt words in a word list: every query is
// compiled once into bit masks and compared with each word by the
// bit-parallel Levenshtein matcher (a swap of two neighbours counts as one
// edit); qualities come from the MAXIMUM model.
//   word_search [--no-prompt] [data-dir [word-list]]
// Queries come from <data-dir>/queries.txt, then from standard input when it
// is a terminal.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "ace/core/mem.h"
#include "tera/compare/eval.h"
#include "tera/compare/word.h"
#include "tera/text/map.h"
#include "tera/text/map_config.h"

#include "example_cli.h"

namespace {

// Scores each query against a whole word list and prints the five best matches. Main maps every
// word to a token string once, so a query costs only the comparisons. The vectors words and mapped
// run in parallel: one index gives a word's spelling and its tokens, and their order must stay in
// step. A hit points into words, which therefore must not change while a search runs.
struct Hit {
    int quality;
    const std::string* word;
};

// The query is passed unmapped because the pattern receives the map itself, while the words arrive
// already mapped. Both sides need the same map for their tokens to be comparable.
void search(const std::string& query, const TeraMap& map, const std::vector<std::string>& words,
            const std::vector<std::string>& mapped) {
    TeraWord pattern(query.c_str(), &map);
    TeraModelFunc model = TeraEval::get_model_func(TeraEval::MAXIMUM);
    std::vector<Hit> hits;
    for (size_t i = 0; i < words.size(); i++) {
        int q = pattern.leven_tokens(mapped[i].c_str(), model, WordOption::TRANSPOSE);
        // The cutoff is inclusive: 128, about half of the exact 255, is kept and 127 is dropped.
        if (q >= 128) hits.push_back({q, &words[i]});
    }
    // A stable sort leaves words of equal quality in list order, which also decides who gets the
    // last of the five places.
    std::stable_sort(hits.begin(), hits.end(),
                     [](const Hit& a, const Hit& b) { return a.quality > b.quality; });
    std::printf("%-14s", query.c_str());
    for (size_t i = 0; i < hits.size() && i < 5; i++)
        std::printf("  %s (%d)", hits[i].word->c_str(), hits[i].quality);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    bool no_prompt = false;
    std::vector<std::string> args;
    const int rc = example_parse_args(
        argc, argv, "word_search", "[--no-prompt] [DATA_DIR [WORD_LIST]]",
        "Compares the words of DATA_DIR/queries.txt (DATA_DIR defaults to data), then the words typed\n"
        "at a terminal's prompt, with every word of WORD_LIST (default the Debian word list).\n",
        2, &args, &no_prompt);
    if (rc >= 0) return rc;
    ace_alloc_init(2000);
    std::string dataDir = args.size() > 0 ? args[0] : "data";
    std::string listPath = args.size() > 1 ? args[1] : "/usr/share/dict/american-english";
    std::ifstream queries(dataDir + "/queries.txt");
    if (!queries) {
        std::fprintf(stderr, "word_search: cannot read %s/queries.txt (is %s the data folder?)\n",
                     dataDir.c_str(), dataDir.c_str());
        return 1;
    }

    std::vector<std::string> words;
    std::ifstream list(listPath);
    for (std::string line; std::getline(list, line);)
        if (!line.empty()) words.push_back(line);
    // A list that cannot be opened ends here too, since its first getline fails and words stays
    // empty.
    if (words.empty()) {
        std::fprintf(stderr, "word_search: no words in %s (Debian package wamerican)\n", listPath.c_str());
        return 1;
    }

    // One token string per word: letters and digits, upper-cased, accents removed.
    TeraMapConfig config(nullptr);
    config.set_tokens("A-Z0-9");
    config.map_upper();
    config.deaccentuate();
    std::unique_ptr<TeraMap> map(config.compile());
    std::vector<std::string> mapped;
    mapped.reserve(words.size());
    AceAttach arena;
    for (const std::string& w : words) {
        // The string copies the mapped text before free_all releases the arena, so the two steps
        // must keep this order. A word that maps to nothing still gets an entry, which keeps the
        // indices aligned.
        mapped.emplace_back(map->map_string(w.c_str(), 1, &arena));
        arena.free_all();
    }
    std::printf("%zu words from %s; best five with quality (255 = exact)\n", words.size(), listPath.c_str());

    for (std::string q; std::getline(queries, q);)
        if (!q.empty()) search(q, *map, words, mapped);

    // Piped or redirected input is not read; such a run ends after queries.txt.
    if (!no_prompt && isatty(0)) {
        std::printf("type a word (empty line ends)> ");
        std::fflush(stdout);
        // End of input stops the loop just as an empty line does.
        for (std::string q; std::getline(std::cin, q) && !q.empty();) {
            if (!example_valid_utf8(q))
                std::printf("%s\n", example_utf8_message());
            else
                search(q, *map, words, mapped);
            std::printf("> ");
            std::fflush(stdout);
        }
    }
    return 0;
}
