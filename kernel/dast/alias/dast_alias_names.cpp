// The last-name generator (words and segments around skip words) and the
// street generator (readings of the street parser with abbreviations and
// omissions).
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "ace/io/input.h"
#include "dast/alias/dast_alias_builtin.h"
#include "tera/auto/auto.h"
#include "tera/list/reader.h"
#include "tera/street/street.h"
#include "tera/text/map.h"
#include "tera/text/map_config.h"

// ---------------------------------------------------------------------------
// LASTNAME

const char* const DastLastnameAliasGenerator::BUILTIN_SKIP_WORDS[] = {
    "aan",    "aka",      "al",     "alias",  "am",     "an",      "and",     "apl",    "ass",   "auf",
    "auff",   "aufm",     "aus",    "bau",    "bauing", "bei",     "beim",    "bey",    "bij",   "bin",
    "boven",  "bsc",      "ceu",    "che",    "cid",    "coz",     "d",       "da",     "dai",   "dal",
    "dall",   "dalla",    "dalle",  "dallo",  "das",    "de",      "degli",   "dei",    "del",   "deli",
    "dell",   "della",    "delle",  "delli",  "dello",  "dem",     "den",     "dent",   "der",   "des",
    "di",     "die",      "dipl",   "dit",    "do",     "don",     "dos",     "dpl",    "dr",    "drs",
    "du",     "ein",      "einem",  "einen",  "el",     "emer",    "eta",     "etc",    "fam",   "familie",
    "fille",  "fils",     "frau",   "fraeulein", "frl", "fuer",    "fur",     "fuer",   "geb",   "geboren",
    "geh",    "gen",      "genannt", "gil",   "gli",    "gnt",     "grad",    "hab",    "habil", "herr",
    "herrn",  "het",      "hon",    "iii",    "in",     "ing",     "jnr",     "jun",    "junior", "kfm",
    "la",     "las",      "le",     "les",    "los",    "mac",     "mba",     "med",    "mere",  "miss",
    "mit",    "mme",      "mr",     "mrs",    "ms",     "msc",     "msgr",    "mus",    "nee",   "oder",
    "oec",    "onder",    "op",     "over",   "pere",   "phd",     "priv",    "prof",   "rev",   "saint",
    "san",    "sankt",    "sen",    "senior", "sir",    "snr",     "te",      "ten",    "ter",   "the",
    "thi",    "tho",      "thoe",   "thom",   "thor",   "thum",    "to",      "tor",    "tot",   "tum",
    "uijt",   "uit",      "und",    "unten",  "unter",  "unterm",  "v",       "van",    "ven",   "ver",
    "vet",    "vom",      "von",    "voor",   "vor",    "vorm",    "vorn",    "zu",     "zum",   "zur",
    "zurd"};
// The size is known only once the array above is defined, so this has to stay below it; added
// words are then counted by themselves.
const int DastLastnameAliasGenerator::NUM_BUILTIN_SKIP_WORDS =
    static_cast<int>(sizeof BUILTIN_SKIP_WORDS / sizeof BUILTIN_SKIP_WORDS[0]);

// The table is built on the first call and shared by all generators of this kind. The lambda only
// declares options and defaults; the values of one configuration are read in configure.
DastAliasOptionTable& dast_lastname_option_table() {
    static DastAliasOptionTable table([](AceOptionsParser* p) {
        p->add_int("alias_penalty", 5, "The alias penalty");
        p->add_string("skipwords_file", "", "File containing skipword definitions");
    });
    return table;
}

namespace {

// Skip words compare in upper case, without accents, umlauts expanded.
TeraMap* make_skip_word_map() {
    TeraMapConfig config("utf-8");
    // Tokens are made of digits and capitals only, so lower-case input depends on map_upper to
    // match at all. "Von" and "von" both become VON, and "für" meets the listed "fuer".
    config.set_tokens("0-9A-Z");
    config.map_upper();
    config.deaccentuate();
    config.expand_umlauts();
    // The caller owns the compiled map and must delete it; null means that it could not be made.
    return config.compile();
}

// Only these three characters part words. An apostrophe, a slash or a tab stays inside its word.
bool is_separator(char c) {
    return c == ' ' || c == '-' || c == '.';
}

}  // namespace

DastLastnameAliasGenerator::DastLastnameAliasGenerator() = default;
// TeraAuto is a complete type here, which destroying the skipWords pointer requires.
DastLastnameAliasGenerator::~DastLastnameAliasGenerator() = default;

// Builds the automaton from the named file, or from the built-in list if file is null; a file
// replaces that list and does not extend it. Returns 0 with the new automaton in place, or -1 with
// none, in which case is_skip_word says no to every word.
int DastLastnameAliasGenerator::build_skip_words(const char* file, AceReporter* reporter) {
    AceReporter::pstart(reporter, 100, "Reading skipwords");
    // The destructor closes the progress step on every way out, including the early returns. The
    // text must stay the same as the one given to pstart.
    struct Stop {
        AceReporter* r;
        ~Stop() { AceReporter::pstop(r, "Reading skipwords"); }
    } stop{reporter};
    // The old words go first, so a failure further down cannot leave words of an earlier
    // configuration in use.
    skipWords.reset();
    TeraMap* map = make_skip_word_map();
    if (!map) return ace_check_failed(__FILE__, __LINE__, "map = make_skip_word_map()", 0, -1);
    auto automaton = std::make_unique<TeraAuto>(map);
    int rc = -1;
    try {
        if (file) {
            // A named file that cannot be read fails the configuration (and
            // so the build) instead of running without its words.
            FILE* probe = std::fopen(file, "rb");
            if (!probe) {
                // With a null reporter, as clone passes it, the message goes to the default
                // reporter and is not lost.
                AceReporter::printf(reporter ? reporter : AceReporter::follow_default(),
                                    "Cannot read skip-word file '%s'\n", file);
                // This return leaves before the common delete below, so it has to free the map
                // itself. The automaton is freed by its unique_ptr.
                delete map;
                return ace_check_failed(__FILE__, __LINE__, "fopen(skipwords_file)", -1, -1);
            }
            std::fclose(probe);
            AceFileInput input(file, 100000, 1);
            TeraStandardReader reader(&input, 16);
            rc = automaton->make(&reader, map, 100, 0, reporter, nullptr, nullptr);
        } else {
            std::vector<std::pair<std::string, unsigned>> words;
            // Each word is paired with its position in the table, so "aan" has 0 and "aka" has 1.
            for (int i = 0; i < NUM_BUILTIN_SKIP_WORDS; ++i)
                words.emplace_back(BUILTIN_SKIP_WORDS[i], static_cast<unsigned>(i));
            TeraListReader reader(std::move(words));
            rc = automaton->make(&reader, map, 100, 0, reporter, nullptr, nullptr);
        }
    } catch (const AceException& e) {
        // The exception is turned into a negative rc, so that this case also passes the delete and
        // the error return below.
        e.print(reporter ? reporter : AceReporter::follow_default());
        rc = -1;
    }
    // Reached on success and on failure alike; the map is needed only while the automaton is made.
    delete map;
    if (rc < 0) return ace_check_failed(__FILE__, __LINE__, "TeraAuto::make(skipwords)", rc, -1);
    // The member is set only after make has succeeded, so it never holds a half-built automaton.
    skipWords = std::move(automaton);
    return 0;
}

// Without an automaton no word is a skip word. Case and accents need no care from the caller,
// because the automaton was made with the folding map.
bool DastLastnameAliasGenerator::is_skip_word(const char* word) const {
    return skipWords && skipWords->lookup(word) > 0;
}

// The copy gets its own automaton, built again from the file or the built-in list, and shares
// nothing with the original. An original without skip words gives a copy without them. The caller
// owns the copy.
DastAliasGenerator* DastLastnameAliasGenerator::clone() const {
    auto* g = new DastLastnameAliasGenerator;
    g->alias_penalty = alias_penalty;
    // The name is copied into the arena of the clone, because the original frees its own arena at
    // its next configure.
    g->skipwords_file = g->fileArena.strdup(skipwords_file);
    if (skipWords) g->build_skip_words(g->skipwords_file, nullptr);
    return g;
}

// Values are first read into locals, so refused options leave the generator as it was. Once they
// are accepted, the new penalty stays even if the skip words then fail to build, and that failure
// is the return value.
int DastLastnameAliasGenerator::configure(const char* options, AceReporter* reporter) {
    int penalty = 0;
    std::string file;
    if (dast_lastname_option_table().configure(options, reporter, [&](const AceOptionsParser& p) {
            penalty = p.get_int_value("alias_penalty");
            const char* f = p.get_string_value("skipwords_file");
            file = f ? f : "";
        }) < 0)
        return -1;
    alias_penalty = penalty;
    // This frees the text skipwords_file points to, so the member must be set again at once, to
    // null or to a new copy.
    fileArena.free_all();
    skipwords_file = file.empty() ? nullptr : fileArena.strdup(file.c_str());
    return build_skip_words(skipwords_file, reporter);
}

// Gives each word that is no skip word, then each run of several such words next to a skip word.
// With the built-in list "Graf von Berg-Tal" gives Graf, Berg and Tal, then Berg-Tal. Every alias
// has the same penalty. The return value is 0 whatever was added, so callers have to look at the
// result.
int DastLastnameAliasGenerator::generate_aliases(const char* string, DastAliasResult* result, AceReporter*) {
    if (!string || !result) return 0;
    while (*string == ' ' || *string == '-') ++string;
    // Offsets count from the string after its leading blanks and hyphens, and end is exclusive.
    struct Word {
        int start, end;
        bool skip;
    };
    std::vector<Word> words;
    // Tells whether any separator follows the leading ones. "Berg" has none and gives nothing, as
    // its only alias would be itself; "Berg " has one and gives "Berg".
    bool separated = false;
    for (int p = 0; string[p];) {
        if (is_separator(string[p])) {
            separated = true;
            ++p;
            continue;
        }
        int e = p;
        while (string[e] && !is_separator(string[e])) ++e;
        const std::string word(string + p, static_cast<size_t>(e - p));
        // Words are judged one by one here; an entry of several words is caught only by the
        // segment check below.
        words.push_back({p, e, is_skip_word(word.c_str())});
        p = e;
    }
    if (!separated) return 0;
    auto add = [&](int a, int b) {
        // The copy belongs to the attach of the generator, not to the result.
        result->add_alias(attach.strdup(string + a, b - a), alias_penalty);
    };
    for (const Word& w : words)
        if (!w.skip) add(w.start, w.end);
    const int n = static_cast<int>(words.size());
    for (int i = 0; i < n;) {
        if (words[i].skip) {
            ++i;
            continue;
        }
        // Extends j to the last word before the next skip word or the end, so i to j is the
        // longest run without one.
        int j = i;
        while (j + 1 < n && !words[j + 1].skip) ++j;
        // A run starting after the first word has a skip word before it, and one ending before the
        // last word has one behind it. A run with neither is the whole name: "Berg-Tal" gives only
        // its two words. Runs of one word were already added above.
        const bool bounded = i > 0 || j + 1 < n;
        if (bounded && j > i) {
            // Cut from the string itself, so the separators between the words stay as written. The
            // lookup then drops a run that is a skip entry as a whole, which a skip-word file may
            // contain.
            const std::string text(string + words[i].start, static_cast<size_t>(words[j].end - words[i].start));
            if (!is_skip_word(text.c_str())) add(words[i].start, words[j].end);
        }
        // The next round starts on a skip word or at the end, so no word falls into two runs.
        i = j + 1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// STREET

DastAliasOptionTable& dast_street_option_table() {
    static DastAliasOptionTable table([](AceOptionsParser* p) {
        p->add_flag("abbreviate_single", "Flag to create a single edge for each stem");
        p->add_flag("partial_stem_skip", "Flag to create an abbreviation that contains the last stem edge");
        p->add_flag("prune_any", "Allows skipping of any combination of stem parts");
        p->add_int("skip_penalty", 20, "Penalty for skipping a stem edge");
        p->add_int("abbreviate_penalty", 10, "Penalty for abbreviation of a stem edge");
        p->add_int("skip_step_penalty", 20, "Penalty for consequent skipping of stem edges");
        // Any negative value turns the aliases without affixes off; 0 turns them on at no extra
        // cost.
        p->add_int("skip_affix_penalty", -1, "Penalty for skipping an affix edge, by default disabled");
        p->add_int("abbrev_step_penalty", 10, "Penalty for consequent abbreviation of stem edges");
        p->add_string("affix_file", "", "File containing affix definitions");
        p->add_string("grammar_file", "", "File containing grammar definitions");
        // The two legacy defaults must equal the numbers configure compares with. If only this 10
        // were changed, the default itself would look like a given value and override
        // abbreviate_penalty every time.
        p->add_int("abbrev_penalty", 10, "(Legacy) Penalty for abbreviation of a stem edge");
        p->add_int("skip_stem_penalty", 20, "(Legacy) Penalty for skipping a stem edge");
    });
    return table;
}

DastStreetAliasGenerator::DastStreetAliasGenerator() = default;
// TeraStreetParser and its configuration are complete types here, as destroying the owning
// pointers requires.
DastStreetAliasGenerator::~DastStreetAliasGenerator() = default;

// Copies the settings and the parser configuration but not the parser or parserFailed. The clone
// therefore loads its own parser at its first string, and tries this even if loading failed in the
// original.
DastAliasGenerator* DastStreetAliasGenerator::clone() const {
    auto* g = new DastStreetAliasGenerator;
    g->abbreviate_penalty = abbreviate_penalty;
    g->skip_penalty = skip_penalty;
    g->skip_step_penalty = skip_step_penalty;
    g->skip_affix_penalty = skip_affix_penalty;
    g->abbrev_step_penalty = abbrev_step_penalty;
    g->partial_stem_skip = partial_stem_skip;
    g->abbreviate_single = abbreviate_single;
    g->prune_any = prune_any;
    if (parserConfig) g->parserConfig = std::make_unique<TeraStreetParserConfig>(*parserConfig);
    return g;
}

int DastStreetAliasGenerator::configure(const char* options, AceReporter* reporter) {
    // A scratch generator takes the values, so options that are refused change nothing in this
    // one.
    DastStreetAliasGenerator read;
    std::string affix, grammar;
    if (dast_street_option_table().configure(options, reporter, [&](const AceOptionsParser& p) {
            read.abbreviate_single = p.get_flag_value("abbreviate_single") != 0;
            read.partial_stem_skip = p.get_flag_value("partial_stem_skip") != 0;
            read.prune_any = p.get_flag_value("prune_any") != 0;
            read.skip_penalty = p.get_int_value("skip_penalty");
            read.abbreviate_penalty = p.get_int_value("abbreviate_penalty");
            read.skip_step_penalty = p.get_int_value("skip_step_penalty");
            read.skip_affix_penalty = p.get_int_value("skip_affix_penalty");
            read.abbrev_step_penalty = p.get_int_value("abbrev_step_penalty");
            const char* a = p.get_string_value("affix_file");
            const char* g = p.get_string_value("grammar_file");
            affix = a ? a : "";
            grammar = g ? g : "";
            // The legacy names win when they differ from their defaults.
            const int abbrev = p.get_int_value("abbrev_penalty");
            // An abbrev_penalty of 15 sets both the first penalty and the step penalty to 15, even
            // if the newer options were given as well. An explicit 10 cannot be told from the
            // default and has no effect.
            if (abbrev != 10) read.abbreviate_penalty = read.abbrev_step_penalty = abbrev;
            const int skip = p.get_int_value("skip_stem_penalty");
            if (skip != 20) read.skip_penalty = read.skip_step_penalty = skip;
        }) < 0)
        return -1;
    abbreviate_penalty = read.abbreviate_penalty;
    skip_penalty = read.skip_penalty;
    skip_step_penalty = read.skip_step_penalty;
    skip_affix_penalty = read.skip_affix_penalty;
    abbrev_step_penalty = read.abbrev_step_penalty;
    partial_stem_skip = read.partial_stem_skip;
    abbreviate_single = read.abbreviate_single;
    prune_any = read.prune_any;
    // An empty file name is passed on as null. generate_aliases builds its parser from this object
    // only once, so configure belongs before the first string.
    parserConfig = std::make_unique<TeraStreetParserConfig>(affix.empty() ? nullptr : affix.c_str(),
                                                            grammar.empty() ? nullptr : grammar.c_str());
    return 0;
}

// Parses the string into a graph, adds edges for abbreviated and skipped parts, and turns each
// path through the graph into an alias text with its penalty. The parser is made at the first
// non-empty string and kept. Returns the number of aliases added; a string that cannot be parsed
// gives 0, not an error.
int DastStreetAliasGenerator::generate_aliases(const char* string, DastAliasResult* result, AceReporter* reporter) {
    if (!string || !*string || !result) return 0;
    // Without a parser configuration (configure never succeeded) there is
    // nothing to parse with; a parser that failed to load is not retried.
    if (!parser) {
        if (!parserConfig || parserFailed) return 0;
        // The mode follows prune_any and must be the same for the constructor and for configure.
        const int mode = prune_any ? 1 : 0;
        // Held locally until both loading steps have succeeded, so that a set parser member means
        // one that is ready for use.
        auto made = std::make_unique<TeraStreetParser>(nullptr, mode, reporter);
        if (made->configure(parserConfig.get(), mode, reporter) < 0 ||
            made->build_tag_automaton(nullptr, reporter) < 0) {
            parserFailed = true;
            return 0;
        }
        parser = std::move(made);
    }
    TeraStreetGraph graph(string);
    if (parser->parse(&graph, reporter) < 0 || graph.is_empty()) return 0;
    TeraStreetAliasMaker maker;
    // Caps the penalty at 255: 254 stays as it is and 300 becomes 255. The two step penalties are
    // passed on without a cap.
    maker.abbreviation_penalty = abbreviate_penalty <= 254 ? abbreviate_penalty : 255;
    maker.abbreviation_step = abbrev_step_penalty;
    maker.skip_penalty = skip_penalty <= 254 ? skip_penalty : 255;
    maker.skip_step = skip_step_penalty;
    // Both flags are turned round here, so with neither option given, combined abbreviations and
    // single skips are on.
    maker.combined = !abbreviate_single;
    maker.single_skip = !partial_stem_skip;
    maker.enumeration = prune_any;
    // Has to run after the parse and before the paths are collected, since the paths are taken
    // from the graph as it is then. The settings above must be in place by now.
    maker.add_abbreviations(&graph);
    // Holds the paths and the joined texts for this call only, which is why give copies a text
    // before it goes into the result.
    AceAttach scratch;
    TeraStreetPath* paths = nullptr;
    const int n = graph.collect_paths(&paths, &scratch, prune_any);
    // Starts with the input itself, so a path that spells the string unchanged adds nothing. If
    // two paths give the same text, the first one's penalty stays.
    std::set<std::string> given{string};
    int added = 0;
    auto give = [&](const char* text, int penalty) {
        // An empty text would match every empty query: no alias.
        if (!text || !*text || !given.insert(text).second) return;
        result->add_alias(attach.strdup(text), penalty);
        ++added;
    };
    for (int i = 0; i < n; ++i) {
        const TeraStreetPath& path = paths[i];
        give(path.join_all(&scratch), path.penalty);
        // Adds the reading without affixes at a higher price: a path penalty of 10 and a
        // skip_affix_penalty of 5 give 15. If it reads the same as a text already given, give
        // drops it.
        if (skip_affix_penalty >= 0 && path.count >= 2)
            give(path.join_tokens(&scratch, true), path.penalty + skip_affix_penalty);
    }
    // Counts only what give let through, so it can be smaller than the number of paths.
    return added;
}
