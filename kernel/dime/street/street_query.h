// DimeStreetQuery: the compare query of the street method. It rates an entry
// by its stem and affix (and their aliases) against the query text: the
// query's affix candidates (a graph of affix edges), the entry's stem alone,
// the stem before or after an affix, and in completion mode an affix that the
// query only begins. DimeStreetExactQuery keeps only perfect ratings.
#pragma once

#include <string>

#include "tera/result/query.h"

class DimeStreetMethod;
class TeraScanGraph;

class DimeStreetQuery : public TeraQuery {
  public:
    // Over method (not owned; it must outlive the query) and query text.
    DimeStreetQuery(const DimeStreetMethod* method, const char* query, bool completion);
    ~DimeStreetQuery() override;
    DimeStreetQuery(const DimeStreetQuery&) = delete;
    DimeStreetQuery& operator=(const DimeStreetQuery&) = delete;

    // The affix edges of the query text; 0 or -1.
    int scan_affixes(DimeStreetMethod* method);
    // The quality 0..255 of entry id, -1 when the entry has no stem.
    virtual int compare(unsigned entry) const;
    int eval_id(int key) override { return compare(static_cast<unsigned>(key)); }
    // Candidates are rated by their entry id only.
    int eval(const char* s) override { return 0; }

    TeraScanGraph* graph = nullptr;  // affix edges over the query (owned)

  protected:
    const DimeStreetMethod* method;
    std::string text;  // the query
    bool completion;   // the last word may be incomplete
};

// The exact street query: 0 for every quality below 255; its graph holds no
// affix edges.
class DimeStreetExactQuery : public DimeStreetQuery {
  public:
    DimeStreetExactQuery(const DimeStreetMethod* method, const char* query)
        : DimeStreetQuery(method, query, false) {}
    int compare(unsigned entry) const override {
        const int q = DimeStreetQuery::compare(entry);
        return q < 255 ? 0 : q;
    }
};
