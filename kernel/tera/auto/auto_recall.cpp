// The recall front of the automaton dictionary: the sub-automata and the
// public exact, interval and completion operations.
#include "tera/auto/auto_recall.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "ace/core/time_analysis.h"
#include "ace/core/tracer.h"
#include "tera/result/query.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"
#include "tera/result/splitter.h"
#include "tera/text/map.h"
#include "tera/transform/transform.h"

namespace {

// The query positions of a token string: one token each, a class (0xFB, its
// members sorted ascending, 0xFC) as one. The members are sorted in place.
// False for an empty or unclosed class.
bool query_positions(char* tokens, std::vector<const uint8_t*>* out) {
    out->clear();
    uint8_t* p = reinterpret_cast<uint8_t*>(tokens);
    // A null or empty token string skips the loop and returns true with no positions, so callers
    // must cope with a count of zero.
    while (p && *p) {
        if (*p == TERA_MAP_ALT_START) {
            uint8_t* e = p + 1;
            while (*e && *e != TERA_MAP_ALT_STOP) e++;
            // The class needs a closing token and at least one member. On failure, out still holds
            // the positions found before the bad class, so its content counts only when the
            // function returns true.
            if (!*e || e == p + 1) return false;
            // Sorting moves bytes only between the two markers. The string keeps its length, and
            // position pointers already stored stay valid.
            std::sort(p + 1, e);
            // Each position is a pointer into tokens, not a copy, so the token buffer must outlive
            // the list and anything that walks over it.
            out->push_back(p);
            p = e + 1;
        } else if (*p == TERA_MAP_ALT_STOP) {
            return false;
        } else {
            out->push_back(p++);
        }
    }
    return true;
}

// The token string of one query position.
std::string position_tokens(const uint8_t* pos) {
    if (*pos != TERA_MAP_ALT_START) return std::string(1, static_cast<char>(*pos));
    const uint8_t* e = pos + 1;
    while (*e && *e != TERA_MAP_ALT_STOP) e++;
    // The closing marker is included when it was found, so a class of two members gives four
    // bytes: start, two members, stop. The result is a terminated string of one position, which
    // can be handed to an exact lookup.
    return std::string(reinterpret_cast<const char*>(pos), static_cast<size_t>(e - pos) + (*e ? 1 : 0));
}

// Falls back to the identity map when the automaton, its data or its map is absent, so callers can
// map and unmap without testing for null.
const TeraMap* data_map(const TeraAutoRecallBasic* w) {
    const TeraMap* map = w && w->get_data() ? w->get_data()->get_map() : nullptr;
    return map ? map : TeraMap::get_identity();
}

// The text reversed by characters, UTF-8 sequences kept whole.
std::string reverse_chars(const char* text) {
    std::string s(text ? text : "");
    // Splits the text into characters by their lead bytes and joins them from last to first. The
    // bytes 61 C3 A9 come out as C3 A9 61, whereas a plain byte reversal would break the two-byte
    // sequence.
    std::vector<std::string> chars;
    for (size_t i = 0; i < s.size();) {
        size_t n = 1;
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0xF0)
            n = 4;
        else if (c >= 0xE0)
            n = 3;
        else if (c >= 0xC0)
            n = 2;
        // A sequence cut off at the end of the text is clipped to the bytes that remain, so substr
        // and the step of i stay within the string.
        n = std::min(n, s.size() - i);
        chars.push_back(s.substr(i, n));
        i += n;
    }
    std::string out;
    for (size_t i = chars.size(); i-- > 0;) out += chars[i];
    return out;
}

// The longest walk of a scan: the automaton's longest entry plus the edits
// allowed, at most INT_MAX (the walks cut it to the tokens left anyway).
int walk_bound(int longest, int max_edit) {
    // The comparison subtracts from INT_MAX instead of adding first, because the sum itself could
    // overflow int. A longest entry of 30 with 2 edits gives 32.
    return max_edit > INT_MAX - longest ? INT_MAX : longest + max_edit;
}

// A covering walk (option 0x200) keeps the start node at every position, and
// each position's list takes in a node for every entry depth that ends
// there: one walk of a long text over a long entry would fill the memory, so
// it is refused as a recall of the same length is. `bound` is the walk's
// length bound, `tokens` the text's.
bool covering_walk_fits(int walk_options, int bound, int tokens, int longest) {
    // No walk can pass the end of the text, so the smaller of bound and token count is what is
    // measured: a bound of 32 over a text of 10 tokens is checked as 10. Walks without 0x200 pass
    // unchecked.
    return !(walk_options & 0x200) || TeraEval::recall_fits(std::min(bound, tokens), longest, nullptr);
}

// A covering scan walks from every word start, and over a text that repeats
// what a long entry holds each walk's lists hold a node for every depth up to
// its position: the walks together take time in the cube of the lengths
// (minutes for a few thousand tokens). The nodes the walks of one scan make
// are counted, and the scan is refused once they pass this many, some
// seconds of work; an ordinary text makes a few dozen nodes a position, and
// what a scan of it finds does not depend on the count. The trace switch
// AUTO_SCAN_MAX_NODES, when set above 0, takes the count's place (tests).
constexpr long long kCoveringScanNodes = 1LL << 27;

// False, with a warning, when the covering walks of a scan have made more
// nodes than a scan may; `walks` is the number that ran.
bool covering_work_fits(int walk_options, long long work, int walks) {
    // Only covering walks are limited. The count is compared after a walk has finished, so a scan
    // may overshoot the limit by the work of its last walk before it is refused.
    if (!(walk_options & 0x200)) return true;
    const int set = ACE_TRACE("AUTO_SCAN_MAX_NODES");
    const long long most = set > 0 ? set : kCoveringScanNodes;
    if (work <= most) return true;
    AceReporter::warning(
        AceReporter::follow_default(),
        "Text too long for a covering scan: %d walks made %lld list nodes (at most %lld a scan)", walks, work,
        most);
    return false;
}

}  // namespace

// Takes ownership of rev in every case: it is kept with the backward automaton or deleted at once
// when there is none. The old automata and the old mapping are deleted first, so rev must not be
// the mapping already held here. The transform is only borrowed.
void TeraAutoRecall::Auto::init(const TeraAutoGraph* forward_data, const TeraAutoGraph* back_data,
                                TeraAutoReverseMap* rev, TeraTransform* t) {
    clear();
    trafo = t;
    if (forward_data) {
        forward = new TeraAutoRecallBasic(forward_data);
        forward->build_root_cache();
    }
    if (back_data) {
        back = new TeraAutoRecallBasic(back_data);
        back->build_root_cache();
        reverse = rev;
    } else {
        delete rev;
    }
}

// Deletes the automata and the mapping but only forgets the transform, which belongs to someone
// else. The pointers are set to null, so a repeated call, as from clean() and then the destructor,
// deletes nothing twice.
void TeraAutoRecall::Auto::clear() {
    delete forward;
    delete back;
    delete reverse;
    forward = back = nullptr;
    reverse = nullptr;
    trafo = nullptr;
}

TeraAutoRecall::~TeraAutoRecall() {
    mainAuto.clear();
    phoneAuto.clear();
}

// Leaves the object empty but usable: get_map() then answers with the identity map and complete()
// returns 0.
int TeraAutoRecall::clean() {
    mainAuto.clear();
    phoneAuto.clear();
    return 0;
}

const TeraMap* TeraAutoRecall::get_map() const {
    const TeraMap* map = mainAuto.forward ? mainAuto.forward->get_data()->get_map() : nullptr;
    return map ? map : TeraMap::get_identity();
}

// The token string is allocated in the caller's arena, so the arena must live as long as the
// tokens are used. With NO_GLOB the text is mapped with the literal flag, and null text counts as
// empty.
const char* TeraAutoRecall::map_query(const char* text, int options, AceAttach* arena) const {
    return get_map()->map_string(text ? text : "", (options & NO_GLOB) ? 1 : 0, arena);
}

int TeraAutoRecall::exact(TeraResult* result, int options) const {
    AceTimeSection section("AUTO_EXACT", 0);
    if (!result || !mainAuto.has_paths()) return 0;
    AceAttach arena;
    const char* tokens = map_query(result->query_text, options, &arena);
    int skip = 0;
    // The token to skip is found by mapping a blank through the dictionary's own map, since its
    // token value depends on that map. A skip of 0 means that no token is skipped.
    if (options & 0x2000) {
        const char* blank = get_map()->map_string(" ", 1, &arena);
        if (blank) skip = static_cast<unsigned char>(blank[0]);
    }
    mainAuto.forward->exact(result, tokens, 0, 0, skip);
    // Aliases are added while the candidates are still unresolved; resolve() comes last so that it
    // covers the aliases too.
    if (!(options & NO_ALIAS)) add_aliases(result, 0);
    result->set_query(new TeraStandardQuery(result->query_text, TeraEval::EXACT, TeraEval::QUERY, get_map(),
                                            options & 0x1f),
                      false);
    if (!(options & DONT_RESOLVE)) resolve(result);
    return 0;
}

int TeraAutoRecall::interval(TeraResult* result, int options, int strings) const {
    if (!result || !mainAuto.has_paths()) return 0;
    AceAttach arena;
    std::vector<char> buf;
    // The buffer is sized for four bytes per token of the longest entry plus the terminator: a
    // longest entry of 30 tokens needs 121 bytes. Without strings it stays empty and a null
    // pointer is passed instead.
    if (strings) buf.resize(static_cast<size_t>(4 * mainAuto.forward->get_longest()) + 1);
    const char* tokens = map_query(result->query_text, options, &arena);
    // The search runs over the whole path range, from 0 to the number of paths. It takes the
    // result's biggest_group as its limit and gives the entries found the quality 255.
    mainAuto.forward->interval(result, tokens, 0, 0, static_cast<unsigned>(mainAuto.forward->get_num_paths()),
                               result->biggest_group, strings ? buf.data() : nullptr, 0, 255);
    result->set_query(new TeraStandardQuery(result->query_text, TeraEval::PREFIX, TeraEval::QUERY, get_map(),
                                            options & 0x1f),
                      false);
    if (!(options & NO_ALIAS)) add_aliases(result, 0);
    if (!(options & DONT_RESOLVE)) resolve(result);
    return 0;
}

int TeraAutoRecall::complete(const char* text, int max, char** out) const {
    // Without a forward automaton nothing is completed and out is left untouched. The text goes to
    // the automaton as it is, not through map_query().
    if (!mainAuto.forward) return 0;
    return mainAuto.forward->complete(text, max, out);
}

// ---------------------------------------------------------------------------
// Forward and backward search of one sub-automaton

int TeraAutoRecall::Auto::turn_back_cands(TeraResult* result) const {
    // Rewrites the candidates of a backward search in place: each string is turned round and
    // unmapped to text, and each list number of the backward automaton is replaced by the forward
    // one. Groups and qualities stay as they are. It must run once per result, since a second pass
    // would reverse the strings again.
    AceTimeSection section("TURN_BACK_CANDS", 0);
    if (!result || !forward) return 0;
    const TeraMap* map = data_map(forward);
    for (TeraCandGroup* g = result->groups; g; g = g->next)
        for (TeraCand* c = g->head; c; c = c->next) {
            std::string text = c->string ? c->string : "";
            std::string rest;
            // In phonetic text only the part before the first bar is reversed and unmapped; the
            // bar and what follows are put back unchanged. Tokens "cba|x" become the tokens "abc",
            // unmapped, followed by "|x".
            if ((result->flags & TeraResult::FLAG_PHONETIC_TEXT)) {
                size_t bar = text.find('|');
                if (bar != std::string::npos) {
                    rest = text.substr(bar);
                    text.erase(bar);
                }
            }
            // A plain byte reversal is right here, because the string still holds tokens of one
            // byte each. It has to come before unmap(), which can yield characters of several
            // bytes.
            std::reverse(text.begin(), text.end());
            char* unmapped = map->unmap(text.c_str(), &result->arena);
            std::string whole = (unmapped ? unmapped : "") + rest;
            // The new string lives in this result's arena, so whoever moves the candidates
            // elsewhere must take the arena over as well.
            char* copy = result->arena.strdup(whole.c_str());
            // The count of an unresolved candidate is its list number in the backward automaton.
            // It is read before the init functions overwrite the candidate. With no mapping, or a
            // negative answer from it, the candidate is kept as a single one with the id
            // 0xFFFFFFFF, so only its string remains useful.
            int fwd = -1;
            if (reverse && c->is_unresolved()) fwd = (*reverse)(static_cast<unsigned>(c->count));
            TeraCand* next = c->next;  // the init functions clear the link
            if (fwd >= 0)
                TeraCand::init_list(c, fwd, nullptr, copy);
            else
                TeraCand::init_single(c, 0xFFFFFFFFu, copy);
            c->next = next;
        }
    return 0;
}

// Searches the query once from each end and unites the findings. pos and rpos hold the same
// positions in opposite order, and both walks see all of them; only the restricted length differs.
// The caller must have checked that backward candidates can be turned.
int TeraAutoRecall::Auto::bidirect_recall(TeraResult* result, const uint8_t* const* pos,
                                          const uint8_t* const* rpos, int count, int options, int max_edit,
                                          TeraModelFunc func) const {
    AceTimeSection section("BIDIRECT_RECALL", 0);
    if (count <= 0) return 0;
    // One position cannot be divided: the forward half would get the length 0, which other calls
    // use for no restriction. A plain lookup is made instead.
    if (count == 1) {
        std::string one = position_tokens(pos[0]);
        return forward->exact(result, one.c_str(), 0, 0, 0);
    }
    // The two restricted lengths add up to the query. For 5 positions c is 2, so the backward walk
    // gets 3 and the forward walk 2.
    int c = count / 2;
    // The backward half into a result of its own, so that only its candidates are turned.
    TeraResult* half = TeraResult::copy_settings(result->query_text, result);
    // turn_back_cands() reads this flag from the half result, and without it the part after the
    // bar would be reversed too.
    half->flags |= result->flags & TeraResult::FLAG_PHONETIC_TEXT;
    // The trace switch selects the routine written for exactly two edits. Both branches keep the
    // same order: search backward, turn, absorb, then search forward.
    if (ACE_TRACE("OPTIMIZE_MAX_EDIT_2") && max_edit == 2) {
        time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "BACKWARD_RECALL");
        back->recall_edit2(half, rpos, count, options, func, 0, 0, count - c);
        turn_back_cands(half);
        result->absorb(half);
        time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "FORWARD_RECALL");
        forward->recall_edit2(result, pos, count, options | 0x80, func, 0, 0, c);
    } else {
        back->get_any_edit(half, rpos, count, options, max_edit, func, 0, 0, count - c);
        turn_back_cands(half);
        result->absorb(half);
        // The forward walk runs second, into a result that already holds the turned candidates,
        // and only this walk gets the extra option 0x80.
        forward->get_any_edit(result, pos, count, options | 0x80, max_edit, func, 0, 0, c);
    }
    delete half;
    return 0;
}

// Maps the query, cuts it into positions and picks the walks for the mode. An automaton without
// paths returns 0 and leaves the result untouched; a query too long or an unsupported mode returns
// -1. Aliases and resolving are left to the caller.
int TeraAutoRecall::Auto::recall_forward_back(TeraResult* result, int mode, int model, int options,
                                              int max_edit, int restrict_len, AceReporter* rep) const {
    AceTimeSection section("AUTO_RECALL_FORWARD_BACK", 0);
    if (!result) return ACE_FAILED("result", 0);
    if (!has_paths()) return 0;
    TeraModelFunc func = TeraEval::get_model_func(model);
    if (!func) return ACE_FAILED("TeraEval::get_model_func(model)", model);
    const TeraMap* map = data_map(forward);
    const char* query = result->query_text ? result->query_text : "";
    AceAttach arena;
    // pos and rpos point into this token string, so the arena must stay alive until the last walk
    // is done.
    char* tokens = map->map_string(query, (options & NO_GLOB) ? 1 : 0, &arena);
    std::vector<const uint8_t*> pos;
    if (!query_positions(tokens, &pos)) {
        if (!(options & NO_GLOB))
            AceReporter::warning(rep, "Incorrect globstyle tokens : '%s', ignoring globstyle\n", query);
        // A malformed class is not an error yet: the query is mapped again with the literal flag,
        // so that the brackets are taken as ordinary text. Only if that fails too does the search
        // end, with no candidates and no query set.
        tokens = map->map_string(query, 1, &arena);
        if (!query_positions(tokens, &pos)) {
            AceReporter::warning(rep, "Incorrect globstyle tokens : '%s'\n", query);
            return 0;
        }
    }
    // Only the pointers are reversed. A class stays whole and still starts at its opening marker,
    // so the positions a, class, d become d, class, a.
    std::vector<const uint8_t*> rpos(pos.rbegin(), pos.rend());
    const int n = static_cast<int>(pos.size());
    // The query is set before the size check, so a refused search still leaves its query in the
    // result.
    result->set_query(new TeraStandardQuery(query, mode, model, map, options & 3), false);
    // The walks keep a node list per query position and level, and the
    // covering walk's lists take in every node before them: a long query
    // over a long entry would fill the memory, so it is refused as the edit
    // dictionary refuses it.
    if (mode != TeraEval::EXACT && mode != TeraEval::WILDCARD &&
        !TeraEval::recall_fits(n, forward->get_longest(), rep))
        return -1;
    // The modes that turn backward candidates into forward entries need the
    // reverse mapping; without it they run as without a backward automaton.
    const bool turn = can_turn_back();
    auto fwd_walk = [&](int extra) {
        forward->get_any_edit(result, pos.data(), n, options | extra, max_edit, func, 0, 0, restrict_len);
    };
    // The backward counterpart of fwd_walk. It works in a temporary result, because
    // turn_back_cands() rewrites every candidate it is given and must not touch those already
    // found forward. It needs the reverse mapping, so callers test turn first.
    auto back_walk = [&](int extra) {
        TeraResult* half = TeraResult::copy_settings(query, result);
        back->get_any_edit(half, rpos.data(), n, options | extra, max_edit, func, 0, 0, restrict_len);
        turn_back_cands(half);
        result->absorb(half);
        delete half;
    };
    // Works in two stages: the backward automaton yields token strings that match the reversed
    // query, then each string, turned round, serves as the beginning for a forward interval
    // search. A backward candidate "cba" lists the forward entries that start with "abc". The
    // forward entries come from that second search, so the backward automaton is enough and no
    // reverse mapping is needed.
    auto factor_step = [&]() {
        if (!back) return;
        TeraResult* tmp = TeraResult::copy_settings(query, result);
        back->recall_prefix(tmp, rpos.data(), n, options | 0x40, max_edit, func, 0, 0);
        // The groups are put in order of falling quality, which is what allows the loop to stop at
        // the first one the result no longer accepts.
        tmp->high_first();
        std::vector<char> buf(static_cast<size_t>(4 * forward->get_longest()) + 1);
        for (TeraCandGroup* g = tmp->groups; g; g = g->next) {
            if (!result->accept_quality(g->quality)) break;
            for (TeraCand* c = g->head; c; c = c->next) {
                // Tested again for each candidate, because the interval search below adds to the
                // result and can thereby raise the quality it demands.
                if (!result->accept_quality(g->quality)) break;
                std::string s = c->string ? (*c->string ? c->string : "-BLANK-") : "%%%UNDEF%%%";
                // The tokens are reversed but not unmapped, since interval() expects tokens.
                std::reverse(s.begin(), s.end());
                buf[0] = 0;
                // The entries listed inherit the quality of the backward match they were reached
                // from.
                forward->interval(result, s.c_str(), 0, 0, static_cast<unsigned>(forward->get_num_paths()),
                                  result->biggest_group, buf.data(), 0, g->quality);
            }
        }
        delete tmp;
    };
    switch (mode) {
        case TeraEval::EXACT:
        case TeraEval::WILDCARD:
            forward->exact(result, tokens, 0, 0, 0);
            break;
        // Picks the cheapest routine that fits: a lookup for 0 edits, a dedicated walk for 1, both
        // directions from 2 on if candidates can be turned. Otherwise 2 edits have their own
        // forward walk and 3 or more take the general one. The search from both ends sets its own
        // restricted lengths and does not use restrict_len.
        case TeraEval::LEVENSHTEIN:
            if (max_edit == 0)
                forward->exact(result, tokens, 0, 0, 0);
            else if (max_edit == 1)
                forward->recall_edit1(result, pos.data(), n, options, func, 0, 0);
            else if (turn)
                bidirect_recall(result, pos.data(), rpos.data(), n, options, max_edit, func);
            else if (max_edit == 2)
                forward->recall_edit2(result, pos.data(), n, options, func, 0, 0, restrict_len);
            else
                fwd_walk(0);
            break;
        case TeraEval::PREFIX:
            forward->recall_prefix(result, pos.data(), n, options, max_edit, func, 0, 0);
            break;
        case TeraEval::SUFFIX:
            // A suffix of the entries is a prefix in the backward automaton, so this is a prefix
            // search over the reversed positions. If candidates cannot be turned, the result stays
            // empty and the call still returns 0.
            if (turn) {
                TeraResult* half = TeraResult::copy_settings(query, result);
                back->recall_prefix(half, rpos.data(), n, options, max_edit, func, 0, 0);
                turn_back_cands(half);
                result->absorb(half);
                delete half;
            }
            break;
        case TeraEval::FACTOR:
            factor_step();
            break;
        case TeraEval::COVER:
            fwd_walk(0x300);
            break;
        case TeraEval::CLOSE:
            // Options 0x100 and 0x200 trade places when the direction changes, so the backward
            // walk with 0x100 stands for the forward walk with 0x200. backward_scan() makes the
            // same exchange.
            if (turn)
                back_walk(0x100);
            else
                fwd_walk(0x200);
            break;
        case TeraEval::EXTEND:
            fwd_walk(0x100);
            break;
        case TeraEval::POSITION:
            if (!turn || max_edit < 2) {
                forward->recall_position(result, pos.data(), n, options, max_edit, func, 0, 0, restrict_len);
            } else if (n == 1) {
                std::string one = position_tokens(pos[0]);
                forward->exact(result, one.c_str(), 0, 0, 0);
            } else if (n > 1) {
                // Here the smaller half goes to the backward search, the other way round from
                // bidirect_recall(): for 5 positions it gets 2 and the forward search 3. An empty
                // query reaches neither branch and finds nothing.
                int h = n / 2;
                TeraResult* half = TeraResult::copy_settings(query, result);
                back->recall_position(half, rpos.data(), n, options, max_edit, func, 0, 0, h);
                turn_back_cands(half);
                result->absorb(half);
                delete half;
                forward->recall_position(result, pos.data(), n, options | 0x80, max_edit, func, 0, 0, n - h);
            }
            break;
        case TeraEval::SEQ:
        case TeraEval::BISEQ:
            if (turn && max_edit > 1)
                bidirect_recall(result, pos.data(), rpos.data(), n, options, max_edit, func);
            else
                fwd_walk(0);
            break;
        case TeraEval::FRONT:
            fwd_walk(0x1100);
            break;
        case TeraEval::BACK:
            // The mirror image of FRONT: the same options on the backward automaton. Without the
            // reverse mapping nothing is searched.
            if (turn) back_walk(0x1100);
            break;
        case TeraEval::MID:
            // With a backward automaton the factor search runs first and the forward walk gets
            // 0x40 besides 0x300; without one, the forward walk alone runs exactly as for COVER.
            if (back) {
                factor_step();
                fwd_walk(0x340);
            } else {
                fwd_walk(0x300);
            }
            break;
        default:
            AceReporter::printf(rep, "Using unsupported mode for automaton.\n");
            return -1;
    }
    return 0;
}

int TeraAutoRecall::Auto::backward_scan(TeraScanGraph* bgraph, const TeraSplitter::Result* split, int options,
                                        int max_edit, TeraModelFunc func, long long* work) const {
    AceTimeSection section("\"BACKWARD_SCAN\"", 0);
    TeraSplitter::Result rsplit;
    // The split is mirrored so that the walks can run from left to right over the reversed text.
    // Tokens, splits and word flags below all refer to that mirrored text.
    if (tera_auto_init_rev(&rsplit, split) < 0) return ACE_FAILED("reverse_split.init_rev(split_res)", -1);
    if (rsplit.num_splits < 2) return 0;
    bgraph->init(&rsplit, TeraScanGraph::DEFAULT_TAG, 0);
    int bound = walk_bound(back->get_longest(), max_edit);
    // The options change sides with the direction: 0x100 becomes 0x200 and the reverse, while
    // 0x1000 is dropped. For example, 0x1100 turns into 0x200. The size and work checks therefore
    // use boptions, since a scan that is not covering forward may be covering backward.
    int boptions = options & ~(0x1000 | 0x100 | 0x200);
    if (options & 0x200) boptions |= 0x100;
    if (options & 0x100) boptions |= 0x200;
    const bool B = (options & 0x10000) != 0;
    if (!covering_walk_fits(boptions, bound, rsplit.num_tokens, back->get_longest())) return -1;
    int walks = 0;
    // The last split only marks the end of the text, so no walk starts there. Starts that are not
    // the beginning of a word are passed over as well.
    for (int i = 0; i + 1 < rsplit.num_splits; i++) {
        int tp = rsplit.splits[i].token;
        if (tp < 0 || tp >= rsplit.num_tokens || !(rsplit.boundary_flags[tp] & TeraSplitter::WORD_START))
            continue;
        // The bound can only shrink, which is right because later starts have fewer tokens left.
        // With 20 tokens and a bound of 12, a start at 5 keeps 12 and a start at 15 lowers it to
        // 5.
        bound = std::min(bound, rsplit.num_tokens - tp);
        // The limit is half the distance to the word end, at most the bound but never below 2: 9
        // tokens give 4, and 3 tokens give 1, raised to 2. With option 0x10000 it is 0, as in a
        // one-directional scan.
        int limit = B ? 0 : std::max(2, std::min(bound, (rsplit.splits[i + 1].word_end_token - tp) / 2));
        back->get_any_edit(nullptr, nullptr, bound, boptions, max_edit, func, 0, 0, limit, bgraph, &rsplit, i,
                           work);
        // The work counter belongs to the caller and already includes the forward walks, so both
        // directions share one limit.
        if (!covering_work_fits(boptions, *work, ++walks)) return -1;
    }
    return 0;
}

// Moves the candidates of the backward graph to the matching edges of the forward graph, leaving
// out those already there. Afterwards the backward graph has given up its merged candidates and
// its memory, and is only fit to be destroyed.
int TeraAutoRecall::Auto::merge_back_graph(TeraScanGraph* graph, TeraScanGraph* bgraph) const {
    AceTimeSection section("MERGE_GRAPHS", 0);
    int n = bgraph->num_nodes;
    int merged = 0, known = 0;
    for (int c = 0; c < n - 1; c++) {
        for (TeraScanGraph::Edge* e = bgraph->nodes[c].edges; e; e = e->next) {
            if (!e->result) continue;
            // Node k of the reversed text is node n - 1 - k of the forward text, and start and end
            // change places. With 5 nodes, the backward edge from 0 to 1 becomes the forward edge
            // from 3 to 4.
            int from = n - 1 - e->target, to = n - 1 - c;
            if (from < 0 || to >= graph->num_nodes || from >= to) continue;
            // Turning has to come before the comparison, because only then do the counts hold
            // forward list numbers that can be matched with those in have.
            turn_back_cands(e->result);
            // Collects the forward list numbers already present between the same two nodes under
            // the same tag. All such edges are searched, not just the one the candidates will be
            // added to.
            std::set<unsigned> have;
            for (TeraScanGraph::Edge* f = graph->nodes[from].edges; f; f = f->next)
                if (f->target == to && f->tag == e->tag && f->result)
                    for (TeraCandGroup* g = f->result->groups; g; g = g->next)
                        for (TeraCand* x = g->head; x; x = x->next)
                            if (x->is_unresolved()) have.insert(static_cast<unsigned>(x->count));
            TeraScanGraph::Edge* f = graph->find_edge(from, to, e->tag, 0, 0);
            if (!f) f = graph->new_edge(from, to, graph->get_substring(from, to, &graph->mem), e->tag, 0, 0);
            if (!f || !f->result) continue;
            // From here the loop owns the groups and candidates: each candidate is either handed
            // to the forward edge or deleted, and each emptied group is destroyed.
            TeraCandGroup* groups = e->result->detach_groups();
            for (TeraCandGroup* g = groups; g;) {
                TeraCand* x = g->detach_cands();
                while (x) {
                    TeraCand* next = x->next;
                    // The insertion both tests and records the number, so a list that occurs twice
                    // on the backward edge is also added just once. Candidates that are not
                    // unresolved have no number to compare; they are dropped and counted as known.
                    if (x->is_unresolved() && have.insert(static_cast<unsigned>(x->count)).second) {
                        f->result->add(g->quality, x);
                        merged++;
                    } else {
                        delete x;
                        known++;
                    }
                    x = next;
                }
                TeraCandGroup* ng = g->next;
                TeraCandGroup::destroy(g);
                g = ng;
            }
            // The strings of the moved candidates were copied into the backward result's arena by
            // turn_back_cands(). Without taking the arena over, they would dangle once the
            // backward graph is gone.
            f->result->adopt_arena(e->result);
        }
    }
    graph->mem.adopt(bgraph->mem);
    time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE,
                         "Merged %i candidates from backward graph into forward graph", merged);
    time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE,
                         "Another %i candidates from backward graph were already part of forward graph",
                         known);
    return 0;
}

int TeraAutoRecall::Auto::scan_bidirectional(TeraScanGraph* graph, const TeraSplitter::Result* split,
                                             int options, int max_edit, TeraModelFunc func) const {
    AceTimeSection section("\"SCAN_FORWARD_BACKWARD\"", 0);
    // Without edits a single exact scan over the text is enough, and neither the walk limits nor
    // the backward automaton come into play.
    if (max_edit == 0) {
        if (forward->exact_scan(graph, split) < 0)
            return ACE_FAILED("forward->exact_scan(graph, split_res)", -1);
    } else {
        int L = walk_bound(forward->get_longest(), max_edit);
        const bool F = (options & 0x8000) != 0, B = (options & 0x10000) != 0;
        const int last = split->num_splits - 1;
        // The backward scan is used only when candidates can be turned, and then from two edits on
        // or when 0x10000 asks for it. In all other cases the forward walks do the whole search
        // with a limit of 0.
        const bool unidirect = !can_turn_back() || (max_edit < 2 && !B);
        const bool forwardWalks = unidirect || F || !B;
        // Checked before the first walk, and only if forward walks will run: with 0x10000 but not
        // 0x8000 the scan is purely backward, and backward_scan() makes its own check.
        if (forwardWalks && !covering_walk_fits(options, L, split->num_tokens, forward->get_longest()))
            return -1;
        // The nodes the scan's walks made, forward and backward.
        long long work = 0;
        int walks = 0;
        if (unidirect) {
            AceTimeSection s2("UNIDIRECT_SCAN", 0);
            for (int i = 0; i < last; i++) {
                L = std::min(L, split->num_tokens - split->splits[i].token);
                forward->get_any_edit(nullptr, nullptr, L, options, max_edit, func, 0, 0, 0, graph, split, i,
                                      &work);
                if (!covering_work_fits(options, work, ++walks)) return -1;
                // Option 0x8000 anchors the search at the beginning, so only the first start is
                // walked.
                if (F) break;
            }
        } else {
            AceTimeSection s2("BIDIRECT_SCAN", 0);
            if (F || !B) {
                AceTimeSection s3("\"FORWARD_SCAN\"", 0);
                for (int i = 0; i < last; i++) {
                    int tp = split->splits[i].token;
                    if (tp < 0 || tp >= split->num_tokens ||
                        !(split->boundary_flags[tp] & TeraSplitter::WORD_START))
                        continue;
                    L = std::min(L, split->num_tokens - tp);
                    // As in backward_scan(), the walk is limited to about half the word because
                    // the other direction covers the rest. An anchored scan gets 0, since it may
                    // be the only one to run.
                    int limit =
                        F ? 0 : std::max(2, std::min(L, (split->splits[i + 1].word_end_token - tp) / 2));
                    forward->get_any_edit(nullptr, nullptr, L, options, max_edit, func, 0, 0, limit, graph,
                                          split, i, &work);
                    if (!covering_work_fits(options, work, ++walks)) return -1;
                    if (F) break;
                }
            }
            // Skipped when only the beginning is anchored, since the forward walk has then done
            // the search alone.
            if (!(F && !B)) {
                std::string rtext = reverse_chars(graph->query);
                // The backward graph uses the same thresholds as the forward one, so candidates of
                // both compete on equal terms. It lives only in this block, which is why
                // merge_back_graph() has to move what it keeps.
                TeraScanGraph bgraph(
                    graph->options & (TeraScanGraph::ALLOW_COLLECTIONS | TeraScanGraph::ADD_LITERAL_MATCH),
                    rtext.c_str(), graph->min_value, graph->num_cands_wanted, graph->max_dist,
                    graph->default_tag);
                if (backward_scan(&bgraph, split, options, max_edit, func, &work) < 0)
                    return ACE_FAILED("backward_scan( &bgraph,split_res,options,max_edit, func)", -1);
                if (merge_back_graph(graph, &bgraph) < 0)
                    return ACE_FAILED("merge_back_graph(graph, &bgraph)", -1);
            }
        }
    }
    // Duplicates within the graph are removed after both directions are merged, unless option
    // 0x400 asks to keep them.
    if (!(options & 0x400)) graph->dedup(false);
    return 0;
}

// ---------------------------------------------------------------------------
// The public searches

int TeraAutoRecall::recall(TeraResult* result, int mode, int model, int options, int max_edit,
                           int alias_penalty, AceReporter* rep, int orig_weight) const {
    AceTimeSection section("AUTO_RECALL", 0);
    if (!result) return ACE_FAILED("result", 0);
    if (!result->query_text) return ACE_FAILED("result->get_string()", 0);
    // Zero edits is an exact search. Changing the mode here also avoids the length check, which
    // exact searches do not need.
    if (mode == TeraEval::LEVENSHTEIN && max_edit == 0) mode = TeraEval::EXACT;
    if (mainAuto.recall_forward_back(result, mode, model, options, max_edit, 0, rep) < 0)
        return ACE_FAILED("mainAuto.recall_forward_back(result, mode,model,options,max_edit, 0, rep)", -1);
    // A negative penalty switches the aliases off, just as NO_ALIAS does.
    if (alias_penalty >= 0 && !(options & NO_ALIAS)) add_aliases(result, alias_penalty);
    // The phonetic pass needs both an automaton and a transform, and is left out when the original
    // spelling has a weight of 100 or more.
    if (phoneAuto.forward && phoneAuto.trafo && orig_weight < 100) {
        AceAttach arena;
        char* code = phoneAuto.trafo->code(result->query_text, &arena);
        if (code) {
            // Only the code before the first bar is searched: "abc|def" is looked up as "abc".
            if (char* bar = std::strchr(code, '|')) *bar = 0;
            TeraResult* phone = TeraResult::copy_settings(code, result);
            int rc = phoneAuto.recall_forward_back(phone, mode, model, options, max_edit, 0, rep);
            if (rc < 0) {
                delete phone;
                return ACE_FAILED(
                    "phoneAuto.recall_forward_back(&phone_res, mode, model,options,max_edit,0, rep)", rc);
            }
            // The phonetic hits must be resolved and expanded before add_phonetic() can merge
            // them. The callback then fetches the spelling of an entry from the main automaton by
            // its id.
            if (resolve_phonetic(phone) < 0) {
                delete phone;
                return ACE_FAILED("resolve_phonetic(&phone_res)", -1);
            }
            phone->expand();
            const TeraAutoRecallBasic* fwd = mainAuto.forward;
            result->add_phonetic(phone, orig_weight, [fwd](unsigned id, AceAttach* a) -> const char* {
                return fwd ? fwd->get_data()->get_string(static_cast<int>(id), a) : nullptr;
            });
            if (result->query && phone->query)
                result->set_query(
                    new TeraPhoneticQuery(result->query, phone->query, orig_weight, phoneAuto.trafo), true);
            delete phone;
        }
    }
    // Must precede resolve(), since it compares candidates that are still unresolved lists. Option
    // 0x4000 keeps the duplicates.
    if (!(options & 0x4000)) result->dedup_unresolved();
    if (!(options & DONT_RESOLVE) && resolve(result) < 0) return ACE_FAILED("resolve(result)", -1);
    return 0;
}

int TeraAutoRecall::recall_r(TeraResult* result, int options, int max_edit, int restrict_len, int complete,
                             int alias_penalty) const {
    AceTimeSection section("AUTO_APPROX_RESTRICTED", 0);
    if (!result || !result->query_text) return -1;
    // The flag complete changes three things together: the model (SHORT instead of REDUNDANT), the
    // mode recorded in the query, and the extra walk option 0x1000.
    TeraModelFunc func = TeraEval::get_model_func(complete ? TeraEval::SHORT : TeraEval::REDUNDANT);
    AceAttach arena;
    char* tokens = get_map()->map_string(result->query_text, (options & NO_GLOB) ? 1 : 0, &arena);
    std::vector<const uint8_t*> pos;
    if (!query_positions(tokens, &pos)) {
        tokens = get_map()->map_string(result->query_text, 1, &arena);
        query_positions(tokens, &pos);
    }
    // Set even when the query is empty or there are no paths, so the caller finds a query in the
    // result in those cases too.
    result->set_query(
        new TeraStandardQuery(result->query_text, complete ? TeraEval::PREFIX : TeraEval::LEVENSHTEIN,
                              complete ? TeraEval::SHORT : TeraEval::REDUNDANT, get_map(), options & 0x1f),
        false);
    if (mainAuto.has_paths() && !pos.empty()) {
        if (!TeraEval::recall_fits(static_cast<long long>(pos.size()), mainAuto.forward->get_longest(),
                                   nullptr))
            return -1;
        mainAuto.forward->get_any_edit(result, pos.data(), static_cast<int>(pos.size()),
                                       options | (complete ? 0x1000 : 0), max_edit, func, 0, 0, restrict_len);
        if (alias_penalty >= 0 && !(options & NO_ALIAS)) add_aliases(result, alias_penalty);
        if (!(options & DONT_RESOLVE)) resolve(result);
    }
    return 0;
}

int TeraAutoRecall::split_query(TeraSplitter::Result* split, int options, const char* add_seps,
                                const char* comp_markers, const TeraMap* map) {
    if (!split || !map) return -1;
    // The low five option bits go to the splitter unchanged, and blanks separate in every case.
    // Options 0x1000 and 0x20000 are translated into splitter flags.
    unsigned o = (static_cast<unsigned>(options) & 0x1f) | TeraSplitter::BLANK_SEPARATES;
    if (options & 0x1000) o |= TeraSplitter::NUL_SPECIAL;
    if (options & 0x20000) o |= TeraSplitter::SPLIT_ALL;
    TeraSplitter splitter(add_seps, comp_markers, map, o);
    return splitter.convert(split, nullptr);
}

int TeraAutoRecall::scan(TeraScanGraph* graph, int model, int options, int max_edit, int orig_weight,
                         const TeraSplitter::Result* split) const {
    AceTimeSection section("AUTO_SCAN", 0);
    // With no automaton or nothing to split the call returns 0 before the graph is initialized, so
    // the graph stays as the caller passed it.
    if (!graph || !split || !mainAuto.forward || split->num_tokens <= 0 || split->num_splits <= 1) return 0;
    graph->init(split, TeraScanGraph::DEFAULT_TAG, 0);
    TeraModelFunc func = TeraEval::get_model_func(model);
    if (!func) return ACE_FAILED("TeraEval::get_model_func(model)", model);
    if (mainAuto.scan_bidirectional(graph, split, options, max_edit, func) < 0) {
        // A refused scan may have run some of its walks: the graph is left
        // as it was made, without their edges.
        graph->init(split, TeraScanGraph::DEFAULT_TAG, 0);
        return ACE_FAILED("mainAuto.scan_bidirectional(graph,split_res,options, max_edit, func)", -1);
    }
    if (!(options & NO_ALIAS)) add_aliases(graph, 0);
    if (phoneAuto.forward && phoneAuto.trafo && orig_weight < 100) {
        AceTimeSection ps("AUTO_SCAN_PHONETICS", 0);
        const TeraAutoRecallBasic* fwd = mainAuto.forward;
        // Each edge is searched phonetically on its own, with the text it spans as the query. The
        // candidates go to that same edge, so the structure of the graph does not change.
        for (int i = 0; i < graph->num_nodes; i++)
            for (TeraScanGraph::Edge* e = graph->nodes[i].edges; e; e = e->next) {
                if (!e->result || !e->result->query_text) continue;
                AceAttach arena;
                char* code = phoneAuto.trafo->code(e->result->query_text, &arena);
                if (!code) continue;
                if (char* bar = std::strchr(code, '|')) *bar = 0;
                // The phonetic search accepts quality down to 10 below the edge's own minimum, so
                // an edge minimum of 60 gives 50 here.
                TeraResult* phone = new TeraResult(code, e->result->min_value - 10,
                                                   e->result->num_cands_wanted, e->result->max_dist, nullptr);
                // The edit limit is fixed at 2 and the mode at LEVENSHTEIN, whatever max_edit the
                // caller gave for the spelling.
                phoneAuto.recall_forward_back(phone, TeraEval::LEVENSHTEIN, model, options, 2, 0, nullptr);
                resolve_phonetic(phone);
                phone->expand();
                e->result->add_phonetic(phone, orig_weight, [fwd](unsigned id, AceAttach* a) -> const char* {
                    return fwd->get_data()->get_string(static_cast<int>(id), a);
                });
                if (e->result->query && phone->query)
                    e->result->set_query(
                        new TeraPhoneticQuery(e->result->query, phone->query, orig_weight, phoneAuto.trafo),
                        true);
                delete phone;
            }
    }
    if (!(options & DONT_RESOLVE) && resolve(graph) < 0) return ACE_FAILED("resolve(graph)", -1);
    return 0;
}

int TeraAutoRecall::scan(TeraScanGraph* graph, int model, int options, int max_edit, int orig_weight,
                         const char* add_seps, const char* comp_markers) const {
    if (!graph) return -1;
    TeraSplitter::Result split;
    // Splits the graph's own text with the dictionary's map, so the tokens of the split match
    // those of the automaton, then runs the scan above.
    split.set_text(graph->query ? graph->query : "");
    if (split_query(&split, options, add_seps, comp_markers, get_map()) < 0) return -1;
    return scan(graph, model, options, max_edit, orig_weight, &split);
}

// Scans the query as running text in a temporary graph and folds the graph into a plain result, so
// hits on parts of the query are found as well.
int TeraAutoRecall::recall_s(TeraResult* result, int model, int options, int max_edit, int orig_weight,
                             const char* add_seps, const char* comp_markers) const {
    if (!result) return -1;
    uint32_t gflags = TeraScanGraph::ORIGINAL_EDGES | TeraScanGraph::CHAR_POSITIONS;
    if (result->flags & TeraResult::FLAG_PHONETIC_TEXT) gflags |= TeraScanGraph::ADD_LITERAL_MATCH;
    TeraScanGraph graph(gflags, result->query_text, result->min_value, result->num_cands_wanted,
                        result->max_dist, -1);
    if (mainAuto.forward) {
        // The scan gets the bits 0xc in addition, while the alias and resolve steps below follow
        // the caller's own options.
        if (scan(&graph, model, options | 0xc, max_edit, orig_weight, add_seps, comp_markers) < 0)
            return ACE_FAILED(
                "scan(&scan_graph, model, options, max_edit, orig_weight, add_sep, complete_markers)", -1);
    }
    if (graph.num_nodes > 1) {
        if (graph.merge_into_result(result) < 0)
            return ACE_FAILED("scan_graph.merge_into_result(result)", -1);
        if (!(options & NO_ALIAS)) add_aliases(result, 5);
        // Gathers the words for the query object from edges joining neighbouring nodes, one per
        // node. Longer edges are passed over, since they repeat words already covered by the
        // single steps.
        std::vector<const char*> words;
        for (int i = 0; i + 1 < graph.num_nodes; i++)
            for (TeraScanGraph::Edge* e = graph.nodes[i].edges; e; e = e->next)
                if (e->target == i + 1 && e->result && e->result->query_text) {
                    words.push_back(e->result->query_text);
                    break;
                }
        result->set_query(
            new TeraWordListQuery(get_map(), model, static_cast<int>(words.size()), words.data(), options),
            true);
        // The graph is local to this function. Its memory is handed to the result so that merged
        // candidates which refer to it remain valid after the return.
        result->arena.adopt(graph.mem);
        if (!(options & DONT_RESOLVE) && resolve(result) < 0) return ACE_FAILED("resolve(result)", -1);
    } else {
        // A graph with fewer than two nodes holds no word, so the result gets a query object that
        // stands for no match, not a null query.
        result->set_query(new FalseQuery(), false);
    }
    return 0;
}
