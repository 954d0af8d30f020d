// Test doubles of the strategy tests: a compare query answering from a
// table and a sub-method answering fixed candidates and recording what it
// was asked.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ace/core/magic.h"
#include "dast/method/dast_method.h"
#include "tera/result/query.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"

// A compare query answering by a table of strings (0 for others).
class TableQuery : public TeraQuery {
  public:
    explicit TableQuery(std::map<std::string, int> q) : table(std::move(q)) {}
    int eval(const char* s) override {
        // A null string is looked up as the empty one, so a test can give both a rating through
        // the key "".
        auto it = table.find(s ? s : "");
        return it == table.end() ? 0 : it->second;
    }
    std::map<std::string, int> table;
};

// A sub-method answering fixed candidates and recording its lookups.
class StrategyFake : public DastBaseMethod {
  public:
    struct Hit {
        std::string text;
        unsigned info;
        int quality;
    };
    int magic() const override { return code; }
    const char* type_name() const override { return "FAKEV"; }
    int read(AceFile*) override { return 0; }
    int save(AceFile*) override { return 0; }
    // Both builds answer makeResult, so a test sets it negative to play a failing sub-method; only
    // make_from_file records its file.
    int make(TeraReader*, int, AceReporter*, const char*) override { return makeResult; }
    int make_from_file(const char* file, int, AceReporter*) override {
        builtFrom = file;
        return makeResult;
    }
    // q must not be null, as it is stored as a std::string. The result's query gets its own copy
    // of ratings, so changing the table afterwards does not alter results already handed out.
    TeraScanGraph* lookup(const char* q, int mode, AceReporter*) override {
        queries.emplace_back(q);
        modes.push_back(mode);
        TeraResult* r = new TeraResult(q, 0, 100, 255, new TableQuery(ratings));
        for (Hit& h : hits) r->add(h.quality, TeraCand::create(h.text.c_str(), 1, &h.info));
        return TeraScanGraph::from_result(r, q, -1);
    }
    TeraQuery* eval(int mode, const char* q, AceReporter*) override {
        evalModes.push_back(mode);
        return new TableQuery(ratings);
    }
    const char* show(unsigned id, AceAttach* arena) override {
        auto it = shown.find(id);
        // The text is copied into the caller's arena, so it does not depend on the map entry
        // staying unchanged; an unknown id gives null.
        return it == shown.end() ? nullptr : arena->strdup(it->second.c_str(), -1);
    }
    std::vector<Hit> hits;
    std::map<std::string, int> ratings;
    std::map<unsigned, std::string> shown;
    int makeResult = 1;
    // Being a plain member, the code can differ between fakes, which lets a test tell stored
    // sub-methods apart.
    int code = ace_str_to_magic("FAKEV");
    std::string builtFrom;
    std::vector<std::string> queries;
    std::vector<int> modes, evalModes;
};

// info -> (string, quality) of a result.
inline std::map<unsigned, std::pair<std::string, int>> by_info(const TeraResult* r) {
    // Each info of a candidate gets an entry of its own with the shared string and quality. An
    // info that occurs in several candidates keeps the one visited last, because the assignment
    // overwrites.
    std::map<unsigned, std::pair<std::string, int>> out;
    for (const TeraCandGroup* g = r->groups; g; g = g->next)
        for (const TeraCand* c = g->head; c; c = c->next) {
            const unsigned* infos = nullptr;
            const int k = c->get_infos(&infos);
            for (int i = 0; i < k; i++) out[infos[i]] = {c->string ? c->string : "", g->quality};
        }
    return out;
}
