// Output fields: base values from a source field or from subfields, then
// the statistic transform, then the transform, cache or control function.
#include "damo/extract/field.h"

#include <cstring>

#include "ace/container/big_tree.h"
#include "ace/core/exception.h"
#include "ace/core/string_list.h"
#include "tera/transform/transform.h"

namespace {

// Replaces line feeds, carriage returns and sep by blanks, in place.
char* sanitise(char* text, char sep) {
    if (!text) return text;
    for (char* p = text; *p; p++)
        if (*p == '\n' || *p == '\r' || *p == sep) *p = ' ';
    return text;
}

}  // namespace

DamoField::DamoField(const char* fieldName) {
    // The name is copied into the field's own arena, so the caller's text need not outlive the
    // constructor. A null name becomes "".
    name = arena.strdup(fieldName ? fieldName : "");
    concat = arena.strdup("");
}

DamoField::~DamoField() {
    for (int i = 0; i < numSubfields; i++) delete subfields[i];
    delete transform;
    delete statistic;
}

int DamoField::add_subfield(DamoField* sub) {
    // take_ownership is tested last because it marks sub. A sub refused for one of the other
    // reasons stays unowned and remains the caller's to destroy.
    if (!sub || sub == this || numSubfields >= DAMO_MAX_SUBFIELDS || !sub->take_ownership()) return -1;
    subfields[numSubfields++] = sub;
    return 0;
}

int DamoField::set_concat(const char* sep) {
    concat = arena.strdup(sep ? sep : "");
    return 0;
}

void damo_replace_transform(TeraTransform** slot, TeraTransform* t) {
    // Setting the transform that is already held must not delete it, or the slot would keep a
    // dangling pointer.
    if (t != *slot) delete *slot;
    *slot = t;
}

int DamoField::set_transform(TeraTransform* t) {
    damo_replace_transform(&transform, t);
    return 0;
}

int DamoField::set_statistic(TeraTransform* t) {
    damo_replace_transform(&statistic, t);
    return 0;
}

int DamoField::base_values(char* const* values, int n, char*** out, AceAttach* callArena) {
    if (numSubfields == 0) {
        if (sourceIndex >= n)
            throw AceException("Field source out of range", "Count %d, Source %d", n, sourceIndex);
        char** base = static_cast<char**>(callArena->malloc(sizeof(char*)));
        // The text is copied because compute blanks characters in place and must not alter the
        // caller's source values. A negative index gives one empty text, which still counts as a
        // value.
        base[0] = callArena->strdup(sourceIndex < 0 ? "" : values[sourceIndex]);
        *out = base;
        return 1;
    }
    char** subValues[DAMO_MAX_SUBFIELDS];
    int counts[DAMO_MAX_SUBFIELDS];
    int m = 0;
    for (int k = 0; k < numSubfields; k++) {
        counts[k] = subfields[k]->compute(values, n, &subValues[k], callArena);
        // One subfield without values voids the whole field at once. The subfields after it are
        // not computed, so their transforms do not run for this record.
        if (counts[k] < 1) {
            *out = nullptr;
            return 0;
        }
        if (counts[k] > m) m = counts[k];
    }
    char** base = static_cast<char**>(callArena->malloc(int64_t(m) * int64_t(sizeof(char*))));
    const char* parts[DAMO_MAX_SUBFIELDS];
    for (int i = 0; i < m; i++) {
        // A shorter subfield repeats its last value. With counts 1, 3 and 2, m is 3 and row i = 2
        // takes the values at 0, 2 and 1. The index counts[k] - 1 is never negative, because
        // counts below 1 have returned above.
        for (int k = 0; k < numSubfields; k++) parts[k] = subValues[k][i < counts[k] ? i : counts[k] - 1];
        base[i] = ace_join_str(numSubfields, parts, concat, callArena);
    }
    *out = base;
    return m;
}

int DamoField::compute(char* const* values, int n, char*** out, AceAttach* callArena) {
    char** base = nullptr;
    const int m = base_values(values, n, &base, callArena);
    *out = nullptr;
    if (m < 1) return 0;
    if (statistic) {
        // The statistic's results land in an arena that ends with this block, and base goes on to
        // the next step as it was.
        AceAttach scratch;
        for (int i = 0; i < m; i++)
            if (base[i]) statistic->code(base[i], &scratch);
    }
    if (!transform) {
        for (int i = 0; i < m; i++) sanitise(base[i], outputSeparator);
        *out = base;
        return m;
    }
    if (!useControl) {
        char** result = static_cast<char**>(callArena->malloc(int64_t(m) * int64_t(sizeof(char*))));
        for (int i = 0; i < m; i++) {
            if (useCache && base[i]) {
                if (!cache) cache = std::make_unique<AceBigTree<char*>>();
                char** entry = cache->insert(base[i]);
                // The result goes into the field's arena, not callArena, because the cache
                // outlives the call. It is sanitised once, when stored. A null result leaves the
                // entry null, so the next equal value is transformed again.
                if (!*entry) *entry = sanitise(transform->code(base[i], &arena), outputSeparator);
                result[i] = *entry;
            } else {
                result[i] = sanitise(transform->code(base[i], callArena), outputSeparator);
            }
        }
        *out = result;
        return m;
    }
    // Control function: every base value becomes a list of values.
    int room = 10, count = 0;
    char** result = static_cast<char**>(callArena->malloc(int64_t(room) * int64_t(sizeof(char*))));
    for (int i = 0; i < m; i++) {
        char** list = nullptr;
        const int k = transform->code_list(base[i], &list, callArena);
        // Zero voids the field, dropping even the values gathered so far, while a negative count
        // only skips this base value.
        if (k == 0) return 0;
        if (k < 0) continue;
        // Room grows tenfold until the list fits: with count 9 and k 3 it goes from 10 to 100. The
        // outgrown array is left to callArena.
        if (count + k > room) {
            while (room < count + k) room *= 10;
            char** grown = static_cast<char**>(callArena->malloc(int64_t(room) * int64_t(sizeof(char*))));
            std::memcpy(grown, result, size_t(count) * sizeof(char*));
            result = grown;
        }
        for (int j = 0; j < k; j++)
            result[count++] = list[j] ? sanitise(list[j], outputSeparator) : callArena->strdup("");
    }
    // This is reached when every base value was skipped; *out is still null, as callers expect
    // with 0.
    if (count == 0) return 0;
    *out = result;
    return count;
}
