// The hook through which kernel owners tell hosts of objects they free.
//
// A host that hands kernel objects out by address installs a hook (null:
// none); a kernel owner that frees an object it may have handed out (a
// session manager its sessions and templates) calls ace_object_freed with
// the address just before freeing it, so that the host forgets its handle.
// The hook runs on the freeing thread and must not free anything itself.
#pragma once

using AceFreeHook = void (*)(const void* object);

void ace_set_free_hook(AceFreeHook hook);
// Calls the hook with object; nothing without a hook or for null.
void ace_object_freed(const void* object);
