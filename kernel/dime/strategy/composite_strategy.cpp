/*
 * Runs one snapshot operation over a list of objects, and stores or restores the transformations
 * and sub-methods that strategies are made of. The four snapshot overrides differ in the step they
 * hand to forward, which walks the sub-methods and then the parts and lets step_on pick the call.
 * The same cursor is handed to each object in turn, so the walk order is part of the snapshot
 * layout. The read functions take the fields in the order in which the save functions put them,
 * and both sides must change together.
 */
#include "dime/strategy/composite_strategy.h"

#include <cstdio>

#include "ace/core/exception.h"
#include "ace/instant/file_map_mem.h"
#include "ace/io/file.h"
#include "dast/method/dast_magic_constructor.h"
#include "tera/transform/transform.h"

namespace {

// One snapshot step on an object of either kind.
template <class T>
int step_on(T* o, int step, int** cursor) {
    switch (step) {
        case 0: return static_cast<int>(o->snapshot_size());
        case 1: return o->create_snapshot(cursor);
        case 2: return o->activate_snapshot(cursor);
        default: return o->clean_snapshot(cursor);
    }
}

}  // namespace

int DimeCompositeStrategy::forward(Step step, int** cursor) {
    // With SIZE the sum is the total size: two methods of 10 and 5 and a part of 3 give 18.
    int sum = 0;
    for (int i = 0, n = snapshot_method_count(); i < n; i++)
        if (DastBaseMethod* m = snapshot_method(i)) sum += step_on(m, step, cursor);
    for (int i = 0, n = snapshot_part_count(); i < n; i++)
        if (AceSnapshotInterface* p = snapshot_part(i)) sum += step_on(p, step, cursor);
    return sum;
}

unsigned DimeCompositeStrategy::snapshot_size() {
    return static_cast<unsigned>(forward(SIZE, nullptr));
}

int DimeCompositeStrategy::create_snapshot(int** cursor) {
    return forward(CREATE, cursor);
}

int DimeCompositeStrategy::activate_snapshot(int** cursor) {
    return forward(ACTIVATE, cursor);
}

int DimeCompositeStrategy::clean_snapshot(int** cursor) {
    return forward(CLEAN, cursor);
}

int dime_save_transforms(AceFile* file, TeraTransform* const* transforms, int n) {
    // Bit i stands for slot i, so n may be at most 32. With slots 0 and 2 filled the mask is 5.
    uint32_t mask = 0;
    for (int i = 0; i < n; i++)
        if (transforms[i]) mask |= 1u << i;
    file->put_int(int32_t(mask));
    for (int i = 0; i < n; i++)
        if (transforms[i] && transforms[i]->magic_save(file) < 0)
            return ACE_FAILED("strTransforms[i]->magic_save(file)", i);
    return 0;
}

int dime_read_transforms(AceFile* file, TeraTransform** transforms, int n) {
    const uint32_t mask = uint32_t(file->get_int());
    for (int i = 0; i < n; i++)
        if (mask & (1u << i)) {
            // A slot whose bit is clear is left as the caller set it.
            transforms[i] = TeraTransform::load(file);
            if (!transforms[i]) return ACE_FAILED("strTransforms[i] = TeraTransform::load(file)", i);
        }
    return 0;
}

int dime_save_sub_methods(AceFile* file, DastBaseMethod* const* methods, int n) {
    for (int i = 0; i < n; i++) {
        char title[32];
        std::snprintf(title, sizeof title, "Sub-Method %d", i);
        file->scan_open(title, 1);
        file->put_int(methods[i] ? methods[i]->magic() : 0);
        // A missing method yields -1 here, and the section is closed before that is reported.
        const int rc = methods[i] ? methods[i]->save(file) : -1;
        file->scan_close();
        if (rc < 0) return ACE_FAILED("subMethods[i]->save(file)", i);
    }
    return 0;
}

int dime_read_sub_methods(AceFile* file, DastBaseMethod** methods, int n, const char* produceText) {
    for (int i = 0; i < n; i++) {
        const int code = file->get_int();
        // The object is in the caller's array before it is read, so the caller can still free it
        // after a failure.
        methods[i] = MagicConstructor<DastBaseMethod>::produce(code);
        if (!methods[i]) return ACE_FAILED(produceText, code);
        if (methods[i]->read(file) < 0) return ACE_FAILED("subMethods[i]->read(file)", i);
    }
    return 0;
}
