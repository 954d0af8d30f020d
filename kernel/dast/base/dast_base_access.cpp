// The base's access structures: making the fields' methods and the detectors
// from the access text lists of a build, writing the methods into access
// files, loading them again by field name and dropping them.
#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "ace/core/time_analysis.h"
#include "dast/base/dast_base.h"
#include "dast/base/dast_base_field.h"
#include "dast/base/dast_detector.h"

namespace {

bool in_range(int i, int n) {
    return i >= 0 && i < n;
}

bool has_primary_access(const DastBaseField* field) {
    return (field->fieldType & DastFieldFlags::PRIMARY_ACCESS) != 0;
}

bool in_index_storage(const DastBaseField* field) {
    return (field->fieldType & DastFieldFlags::IN_INDEX_STORAGE) != 0;
}

// Closes the innermost progress section when it goes out of scope, so that
// an early return or an exception leaves the host's progress balanced.
class ProgressSection {
  public:
    ProgressSection(AceReporter* rep, bool nested, long long weight, const char* title) : rep_(rep) {
        if (nested)
            AceReporter::pstart(rep_, weight, title);
        else
            AceReporter::psect(rep_, weight, title);
    }
    ~ProgressSection() { AceReporter::pstop(rep_, ""); }
    ProgressSection(const ProgressSection&) = delete;
    ProgressSection& operator=(const ProgressSection&) = delete;

  private:
    AceReporter* rep_;
};

}  // namespace

int DastBase::make_access(int index, AceReporter* rep) {
    if (!in_range(index, numFields)) return -1;
    DastBaseField* field = fieldComp[index];
    if (!has_primary_access(field)) return 0;
    const int rc = field->make_access(accessDir, in_index_storage(field), rep);
    if (rc == -2) {
        field->fieldType &= ~DastFieldFlags::PRIMARY_ACCESS;
        AceReporter::printf(rep, "Method doesn't support primary access!\n");
    }
    return rc;
}

int DastBase::make_all_access(AceReporter* rep) {
    time_analysis_open("MAKE_ALL_ACCESS", 0, ACE_TA_WALL, 1);
    AceTimeSectionEnd end(1);
    {
        ProgressSection methods(rep, false, 95, "Making Methods");
        AceReporter::ptotal(rep, numFields, "");
        for (int i = 0; i < numFields; ++i) {
            DastBaseField* field = fieldComp[i];
            if (!has_primary_access(field)) continue;
            AceReporter::pset(rep, i, "");
            ProgressSection one(rep, true, i + 1, field->name ? field->name : "");
            const int rc = field->make_access(accessDir, in_index_storage(field), rep);
            if (rc == -2) {
                // A secondary method: it is searched through its compare
                // queries, so the field keeps its flag here.
                AceReporter::printf(rep, "No Primary access for method.");
            } else if (rc < 0) {
                return ace_check_failed(__FILE__, __LINE__, "rc", rc, -1);
            }
        }
        AceReporter::pset(rep, numFields, "");
    }
    ProgressSection detectors(rep, false, 95, "Making Detectors");
    AceReporter::ptotal(rep, numDetectors, "");
    for (int j = 0; j < numDetectors; ++j) {
        DastDetector* detector = detectorArray[j];
        AceReporter::pset(rep, j, "");
        ProgressSection one(rep, true, j + 1, detector->get_name() ? detector->get_name() : "");
        const int rc = detector->make(fileNames, rep);
        if (rc < 0) return ace_check_failed(__FILE__, __LINE__, "rc", rc, -1);
    }
    AceReporter::pset(rep, numDetectors, "");
    return 0;
}

int DastBase::dump_access(int index, const char* path, AceReporter* rep) {
    time_analysis_open("DUMP_ACCESS", 0, ACE_TA_WALL, 1);
    AceTimeSectionEnd end(1);
    // A bad index is the caller's error, not "nothing to write".
    if (!in_range(index, numFields)) return -1;
    DastBaseField* field = fieldComp[index];
    if (!has_primary_access(field)) return 0;
    return field->dump_access(path, rep);
}

int DastBase::load_field_access(const char* name, const char* path, int mode, AceReporter* rep) {
    time_analysis_open("LOAD_ACCESS", 0, ACE_TA_WALL, 1);
    AceTimeSectionEnd end(1);
    DastBaseField* field = field_by_name(name, nullptr);
    if (!field || !has_primary_access(field)) {
        AceReporter::warning(AceReporter::use_default(),
                             "Cannot load access file '%s': '%s' is not recognized as an index field",
                             path ? path : "", name ? name : "");
        return -1;
    }
    return field->load_access(path, mode, rep);
}

int DastBase::delete_access(int index) {
    if (!in_range(index, numFields)) return -1;
    DastBaseField* field = fieldComp[index];
    if (!has_primary_access(field)) return 0;
    field->drop_method();
    return 1;
}
