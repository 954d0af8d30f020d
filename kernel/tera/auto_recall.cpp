// The recall front of the automaton dictionary: the sub-automata and the
// public exact, interval and completion operations.
#include "tera/auto_recall.h"

#include <cstring>
#include <vector>

#include "ace/exception.h"
#include "ace/reporter.h"
#include "ace/time_analysis.h"
#include "tera/map.h"
#include "tera/query.h"
#include "tera/result.h"

// Takes over rev: it is kept only beside a back graph and deleted otherwise, so a caller must not
// use it after a call without back_data. clear() frees the previous state first, so rev must not
// be the reverse map already held here.
void TeraAutoRecall::Auto::init(const TeraAutoGraph* forward_data, const TeraAutoGraph* back_data,
                                TeraAutoReverseMap* rev, TeraTransform* t) {
    clear();
    trafo = t;
    if (forward_data) {
        forward = new TeraAutoRecallBasic(forward_data);
        forward->build_root_cache();
    }
    if (back_data) {
        back = new TeraAutoRecallBasic(back_data);
        back->build_root_cache();
        reverse = rev;
    } else {
        delete rev;
    }
}

// Leaves every pointer null, so a second call deletes nothing; the destructor depends on this when
// clean() has run before it. trafo is only dropped, not deleted, because it is not owned here.
void TeraAutoRecall::Auto::clear() {
    delete forward;
    delete back;
    delete reverse;
    forward = back = nullptr;
    reverse = nullptr;
    trafo = nullptr;
}

TeraAutoRecall::~TeraAutoRecall() {
    mainAuto.clear();
    phoneAuto.clear();
}

int TeraAutoRecall::clean() {
    mainAuto.clear();
    phoneAuto.clear();
    return 0;
}

// The map hangs on TeraAutoData, so the graph is tested by dynamic_cast; with no forward
// automaton, or another kind of graph, the identity map serves.
const TeraMap* TeraAutoRecall::get_map() const {
    if (mainAuto.forward) {
        const TeraAutoData* d = dynamic_cast<const TeraAutoData*>(mainAuto.forward->get_data());
        if (d) return d->get_map();
    }
    return TeraMap::get_identity();
}

const char* TeraAutoRecall::map_query(const char* text, int options, AceAttach* arena) const {
    return get_map()->map_string(text ? text : "", (options & NO_GLOB) ? 1 : 0, arena);
}

// Returns 0 on every path, so the value tells nothing about hits. A null result or an automaton
// without paths leaves before a query is set.
int TeraAutoRecall::exact(TeraResult* result, int options) const {
    time_analysis_open("AUTO_EXACT", 0, ACE_TA_WALL, 1);
    AceTimeSectionEnd section(1);
    if (!result || !mainAuto.has_paths()) return 0;
    AceAttach arena;
    const char* tokens = map_query(result->query_text, options, &arena);
    int skip = 0;
    if (options & 0x2000) {
        const char* blank = get_map()->map_string(" ", 1, &arena);
        // Read as unsigned, so a token above 127 does not turn negative; skip stays 0 when the
        // option bit is off.
        if (blank) skip = static_cast<unsigned char>(blank[0]);
    }
    mainAuto.forward->exact(result, tokens, 0, 0, skip);
    if (!(options & NO_ALIAS)) add_aliases(result, 0);
    result->set_query(new TeraStandardQuery(result->query_text, TeraEval::EXACT, TeraEval::QUERY, get_map(), options & 0x1f),
                      false);
    // Comes after add_aliases so that resolving also covers what the aliases added.
    if (!(options & DONT_RESOLVE)) resolve(result);
    return 0;
}

int TeraAutoRecall::interval(TeraResult* result, int options, int strings) const {
    if (!result || !mainAuto.has_paths()) return 0;
    AceAttach arena;
    std::vector<char> buf;
    // Room for four bytes per position plus the terminator: a longest entry of 10 gives 41 bytes.
    if (strings) buf.resize(static_cast<size_t>(4 * mainAuto.forward->get_longest()) + 1);
    const char* tokens = map_query(result->query_text, options, &arena);
    mainAuto.forward->interval(result, tokens, 0, 0, static_cast<unsigned>(mainAuto.forward->get_num_paths()),
                               result->biggest_group, strings ? buf.data() : nullptr, 0, 255);
    result->set_query(
        new TeraStandardQuery(result->query_text, TeraEval::PREFIX, TeraEval::QUERY, get_map(), options & 0x1f), false);
    if (!(options & NO_ALIAS)) add_aliases(result, 0);
    if (!(options & DONT_RESOLVE)) resolve(result);
    return 0;
}

// Passes text on as it stands, without map_query, and needs only a forward automaton.
int TeraAutoRecall::complete(const char* text, int max, char** out) const {
    if (!mainAuto.forward) return 0;
    return mainAuto.forward->complete(text, max, out);
}
