// The checks the host bindings make before a script changes a base: the
// refusal while others hold it and the layout a loaded base must keep.
#include "dast/base/dast_base_host.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ace/core/test_support.h"
#include "dast/base/dast_base.h"
#include "dast/base/dast_test_support.h"

namespace {

class BaseHostTest : public AceTempDirTest {
  protected:
    // A base over names, each field given the storage type of types (none
    // for an empty one).
    DastBasePtr make_base(const std::vector<const char*>& names, const std::vector<const char*>& types) {
        const std::string dir = path("access");
        std::filesystem::create_directories(dir);
        DastBasePtr b(new DastBase(names.data(), static_cast<int>(names.size()), nullptr, nullptr,
                                   dir.c_str(), "utf-8", 0, 0, "1.0", 0, 0));
        for (size_t i = 0; i < types.size(); i++) {
            if (*types[i]) {
                EXPECT_GE(b->assign(names[i], types[i], 10, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, -1, &rep_, 0),
                          0)
                    << names[i];
            }
        }
        return b;
    }
    AceCollectReporter rep_;
};

TEST_F(BaseHostTest, ChangesAreRefusedWhileOthersHoldTheBase) {
    DastBasePtr b = make_base({"name"}, {""});
    AceCollectReporter rep;
    EXPECT_EQ(dast_base_refuse_shared(b.get(), &rep, "load the base"), 0);
    EXPECT_TRUE(rep.messages.empty());

    b->retain();  // a session takes the base
    EXPECT_EQ(dast_base_refuse_shared(b.get(), &rep, "load the base"), -1);
    EXPECT_EQ(rep.text(), "Cannot load the base: the base is held by 1 session(s) or template(s)\n");
    DastBaseRecall::release(b.get());  // the session lets go
    rep.clear();
    EXPECT_EQ(dast_base_refuse_shared(b.get(), &rep, "load the base"), 0);
    EXPECT_TRUE(rep.messages.empty());
}

TEST_F(BaseHostTest, ALoadedBaseKeepsTheFieldsAndTypesItReplaces) {
    const char* basic = "basic|changing|full|original";
    const char* advanced = "advanced|optimized|full|original";
    DastBasePtr typed = make_base({"name", "city"}, {basic, ""});
    DastBasePtr same = make_base({"name", "city"}, {basic, advanced});
    DastBasePtr other = make_base({"name", "city"}, {advanced, basic});
    DastBasePtr fewer = make_base({"name"}, {basic});
    ASSERT_NE(typed->get_field_type(0) & 0xFFFF, other->get_field_type(0) & 0xFFFF);

    // A field without a type takes any; a typed one only its own kind.
    EXPECT_TRUE(dast_base_same_layout(typed.get(), same.get()));
    EXPECT_FALSE(dast_base_same_layout(typed.get(), other.get()));
    EXPECT_FALSE(dast_base_same_layout(typed.get(), fewer.get()));
    // A base that was given no fields takes any layout.
    DastBasePtr empty = make_base({}, {});
    EXPECT_TRUE(dast_base_same_layout(empty.get(), fewer.get()));
}

}  // namespace
