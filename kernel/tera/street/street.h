// Street names: grammar, parser, token graph and alias tokens.
//
// A street name is built of stems (the proper part of the name), affixes
// (street-type words, their parts and abbreviations) and separators (blank and
// hyphen). The parser (TeraStreetParser) finds the affixes with a tag
// automaton over its affix list, writes every possible token of the name into
// a token graph (TeraStreetGraph), and keeps the one reading that the first
// matching rule of its grammar (TeraStreetGrammar) accepts. The street method
// and the street alias generator then search stems and affixes separately and
// add abbreviation and omission tokens (TeraStreetAliasMaker).
//
//   TeraStreetParserConfig config("street.affixes", "street.grammar");
//   TeraStreetParser parser(&config, 0, reporter);
//   parser.build_tag_automaton(nullptr, reporter);
//   TeraStreetGraph graph("Hauptstrasse");
//   parser.parse(&graph, reporter);            // Haupt | strasse
//
// Resource files: an affix file holds one affix per line, a grammar file one
// rule per line made of the words STEM, AFFIX and SEPARATOR; empty lines and
// lines beginning with "#" are skipped in both.
//
// Paths stored in a file (a TeraStreetParserConfig read back) are opened only
// inside the directory set with set_directory: relative, without "..", and
// still inside it after every link is resolved.
#pragma once

#include <cstdint>
#include <vector>

#include "ace/core/mem.h"

class AceFile;
class AceReporter;
class TeraAuto;
class TeraMap;
class TeraScanGraph;

// Token kinds.
enum TeraStreetKind {
    TERA_STREET_STEM = 1,
    TERA_STREET_AFFIX = 2,
    TERA_STREET_SEPARATOR = 3,
    TERA_STREET_SKIP = 4,      // an empty token standing for words left out
    TERA_STREET_TEXT = 5,      // an abbreviation or other replacement text
    TERA_STREET_NO_WORD = 6,   // a stem text in which the map finds no token
    TERA_STREET_RULE_END = 7,  // ends a rule
};

// The two resource files of a parser.
class TeraStreetParserConfig {
  public:
    // Either path may be null.
    TeraStreetParserConfig(const char* affix_path, const char* grammar_path);
    TeraStreetParserConfig(const TeraStreetParserConfig& other);
    TeraStreetParserConfig& operator=(const TeraStreetParserConfig&) = delete;

    void set(const char* affix_path, const char* grammar_path);
    // The directory inside which paths read from a file are opened (null: none).
    void set_directory(const char* dir);
    // The two paths as strings. 0, or -1 when the file fails.
    int save(AceFile* file) const;
    // Reads the two paths; they count as stored (see set_directory). 0 or -1.
    int read(AceFile* file);

    // The affixes of the affix file into *out (an array in arena); their
    // number, -1 when the file cannot be opened or is refused.
    int read_affixes(char*** out, AceAttach* arena) const;
    // The same, appended to lines (strings in arena).
    int read_affix_lines(std::vector<char*>* lines, AceAttach* arena) const;
    // The path to open for a configured path: the path itself when the
    // caller gave it, the checked path inside the directory when it was read
    // from a file; null (with a warning) when refused.
    char* resolve(const char* path, AceAttach* arena) const;

    AceAttach mem;                 // holds the paths
    char* affix_path = nullptr;    // may be null
    char* grammar_path = nullptr;  // may be null
    char* directory = nullptr;     // where stored paths may point; may be null
    bool stored = false;           // the paths came from a file
};

// The street grammar: rules of token kinds.
class TeraStreetGrammar {
  public:
    static constexpr int MAX_RULE = 255;

    TeraStreetGrammar() = default;
    TeraStreetGrammar(const TeraStreetGrammar&) = delete;
    TeraStreetGrammar& operator=(const TeraStreetGrammar&) = delete;

    // Adds one rule from a line of words (STEM, AFFIX, SEPARATOR). 1 added,
    // 0 for an empty or comment line, -1 (after the check report) for any
    // other word or more than 255 words.
    int add_line(const char* line);
    // Adds the rules of a grammar file; rules before a bad line stay. The
    // number of rules, -1 when the file cannot be opened or a line is bad.
    int load(const char* path);
    // Adds a rule of n kinds (1 to 3 each, 1 <= n <= 255); 0 or -1.
    int add_rule(const int* kinds, int n);
    void clear();
    int save(AceFile* file) const;
    // Replaces the rules by the stored ones; -1 (rules left empty) for a
    // count, length or kind out of range.
    int read(AceFile* file);

    std::vector<std::vector<int>> rules;  // kinds, without the ending 7
    uint8_t starts_with_affix = 0;        // some rule starts with AFFIX
    uint8_t ends_with_affix = 0;          // some rule ends with AFFIX
};

// One token of a street graph.
struct TeraStreetToken {
    int start, end;  // byte positions in the name, end exclusive
    const char* text;
    int kind;
    int first_penalty;    // penalty of the first token of its kind on a path
    int further_penalty;  // penalty of every later one
};

// A reading of the whole name.
struct TeraStreetPath {
    TeraStreetToken** tokens = nullptr;  // count tokens covering 0..length
    int count = 0;
    int penalty = 0;

    // The texts of the tokens that are not affixes, all or up to and
    // including the last stem.
    char* join_tokens(AceAttach* arena, bool up_to_last_stem) const;
    // All texts.
    char* join_all(AceAttach* arena) const;
    // A copy of the first affix's text ("" when none).
    char* affix_text(AceAttach* arena) const;
    // The index of the first stem; -1 when none.
    int first_stem() const;
    // The index (searched from the end down to 1) of the last stem that does
    // not read as a whole decimal number; -1 when none.
    int last_word_stem() const;
    // No token with a positive first penalty, none of kind 4 or 5.
    bool is_plain() const;
};

// The token graph of one name.
class TeraStreetGraph {
  public:
    // Path enumeration stops at this many complete paths (with a warning).
    static constexpr int MAX_PATHS = 4096;

    explicit TeraStreetGraph(const char* name);
    TeraStreetGraph(const TeraStreetGraph&) = delete;
    TeraStreetGraph& operator=(const TeraStreetGraph&) = delete;

    // A token over [start, end) with the name's text there; null when start
    // < 0, end > length or start >= end.
    TeraStreetToken* add_token(int start, int end, int kind);
    TeraStreetToken* add_skip_token(int start, int end, int first_penalty, int further_penalty);
    TeraStreetToken* add_text_token(int start, int end, const char* text, int penalty);
    // A kind-5 copy of token's span with text and its penalties raised.
    TeraStreetToken* add_abbreviation_token(const TeraStreetToken* token, const char* text, int first_added,
                                            int further_added);
    // The complete paths (in the order found) into *out, an array in arena;
    // their number. flag lets skip tokens stand after stems and texts.
    int collect_paths(TeraStreetPath** out, AceAttach* arena, bool flag);
    // Keeps the tokens of the first path that the first matching rule
    // accepts (separators and kind-6 tokens left out of the comparison); every
    // token goes when no rule matches.
    void prune(const TeraStreetGrammar* grammar, int mode);
    bool is_empty() const;
    // The tokens starting at a position (0..length).
    const std::vector<TeraStreetToken*>& tokens_at(int pos) const { return at[pos]; }

    AceAttach mem;                                  // name, tokens, texts
    char* name;                                     // copy of the name
    int length;                                     // its bytes
    std::vector<std::vector<TeraStreetToken*>> at;  // per position 0..length

  private:
    TeraStreetToken* new_token(int start, int end, int kind, const char* text, int first, int further);
};

// The abbreviation of a word: its first character and "."; 0 (empty out)
// when the word has no second character or its second is ".". out needs 6 bytes.
int tera_street_abbreviate(const char* word, char* out);

// Alias tokens of the street alias generator.
class TeraStreetAliasMaker {
  public:
    // For every complete path of more than one token: abbreviation tokens for
    // the stems before the last word stem (one combined text token with the
    // combined flag), then the skip tokens (add_skips). 0.
    int add_abbreviations(TeraStreetGraph* graph);
    // Skip tokens for the stems from the first stem up to the last word stem
    // of path: one per stem, or one over all with the single-skip flag.
    int add_skips(TeraStreetGraph* graph, const TeraStreetPath& path);

    int abbreviation_penalty = 255;  // a: 255 makes no abbreviations
    int abbreviation_step = 0;       // s: added to the further penalty
    int skip_penalty = 255;          // k: 255 makes no skips
    int skip_step = 0;               // t
    bool combined = false;           // one text token for all abbreviated stems
    bool single_skip = false;        // one skip token for all skipped stems
    bool enumeration = false;        // the enumeration flag of collect_paths

  private:
    std::vector<const TeraStreetToken*> abbreviated;  // stems handled
    std::vector<const TeraStreetToken*> skipped;
};

// The street parser.
class TeraStreetParser {
  public:
    static constexpr const char* DEFAULT_SEPARATORS = " -";

    // An empty parser (no affixes, no rules); config may be null.
    TeraStreetParser(const TeraStreetParserConfig* config, int mode, AceReporter* reporter);
    ~TeraStreetParser();
    TeraStreetParser(const TeraStreetParser&) = delete;
    TeraStreetParser& operator=(const TeraStreetParser&) = delete;

    // Reads the affixes and the grammar of config (warnings when either
    // gives none) and keeps mode. 0, or -1 when a file is bad or refused.
    int configure(const TeraStreetParserConfig* config, int mode, AceReporter* reporter);
    // Drops affixes, rules and the tag automaton's entries.
    void clear();
    // Sets the affixes (copies); for callers that hold them already.
    void set_affixes(const char* const* affixes, int n);
    // Builds the tag automaton over the affixes (info 2 each) with map, or
    // with a map for upper-case letters and digits with expanded umlauts. 0 or -1.
    int build_tag_automaton(const TeraMap* map, AceReporter* reporter);
    // Every token of the name into graph. 0, or -1 without tag automaton.
    int tokenize(TeraStreetGraph* graph, AceReporter* reporter);
    // tokenize, then prune by the grammar. 0, or -1.
    int parse(TeraStreetGraph* graph, AceReporter* reporter);
    // The tokens of graph from a scan graph whose nodes are the split points
    // of the name and whose edges carry the affixes found (infos 2); map
    // tells stems from texts without word characters. 0.
    int tokens_from_scan(TeraStreetGraph* graph, TeraScanGraph* scan, const TeraMap* map) const;

    int save(AceFile* file) const;
    int read(AceFile* file);

    AceAttach mem;             // affixes and separators
    char** affixes = nullptr;  // num_affixes strings
    int num_affixes = 0;
    TeraStreetGrammar grammar;
    TeraAuto* tag_auto = nullptr;  // owned; null until built or read
    char* separators;              // " -" at construction
    int mode = 0;                  // the enumeration flag of prune
};
