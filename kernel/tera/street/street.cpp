/*
 * Loads the affix list and grammar for street names, and holds a name as a graph of tokens over
 * its byte positions. A reading of the name is a path of adjoining tokens from position 0 to the
 * end, and collect_paths lists these with their penalties. prune reduces the graph to one reading
 * that fits a grammar rule, while the alias maker adds abbreviated and skipped variants as further
 * tokens. Both work on the tokens present when they are called, so the tokens have to be added
 * first. Tokens live in the graph's own memory, path arrays in the arena the caller passes.
 */
#include "tera/street/street.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "ace/core/string_list.h"
#include "ace/core/util.h"
#include "ace/io/bounded_reader.h"
#include "ace/io/file.h"
#include "ace/io/input.h"
#include "tera/text/utf8.h"

// ---------------------------------------------------------------------------
// TeraStreetParserConfig

TeraStreetParserConfig::TeraStreetParserConfig(const char* affix, const char* grammar) {
    set(affix, grammar);
}

// Duplicates the strings into this object's own memory, so the copy does not depend on the other
// one.
TeraStreetParserConfig::TeraStreetParserConfig(const TeraStreetParserConfig& other) {
    set(other.affix_path, other.grammar_path);
    set_directory(other.directory);
    // Has to follow set, which clears the flag. Otherwise a copy of a stored configuration would
    // lose the directory check in resolve.
    stored = other.stored;
}

// Paths given directly count as not stored, and resolve returns them unchanged.
void TeraStreetParserConfig::set(const char* affix, const char* grammar) {
    affix_path = mem.strdup(affix);
    grammar_path = mem.strdup(grammar);
    stored = false;
}

// Needed before a configuration that came from read can be resolved; without a directory its paths
// are refused. save does not write the directory.
void TeraStreetParserConfig::set_directory(const char* dir) {
    directory = mem.strdup(dir);
}

// Writes the affix path, then the grammar path, the order in which read takes them. A failure on
// the second string leaves the first already written.
int TeraStreetParserConfig::save(AceFile* file) const {
    if (!file) return -1;
    try {
        file->put_string(affix_path);
        file->put_string(grammar_path);
    } catch (const AceException&) {
        return -1;
    }
    return 0;
}

int TeraStreetParserConfig::read(AceFile* file) {
    if (!file) return -1;
    try {
        // The strings stay in scratch only until set copies them. As set runs after both reads, a
        // failure on either one leaves the old paths in place.
        AceAttach scratch;
        char* a = file->get_string_attach(&scratch);
        char* g = file->get_string_attach(&scratch);
        set(a, g);
    } catch (const AceException&) {
        return -1;
    }
    // Comes after set because set resets the flag; from here on resolve confines the paths to the
    // directory.
    stored = true;
    return 0;
}

namespace {

// A relative path without ".." components.
bool plain_relative(const char* path) {
    // An empty or absolute path is refused before the components are looked at.
    if (!*path || path[0] == '/') return false;
    for (const char* p = path; *p;) {
        const char* end = strchr(p, '/');
        size_t n = end ? size_t(end - p) : strlen(p);
        // Only a component of exactly two dots counts: "a/../b" is refused, "a..b/c" passes.
        if (n == 2 && p[0] == '.' && p[1] == '.') return false;
        if (!end) break;
        p = end + 1;
    }
    return true;
}

}  // namespace

// Turns a configured path into one that can be opened, copied into arena. An unset path gives null
// without a warning. A path set directly is returned as it is, and a stored one must lie below the
// directory or the result is null with a warning.
char* TeraStreetParserConfig::resolve(const char* path, AceAttach* arena) const {
    if (!path || !*path) return nullptr;
    if (!stored) return arena->strdup(path);
    if (!directory || !plain_relative(path)) {
        AceReporter::warning(
            AceReporter::follow_default(),
            "Street resource path '%s' refused: stored paths must lie inside the resource directory\n", path);
        return nullptr;
    }
    AceAttach scratch;
    // Directory and file both go through ace_real_path, so that the prefix comparison below works
    // on the same form of path.
    const char* dir = ace_real_path(directory, &scratch);
    std::string joined = std::string(directory) + "/" + path;
    const char* real = ace_real_path(joined.c_str(), &scratch);
    char* out = nullptr;
    if (dir && real) {
        size_t n = strlen(dir);
        // The prefix must end at a slash: for the directory "/data/res", the path "/data/res2/x"
        // shares all nine characters but goes on with '2' and is refused. A directory of "/"
        // already ends in its slash, hence the second case.
        if (strncmp(real, dir, n) == 0 && (real[n] == '/' || (n == 1 && dir[0] == '/')))
            out = arena->strdup(real);
    }
    if (!out)
        AceReporter::warning(
            AceReporter::follow_default(),
            "Street resource path '%s' refused: stored paths must lie inside the resource directory\n", path);
    return out;
}

// Returns the number of lines added, or -1 if the path is unset or refused or opening throws. If
// open merely reports false, the list counts as empty and the result is 0.
int TeraStreetParserConfig::read_affix_lines(std::vector<char*>* lines, AceAttach* arena) const {
    AceAttach scratch;
    char* path = resolve(affix_path, &scratch);
    if (!path) return -1;
    AceFileInput input;
    try {
        if (!input.open(path, 0, 1)) return 0;
    } catch (const AceException&) {
        return -1;
    }
    int n = 0;
    char* line;
    while (input.get_line(&line, nullptr) >= 0) {
        // Only a '#' in the first column makes a comment; a line with a blank before it is kept.
        if (!*line || line[0] == '#') continue;
        lines->push_back(arena->strdup(line));
        ++n;
    }
    return n;
}

// Builds a null-terminated array with both the pointers and the strings in arena. On failure *out
// is null; an empty list gives an array holding just the terminator.
int TeraStreetParserConfig::read_affixes(char*** out, AceAttach* arena) const {
    std::vector<char*> lines;
    int n = read_affix_lines(&lines, arena);
    *out = nullptr;
    if (n < 0) return -1;
    *out = static_cast<char**>(arena->malloc(int64_t(n + 1) * int64_t(sizeof(char*))));
    for (int i = 0; i < n; ++i) (*out)[i] = lines[i];
    (*out)[n] = nullptr;
    return n;
}

// ---------------------------------------------------------------------------
// TeraStreetGrammar

int TeraStreetGrammar::add_rule(const int* kinds, int n) {
    // Accepts 1 to MAX_RULE kinds and stores nothing unless every kind is in range, so the rules
    // and the two affix flags change together or not at all.
    if (n < 1 || n > MAX_RULE) return -1;
    for (int i = 0; i < n; ++i)
        if (kinds[i] < TERA_STREET_STEM || kinds[i] > TERA_STREET_SEPARATOR) return -1;
    rules.emplace_back(kinds, kinds + n);
    // The flags say whether at least one rule starts or ends with an affix. They are only ever
    // raised here, and a rule of a single AFFIX raises both.
    if (kinds[0] == TERA_STREET_AFFIX) starts_with_affix = 1;
    if (kinds[n - 1] == TERA_STREET_AFFIX) ends_with_affix = 1;
    return 0;
}

// Returns 1 for a rule added and 0 for a line without one, such as a comment or blanks. Words must
// match exactly in upper case. A carriage return counts as a blank, so "AFFIX STEM\r" gives two
// kinds.
int TeraStreetGrammar::add_line(const char* line) {
    if (!line || !*line || line[0] == '#') return 0;
    std::vector<int> kinds;
    const char* p = line;
    while (*p) {
        while (*p == ' ' || *p == '\t' || *p == '\r') ++p;
        if (!*p) break;
        const char* w = p;
        while (*p && *p != ' ' && *p != '\t' && *p != '\r') ++p;
        std::string word(w, size_t(p - w));
        int kind = word == "STEM"        ? TERA_STREET_STEM
                   : word == "AFFIX"     ? TERA_STREET_AFFIX
                   : word == "SEPARATOR" ? TERA_STREET_SEPARATOR
                                         : 0;
        // An unknown word or one word too many rejects the line. This also keeps the list within
        // the length that add_rule accepts.
        if (!kind || kinds.size() >= size_t(MAX_RULE))
            return ace_check_failed(__FILE__, __LINE__, "-1", -1, -1);
        kinds.push_back(kind);
    }
    if (kinds.empty()) return 0;
    add_rule(kinds.data(), int(kinds.size()));
    return 1;
}

// Adds to the rules already present and returns the total, not the number read. A bad line stops
// the load with -1 but leaves the rules before it in place, so callers wanting a fresh grammar
// call clear first.
int TeraStreetGrammar::load(const char* path) {
    if (!path) return -1;
    AceFileInput input;
    try {
        if (!input.open(path, 0, 1)) return int(rules.size());
    } catch (const AceException&) {
        return -1;
    }
    char* line;
    while (input.get_line(&line, nullptr) >= 0)
        if (add_line(line) < 0) return -1;
    return int(rules.size());
}

// The flags must go with the rules, since add_rule never lowers them.
void TeraStreetGrammar::clear() {
    rules.clear();
    starts_with_affix = ends_with_affix = 0;
}

// Writes the rule count, then each rule as its length and kinds. A single rule AFFIX STEM takes
// four integers: 1, 2 and the two kinds. The affix flags are not written because read rebuilds
// them through add_rule.
int TeraStreetGrammar::save(AceFile* file) const {
    try {
        file->put_int(int(rules.size()));
        for (const auto& r : rules) {
            file->put_int(int(r.size()));
            for (int k : r) file->put_int(k);
        }
    } catch (const AceException&) {
        return -1;
    }
    return 0;
}

// Replaces the current rules, and leaves the grammar empty on any failure so that no half-read
// rule set remains.
int TeraStreetGrammar::read(AceFile* file) {
    clear();
    try {
        int n = file->get_int();
        // Every rule takes at least its length and one kind.
        if (!AceBoundedReader(file).fits(n, 8)) return -1;
        for (int i = 0; i < n; ++i) {
            int len = file->get_int();
            // Must come before the kinds are read, as they go into an array of MAX_RULE entries.
            if (len < 1 || len > MAX_RULE) {
                clear();
                return -1;
            }
            int kinds[MAX_RULE];
            for (int k = 0; k < len; ++k) kinds[k] = file->get_int();
            if (add_rule(kinds, len) < 0) {
                clear();
                return -1;
            }
        }
    } catch (const AceException&) {
        clear();
        return -1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Paths

namespace {

// True for a non-empty run of ASCII digits, so "12" is a number while "12a" and "" are not.
bool is_number(const char* s) {
    if (!s || !*s) return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9') return false;
    return true;
}

}  // namespace

// Joins the token texts without the affixes. With up_to_last_stem set, everything after the last
// stem is left out as well; a path without a stem then gives an empty list.
char* TeraStreetPath::join_tokens(AceAttach* arena, bool up_to_last_stem) const {
    int last = count - 1;
    if (up_to_last_stem) {
        while (last >= 0 && tokens[last]->kind != TERA_STREET_STEM) --last;
    }
    std::vector<const char*> texts;
    for (int i = 0; i <= last; ++i)
        if (tokens[i]->kind != TERA_STREET_AFFIX) texts.push_back(tokens[i]->text);
    return ace_concat_all(int(texts.size()), texts.data(), arena);
}

char* TeraStreetPath::join_all(AceAttach* arena) const {
    std::vector<const char*> texts;
    for (int i = 0; i < count; ++i) texts.push_back(tokens[i]->text);
    return ace_concat_all(int(texts.size()), texts.data(), arena);
}

// Takes the first affix on the path and gives an empty string, not null, when there is none.
char* TeraStreetPath::affix_text(AceAttach* arena) const {
    for (int i = 0; i < count; ++i)
        if (tokens[i]->kind == TERA_STREET_AFFIX) return arena->strdup(tokens[i]->text);
    return arena->strdup("");
}

int TeraStreetPath::first_stem() const {
    for (int i = 0; i < count; ++i)
        if (tokens[i]->kind == TERA_STREET_STEM) return i;
    return -1;
}

// Finds the last stem that is not a plain number, or -1. The search stops at index 1, so a stem
// opening the path is not reported. For "Old Mill Road 12", with separators as tokens of their
// own, it passes over 12 and returns index 4, Road.
int TeraStreetPath::last_word_stem() const {
    for (int i = count - 1; i >= 1; --i)
        if (tokens[i]->kind == TERA_STREET_STEM && !is_number(tokens[i]->text)) return i;
    return -1;
}

// A skip or text token rules this out even when its penalty is 0.
bool TeraStreetPath::is_plain() const {
    for (int i = 0; i < count; ++i) {
        const TeraStreetToken* t = tokens[i];
        if (t->first_penalty > 0 || t->kind == TERA_STREET_SKIP || t->kind == TERA_STREET_TEXT) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// TeraStreetGraph

TeraStreetGraph::TeraStreetGraph(const char* text) {
    name = mem.strdup(text ? text : "");
    length = int(strlen(name));
    // One list per start position plus one for the end. The last stays empty, because a token must
    // start before it ends.
    at.resize(size_t(length) + 1);
}

TeraStreetToken* TeraStreetGraph::new_token(int start, int end, int kind, const char* text, int first,
                                            int further) {
    // Positions are byte offsets. Refusing empty spans means each token moves a path forward,
    // which lets collect_paths come to an end.
    if (start < 0 || end > length || start >= end) return nullptr;
    TeraStreetToken* t = static_cast<TeraStreetToken*>(mem.malloc(sizeof(TeraStreetToken)));
    *t = TeraStreetToken{start, end, text, kind, first, further};
    // The token keeps the text pointer as given, so the text must live as long as the graph. List
    // order decides the order in which readings are found.
    at[start].push_back(t);
    return t;
}

TeraStreetToken* TeraStreetGraph::add_token(int start, int end, int kind) {
    // Checked here as well as in new_token, because the copy below reads from name before
    // new_token is entered.
    if (start < 0 || end > length || start >= end) return nullptr;
    return new_token(start, end, kind, mem.strdup(name + start, end - start), 0, 0);
}

// Covers a span with empty text. A path pays first for its first skip and further for each later
// one.
TeraStreetToken* TeraStreetGraph::add_skip_token(int start, int end, int first, int further) {
    return new_token(start, end, TERA_STREET_SKIP, "", first, further);
}

TeraStreetToken* TeraStreetGraph::add_text_token(int start, int end, const char* text, int penalty) {
    return new_token(start, end, TERA_STREET_TEXT, mem.strdup(text ? text : ""), penalty, penalty);
}

// Spans the same bytes as the given token, so a path can take either of them. Penalties add up: a
// token at 0 and 0 with 20 and 5 added costs 20 as the first text token on a path and 5 as a later
// one.
TeraStreetToken* TeraStreetGraph::add_abbreviation_token(const TeraStreetToken* token, const char* text,
                                                         int first_added, int further_added) {
    if (!token) return nullptr;
    return new_token(token->start, token->end, TERA_STREET_TEXT, mem.strdup(text ? text : ""),
                     token->first_penalty + first_added, token->further_penalty + further_added);
}

// Looks at the tokens, not the name, so a graph is also empty after prune has found no match.
bool TeraStreetGraph::is_empty() const {
    for (const auto& list : at)
        if (!list.empty()) return false;
    return true;
}

// Lists the readings in depth-first order and returns their number, at most MAX_PATHS. The array
// and its token lists are in arena, but the tokens still belong to the graph. A true flag lets a
// skip follow a stem or text.
int TeraStreetGraph::collect_paths(TeraStreetPath** out, AceAttach* arena, bool flag) {
    std::vector<std::vector<TeraStreetToken*>> found;
    std::vector<TeraStreetToken*> path;
    // Depth-first, one cursor per path position: the index of the token tried
    // at the position where that token starts.
    std::vector<size_t> cursor;
    bool capped = false;
    // A stem may not directly follow a stem, and NO_WORD tokens between them do not separate them.
    // Without flag, a skip is allowed only before the first stem or text, or straight after
    // another skip.
    auto allowed = [&](const TeraStreetToken* t) {
        int prev = 0;
        bool stem_or_text = false;
        for (const TeraStreetToken* p : path) {
            if (p->kind != TERA_STREET_NO_WORD) prev = p->kind;
            if (p->kind == TERA_STREET_STEM || p->kind == TERA_STREET_TEXT) stem_or_text = true;
        }
        if (t->kind == TERA_STREET_STEM && prev == TERA_STREET_STEM) return false;
        if (t->kind == TERA_STREET_SKIP && !flag && prev != TERA_STREET_SKIP && stem_or_text) return false;
        return true;
    };
    cursor.push_back(0);
    while (!cursor.empty() && !capped) {
        int pos = path.empty() ? 0 : path.back()->end;
        // This refers into cursor, so it must not be used after the push_back at the end of the
        // loop, which may move the storage. It is advanced before that.
        size_t& i = cursor.back();
        const auto& list = at[pos];
        // All tokens at this position have been tried, so go back one step. cursor always holds
        // one entry more than path, which is why path may be empty here.
        if (i >= list.size()) {
            cursor.pop_back();
            if (!path.empty()) path.pop_back();
            continue;
        }
        TeraStreetToken* t = list[i++];
        if (!allowed(t)) continue;
        path.push_back(t);
        // The reading is complete. Taking the token off again lets the loop try the next one at
        // the same start.
        if (t->end == length) {
            found.push_back(path);
            path.pop_back();
            if (found.size() >= size_t(MAX_PATHS)) capped = true;
            continue;
        }
        cursor.push_back(0);
    }
    if (capped)
        AceReporter::warning(AceReporter::follow_default(),
                             "Street name '%s' has more than %d readings; only the first %d are used\n", name,
                             MAX_PATHS - 1, MAX_PATHS);
    // The array is zeroed, so penalties start at 0, and one spare empty entry follows the last
    // path.
    int n = int(found.size());
    *out = static_cast<TeraStreetPath*>(arena->calloc(int64_t(n + 1) * int64_t(sizeof(TeraStreetPath))));
    for (int k = 0; k < n; ++k) {
        TeraStreetPath& p = (*out)[k];
        p.count = int(found[k].size());
        p.tokens = static_cast<TeraStreetToken**>(arena->malloc(int64_t(p.count) * int64_t(sizeof(void*))));
        // Skips and texts are counted apart. Two skips at 30 and 10 and one text at 20 cost 30 +
        // 10 + 20 = 60.
        bool skip_seen = false, text_seen = false;
        for (int j = 0; j < p.count; ++j) {
            TeraStreetToken* t = found[k][j];
            p.tokens[j] = t;
            if (t->kind == TERA_STREET_SKIP) {
                p.penalty += skip_seen ? t->further_penalty : t->first_penalty;
                skip_seen = true;
            } else if (t->kind == TERA_STREET_TEXT) {
                p.penalty += text_seen ? t->further_penalty : t->first_penalty;
                text_seen = true;
            }
        }
    }
    return n;
}

// Keeps a single reading. Rules are tried in order, and for each rule the paths in the order
// found, so an earlier rule wins over an earlier path. With no grammar or no match, every token is
// taken out.
void TeraStreetGraph::prune(const TeraStreetGrammar* grammar, int mode) {
    AceAttach scratch;
    TeraStreetPath* paths;
    int n = collect_paths(&paths, &scratch, mode != 0);
    const TeraStreetPath* kept = nullptr;
    for (size_t r = 0; grammar && r < grammar->rules.size() && !kept; ++r) {
        const std::vector<int>& rule = grammar->rules[r];
        for (int i = 0; i < n && !kept; ++i) {
            size_t k = 0;
            bool same = true;
            for (int j = 0; j < paths[i].count && same; ++j) {
                int kind = paths[i].tokens[j]->kind;
                // Separators and NO_WORD tokens do not use up a place in the rule: Old, blank,
                // Mill fits STEM STEM.
                if (kind == TERA_STREET_SEPARATOR || kind == TERA_STREET_NO_WORD) continue;
                same = k < rule.size() && rule[k] == kind;
                ++k;
            }
            // The rule must be used up too; a single stem does not fit STEM STEM.
            if (same && k == rule.size()) kept = &paths[i];
        }
    }
    for (auto& list : at) {
        std::vector<TeraStreetToken*> keep;
        // Tokens are only taken off the lists. Their memory stays with the graph, so pointers to
        // them remain usable.
        for (TeraStreetToken* t : list)
            if (kept && std::find(kept->tokens, kept->tokens + kept->count, t) != kept->tokens + kept->count)
                keep.push_back(t);
        list.swap(keep);
    }
}

// ---------------------------------------------------------------------------
// Abbreviations and skips

int tera_street_abbreviate(const char* word, char* out) {
    // Set first, so the output is a valid empty string on every return of 0. "Old" gives "O."; the
    // buffer needs room for the first character, the dot and the terminator.
    out[0] = 0;
    if (!word || !*word) return 0;
    int first = utf8_char_len(static_cast<unsigned char>(word[0]));
    // A byte that does not start a UTF-8 character is taken as a character of its own.
    if (first < 1) first = 1;
    // Stops at a character cut short, before the code below looks past the terminator.
    for (int i = 1; i < first; ++i)
        if (!word[i]) return 0;
    // A single character or a word like "O." has nothing left to shorten.
    if (!word[first] || word[first] == '.') return 0;
    memcpy(out, word, size_t(first));
    out[first] = '.';
    out[first + 1] = 0;
    return 1;
}

// The paths are collected once, before tokens are added, so the new tokens are not abbreviated
// again in the same call. The last word stem stays in full, and only the stems before it are
// changed.
int TeraStreetAliasMaker::add_abbreviations(TeraStreetGraph* graph) {
    AceAttach scratch;
    TeraStreetPath* paths;
    int n = graph->collect_paths(&paths, &scratch, enumeration);
    // Records the token and tells whether it was recorded before. Paths share tokens, and without
    // this a stem would get one abbreviation per path.
    auto handled = [](std::vector<const TeraStreetToken*>& set, const TeraStreetToken* t) {
        if (std::find(set.begin(), set.end(), t) != set.end()) return true;
        set.push_back(t);
        return false;
    };
    for (int i = 0; i < n; ++i) {
        const TeraStreetPath& path = paths[i];
        if (path.count <= 1) continue;
        int first = path.first_stem(), last = path.last_word_stem();
        // A penalty above 254 turns this step off; skip_penalty works the same way for skips
        // below.
        if (abbreviation_penalty <= 254 && first >= 0 && first < last) {
            if (combined) {
                // Combined mode makes one token up to the start of the last word stem. "Old Mill
                // Road" gives "O. M. " over bytes 0 to 9, at twice abbreviation_penalty.
                std::string text;
                int abbreviated_stems = 0;
                for (int j = first; j < last; ++j) {
                    const TeraStreetToken* t = path.tokens[j];
                    char abbr[8];
                    if (t->kind == TERA_STREET_STEM && tera_street_abbreviate(t->text, abbr)) {
                        text += abbr;
                        ++abbreviated_stems;
                    } else {
                        text += t->text;
                    }
                }
                const TeraStreetToken* from = path.tokens[first];
                const TeraStreetToken* to = path.tokens[last];
                bool seen = false;
                // Several paths can lead to the same text over the same span; it is added only
                // once.
                for (const TeraStreetToken* t : graph->tokens_at(from->start))
                    seen = seen || (t->kind == TERA_STREET_TEXT && t->end == to->start && text == t->text);
                if (abbreviated_stems > 0 && !seen)
                    graph->add_text_token(from->start, to->start, text.c_str(),
                                          abbreviated_stems * abbreviation_penalty);
            } else {
                // Each stem gets its own token, so readings can mix full and short words. With a
                // penalty of 20 and a step of 5, "O. M. Road" costs 25.
                for (int j = first; j < last; ++j) {
                    const TeraStreetToken* t = path.tokens[j];
                    char abbr[8];
                    if (t->kind != TERA_STREET_STEM || handled(abbreviated, t)) continue;
                    if (tera_street_abbreviate(t->text, abbr))
                        graph->add_abbreviation_token(t, abbr, abbreviation_penalty, abbreviation_step);
                }
            }
        }
        if (skip_penalty <= 254) add_skips(graph, path);
    }
    return 0;
}

// Adds skips for the stems before the last word stem. Stems recorded by an earlier path are passed
// over, so a path with no new stem adds nothing.
int TeraStreetAliasMaker::add_skips(TeraStreetGraph* graph, const TeraStreetPath& path) {
    int first = path.first_stem(), last = path.last_word_stem();
    if (first < 0 || last <= first) return 0;
    int stems = 0;
    for (int j = first; j < last; ++j) {
        const TeraStreetToken* t = path.tokens[j];
        if (t->kind != TERA_STREET_STEM) continue;
        if (std::find(skipped.begin(), skipped.end(), t) != skipped.end()) continue;
        skipped.push_back(t);
        ++stems;
        if (!single_skip) {
            // The skip takes in the separator after the stem, so the path goes on at the next
            // word: skipping Old in "Old Mill" covers bytes 0 to 4.
            int end = t->end;
            if (j + 1 < path.count && path.tokens[j + 1]->kind == TERA_STREET_SEPARATOR)
                end = path.tokens[j + 1]->end;
            graph->add_skip_token(t->start, end, skip_penalty, skip_step);
        }
    }
    if (single_skip && stems > 0) {
        // One token replaces the whole row of skips and costs what separate ones would add up to:
        // two stems at 30 with a step of 10 give 40.
        int penalty = (stems - 1) * skip_step + skip_penalty;
        graph->add_skip_token(path.tokens[first]->start, path.tokens[last]->start, penalty, penalty);
    }
    return 0;
}
