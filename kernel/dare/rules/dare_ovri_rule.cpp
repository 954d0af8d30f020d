// Assessment rules: inputs, applying one rule, and the engine's run over a
// rule chain with its result cache.
#include "dare/rules/dare_ovri_rule.h"

#include <set>

#include "ace/core/reporter.h"
#include "ace/core/time_analysis.h"
#include "ace/core/tracer.h"
#include "dare/result/dast_result.h"
#include "dare/rules/dare_ovri_config.h"

// Splits at the first "(" and recurses on what the brackets hold. "mine" becomes CACHED, "names()"
// becomes SEARCH with name "names", and "f(names())" becomes DERIVED with name "f" and the SEARCH
// input "names()" inside. An empty text stays NONE.
std::unique_ptr<DareOvriInput> DareOvriInput::parse(const std::string& text) {
    auto in = std::make_unique<DareOvriInput>();
    in->text = text;
    if (text.empty()) return in;
    const size_t open = text.find('(');
    if (open == std::string::npos) {
        in->kind = CACHED;
        in->name = text;
        return in;
    }
    in->name = text.substr(0, open);
    // The inner text runs from after the "(" to before the last character,
    // which is taken to be ")".
    const std::string inner = open + 1 < text.size() ? text.substr(open + 1, text.size() - open - 2) : "";
    if (inner.empty()) {
        in->kind = SEARCH;
    } else {
        in->kind = DERIVED;
        in->inner = parse(inner);
    }
    return in;
}

int DareOvriRule::apply(const DastResult* in, DastResult* out, const DareOvriRule** next) const {
    const int n = in ? in->get_num_suggs() : 0;
    const char* inText = input ? input->text.c_str() : "";
    time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "Rule %s: %s: Combination: %s->%s, %d suggs",
                         name.c_str(), relation.c_str(), inText, output.c_str(), n);
    if (ACE_TRACE("OVRI_ACCEPTOR"))
        AceReporter::printf(AceReporter::follow_default(), "Rule %s: %s: Combination: %s->%s,\n", name.c_str(),
                            relation.c_str(), inText, output.c_str());
    // When input and output are the same result, inserting copies would shift the list being
    // walked, so nothing is passed on then.
    if (filter && in && out && in != out) {
        int k = 0;
        for (int i = 0; i < n; ++i) {
            const DastSuggestion* s = in->get_sugg(i);
            if (!s || !filter->accept(*s)) continue;
            // Inserting at k, not at the end, keeps the passed suggestions in input order and in
            // front of what earlier rules left in the output.
            out->add_suggs(1, k);
            DastSuggestion* copy = out->get_sugg(k);
            if (copy && copy->copy(*s) >= 0 && copy->record) {
                if (penalty != 0) {
                    // The quality never falls below 0.
                    const int q = s->get_quality() - penalty;
                    copy->set_quality(q < 0 ? 0 : q > 255 ? 255 : q);
                }
                copy->append_record_info(relation.c_str());
            }
            // The slot at k exists even when the copy failed, so k moves on regardless.
            ++k;
        }
    }
    // A rule without an acceptor counts as rejected. The acceptor may be handed a null output.
    if (!acceptor || !acceptor->accept(out)) {
        *next = otherwiseRule;
        return otherwise;
    }
    *next = decisionRule;
    if (ACE_TRACE("OVRI_ACCEPTOR"))
        AceReporter::printf(AceReporter::follow_default(), "Rule %s accepted\n", name.c_str());
    acceptor->describe();
    // Without a filter nothing was copied above, so the relation word goes onto the suggestions
    // the output already holds, bounded by both counts.
    if (!filter && out)
        for (int i = 0; i < n && i < out->get_num_suggs(); ++i)
            out->get_sugg(i)->append_record_info(relation.c_str());
    return decision;
}

DareOvriEngine::DareOvriEngine(DareOvriOperations* ops, const DareOvriConfig* config)
    : ops_(ops), config_(config) {}

// A run empties the cache itself; this covers a run left early by an exception, such as the one an
// empty operation throws.
DareOvriEngine::~DareOvriEngine() {
    delete_cached_results();
}

DastResult* DareOvriEngine::input_result(const DareOvriInput* in, const DareMultiQuery* query) {
    if (!in) return nullptr;
    // The key is the whole input text, so two rules reading "names()" share one search.
    auto it = cache_.find(in->text);
    if (it != cache_.end()) return it->second;
    DastResult* r = nullptr;
    switch (in->kind) {
        case DareOvriInput::CACHED:
            // No earlier rule has stored a result under this name, so the input is a new empty
            // one.
            r = ops_->op1();
            break;
        case DareOvriInput::SEARCH:
            ++searches_;
            r = ops_->op3(query, in->name.c_str());
            break;
        case DareOvriInput::DERIVED: {
            // The nested input is cached under its own text too, so a later rule can use it
            // without another search.
            DastResult* inner = input_result(in->inner.get(), query);
            r = ops_->op2(inner, in->name.c_str());
            break;
        }
        default:
            break;
    }
    // A null is stored as well, which keeps a failed search from being repeated.
    cache_[in->text] = r;
    return r;
}

int DareOvriEngine::run(DastResult* start, const DareMultiQuery* query) {
    AceTimeSection section("OVRI_ENGINE_RUN", 0);
    final_ = start;
    int code = DARE_OVRI_CONTINUE;
    const DareOvriRule* rule = config_ ? config_->first_rule() : nullptr;
    // A chain cannot visit more rules than it holds without a loop; rules
    // only name later rules, so this bound is never reached by a parsed file.
    int steps = config_ ? config_->num_rules() : 0;
    while (rule && steps-- >= 0) {
        DastResult* in = input_result(rule->get_input(), query);
        DastResult* out = nullptr;
        // Rules naming the same output add to one result, and a later rule can read it as its
        // input by that name.
        auto it = cache_.find(rule->output);
        if (it != cache_.end()) {
            out = it->second;
        } else if (rule->outputKind == 1 && in) {
            out = DastResult::copy(*in, 0, 0);
            cache_[rule->output] = out;
        }
        const DareOvriRule* next = nullptr;
        code = rule->apply(in, out, &next);
        // Category 0 also ends the run; only DARE_OVRI_CONTINUE moves on.
        if (code != DARE_OVRI_CONTINUE) {
            if (!out) {
                // A deciding rule without output result: an empty one carries
                // the category.
                out = ops_->op1();
                cache_[rule->output.empty() ? rule->name : rule->output] = out;
            }
            if (out) {
                out->set_category(code);
                out->set_rule(rule->get_name());
                // Must be set before the cleanup below, which spares only the final result.
                final_ = out;
            }
            break;
        }
        rule = next;
    }
    delete_cached_results();
    return code == DARE_OVRI_CONTINUE ? -1 : 0;
}

void DareOvriEngine::delete_cached_results() {
    std::set<DastResult*> done;
    // One result can stand under several texts; the set keeps it from being deleted twice.
    for (auto& [text, r] : cache_)
        if (r && r != final_ && done.insert(r).second) delete r;
    cache_.clear();
}
