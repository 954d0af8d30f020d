// The automaton data: build (incremental minimisation of a sorted
// dictionary, optional path compression, double-array placement), stored
// form with its validation, lookups and the entry reader.
#include "tera/auto/auto_data.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>

#include "ace/container/big_tree.h"
#include "ace/container/bulk.h"
#include "ace/container/id_map.h"
#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "ace/core/time_analysis.h"
#include "ace/io/bounded_reader.h"
#include "ace/io/file.h"
#include "tera/text/map.h"

TeraAutoGraph::~TeraAutoGraph() = default;

// Bounds the doubling in make_from that sizes the table of large hash values. With 65535 the last
// size that passes is 32768; with more distinct large values than that, extra gets one word per
// transition record instead.
int TeraAutoData::largeHashCapacity = 65535;

namespace {

// Length from which make_from warns. The entry is stored all the same.
constexpr int LONG_ENTRY = 1000;

// A node of the builder. Children are kept in the order they were added
// (descending tokens) until the node is placed.
struct GenNode {
    // The last kid belongs to the newest string, so following last kids from the root gives the
    // open path of the builder. make_from reverses each list to ascending order before it numbers
    // anything.
    std::vector<std::pair<uint8_t, uint32_t>> kids;  // (token, node)
    std::vector<uint8_t> chain;                      // tokens of a folded run (k >= 2)
    // Source of the hash indexes: a transition's index is the sum of the paths of the siblings
    // before it, plus one when the state itself is final.
    uint64_t paths = 0;                              // entries at or below the node
    uint32_t indegree = 0;                           // incoming transitions (path compression)
    // For a folded run this first holds the offset into the chain bytes; space is added once the
    // size of the array is known.
    uint32_t state = 0;                              // placed state number
    bool final = false;
    bool registered = false;
    bool dead = false;
};

// The builder of one automaton: strings in descending byte order.
class AutoGen {
  public:
    // Node 0 is the root. register_below hands over children only, so the root is never merged or
    // freed.
    AutoGen() { nodes.emplace_back(); }

    // Adds a string (not the empty one) below the root.
    int add(const uint8_t* s, int len) {
        // Follows the open path as far as the new string shares it, closes what lies below the
        // branching point and hangs the rest on as new nodes. After "cat", adding "car" walks c
        // and a, registers the node behind t and creates one node for r. Descending order makes
        // this work: once a string branches off, no later one can reach the closed part.
        uint32_t n = 0;
        nodes[0].paths++;
        int i = 0;
        // A registered node may be shared by several parents, and a change to it would change the
        // strings of all of them, so the walk stops before one.
        while (i < len && !nodes[n].kids.empty() && nodes[n].kids.back().first == s[i] &&
               !nodes[nodes[n].kids.back().second].registered) {
            n = nodes[n].kids.back().second;
            nodes[n].paths++;
            i++;
        }
        // Has to run before the new child is appended: it follows last kids, and the old branch
        // would no longer be the last.
        register_below(n);
        for (; i < len; i++) {
            uint32_t c = new_node();
            // A new node carries just this string; later strings that pass through it add one each
            // in the walk above.
            nodes[c].paths = 1;
            nodes[n].kids.emplace_back(s[i], c);
            n = c;
        }
        nodes[n].final = true;
        return len;
    }
    // Adds the empty string and registers what is left.
    void finish() {
        // The empty string is the smallest in byte order and so comes last. It makes the root
        // final in every built automaton, which gives it entry 0 and which validate insists on.
        nodes[0].paths++;
        register_below(0);
        nodes[0].final = true;
    }

    // Registers the chain of last children below n, deepest first.
    void register_below(uint32_t n) {
        // Collects the parents along the open path, then replaces each one's last child by its
        // registered equivalent from the bottom up. The order matters because nodes are compared
        // by the ids of their children, which must be final by then. The slot reference stays
        // valid since register_node adds no nodes.
        path.clear();
        uint32_t c = n;
        while (!nodes[c].kids.empty()) {
            uint32_t k = nodes[c].kids.back().second;
            if (nodes[k].registered) break;
            path.push_back(c);
            c = k;
        }
        for (size_t j = path.size(); j-- > 0;) {
            uint32_t parent = path[j];
            auto& slot = nodes[parent].kids.back().second;
            slot = register_node(slot);
        }
    }

    std::vector<GenNode> nodes;

  private:
    // Takes a freed id first, so merged nodes cost no lasting memory. Otherwise the vector grows
    // and may move, which is why the builder holds indexes and no references across this call.
    uint32_t new_node() {
        if (!freeList.empty()) {
            uint32_t id = freeList.back();
            freeList.pop_back();
            nodes[id] = GenNode();
            return id;
        }
        nodes.emplace_back();
        return static_cast<uint32_t>(nodes.size() - 1);
    }
    // Mixes the final flag with each (token, child id) pair. Two different nodes may get the same
    // key; register_node settles that with same.
    uint64_t key_of(const GenNode& g) const {
        uint64_t h = g.final ? 0x9e3779b97f4a7c15ull : 0x12345ull;
        for (auto& k : g.kids) h = (h ^ (static_cast<uint64_t>(k.first) << 32 | k.second)) * 0x100000001b3ull;
        return h ^ g.kids.size();
    }
    // Comparing child ids is enough because the children are registered already. paths needs no
    // test: equal nodes have the same strings below them and so the same count.
    static bool same(const GenNode& a, const GenNode& b) { return a.final == b.final && a.kids == b.kids; }
    // The registered equivalent of c (c itself when new).
    uint32_t register_node(uint32_t c) {
        // Looks for an equal node under the same key. If there is one, c is freed and the caller
        // stores the other id in its slot; with "cat" and "car", the node behind r becomes the one
        // behind t.
        uint64_t key = key_of(nodes[c]);
        auto range = reg.equal_range(key);
        for (auto it = range.first; it != range.second; ++it)
            if (same(nodes[it->second], nodes[c])) {
                nodes[c].dead = true;
                nodes[c].kids.clear();
                nodes[c].kids.shrink_to_fit();
                freeList.push_back(c);
                return it->second;
            }
        nodes[c].registered = true;
        nodes[c].kids.shrink_to_fit();
        reg.emplace(key, c);
        return c;
    }

    std::unordered_multimap<uint64_t, uint32_t> reg;  // the register
    std::vector<uint32_t> freeList;                   // ids of freed nodes
    std::vector<uint32_t> path;                       // scratch of register_below
};

}  // namespace

TeraAutoData::TeraAutoData(const TeraMap* map)
    : map(map ? map : TeraMap::get_identity()),
      longest(0),
      loaded(0),
      numPaths(0),
      numNodes(0),
      numSegments(0),
      size(0),
      space(0),
      base(nullptr),
      numLarge(0),
      extra(nullptr),
      hashLimit(0xfffe),
      compressSize(0),
      compressed(nullptr),
      mapped(0) {}

TeraAutoData::~TeraAutoData() {
    clear();
}

// Returns to the empty state but keeps the map. Arrays that point into a mapped file are not freed
// here, so mapped must still have its old value at the top and is reset last.
void TeraAutoData::clear() {
    if (!mapped) {
        AceMem::operator delete(base);
        AceMem::operator delete(extra);
        AceMem::operator delete(compressed);
    }
    base = nullptr;
    extra = nullptr;
    compressed = nullptr;
    longest = 0;
    loaded = numPaths = numNodes = numSegments = 0;
    size = 0;
    space = numLarge = compressSize = 0;
    hashLimit = 0xfffe;
    mapped = 0;
}

// ---------------------------------------------------------------------------
// Build

int TeraAutoData::make(AceBigTree<long long>* tree, TeraReader* reader, int capacity, int reverse_info,
                       int keep_tree, int path_compress, int num_paths, AceIdMap* info_handle,
                       AceReporter* rep) {
    // Both kinds of input are turned into an EntrySource, which make_from calls until it is done:
    // 1 with an entry, 0 at the end, negative on failure. Entries have to come in strictly
    // descending byte order.
    if (tree) {
        // Descending key order through a cursor from the end.
        AceBigTree<long long>::Cursor cursor(tree, 1);
        // This count is the limit for make_from, which compares it with the non-empty strings plus
        // one. A tree with entries therefore has to hold the empty key as well: keys "", "a" and
        // "b" give 3 against 2 + 1.
        int64_t n = tree->count_entries();
        AceReporter::ptotal(rep, n, "Auto enter from tree");
        bool done = false;
        EntrySource source = [&](const char** tokens, const unsigned** infos, int* count) -> int {
            if (done || !cursor.prev()) {
                done = true;
                return 0;
            }
            *tokens = cursor.key();
            // Without an info map the values are no lists (counters of a suffix tree).
            AceBulk::List* list = info_handle ? reinterpret_cast<AceBulk::List*>(*cursor.value()) : nullptr;
            *infos = list ? list->values : nullptr;
            *count = list ? list->count : 0;
            return 1;
        };
        int rc = make_from(source, n, capacity, reverse_info, path_compress, info_handle, rep);
        // The tree is emptied only after a successful build; after a failed one the caller still
        // has its entries.
        if (!keep_tree && rc >= 0) {
            tree->root->free_children();
            tree->root->reset();
        }
        return rc;
    }
    if (!reader) return ace_check_failed(__FILE__, __LINE__, "tree || reader", 0, -1);
    // Duplicates from the reader merge their infos into one entry.
    std::string current, pending;
    // pending collects the string being read and current holds the one handed out. Two buffers are
    // needed because the end of a string's run shows only when the next string has been fetched.
    std::vector<unsigned> currentInfos, pendingInfos;
    bool havePending = false, atEnd = false;
    char* s = nullptr;
    unsigned info = 0;
    int64_t location = 0;
    auto fetch = [&]() -> int {  // the next non-empty string into pending
        for (;;) {
            int rc = reader->next(&s, &info, &location);
            if (rc == 0) return 0;
            if (rc < 0) return -1;
            // Empty strings are dropped here, since make_from adds the empty entry itself.
            if (!s || !*s) continue;
            return 1;
        }
    };
    // Reads one string ahead and gathers equal neighbours. The lines (b, 5), (b, 7), (a, 9) give
    // "b" with {5, 7}, then "a" with {9}, then 0. A reader without strings gives 0 at once, which
    // leaves an automaton of the empty entry alone.
    EntrySource source = [&](const char** tokens, const unsigned** infos, int* count) -> int {
        if (atEnd) return 0;
        if (!havePending) {
            int rc = fetch();
            if (rc <= 0) {
                atEnd = true;
                return rc;
            }
            // The text is copied because a reader may reuse its buffer on the next call;
            // TeraAutoReader frees its text when it moves to another entry.
            pending = s;
            pendingInfos.assign(1, info);
            havePending = true;
        }
        for (;;) {
            int rc = fetch();
            if (rc < 0) return -1;
            if (rc == 0) {
                atEnd = true;
                break;
            }
            int c = std::strcmp(s, pending.c_str());
            if (c == 0) {
                pendingInfos.push_back(info);
                continue;
            }
            // strcmp compares bytes as unsigned, the same order AutoGen works in, so tokens above
            // 127 sort after the others.
            if (c > 0) throw AceException("Reader doesn't provide strings in correct order");
            // The finished string moves to current, whose buffer the caller's pointers refer to
            // until the next call.
            current.swap(pending);
            currentInfos.swap(pendingInfos);
            pending = s;
            pendingInfos.assign(1, info);
            *tokens = current.c_str();
            *infos = currentInfos.data();
            *count = static_cast<int>(currentInfos.size());
            return 1;
        }
        // The input is used up: the last string goes out now, and the next call stops at atEnd.
        havePending = false;
        current.swap(pending);
        currentInfos.swap(pendingInfos);
        *tokens = current.c_str();
        *infos = currentInfos.data();
        *count = static_cast<int>(currentInfos.size());
        return 1;
    };
    return make_from(source, num_paths, capacity, reverse_info, path_compress, info_handle, rep);
}

// Builds in passes that depend on each other: read and minimise the strings, optionally fold
// single runs, place the states in the shared array, choose the coding of the hash indexes, fill
// the arrays, and build the info map. State numbers exist only after placement, so no transition
// can be written before all states have their place.
int TeraAutoData::make_from(const EntrySource& source, int64_t expected, int capacity, int reverse_info,
                            int path_compress, AceIdMap* info_handle, AceReporter* rep) {
    AceTimeSection section("Auto make internal", 0);
    clear();
    AceReporter::ptotal(rep, 100, "");
    AceReporter::psect(rep, 30, "Entering");

    AutoGen gen;
    AceBulk pool(2500);                 // info lists, blocks of 10,000 bytes
    std::vector<AceBulk::List*> lists;  // per entry in descending order
    std::string previous;
    bool first = true;
    int64_t count = 0;
    for (;;) {
        const char* tokens = nullptr;
        const unsigned* infos = nullptr;
        int n = 0;
        int rc = source(&tokens, &infos, &n);
        if (rc < 0) return ace_check_failed(__FILE__, __LINE__, "dictSize", rc, -1);
        if (rc == 0) break;
        if (!tokens || !*tokens) {
            // The empty string: its infos join the empty entry.
            continue;
        }
        // Strict order is also what makes the entries unique; a repeated string throws here just
        // like a misplaced one.
        if (!first && std::strcmp(tokens, previous.c_str()) >= 0)
            throw AceException("Reader doesn't provide strings in correct order");
        first = false;
        previous = tokens;
        int len = static_cast<int>(previous.size());
        if (len >= LONG_ENTRY)
            AceReporter::warning(AceReporter::follow_default(),
                                 "Long entry in automaton exceeds maximum recommended entry length of %d "
                                 "characters",
                                 LONG_ENTRY);
        gen.add(reinterpret_cast<const uint8_t*>(tokens), len);
        // Lookups size their output buffers by longest, so it has to cover every entry.
        if (len > longest) longest = len;
        size += len;
        AceBulk::List* list = nullptr;
        for (int i = 0; i < n; i++) pool.append(&list, infos[i]);
        lists.push_back(list);
        count++;
        // Leaves room for the empty entry, so that numPaths still fits in 32 bits.
        if (count >= 0xfffffffell) return ace_check_failed(__FILE__, __LINE__, "numPaths < 2^32", count, -1);
        // A negative answer from the reporter ends the build. base is still null at this point, so
        // lookups find nothing.
        if (AceReporter::ppset(rep, count, "Entering") < 0)
            return ace_check_failed(__FILE__, __LINE__, "rep->ppset(num_strings)", count, -1);
    }
    // An expected count of 0 or less means unknown and switches this check off.
    if (expected > 0 && count + 1 > expected)
        return ace_check_failed(__FILE__, __LINE__, "strings <= num_paths", count + 1, -1);
    gen.finish();
    {
        AceBulk::List* list = nullptr;
        pool.append(&list, 0);  // the empty entry's info
        lists.push_back(list);
    }
    // Lists were gathered from the largest string down with the empty one last. Reversed, the
    // index is the entry number: "b", "a", "" become 0 for "", 1 for "a" and 2 for "b".
    std::reverse(lists.begin(), lists.end());
    numPaths = static_cast<uint32_t>(count + 1);
    AceReporter::pstop(rep, "Entering");

    std::vector<GenNode>& nodes = gen.nodes;
    // The live nodes reachable from the root, each once.
    std::vector<uint32_t> order;
    {
        std::vector<uint8_t> seen(nodes.size(), 0);
        std::vector<uint32_t> stack{0};
        seen[0] = 1;
        while (!stack.empty()) {
            uint32_t n = stack.back();
            stack.pop_back();
            order.push_back(n);
            for (auto& k : nodes[n].kids) {
                // Each node is taken from the stack once, so this counts every transition into a
                // node exactly once, even where several parents share it.
                nodes[k.second].indegree++;
                if (!seen[k.second]) {
                    seen[k.second] = 1;
                    stack.push_back(k.second);
                }
            }
        }
    }
    // Hash indexes are running sums over ascending tokens, and the next links must ascend too, so
    // the builder's order is turned round here.
    for (uint32_t n : order) std::reverse(nodes[n].kids.begin(), nodes[n].kids.end());  // ascending

    // Folds runs of states that neither branch nor end an entry into plain token strings. Such a
    // run adds nothing to an entry number, so its transitions need no hash index and no records in
    // the array.
    if (path_compress) {
        int64_t multi = 0;
        for (uint32_t n : order)
            if (nodes[n].indegree > 1) multi += nodes[n].indegree - 1;
        AceReporter::printf(rep, "%d states with multiple incomping edges", static_cast<int>(multi));
        // order is a preorder: the one parent of a node reached once comes first.
        auto interior = [&](uint32_t e) {
            // Only a node with a single incoming transition may vanish into a run; with a second
            // parent, that parent would point at a dead node. Final nodes stay because an entry
            // ends there.
            const GenNode& x = nodes[e];
            return e != 0 && !x.final && x.kids.size() == 1 && x.indegree == 1 && x.chain.empty() && !x.dead;
        };
        for (uint32_t n : order) {
            GenNode& g = nodes[n];
            if (g.dead || g.final || g.kids.size() != 1) continue;
            uint32_t c = g.kids[0].second;
            if (!interior(c)) continue;  // a run needs two transitions at least
            // For the tail b, c, d before a final state, the run becomes "bcd", the two states in
            // between die, and the single kid left is the final state. Its token 0 is a
            // placeholder, as the real tokens are in chain.
            std::vector<uint8_t> run{g.kids[0].first};
            uint32_t e = c;
            while (interior(e)) {
                run.push_back(nodes[e].kids[0].first);
                nodes[e].dead = true;
                e = nodes[e].kids[0].second;
            }
            g.chain = std::move(run);
            g.kids.assign(1, {0, e});
            numSegments++;
        }
        std::vector<uint32_t> live;
        for (uint32_t n : order)
            if (!nodes[n].dead) live.push_back(n);
        order.swap(live);
    }

    AceReporter::printf(rep, "Determining cardinality of states\n");
    // A final state counts one record more, for its token 0. Folded runs take no record and are
    // left out.
    uint64_t load = 0;
    for (uint32_t n : order)
        if (nodes[n].chain.empty()) load += nodes[n].kids.size() + (nodes[n].final ? 1 : 0);
    if (load > 0xffffffffull)
        return ace_check_failed(__FILE__, __LINE__, "loaded < 2^32", (long long)load, -1);
    loaded = static_cast<uint32_t>(load);

    // Placement: the root first, then the nodes with the most transitions.
    int pct = capacity == 0 ? 70 : std::clamp(capacity, 30, 99);
    AceReporter::psect(rep, 60, "Placing transitions");
    AceReporter::printf(rep, "Placing %u transitions in array\n", loaded);
    time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "Auto place transition");
    AceReporter::ptotal(rep, loaded, "Placing transitions");
    // States with many transitions are hard to fit and go first, while small ones fill the gaps
    // later. Runs count as 0 and end up last. The root is put back at the front because its place
    // is fixed.
    std::vector<uint32_t> placeOrder(order.begin() + 1, order.end());
    std::stable_sort(placeOrder.begin(), placeOrder.end(), [&](uint32_t a, uint32_t b) {
        size_t ta = nodes[a].chain.empty() ? nodes[a].kids.size() + nodes[a].final : 0;
        size_t tb = nodes[b].chain.empty() ? nodes[b].kids.size() + nodes[b].final : 0;
        return ta > tb;
    });
    placeOrder.insert(placeOrder.begin(), 0);
    // First guess of the array size: 700 transitions at 70 percent give 256 + 1000 = 1256. The
    // array grows below if that is too small.
    int64_t limit = 256 + static_cast<int64_t>(loaded) * 100 / pct;
    // Per record, bit 1 says that a state has its base here and bit 0x10 that a transition
    // occupies it. The extra 256 entries let base plus token be tested without a bounds check.
    std::vector<uint8_t> mark(static_cast<size_t>(limit + 256), 0);
    int64_t prevBase = 0, placed = 0, maxBase = 0;
    uint64_t chainBytes = 0;
    int64_t firstFree = 0;  // no record below it is free
    // Two states may interleave their records but not share a base: a lookup tells whose record it
    // sees by the token at base + token, and with one base they would take each other's
    // transitions.
    auto fits = [&](int64_t j, const GenNode& g) {
        if (mark[j] & 1) return false;
        if (g.final && (mark[j] & 0x10)) return false;
        for (auto& k : g.kids)
            if (mark[j + k.first] & 0x10) return false;
        return true;
    };
    for (uint32_t n : placeOrder) {
        GenNode& g = nodes[n];
        if (!g.chain.empty()) {
            g.state = static_cast<uint32_t>(chainBytes);  // offset, numbered after placement
            chainBytes += g.chain.size() + 5;
            continue;
        }
        int64_t j = -1;
        if (n == 0) {
            // Every search starts at state 0, so the root gets base 0. Being final, it also has
            // its token 0 record there.
            j = 0;
        } else {
            for (;;) {
                while (firstFree < limit && (mark[firstFree] & 0x10)) firstFree++;
                // A base more than 255 below the first free record cannot reach a free one with
                // any token. Base 0 belongs to the root, hence the minimum of 1.
                int64_t low = std::max<int64_t>(firstFree - 255, 1);
                // The search begins near the last placed base, where free records are likely, and
                // goes back to the skipped lower part only when nothing fits from there on.
                int64_t start = std::max<int64_t>(prevBase - 256, low);
                for (int64_t p = start; p < limit && j < 0; p++)
                    if (fits(p, g)) j = p;
                for (int64_t p = low; p < start && j < 0; p++)
                    if (fits(p, g)) j = p;
                if (j >= 0) break;
                // No base fits, so the array grows by room for the transitions still to place and
                // 256 more: 300 left at 70 percent give 428 + 256 = 684. The search then runs
                // again.
                int64_t grow = (static_cast<int64_t>(loaded) - placed) * 100 / pct + 256;
                limit += grow;
                mark.resize(static_cast<size_t>(limit + 256), 0);
            }
        }
        mark[j] |= 1;
        if (g.final) {
            mark[j] |= 0x10;
            // A state is named by its first record. For a final state that is the token 0 record
            // at the base itself; otherwise it is the base plus the smallest token. Reading that
            // record's token is thus enough to get back to the base.
            g.state = static_cast<uint32_t>(j);
            placed++;
        } else {
            g.state = static_cast<uint32_t>(j + g.kids[0].first);
        }
        for (auto& k : g.kids) mark[j + k.first] |= 0x10;
        placed += static_cast<int64_t>(g.kids.size());
        prevBase = j;
        if (j > maxBase) maxBase = j;
        AceReporter::ppset(rep, placed, "Placing transitions");
    }
    numNodes = static_cast<uint32_t>(placeOrder.size()) + 1;
    AceReporter::pset(rep, loaded, "Placing transitions");
    AceReporter::pstop(rep, "Placing transitions");
    if (placed != static_cast<int64_t>(loaded))
        return ace_check_failed(__FILE__, __LINE__, "placed == loaded", placed, -1);
    // The tail of 256 records keeps base + token inside the array for every token, so lookups can
    // probe without a bounds check.
    int64_t sp = std::max<int64_t>(limit, maxBase + 1) + 256;
    if (sp + static_cast<int64_t>(chainBytes) >= 0xffffffffll)
        return ace_check_failed(__FILE__, __LINE__, "lastPos = locate(state)", sp, -1);
    space = static_cast<uint32_t>(sp);
    compressSize = static_cast<uint32_t>(chainBytes);
    // Runs are numbered from space upwards, so s >= space is the test for a chain state
    // everywhere, and s - space is its position in compressed.
    for (uint32_t n : placeOrder)
        if (!nodes[n].chain.empty()) nodes[n].state += space;

    // The hash index of every transition: a running sum over the children.
    auto child_state = [&](uint32_t c) { return nodes[c].state; };
    std::vector<uint64_t> hashes;
    for (uint32_t n : placeOrder) {
        const GenNode& g = nodes[n];
        if (!g.chain.empty()) continue;
        // The entry that ends in the state comes before all longer ones, so transitions of a final
        // state start at 1. With kids a (3 paths) and b (2 paths) the indexes are 1 and 4.
        uint64_t h = g.final ? 1 : 0;
        for (auto& k : g.kids) {
            hashes.push_back(h);
            h += nodes[k.second].paths;
        }
    }
    // create_extra_array: the large hash values go to extra.
    std::sort(hashes.begin(), hashes.end());
    hashes.erase(std::unique(hashes.begin(), hashes.end()), hashes.end());
    {
        // A record has 16 bits for its hash index. Values below the limit are stored directly, the
        // codes from the limit up are positions in extra, and the limit sinks as more codes are
        // needed. For 10, 70000, 80000 and 90000, cap goes 1, 2, 4, the limit ends at 65531 and
        // three values go to extra.
        uint64_t lim = 0xfffe, cap = 1, cnt = 0;
        bool fallback = false;
        for (size_t i = hashes.size(); i-- > 0;) {
            if (hashes[i] < lim) break;
            cnt++;
            if (cnt > cap) {
                cap *= 2;
                if (cap > static_cast<uint64_t>(largeHashCapacity)) {
                    fallback = true;
                    break;
                }
                lim = 65535 - cap;
            }
        }
        if (fallback) {
            AceReporter::printf(rep, "Cannot put %u different hash indexes in extra Array\n",
                                static_cast<unsigned>(hashes.size()));
            // With too many large values, extra runs parallel to the transition array and is
            // indexed by record; the code 0xffff tells a reader to look there.
            hashLimit = 0xffff;
            numLarge = space;
        } else {
            hashLimit = static_cast<uint32_t>(lim);
            numLarge = static_cast<uint32_t>(cnt);
            if (cnt)
                AceReporter::printf(rep, "%u different extra hash indexes {%u - %u}\n", numLarge,
                                    static_cast<unsigned>(hashes[hashes.size() - cnt]),
                                    static_cast<unsigned>(hashes.back()));
            else
                AceReporter::printf(rep, "no extra hash indexes \n");
        }
    }
    for (uint64_t h : hashes)
        if (h > 0xffffffffull)
            return ace_check_failed(__FILE__, __LINE__, "create_extra_array(&mark,rep)", -1, -1);

    // Filling.
    AceReporter::pset(rep, 60, "Filling array");
    time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "Filling Array");
    base = static_cast<TeraAutoTransition*>(AceMem::operator new(static_cast<size_t>(space) * 8));
    // An unused record keeps token 0, so a probe with a real token fails on it.
    std::memset(base, 0, static_cast<size_t>(space) * 8);
    if (numLarge) {
        extra = static_cast<uint32_t*>(AceMem::operator new(static_cast<size_t>(numLarge) * 4));
        std::memset(extra, 0, static_cast<size_t>(numLarge) * 4);
        // The large values stay in ascending order, which the binary search below depends on.
        if (hashLimit != 0xffff)
            for (uint32_t i = 0; i < numLarge; i++)
                extra[i] = static_cast<uint32_t>(hashes[hashes.size() - numLarge + i]);
    }
    if (compressSize) {
        compressed = static_cast<uint8_t*>(AceMem::operator new(compressSize));
        std::memset(compressed, 0, compressSize);
    }
    for (uint32_t n : placeOrder) {
        const GenNode& g = nodes[n];
        if (!g.chain.empty()) {
            // A run is stored as its tokens, a 0 byte and the 4 bytes of the following state:
            // "bcd" takes 3 + 1 + 4 = 8 bytes. The state number may lie at any address, hence
            // memcpy.
            uint8_t* p = compressed + (g.state - space);
            std::memcpy(p, g.chain.data(), g.chain.size());
            p[g.chain.size()] = 0;
            uint32_t follower = child_state(g.kids[0].second);
            std::memcpy(p + g.chain.size() + 1, &follower, 4);
            continue;
        }
        // Undoes the numbering from placement: the state of a non-final node is its base plus its
        // first token.
        int64_t b = g.final ? g.state : static_cast<int64_t>(g.state) - g.kids[0].first;
        TeraAutoTransition* prev = nullptr;
        if (g.final) {
            TeraAutoTransition& e = base[b];
            e.token = 0;
            e.next = 0;
            e.hash = 0;
            // Distinguishes a real final record from an unused, zeroed one, whose nextState is 0.
            // validate relies on it.
            e.nextState = 1;
            prev = &e;
        }
        uint64_t h = g.final ? 1 : 0;
        for (auto& k : g.kids) {
            TeraAutoTransition& r = base[b + k.first];
            r.token = k.first;
            r.next = 0;
            // Links the siblings by token, not by position; the last one keeps 0, which ends the
            // walk.
            if (prev) prev->next = k.first;
            if (h < hashLimit) {
                r.hash = static_cast<uint16_t>(h);
            } else if (hashLimit == 0xffff) {
                r.hash = 0xffff;
                extra[b + k.first] = static_cast<uint32_t>(h);
            } else {
                const uint32_t* e = extra;
                // 80000 among 70000, 80000 and 90000 is at position 1, so with a limit of 65531 it
                // is stored as 65532.
                const uint32_t* at = std::lower_bound(e, e + numLarge, static_cast<uint32_t>(h));
                r.hash = static_cast<uint16_t>(hashLimit + (at - e));
            }
            r.nextState = child_state(k.second);
            prev = &r;
            h += nodes[k.second].paths;
        }
    }
    // Releases the builder's nodes before the info map is built, so that both need not be in
    // memory together. pool has to stay, since lists points into it.
    nodes.clear();
    nodes.shrink_to_fit();

    AceReporter::pset(rep, 90, "Making Info");
    if (info_handle) {
        AceReporter::psect(rep, 100, "Making info structure");
        AceTimeSection infoSection("Build Info", 0);
        if (info_handle->build(numPaths, lists.data(), rep) < 0)
            return ace_check_failed(__FILE__, __LINE__,
                                    "info_handle->make(ACE_VINT_TO_INT(numPaths),gen.bulkLists,0,rep)", -1,
                                    -1);
        if (reverse_info && info_handle->build_reverse() < 0)
            return ace_check_failed(__FILE__, __LINE__, "info_handle->build_reverse()", -1, -1);
        AceReporter::pstop(rep, "Making info structure");
    }
    AceReporter::pset(rep, 100, "");
    return static_cast<int>(numPaths);
}

// ---------------------------------------------------------------------------
// Stored form

int TeraAutoData::save(AceFile* file) const {
    // read takes the fields and arrays back in exactly this order, and an array of length 0 is
    // left out on both sides. A change here needs the same change there.
    file->scan_printf("Automaton with %d paths and %d nodes", static_cast<int>(numPaths),
                      static_cast<int>(numNodes));
    file->put_int(static_cast<int32_t>(loaded));
    file->put_int(static_cast<int32_t>(numPaths));
    file->put_int(static_cast<int32_t>(numNodes));
    file->put_int(static_cast<int32_t>(numSegments));
    file->put_int(longest);
    file->put_int64(size);
    file->put_int(static_cast<int32_t>(space));
    file->put_int(static_cast<int32_t>(numLarge));
    file->put_int(static_cast<int32_t>(hashLimit));
    file->put_int(static_cast<int32_t>(compressSize));
    if (space > 0) {
        file->scan_printf("Transition Array: %d transitions, load %d", static_cast<int>(space),
                          static_cast<int>(loaded));
        file->put_arr(static_cast<int64_t>(space) * 8, base, 8);
    }
    if (numLarge > 0) {
        file->scan_printf("Extra Array: %d transitions", static_cast<int>(numLarge));
        file->put_arr(static_cast<int64_t>(numLarge) * 4, extra, 8);
    }
    if (compressSize > 0) {
        file->scan_printf("Compressed Transition Array: %d Segments", static_cast<int>(numSegments));
        file->put_arr(compressSize, compressed, 8);
    }
    return 0;
}

// Loads the counts, checks them against each other and against the file, then gets the arrays and
// has validate walk the whole automaton. On any failure the object is empty again and the result
// is -1.
int TeraAutoData::read(AceFile* file) {
    clear();
    loaded = static_cast<uint32_t>(file->get_int());
    numPaths = static_cast<uint32_t>(file->get_int());
    numNodes = static_cast<uint32_t>(file->get_int());
    numSegments = static_cast<uint32_t>(file->get_int());
    longest = file->get_int();
    size = file->get_int64();
    space = static_cast<uint32_t>(file->get_int());
    numLarge = static_cast<uint32_t>(file->get_int());
    hashLimit = static_cast<uint32_t>(file->get_int());
    compressSize = static_cast<uint32_t>(file->get_int());
    int m = file->is_mapped() ? 1 : 0;
    // mapped is set before clear so that arrays already taken from a mapping are dropped and not
    // freed.
    auto fail = [&](const char* text, long long v) {
        int saveMapped = m;
        mapped = saveMapped;
        clear();
        return ace_check_failed(__FILE__, __LINE__, text, v, -1);
    };
    if (space < 257 || space >= 0x80000000u) return fail("space >= 257", space);
    if (numPaths < 1 || longest < 0) return fail("numPaths >= 1", numPaths);
    if (compressSize >= 0x80000000u || static_cast<uint64_t>(space) + compressSize >= 0xffffffffull)
        return fail("compressSize", compressSize);
    if (hashLimit > 0xffff) return fail("hashLimit <= 0xffff", hashLimit);
    // With the parallel layout extra needs a word for each record. Otherwise the codes from
    // hashLimit to 0xffff are all there are: a limit of 65531 leaves 5.
    if (hashLimit == 0xffff ? numLarge != space : numLarge > 0x10000u - hashLimit)
        return fail("numLarge", numLarge);
    AceBoundedReader in(file);
    // Checked before get_arr, so that a damaged count is not used as the size of an array.
    if (!in.fits(space, 8)) return fail("space <= file", space);
    base = static_cast<TeraAutoTransition*>(file->get_arr(static_cast<int64_t>(space) * 8, 8));
    mapped = m;
    if (numLarge > 0) {
        if (!in.fits(numLarge, 4)) return fail("numLarge <= file", numLarge);
        extra = static_cast<uint32_t*>(file->get_arr(static_cast<int64_t>(numLarge) * 4, 8));
    }
    if (compressSize > 0) {
        if (!in.fits(compressSize, 1)) return fail("compressSize <= file", compressSize);
        compressed = static_cast<uint8_t*>(file->get_arr(compressSize, 8));
    }
    // The lookups follow state numbers and hash codes without checks of their own, so nothing may
    // use the arrays before this has passed.
    int rc = validate();
    if (rc < 0) return fail("automaton consistent", rc);
    return static_cast<int>(numPaths);
}

// Checks every state reachable from the root: records inside the array, the
// ascending token chains, chains inside the compressed bytes, no cycles, the
// hash indexes equal to the entry counts below (so that entry numbers are
// exactly 0 .. numPaths - 1), no path longer than longest and longest the
// longest path, and no record that
// a walk could take for a transition of a state without it being one of the
// state's chain.
int TeraAutoData::validate() const {
    // Works depth first with its own stack and finishes a state after all its children, when their
    // path counts and heights are known. Each state is finished once, however many parents it has.
    const uint64_t total = static_cast<uint64_t>(space) + compressSize;
    // Per state: 0 unseen, 1 on the stack, 2 done; paths and height when done.
    std::vector<uint8_t> color(total, 0);
    std::vector<uint32_t> paths(total, 0), height(total, 0);
    // Per record: the base of a checked state starts here; the record is one
    // of the transitions of a checked state.
    std::vector<uint8_t> isBase(space, 0), listed(space, 0);
    struct Frame {
        uint32_t s;
        int child;  // next transition to look at (its token), -1 before the first
    };
    auto hash_ok = [&](const TeraAutoTransition* r) -> bool {
        unsigned h = r->hash;
        if (h < hashLimit) return true;
        if (hashLimit == 0xffff) return true;  // extra has space words
        return h - hashLimit < numLarge;
    };
    // The transitions of a normal state: its tokens in chain order; -1 when broken.
    auto tokens_of = [&](uint32_t s, std::vector<int>* out) -> int64_t {
        out->clear();
        const TeraAutoTransition* r = base + s;
        int64_t b = static_cast<int64_t>(s) - r->token;
        // Covers every token at once: if base + 255 is inside the array, no later probe from this
        // base can leave it.
        if (b < 0 || b + 255 >= space) return -1;
        int t = r->token;
        out->push_back(t);
        while (base[b + t].next) {
            int nt = base[b + t].next;
            // Strictly ascending tokens also guarantee that the loop ends, after 255 links at the
            // latest.
            if (nt <= t || base[b + nt].token != nt) return -1;
            t = nt;
            out->push_back(t);
        }
        // Besides a damaged final record, this refuses a state number that points at an unused
        // record: there the token is 0 too, but so is nextState.
        if (r->token == 0 && (r->nextState != 1 || r->hash != 0)) return -1;
        return b;
    };
    std::vector<Frame> stack;
    std::vector<int> toks;
    stack.push_back({0, -1});
    color[0] = 1;
    if (base[0].token != 0) return -1;  // the root is final
    while (!stack.empty()) {
        Frame& f = stack.back();
        uint32_t s = f.s;
        // Children of s in order; find the next one to descend into.
        std::vector<uint32_t> kids;
        // A chain state needs a non-zero token. If the next byte is a token as well, the next
        // state is simply s + 1; otherwise the 0 byte and four bytes of state number must still
        // lie inside the compressed part.
        if (s >= space) {
            uint64_t off = s - space;
            if (off + 1 >= compressSize) return -2;
            if (compressed[off] == 0) return -2;
            uint32_t next;
            if (compressed[off + 1]) {
                next = s + 1;
            } else {
                if (off + 6 > compressSize) return -2;
                std::memcpy(&next, compressed + off + 2, 4);
                if (next >= total) return -2;
            }
            kids.push_back(next);
        } else {
            int64_t b = tokens_of(s, &toks);
            if (b < 0) return -3;
            for (int t : toks) {
                if (t == 0) continue;
                const TeraAutoTransition* r = base + b + t;
                if (!hash_ok(r) || r->nextState >= total || r->nextState == 0) return -4;
                kids.push_back(r->nextState);
            }
        }
        if (f.child + 1 < static_cast<int>(kids.size())) {
            // Advanced before the push, because push_back may move the stack and leave f dangling.
            f.child++;
            uint32_t c = kids[f.child];
            if (color[c] == 1) return -5;  // a cycle
            // A finished state is not entered again; its stored path count and height serve every
            // further parent.
            if (color[c] == 0) {
                color[c] = 1;
                stack.push_back({c, -1});
            }
            continue;
        }
        // All children done: the paths and the height of s.
        uint64_t p = 0;
        uint32_t hgt = 0;
        if (s >= space) {
            // A chain step has one way on, so the path count passes through unchanged, while each
            // token adds one to the height.
            p = paths[kids[0]];
            hgt = height[kids[0]] + 1;
        } else {
            // The same chain as when s was entered (checked there); checked
            // again so that no path indexes with -1.
            int64_t b = tokens_of(s, &toks);
            if (b < 0) return -3;
            isBase[b] = 1;
            uint64_t h = 0;
            for (int t : toks) {
                listed[b + t] = 1;
                if (t == 0) {
                    h = 1;
                    continue;
                }
                const TeraAutoTransition* r = base + b + t;
                // The index must equal the entries counted so far in this state. Reading it is
                // possible here because hash_ok checked the code when the state was entered.
                if (hash_of(r) != h) return -7;
                h += paths[r->nextState];
                hgt = std::max(hgt, height[r->nextState] + 1);
            }
            p = h;
            if (p == 0) return -8;  // a dead end
        }
        // Stops path counts above numPaths before they are narrowed to 32 bits.
        if (p > numPaths || hgt > static_cast<uint32_t>(longest)) return -9;
        paths[s] = static_cast<uint32_t>(p);
        height[s] = hgt;
        color[s] = 2;
        stack.pop_back();
    }
    if (paths[0] != numPaths) return -10;
    // The stored longest length sizes the buffers of every lookup: it must be
    // the longest path itself, not just a bound above it.
    if (static_cast<uint32_t>(longest) > height[0]) return -12;
    // The walks find a transition by its token alone (the record at b + t
    // whose token is t): every such record under the base of a state must be
    // one of that state's chain, whose hash and target were checked above.
    for (uint32_t q = 0; q < space; ++q) {
        const int t = base[q].token;
        if (t != 0 && q >= static_cast<uint32_t>(t) && isBase[q - t] && !listed[q]) return -11;
    }
    return 0;
}

void TeraAutoData::print_stats(AceReporter* rep) const {
    AceReporter::printf(rep, "LONGEST\t%d\n", longest);
    AceReporter::printf(rep, "SIZE\t%lld\n", static_cast<long long>(size));
    AceReporter::printf(rep, "SPACE\t%u\n", space);
    AceReporter::printf(rep, "LOADED\t%u\n", loaded);
    AceReporter::printf(rep, "PATHS\t%u\n", numPaths);
    AceReporter::printf(rep, "NODES\t%u\n", numNodes);
    AceReporter::printf(rep, "LARGE\t%u\n", numLarge);
    AceReporter::printf(rep, "COMPRESS\t%d\n", static_cast<int>(compressSize));
}

// ---------------------------------------------------------------------------
// Lookups

int TeraAutoData::lookup_tokens(const char* tokens) const {
    // Adds up the hash indexes along the path. With the entries "", "car" and "cat", c has index
    // 1, a has 0, r has 0 and t has 1, so "car" gives 1 and "cat" gives 1 + 0 + 1 = 2. The result
    // 0 means absent, and it is also the number of the empty string.
    if (!tokens || numPaths == 0 || !base) return 0;
    uint32_t s = 0;
    unsigned entry = 0;
    for (const uint8_t* p = reinterpret_cast<const uint8_t*>(tokens); *p; p++) {
        if (s >= space) {
            // Chain steps have no hash index, so entry stays as it is.
            if (step_chain(&s) != *p) return 0;
            continue;
        }
        // The state's first record leads to its base, and the base plus the wanted token to the
        // one record that could hold it. Another state may own that record, which the token test
        // finds out.
        const TeraAutoTransition* r = base + (s - base[s].token + *p);
        if (r->token != *p) return 0;
        entry += hash_of(r);
        s = r->nextState;
    }
    // The text may stop inside a run or at a state that only continues longer entries; both count
    // as absent. A final state is recognised by token 0 in its first record.
    if (s >= space || base[s].token != 0) return 0;
    return static_cast<int>(entry);
}

// The same walk as lookup_tokens, but over the tokens the map makes of a raw text. Use this for
// user text and the other for strings already mapped.
int TeraAutoData::lookup(const char* text) const {
    if (!text || numPaths == 0 || !base) return 0;
    TeraMapScanner scanner(map, text, 1);
    uint32_t s = 0;
    unsigned entry = 0;
    for (int t; (t = scanner.next_token()) != 0;) {
        // Glob tokens are passed over, so the text is looked up as if they were not in it.
        if (t >= TERA_MAP_FIRST_GLOB) continue;
        if (s >= space) {
            if (step_chain(&s) != t) return 0;
            continue;
        }
        const TeraAutoTransition* r = base + (s - base[s].token + t);
        if (r->token != t) return 0;
        entry += hash_of(r);
        s = r->nextState;
    }
    if (s >= space || base[s].token != 0) return 0;
    return static_cast<int>(entry);
}

// Reverses lookup_tokens: at each state it takes the last transition whose index is not above the
// remaining number and subtracts that index. For entry 2 of "", "car" and "cat" it takes c (1
// left), a (1 left) and t (0 left). out needs longest + 1 bytes; the result is the length, or -1
// for a number out of range.
int TeraAutoData::entry_tokens(int entry, char* out) const {
    if (entry < 0 || static_cast<uint32_t>(entry) >= numPaths || !base) return -1;
    uint32_t s = 0;
    unsigned c = static_cast<unsigned>(entry);
    int len = 0;
    for (;;) {
        if (s >= space) {
            out[len++] = static_cast<char>(step_chain(&s));
            continue;
        }
        const TeraAutoTransition* r = base + s;
        // A remainder of 0 at a final state means this very entry. At a state that is not final, 0
        // only means the first transition comes next.
        if (r->token == 0 && c == 0) break;
        int64_t b = static_cast<int64_t>(s) - r->token;
        const TeraAutoTransition* take = nullptr;
        for (int t = r->token;; t = base[b + t].next) {
            const TeraAutoTransition* x = base + b + t;
            // The indexes ascend along the sibling chain, so the last one that passes is the right
            // one.
            if (t && hash_of(x) <= c) take = x;
            if (!x->next) break;
        }
        if (!take || len >= longest) return -1;
        out[len++] = static_cast<char>(take->token);
        c -= hash_of(take);
        s = take->nextState;
    }
    out[len] = 0;
    return len;
}

char* TeraAutoData::get_string(int entry, AceAttach* arena) const {
    if (!arena) return nullptr;
    char small[256];
    std::vector<char> big;
    char* buf = small;
    // Entries of up to 255 tokens fit in the local buffer; only longer ones cost an allocation.
    if (longest + 1 > static_cast<int>(sizeof small)) {
        big.resize(static_cast<size_t>(longest) + 1);
        buf = big.data();
    }
    if (entry_tokens(entry, buf) < 0) return nullptr;
    return map->unmap(buf, arena);
}

// Calls f for each entry except the empty one, in ascending entry number, and returns the sum of
// its results. A negative result from f ends the walk with -1. Without data the sum is 0.
int TeraAutoData::for_each(const std::function<int(const char*, unsigned)>& f) const {
    if (!base || numPaths == 0) return 0;
    // Depth-first in ascending token order; the depth is bounded by longest.
    // An explicit stack in place of recursion: an entry may be far longer
    // than a thread's stack has frames for.
    std::vector<char> buf(static_cast<size_t>(longest) + 2);
    struct Frame {
        int64_t b;       // the base of the state's transitions
        int t;           // the next transition to follow
        bool done;       // every transition followed
        unsigned entry;  // the entry number of the path so far
        int len;         // the tokens of the path so far
    };
    std::vector<Frame> stack;
    int sum = 0;
    // Enters state s after len tokens: its chain, its entry when final, and a
    // frame for its transitions.
    auto enter = [&](uint32_t s, unsigned entry, int len) -> int {
        while (s >= space) buf[len++] = static_cast<char>(step_chain(&s));
        const TeraAutoTransition* r = base + s;
        // A final state reports its entry before its transitions are followed, which keeps the
        // numbers ascending. The length test leaves out the empty string at the root.
        if (r->token == 0 && len > 0) {
            buf[len] = 0;
            int rc = f(buf.data(), entry);
            if (rc < 0) return -1;
            sum += rc;
        }
        stack.push_back({static_cast<int64_t>(s) - r->token, r->token, false, entry, len});
        return 0;
    };
    if (enter(0, 0, 0) < 0) return -1;
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.done) {
            stack.pop_back();
            continue;
        }
        const int t = top.t;
        const TeraAutoTransition* x = base + top.b + t;
        // The frame moves on to the next sibling before the descent, since enter may reallocate
        // the stack and top must not be used after it. len and entry are copied for the same
        // reason.
        if (x->next) {
            top.t = x->next;
        } else {
            top.done = true;
        }
        // This is the final record, whose entry was reported when the state was entered.
        if (!t) continue;
        const int len = top.len;
        const unsigned entry = top.entry + hash_of(x);
        // One buffer serves all frames: deeper states write only from their own length on, so the
        // prefix of a waiting frame stays intact.
        buf[len] = static_cast<char>(t);
        if (enter(x->nextState, entry, len + 1) < 0) {
            return ace_check_failed(
                __FILE__, __LINE__,
                "rc=for_each_impl(base[token].nextState, tokenstr, loc+1, maxloc,next_entry,f)", -1, -1);
        }
    }
    return sum;
}

// ---------------------------------------------------------------------------
// TeraAutoReader

int TeraAutoReader::next_entry(char** string, unsigned* info, int* entry_out, int64_t* location) {
    // Gives one line per (entry, info) pair in ascending entry number, starting at entry 1, so the
    // empty string does not appear. The text belongs to the reader's arena and is valid until the
    // reader moves to the next entry or is rewound.
    for (;;) {
        if (entry > 0 && text) {
            const unsigned* values = nullptr;
            unsigned n = infoMap ? infoMap->get(static_cast<unsigned>(entry), &values) : 0;
            // An entry without infos still gives one line, with the running line number as its
            // info. nextInfo becomes 1 so that the next call moves on.
            if (n == 0 && nextInfo == 0) {
                nextInfo = 1;
                *string = text;
                *info = static_cast<unsigned>(line);
                if (entry_out) *entry_out = entry;
                if (location) *location = line;
                line++;
                return 1;
            }
            if (nextInfo < n) {
                *string = text;
                *info = values[nextInfo++];
                if (entry_out) *entry_out = entry;
                if (location) *location = line;
                line++;
                return 1;
            }
        }
        // Nothing is changed at the end, so further calls keep returning 0.
        if (static_cast<uint32_t>(entry + 1) >= data->numPaths) return 0;
        entry++;
        nextInfo = 0;
        arena.free_all();
        text = data->get_string(entry, &arena);
    }
}

int TeraAutoReader::next(char** string, unsigned* info, int64_t* location) {
    return next_entry(string, info, nullptr, location);
}

// Entry 0 with a null text makes the next call advance to entry 1 first. The line count starts
// again as well.
int TeraAutoReader::rewind() {
    entry = 0;
    nextInfo = 0;
    line = 0;
    text = nullptr;
    arena.free_all();
    return 0;
}

// Counts entries, the empty one included, and not lines: an entry with three infos counts once but
// is given three times.
int64_t TeraAutoReader::size() {
    return data ? data->numPaths : 0;
}
