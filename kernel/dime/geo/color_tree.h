// DimeColorTree: the index of the colour method. Every distinct 24-bit
// colour gets a colour number (its rank); the colours' first two components
// are points of a DimeQuadTree (leaf position = point id), and three id maps
// lead from a point to its colour numbers, from a colour number to its
// (packed colour, base id) pairs and from a base id to its colours. A recall
// searches the points nearest the query colour and rates every record
// colour found there by the full colour quality.
//
// histIndex is keyed by every base id from 0 to the largest + 1; a record
// without colour has an empty list.
//
// Stored form "CTRE1": magic, flags (bit 0 infoHandle, bit 1 quadHandle,
// bit 2 histIndex present, taken from the maps held at save), space, count,
// the quad tree ("QTRE1"), then the maps present.
#pragma once

#include <cstdint>

#include "ace/core/mem.h"
#include "dime/geo/quad_tree.h"
#include "dime/value/coord.h"
#include "tera/list/reader.h"

class AceFile;
class AceIdMap;
class AceReporter;
class TeraAuto;
class TeraResult;

// Turns the field's (colour text, base id) entries into colours: texts that
// are no colour are skipped with "%s is not a known color name,
// skipping.\n".
class DimeColorReader : public TeraReader {
  public:
    DimeColorReader(TeraReader* reader, const TeraAuto* dictionary, int space, AceReporter* rep)
        : reader_(reader), dictionary_(dictionary), space_(space), rep_(rep) {}
    // The point text "c1,c2" and the base id of the next colour.
    int next(char** string, unsigned* info, int64_t* location) override;
    int rewind() override { return reader_ ? reader_->rewind() : 0; }
    // The same, also giving the packed colour with the tag 255.
    int next_colour(char** string, unsigned* base_id, uint32_t* packed, int64_t* location);

  private:
    TeraReader* reader_;
    const TeraAuto* dictionary_;
    int space_;
    AceAttach lat_;
    AceReporter* rep_;
};

class DimeColorTree {
  public:
    static constexpr const char* MAGIC = "CTRE1";

    DimeColorTree() = default;
    ~DimeColorTree() { clean(); }
    DimeColorTree(const DimeColorTree&) = delete;
    DimeColorTree& operator=(const DimeColorTree&) = delete;

    // Builds every member from reader; the number of points, or -1.
    int make(DimeColorReader* reader, AceReporter* rep);
    // Adds one candidate per (record, colour) near qcolor to result, with
    // the base id as its single info and the colour's display text. 0.
    int recall(TeraResult* result, uint32_t qcolor, double sigma, int hit_radius, int lum_weight) const;
    int save(AceFile* file) const;
    // 0; -1 with a check report, the tree then empty.
    int read(AceFile* file);
    int clean();

    // The colour numbers of a base id (empty for none).
    AceIdMap* get_hist_index() const { return histIndex; }
    // The (packed colour, base id) pairs of a colour number.
    AceIdMap* get_info_handle() const { return infoHandle; }
    const DimeQuadTree& get_quad_tree() const { return quadTree; }

    int32_t space = -1;
    int32_t count = 0;

  private:
    int read_checked(AceFile* file);

    AceIdMap* histIndex = nullptr;   // base id -> (colour number << 8) | 255
    AceIdMap* quadHandle = nullptr;  // point id -> colour numbers
    AceIdMap* infoHandle = nullptr;  // colour number -> (packed colour, base id) pairs
    DimeCoord zeroCord{0, 0};
    DimeCoord unitCord{1, 1};
    DimeQuadTree quadTree;
};
