// A fresh arena in a temporary directory for the instant structures' tests:
// one writer handle that creates the items, and reader handles that attach
// them in the same order.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ace/core/test_support.h"
#include "ace/instant/file_map_mem.h"

class DastArenaTest : public AceTempDirTest {
  protected:
    static constexpr unsigned kUnits = 1u << 16;
    void SetUp() override {
        AceTempDirTest::SetUp();
        name_ = path("base");
        mem_ = std::make_unique<AceFileMapMem>(name_.c_str(), kUnits);
        ASSERT_EQ(mem_->existing, 0u);
    }
    // A second handle on the same arena (call close_item_chain on mem_ first).
    std::unique_ptr<AceFileMapMem> reader() {
        auto m = std::make_unique<AceFileMapMem>(name_.c_str(), kUnits);
        EXPECT_EQ(m->existing, 1u);
        return m;
    }
    std::string name_;
    std::unique_ptr<AceFileMapMem> mem_;
};
