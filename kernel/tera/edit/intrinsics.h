// The x86 vector intrinsics of the edit dictionary's AVX-512 code. GCC 12's
// AVX-512 intrinsics start from an undefined register, which its flow
// analysis reports as uninitialised: those two warnings are off from here to
// the end of the including file.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#endif
