// ace_prefetch: asks the processor to fetch the cache line that holds an
// address, for a read soon after. Any address will do (a prefetch never
// faults, and the address is not read as a C++ object).
//
// It is an asm statement with a side effect rather than __builtin_prefetch:
// GCC's interprocedural analyses (pure-const, modref; GCC 12 at least) take
// that builtin for no effect at all, so a function whose only effect is to
// prefetch (a map's prefetch(key), a field's hint of a record) is found to do
// nothing, and its calls are removed at -O2 and up, unless it happens to be
// inlined first. A prefetch within a function that also does other work
// stays either way; the kernels' loops keep the builtin.
#pragma once

inline void ace_prefetch(const void* address) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    asm volatile("prefetcht0 (%0)" : : "r"(address));
#else
    __builtin_prefetch(address);
#endif
}
