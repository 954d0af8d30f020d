// The street method: options, build, stored form, entry access and recall.
#include "dime/street/street_method.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ace/container/bulk.h"
#include "ace/core/exception.h"
#include "ace/core/magic.h"
#include "ace/core/options.h"
#include "ace/core/reporter.h"
#include "ace/core/time_analysis.h"
#include "ace/io/bounded_reader.h"
#include "ace/io/file.h"
#include "dast/method/dast_magic_constructor.h"
#include "dime/special/automaton_builder.h"
#include "dime/street/street_detector.h"
#include "dime/street/street_query.h"
#include "dime/value/options_table.h"
#include "tera/compare/eval.h"
#include "tera/compare/word.h"
#include "tera/list/reader.h"
#include "tera/result/alias_map.h"
#include "tera/result/flex.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"
#include "tera/text/map_config.h"

namespace {

// Constructed at program start, before main runs: it hands the base class registry a factory that
// makes a DimeStreetMethod. The object is not referred to by name anywhere below, so its
// constructor is its whole purpose.
MagicConstructor<DastBaseMethod>::Node methodNode(dime_new<DimeStreetMethod, DastBaseMethod>);

// Pending (id, penalty) lists per id, built into an AceIdMap at the end.
using PairLists = std::vector<std::vector<unsigned>>;

// Lists are flat: id and penalty alternate, so a list's length is even and readers step by two.
// Adding id 7 with penalty 20 under key 3 appends 7, 20 to list 3. A key past the end is dropped,
// so callers must size the lists to the full id range first.
void add_pair(PairLists* lists, unsigned key, unsigned id, unsigned penalty) {
    if (key >= lists->size()) return;
    (*lists)[key].push_back(id);
    (*lists)[key].push_back(penalty);
}

// Builds map from one value list per key 0..lists.size() - 1; the map exists
// afterwards, empty when no key has values.
int build_id_map(AceIdMap* map, const PairLists& lists) {
    // The bulk owns the list cells that heads point to, so it has to stay alive until map->build
    // has run. A key without values keeps a null head.
    AceBulk bulk;
    std::vector<AceBulk::List*> heads(lists.size(), nullptr);
    for (size_t k = 0; k < lists.size(); ++k)
        for (unsigned v : lists[k]) bulk.append(&heads[k], v);
    // With no keys at all the map is left as it was constructed and the call still counts as
    // success.
    if (heads.empty()) return 0;
    return map->build(static_cast<unsigned>(heads.size()), heads.data());
}

// Sorted strings with "" reserved as id 0, so that no real string takes the
// id that the accessors answer with "".
std::vector<std::string> sorted_with_empty(std::set<std::string>* set) {
    // The caller's set is changed here: "" is taken out so that it is not listed twice. Because ""
    // sorts before any other string, the result is sorted as a whole, and find_sorted_string can
    // search it by halves. {"b", "", "a"} becomes "", "a", "b" with ids 0, 1, 2.
    set->erase("");
    std::vector<std::string> out;
    out.reserve(set->size() + 1);
    out.emplace_back();
    for (const std::string& s : *set) out.push_back(s);
    return out;
}

// A string's id in the index is its position in strings, so the vector must be the one whose
// positions serve as ids elsewhere in make(). The pointers are borrowed from it and need it
// unchanged during list_make; the const_cast only fits the parameter type.
int make_index(TeraIndex* index, const std::vector<std::string>& strings, AceReporter* rep) {
    std::vector<char*> ptrs;
    ptrs.reserve(strings.size());
    for (const std::string& s : strings) ptrs.push_back(const_cast<char*>(s.c_str()));
    index->release();
    return index->list_make(static_cast<int>(ptrs.size()), ptrs.data(), false, 0, rep);
}

// The id of s in sorted (exact bytes); -1 when absent.
int find_sorted_string(const std::vector<std::string>& sorted, const std::string& s) {
    // No folding takes place here, so "Main" and "MAIN" are different stems. Searching for ""
    // gives 0 on vectors from sorted_with_empty, which is why callers that want a real string test
    // for ids above 0.
    auto it = std::lower_bound(sorted.begin(), sorted.end(), s);
    return it != sorted.end() && *it == s ? static_cast<int>(it - sorted.begin()) : -1;
}

// The stem of a reading: its texts other than affixes up to its last stem,
// without leading separators.
std::string path_stem(const TeraStreetPath& path, AceAttach* arena) {
    // A reading that joins to null, or to separators alone, gives an empty stem, which is id 0 in
    // the stem table.
    const char* joined = path.join_tokens(arena, true);
    std::string stem = joined ? joined : "";
    const size_t start = stem.find_first_not_of(TeraStreetParser::DEFAULT_SEPARATORS);
    return start == std::string::npos ? std::string() : stem.substr(start);
}

// Gives every entry of a candidate that holds several (streets sharing one
// stem) a candidate of its own at the same quality, so that the flex-form
// evaluation rates each entry by itself.
void split_multi_infos(TeraScanGraph* graph) {
    // New candidates are gathered per edge and added after the walk, so the groups are not altered
    // while they are being traversed. A candidate with entries 4, 9 and 12 at quality 200 keeps 4,
    // and 9 and 12 each get a new candidate at 200 with the same string.
    for (int i = 0; i < graph->num_nodes; ++i)
        for (TeraScanGraph::Edge* e = graph->nodes[i].edges; e; e = e->next) {
            if (!e->result) continue;
            std::vector<std::pair<int, std::pair<const char*, unsigned>>> extra;
            for (TeraCandGroup* grp = e->result->groups; grp; grp = grp->next)
                for (TeraCand* c = grp->head; c; c = c->next) {
                    // The further ids are copied into extra before set_single reduces the
                    // candidate to its first one; after that call infos can no longer be relied
                    // on.
                    const unsigned* infos = nullptr;
                    const int n = c->get_infos(&infos);
                    if (n < 2) continue;
                    for (int k = 1; k < n; ++k) extra.push_back({grp->quality, {c->string, infos[k]}});
                    c->set_single(infos[0]);
                }
            for (auto& [q, si] : extra) {
                unsigned info = si.second;
                e->result->add(q, TeraCand::create(si.first, 1, &info));
            }
        }
}

}  // namespace

// ---- Recall options ----

namespace {

using StreetRow = DimeOptionRow<DimeStreetRecallOptions>;
// These rows serve both recall_parser() and configure(), so an option added here is parsed and
// stored by the same entry. It still needs its own line in read(), save() and reconfigure(), which
// name the fields one by one.
const StreetRow kStreetRows[] = {
    StreetRow::integer("affix_weight", 20, "Weight of the affix of a street name",
                       &DimeStreetRecallOptions::affix_weight),
    StreetRow::integer("max_edits", 3, "Maximum number of errors in sub index recall",
                       &DimeStreetRecallOptions::max_edits),
};

// These rows carry no member pointers: configure_build_options fetches the values by name, so a
// renamed option must be renamed there too. For the two legacy penalties the default -1 means "not
// given".
const DimeHandRow kStreetBuildRows[] = {
    DimeHandRow::flag("alias_last_stem_only", "Keep only the last stem when generating aliases"),
    DimeHandRow::flag("alias_unified_edge", "Create an alias edge instead of partial edges"),
    DimeHandRow::flag("prune_any", "Allows skipping of any combination of stem parts"),
    DimeHandRow::integer("alias_abbrev_penalty", -1, "Legacy option for compatibility"),
    DimeHandRow::integer("alias_skip_penalty", -1, "Legacy option for compatibility"),
    DimeHandRow::integer("abbrev_penalty", 10, "Penalty for abbreviation aliases"),
    DimeHandRow::integer("skip_penalty", 20, "Penalty for skip aliases"),
    DimeHandRow::integer("skip_step_penalty", 20, "Penalty for consequent skip aliases"),
    DimeHandRow::integer("abbrev_step_penalty", 10, "Penalty for consequent abbreviation aliases"),
    DimeHandRow::string("affix_file", "", "File containing street affixes"),
    DimeHandRow::string("grammar_file", "", "File containing the street grammar"),
    DimeHandRow::string("affix_alias_file", "", "File containing aliases for the affix strings"),
    DimeHandRow::string("stem_alias_file", "", "File containing aliases for street stems"),
};

// Stands below both tables, which its two parser calls use, because statics of one source file are
// initialised from top to bottom.
[[maybe_unused]] const bool kRegistered = dime_register_options(DimeStreetMethod::NAME, DimeStreetRecallOptions::build_parser(), DimeStreetRecallOptions::recall_parser());

}  // namespace

AceOptionsParser* DimeStreetRecallOptions::recall_parser() {
    return dime_options_parser<kStreetRows>(DIME_WITH_PRIMARY);
}

AceOptionsParser* DimeStreetRecallOptions::build_parser() {
    return dime_options_parser<kStreetBuildRows>(DIME_NO_PRIMARY);
}

int DimeStreetRecallOptions::configure(const char* options, AceReporter* rep) {
    return DIME_RECALL_OPTIONS_CONFIGURE(recall_parser(), kStreetRows, &primaryOptions, options, rep);
}

// Mirrors save(): tag, primary options, affix weight, edit limit. Only version 0 of the tag is
// accepted. The two numbers go through locals, so a file that ends early leaves affix_weight and
// max_edits as they were, although primaryOptions has been read by then.
int DimeStreetRecallOptions::read(AceFile* file) {
    AceBoundedReader in(file);
    if (!in.fits_at(1, 4, 4) || file->get_magic("STROP") != 0)
        return ACE_FAILED("version = file->get_magic(\"STROP\")", -1);
    if (primaryOptions.read(file) < 0) return ACE_FAILED("primaryOptions.read(file)", -1);
    int32_t weight = 0, edits = 0;
    if (!in.get_int(&weight) || !in.get_int(&edits)) return ACE_FAILED("recallOpts.read(file)", -1);
    affix_weight = weight;
    max_edits = edits;
    return 0;
}

int DimeStreetRecallOptions::save(AceFile* file) const {
    DIME_OPTIONS_SAVE_HEAD(file, "STROP", primaryOptions);
    file->put_int(affix_weight);
    file->put_int(max_edits);
    return 0;
}

// ---- Construction and configuration ----

DimeStreetMethod::DimeStreetMethod() {
    set_default_map();
}

// Used by the constructor and by configure_build_options when no map is given. If the
// configuration does not compile, autoMap is set up from null instead, and that still counts as
// success unless it fails as well.
int DimeStreetMethod::set_default_map() {
    // Letters and digits, case folded, umlauts expanded; everything else
    // separates words, as the street parser reads names by default.
    TeraMapConfig config("utf-8");
    config.set_tokens("0-9A-Z");
    config.map_upper();
    config.expand_umlauts();
    std::unique_ptr<TeraMap> map(config.compile());
    if (!map) return autoMap.copy_construct(nullptr) < 0 ? -1 : 0;
    return autoMap.copy(map.get());
}

DimeStreetMethod::~DimeStreetMethod() {
    free_alias_maps();
    free_affixes();
}

void DimeStreetMethod::free_alias_maps() {
    // The pointers are reset because null means "no such map" to alias_bits() and the alias
    // accessors, and because make() and clean() can call this repeatedly.
    for (AceIdMap** m : {&affixAliasMap, &stemAliasMap, &revAffixAliasMap, &revStemAliasMap}) {
        delete *m;
        *m = nullptr;
    }
}

void DimeStreetMethod::free_affixes() {
    // A mapped array lies inside the mapped file and is not ours to free; otherwise it is released
    // through AceMem, matching the allocation in make(). The flag mapped is not reset here, so
    // whoever sets affixByBaseId must set mapped along with it, as make() and read() do.
    if (!mapped) AceMem::operator delete(affixByBaseId);
    affixByBaseId = nullptr;
}

// Enabling without an extension prints "Street method has no instant
// extension.\n" to the default reporter and gives -1 (flag unchanged).
int DimeStreetMethod::set_instant_enabled(bool value) {
    return dime_switch_instant(value, ext != nullptr, &instantEnabled, "Street method has no instant extension.\n");
}

// Makes the extension over mem (replacing an earlier one). 0.
int DimeStreetMethod::instant_extend(AceFileMapMem* mem, unsigned first_base_id, int) {
    if (!mem) return ACE_FAILED("mem", 0);
    // stemStrings.count becomes the first instant stem id: smaller ids are built stems, larger or
    // equal ones belong to the extension. The method must therefore be built or read before it is
    // extended, as a later change of the count would shift that border under the ids already given
    // out.
    make_extension(mem, first_base_id, stemStrings.count, &autoMap);
    return 0;
}

// Parses street and records it under entry id; new stems get their
// aliases. The entry id, or -1 without an extension or on failure.
int DimeStreetMethod::add_instant_item(unsigned base_id, const char* text, AceReporter* rep) {
    if (!ext) return ACE_FAILED("instExt", 0);
    if (!text) return ACE_FAILED("street", 0);
    // The name runs through the same parser as in make(), so the stem cut out here can match a
    // built one. The first reading supplies stem and affix. A name without any reading is its own
    // stem and gets no affix.
    TeraStreetGraph graph(text);
    streetParser.parse(&graph, rep);
    AceAttach scratch;
    DimeStreetRecord record;
    record.street = text;
    TeraStreetPath* paths = nullptr;
    const int n = graph.is_empty() ? 0 : graph.collect_paths(&paths, &scratch, pruneAny);
    std::string stem = text;
    if (n > 0) {
        stem = path_stem(paths[0], &scratch);
        const char* affix = paths[0].affix_text(&scratch);
        record.affix = affix;
        if (affix && *affix) {
            int count = 0;
            const unsigned* infos = nullptr;
            // The affix is looked up in the built affix automaton and the first id is taken. An
            // unknown affix leaves affix_id at -1, and the entry is recorded all the same.
            if (affixAuto.get_infos(affix, &count, &infos) > 0 && count > 0 && infos)
                record.affix_id = static_cast<int>(infos[0]);
        }
    }
    record.stem = scratch.strdup(stem.c_str(), -1);
    record.stem_id = find_stem_id(record.stem);
    // This must be noted before add_entry, which gives an unknown stem its id; asked afterwards,
    // the stem would be found and its aliases would never be made.
    const bool newStem = record.stem_id < 0;
    if (ext->add_entry(&record, base_id) < 0) return -1;
    if (newStem && n > 0) {
        // A stem that was already known is skipped, as its aliases were made when it first came
        // in. Abbreviations are added to the graph only now, so that paths[0] above was a reading
        // of the name as written; the second collect_paths also returns the shortened readings
        // with their penalties.
        TeraStreetAliasMaker maker = alias_maker();
        maker.add_abbreviations(&graph);
        TeraStreetPath* all = nullptr;
        const int m = graph.collect_paths(&all, &scratch, pruneAny);
        for (int i = 0; i < m; ++i) {
            const std::string alias = path_stem(all[i], &scratch);
            if (ext->add_stem_alias(record.stem, alias.c_str(), all[i].penalty) < 0) return -1;
        }
    }
    return static_cast<int>(base_id);
}

// The single place where build options become alias settings, shared by make() and
// add_instant_item, so that built and instant stems get aliases by the same rules. Base penalties
// above 254 are cut to 255, for example 300 to 255, while the step penalties pass through
// unchanged.
TeraStreetAliasMaker DimeStreetMethod::alias_maker() const {
    TeraStreetAliasMaker maker;
    maker.abbreviation_penalty = abbrevPenalty <= 254 ? abbrevPenalty : 255;
    maker.abbreviation_step = abbrevStepPenalty;
    maker.skip_penalty = skipPenalty <= 254 ? skipPenalty : 255;
    maker.skip_step = skipStepPenalty;
    maker.combined = unifiedEdge;
    maker.single_skip = lastStemOnly;
    maker.enumeration = pruneAny;
    return maker;
}

// Takes over recall options and nothing of the built data. Type and magic are checked before the
// first assignment, so a refused call leaves this method's options untouched.
int DimeStreetMethod::reconfigure(const DastBaseMethod* other) {
    const auto* street = dynamic_cast<const DimeStreetMethod*>(other);
    if (!street || other->magic() != magic())
        return ACE_FAILED("recallOpts.configure(&(street_meth->recallOpts))", -1);
    recallOpts.primaryOptions = street->recallOpts.primaryOptions;
    recallOpts.affix_weight = street->recallOpts.affix_weight;
    recallOpts.max_edits = street->recallOpts.max_edits;
    return 0;
}

// A null map keeps letters and digits, case folded, as the street parser
// does by default.
int DimeStreetMethod::configure_build_options(const char* options, const TeraMap* map) {
    // Has to run before make(), which takes the flags, penalties, file names and character map
    // from the members set here. Empty file names are stored as null, since make() tests for null
    // to decide whether a file is used.
    AceOptionsParser* parser = DimeStreetRecallOptions::build_parser();
    DIME_BUILD_OPTIONS_PARSE(parser, options, "parse_options(config_string)");
    lastStemOnly = parser->get_flag_value("alias_last_stem_only") != 0;
    unifiedEdge = parser->get_flag_value("alias_unified_edge") != 0;
    pruneAny = parser->get_flag_value("prune_any") != 0;
    abbrevPenalty = parser->get_int_value("abbrev_penalty");
    skipPenalty = parser->get_int_value("skip_penalty");
    skipStepPenalty = parser->get_int_value("skip_step_penalty");
    abbrevStepPenalty = parser->get_int_value("abbrev_step_penalty");
    const int legacyAbbrev = parser->get_int_value("alias_abbrev_penalty");
    // A legacy value replaces both the penalty and its step and wins over the newer options. With
    // abbrev_penalty 10, abbrev_step_penalty 8 and alias_abbrev_penalty 5, both end up as 5.
    if (legacyAbbrev != -1) abbrevPenalty = abbrevStepPenalty = legacyAbbrev;
    const int legacySkip = parser->get_int_value("alias_skip_penalty");
    if (legacySkip != -1) skipPenalty = skipStepPenalty = legacySkip;
    const char* affix = parser->get_string_value("affix_file");
    const char* grammar = parser->get_string_value("grammar_file");
    parserConfig.set(affix && *affix ? affix : nullptr, grammar && *grammar ? grammar : nullptr);
    affixAliasFile = dime_nonempty_copy(parser->get_string_value("affix_alias_file"), &lat);
    stemAliasFile = dime_nonempty_copy(parser->get_string_value("stem_alias_file"), &lat);
    // A given map is copied, so the method does not depend on the caller's object afterwards.
    // Affix grouping, parser tags and both automata use this one map, which keeps names and
    // queries folded alike.
    if (map ? autoMap.copy(map) < 0 : set_default_map() < 0) {
        ACE_FAILED("autoMap.copy(map)", -1);
        return ACE_FAILED("init(map)", -1);
    }
    return 0;
}

// ---- Build ----

namespace {

// One parsed street of the build.
struct ParsedStreet {
    // Graphs are held until the index pass because stems get their ids only after all streets have
    // been parsed; each graph is then walked a second time.
    std::unique_ptr<TeraStreetGraph> graph;
    unsigned id;
};

// The (first, second, value) triples of an alias file.
template <class F>
void for_each_alias(const char* path, F&& f) {
    // A file that cannot be opened yields no triples and no error. Reading ends at the first
    // result of 0 or less, and a triple lacking either string is passed over. The callback
    // receives copies, so it may keep the strings while the reader moves on.
    TeraAliasFileReader reader(path);
    if (!reader.is_open()) return;
    char *first = nullptr, *second = nullptr;
    int penalty = 0;
    int64_t location = 0;
    while (reader.next_alias(&first, &second, &penalty, &location) > 0)
        if (first && second) f(std::string(first), std::string(second), penalty);
}

// Adds both sides of every alias of the file at path (none for null) to words.
void add_alias_words(const char* path, std::set<std::string>* words) {
    // Words that occur only in an alias file need ids as well: without them the later lookup of
    // either side would fail and the alias would be dropped.
    if (!path) return;
    for_each_alias(path, [&](const std::string& a, const std::string& b, int) {
        words->insert(a);
        words->insert(b);
    });
}

}  // namespace

// Works in dependent stages: affix table, parser, reading and parsing the streets, name store,
// stem table, entry index, automata. Ids are positions in sorted tables, so a table must be
// complete before anything refers to its ids. The character map and parser settings come from
// configure_build_options.
int DimeStreetMethod::make(TeraReader* reader, int, AceReporter* rep, const char*) {
    if (!reader) return ACE_FAILED("reader", 0);
    AceAttach scratch;
    const int numStemsBefore = 0;
    (void)numStemsBefore;
    free_alias_maps();
    free_affixes();
    baseIdByStem.clear();

    // Affixes and their aliases.
    std::set<std::string> affixSet;
    {
        std::vector<char*> lines;
        if (parserConfig.affix_path) parserConfig.read_affix_lines(&lines, &scratch);
        // Empty lines and lines starting with # are not affixes. The line pointers live in
        // scratch, and the set takes copies of them.
        for (char* line : lines)
            if (line && *line && *line != '#') affixSet.insert(line);
    }
    add_alias_words(affixAliasFile, &affixSet);
    const std::vector<std::string> affixes = sorted_with_empty(&affixSet);
    if (make_index(&affixStrings, affixes, rep) < 0) return ACE_FAILED("affixStrings.make", -1);
    // Spellings that the map folds together share one key. With the table "", "ST", "st" and a
    // case-folding map, ids 1 and 2 sit under the same key. Id 0 is left out, so the reserved
    // empty string is never taken as an affix.
    std::map<std::string, std::vector<unsigned>> affixTree;  // mapped form -> affix ids
    for (size_t i = 1; i < affixes.size(); ++i) {
        const char* m = autoMap.map_string(affixes[i].c_str(), 1, &scratch);
        affixTree[m ? m : ""].push_back(static_cast<unsigned>(i));
    }
    PairLists affixForward(affixes.size()), affixReverse(affixes.size());
    if (affixAliasFile)
        for_each_alias(affixAliasFile, [&](const std::string& a, const std::string& b, int value) {
            const char* ma = autoMap.map_string(a.c_str(), 1, &scratch);
            const char* mb = autoMap.map_string(b.c_str(), 1, &scratch);
            auto f = affixTree.find(ma ? ma : "");
            auto s = affixTree.find(mb ? mb : "");
            if (f == affixTree.end() || s == affixTree.end() || f == s) return;
            // Each spelling of one side is paired with each spelling of the other. With ids 1, 2
            // for the first word and 5 for the second, the forward list of 5 gets 1 and 2, and the
            // reverse lists of 1 and 2 each get 5. Two words with the same folded form were
            // skipped above, as they would be aliases of themselves.
            for (unsigned sid : s->second)
                for (unsigned fid : f->second) {
                    add_pair(&affixForward, sid, fid, value);
                    add_pair(&affixReverse, fid, sid, value);
                }
        });
    // Both maps are created even without an alias file, so after a full build alias_bits() reports
    // all four maps and save() writes them.
    affixAliasMap = new AceIdMap;
    revAffixAliasMap = new AceIdMap;
    if (build_id_map(affixAliasMap, affixForward) < 0 || build_id_map(revAffixAliasMap, affixReverse) < 0)
        return ACE_FAILED("affixAliasMap->build", -1);

    // The parser.
    const int mode = pruneAny ? 1 : 0;
    if (parserConfig.affix_path || parserConfig.grammar_path) {
        if (streetParser.configure(&parserConfig, mode, rep) < 0)
            return ACE_FAILED("streetParser.configure", -1);
    } else {
        // Without affix or grammar file the parser falls back to its cleared state. The mode is
        // set after clear(), so that clearing cannot undo it; in the other branch configure()
        // receives it.
        streetParser.clear();
        streetParser.mode = mode;
    }
    // Comes after the parser settings and before the first parse, so that the streets below are
    // read with the tags of this configuration.
    if (streetParser.build_tag_automaton(&autoMap, rep) < 0) return ACE_FAILED("build_tag_automaton", -1);

    // Reading street data.
    std::vector<ParsedStreet> streets;
    {
        char* text = nullptr;
        unsigned info = 0;
        int64_t location = 0;
        int rc;
        uint64_t top = 0;
        // Ids may come in any order and with gaps; numBaseIds is the highest id plus one, so ids 0
        // and 5 give 6 entries, and no streets give 0. The sum is formed in 64 bits because id
        // 0xFFFFFFFF plus one would wrap to 0. The limit keeps the count within the signed int
        // that save() writes and read() checks.
        while ((rc = reader->next(&text, &info, &location)) > 0) {
            auto graph = std::make_unique<TeraStreetGraph>(text ? text : "");
            streetParser.parse(graph.get(), rep);
            streets.push_back({std::move(graph), info});
            top = std::max<uint64_t>(top, uint64_t(info) + 1);
        }
        if (rc < 0) return ACE_FAILED("reader->next(&string, &info, &location)", rc);
        if (top > 0x7FFFFFFFull) return ACE_FAILED("numBaseIds", top);
        numBaseIds = static_cast<uint32_t>(top);
    }

    // The street names by entry id: every line starts empty and each entry
    // sets only its own, so ids read out of order keep their names.
    stringStore.release();
    if (stringStore.reset(numBaseIds, 16) < 0) return ACE_FAILED("stringStore.reset", -1);
    for (const ParsedStreet& s : streets)
        if (stringStore.set_line(s.id, s.graph->name, 0) < 0) return ACE_FAILED("stringStore.set_line", s.id);
    stringStore.optimize(nullptr);

    // Stems: alias tokens, then every path's stem.
    TeraStreetAliasMaker maker = alias_maker();
    std::set<std::string> stemSet;
    // These three vectors go by position in streets, not by entry id, which may have gaps.
    std::vector<std::string> mainStem(streets.size());
    std::vector<bool> hasMain(streets.size(), false);
    std::vector<std::vector<std::pair<std::string, int>>> aliasStems(streets.size());
    for (size_t i = 0; i < streets.size(); ++i) {
        TeraStreetGraph* g = streets[i].graph.get();
        // This changes the stored graph for good: the index pass below meets the abbreviated
        // readings again and has to filter them out by penalty.
        if (!g->is_empty()) maker.add_abbreviations(g);
        TeraStreetPath* paths = nullptr;
        AceAttach pathMem;
        const int n = g->is_empty() ? 0 : g->collect_paths(&paths, &pathMem, pruneAny);
        // A name without a reading is its own stem. It gets no main stem here, so no aliases are
        // derived from it, but the index pass files the entry under the whole name.
        if (n <= 0) {
            stemSet.insert(g->name);
            continue;
        }
        for (int p = 0; p < n; ++p) {
            std::string stem = path_stem(paths[p], &pathMem);
            stemSet.insert(stem);
            // A plain reading supplies the stem that aliases are tied to; the others are kept with
            // their penalty until ids exist. All of them go into stemSet, so an alias has an id
            // even if no street uses it as its own stem.
            if (paths[p].is_plain()) {
                mainStem[i] = stem;
                hasMain[i] = true;
            } else {
                aliasStems[i].emplace_back(stem, paths[p].penalty);
            }
        }
    }
    add_alias_words(stemAliasFile, &stemSet);
    const std::vector<std::string> stems = sorted_with_empty(&stemSet);
    if (make_index(&stemStrings, stems, rep) < 0) return ACE_FAILED("stemStrings.make", -1);
    PairLists stemForward(stems.size()), stemReverse(stems.size());
    if (stemAliasFile)
        for_each_alias(stemAliasFile, [&](const std::string& a, const std::string& b, int value) {
            // Stems from the alias file are matched byte for byte, unlike affixes, which are
            // matched by folded form. The test also rejects id 0, the empty stem. These aliases
            // have a direction: the forward list of the second stem names the first, and the
            // reverse list of the first names the second.
            const int f = find_sorted_string(stems, a), s = find_sorted_string(stems, b);
            if (f <= 0 || s <= 0 || f == s) return;
            add_pair(&stemForward, s, f, value);
            add_pair(&stemReverse, f, s, value);
        });
    for (size_t i = 0; i < streets.size(); ++i) {
        if (!hasMain[i]) continue;
        const int m = find_sorted_string(stems, mainStem[i]);
        if (m < 0) continue;
        for (const auto& [alias, penalty] : aliasStems[i]) {
            const int x = find_sorted_string(stems, alias);
            if (x < 0 || x == m) continue;
            // Aliases derived from a street hold both ways, so each map receives both directions.
            // With main stem 4, alias 9 and penalty 10, list 9 gets 4, 10 and list 4 gets 9, 10,
            // in the forward and the reverse map alike. Pairs are not merged: two streets with the
            // same stem and alias append them twice.
            for (PairLists* lists : {&stemForward, &stemReverse}) {
                add_pair(lists, x, m, penalty);
                add_pair(lists, m, x, penalty);
            }
        }
    }
    stemAliasMap = new AceIdMap;
    revStemAliasMap = new AceIdMap;
    if (build_id_map(stemAliasMap, stemForward) < 0 || build_id_map(revStemAliasMap, stemReverse) < 0)
        return ACE_FAILED("stemAliasMap->build", -1);

    // Index the streets: stem entries and affixes from the first plain path.
    affixByBaseId = static_cast<int32_t*>(AceMem::operator new(sizeof(int32_t) * std::max(1u, numBaseIds)));
    mapped = false;
    std::fill(affixByBaseId, affixByBaseId + numBaseIds, -1);
    std::vector<std::vector<unsigned>> entriesByStem(stems.size());
    for (const ParsedStreet& s : streets) {
        TeraStreetGraph* g = s.graph.get();
        TeraStreetPath* paths = nullptr;
        AceAttach pathMem;
        const int n = g->is_empty() ? 0 : g->collect_paths(&paths, &pathMem, pruneAny);
        std::string stem, affix;
        bool found = false;
        if (n <= 0) {
            stem = g->name;
            found = true;
        } else {
            for (int p = 0; p < n && !found; ++p) {
                // Readings with a penalty are the shortened ones added by the alias maker; the
                // entry must be filed under a stem of the name as written. The shortened stems
                // reach it through the alias map instead.
                if (paths[p].penalty != 0) continue;
                stem = path_stem(paths[p], &pathMem);
                affix = paths[p].affix_text(&pathMem);
                found = true;
            }
        }
        // A street whose readings all carry a penalty is filed under no stem, and its affix stays
        // -1.
        if (!found) continue;
        const int stemId = find_sorted_string(stems, stem);
        if (stemId >= 0) entriesByStem[stemId].push_back(s.id);
        if (!affix.empty()) {
            const char* m = autoMap.map_string(affix.c_str(), 1, &pathMem);
            // Of several spellings with the same folded form the first id stands for all, so
            // get_affix_id may lead to a spelling other than the one in the name. With ids 1 and 2
            // under one key, the entry gets 1.
            auto it = affixTree.find(m ? m : "");
            if (it != affixTree.end() && !it->second.empty())
                affixByBaseId[s.id] = static_cast<int32_t>(it->second[0]);
        }
    }
    // The graphs are not used after this point; dropping them returns their memory before the maps
    // and automata are built.
    streets.clear();
    {
        // Keys are stem ids and values are entry ids, without penalties, unlike the alias maps
        // built by the same helper. The reverse direction is needed by get_stem_id, which goes
        // from an entry back to its stem.
        PairLists lists(entriesByStem.begin(), entriesByStem.end());
        if (build_id_map(&baseIdByStem, lists) < 0) return ACE_FAILED("baseIdByStem.build", -1);
        if (baseIdByStem.numKeys > 0 && baseIdByStem.build_reverse() < 0)
            return ACE_FAILED("baseIdByStem.build_reverse()", -1);
    }

    // The automata.
    TeraAliasMap affixAliases(affixAliasMap), stemAliases(stemAliasMap);
    AutomatonBuilder affixBuilder(&affixStrings, &affixAliases);
    if (affixBuilder.build_automaton(&affixAuto, &autoMap, rep) < 0)
        return ACE_FAILED("affix_builder.build_automaton(&affixAuto, &autoMap, rep)", -1);
    AutomatonBuilder stemBuilder(&stemStrings, &stemAliases);
    if (stemBuilder.build_automaton(&stemAuto, &autoMap, rep) < 0)
        return ACE_FAILED("stem_builder.build_automaton(&stemAuto, &autoMap, rep)", -1);
    return 0;
}

// Drops the built data and the parser setup, but keeps the character map, penalties, flags, alias
// file names, recall options and any extension. numBaseIds goes to 0 together with the affix
// array, so an accessor never sees a count without its array.
int DimeStreetMethod::clean() {
    stemAuto.clean();
    affixAuto.clean();
    stringStore.release();
    affixStrings.release();
    stemStrings.release();
    free_alias_maps();
    baseIdByStem.clear();
    free_affixes();
    numBaseIds = 0;
    parserConfig.set(nullptr, nullptr);
    streetParser.clear();
    return 0;
}

int64_t DimeStreetMethod::alias_bits() const {
    // One bit per existing map: all four give 15, the two affix maps alone give 5. read() tests
    // the same bits, so their values are part of the stored form.
    return (affixAliasMap ? 1 : 0) | (stemAliasMap ? 2 : 0) | (revAffixAliasMap ? 4 : 0) |
           (revStemAliasMap ? 8 : 0);
}

// ---- Stored form ----

int DimeStreetMethod::save(AceFile* file) {
    // The order of writes is the format: read() takes the parts in exactly this sequence. The
    // alias bits come first because they tell the reader which maps follow. Entries held by the
    // extension are not written.
    if (!file) return ACE_FAILED("file", 0);
    file->put_int64(alias_bits());
    file->scan_part("Configuration of method");
    if (autoMap.save(file) < 0) return ACE_FAILED("autoMap.save(file)", -1);
    if (parserConfig.save(file) < 0) return ACE_FAILED("parserConfig.save(file)", -1);
    if (streetParser.save(file) < 0) return ACE_FAILED("streetParser.save(file)", -1);
    file->put_int(abbrevPenalty);
    file->put_int(skipPenalty);
    file->put_int(skipStepPenalty);
    file->put_int(abbrevStepPenalty);
    file->put_char(lastStemOnly);
    file->put_char(unifiedEdge);
    file->put_char(pruneAny);
    file->put_string(stemAliasFile);
    file->put_string(affixAliasFile);
    file->put_int(static_cast<int>(numBaseIds));
    file->scan_part("Stem automaton");
    if (stemAuto.save_with_magic(file) < 0) return ACE_FAILED("stemAuto.save(file)", -1);
    if (affixAuto.save_with_magic(file) < 0) return ACE_FAILED("affixAuto.save(file)", -1);
    file->scan_part("String store");
    if (stringStore.save_with_magic(file) < 0) return ACE_FAILED("stringStore.save(file)", -1);
    if (affixStrings.save_with_magic(file) < 0) return ACE_FAILED("affixStrings.save(file)", -1);
    if (stemStrings.save_with_magic(file) < 0) return ACE_FAILED("stemStrings.save(file)", -1);
    file->scan_part("Alias Maps");
    if (affixAliasMap && affixAliasMap->save(file) < 0) return ACE_FAILED("affixAliasMap->save(file)", -1);
    if (stemAliasMap && stemAliasMap->save(file) < 0) return ACE_FAILED("stemAliasMap->save(file)", -1);
    if (revAffixAliasMap && revAffixAliasMap->save(file) < 0)
        return ACE_FAILED("revAffixAliasMap->save(file)", -1);
    if (revStemAliasMap && revStemAliasMap->save(file) < 0)
        return ACE_FAILED("revStemAliasMap->save(file)", -1);
    file->scan_part("Hit Lists");
    // The size is in bytes, four per entry, and is widened before multiplying because a large
    // entry count times 4 does not fit in 32 bits. read() must request the array with the same
    // final argument.
    file->put_arr(int64_t(numBaseIds) * 4, affixByBaseId, 8);
    if (baseIdByStem.save(file) < 0) return ACE_FAILED("baseIdByStem.save(file)", -1);
    file->scan_part("Recall options");
    if (recallOpts.save(file) < 0) return ACE_FAILED("recallOpts.save(file)", -1);
    return 0;
}

// Everything old is released first, then the parts are taken in the order of save(). After a
// failure the parts read so far stay in place until the next clean(). Exceptions from the part
// readers are reported and turned into a failed return, so callers have one kind of error to
// handle.
int DimeStreetMethod::read(AceFile* file) {
    if (!file) return ACE_FAILED("file", 0);
    const bool isMapped = file->is_mapped();
    if (clean() < 0) return ACE_FAILED("clean()", -1);
    AceBoundedReader in(file);
    try {
        int64_t bits = 0;
        if (!in.get_int64(&bits) || bits < 0 || bits > 15) return ACE_FAILED("alias map bits", bits);
        if (autoMap.read(file) < 0) return ACE_FAILED("autoMap.read(file)", -1);
        if (parserConfig.read(file) < 0) return ACE_FAILED("parserConfig.read(file)", -1);
        if (streetParser.read(file) < 0) return ACE_FAILED("streetParser.read(file)", -1);
        int32_t pen[4];
        for (int32_t& p : pen)
            if (!in.get_int(&p)) return ACE_FAILED("penalties", -1);
        abbrevPenalty = pen[0];
        skipPenalty = pen[1];
        skipStepPenalty = pen[2];
        abbrevStepPenalty = pen[3];
        if (!in.fits(3, 1)) return ACE_FAILED("flags", -1);
        lastStemOnly = file->get_char() != 0;
        unifiedEdge = file->get_char() != 0;
        pruneAny = file->get_char() != 0;
        stemAliasFile = dime_nonempty_copy(file->get_string_attach(&lat), &lat);
        affixAliasFile = dime_nonempty_copy(file->get_string_attach(&lat), &lat);
        int32_t count = 0;
        // The count is held in a local until the affix array has been read. If a part in between
        // fails, numBaseIds is still the 0 left by clean().
        if (!in.get_int(&count) || count < 0) return ACE_FAILED("numBaseIds", count);
        if (stemAuto.read(file) < 0) return ACE_FAILED("stemAuto.read(file)", -1);
        if (affixAuto.read(file) < 0) return ACE_FAILED("affixAuto.read(file)", -1);
        if (stringStore.read(file) < 0) return ACE_FAILED("stringStore.read(file)", -1);
        if (affixStrings.read(file) < 0) return ACE_FAILED("affixStrings.read(file)", -1);
        if (stemStrings.read(file) < 0) return ACE_FAILED("stemStrings.read(file)", -1);
        const struct {
            int bit;
            AceIdMap** map;
            const char* text;
        } maps[] = {{1, &affixAliasMap, "affixAliasMap->read(file)"},
                    {2, &stemAliasMap, "stemAliasMap->read(file)"},
                    {4, &revAffixAliasMap, "revAffixAliasMap->read(file)"},
                    {8, &revStemAliasMap, "revStemAliasMap->read(file)"}};
        for (const auto& m : maps) {
            // A map whose bit is not set stays null, as clean() left it. The new map is stored in
            // its member before it is read, so that free_alias_maps() also releases one whose
            // reading failed.
            if (!(bits & m.bit)) continue;
            *m.map = new AceIdMap;
            if ((*m.map)->read(file) < 0) return ACE_FAILED(m.text, -1);
        }
        // The affix array is checked against the bytes left before it is
        // taken, so a damaged count cannot read past the file.
        int32_t* affix = nullptr;
        if (!in.get_array(&affix, count, 8)) return ACE_FAILED("affixByBaseId", count);
        if (count > 0 && !affix) return ACE_FAILED("affixByBaseId", count);
        // The origin of the array is recorded with the pointer, since free_affixes() decides by it
        // whether to release the memory.
        mapped = isMapped;
        affixByBaseId = affix;
        numBaseIds = static_cast<uint32_t>(count);
        if (baseIdByStem.read(file) < 0) return ACE_FAILED("baseIdByStem.read(file)", -1);
        if (recallOpts.read(file) < 0) return ACE_FAILED("recallOpts.read(file)", -1);
        // Stored ids must stay inside the stored tables.
        const int numAffixes = static_cast<int>(affixStrings.count);
        // The value -1 is allowed and means "no affix". The upper bound matters because
        // cache_affixes sizes its cache by the number of affix strings and then looks entries up
        // by these ids.
        for (uint32_t i = 0; i < numBaseIds; ++i)
            if (affixByBaseId[i] < -1 || affixByBaseId[i] >= numAffixes) return ACE_FAILED("affix id", i);
    } catch (const AceException& e) {
        e.print(AceReporter::follow_default());
        return ACE_FAILED("streetMethod.read(file)", -1);
    }
    return 0;
}

// ---- Entry access ----

int DimeStreetMethod::get_affix_id(unsigned entry) const {
    // Entries below numBaseIds are answered from the built data alone; higher ids go to the
    // extension, and only while instant data is switched on. get_stem_id and show() draw the same
    // line.
    if (entry < numBaseIds) return affixByBaseId ? affixByBaseId[entry] : -1;
    if (instant_on()) return ext->get_affix_id(entry);
    return -1;
}

int DimeStreetMethod::get_stem_id(unsigned entry) const {
    if (entry >= numBaseIds) return instant_on() ? ext->get_stem_id(entry) : -1;
    unsigned stem = baseIdByStem.reverse_lookup(entry);
    // A map whose only value is 0 answers no reverse lookup; its keys are
    // searched instead (this is the base of a single entry).
    if (stem == 0xFFFFFFFFu && baseIdByStem.maxValue == 0)
        for (unsigned k = 0; k < baseIdByStem.numKeys && stem == 0xFFFFFFFFu; ++k)
            if (baseIdByStem.get_values(k).count > 0) stem = k;
    return stem == 0xFFFFFFFFu ? -1 : static_cast<int>(stem);
}

const char* DimeStreetMethod::get_affix_string(int affix, AceAttach* arena) const {
    if (affix == 0) return "";
    if (affix < 0 || static_cast<unsigned>(affix) >= affixStrings.count) return nullptr;
    return affixStrings.get_line(affix, arena);
}

const char* DimeStreetMethod::get_stem_string(int stem, AceAttach* arena) const {
    if (stem == 0) return "";
    if (stem < 0) return nullptr;
    // The stem count is the border between the two id ranges: ids from there on are instant stems.
    // With instant data off they give null, not an empty string.
    if (static_cast<unsigned>(stem) < stemStrings.count) return stemStrings.get_line(stem, arena);
    return instant_on() ? ext->get_stem_string(static_cast<unsigned>(stem), arena) : nullptr;
}

int DimeStreetMethod::find_stem_id(const char* stem) const {
    if (!stem) return -1;
    int count = 0;
    const unsigned* infos = nullptr;
    // Built stems come first, so a name known to the build never gets a second, instant id. The
    // extension is asked even while instant data is switched off, because add_instant_item relies
    // on this call to recognise instant stems added earlier.
    if (stemAuto.get_infos(stem, &count, &infos) > 0 && count > 0 && infos && infos[0] != 0xFFFFFFFFu)
        return static_cast<int>(infos[0]);
    return ext ? ext->find_stem_id(stem) : -1;
}

AceIdValues DimeStreetMethod::get_affix_aliases(int affix) const {
    if (!revAffixAliasMap || affix < 0) return {0, nullptr};
    return revAffixAliasMap->get_values(static_cast<unsigned>(affix));
}

AceIdValues DimeStreetMethod::get_stem_aliases(int stem, AceAttach* arena) const {
    if (!revStemAliasMap || stem < 0) return {0, nullptr};
    const AceIdValues main = revStemAliasMap->get_values(static_cast<unsigned>(stem));
    if (!arena || !instant_on()) return main;
    int32_t* pairs = nullptr;
    // Counts differ in unit: n counts pairs of id and penalty, while main.count counts single
    // numbers. With main.count 4 and n 3 the joined list holds 4 + 2 * 3 = 10 numbers. It lives in
    // the arena; if it cannot be made, the built aliases alone are returned.
    const int n = ext->stemAuto.get_aliases(stem, &pairs, arena);
    if (n <= 0 || !pairs) return main;
    const unsigned total = main.count + 2 * static_cast<unsigned>(n);
    auto* joined = static_cast<unsigned*>(arena->malloc(static_cast<int64_t>(total) * sizeof(unsigned)));
    if (!joined) return main;
    if (main.count) std::memcpy(joined, main.values, main.count * sizeof(unsigned));
    for (int i = 0; i < 2 * n; ++i) joined[main.count + unsigned(i)] = static_cast<unsigned>(pairs[i]);
    return {total, joined};
}

bool DimeStreetMethod::ends_with(const char* text, unsigned entry) const {
    if (!text) return false;
    AceAttach scratch;
    // Both strings are folded by the method's map before the comparison, so spelling differences
    // the map removes do not count. For "STRASSE" in "HAUPTSTRASSE" the lengths are 7 and 12, and
    // the tail from offset 5 is compared. A text that folds to nothing matches any name that can
    // be folded.
    const char* name = const_cast<DimeStreetMethod*>(this)->show(entry, &scratch);
    if (!name) return false;
    const char* mt = autoMap.map_string(text, 1, &scratch);
    const char* mn = autoMap.map_string(name, 1, &scratch);
    if (!mt || !mn) return false;
    const size_t lt = strlen(mt), ln = strlen(mn);
    return lt <= ln && memcmp(mn + ln - lt, mt, lt) == 0;
}

// Tells an affix at the end of the name from one elsewhere. Without a known affix the score is -1;
// an affix the name does not end with gives 0; otherwise a shorter affix scores higher. "Street"
// has 6 bytes and gives 255 - 6 = 249, and very long affixes stop at 0.
int DimeStreetMethod::affix_completion_score(unsigned entry) const {
    const int affix = get_affix_id(entry);
    if (affix < 0) return -1;
    AceAttach scratch;
    const char* s = get_affix_string(affix, &scratch);
    if (!s) return -1;
    return ends_with(s, entry) ? std::max(0, 255 - static_cast<int>(strlen(s))) : 0;
}

const char* DimeStreetMethod::show(unsigned base_id, AceAttach* arena) {
    if (!arena) return nullptr;
    if (base_id < numBaseIds) return stringStore.get_line(base_id, arena);
    return instant_on() ? ext->get_string(base_id, arena) : nullptr;
}

TeraQuery* DimeStreetMethod::eval(int mode, const char* query, AceReporter*) {
    // The section object below closes this time section when it goes out of scope, so the early
    // returns need no call of their own.
    time_analysis_open("CREATE_STREET_QUERY", 0, ACE_TA_WALL, 1);
    AceTimeSectionEnd section(1);
    if (!query) return nullptr;
    if (mode == DastOptions::EXACT) return new DimeStreetExactQuery(this, query);
    auto* q = new DimeStreetQuery(this, query, mode == DastOptions::COMPLETE);
    // The affix scan is part of preparing the query: if it fails, the query is released here and
    // the caller gets null, never a half prepared object.
    if (q->scan_affixes(this) < 0) {
        q->release();
        return nullptr;
    }
    return q;
}

// ---- Recall ----

int DimeStreetMethod::affix_pos() const {
    // The result tells scan_affixes where affixes may stand: 0 nowhere given by the grammar, 1 in
    // front, 2 at the end, 4 for both.
    const bool pre = streetParser.grammar.starts_with_affix != 0;
    const bool suf = streetParser.grammar.ends_with_affix != 0;
    return pre && suf ? 4 : pre ? 1 : suf ? 2 : 0;
}

// Gives the lowest stem quality that can still reach min_value once the best affix found is
// weighed in. With minimum 160, weight 20 and affix quality 255 it is (16000 - 5100) / 80 = 136.
// Without an affix the formula gives 200, which is capped at 160. Weights of 100 or more are
// caught first, as the divisor would be zero or negative.
int DimeStreetMethod::stem_minimum(int min_value, int affix_weight, int max_qual) {
    if (affix_weight >= 100) return min_value;
    const int m = std::max(0, min_value * 100 - affix_weight * max_qual) / (100 - affix_weight);
    return std::min(min_value, m);
}

int DimeStreetMethod::scan_affixes(TeraScanGraph* graph, int pos, int max_edit, bool complete) {
    // Candidates are left unresolved by the scan, because edges may still be dropped below;
    // resolve() then runs once over what remains. An affix automaton without paths leaves the
    // graph as it came in and counts as success.
    int opts = TeraAutoRecall::DONT_RESOLVE;
    if (pos == 1 || pos == 4) opts |= 0x8000;
    if (pos == 2 || pos == 4) opts |= 0x30000;
    if (complete) opts = (opts & ~0x10000) | 0x1000;
    if (!affixAuto.mainAuto.has_paths()) return 0;
    // When completing with suffixes only, this scan is skipped and scan_complete_suffixes supplies
    // the edges alone. With affixes on both sides both scans run and add to the same graph.
    if (!(complete && pos == 2) &&
        affixAuto.scan(graph, TeraEval::REDUNDANT, opts, max_edit, 50, nullptr, nullptr) < 0)
        return ACE_FAILED("affixAuto.scan(affix_graph, TeraEval::REDUNDANT, opts, max_edit)", -1);
    if (complete && pos != 1 && scan_complete_suffixes(graph, max_edit, opts) < 0)
        return ACE_FAILED("scan_complete_suffixes(affix_graph, max_edit, opts)", -1);
    if (max_edit == 0 && graph->num_nodes > 1) {
        // Exact input: prefixes stand at the first node, suffixes end at the last.
        for (int i = 0; i < graph->num_nodes; ++i) {
            TeraScanGraph::Node* node = graph->get_node(i);
            // link points to the pointer that holds the current edge, so the first edge of a node
            // is removed like any other. After a removal link stays put and already sees the next
            // edge. The next pointer is cleared before delete, so the deletion cannot reach the
            // rest of the list, and num_edges is kept in step.
            TeraScanGraph::Edge** link = &node->edges;
            while (*link) {
                TeraScanGraph::Edge* e = *link;
                const bool drop = (pos == 1 && i != 0) || (pos == 2 && e->target != graph->num_nodes - 1);
                if (drop) {
                    *link = e->next;
                    e->next = nullptr;
                    delete e;
                    --node->num_edges;
                } else {
                    link = &e->next;
                }
            }
        }
    }
    graph->remove_empty_edges();
    graph->compact(0);
    if (affixAuto.resolve(graph) < 0) return ACE_FAILED("affixAuto.resolve(affix_graph)", -1);
    graph->clear_resolved();
    return 0;
}

int DimeStreetMethod::scan_complete_suffixes(TeraScanGraph* graph, int max_edit, int options) {
    // The query split as the affix scan splits it; every tail from a word
    // start to the end may be the beginning of a suffix still being typed.
    TeraSplitter::Result split;
    split.set_text(graph->query ? graph->query : "");
    // The options must be those of the affix scan, so that the nodes of both graphs stand at the
    // same places and the graphs can be merged. A query that cannot be split, or has no tokens,
    // simply has no suffixes and is not an error.
    if (TeraAutoRecall::split_query(&split, options, nullptr, nullptr, affixAuto.get_map()) < 0) return 0;
    if (split.num_tokens < 1 || split.num_splits < 2) return 0;
    auto* tails = new TeraScanGraph(graph->options, graph->query, graph->min_value, graph->num_cands_wanted,
                                    graph->max_dist, graph->default_tag);
    std::unique_ptr<TeraScanGraph, void (*)(TeraScanGraph*)> owned(tails, TeraScanGraph::release);
    if (tails->init(&split, TeraScanGraph::DEFAULT_TAG, 0) < 0)
        return ACE_FAILED("complete_graph.init(&split_res)", -1);
    const int last = tails->num_nodes - 1;
    // With nodes 0, 1 and 2 the tails are 0 to 2 and 1 to 2. Each is recalled as a prefix of an
    // affix; a tail that fails or finds nothing is passed over. The result changes owner only when
    // an edge was made, otherwise r frees it.
    for (int i = 0; i < last; ++i) {
        const char* text = tails->copy_substring(i, last);
        if (!text) continue;
        auto r = std::make_unique<TeraResult>(text, tails->min_value, tails->num_cands_wanted, tails->max_dist,
                                              nullptr);
        if (affixAuto.recall(r.get(), TeraEval::PREFIX, TeraEval::SHORT, options, max_edit, 0, nullptr, 50) < 0 ||
            r->num_cands() <= 0)
            continue;
        TeraScanGraph::Edge* e = tails->new_edge(i, last, text, AFFIX, 0, 0);
        if (e) e->replace_result(r.release());
    }
    // The merge takes over the tails graph, so owned gives it up here; on the earlier returns
    // owned releases it.
    TeraScanGraph::merge_graphs(graph, owned.release());
    return 0;
}

int DimeStreetMethod::scan_stems(TeraScanGraph* graph, const DimeStreetRecallOptions* opts, int max_qual,
                                 bool detect, bool complete) {
    const DimePrimaryRecallOptions& p = opts->primaryOptions;
    // max_qual is the best affix quality already found, so the affix scan has to run before this
    // one; otherwise stems that a good affix would lift over the minimum are cut off here.
    const int minimum = stem_minimum(p.min_value, opts->affix_weight, max_qual);
    auto* stems =
        new TeraScanGraph(TeraScanGraph::NO_ALIAS_STRINGS | (graph->options & TeraScanGraph::CHAR_POSITIONS),
                          graph->query, minimum, p.num_cands, 255, 0);
    std::unique_ptr<TeraScanGraph, void (*)(TeraScanGraph*)> owned(stems, TeraScanGraph::release);
    if (!stemAuto.mainAuto.has_paths() && !instant_on()) return 0;
    const int options = (complete ? 0x1000 : 0) + (detect ? 0 : 0x40C);
    if (stemAuto.scan(stems, TeraEval::REDUNDANT, options, opts->max_edits, 100, nullptr, nullptr) < 0)
        return ACE_FAILED(
            "stemAuto.scan(&stem_graph, TeraEval::REDUNDANT, options, max_edit, 100, &split_res)", -1);
    // In detect mode the alias and resolve steps are left out. Otherwise aliases are added first,
    // so that they are resolved to stem ids together with the stems that were hit.
    if (!detect) {
        for (int i = 0; i < stems->num_nodes; ++i)
            for (TeraScanGraph::Edge* e = stems->nodes[i].edges; e; e = e->next)
                if (e->result && stemAuto.add_aliases(e->result, 0) < 0)
                    return ACE_FAILED("stemAuto.add_aliases(result, 0)", -1);
        if (stemAuto.resolve(stems) < 0) return ACE_FAILED("stemAuto.resolve(&stem_graph)", -1);
    }
    stems->remove_empty_edges();
    // From here the graph holds stem ids, which must become entry ids. With instant data on, built
    // and instant stems are mixed, and the extension resolves both kinds in one pass. Without it
    // the built map is enough; the resolved marks are cleared first because the edges have been
    // resolved once already, to stem ids.
    if (instant_on()) {
        if (ext->scan_stems(stems, opts->max_edits, detect, complete) < 0)
            return ACE_FAILED("instExt->scan_stems(&stem_graph, &split_res, max_edit, detect, complete)", -1);
        if (ext->resolve_stem_graph(stems, &baseIdByStem) < 0)
            return ACE_FAILED("instExt->resolve_stem_graph(&stem_graph, &baseIdByStem)", -1);
    } else {
        stems->clear_resolved();
        if (stems->resolve(&baseIdByStem) < 0) return ACE_FAILED("stem_graph.resolve(&baseIdByStem)", -1);
    }
    // Has to follow the resolve step, since only then do candidates list entries; before it their
    // ids are stems. Stems shared by several streets are what produces the multiple ids.
    split_multi_infos(stems);
    TeraScanGraph::merge_graphs(graph, owned.release());
    return 0;
}

int DimeStreetMethod::cache_affixes(TeraFlexCache* cache, const TeraScanGraph* graph) const {
    // The affix edges hold affix ids: they are cached under their own ids,
    // and only then does the cache look entries up by their affix.
    cache->init(static_cast<unsigned>(affixStrings.count), {});
    if (cache->cache_graph(graph, AFFIX) < 0) return -1;
    // From here on the cache turns an entry id into its affix id. An entry without affix gives -1,
    // which as unsigned is 0xFFFFFFFF and lies beyond the affix ids. Setting this before
    // cache_graph would treat the affix ids on the edges as entry ids.
    cache->index_fn = [this](unsigned id) { return static_cast<unsigned>(get_affix_id(id)); };
    return 0;
}

// Expects stem edges with entry ids and affixes already in the cache. The flex evaluation combines
// the stem with part 1, the affix, and adds the rated entries to result. A graph with fewer than
// two nodes has nothing to rate and leaves result as it is.
int DimeStreetMethod::evaluate(TeraResult* result, TeraScanGraph* graph, TeraFlexCache* cache,
                               bool complete) {
    if (graph->num_nodes < 2) return 0;
    TeraFlexConfig config = dime_street_flex_config(recallOpts.affix_weight, result->min_value, complete);
    config.set_active(1, true);
    config.set_query_side(1, true);
    // A stem over the whole query rates an entry without affix by the stem's
    // own quality: nothing of the query is left for an affix to cover.
    std::map<unsigned, int> stemOnly;
    const int last = graph->num_nodes - 1;
    // Only edges from the first to the last node that carry the stem tag count as covering the
    // whole query. An entry reached by several such edges keeps its best quality: 210 and 230 give
    // 230.
    for (const TeraScanGraph::Edge* e = graph->nodes[0].edges; e; e = e->next) {
        if (e->tag != 0 || e->target != last || !e->result) continue;
        for (const TeraCandGroup* grp = e->result->groups; grp; grp = grp->next)
            for (const TeraCand* c = grp->head; c; c = c->next) {
                const unsigned* infos = nullptr;
                const int n = c->get_infos(&infos);
                for (int k = 0; k < n; ++k)
                    if (has_no_affix(infos[k]))
                        stemOnly[infos[k]] = std::max(stemOnly[infos[k]], int(grp->quality));
            }
    }
    TeraFlexEval flex(&config);
    flex.set_window(graph, 0);
    flex.set_part_cache(cache, 1);
    if (flex.eval(result, [this](unsigned id, AceAttach* arena) { return show(id, arena); }) < 0)
        return ACE_FAILED("evaluate_flexform(result, graph, cache, affix_weight, complete)", -1);
    // Added after the flex evaluation, and only at or above the result's minimum. The name is
    // placed in the result's own arena, so it lasts as long as the result that points to it.
    for (auto [id, quality] : stemOnly) {
        if (quality < result->min_value) continue;
        unsigned info = id;
        result->add(quality, TeraCand::create(show(id, &result->arena), 1, &info));
    }
    return 0;
}

// Affixes are scanned first, because their best quality sets how weak a stem may be. Both kinds of
// edges then meet in one graph, the affixes go into a cache, and evaluate() rates the entries. The
// graphs stay in owning pointers, so the failure returns release them.
TeraResult* DimeStreetMethod::scan(int mode, const char* query) {
    const DimePrimaryRecallOptions& p = recallOpts.primaryOptions;
    const bool exact = mode == DastOptions::EXACT;
    const bool complete = mode == DastOptions::COMPLETE;
    std::unique_ptr<TeraResult> result(
        exact ? new TeraResult(query, 255, p.num_cands, 1, nullptr)
              : new TeraResult(query, p.min_value, p.num_cands, p.max_dist, nullptr));
    const int maxEdit = exact ? 0 : recallOpts.max_edits;

    auto* affixGraph = new TeraScanGraph(TeraScanGraph::NO_ALIAS_STRINGS, query, 170, 250, 255, AFFIX);
    std::unique_ptr<TeraScanGraph, void (*)(TeraScanGraph*)> affixOwned(affixGraph, TeraScanGraph::release);
    if (scan_affixes(affixGraph, affix_pos(), maxEdit, complete) < 0)
        return dime_failed_ptr<TeraResult>(__FILE__, __LINE__,
                                      "scan_affixes(&affix_graph, affix_pos, auto_max_edit, complete)");
    auto* graph = new TeraScanGraph(TeraScanGraph::NO_ALIAS_STRINGS, query, 160, 5000, 255, 0);
    std::unique_ptr<TeraScanGraph, void (*)(TeraScanGraph*)> owned(graph, TeraScanGraph::release);
    TeraScanGraph::merge_graphs(graph, affixOwned.release());
    // Read after the merge, when the affix edges are in this graph, and before stems are added. A
    // negative answer is raised to 0 below, which leaves the stem minimum at the configured value.
    const int maxQual = graph->max_quality_for_tag(AFFIX);
    // A working copy, so that the exact mode's limits do not leak into the method's own options.
    // In exact mode no edits are allowed and the minimum is 255; with weight 20 and an affix of
    // quality 255 the stem minimum stays (25500 - 5100) / 80 = 255.
    DimeStreetRecallOptions opts;
    opts.primaryOptions = recallOpts.primaryOptions;
    opts.affix_weight = recallOpts.affix_weight;
    opts.max_edits = maxEdit;
    if (exact) opts.primaryOptions.min_value = 255;
    if (scan_stems(graph, &opts, std::max(0, maxQual), false, complete) < 0)
        return dime_failed_ptr<TeraResult>(__FILE__, __LINE__,
                                      "scan_stems(&graph, &recallOpts, max_qual, false, complete)");

    // The cache receives the addresses of these function objects, so they are declared before it
    // and outlive it. The first marks entries without an affix as needing none; the second is
    // attached only for completion, where an affix not yet typed may still earn a score.
    const TeraFlexCache::SatisfiedFn noAffix = [this](unsigned id) { return has_no_affix(id); };
    const TeraFlexCache::AlwaysFn always = [this](unsigned id) { return affix_completion_score(id); };
    TeraFlexCache cache(&noAffix);
    if (cache_affixes(&cache, graph) < 0)
        return dime_failed_ptr<TeraResult>(__FILE__, __LINE__,
                                      "affix_cache.cache_graph(&graph, DimeStreetMethod::AFFIX)");
    if (complete) cache.always_fn = &always;
    if (evaluate(result.get(), graph, &cache, complete) < 0)
        return dime_failed_ptr<TeraResult>(__FILE__, __LINE__,
                                      "evaluate(result, &graph, &affix_cache, affix_weight, complete)");
    return result.release();
}

TeraScanGraph* DimeStreetMethod::detect(int mode, const char* query) {
    time_analysis_open("STREET_DETECT", 0, ACE_TA_WALL, 1);
    AceTimeSectionEnd section(1);
    // The detector gets the method's own recall options by pointer, not a copy as in scan(). Of
    // the two detection modes, FS_COMPLETE is the one that treats the query as still being typed.
    StreetDetector detector(this, query, &recallOpts, mode == DastOptions::FS_COMPLETE);
    TeraScanGraph* graph = detector.detect();
    if (!graph) return dime_failed_ptr<TeraScanGraph>(__FILE__, __LINE__, "graph = detector.detect()");
    return graph;
}

TeraScanGraph* DimeStreetMethod::lookup(const char* query, int mode, AceReporter*) {
    // These modes carry no text to search, so null here means "nothing to look up" and is returned
    // without reporting a failure.
    if (!query || mode == DastOptions::NOOP || mode == DastOptions::EMPTY || mode == DastOptions::ARRAYOP)
        return nullptr;
    if (mode == DastOptions::FS_DETECT || mode == DastOptions::FS_COMPLETE) {
        TeraScanGraph* graph = detect(mode, query);
        if (!graph) return dime_failed_ptr<TeraScanGraph>(__FILE__, __LINE__, "graph = detect(mode, query)");
        return graph;
    }
    // The remaining modes run scan(), and its flat result is wrapped into a graph, so that callers
    // get the same type as from detection.
    return DIME_RESULT_GRAPH(scan(mode, query), query, "result = scan(mode, query)", nullptr);
}
