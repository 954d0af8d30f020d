// AutomatonBuilder: builds an automaton (TeraAuto) from the strings of a
// string index and the aliases of an alias map, as the street method does
// for its affix and stem automata.
//
// The strings reader hands out the index's entries in entry order, each with
// its entry number as info and location; the alias reader walks the alias
// map's keys (its sparse keys, else 0 to numKeys - 1) and hands out every
// (key string, target string, penalty), both strings looked up in the same
// index. The index and the alias map are not owned and must outlive the
// builder.
//
//   AutomatonBuilder affix_builder(&affixStrings, &affixAliasMap);
//   if (affix_builder.build_automaton(&affixAuto, &autoMap, rep) < 0) ...
#pragma once

#include "ace/core/mem.h"
#include "tera/list/index.h"

class AceReporter;
class TeraAliasMap;
class TeraAliasReader;
class TeraAuto;
class TeraMap;

class AutomatonBuilder {
  public:
    // Readers over index and aliases (null: no aliases), both at their start.
    AutomatonBuilder(const TeraIndex* index, const TeraAliasMap* aliases);
    // Deletes the alias reader, then frees the strings reader's arena.
    ~AutomatonBuilder();
    AutomatonBuilder(const AutomatonBuilder&) = delete;
    AutomatonBuilder& operator=(const AutomatonBuilder&) = delete;

    // Builds automaton from both readers through map: capacity 99 percent,
    // forward and backward automata (TeraAuto::BIDIRECT), no temporary file.
    // The number of paths; -1 with the check report
    // "automaton->make(&stringsReader, map, 99, TeraAuto::BIDIRECT, rep,
    // aliasReader)" when the make fails. The readers are rewound first, so a
    // builder may build more than once.
    int build_automaton(TeraAuto* automaton, const TeraMap* map, AceReporter* rep);
    // Builds a plain automaton of the strings alone (capacity 100 percent, no
    // build options, no aliases, no reporter), for exact lookups of the
    // index's strings. The number of paths; -1 with a check report.
    int build_plain_automaton(TeraAuto* automaton, const TeraMap* map);

    TeraIndexReader stringsReader;  // the index's entries in entry order
    TeraAliasReader* aliasReader;   // an AliasMapReader over the alias map (owned)
};
