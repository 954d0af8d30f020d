// The teaser core (word marking) and TeraTeaser (match tries, spans,
// marking and shrinking).
#include "tera/result/teaser.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/time_analysis.h"
#include "tera/compare/word.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"
#include "tera/text/map.h"

// Shortens a text to a byte limit and puts tags around the parts that match query words. A
// TeraTeaser collects words and match strings; the strings go into a trie, from which the first
// search builds an automaton that is dropped again when a new string arrives. generate_teaser
// escapes the text, carries the found spans over to the escaped form, merges them, then tags the
// whole text or shrinks the context around the spans. If no match string was ever added,
// tera_teaser_core locates the compiled words itself. Results lie in the caller's arena or are the
// input pointer.
void tera_html_escape(const char* text, size_t n, std::string* out) {
    for (size_t i = 0; i < n; i++) {
        switch (text[i]) {
            case '&':
                *out += "&amp;";
                break;
            case '<':
                *out += "&lt;";
                break;
            case '>':
                *out += "&gt;";
                break;
            case '"':
                *out += "&quot;";
                break;
            case '\'':
                *out += "&#39;";
                break;
            default:
                *out += text[i];
        }
    }
}

// In automatic mode the opening tag decides: "<b>" turns escaping on, while "[" or a null tag
// leaves it off. With another setting the tag is not looked at.
bool tera_teaser_escapes(int escape, const char* pre) {
    if (escape == TERA_TEASER_ESCAPE_AUTO) return pre && pre[0] == '<';
    return escape != TERA_TEASER_ESCAPE_OFF;
}

namespace {

constexpr const char* ELLIPSIS = "...";

// Where a cut inside an output text may fall: never on a UTF-8 continuation
// byte (utf8) and never inside an entity (escaped).
struct CutRules {
    bool utf8;
    bool escaped;

    // pos moved back to the nearest allowed cut at or before it (0..size).
    size_t back(const std::string& s, size_t pos) const {
        // Returning here keeps the read of s[pos] below inside the string.
        if (pos >= s.size()) return s.size();
        if (utf8)
            while (pos > 0 && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) pos--;
        // This runs after the UTF-8 step. An entity consists of ASCII bytes only, so moving on to
        // its "&" cannot land on a continuation byte.
        if (escaped) {
            // An entity runs from "&" to ";" (at most 6 bytes): a cut after its "&"
            // and not after its ";" moves to the "&".
            for (size_t k = pos; k > 0 && pos - k < 6; k--) {
                const char c = s[k - 1];
                if (c == ';' && k < pos) break;
                // In "a&lt;b" a cut at 3 sees "l" and then "&" at index 1, so the cut moves to 1
                // and only "a" stays in front of it.
                if (c == '&') {
                    pos = k - 1;
                    break;
                }
            }
        }
        return pos;
    }
};

// The size is passed along with the bytes, and the copy lets the result outlive the local string
// it was built in.
char* copy_out(AceAttach* arena, const std::string& s) {
    return arena->strdup(s.c_str(), static_cast<int64_t>(s.size()));
}

// A piece of the teaser core's text: unmarked or marked.
struct Piece {
    std::string text;
    bool marked;
};

}  // namespace

// Works without match strings: it cuts the text into marked and unmarked pieces, one word after
// another, trims the unmarked ones to fragment tokens and joins them up to length bytes. A length
// of 0 or less means no limit, and a fragment of 0 or less means no trimming. Null text or arena
// gives null.
char* tera_teaser_core(const char* text, int num_words, const TeraWord* const* words, const TeraMap* map,
                       const char* pre, const char* post, int length, int fragment, AceAttach* arena,
                       int escape) {
    if (!text || !arena) return nullptr;
    if (!map) map = TeraMap::get_identity();
    const CutRules rules{map->is_utf8(), false};
    // Without an opening tag nothing can be marked, so this branch only shortens. It does not
    // escape either, which is why its cut rules have the entity check off.
    if (!pre || !*pre) {
        std::string s = text;
        if (length > 3) {
            const int offset = map->token_offset(text, length - 3);
            if (offset >= 0 && s.size() - static_cast<size_t>(offset) >= 3) {
                // The token offset can lie beyond length - 3 bytes when characters take several
                // bytes. The smaller value holds the byte limit: with length 10 at most 7 bytes
                // stay in front of the three dots.
                const size_t cut = rules.back(s, std::min<size_t>(offset, static_cast<size_t>(length - 3)));
                s = s.substr(0, cut) + ELLIPSIS;
            }
        }
        return copy_out(arena, s);
    }
    if (!post) post = "";
    const bool esc = tera_teaser_escapes(escape, pre);
    const int tagLength = static_cast<int>(strlen(pre) + strlen(post));

    // Marking: up to 2 matches per word, in at most 9 pieces.
    std::vector<Piece> pieces{{text, false}};
    // Counts the usable words only, so that a null or empty entry does not use up the special
    // treatment of the first word.
    int processed = 0;
    for (int i = 0; i < num_words; i++) {
        const TeraWord* word = words ? words[i] : nullptr;
        if (!word || word->token_length() <= 0) continue;
        const int m = word->token_length();
        // The first usable word may miss its full length by up to 2: a word of 6 tokens needs a
        // raw value of at least 4.
        int bound = m - 2;
        if (processed++ > 0) {
            // Later words are first compared with the whole text. A distance above 2 rules the
            // word out. Otherwise the bound rises to what that distance promises: 6 tokens at
            // distance 1 need a raw value of 5, so weaker places are not marked.
            const int distance =
                word->leven(text, nullptr, WordOption::DELETE_PREFIX | WordOption::DELETE_SUFFIX);
            if (distance < 0 || m - distance < bound) continue;
            bound = m - distance;
        }
        time_analysis_add("next word", 0, ACE_TA_WALL, ACE_TA_MESSAGE, 1, 0);
        int marks = 0, visited = 0;
        // pieces grows inside this loop, so its size is read afresh on each round; visited limits
        // the work separately, and marked pieces count towards it too.
        for (size_t k = 0; k < pieces.size() && visited < 9 && marks < 2; k++) {
            visited++;
            if (pieces[k].marked) continue;
            LocalizeResult found;
            const int options = WordOption::NO_GLOB | WordOption::DELETE_PREFIX | WordOption::DELETE_SUFFIX |
                                WordOption::LONGEST;
            if (word->localize_result(pieces[k].text.c_str(), options, &found) < 0) continue;
            if (found.raw_value < bound || found.raw_value <= 0) continue;
            // The three parts are allocated in this scratch arena, which ends with the round.
            // Piece holds a std::string, so the parts are copied before that.
            AceAttach scratch;
            char *before = nullptr, *inside = nullptr, *after = nullptr;
            if (map->localize(pieces[k].text.c_str(), found.delete_prefix, found.delete_suffix, &scratch, 0,
                              &before, &inside, &after) < 0 ||
                !inside || !*inside)
                continue;
            std::vector<Piece> split;
            if (*before) split.push_back({before, false});
            split.push_back({inside, true});
            if (*after) split.push_back({after, false});
            // k moves to the marked piece, so the loop goes on with the text behind it. In "foo
            // bar foo" the first mark leaves " bar foo" as the next piece, where the second "foo"
            // is found.
            const size_t at = k + (*before ? 1 : 0);
            pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(k));
            pieces.insert(pieces.begin() + static_cast<std::ptrdiff_t>(k), split.begin(), split.end());
            k = at;
            marks++;
            // A second mark of the same word must be at least as good as the first one.
            bound = found.raw_value;
        }
    }

    // Trimming the unmarked pieces, then counting the output.
    time_analysis_add("Trimming and counting", 0, ACE_TA_WALL, ACE_TA_MESSAGE, 1, 0);
    // pieces is never empty: it starts with the whole text, and a split puts at least the marked
    // part in place of what it removes.
    const size_t last = pieces.size() - 1;
    for (size_t k = 0; k < pieces.size() && fragment > 0; k++) {
        Piece& p = pieces[k];
        if (p.marked) continue;
        const char* s = p.text.c_str();
        const int tokens = map->tok_len(s, 1);
        if (tokens <= fragment) continue;
        const int size = static_cast<int>(p.text.size());
        // A piece in front of the first mark keeps its end, the part next to the mark. A text
        // without marks is first and last at once; last is 0 then, so it falls through to the next
        // case and keeps its beginning.
        if (k == 0 && last > 0) {
            const int from = map->token_offset(s, tokens - fragment);
            // More than 3 bytes must go, or the dots would not make the piece shorter.
            if (from > 3) p.text = ELLIPSIS + p.text.substr(static_cast<size_t>(from));
        } else if (k == last) {
            const int to = map->token_offset(s, fragment);
            if (to >= 0 && size - to > 3) p.text = p.text.substr(0, static_cast<size_t>(to)) + ELLIPSIS;
        } else {
            // A piece between two marks keeps both ends. The back gets the odd token: a fragment
            // of 5 keeps 2 tokens in front and 3 behind the dots.
            const int to = map->token_offset(s, fragment / 2);
            const int from = map->token_offset(s, tokens - (fragment - fragment / 2));
            if (to >= 0 && from - to > 3)
                p.text = p.text.substr(0, static_cast<size_t>(to)) + ELLIPSIS +
                         p.text.substr(static_cast<size_t>(from));
        }
    }

    time_analysis_add("Concatenating", 0, ACE_TA_WALL, ACE_TA_MESSAGE, 1, 0);
    // The cuts below are made in escaped text, so the entity check follows esc here.
    const CutRules outRules{map->is_utf8(), esc};
    std::string out;
    bool exceeded = false;
    for (const Piece& p : pieces) {
        std::string s;
        if (esc)
            tera_html_escape(p.text.data(), p.text.size(), &s);
        else
            s = p.text;
        // The size is taken after escaping, and a marked piece also pays for both tags, because
        // length limits the bytes that are put out.
        const int64_t cost = static_cast<int64_t>(s.size()) + (p.marked ? tagLength : 0);
        if (length > 0 && static_cast<int64_t>(out.size()) + cost > length) {
            exceeded = true;
            // Three bytes are held back for the dots: with length 20 and 12 bytes written, an
            // unmarked piece still gets 5 bytes.
            const int64_t room = int64_t(length) - 3 - static_cast<int64_t>(out.size());
            if (room > 0 && !p.marked) out += s.substr(0, outRules.back(s, static_cast<size_t>(room)));
            if (room > 0 && p.marked && cost <= room) out += pre + s + post;
            break;
        }
        if (p.marked)
            out += pre + s + post;
        else
            out += s;
    }
    if (exceeded) out += ELLIPSIS;
    return copy_out(arena, out);
}

// ---------------------------------------------------------------------------
// TeraTeaser

namespace {

// Every byte but the ASCII digits and letters: the boundaries at which a match
// may start or end when prefixes or suffixes are not allowed.
const unsigned char* boundary_table() {
    static const auto table = [] {
        struct Table {
            unsigned char marks[256];
        } t{};
        for (int c = 0; c < 256; c++)
            t.marks[c] = !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
        return t;
    }();
    return table.marks;
}

// A span in the output text, with the word and quality it carries there.
struct OutSpan {
    size_t start, end;
    int word;
    int quality;
    bool dispensable;
};

}  // namespace

// Null tags fall back to bold, and a length outside 1 to MAX_LENGTH becomes MAX_LENGTH. Several
// initialisers read other members, such as tag_length from pre and post or gap_limit from context,
// so the class must declare those members first. A max_length of 40 gives a context of 10 and a
// gap_limit of 23; from 60 on the context stays at 15.
TeraTeaser::TeraTeaser(const TeraMap* map_, const char* pre_, const char* post_, int max_length_)
    : pre(mem.strdup(pre_ ? pre_ : "<b>")),
      post(mem.strdup(post_ ? post_ : "</b>")),
      max_length(max_length_ <= 0 || max_length_ > MAX_LENGTH ? MAX_LENGTH : max_length_),
      min_quality(MIN_QUALITY),
      tag_length(static_cast<int32_t>(strlen(pre) + strlen(post))),
      context(max_length < 60 ? max_length / 4 : 15),
      gap_limit(2 * context + 3),
      num_words(0),
      capacity(0),
      words(nullptr),
      compiled(nullptr),
      map(map_),
      any_match(0),
      escape(TERA_TEASER_ESCAPE_AUTO) {
    matches.indexThreshold = 8;
}

// The TeraWord objects are owned one by one, and the two arrays come from malloc. The strings in
// words are not freed here, as they were made with the arena mem.
TeraTeaser::~TeraTeaser() {
    for (int i = 0; i < num_words; i++) delete compiled[i];
    ::free(compiled);
    ::free(words);
}

// Makes room for one more entry in words and compiled, which run in parallel under the same index.
// Both adding methods call it before they write at num_words.
int TeraTeaser::reserve_word() {
    if (num_words < capacity) return 0;
    if (!words) {
        words = static_cast<char**>(::malloc(sizeof(char*) * MIN_QUERY_SPACE));
        if (!words) return ace_check_failed(__FILE__, __LINE__, "malloc(queryWords,MIN_QUERY_SPACE)", 0, -1);
        compiled = static_cast<TeraWord**>(::malloc(sizeof(TeraWord*) * MIN_QUERY_SPACE));
        if (!compiled) return ace_check_failed(__FILE__, __LINE__, "malloc(tWords, MIN_QUERY_SPACE)", 0, -1);
        capacity = MIN_QUERY_SPACE;
        return 0;
    }
    const size_t grown = static_cast<size_t>(capacity) * 2;
    char** w = static_cast<char**>(::realloc(words, sizeof(char*) * grown));
    if (!w)
        return ace_check_failed(__FILE__, __LINE__,
                                "resize(queryWords, queryWords, queryWordsSpace, old_space)", capacity, -1);
    // realloc has already given up the old block, so the new pointer is stored before the second
    // realloc can fail. capacity rises only after both have succeeded.
    words = w;
    TeraWord** c = static_cast<TeraWord**>(::realloc(compiled, sizeof(TeraWord*) * grown));
    if (!c)
        return ace_check_failed(__FILE__, __LINE__, "resize(tWords, tWords, queryWordsSpace, old_space)",
                                capacity, -1);
    compiled = c;
    capacity = static_cast<int32_t>(grown);
    return 0;
}

// Returns the index under which matches refer to the word, or -1. Words are compared after
// normalising, so two spellings with the same normal form share one index, and that index decides
// later which spans count as repeats.
int TeraTeaser::add_query_word(const char* word) {
    if (!word) return -1;
    const char* normal = map ? map->normalize(word, 0, &mem) : mem.strdup(word);
    if (!normal) return -1;
    for (int i = 0; i < num_words; i++)
        if (strcmp(words[i], normal) == 0) return i;
    if (reserve_word() < 0) return -1;
    words[num_words] = const_cast<char*>(normal);
    compiled[num_words] = new TeraWord(normal, map, 0);
    return num_words++;
}

// Unlike add_query_word this neither normalises nor looks for duplicates, so a repeated word gets
// a new index. A null map argument falls back to the teaser's own map.
int TeraTeaser::append_query_word(const char* word, const TeraMap* with) {
    if (!word) return -1;
    if (reserve_word() < 0) return -1;
    words[num_words] = mem.strdup(word);
    compiled[num_words] = new TeraWord(word, with ? with : map, 0);
    return num_words++;
}

// Without a map the result is s itself and not a copy, so it is valid only as long as the caller's
// string.
const char* TeraTeaser::map_key(const char* s, AceAttach* arena) const {
    return map ? map->map_string(s, 1, arena) : s;
}

// Stores a string under its mapped key and returns 1 if its record was still unset, otherwise 0. A
// quality below min_quality is refused, but a negative one passes as "not given". Strings with the
// same key share one record.
int TeraTeaser::add_match(const char* string, int word, int quality, int alias) {
    if (!string || (quality >= 0 && quality < min_quality)) return 0;
    AceAttach scratch;
    const char* key = map_key(string, &scratch);
    if (!key || !*key) return 0;
    AceTrieNode* node = matches.insert_key(key);
    if (!node) return 0;
    if (!node->value) {
        Match* record = static_cast<Match*>(mem.malloc(sizeof(Match)));
        *record = Match{0, -1, -1};
        node->value = record;
        // Only a new string changes the automaton's states. Later updates need no rebuild, because
        // the states point to these records and see the new values.
        automaton.reset();
    }
    any_match = 1;
    Match* record = static_cast<Match*>(node->value);
    if (record->word == -1 && record->alias == 0) {
        *record = Match{static_cast<uint8_t>(alias != 0), quality, word};
        return 1;
    }
    // For a string already stored, an alias without a quality counts as 255. Replacing needs a
    // strictly higher quality, so on a tie the earlier word stays: 200 does not replace 200, but
    // 201 does.
    const int q = quality < 0 && alias ? 255 : quality;
    if (record->quality < q) *record = Match{static_cast<uint8_t>(alias != 0), q, word};
    return 0;
}

// The query is registered as a word even if none of the strings is taken. The return value counts
// newly stored strings, not those that only updated a record.
int TeraTeaser::add_strings(int count, const char* const* strings, const char* query, int quality) {
    time_analysis_add("Teaser add matches", 0, ACE_TA_WALL, ACE_TA_MESSAGE, 1, 0);
    if (!query || !*query || !strings) return 0;
    const int word = add_query_word(query);
    if (word < 0) return 0;
    int added = 0;
    for (int i = 0; i < count; i++) added += add_match(strings[i], word, quality, 0);
    return added;
}

// Takes candidates from the edges of a scan graph, with the result's query text as their word, or
// -1 when it has none. On success it returns 0, not the number of matches.
int TeraTeaser::add_result_matches(const TeraScanGraph* graph, int with_alias, int bound) {
    if (!graph) return 0;
    int added = 0;
    // The last node is left out; the edges are read from the nodes before it.
    for (int i = 0; i + 1 < graph->num_nodes; i++) {
        for (const TeraScanGraph::Edge* e = graph->nodes[i].edges; e; e = e->next) {
            const TeraResult* result = e->result;
            if (!result) continue;
            time_analysis_add("Teaser add matches", 0, ACE_TA_WALL, ACE_TA_MESSAGE, 1, 0);
            int word = -1;
            if (result->query_text && *result->query_text) word = add_query_word(result->query_text);
            for (const TeraCandGroup* g = result->groups; g; g = g->next) {
                // The bound is a minimum: groups at or above it count.
                if (g->quality < bound) continue;
                for (const TeraCand* c = g->head; c; c = c->next) {
                    // Empty and null candidate strings are entered as these two literal texts, so
                    // add_match gets a non-empty string in both cases.
                    const char* s = c->string ? (*c->string ? c->string : "-BLANK-") : "%%%UNDEF%%%";
                    const char* bar = strchr(s, '|');
                    if (!bar) {
                        added += add_match(s, word, g->quality, 0);
                        continue;
                    }
                    // From "main st|main street" the part behind the first bar, "main street",
                    // becomes the match. "main st" is added only with with_alias, and is flagged
                    // as an alias.
                    added += add_match(bar + 1, word, g->quality, 0);
                    if (with_alias) {
                        const std::string before(s, static_cast<size_t>(bar - s));
                        added += add_match(before.c_str(), word, g->quality, 1);
                    }
                }
            }
        }
    }
    if (added < 0)
        return ace_check_failed(__FILE__, __LINE__, "add_result_matches(result, with_alias != 0, min_val)",
                                added, -1);
    return 0;
}

// The match strings as an automaton over tokens: every prefix of a match
// string is a state; a state's fallback is the state of its longest proper
// suffix that is a prefix too, so that a text is read once and every match
// ending at a token is found on the fallback chain of the state reached there.
struct TeraTeaser::Automaton {
    struct State {
        uint32_t first_edge;  // its edges: [first_edge, first_edge + edges) of `edges`, by token
        uint32_t num_edges;
        int32_t fallback;    // the state of the longest proper suffix (0, the empty string, at the root)
        // Lets find_matches jump from match to match without visiting the states between them that
        // end none.
        int32_t next_match;  // the nearest state on the fallback chain that ends a match, -1 for none
        int32_t depth;       // tokens of the prefix
        Match* match;        // the match string ending here, or null
    };
    struct Edge {
        unsigned char token;
        int32_t to;
    };
    std::vector<State> states;
    std::vector<Edge> edges;

    // The binary search needs a state's edges in ascending unsigned token order, which the
    // constructor provides by sorting the children.
    int32_t edge(int32_t state, int token) const {
        const State& s = states[static_cast<size_t>(state)];
        const Edge* begin = edges.data() + s.first_edge;
        const Edge* end = begin + s.num_edges;
        const Edge* e = std::lower_bound(begin, end, token, [](const Edge& a, int t) { return a.token < t; });
        return e != end && e->token == token ? e->to : -1;
    }
    // The state after token from state.
    int32_t step(int32_t state, int token) const {
        for (;;) {
            const int32_t to = edge(state, token);
            if (to >= 0) return to;
            if (state == 0) return 0;
            state = states[static_cast<size_t>(state)].fallback;
        }
    }

    // Builds the states in one pass and their fallbacks in a second. The match strings "abc" and
    // "bc" give "abc" the fallback "bc", so reading "abc" in a text reports both.
    explicit Automaton(const AceTrieNode* root) {
        // The trie's labels spelt out, breadth first, so that a state's edges
        // lie together and a fallback, being shallower, comes before its state.
        struct Place {
            const AceTrieNode* node;
            uint32_t position;  // label bytes of node read
        };
        std::vector<Place> places;
        // The root's label counts as already read, so the first round goes straight to its
        // children.
        places.push_back({root, root->labelLength});
        states.push_back({0, 0, 0, -1, 0, nullptr});
        for (size_t at = 0; at < places.size(); at++) {
            // This must be a copy: add appends to places, which may move its elements and would
            // leave a reference dangling.
            const Place p = places[at];
            states[at].first_edge = static_cast<uint32_t>(edges.size());
            auto add = [&](unsigned char token, Place next) {
                // places and states grow in step, so the size before the push is the index of the
                // new state in both.
                edges.push_back({token, static_cast<int32_t>(places.size())});
                places.push_back(next);
                // A trie node's value belongs to its whole label, so only the state at the last
                // label byte gets the match.
                const bool ends = next.position == next.node->labelLength;
                states.push_back({0, 0, 0, -1, states[at].depth + 1,
                                  ends ? static_cast<Match*>(next.node->value) : nullptr});
            };
            if (p.position < p.node->labelLength) {
                add(static_cast<unsigned char>(p.node->label[p.position]), {p.node, p.position + 1});
            } else {
                std::vector<const AceTrieNode*> children(p.node->children,
                                                         p.node->children + p.node->childCount);
                // Compared as unsigned, because with a signed char the bytes from 0x80 up would
                // sort in front of the ASCII ones and break the search in edge.
                std::sort(children.begin(), children.end(), [](const AceTrieNode* a, const AceTrieNode* b) {
                    return static_cast<unsigned char>(a->label[0]) < static_cast<unsigned char>(b->label[0]);
                });
                for (const AceTrieNode* c : children) add(static_cast<unsigned char>(c->label[0]), {c, 1});
            }
            states[at].num_edges = static_cast<uint32_t>(edges.size()) - states[at].first_edge;
        }
        for (size_t at = 0; at < states.size(); at++) {
            const State& s = states[at];
            for (uint32_t e = s.first_edge; e < s.first_edge + s.num_edges; e++) {
                const int32_t to = edges[e].to;
                int32_t fallback = 0;
                // Children of the root keep fallback 0, since a step from the root would find the
                // child itself and make it its own fallback. For deeper states step uses only
                // shallower states, whose fallbacks are already set.
                if (at != 0) fallback = step(s.fallback, edges[e].token);
                State& t = states[static_cast<size_t>(to)];
                t.fallback = fallback;
                const State& f = states[static_cast<size_t>(fallback)];
                // The fallback is shallower, so its own next_match is final by now and one look
                // replaces a walk down the chain.
                t.next_match = f.match ? fallback : f.next_match;
            }
        }
    }
};

const TeraTeaser::Automaton& TeraTeaser::current_automaton() const {
    // The automaton is built on demand inside a const method, so the lock keeps two concurrent
    // searches from both building it. The returned reference holds until add_match drops the
    // automaton.
    const std::lock_guard<std::mutex> hold(automaton_lock);
    if (!automaton) automaton = std::make_unique<Automaton>(matches.root);
    return *automaton;
}

// Returns the spans in the arena, by descending start and then descending end, with offsets in
// bytes of text. Overlapping spans are all reported; merging is left to generate_teaser. A null
// table allows any byte as a boundary. Without a match it returns null and sets count to 0.
TeraTeaser::Span* TeraTeaser::find_matches(const char* text, const unsigned char* prefix_table,
                                           const unsigned char* suffix_table, AceAttach* arena,
                                           int* count) const {
    if (count) *count = 0;
    if (!text || !arena || !matches.root) return nullptr;
    const TeraMap* scanMap = map ? map : TeraMap::get_identity();
    const bool utf8 = scanMap->is_utf8();
    const Automaton& automaton = current_automaton();
    const size_t length = strlen(text);
    auto continuation = [&](size_t at) {
        return utf8 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
    };
    // A match starts where a character that yields tokens begins (in a UTF-8
    // text not on a continuation byte) after a byte the prefix table allows,
    // and ends behind the last token of a character, before a byte the suffix
    // table allows. Characters that yield no token are passed over inside a
    // match. An invalid UTF-8 character ends the text for every match before
    // it; the text is read on from the next character.
    std::vector<Span> found;
    std::vector<int32_t> start_of;  // per token: the byte its match would start at, -1 where none may
    for (size_t segment = 0; segment < length;) {
        TeraMapScanner scanner(scanMap, text + segment, 1);
        start_of.clear();
        int32_t state = 0;
        for (;;) {
            // A character can yield several tokens. Only its first one may start a match, and this
            // has to be asked before next_token consumes it.
            const bool first = !scanner.has_pending();
            const size_t at = static_cast<size_t>(scanner.skip_unmapped() - text);
            const int token = scanner.next_token();
            if (!token) break;
            const bool allowed =
                first && (at == 0 || !continuation(at)) &&
                (!prefix_table || at == 0 || prefix_table[static_cast<unsigned char>(text[at - 1])]);
            // Forbidden starts are entered as -1 rather than left out, because the lookup below
            // counts back by tokens and needs one entry per token.
            start_of.push_back(allowed ? static_cast<int32_t>(at) : -1);
            state = automaton.step(state, token);
            // Tokens of the same character are still to come, and a match may not end in the
            // middle of a character.
            if (scanner.has_pending()) continue;
            const size_t end = static_cast<size_t>(scanner.position() - text);
            if (suffix_table && end < length && !suffix_table[static_cast<unsigned char>(text[end])])
                continue;
            const Automaton::State& s = automaton.states[static_cast<size_t>(state)];
            for (int32_t m = s.match ? state : s.next_match; m >= 0;
                 m = automaton.states[static_cast<size_t>(m)].next_match) {
                const Automaton::State& ms = automaton.states[static_cast<size_t>(m)];
                // A match of depth 3 that ends at the fifth token began with the third, so its
                // start is at index 5 - 3 = 2.
                const int32_t begin = start_of[start_of.size() - static_cast<size_t>(ms.depth)];
                if (begin >= 0) found.push_back({ms.match, begin, static_cast<int>(end)});
            }
        }
        // Stopping before the end of the text means an invalid character. The next segment begins
        // behind it with empty start_of and state 0, so no match reaches across.
        const size_t stopped = static_cast<size_t>(scanner.position() - text);
        if (stopped >= length) break;
        segment = stopped + 1;
        while (segment < length && continuation(segment)) segment++;
    }
    if (found.empty()) return nullptr;
    // Newest first as the spans were found start by start, each start's
    // matches by their ends.
    std::sort(found.begin(), found.end(), [](const Span& a, const Span& b) {
        return a.start != b.start ? a.start > b.start : a.end > b.end;
    });
    Span* spans = static_cast<Span*>(arena->malloc(static_cast<int64_t>(sizeof(Span) * found.size())));
    for (size_t i = 0; i < found.size(); i++) spans[i] = found[i];
    if (count) *count = static_cast<int>(found.size());
    return spans;
}

namespace {

// The bytes the shrunk teaser needs with context c (lead up to c + 3, gaps up
// to 2c + 3, a tail of c or more counted as c + 3); *fitting (when given) gets
// the number of spans whose running total stays below limit.
int64_t needed_length(const std::vector<OutSpan>& spans, size_t size, int c, int tags, int limit,
                      int* fitting) {
    const int64_t g = 2 * int64_t(c) + 3;
    int64_t total =
        static_cast<int64_t>(spans[0].start) > c + 3 ? c + 3 : static_cast<int64_t>(spans[0].start);
    int fit = 0;
    for (size_t k = 0; k < spans.size(); k++) {
        if (k > 0) {
            const int64_t gap = static_cast<int64_t>(spans[k].start - spans[k - 1].end);
            total += gap > g ? g : gap;
        }
        total += static_cast<int64_t>(spans[k].end - spans[k].start) + tags;
        if (total < limit) fit++;
    }
    const int64_t tail = static_cast<int64_t>(size - spans.back().end);
    total += tail >= c ? c + 3 : tail;
    if (fitting) *fitting = fit;
    return total;
}

// The output of a shrunk teaser: appends only what fits into limit bytes;
// "..." may follow once at the end.
struct Room {
    std::string out;
    int64_t limit;
    bool closed = false;

    int64_t left() const { return limit - static_cast<int64_t>(out.size()); }
    // All or nothing: a string that does not fit leaves out unchanged, so a tag pair or an entity
    // is never split here.
    bool put(const std::string& s) {
        if (static_cast<int64_t>(s.size()) > left()) return false;
        out += s;
        return true;
    }
    // Does not check the limit, which holds for the text in front of these closing dots.
    void close() {
        out += ELLIPSIS;
        closed = true;
    }
};

}  // namespace

// Without allow_prefix or allow_suffix a match must start or end at a boundary of boundary_table.
// A max_len of 0 or less means max_length. Null text or arena gives null, and an empty text comes
// back as the same pointer.
char* TeraTeaser::generate_teaser(const char* text, AceAttach* arena, int allow_prefix, int allow_suffix,
                                  int max_len) {
    if (!text || !arena) return nullptr;
    if (!*text) return const_cast<char*>(text);
    const int limit = max_len <= 0 ? max_length : max_len;
    const bool esc = tera_teaser_escapes(escape, pre);
    const bool utf8 = map && map->is_utf8();
    const CutRules rules{utf8, esc};
    const size_t length = strlen(text);

    // The output text and, per byte of the text, its offset there.
    std::string shown;
    // One entry more than the text has bytes, so that a span ending at the end of the text can be
    // looked up too. With escaping, "a<b" becomes "a&lt;b" and the offsets are 0, 1, 5 and 6.
    std::vector<size_t> offsets(length + 1);
    if (esc) {
        for (size_t i = 0; i < length; i++) {
            offsets[i] = shown.size();
            tera_html_escape(text + i, 1, &shown);
        }
    } else {
        shown.assign(text, length);
        for (size_t i = 0; i < length; i++) offsets[i] = i;
    }
    offsets[length] = shown.size();
    // Measured after escaping but without tags, so a text that just fits keeps its full length and
    // the tags come on top.
    const bool tooLong = static_cast<int64_t>(shown.size()) > limit;
    auto cut = [&]() -> char* {
        return copy_out(arena, shown.substr(0, rules.back(shown, static_cast<size_t>(limit))) + ELLIPSIS);
    };
    auto unchanged = [&]() -> char* {
        // Escaping only ever lengthens, so equal sizes mean nothing was replaced, and the input
        // can be returned without a copy.
        return shown.size() != length ? copy_out(arena, shown) : const_cast<char*>(text);
    };

    if (!*pre) return tooLong ? cut() : unchanged();
    // This looks at whether a match string was ever added, not at whether one occurs in this text.
    // The latter is decided below and gives a teaser without marks.
    if (!any_match)
        return tera_teaser_core(text, num_words, compiled, map, pre, post, limit, 10, arena, escape);

    AceAttach scratch;
    int count = 0;
    Span* spans = find_matches(text, allow_prefix ? nullptr : boundary_table(),
                               allow_suffix ? nullptr : boundary_table(), &scratch, &count);
    if (count == 0) return tooLong ? cut() : unchanged();

    // Spans in the output text, ascending, overlapping or touching ones merged
    // (the later word, the higher quality).
    std::vector<OutSpan> sorted;
    for (int i = 0; i < count; i++)
        sorted.push_back({offsets[spans[i].start], offsets[spans[i].end], spans[i].match->word,
                          spans[i].match->quality, false});
    // find_matches delivers descending starts. The sort is stable, so of several spans with the
    // same start the longest still comes first.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const OutSpan& a, const OutSpan& b) { return a.start < b.start; });
    std::vector<OutSpan> merged;
    for (const OutSpan& s : sorted) {
        // The "<=" also joins touching spans: 3 to 7 and 7 to 9 become 3 to 9 and get one pair of
        // tags instead of two.
        if (!merged.empty() && s.start <= merged.back().end) {
            OutSpan& m = merged.back();
            m.end = std::max(m.end, s.end);
            m.word = s.word;
            m.quality = std::max(m.quality, s.quality);
        } else {
            merged.push_back(s);
        }
    }

    if (!tooLong) {
        std::string out;
        size_t at = 0;
        for (const OutSpan& s : merged) {
            out.append(shown, at, s.start - at);
            out += pre;
            out.append(shown, s.start, s.end - s.start);
            out += post;
            at = s.end;
        }
        out.append(shown, at, std::string::npos);
        return copy_out(arena, out);
    }

    // Shrinking. Spans of a word seen before (and not perfect) may go.
    uint64_t seen = 0;
    for (OutSpan& s : merged) {
        const uint64_t bit = uint64_t(1) << (static_cast<unsigned>(s.word) % 64);
        // The first span of a word stays. A repeat may be dropped unless its quality is 255. The
        // very first span is never dispensable, because seen is still empty then, and the list
        // kept below relies on that.
        if ((seen & bit) && s.quality != 255)
            s.dispensable = true;
        else
            seen |= bit;
    }
    int c = context;
    int fitting = 0;
    int64_t needed = needed_length(merged, shown.size(), c, tag_length, limit, &fitting);
    // Space is won in two stages: first the repeated words go, then spans are cut off at the end
    // until the counted ones fit. At least one span stays even if it is too long, since the code
    // below reads the first and the last.
    if (needed > limit) {
        std::vector<OutSpan> kept{merged[0]};
        for (size_t k = 1; k < merged.size(); k++)
            if (!merged[k].dispensable) kept.push_back(merged[k]);
        merged.swap(kept);
        needed = needed_length(merged, shown.size(), c, tag_length, limit, &fitting);
        if (needed > limit) {
            merged.resize(static_cast<size_t>(std::clamp(fitting, 1, static_cast<int>(merged.size()))));
            needed = needed_length(merged, shown.size(), c, tag_length, limit, nullptr);
        }
    }
    // Spare room goes into wider context: c becomes the value just before the first tested x that
    // leaves 5 bytes or fewer. The text is known to be longer than limit, so an x near its size,
    // which counts the whole text, meets the condition.
    if (limit - needed > 5) {
        for (int x = c + 2; x <= static_cast<int>(shown.size()) + 1; x++) {
            if (limit - needed_length(merged, shown.size(), x, tag_length, limit, nullptr) <= 5) {
                c = x - 1;
                break;
            }
        }
    }
    const size_t g = 2 * static_cast<size_t>(c) + 3;
    const size_t cc = static_cast<size_t>(c);

    Room room{std::string(), limit};
    auto slice = [&](size_t from, size_t to) { return shown.substr(from, to - from); };
    const size_t lead = merged[0].start;
    // Dots plus cc bytes take cc + 3, so a shorter lead is shown whole. With a context of 10, a
    // lead of 12 stays as it is and one of 13 becomes dots and its last 10 bytes.
    if (lead < cc + 3) {
        if (!room.put(slice(0, lead))) room.close();
    } else {
        // Moving the cut back makes the slice a little longer than cc, which the length estimate
        // does not count; put still checks the real size.
        const size_t from = rules.back(shown, lead - cc);
        if (!room.put(ELLIPSIS + slice(from, lead))) room.close();
    }
    for (size_t k = 0; k < merged.size() && !room.closed; k++) {
        const OutSpan& s = merged[k];
        if (k > 0) {
            const size_t previous = merged[k - 1].end;
            const size_t gap = s.start - previous;
            // With a context of 10, g is 23: a gap of 22 bytes is copied whole, while one of 23 or
            // more becomes 10 bytes, dots and 10 bytes.
            if (gap < g) {
                if (!room.put(slice(previous, s.start))) {
                    room.close();
                    break;
                }
            } else {
                // The context behind the previous span is written only if the dots still fit after
                // it; otherwise the dots follow the span directly.
                if (room.left() > static_cast<int64_t>(cc) + 3)
                    room.put(slice(previous, rules.back(shown, previous + cc)));
                if (!room.put(ELLIPSIS)) {
                    room.close();
                    break;
                }
                // The teaser ends after this "..." when too little room is left.
                if (room.left() < static_cast<int64_t>(cc) ||
                    !room.put(slice(rules.back(shown, s.start - cc), s.start))) {
                    // closed is set directly, because close would add a second "..." right after
                    // the one just written.
                    room.closed = true;
                    break;
                }
            }
        }
        // Tags and span go in as one string, so an opening tag is never written without its
        // closing one.
        if (!room.put(pre + slice(s.start, s.end) + post)) {
            room.close();
            break;
        }
    }
    if (!room.closed) {
        const size_t end = merged.back().end;
        const std::string tail = slice(end, shown.size());
        if (!room.put(tail)) {
            // Part of the tail is written only if at least cc bytes are left. Three of them are
            // kept for the dots: with 20 bytes left, up to 17 bytes of the tail go in. With less
            // room the dots follow the last span directly.
            if (room.left() >= static_cast<int64_t>(cc) && room.left() > 3)
                room.put(slice(end, rules.back(shown, end + static_cast<size_t>(room.left() - 3))));
            room.close();
        }
    }
    return copy_out(arena, room.out);
}
