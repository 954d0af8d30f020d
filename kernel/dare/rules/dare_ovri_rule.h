// Assessment rules and the engine that runs them.
//
// A rule takes an input result (a cached result by name, a search of the
// query under a named combination, or a session operation over a nested
// input), passes the suggestions its filter accepts into its output result
// (penalised, with its relation word appended), tests the output with its
// acceptor and either decides a result category or hands on to another
// rule. The engine walks the chain from the first rule until a rule decides:
//
//   DareFunctionOperations ops(makeEmpty, makeFrom, searchUnder);
//   DareOvriEngine engine(&ops, config);
//   int rc = engine.run(startResult, &query);   // 0 decided, -1 not
//   DastResult* r = engine.final_result();      // the deciding output
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "dare/rules/dare_ovri_acceptor.h"

class DareMultiQuery;
class DareOvriConfig;
class DastResult;

// The code of a rule's decision that hands on to another rule.
constexpr int DARE_OVRI_CONTINUE = 7;

// The category code of a name (upper-cased): EXACT 6 .. SAMPLE 1, else 0.
int dare_ovri_category(const char* name);

// Where a rule's input comes from.
struct DareOvriInput {
    enum Kind { NONE = 0, CACHED = 1, DERIVED = 2, SEARCH = 3 };
    int kind = NONE;
    std::string text;                      // the whole input text (the cache key)
    std::string name;                      // the text before the first "("
    std::unique_ptr<DareOvriInput> inner;  // DERIVED: the nested input

    // Parses an input text (see the kinds above).
    static std::unique_ptr<DareOvriInput> parse(const std::string& text);
};

// The session operations a run calls back into.
class DareOvriOperations {
  public:
    DareOvriOperations() = default;
    DareOvriOperations(const DareOvriOperations&) = delete;
    DareOvriOperations& operator=(const DareOvriOperations&) = delete;
    virtual ~DareOvriOperations() = default;
    // A new empty result.
    virtual DastResult* op1() = 0;
    // A new result from a given one and a name.
    virtual DastResult* op2(const DastResult* r, const char* name) = 0;
    // A search of the query under the combination of that name (null when
    // it fails).
    virtual DastResult* op3(const DareMultiQuery* query, const char* name) = 0;
};

// The operations as three function objects; an empty one throws
// std::bad_function_call when called.
class DareFunctionOperations : public DareOvriOperations {
  public:
    using Op1 = std::function<DastResult*()>;
    using Op2 = std::function<DastResult*(const DastResult*, const char*)>;
    using Op3 = std::function<DastResult*(const DareMultiQuery*, const char*)>;
    DareFunctionOperations(Op1 a, Op2 b, Op3 c)
        : op1_(std::move(a)), op2_(std::move(b)), op3_(std::move(c)) {}
    DastResult* op1() override { return op1_(); }
    DastResult* op2(const DastResult* r, const char* name) override { return op2_(r, name); }
    DastResult* op3(const DareMultiQuery* q, const char* name) override { return op3_(q, name); }

  private:
    Op1 op1_;
    Op2 op2_;
    Op3 op3_;
};

class DareOvriRule {
  public:
    DareOvriRule() = default;
    DareOvriRule(const DareOvriRule&) = delete;
    DareOvriRule& operator=(const DareOvriRule&) = delete;
    virtual ~DareOvriRule() = default;

    const char* get_name() const { return name.c_str(); }
    const DareOvriInput* get_input() const { return input.get(); }
    const char* get_output() const { return output.c_str(); }
    // Passes the filtered input suggestions (penalised) into output in front
    // of what it holds, tests output with the acceptor and gives the
    // decision (accepted) or otherwise code with *next its rule.
    virtual int apply(const DastResult* in, DastResult* out, const DareOvriRule** next) const;

    std::string name;
    std::string relation;                    // word added to the relation lists of passed suggestions
    std::unique_ptr<DareOvriInput> input;    // never null after parsing
    int outputKind = 0;                      // 1 named, 0 none
    std::string output;                      // output name
    int penalty = 0;                         // subtracted from the quality of passed suggestions
    std::shared_ptr<DareOvriFilter> filter;  // or none
    std::unique_ptr<DareOvriAcceptor> acceptor;
    int decision = 0;  // category, or DARE_OVRI_CONTINUE with decisionRule
    const DareOvriRule* decisionRule = nullptr;
    int otherwise = 0;
    const DareOvriRule* otherwiseRule = nullptr;
};

// One run of a rule configuration over one query.
class DareOvriEngine {
  public:
    // ops and config are not owned and must outlive the engine.
    DareOvriEngine(DareOvriOperations* ops, const DareOvriConfig* config);
    // Deletes the cached results except the final one.
    ~DareOvriEngine();
    DareOvriEngine(const DareOvriEngine&) = delete;
    DareOvriEngine& operator=(const DareOvriEngine&) = delete;

    // Walks the rules from the first (time section "OVRI_ENGINE_RUN") with
    // start as the final result until one decides; the deciding output then
    // carries the category and the rule's name and becomes the final result.
    // 0 when a rule decided, -1 when the chain ended without a decision.
    int run(DastResult* start, const DareMultiQuery* query);
    // The final result (the caller takes it over; the engine never deletes
    // it).
    DastResult* final_result() const { return final_; }
    // Deletes every cached result except the final one, each once; the
    // cache is empty afterwards.
    void delete_cached_results();
    // The number of op3 searches made (for tests and time analysis).
    int searches() const { return searches_; }

  private:
    // The result of an input, made by its kind and cached under its text.
    DastResult* input_result(const DareOvriInput* in, const DareMultiQuery* query);

    DareOvriOperations* ops_;
    const DareOvriConfig* config_;
    std::map<std::string, DastResult*> cache_;  // text -> result (null cached too)
    DastResult* final_ = nullptr;
    int searches_ = 0;
};
