// The shared steps of the field methods.
#include "dime/value/field_method.h"

#include "ace/core/reporter.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"

// Gives the field methods two shared steps: switching instant use, and turning a scan result into
// a lookup graph. Refusing to enable leaves *flag as it was; disabling works without an extension.
int dime_switch_instant(bool value, bool hasExtension, bool* flag, const char* message, DimeNotice kind) {
    if (value && !hasExtension) {
        if (kind == DimeNotice::WARNING)
            AceReporter::warning(AceReporter::follow_default(), "%s", message);
        else
            AceReporter::printf(AceReporter::follow_default(), "%s", message);
        return -1;
    }
    *flag = value;
    return 0;
}

TeraScanGraph* dime_result_graph(TeraResult* result, const char* query, const char* file, int line,
                                 const char* noResult, const char* noGraph) {
    if (!result) return dime_failed_ptr<TeraScanGraph>(file, line, noResult);
    TeraScanGraph* graph = TeraScanGraph::from_result(result, query, -1);
    if (!graph) {
        // No graph took the result over, so it is freed here before either return; with a null
        // noGraph the caller gets null without a report.
        delete result;
        if (noGraph) return dime_failed_ptr<TeraScanGraph>(file, line, noGraph);
    }
    return graph;
}
