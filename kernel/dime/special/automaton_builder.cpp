// Automata built from a string index and an alias map.
#include "dime/special/automaton_builder.h"

#include "ace/core/exception.h"
#include "tera/auto/auto.h"
#include "tera/result/alias_map.h"

AutomatonBuilder::AutomatonBuilder(const TeraIndex* index, const TeraAliasMap* aliases)
    : stringsReader(index), aliasReader(nullptr) {
    // The alias reader keeps its own copy of the string hook; the index is
    // read through it into the reader's arena.
    TeraStringSource strings = [index](unsigned id, AceAttach* arena) -> const char* {
        return index ? index->get_line(id, arena) : nullptr;
    };
    aliasReader = new AliasMapReader(aliases ? aliases->map : nullptr, strings);
}

AutomatonBuilder::~AutomatonBuilder() {
    delete aliasReader;
    stringsReader.arena.free_all();
}

int AutomatonBuilder::build_automaton(TeraAuto* automaton, const TeraMap* map, AceReporter* rep) {
    stringsReader.rewind();
    aliasReader->rewind();
    int rc = automaton->make(&stringsReader, map, 99, TeraAuto::BIDIRECT, rep, aliasReader, nullptr);
    if (rc < 0)
        return ace_check_failed(
            __FILE__, __LINE__,
            "automaton->make(&stringsReader, map, 99, TeraAuto::BIDIRECT, rep, aliasReader)", rc, -1);
    return rc;
}

int AutomatonBuilder::build_plain_automaton(TeraAuto* automaton, const TeraMap* map) {
    stringsReader.rewind();
    int rc = automaton->make(&stringsReader, map, 100, 0, nullptr, nullptr, nullptr);
    if (rc < 0)
        return ace_check_failed(__FILE__, __LINE__,
                                "automaton->make(&stringsReader, map, 100, 0, nullptr, nullptr)", rc, -1);
    return rc;
}
