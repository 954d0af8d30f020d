// A test helper: the stored form that a save writes, held in memory and
// opened for reading.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "ace/io/file.h"

// A memory buffer holding what save writes (sized by a counting pass), and a
// reading file over it.
class StoredForm {
  public:
    explicit StoredForm(const std::function<void(AceFile*)>& save) {
        AceFile counter;
        counter.scan();
        save(&counter);
        bytes_.assign(static_cast<size_t>(counter.get_position()), 0);
        AceFile out;
        EXPECT_EQ(out.init_write(bytes_.data(), static_cast<int64_t>(bytes_.size())), 0);
        save(&out);
        out.close();
        EXPECT_EQ(in_.init_read(bytes_.data(), static_cast<int64_t>(bytes_.size())), 0);
    }
    AceFile* file() { return &in_; }
    int32_t int_at(size_t index) const {
        int32_t v;
        std::memcpy(&v, bytes_.data() + 4 * index, 4);
        return v;
    }
    std::vector<unsigned char> bytes_;
    AceFile in_;
};
