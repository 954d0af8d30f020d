// TeraMulti: recall, detection, exact record lookup and the query objects of
// record strings.
#include <cstring>

#include "tera/multi.h"
#include "tera/query.h"

TeraQuery* TeraMulti::seval(const char* query, int opts, int eval_mode, int eval_model) const {
    TeraQuery* inner = new TeraStandardQuery(query, eval_mode, eval_model, mapConfig, opts & TRANSPOSE);
    TeraQuery* q = new MultiWordQuery(inner, this);
    inner->release();
    return q;
}
