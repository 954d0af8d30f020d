// Fuzz target of the assessment rule files: the input is the XML text of a
// rule file, read in either form and, when it gives rules, run over stand-in
// session operations (empty results, a search that answers two
// suggestions), so that every chain a file can make is walked.
#include <string>
#include <vector>

#include "dare/result/dast_result.h"
#include "dare/rules/dare_ovri_config.h"
#include "dare/rules/dare_ovri_rule.h"
#include "fuzz_target.h"

namespace {

// A null name is turned into an empty string first, so it yields -1 like any unknown name and no
// comparison touches a null pointer. The search operation below reuses this lookup, so the names
// known to the parser and to the search stay the same.
int combination_id(const char* name) {
    const std::string n = name ? name : "";
    return n == "default" ? 0 : n == "names" ? 1 : -1;
}

int field_index(const char* name) {
    const std::string n = name ? name : "";
    return n == "name" ? 0 : n == "city" ? 1 : -1;
}

// Hands the caller a new result to own. Both suggestions must be added before get_sugg(0) and
// get_sugg(1) are used. Qualities 240 and 120 leave a gap of 120 between them.
DastResult* two_suggestions() {
    auto* r = new DastResult(2, 0, 255, 10);
    r->add_suggs(2, -1);
    r->get_sugg(0)->set_quality(240);
    r->get_sugg(0)->set_rep(0, "anna");
    r->get_sugg(1)->set_quality(120);
    r->get_sugg(1)->set_rep(0, "hanna");
    return r;
}

}  // namespace

QV_FUZZ_TARGET(rule_file) {
    // The input has no closing null, so its size goes along with it. The parity of that size picks
    // the last number: 101 bytes pass 0, 100 bytes pass -1, so one more byte on the same rules
    // switches it.
    DareOvriConfig* config =
        DareOvriConfig::parse_buffer(reinterpret_cast<const char*>(data), size, "fuzz.xml", combination_id,
                                     field_index, size % 2 ? 0 : -1, AceReporter::null());
    if (!config) return 0;
    DareFunctionOperations ops([] { return new DastResult(2, 0, 255, 10); },
                               [](const DastResult*, const char*) { return new DastResult(2, 0, 255, 10); },
                               [](const DareMultiQuery*, const char* name) -> DastResult* {
                                   // "names" has id 1 and gets two suggestions; a name such as
                                   // "mine" has id -1 and gets null, so the engine also meets a
                                   // search without a result.
                                   return combination_id(name) >= 0 ? two_suggestions() : nullptr;
                               });
    DastResult* start = new DastResult(2, 0, 255, 10);
    {
        // The inner block ends the engine's life before the start result and the configuration it
        // was given are freed.
        DareOvriEngine engine(&ops, config);
        engine.run(start, nullptr);
        DastResult* final = engine.final_result();
        // The run may end with the start result itself. Deleting it here as well would free it
        // twice, since it is deleted after the block.
        if (final != start) delete final;
    }
    delete start;
    DareOvriConfig::release(config);
    return 0;
}

// Both forms appear: a full RVConfiguration and a bare rules list. The others hold an external
// entity, qvversion 89.0, and an unclosed text whose penalty does not fit 32 bits.
QV_FUZZ_SEEDS(rule_file) {
    return {
        "<?xml version=\"1.0\"?>\n<RVConfiguration qvversion=\"90.0\"><filters>"
        "<filter name=\"good\" class=\"record_min_qual\">100</filter>"
        "<filter name=\"both\" class=\"and\"><filter class=\"include_relation\">n</filter>"
        "<filter class=\"field_value\" fieldname=\"name\">anna</filter></filter></filters><rules>"
        "<rule name=\"a\"><input>names()</input><relation>n</relation><penalty>30</penalty>"
        "<filter>good</filter><acceptance class=\"record_min_diff\">10</acceptance>"
        "<decision>EXACT</decision><otherwise>c</otherwise></rule>"
        "<rule name=\"b\"><input>x(names())</input><output>mine</output>"
        "<acceptance class=\"or\"><acceptance class=\"max_num_records\">0</acceptance>"
        "<acceptance class=\"include_relation\">n</acceptance></acceptance></rule>"
        "<rule name=\"c\"><input>mine</input><filter>both</filter><decision>suggest</decision></rule>"
        "</rules></RVConfiguration>\n",
        "<rules><rule><combination>names</combination><decision>match</decision>"
        "<abs-threshold>200</abs-threshold><diff-threshold>5</diff-threshold><field-condition>"
        "<name>city</name><abs-threshold>1e9</abs-threshold><pot-threshold>20</pot-threshold>"
        "<default>1</default></field-condition></rule><rule><combination>none</combination></rule></rules>",
        "<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/hostname\">]>\n"
        "<RVConfiguration qvversion=\"90.0\"><rules><rule name=\"&x;\"/></rules></RVConfiguration>",
        "<RVConfiguration qvversion=\"89.0\"><rules><rule name=\"a\"/></rules></RVConfiguration>",
        "<RVConfiguration qvversion=\"90.0\"><rules><rule><input>((()</input><penalty>-99999999999"
        "</penalty></rule>",
    };
}
