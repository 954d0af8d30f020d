// Helpers shared by the strategies.
#include "dime/strategy/side_file.h"

#include <cstring>

#include <string>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/mem.h"
#include "ace/core/reporter.h"
#include "ace/core/string_list.h"
#include "ace/io/owner_file.h"
#include "tera/result/query.h"
#include "tera/result/scan_graph.h"
#include "tera/transform/transform.h"

// Opens and closes numbered side files, gives candidates their displayed text and cuts transformed
// texts at the first alternative. DimeSubLists::open and close share the vectors names and files,
// index for index. dime_rate_alternative builds on dime_first_alternative and turns a refused text
// into a rating of 0. dime_word_graph stands apart and hands its caller a new graph.
FILE* dime_open_side_file(const char* path) {
    return path ? AceOwnerFile::open_write(path, "wb") : nullptr;
}

bool DimeSubLists::open(int i, AceReporter* out) {
    char ext[32];
    std::snprintf(ext, sizeof ext, "sub%d.tera", i);
    AceAttach tmp;
    // The new name may live in tmp, so it is copied into names[i] before tmp goes; on null the
    // former name stays and is the one opened.
    const char* name = ace_set_extension(names[i].c_str(), ext, &tmp);
    if (name) names[i] = name;
    files[i] = dime_open_side_file(names[i].c_str());
    if (files[i]) return true;
    AceReporter::printf(out, "Can't open %s\n", names[i].c_str());
    return false;
}

void DimeSubLists::close() {
    for (FILE*& f : files)
        if (f) {
            std::fclose(f);
            // The destructor calls close again, so a closed entry must become null or it would be
            // closed twice.
            f = nullptr;
        }
}

const char* dime_cand_text(const char* s) {
    return !s ? "%%%UNDEF%%%" : *s ? s : "-BLANK-";
}

const char* dime_first_alternative(TeraTransform* t, const char* s, AceAttach* arena) {
    if (!t || !s) return s;
    char* coded = t->code(s, arena);
    if (!coded) return s;
    if (char* bar = std::strchr(coded, '|')) *bar = 0;
    return coded;
}

int dime_rate_alternative(TeraQuery* q, TeraTransform* t, const char* s, AceAttach* arena) {
    const char* coded = nullptr;
    try {
        coded = dime_first_alternative(t, s, arena);
    } catch (const AceException&) {
        return 0;
    }
    return q->eval(coded);
}

TeraScanGraph* dime_word_graph(const char* query, uint32_t options, int min_value, int num_cands,
                               int max_dist, int default_tag) {
    const std::string q = query ? query : "";
    std::vector<int> starts;
    // "ab  cd" gives the starts 0 and 4, hence three nodes at 0, 4 and 6.
    for (size_t p = 0; p < q.size(); p++)
        if (q[p] != ' ' && (p == 0 || q[p - 1] == ' ')) starts.push_back(int(p));
    if (starts.empty()) starts.push_back(0);
    TeraScanGraph* graph = new TeraScanGraph(options, q.c_str(), min_value, num_cands, max_dist, default_tag);
    const int numNodes = int(starts.size()) + 1;
    if (graph->alloc_nodes(numNodes) < 0) {
        TeraScanGraph::release(graph);
        return nullptr;
    }
    for (int k = 0; k + 1 < numNodes; k++) graph->set_node_position(k, starts[k]);
    graph->set_node_position(numNodes - 1, int(q.size()));
    return graph;
}
