// PagedPtrArray: pages made on first write as copies of the template page,
// reads that never allocate, and bounds.
#include "ace/container/paged_ptr_array.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(PagedPtrArray, PagesAreMadeOnFirstWriteFromTheTemplate) {
    PagedPtrArray a(1000, 7);
    EXPECT_EQ(a.size(), 1000u);
    EXPECT_EQ(a.get(999), 7u);
    EXPECT_EQ(a.pages_made(), 0u);  // reading makes nothing
    ASSERT_TRUE(a.set(300, 42));
    EXPECT_EQ(a.pages_made(), 1u);
    EXPECT_EQ(a.get(300), 42u);
    EXPECT_EQ(a.get(256), 7u);  // the rest of the page is the template
    EXPECT_EQ(a.get(511), 7u);
    uint64_t* cell = a.at(511);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(*cell, 7u);
    EXPECT_EQ(a.pages_made(), 1u);  // the same page
    *a.at(0) = 5;
    EXPECT_EQ(a.pages_made(), 2u);
    EXPECT_EQ(a.get(0), 5u);
    // Beyond the size: no cell, the template value.
    EXPECT_EQ(a.at(1000), nullptr);
    EXPECT_FALSE(a.set(1000, 1));
    EXPECT_EQ(a.get(5000), 7u);
    PagedPtrArray empty(0);
    EXPECT_EQ(empty.at(0), nullptr);
    EXPECT_EQ(empty.get(0), 0u);
}

TEST(PagedPtrArray, ReadersSeeWholeValuesWhileOneThreadWrites) {
    PagedPtrArray a(256 * 64);
    std::thread writer([&] {
        for (uint64_t i = 0; i < a.size(); ++i) a.set(i, i * 3 + 1);
    });
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            for (int round = 0; round < 4; ++round)
                for (uint64_t i = 0; i < a.size(); ++i) {
                    const uint64_t v = a.get(i);
                    EXPECT_TRUE(v == 0 || v == i * 3 + 1);
                }
        });
    writer.join();
    for (std::thread& r : readers) r.join();
    for (uint64_t i = 0; i < a.size(); ++i) ASSERT_EQ(a.get(i), i * 3 + 1);
}

}  // namespace
