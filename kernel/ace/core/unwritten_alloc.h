// An allocator for large arrays that a threaded pass writes first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include "ace/core/mem.h"

// An allocator that leaves the cells a container makes without a value
// unwritten: a build's large arrays are written first by the parts of a
// threaded pass, so that their pages are first touched (and zeroed by the
// system) on those threads, not all on the calling thread by the
// container's initialisation. With Huge, an array asks for huge pages
// (ace_advise_huge_pages): each is filled at once, a fault per 2 MB instead
// of one per 4 KB.
template <class T, bool Huge = false>
struct AceUnwrittenAlloc : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = AceUnwrittenAlloc<U, Huge>;
    };
    AceUnwrittenAlloc() = default;
    template <class U>
    AceUnwrittenAlloc(const AceUnwrittenAlloc<U, Huge>&) noexcept {}
    T* allocate(size_t n) {
        T* p = std::allocator<T>::allocate(n);
        if constexpr (Huge) ace_advise_huge_pages(p, static_cast<int64_t>(n * sizeof(T)));
        return p;
    }
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
