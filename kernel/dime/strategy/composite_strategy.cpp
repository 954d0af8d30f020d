#include "dime/strategy/composite_strategy.h"

#include "ace/instant/file_map_mem.h"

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
