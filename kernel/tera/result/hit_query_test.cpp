// The id-set query of record-list recall: a candidate is its record id in
// decimal.
#include <gtest/gtest.h>

#include "tera/result/query.h"

namespace {

TEST(DareHitQuery, RatesListedIdsOnly) {
    const unsigned ids[] = {1, 3, 4, 5, 4000000000u};
    DareHitQuery q(ids, 5);
    EXPECT_EQ(q.get_num_ids(), 5);
    struct Case {
        const char* text;
        int quality;
    };
    const Case cases[] = {
        {"1", 255},
        {"4", 255},
        {"5", 255},
        {"4000000000", 255},
        {"2", 0},
        {"6", 0},
        {"0", 0},
        {"4x", 255},
        {"x4", 0},
        {"", 0},
        {"-4", 0},
        {"4294967296", 0},
        {"99999999999999999999", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(q.eval(c.text), c.quality) << c.text;
    EXPECT_EQ(q.eval(nullptr), 0);
    EXPECT_EQ(q.eval_id(4), -2);  // rated by string, never by key

    DareHitQuery none(nullptr, 3);
    EXPECT_EQ(none.get_num_ids(), 0);
    EXPECT_EQ(none.eval("1"), 0);
}

}  // namespace
