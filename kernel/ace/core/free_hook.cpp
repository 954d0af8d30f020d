// The hook through which kernel owners tell hosts of objects they free.
#include "ace/core/free_hook.h"

#include <atomic>

namespace {
std::atomic<AceFreeHook> free_hook{nullptr};
}  // namespace

void ace_set_free_hook(AceFreeHook hook) {
    free_hook.store(hook);
}

void ace_object_freed(const void* object) {
    if (AceFreeHook hook = free_hook.load(); hook && object) hook(object);
}
