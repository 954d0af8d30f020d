// DimeGeoDetector: the detector of places in free queries, type code
// "GEODE", registered as "GEOMETRIC". Coordinates written as two signed
// integers "x,y" are found by a regular-expression detector over one fixed
// pattern; place names from a translation table are found, with small
// spelling errors, by an automaton over the names, and each name hit is
// rewritten to "coordinate|name|matched text" with the single info 0.
//
// Translation table: text lines "names TAB coordinates", each list separated
// by "|"; every (name, coordinate) pair of a line is one entry, numbered
// from 1 in file order. A line without a TAB has one empty coordinate.
// Coordinates are normalised by GeoNormalize ("GDNRM"), which drops a
// leading "+" from both numbers and anything behind a second ",".
//
// Stored payload: detectorOptions, the minimum quality, distance and number
// of candidates of the name scan (4-byte ints), the table's file name
// (string), the name automaton, the names and coordinates (two TeraIndex
// objects), then the regular-expression detector.
#pragma once

#include "ace/core/mem.h"
#include "dast/method/dast_method.h"
#include "dime/regex/regex_detector.h"
#include "tera/auto/auto.h"
#include "tera/list/index.h"
#include "tera/list/reader.h"
#include "tera/transform/transform.h"

class TeraMap;

// Drops a leading "+" from both numbers of "x,y" (a text without "," gets an
// empty second part; a third part is dropped).
class GeoNormalize : public TeraTransform {
  public:
    static constexpr const char* MAGIC = "GDNRM";
    char* code(const char* text, AceAttach* arena) override;
    int eval(const char*) override { return -1; }
    int magic() const override;
    TeraTransform* create(const char* name, const char* encoding) const override;
    TeraTransform* clone() const override { return new GeoNormalize; }
};

// Hands out the names of the table with their entry numbers as infos (the
// strings of an entry are read by its number).
class TranslationReader : public TeraReader {
  public:
    explicit TranslationReader(const TeraIndex* sources) : sources_(sources) {}
    int next(char** string, unsigned* info, int64_t* location) override;
    int rewind() override {
        position_ = 1;
        return 0;
    }
    // Fills both indexes from the table at path (line 0 empty in both). The
    // number of entries, or -1 when the file cannot be read.
    static int load(const char* path, TeraIndex* sources, TeraIndex* strings, AceReporter* rep);

  private:
    AceAttach lat_;
    const TeraIndex* sources_;
    unsigned position_ = 1;
};

class DimeGeoDetector : public DastDetectorInterface {
  public:
    static constexpr const char* MAGIC = "GEODE";
    static constexpr const char* NAME = "GEOMETRIC";
    static constexpr const char* PATTERN = "([+-]?[0-9]+,[+-]?[0-9]+)";

    // map is copied into the name automaton (identity when null); the
    // translation file name is copied (null: coordinates only).
    explicit DimeGeoDetector(const TeraMap* map = nullptr, const char* translationFile = nullptr);
    ~DimeGeoDetector() override = default;

    TeraScanGraph* lookup(const char* query, int mode, AceReporter* rep) override;
    // Compiles the pattern and, when the translation file exists, builds the
    // name automaton. 0 or -1.
    int make(TeraReader* reader, int field_type, AceReporter* rep, const char* filename) override;
    int magic() const override;
    const char* type_name() const override { return NAME; }
    int reconfigure(const DastDetectorInterface* other) override;
    const TeraMap* get_tera_map() const override { return stringScanner.get_map(); }
    int read(AceFile* file) override;
    int save(AceFile* file) override;

    int min_quality = 210;  // scan settings of the name graph
    int distance = 255;
    int num_cands = 5;

  private:
    AceAttach lat;
    int detectorOptions = 0;  // stored, not interpreted
    DimeRegexDetector regexDetector;
    const char* translationFile = nullptr;  // in lat
    TeraIndex translSources;
    TeraIndex translStrings;
    GeoNormalize stringTransform;
    TeraAuto stringScanner;
    bool hasNames = false;  // the automaton was built or read with entries
};
