// DamoDistribute: the records of several data inputs of one width merged
// into one TAB-separated output file, source after source, each in its own
// reading order; optionally every written line also feeds a statistic.
//
// Each source is read until its end (-1); empty records (0) are skipped, and
// a record of a wrong width that no correction mends (-2), or a source whose
// number of fields is not the expected one, fails the run with an
// AceException that names the source. A deletion record is written with
// "<del>" and a TAB in front; line feeds, carriage returns and tabs inside
// values become blanks, so every record stays one line. The lines written
// before a failure stay in the file.
#pragma once

#include <string>
#include <vector>

#include "ace/core/reporter.h"

class DamoInput;
class DamoStatistic;

class DamoDistribute {
  public:
    // The inputs stay the caller's.
    DamoDistribute(DamoInput* const* sources, int numSources, const char* outputFile, int numFields);

    // Every written line (without a deletion mark) also goes to statistic
    // (the caller's); 0.
    int set_statistic(DamoStatistic* s) {
        statistic = s;
        return 0;
    }
    // The merge; the number of records written. Failures throw AceException,
    // and so does a second run ("DamoDistribute has been processed already").
    int process(AceReporter* reporter);

  private:
    std::vector<DamoInput*> sources;
    std::string outputFile;
    int numFields;
    DamoStatistic* statistic = nullptr;
    bool processed = false;
};
