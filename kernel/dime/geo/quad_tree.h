// DimeQuadTree: the static quad tree of the quadtree and colour methods.
//
// Built once from the ascending leaf codes of all entries (one per entry,
// equal codes allowed; entry id = position), stored under "QTRE1" and
// searched best-first by distance. Besides the leaves the tree keeps only
// the inner nodes where it branches: pairs {code, representative} in
// descending code order, root (code 0) last. The representative of a node is
// the node itself when it branches, else the first node below it that does,
// or the single leaf of its subtree; a search therefore never walks a chain
// of single children.
//
// Stored form "QTRE1", each value at its natural alignment: magic, numLevels
// (leaf digits + 1), leafBase (8 bytes), numLeaves, numInner, the leaf codes
// (8 bytes each) and the inner pairs (16 bytes each). A read checks every
// count against the bytes left and the codes against the tree's shape before
// it keeps them.
#pragma once

#include <cstdint>

#include "ace/io/wrap.h"
#include "dime/value/coord.h"

class AceFile;
class TeraResult;

class DimeQuadTree : public AceWrap {
  public:
    static constexpr const char* MAGIC = "QTRE1";

    struct Inner {
        int64_t code;
        int64_t rep;
    };

    DimeQuadTree() = default;
    ~DimeQuadTree() override;

    // Builds the tree from count ascending codes of equal digit count (at
    // least one digit). count; 0 and nothing changed for count 0; -1 with a
    // check report for codes that are not ascending, negative or of unequal
    // depth. Expects a cleared tree.
    int make(const int64_t* codes, int count);

    // Adds to result the leaf entries in order of distance from target (real
    // coordinates), each as an unresolved candidate (entry id, text of the
    // cell's lower corner in real coordinates), until the result refuses a
    // quality. 0.
    int find(TeraResult* result, DimeCoordRect target, double sigma, int hitCircle, DimeCoord zeroCord,
             DimeCoord unitCord) const;

    // 0; -1 with a check report when the magic is not "QTRE1" (the position
    // back) or the block is damaged (the tree then empty).
    int read(AceFile* file) override;
    int save(AceFile* file) const;
    int save_with_magic(AceFile* file) override { return save(file); }

    void clear();

    // The position of the first leaf with a code of at least code.
    int lower_leaf(int64_t code) const;
    // The leaf code of entry id, -1 when there is none.
    int64_t leaf_code(int id) const { return id >= 0 && id < numLeaves ? leafNodes[id] : -1; }

    uint32_t numLevels = 0;  // leaf digits + 1
    int64_t leafBase = 0;    // smallest code at the leaf level
    int32_t numInner = 0;
    int32_t numLeaves = 0;
    int64_t* leafNodes = nullptr;  // ascending
    Inner* innerNodes = nullptr;   // descending; root last
    bool isMapped = false;         // the arrays point into a mapped file or buffer

  private:
    int read_checked(AceFile* file);
    // Checks the shape of what read took; false for a damaged tree.
    bool sound() const;
};
