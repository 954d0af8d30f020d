// The street parser's tag automaton (waits for the automaton of the
// multi-word layer).
#include "ace/reporter.h"
#include "tera/street.h"

TeraStreetParser::TeraStreetParser(const TeraStreetParserConfig* config, int m, AceReporter* reporter) {
    // The separators are set before configure runs, so they are there whatever the configuration
    // brings.
    separators = mem.strdup(DEFAULT_SEPARATORS);
    configure(config, m, reporter);
}

TeraStreetParser::~TeraStreetParser() = default;

void TeraStreetParser::clear() {
    mem.free_all();
    affixes = nullptr;
    num_affixes = 0;
    // The separators live in mem, so they are copied again after free_all. In the other order the
    // pointer would lead to freed memory.
    separators = mem.strdup(DEFAULT_SEPARATORS);
    grammar.clear();
}

namespace {
// Shared result of the four automaton methods below: a warning and -1. save and read have no
// reporter and pass null.
int no_automaton(AceReporter* reporter) {
    AceReporter::warning(reporter, "Street tag automaton not available\n");
    return -1;
}
}  // namespace

int TeraStreetParser::build_tag_automaton(const TeraMap*, AceReporter* reporter) { return no_automaton(reporter); }
int TeraStreetParser::tokenize(TeraStreetGraph*, AceReporter* reporter) { return no_automaton(reporter); }
int TeraStreetParser::save(AceFile*) const { return no_automaton(nullptr); }
int TeraStreetParser::read(AceFile*) { return no_automaton(nullptr); }
