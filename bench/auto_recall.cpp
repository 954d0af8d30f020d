// The automaton dictionary's part of the spelling-recall benchmark: build
// time, queries per second and accuracy of LEVENSHTEIN recall.
#include "auto_recall.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include "ace/core/reporter.h"
#include "tera/auto/auto.h"
#include "tera/compare/eval.h"
#include "tera/list/reader.h"
#include "tera/result/result.h"
#include "tera/text/map.h"
#include "tera/text/map_config.h"

namespace {

// Reads the steady clock, whose epoch is arbitrary, so only the difference of two calls means
// anything.
double seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Maps text the way the dictionary's map does, so that two spellings can be compared by their
// tokens. The result is copied into a std::string before the arena goes out of scope; a null
// mapping becomes an empty string.
std::string tokens_of(const TeraMap& map, const char* text) {
    AceAttach arena;
    const char* t = map.map_string(text, 1, &arena);
    return t ? std::string(t) : std::string();
}

constexpr int MAX_EDIT = 2;
constexpr int MIN_VALUE = 180;
constexpr int NUM_CANDS = 20;

// The candidate texts of one recall, best first.
void recall(const TeraAuto& dict, const std::string& query, std::vector<std::string>* ranked) {
    TeraResult r(query.c_str(), MIN_VALUE, NUM_CANDS, 255, nullptr);
    dict.recall(&r, TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM,
                TeraAutoRecall::TRANSPOSE | TeraAutoRecall::DONT_RESOLVE, MAX_EDIT, -1, nullptr, 100);
    // The timed passes give no list, so sorting and copying the candidates stay out of the queries
    // per second.
    if (!ranked) return;
    ranked->clear();
    r.high_first();
    for (const TeraCandGroup* g = r.groups; g; g = g->next)
        for (const TeraCand* c = g->head; c; c = c->next) ranked->push_back(c->string ? c->string : "");
}

}  // namespace

AutoRecallFigures run_auto_recall(const std::vector<std::string>& words,
                                  const std::vector<std::pair<std::string, std::string>>& queries) {
    AutoRecallFigures f;
    // Leaves all figures at zero and keeps the divisions by queries.size() below from dividing by
    // zero.
    if (words.empty() || queries.empty()) return f;
    TeraMapConfig config(nullptr);
    config.set_tokens("A-Z0-9");
    config.map_upper();
    config.deaccentuate();
    std::unique_ptr<TeraMap> map(config.compile());
    TeraAuto dict(map.get(), nullptr);
    TeraListReader reader(words);
    // The clock starts after the map is compiled, so build_s covers make alone.
    double t0 = seconds();
    if (dict.make(&reader, nullptr, 0, TeraAuto::BIDIRECT, AceReporter::null(), nullptr, nullptr) < 0)
        return f;
    f.build_s = seconds() - t0;
    for (int pass = 0; pass < 3; pass++) {
        double start = seconds();
        for (const auto& q : queries) recall(dict, q.first, nullptr);
        double elapsed = seconds() - start;
        // Keeps the fastest pass; one too short for the clock to measure is ignored.
        if (elapsed > 0) f.qps = std::max(f.qps, static_cast<double>(queries.size()) / elapsed);
    }
    int top1 = 0, top5 = 0;
    std::vector<std::string> ranked;
    for (const auto& q : queries) {
        std::string right = tokens_of(*map, q.second.c_str());
        recall(dict, q.first, &ranked);
        // Stops at the first match, so a query counts once at most. With four queries matched at i
        // = 0, 2, 0 and not at all, top1 is 2/4 = 0.5 and top5 is 3/4 = 0.75.
        for (size_t i = 0; i < ranked.size() && i < 5; i++)
            if (tokens_of(*map, ranked[i].c_str()) == right) {
                if (i == 0) top1++;
                top5++;
                break;
            }
    }
    f.top1 = static_cast<double>(top1) / static_cast<double>(queries.size());
    f.top5 = static_cast<double>(top5) / static_cast<double>(queries.size());
    return f;
}
