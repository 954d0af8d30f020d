// Damaged stored blocks and hostile inputs of kernel/tera that a reader once
// accepted or a query once followed without bound: automata with records a
// walk takes outside their state's chain, transform chains that grow their
// text without end, "COUNT" blocks with more entries than they store, "TIDX"
// tables whose bytes cost no bits, and scans of long wildcard queries. Each
// case is refused at load (or by the query) or stays bounded.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "ace/container/huffman.h"
#include "ace/core/magic.h"
#include "ace/core/test_support.h"
#include "ace/io/file.h"
#include "ace/io/test_damage.h"
#include "tera/auto/auto.h"
#include "tera/auto/auto_test_support.h"
#include "tera/edit/count.h"
#include "tera/edit/edit.h"
#include "tera/list/index.h"
#include "tera/result/result.h"
#include "tera/result/result_test_support.h"
#include "tera/result/scan_graph.h"
#include "tera/text/map.h"
#include "tera/text/map_config.h"
#include "tera/transform/transform.h"

namespace {

// ---------------------------------------------------------------------------
// Automata: a walk finds a state's transition on token t as the record at
// b + t whose token is t. A record there that is no part of the state's chain
// was never checked: its hash may escape into an absent table of large hash
// indexes, its target may lie outside the arrays.

TEST(HardeningAutoTest, RecordsOutsideAStatesChainAreRefused) {
    std::unique_ptr<TeraAuto> dict =
        auto_build({"apple", "apply", "maple", "pear", "peach", "plum"}, auto_glob_map(), 0);
    ASSERT_NE(dict->get_forward(), nullptr);
    const std::vector<unsigned char> valid =
        ace_stored_bytes([&](AceFile* f) { dict->get_forward()->save(f); });

    struct Case {
        const char* what;
        bool escapeHash;  // the hash field escapes into the large indexes
        bool outside;     // the target lies behind every state
    };
    const Case cases[] = {
        {"hash index escaping into the large indexes", true, false},
        {"target outside the arrays", false, true},
        {"both", true, true},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> bytes = valid;
        TeraAutoData view(nullptr);
        ASSERT_GE(ace_read_bytes(&view, bytes), 1) << c.what;
        ASSERT_EQ(view.base[0].token, 0) << "the root is final: its base is 0";
        // An unused record under the root's base, on a token the root has no
        // transition for.
        int t = 1;
        while (t < 256 &&
               (view.base[t].token || view.base[t].next || view.base[t].hash || view.base[t].nextState))
            t++;
        ASSERT_LT(t, 256) << c.what;
        TeraAutoTransition& r = view.base[t];  // a place inside bytes
        r.token = static_cast<uint8_t>(t);
        r.hash = c.escapeHash ? static_cast<uint16_t>(view.hashLimit) : 0;
        r.nextState =
            c.outside ? view.space + view.compressSize + 1000 : view.base[view.base[0].next].nextState;

        AceDefaultCollectReporter quiet;
        TeraAutoData back(nullptr);
        const int rc = ace_read_bytes(&back, bytes);
        EXPECT_LT(rc, 0) << c.what << ": accepted";
        if (rc >= 0) {
            const char tokens[3] = {static_cast<char>(t), 1, 0};
            back.lookup_tokens(tokens);
        }
    }
}

// The same records met through the "AUTOC" block, with its lookups and
// walks: every damaged copy is refused or stays inside its arrays.
TEST(HardeningAutoTest, StoredAutomatonBlocksRefuseDamage) {
    std::unique_ptr<TeraAuto> dict = auto_build({"apple", "maple", "peach", "pea"}, auto_glob_map(), 0);
    ace_expect_damage_refused(
        "automaton", ace_stored_bytes([&](AceFile* f) { dict->save_with_magic(f); }),
        [](AceFile* file) {
            TeraAuto back;
            const int rc = back.read(file);
            if (rc < 0) return rc;
            back.lookup("peach");
            back.lookup("pxq");
            TeraResult result("aple", 100, 10, 255, nullptr);
            back.recall(&result, TeraEval::LEVENSHTEIN, TeraEval::QUERY, 0, 2, 0, nullptr, 100);
            TeraResult wild("p?a*", 100, 10, 255, nullptr);
            back.recall(&wild, TeraEval::WILDCARD, TeraEval::QUERY, 0, 0, 0, nullptr, 100);
            return rc;
        },
        {50, 120, 120, 4, false});
}

// ---------------------------------------------------------------------------
// Transform chains: every member of a stored chain of Cologne codes spells
// the digits of the code before it as German number words, so the text
// triples at each step; the chain stops instead of growing.

int32_t chain_magic() {
    return ace_str_to_magic("CHNX");
}

// A stored chain of depth members, nested to the right ("A < (B < ...)", as
// the factory makes them) or to the left ("(... < B) < A").
void save_chain(AceFile* f, TeraTransform* member, int depth, bool left) {
    if (depth <= 1) {
        member->magic_save(f);
        return;
    }
    f->put_int(chain_magic());
    if (left) {
        save_chain(f, member, depth - 1, left);
        member->magic_save(f);
    } else {
        member->magic_save(f);
        save_chain(f, member, depth - 1, left);
    }
}

TEST(HardeningTransformTest, GrowingChainsStopWithAMessage) {
    std::unique_ptr<TeraTransform> koelner(TeraTransform::factory("KOELNER"));
    ASSERT_NE(koelner, nullptr);
    AceAttach arena;
    // Two steps grow but stay within the bound: the chain gives them.
    const char* once = koelner->code("Hello World", &arena);
    ASSERT_NE(once, nullptr);
    const std::string twice = koelner->code(once, &arena);
    ASSERT_GT(twice.size(), std::strlen(once)) << "the case needs a member that grows its text";

    struct Case {
        int depth;
        bool left;
        bool stops;
    };
    const Case cases[] = {{2, false, false}, {2, true, false}, {40, false, true}, {40, true, true}};
    for (const Case& c : cases) {
        std::vector<unsigned char> bytes =
            ace_stored_bytes([&](AceFile* f) { save_chain(f, koelner.get(), c.depth, c.left); });
        AceFile file;
        ASSERT_EQ(file.init_read(bytes.data(), static_cast<int64_t>(bytes.size())), 0);
        std::unique_ptr<TeraTransform> chain(TeraTransform::load(&file));
        ASSERT_NE(chain, nullptr) << c.depth;

        AceDefaultCollectReporter messages;
        const char* out = chain->code("Hello World", &arena);
        chain->eval("Hello World");  // the same texts, the same bound
        if (!c.stops) {
            ASSERT_NE(out, nullptr) << c.depth;
            EXPECT_EQ(out, twice);
            EXPECT_TRUE(messages.messages.empty());
            continue;
        }
        EXPECT_EQ(out, nullptr) << c.depth << (c.left ? " left" : " right");
        EXPECT_TRUE(messages.has("Transform output exceeds 1200 bytes for an input of 11 bytes: stopped"))
            << messages.text();
    }
}

// ---------------------------------------------------------------------------
// "COUNT": every selection answers a vector over all entries, so the entries
// must be held by a stored row or the filter.

struct CountHeader {
    int rows, groups, entries, flags;
    int extraWords;  // 64-bit words written behind the header
};

std::vector<unsigned char> count_block(const CountHeader& h) {
    return ace_stored_bytes([&](AceFile* f) {
        f->put_magic("COUNT");
        f->put_int(h.rows);
        f->put_int(h.groups);
        f->put_int(h.entries);
        f->put_int(static_cast<int>((static_cast<int64_t>(h.entries) + 63) / 64));
        f->put_int(0);
        f->put_int(h.flags);
        for (int i = 0; i < h.extraWords; i++) f->put_int64(0);
    });
}

TEST(HardeningCountTest, EntriesMustBeHeldByTheStoredArrays) {
    constexpr int kLayout = 32, kRows = 1, kFilter = 4;
    const CountHeader refused[] = {
        {0, 0, INT32_MAX, kLayout, 0},            // 28 bytes claiming 2^31 entries
        {0, 0, 1000, kLayout, 0},                 // entries and nothing that holds them
        {0, 0, INT32_MAX, kLayout | kFilter, 4},  // a filter the file cannot hold
        {1, 0, INT32_MAX, kLayout | kRows, 0},    // rows flagged, none stored (the list ends at once)
    };
    for (const CountHeader& h : refused) {
        std::vector<unsigned char> bytes = count_block(h);
        if (h.flags & kRows) {
            const int32_t end = -1;  // the row list's end marker, right behind the header
            bytes.resize(bytes.size() + 4);
            std::memcpy(bytes.data() + bytes.size() - 4, &end, 4);
        }
        AceDefaultCollectReporter quiet;
        TeraCount count;
        const int rc = ace_read_bytes(&count, bytes);
        EXPECT_EQ(rc, -1) << h.entries << " entries, flags " << h.flags;
        EXPECT_EQ(count.num_entries(), 0);
    }
    // A structure without entries needs no arrays; one the writer made with
    // entries holds its filter.
    std::vector<unsigned char> empty = count_block({0, 0, 0, kLayout, 0});
    TeraCount none;
    EXPECT_EQ(ace_read_bytes(&none, empty), 0);
    int groups[] = {1, 2};
    TeraCountGrouping grouping{1, groups, 0};
    TeraCount made(100, 2, &grouping);
    std::vector<unsigned char> stored = ace_stored_bytes([&](AceFile* f) { made.save(f); });
    TeraCount back;
    ASSERT_EQ(ace_read_bytes(&back, stored), 0);
    AceAttach arena;
    const int all[] = {0, ~1};
    EXPECT_NE(back.and_rows(2, all, &arena), nullptr);
}

// ---------------------------------------------------------------------------
// "TIDX": a compressed table decodes no more bytes than its bits can hold.

// A compressed table of texts whose compression is replaced by the one made
// from the given statistics (lengths, and per preceding byte the bytes).
std::vector<unsigned char> table_with_codes(const std::vector<uint32_t>& lengths,
                                            const std::vector<std::pair<int, std::string>>& bytes) {
    std::vector<std::string> texts = {"ab", "ba", "abab"};
    std::vector<char*> list;
    for (std::string& t : texts) list.push_back(t.data());
    TeraIndex table;
    EXPECT_EQ(table.list_make(static_cast<int>(list.size()), list.data(), true, 0, nullptr), 0);
    StringStats stats;
    for (uint32_t l : lengths) stats.lengths->add(l, 1);
    for (const auto& [prev, next] : bytes)
        for (char c : next) stats.bytes[prev]->add(static_cast<unsigned char>(c), 1);
    StringComp* comp = stats.make(nullptr);
    EXPECT_NE(comp, nullptr);
    delete table.compression;
    table.compression = comp;
    return ace_stored_bytes([&](AceFile* f) { table.save_with_magic(f); });
}

TEST(HardeningIndexTest, CompressedTablesDecodeWithinTheirBits) {
    struct Case {
        const char* what;
        std::vector<uint32_t> lengths;
        std::vector<std::pair<int, std::string>> bytes;
    };
    const Case cases[] = {
        // One byte only ever follows another: its code has 0 bits, and a
        // 16 MB string of it costs one length code.
        {"bytes of 0-bit codes", {16u << 20, 2}, {{' ', "a"}, {'a', "a"}}},
        {"one 0-bit byte among others", {4, 2}, {{' ', "ab"}, {'a', "b"}, {'b', "ab"}}},
        // One-bit codes, and a length the table's few bytes cannot hold.
        {"longest length beyond the buffer's bits", {83886087, 2}, {{' ', "ab"}, {'a', "ab"}, {'b', "ab"}}},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> bytes = table_with_codes(c.lengths, c.bytes);
        AceDefaultCollectReporter quiet;
        TeraIndex back;
        const int rc = ace_read_bytes(&back, bytes);
        EXPECT_EQ(rc, -1) << c.what;
        if (rc >= 0) {
            AceAttach arena;
            for (unsigned id = 0; id < back.count; id++) back.get_line(id, &arena);
        }
    }

    // The writer gives every byte a code of a bit or more, even a byte that
    // only one byte follows: such strings read back whole.
    std::vector<std::string> texts = {std::string(300, 'a'), "a", "aaaa", std::string(70, 'b') + "c"};
    std::vector<char*> list;
    for (std::string& t : texts) list.push_back(t.data());
    TeraIndex table;
    ASSERT_EQ(table.list_make(static_cast<int>(list.size()), list.data(), true, 0, nullptr), 0);
    ASSERT_TRUE(table.is_compressed());
    std::vector<unsigned char> stored = ace_stored_bytes([&](AceFile* f) { table.save_with_magic(f); });
    TeraIndex back;
    ASSERT_EQ(ace_read_bytes(&back, stored), 0);
    AceAttach arena;
    for (unsigned id = 0; id < texts.size(); id++) {
        const char* s = back.get_line(id, &arena);
        ASSERT_NE(s, nullptr) << id;
        EXPECT_EQ(s, texts[id]);
    }
}

// ---------------------------------------------------------------------------
// Scans: a query of wildcard units matches every entry on every span, so
// every entry has occurrences along the whole query. The deduplication of
// the scan graph once compared each candidate with every occurrence of its
// entry (work growing with the square of the query); it now looks only at
// the occurrences near the candidate's edge. It must keep exactly what the
// plain comparison kept.

struct Seen {
    int from, to, quality, id;
    bool operator<(const Seen& o) const {
        return std::tie(from, to, quality, id) < std::tie(o.from, o.to, o.quality, o.id);
    }
    bool operator==(const Seen& o) const { return !(*this < o) && !(o < *this); }
};

// The candidates in the order the deduplication visits them.
std::vector<Seen> visit_order(TeraScanGraph* g) {
    std::vector<Seen> out;
    for (int i = 0; i < g->num_nodes; ++i)
        for (TeraScanGraph::Edge* e = g->nodes[i].edges; e; e = e->next) {
            if (!e->result) continue;
            e->result->high_first();
            for (TeraCandGroup* grp = e->result->groups; grp; grp = grp->next)
                for (TeraCand* c = grp->head; c; c = c->next)
                    out.push_back({i, e->target, grp->quality, c->count});
        }
    return out;
}

// The plain deduplication: every candidate against every occurrence of its id.
std::vector<Seen> plain_dedup(const std::vector<Seen>& cands, bool wide) {
    struct Occ {
        int from, to, quality;
    };
    auto overlap = [](int i, int t, int f, int e) { return !((i < f && t <= f) || (t > e && i >= e)); };
    std::map<int, std::vector<Occ>> records;
    for (const Seen& c : cands) {
        std::vector<Occ>& list = records[c.id];
        bool hit = false;
        for (Occ& r : list) {
            if (!overlap(c.from, c.to, r.from, r.to)) continue;
            hit = true;
            if (c.quality > r.quality)
                r = {c.from, c.to, c.quality};
            else if (c.quality == r.quality)
                r = wide ? Occ{std::min(r.from, c.from), std::max(r.to, c.to), c.quality}
                         : Occ{std::max(r.from, c.from), std::min(r.to, c.to), c.quality};
        }
        if (!hit) list.insert(list.begin(), Occ{c.from, c.to, c.quality});
    }
    std::vector<Seen> kept;
    for (const Seen& c : cands) {
        bool dominated = false;
        for (const Occ& r : records[c.id]) {
            if (!overlap(c.from, c.to, r.from, r.to)) continue;
            const bool contains = (c.from < r.from && c.to >= r.to) || (c.from == r.from && c.to > r.to);
            const bool differ = r.from != c.from || r.to != c.to;
            if ((r.quality > c.quality && (!wide || !contains)) || (r.quality == c.quality && differ)) {
                dominated = true;
                break;
            }
        }
        if (!dominated) kept.push_back(c);
    }
    std::sort(kept.begin(), kept.end());
    return kept;
}

TEST(HardeningScanTest, DedupOfLongWildcardGraphsKeepsWhatThePlainComparisonKeeps) {
    std::mt19937 rng(11);
    for (int round = 0; round < 12; ++round) {
        const bool wide = round % 2 == 1;
        const int nodes = round < 8 ? 30 : 600;  // the last ones: spans along a long query
        TeraScanGraph graph(TeraScanGraph::CHAR_POSITIONS, "wildcards", 0, 1000, 255, 0);
        ASSERT_GE(graph.alloc_nodes(nodes), 0);
        for (int i = 0; i < nodes; ++i) graph.set_node_position(i, 4 * i);
        for (int i = 0; i + 1 < nodes; ++i)
            for (int span = 1; span <= 4 && i + span < nodes; ++span) {
                if (rng() % 3 == 0) continue;
                TeraScanGraph::Edge* e = graph.new_edge(i, i + span, "?*?", TeraScanGraph::DEFAULT_TAG, 0, 0);
                ASSERT_NE(e, nullptr);
                for (int id = 0; id < 6; ++id)
                    if (rng() % 2) e->add_cand(200 + static_cast<int>(rng() % 4) * 10, make_id_cand("e", id));
            }
        const std::vector<Seen> expected = plain_dedup(visit_order(&graph), wide);
        ASSERT_EQ(graph.dedup(wide), 0);
        std::vector<Seen> kept = visit_order(&graph);
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(kept, expected) << "round " << round << (wide ? " wide" : " narrow");
    }
}

// A scan of wildcard units through a filtered dictionary answers spans all
// along the query.
TEST(HardeningScanTest, WildcardUnitsScanAlongTheQuery) {
    TeraMapConfig config(nullptr);
    config.set_tokens("a-z");
    config.map_specials('[', ']', '?', '*', '|', '!');
    std::unique_ptr<TeraMap> glob(config.compile());
    ASSERT_NE(glob, nullptr);
    TeraEdit edit;
    TeraListReader words({"apple", "maple", "newyork", "city", "banana", "an"});
    ASSERT_GT(edit.make(&words, glob.get(), 2, 0, TeraEdit::REVERSE, 0, nullptr, nullptr), 0);
    std::string query;
    // As many units as a scan takes (more are refused as too slow).
    const int units = TeraEdit::MAX_SCAN_WILDCARD_WORDS;
    for (int i = 0; i < units; ++i) query += "?*? ";
    TeraScanGraph graph(0, query.c_str(), 128, 10, 255, 0);
    ASSERT_EQ(edit.scan_sep(&graph, TeraEval::QUERY, 0, nullptr, 100, nullptr), 0);
    ASSERT_EQ(graph.num_nodes, units + 1);
    int edges = 0;
    for (int i = 0; i < graph.num_nodes; ++i)
        for (TeraScanGraph::Edge* e = graph.nodes[i].edges; e; e = e->next) {
            ++edges;
            EXPECT_GT(e->target, i);
        }
    EXPECT_GT(edges, units);
}

}  // namespace
