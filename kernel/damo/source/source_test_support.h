// Helpers of the structured-source tests: a fixture writing input files into
// its temporary directory and reading every record of an input.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ace/core/test_support.h"
#include "damo/input/input.h"

using SourceInput = std::unique_ptr<DamoInput>;
using SourceFields = std::vector<std::string>;

// The current record's fields ("<null>" for a missing one).
inline SourceFields source_fields(const DamoInput& in) {
    SourceFields out;
    for (int i = 0; i < in.get_num_fields(); i++) out.push_back(in.field(i) ? in.field(i) : "<null>");
    return out;
}

class SourceTest : public AceTempDirTest {
  protected:
    // A new file of the fixture holding text.
    std::string file(const std::string& text) {
        const std::string p = path(("in" + std::to_string(files_++)).c_str());
        write_file(p, text);
        return p;
    }
    // The name the last file() call gave.
    std::string last_file() const { return path(("in" + std::to_string(files_ - 1)).c_str()); }
    // Every record up to the end; the read results in *results.
    static std::vector<SourceFields> records(DamoInput* in, std::vector<int64_t>* results = nullptr) {
        std::vector<SourceFields> out;
        int64_t n = 0;
        for (int64_t r; (r = in->read_record(&n, 0)) != -1;) {
            if (results) results->push_back(r);
            out.push_back(source_fields(*in));
        }
        return out;
    }
    AceCollectReporter rep_;
    int files_ = 0;
};
