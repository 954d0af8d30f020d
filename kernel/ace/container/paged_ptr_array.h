// PagedPtrArray: a fixed-size array of 8-byte entries (pointers or 64-bit
// counters) that allocates its memory a page at a time.
//
// The array has pages of 256 entries (2048 bytes); a page is made on the
// first write into it, as a copy of the template page (every entry the
// template value). Reading an entry of a page never made gives the template
// value without allocating, so a sparse array over many indexes costs only
// the page table until it is written.
//
// Writes (at, set) must come from one thread at a time; get may run on any
// number of threads at once, also while another thread writes: pages are
// published with release stores and entries are read and written
// atomically.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

class PagedPtrArray {
  public:
    static constexpr unsigned PAGE_ENTRIES = 256;

    // An array of size entries, every one templateValue.
    explicit PagedPtrArray(uint64_t size, uint64_t templateValue = 0)
        : size_(size),
          template_(templateValue),
          numPages_(static_cast<size_t>((size + PAGE_ENTRIES - 1) / PAGE_ENTRIES)),
          pages_(new std::atomic<uint64_t*>[numPages_]) {
        for (size_t p = 0; p < numPages_; ++p) pages_[p].store(nullptr, std::memory_order_relaxed);
    }
    ~PagedPtrArray() {
        for (size_t p = 0; p < numPages_; ++p) delete[] pages_[p].load(std::memory_order_relaxed);
    }
    PagedPtrArray(const PagedPtrArray&) = delete;
    PagedPtrArray& operator=(const PagedPtrArray&) = delete;

    // The address of entry i, its page made on first touch; null for i at or
    // beyond the size. Writer side.
    uint64_t* at(uint64_t i) {
        if (i >= size_) return nullptr;
        const size_t p = static_cast<size_t>(i / PAGE_ENTRIES);
        uint64_t* page = pages_[p].load(std::memory_order_acquire);
        if (!page) {
            page = new uint64_t[PAGE_ENTRIES];
            for (unsigned k = 0; k < PAGE_ENTRIES; ++k) page[k] = template_;
            pages_[p].store(page, std::memory_order_release);
        }
        return page + i % PAGE_ENTRIES;
    }
    // Stores value at i (release); false for i beyond the size.
    bool set(uint64_t i, uint64_t value) {
        uint64_t* cell = at(i);
        if (!cell) return false;
        std::atomic_ref<uint64_t>(*cell).store(value, std::memory_order_release);
        return true;
    }
    // Entry i (acquire); the template value beyond the size or in a page not
    // made yet.
    uint64_t get(uint64_t i) const {
        if (i >= size_) return template_;
        const uint64_t* page = pages_[static_cast<size_t>(i / PAGE_ENTRIES)].load(std::memory_order_acquire);
        if (!page) return template_;
        return std::atomic_ref<uint64_t>(const_cast<uint64_t&>(page[i % PAGE_ENTRIES]))
            .load(std::memory_order_acquire);
    }

    uint64_t size() const { return size_; }
    // Pages made so far.
    size_t pages_made() const {
        size_t n = 0;
        for (size_t p = 0; p < numPages_; ++p) n += pages_[p].load(std::memory_order_acquire) != nullptr;
        return n;
    }

  private:
    uint64_t size_;                                    // entries
    uint64_t template_;                                // the value of every entry of a new page
    size_t numPages_;                                  // entries of pages_
    std::unique_ptr<std::atomic<uint64_t*>[]> pages_;  // page table; null for a page not made
};
