// The shared part of the numeric methods' instant extensions.
#include "dime/number/instant_values.h"

#include <string>

#include "ace/container/id_map.h"
#include "ace/core/exception.h"
#include "ace/core/mem.h"
#include "ace/core/options.h"
#include "ace/core/reporter.h"
#include "ace/core/tracer.h"
#include "dime/value/uuid.h"
#include "tera/result/result.h"

// Keeps a growing array of values and its two optional info lists in step, with the array handled
// first, then hitList, then revList. The creating side calls create and then record for added
// values; a loading side calls load. create_snapshot writes one run of cells, and
// activate_snapshot and clean_snapshot walk the same run with the same cursor, so a changed order
// in one of them must be repeated in the others. toItemId carries the active limit from activation
// to release. The free functions serve the trace output, the results and the build options of
// methods built on this.
void dime_instant_verbose(const char* step, const char* label, unsigned value) {
    if (ACE_TRACE("INSTANT_UPDATE_VERBOSE"))
        AceReporter::printf(AceReporter::follow_default(), "[IU_VERBOSE] %s %s = %u", step, label, value);
}

int dime_add_candidate(TeraResult* result, int q, const char* text, unsigned n, const unsigned* infos) {
    // Asked before the copy, so a refused candidate takes no room in the arena.
    if (!result->accept_quality(q)) return 0;
    char* copy = result->arena.strdup(text ? text : "", -1);
    return result->add(q, TeraCand::create(copy, static_cast<int>(n), const_cast<unsigned*>(infos)));
}

int dime_add_ellipsis(TeraResult* result) {
    return result->add(255, TeraCand::create_empty(result->arena.strdup("...", 3)));
}

int dime_configure_primary(AceOptionsParser* parser, const char* options, int* flags, AceIdMap** infoHandle) {
    if (parser->parse(options, AceReporter::follow_default()) < 0) {
        // Both reports are made, the inner one first. *flags and *infoHandle are still untouched
        // here.
        ace_check_failed(__FILE__, __LINE__, "parser->parse(config_string, rep)", -1, -1);
        return ace_check_failed(__FILE__, __LINE__, "parse_options(config_string)", -1, -1);
    }
    if (!parser->get_flag_value("secondary")) {
        *flags |= 1;
        // *infoHandle must be null or a map made with new. Pointers to the old map kept elsewhere
        // dangle after this.
        delete *infoHandle;
        *infoHandle = new AceIdMap;
    }
    return 0;
}

int dime_one_entry(int64_t entry, unsigned** out, AceAttach* lat) {
    if (!out || !lat) return -1;
    // The -1 that first_entry gives for no entry becomes a count of 0 here, and *out keeps its old
    // value.
    if (entry < 0) return 0;
    *out = static_cast<unsigned*>(lat->malloc(sizeof(unsigned)));
    **out = static_cast<unsigned>(entry);
    return 1;
}

template <class T>
int DimeInstantValues<T>::create() {
    if (values.create() < 0) return ace_check_failed(__FILE__, __LINE__, "values.create()", -1, -1);
    if (hitList && hitList->create() < 0)
        return ace_check_failed(__FILE__, __LINE__, "hitList->create()", -1, -1);
    if (revList && revList->create() < 0)
        return ace_check_failed(__FILE__, __LINE__, "revList->create()", -1, -1);
    return 0;
}

template <class T>
int DimeInstantValues<T>::load() {
    if (values.load() < 0) {
        const std::string text = std::string(valueName) + ".load()";
        return ace_check_failed(__FILE__, __LINE__, text.c_str(), -1, -1);
    }
    if (hitList && hitList->load() < 0) return ace_check_failed(__FILE__, __LINE__, "hitList.load()", -1, -1);
    if (revList && revList->load() < 0)
        return ace_check_failed(__FILE__, __LINE__, "revList->load()", -1, -1);
    return 0;
}

template <class T>
int DimeInstantValues<T>::record(unsigned entry, unsigned base_id) {
    if (hitList && hitList->add_info(entry, base_id) < 0)
        return ace_check_failed(__FILE__, __LINE__, "hitList->add_info(entry, base_id)", entry, -1);
    // The arguments swap roles: entry 3 with base id 20 is kept as 3 to 20 in hitList and as 20 to
    // 3 in revList.
    if (revList && revList->add_info(base_id, entry) < 0)
        return ace_check_failed(__FILE__, __LINE__, "revList->add_info(base_id, entry)", base_id, -1);
    return 0;
}

template <class T>
int DimeInstantValues<T>::create_snapshot(int** cursor) {
    if (!cursor || !*cursor) return -1;
    // Read once, so that the cell and the trace line carry the same number.
    const unsigned n = values.count();
    int cells = ace_put_int_advance(cursor, static_cast<int>(n));
    dime_instant_verbose("Create", label, n);
    if (hitList) cells += hitList->create_snapshot(cursor);
    if (revList) cells += revList->create_snapshot(cursor);
    return cells;
}

template <class T>
int DimeInstantValues<T>::activate_snapshot(int** cursor) {
    if (!cursor || !*cursor) return 0;
    // This caps visible(): with 5 in the cell and 8 values in the array it returns 5.
    toItemId = static_cast<unsigned>(ace_get_int_advance(cursor));
    dime_instant_verbose("Activate", label, toItemId);
    int cells = 1;
    if (hitList) cells += hitList->activate_snapshot(cursor);
    if (revList) cells += revList->activate_snapshot(cursor);
    return cells;
}

template <class T>
int DimeInstantValues<T>::release_snapshot() {
    // Reset before the trace line, so the Release line prints ACE_NO_OFFSET and not the count that
    // was active.
    toItemId = ACE_NO_OFFSET;
    dime_instant_verbose("Release", label, toItemId);
    if (hitList && hitList->release_snapshot() < 0)
        return ace_check_failed(__FILE__, __LINE__, "hitList.release_snapshot()", -1, -1);
    if (revList && revList->release_snapshot() < 0)
        return ace_check_failed(__FILE__, __LINE__, "revList->release_snapshot()", -1, -1);
    return 0;
}

template <class T>
int DimeInstantValues<T>::clean_snapshot(int** cursor) {
    if (!cursor || !*cursor) return 0;
    // The count itself is not needed; reading it moves the cursor on to hitList's cells.
    ace_get_int_advance(cursor);
    dime_instant_verbose("Clean", label, toItemId);
    int cells = 1;
    if (hitList) cells += hitList->clean_snapshot(cursor);
    if (revList) cells += revList->clean_snapshot(cursor);
    return cells;
}

// The member bodies above are compiled for the types listed here, so use with another element type
// needs its own line or linking fails.
template class DimeInstantValues<uint32_t>;
template class DimeInstantValues<double>;
template class DimeInstantValues<DimeUuid>;
template class DimeInstantValues<int32_t>;
