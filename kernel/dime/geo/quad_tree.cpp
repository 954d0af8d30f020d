/*
 * Builds a compact static quad tree from sorted cell codes, searches it outward from a target, and
 * stores and reloads it. make fills two flat arrays, the leaf codes and the {code, rep} pairs, and
 * find walks them with a heap keyed by squared distance, locating children by binary search
 * instead of by pointers. That works only while both arrays keep their order, so read keeps stored
 * arrays only once sound has checked them. The arrays are either owned or lie in a mapped file;
 * isMapped records which, and clear acts on it.
 */
#include "dime/geo/quad_tree.h"

#include <cstring>
#include <queue>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/mem.h"
#include "ace/core/reporter.h"
#include "ace/io/bounded_reader.h"
#include "ace/io/file.h"
#include "dime/geo/geo_grid.h"
#include "tera/result/result.h"

namespace {

// An open cell of the search. d2 is the squared distance of the cell of code, a lower bound for
// the leaves inside it.
struct HeapItem {
    int64_t code;
    int64_t d2;
};
// std::priority_queue puts its largest element on top, so the comparison is reversed to bring up
// the nearest cell.
struct Farther {
    bool operator()(const HeapItem& a, const HeapItem& b) const { return a.d2 > b.d2; }
};

// Allocates with AceMem because clear releases the array with AceMem. count must be positive,
// which make has checked.
int64_t* copy_codes(const int64_t* codes, int count) {
    auto* out = static_cast<int64_t*>(AceMem::operator new(sizeof(int64_t) * static_cast<size_t>(count)));
    std::memcpy(out, codes, sizeof(int64_t) * static_cast<size_t>(count));
    return out;
}

}  // namespace

DimeQuadTree::~DimeQuadTree() {
    clear();
}

void DimeQuadTree::clear() {
    // Mapped arrays belong to the file and are only forgotten. The flag has to be read before it
    // is reset below.
    if (!isMapped) {
        AceMem::operator delete(leafNodes);
        AceMem::operator delete(innerNodes);
    }
    leafNodes = nullptr;
    innerNodes = nullptr;
    numInner = numLeaves = 0;
    numLevels = 0;
    leafBase = 0;
    isMapped = false;
}

int DimeQuadTree::make(const int64_t* codes, int count) {
    if (count <= 0) return 0;
    int digits = 0;
    // The list ascends, so its last code fixes the depth, and the loop below holds the other codes
    // to it.
    quad_decode(codes[count - 1], &digits);
    if (digits < 1 || digits > DIME_MAX_QUAD_LEVELS) return ACE_FAILED("digits >= 1", digits);
    // With two digits base is 5 and top is 21, so leaf codes run from 5 to 20.
    const int64_t base = quad_level_base(digits);
    const int64_t top = base * 4 + 1;  // first code of the next level
    for (int i = 0; i < count; i++) {
        if (codes[i] < base || codes[i] >= top) return ACE_FAILED("codes[i] has the leaf depth", codes[i]);
        if (i > 0 && codes[i] < codes[i - 1]) return ACE_FAILED("codes[i - 1] <= codes[i]", i);
    }
    numLevels = static_cast<uint32_t>(digits + 1);
    leafBase = base;
    numLeaves = count;
    leafNodes = copy_codes(codes, count);

    // The level above the leaves, walked from the last leaf down.
    std::vector<Inner> level;
    // A parent starts with its last leaf as rep; a second entry, even one of equal code, makes it
    // its own rep. Leaves 5, 6, 18 give {4, 18} and {1, 1}, as 5 and 6 share parent 1.
    for (int i = count - 1; i >= 0; i--) {
        const int64_t p = quad_parent(codes[i]);
        if (level.empty() || level.back().code != p)
            level.push_back({p, codes[i]});
        else
            level.back().rep = p;
    }
    std::vector<Inner> out;
    // Each round derives the parents of one level. A node that is an only child is dropped, as its
    // parent has taken over its rep; children of a branching node stay. {4, 18} and {1, 1} both
    // stay and yield the root {0, 0}. Deeper levels have larger codes and are appended first, so
    // out descends.
    while (level.size() > 1) {
        std::vector<Inner> next;
        std::vector<char> removed(level.size(), 0);
        size_t groupStart = 0;
        for (size_t i = 0; i < level.size(); i++) {
            const int64_t g = quad_parent(level[i].code);
            if (next.empty() || next.back().code != g) {
                if (!next.empty() && next.back().rep != next.back().code) removed[groupStart] = 1;
                next.push_back({g, level[i].rep});
                groupStart = i;
            } else {
                next.back().rep = g;
            }
        }
        if (!next.empty() && next.back().rep != next.back().code) removed[groupStart] = 1;
        for (size_t i = 0; i < level.size(); i++)
            if (!removed[i]) out.push_back(level[i]);
        level.swap(next);
    }
    // A level of one node needs no further rounds: the root takes over its rep directly. A single
    // leaf 18 is stored as just {0, 18}.
    out.push_back({0, level[0].rep});
    numInner = static_cast<int32_t>(out.size());
    innerNodes = static_cast<Inner*>(AceMem::operator new(sizeof(Inner) * out.size()));
    std::memcpy(innerNodes, out.data(), sizeof(Inner) * out.size());
    isMapped = false;
    return count;
}

int DimeQuadTree::lower_leaf(int64_t code) const {
    int lo = 0, hi = numLeaves;
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        // Equality moves hi, so the first of several equal codes is found: 0 for code 5 in 5, 5,
        // 6. A code above all leaves gives numLeaves.
        if (leafNodes[mid] < code)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

int DimeQuadTree::find(TeraResult* result, DimeCoordRect target, double sigma, int hitCircle,
                       DimeCoord zeroCord, DimeCoord unitCord) const {
    if (numLeaves <= 0 || numInner <= 0) return 0;
    target = rect_to_grid(target, zeroCord, unitCord);
    const int levels = static_cast<int>(numLevels) - 1;
    auto distance = [&](int64_t code) { return rect_distance2(quad_cell_of(code, levels), target); };
    auto add_leaf = [&](int j, int q) {
        const DimeCoord g = quad_decode(leafNodes[j], nullptr);
        TeraCand* c = new TeraCand();
        // The entry id travels in the count argument, with a null info list.
        TeraCand::init_list(c, j, nullptr,
                            point_to_text(point_from_grid(g, zeroCord, unitCord), &result->arena));
        result->add(q, c);
    };
    std::priority_queue<HeapItem, std::vector<HeapItem>, Farther> heap;
    // The root pair is last in the descending array. Starting at its rep skips any chain of single
    // children above the first branching.
    const int64_t rootRep = innerNodes[numInner - 1].rep;
    heap.push({rootRep, distance(rootRep)});
    while (!heap.empty()) {
        const HeapItem item = heap.top();
        heap.pop();
        const int q = geo_quality(static_cast<double>(item.d2), sigma, hitCircle);
        // Cells leave the heap by growing distance, so after one refused quality the remaining
        // ones cannot rate better.
        if (!result->accept_quality(q)) return 0;
        const int64_t w = item.code;
        if (w >= leafBase) {
            // Every entry of the code: a single leaf of a subtree, or the
            // equal codes of a one-cell field.
            for (int j = lower_leaf(w); j < numLeaves && leafNodes[j] == w; j++) add_leaf(j, q);
            continue;
        }
        const int64_t first = 4 * w + 1;
        if (first < leafBase) {
            // Inner children: the pairs whose parent is w, found in the
            // descending list from the smallest code at or above first.
            int lo = 0, hi = numInner;  // first position with a code below first
            while (lo < hi) {
                const int mid = lo + (hi - lo) / 2;
                if (innerNodes[mid].code >= first)
                    lo = mid + 1;
                else
                    hi = mid;
            }
            // Smaller positions hold larger codes, so stepping i down visits the children of w in
            // ascending order until the parent changes.
            for (int i = lo - 1; i >= 0 && quad_parent(innerNodes[i].code) == w && innerNodes[i].code > w;
                 i--)
                heap.push({innerNodes[i].rep, distance(innerNodes[i].rep)});
        } else {
            // Leaf children bypass the heap. Each is rated by its own distance, because q belongs
            // to the enclosing cell and may be higher.
            for (int j = lower_leaf(first); j < numLeaves && quad_parent(leafNodes[j]) == w; j++)
                add_leaf(j, geo_quality(static_cast<double>(distance(leafNodes[j])), sigma, hitCircle));
        }
    }
    return 0;
}

// An empty tree is stored as the bare header with zero counts; read_checked takes the fields in
// this same order.
int DimeQuadTree::save(AceFile* file) const {
    file->put_magic(MAGIC);
    file->put_int(static_cast<int32_t>(numLevels));
    file->put_int64(leafBase);
    file->put_int(numLeaves);
    file->put_int(numInner);
    if (numLeaves > 0) {
        file->scan_part("Leave Nodes");
        file->put_arr(static_cast<int64_t>(numLeaves) * 8, leafNodes, 8);
    }
    if (numInner > 0) {
        file->scan_part("Inner Nodes");
        file->put_arr(static_cast<int64_t>(numInner) * 16, innerNodes, 8);
    }
    return 0;
}

bool DimeQuadTree::sound() const {
    // A level count out of range, such as the 0 left by clear, passes only when there are no nodes
    // at all.
    if (numLevels < 1 || numLevels > DIME_MAX_QUAD_LEVELS + 1) return numLeaves == 0 && numInner == 0;
    const int digits = static_cast<int>(numLevels) - 1;
    if (leafBase != quad_level_base(digits)) return false;
    if ((numLeaves == 0) != (numInner == 0)) return false;
    if (numLeaves == 0) return true;
    const int64_t top = leafBase * 4 + 1;
    for (int i = 0; i < numLeaves; i++) {
        if (leafNodes[i] < leafBase || leafNodes[i] >= top) return false;
        if (i > 0 && leafNodes[i] < leafNodes[i - 1]) return false;
    }
    // find takes the last pair as its starting point, so that one must be the root.
    if (innerNodes[numInner - 1].code != 0) return false;
    for (int i = 0; i < numInner; i++) {
        const Inner& n = innerNodes[i];
        // Inner codes lie above the leaf level, descend strictly, and only
        // the last is the root.
        if (i < numInner - 1 && (n.code <= 0 || n.code >= leafBase)) return false;
        if (i > 0 && n.code >= innerNodes[i - 1].code) return false;
        // A representative lies in its node's subtree, so every search step
        // goes deeper.
        if (n.rep < 0 || n.rep >= top || !quad_is_below(n.rep, n.code)) return false;
    }
    return true;
}

int DimeQuadTree::read(AceFile* file) {
    try {
        return read_checked(file);
    } catch (const AceException& e) {
        // A stream of unknown length that ends early.
        e.print(AceReporter::follow_default());
        clear();
        return ACE_FAILED("qTree.read(file)", -1);
    }
}

int DimeQuadTree::read_checked(AceFile* file) {
    AceBoundedReader in(file);
    // A file too short to hold a magic is refused like another magic.
    if (!in.fits_at(1, 4, 4) || file->get_magic(MAGIC) != 0)
        return ACE_FAILED("file->get_magic(\"QTRE1\")", -1);
    // The old tree is dropped only after the magic matched; another magic leaves it as it was.
    clear();
    int32_t levels = 0, leaves = 0, inner = 0;
    int64_t base = 0;
    if (!in.get_int(&levels) || !in.get_int64(&base) || !in.get_int(&leaves) || !in.get_int(&inner))
        return ACE_FAILED("qTree header", -1);
    if (leaves < 0 || inner < 0 || levels < 0) return ACE_FAILED("counts >= 0", leaves);
    int64_t* leafArr = nullptr;
    Inner* innerArr = nullptr;
    if (!in.get_array(&leafArr, leaves, 8)) return ACE_FAILED("leafNodes fit", leaves);
    if (!in.get_array(&innerArr, inner, 8)) {
        // Unless the file is mapped, the leaf array is an allocation that no member refers to yet,
        // so clear could not release it.
        if (!file->is_mapped()) AceMem::operator delete(leafArr);
        return ACE_FAILED("innerNodes fit", inner);
    }
    // The members are set before the check because sound reads them and clear needs isMapped to
    // release the arrays properly.
    numLevels = static_cast<uint32_t>(levels);
    leafBase = base;
    numLeaves = leaves;
    numInner = inner;
    leafNodes = leafArr;
    innerNodes = innerArr;
    isMapped = file->is_mapped();
    if (!sound()) {
        clear();
        return ACE_FAILED("the tree's codes are sound", leaves);
    }
    return 0;
}
