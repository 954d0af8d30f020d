// Fuzz targets of the automaton dictionary ("AUTOC"), the multi-word index
// ("MULTI") and the stored street parser (affixes, grammar and its tag
// automaton), each read from the input and then searched.
#include <memory>

#include "ace/core/exception.h"
#include "fuzz_dicts.h"
#include "fuzz_target.h"
#include "tera/auto/auto.h"
#include "tera/multi/multi.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"
#include "tera/street/street.h"
#include "tera/text/map_test_support.h"

namespace {

// The last entry is malformed UTF-8: 0xC3 opens a two-byte sequence, but 0x28 is no continuation
// byte. Together with the empty string and the two wildcard patterns it takes the searches beyond
// plain words.
const char* const kQueries[] = {"apple", "mayer", "new york", "a?c", "ban*", "", "\xc3\x28"};

// A word source over the dictionary words, records of two words each.
class QvFuzzLines : public ArrayWordsReader {
  public:
    // The base class is constructed before the members, so it first gets a null array and only the
    // count. The body sets strings once ptrs_ is complete, because a later push_back could move
    // the pointer array. lines_ is a copy, so the pointers stay valid when the caller passes a
    // temporary.
    explicit QvFuzzLines(const std::vector<std::string>& lines)
        : ArrayWordsReader(nullptr, static_cast<int>(lines.size())), lines_(lines) {
        for (std::string& l : lines_) ptrs_.push_back(l.data());
        strings = ptrs_.data();
    }

  private:
    std::vector<std::string> lines_;
    std::vector<char*> ptrs_;
};

// Joins neighbouring words in steps of two. The test i + 1 < size drops an unpaired last word, so
// five words give two pairs, and it also holds for an empty list. The record added at the end has
// three words, so the index also sees one longer than the rest.
std::vector<std::string> two_word_records() {
    const std::vector<std::string> words = qv_fuzz_words();
    std::vector<std::string> lines;
    for (size_t i = 0; i + 1 < words.size(); i += 2) lines.push_back(words[i] + " " + words[i + 1]);
    lines.push_back("new york city");
    return lines;
}

}  // namespace

// A negative return and an AceException both count as rejected input and end the run quietly. Only
// a dictionary that read() accepted goes on to the searches.
QV_FUZZ_TARGET(auto) {
    QvFuzzInput in(data, size);
    std::unique_ptr<TeraAuto> dict(new TeraAuto);
    try {
        if (dict->read(in.file()) < 0) return 0;
    } catch (const AceException&) {
        return 0;
    }
    AceAttach arena;
    // Each recall gets a TeraResult of its own, so the hits and limits of one search can't
    // influence the next.
    for (const char* q : kQueries) {
        dict->lookup(q);
        int count = 0;
        const unsigned* infos = nullptr;
        dict->get_infos(q, &count, &infos);
        TeraResult approx(q, 100, 20, 255, nullptr);
        dict->recall(&approx, TeraEval::LEVENSHTEIN, TeraEval::QUERY, 0, 2);
        TeraResult exact(q, 255, 20, 0, nullptr);
        dict->exact(&exact, 0);
        TeraResult prefix(q, 0, 20, 255, nullptr);
        dict->interval(&prefix, 0, 1);
    }
    // The numbers 0 to 15 are tried without asking how many entries there are, so a dictionary
    // with fewer of them is also asked for entries it doesn't hold.
    for (int e = 0; e < 16; e++) dict->get_entry(e, &arena);
    for (unsigned info = 0; info < 16; info++) {
        dict->get_string(info, &arena);
        dict->get_entry_of_info(info);
    }
    return 0;
}

// Saves one dictionary without options and one with both direction flags, so the corpus starts
// with two layouts. The word reader is created inside the loop, which gives each build the full
// word list. A failed build is skipped and merely leaves fewer seeds.
QV_FUZZ_SEEDS(auto) {
    std::vector<std::string> seeds;
    for (int options : {0, TeraAuto::REVERSE | TeraAuto::BIDIRECT}) {
        QvFuzzWordReader words(qv_fuzz_words());
        TeraAuto dict(qv_ascii_glob_map());
        QvQuietReporter quiet;
        if (dict.make(&words, nullptr, 0, options, &quiet, nullptr, nullptr) < 0) continue;
        seeds.push_back(qv_fuzz_stored([&](AceFile* f) { dict.save_with_magic(f); }));
    }
    return seeds;
}

QV_FUZZ_TARGET(multi) {
    QvFuzzInput in(data, size);
    std::unique_ptr<TeraMulti> m(new TeraMulti);
    try {
        if (m->read(in.file()) < 0) return 0;
    } catch (const AceException&) {
        return 0;
    }
    AceAttach arena;
    for (const char* q : kQueries) {
        // The caller owns the result of exact_recall, and the unique_ptr frees it at the end of
        // each round. The second search fills a result that lives on the stack instead.
        std::unique_ptr<TeraResult> exact(m->exact_recall(q, 0, nullptr));
        TeraResult result(q, 100, 20, 255, nullptr);
        m->recall(&result, 0, TeraEval::QUERY, nullptr, 100, 2, 50, nullptr);
    }
    const unsigned records = m->get_num_records();
    // The stored record count comes from the input, so the fixed cap of 32 keeps a huge count from
    // stretching the run. With 5 records the loop reads 0 to 4, while the info loop below goes
    // through 0 to 31 regardless of the count.
    for (unsigned r = 0; r < records && r < 32; r++) m->get_string(r, &arena);
    for (unsigned info = 0; info < 32; info++) {
        m->get_info_string(info, &arena);
        m->get_token_length(info);
        m->word_string(info, &arena);
    }
    return 0;
}

// Builds the index once without and once with the automaton flag. init() has to succeed before
// make() runs, which the short-circuiting || ensures, and a failure of either skips that seed.
QV_FUZZ_SEEDS(multi) {
    std::vector<std::string> seeds;
    for (bool useAuto : {false, true}) {
        TeraMulti m;
        QvFuzzLines lines(two_word_records());
        QvQuietReporter quiet;
        if (m.init(qv_ascii_glob_map(), ' ', nullptr, useAuto) < 0 ||
            m.make(&lines, nullptr, ' ', 2, 0,
                   TeraMulti::MAKE_INFO | TeraMulti::REVERSE_INFO | TeraMulti::FAST_SINGLE, nullptr, 0, 50, 0,
                   nullptr, nullptr, nullptr, &quiet) < 0)
            continue;
        seeds.push_back(qv_fuzz_stored([&](AceFile* f) { m.save_with_magic(f); }));
    }
    return seeds;
}

// The street parser as a base stores it: affixes, grammar, tag automaton.
QV_FUZZ_TARGET(street) {
    QvFuzzInput in(data, size);
    TeraStreetParser parser(nullptr, 0, nullptr);
    if (parser.read(in.file()) < 0) return 0;
    for (const char* name :
         {"Hauptstrasse", "Lange Str. 5", "Am Weg-Platz", "strasse", "", "a b c d e f g h"}) {
        TeraStreetGraph graph(name);
        // A name that can't be parsed only ends its own round, and the remaining names are still
        // tried on the same parser.
        if (parser.parse(&graph, nullptr) < 0) continue;
        // Declared inside the loop, so the memory of the collected paths lasts for one name and
        // doesn't pile up over the list.
        AceAttach arena;
        TeraStreetPath* paths = nullptr;
        graph.collect_paths(&paths, &arena, false);
        TeraStreetAliasMaker aliases;
        aliases.abbreviation_penalty = 20;
        aliases.skip_penalty = 40;
        aliases.add_abbreviations(&graph);
    }
    return 0;
}

QV_FUZZ_SEEDS(street) {
    TeraStreetParser parser(nullptr, 0, nullptr);
    const char* affixes[] = {"strasse", "str.", "weg", "platz", "am"};
    // The count has to match the array above. Affixes and grammar lines are both entered before
    // build_tag_automaton(), and the parser is saved only after that call, so that the stored
    // block holds all three parts. If the automaton can't be built, the target has no seeds.
    parser.set_affixes(affixes, 5);
    for (const char* rule :
         {"STEM AFFIX", "STEM SEPARATOR AFFIX", "AFFIX SEPARATOR STEM", "STEM STEM", "STEM"})
        parser.grammar.add_line(rule);
    if (parser.build_tag_automaton(nullptr, nullptr) < 0) return {};
    return {qv_fuzz_stored([&](AceFile* f) { parser.save(f); })};
}
