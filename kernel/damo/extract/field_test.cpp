// Output fields and storages: base values, subfields, transforms, the
// cache, control functions, sanitising and ownership; the storage messages.
#include "damo/extract/field.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ace/core/exception.h"
#include "damo/extract/extract_test_support.h"
#include "damo/extract/storage.h"

namespace {

using Values = std::vector<std::string>;

// The values of f over the source values ({"<none>"} when it yields nothing).
Values values_of(DamoField& f, std::vector<const char*> source) {
    // The computed texts live in this local arena, so they are copied into strings before it goes
    // away.
    AceAttach arena;
    char** out = nullptr;
    const int n = f.compute(const_cast<char* const*>(source.data()), int(source.size()), &out, &arena);
    if (n == 0) {
        // A count of 0 must come with a null list, so out is checked here for every test that
        // yields nothing.
        EXPECT_EQ(out, nullptr);
        return {"<none>"};
    }
    Values v;
    for (int i = 0; i < n; i++) v.push_back(out[i] ? out[i] : "<null>");
    return v;
}

// A field of source index s with a control function of k values.
DamoField* listed(const char* name, int s, int k) {
    // The field is made on the heap because the field it is added to deletes it. With k = 0 it
    // gets no transform and passes its source value through.
    auto* f = new DamoField(name);
    f->set_source(s);
    if (k > 0) {
        f->set_transform(new DamoListTransform(k));
        f->set_use_control();
    }
    return f;
}

TEST(FieldTest, BaseValuesAndSourceRange) {
    DamoField none("none");
    // Without set_source the index stays at -1, which yields one empty text even though a source
    // value is there.
    EXPECT_EQ(values_of(none, {"a"}), Values{""});
    DamoField f("f");
    f.set_source(1);
    EXPECT_EQ(values_of(f, {"a", "b"}), Values{"b"});
    // Index 2 is the first one beyond two values, so this checks the exact edge of the range.
    f.set_source(2);
    try {
        values_of(f, {"a", "b"});
        ADD_FAILURE();
    } catch (const AceException& e) {
        EXPECT_STREQ(e.condition, "Field source out of range");
        EXPECT_STREQ(e.detail, "Count 2, Source 2");
    }
    // Sanitising: LF, CR and TAB become blanks.
    f.set_source(0);
    EXPECT_EQ(values_of(f, {"a\tb\nc\rd"}), Values{"a b c d"});
    EXPECT_STREQ(f.get_name(), "f");
}

TEST(FieldTest, SubfieldsRepeatTheirLastValue) {
    DamoField f("joined");
    ASSERT_EQ(f.add_subfield(listed("a", 0, 1)), 0);
    ASSERT_EQ(f.add_subfield(listed("b", 1, 3)), 0);
    ASSERT_EQ(f.add_subfield(listed("c", 2, 2)), 0);
    f.set_concat("/");
    // The subfields give 1, 3 and 2 values, so there are three rows. The first repeats its only
    // value throughout, and the third repeats z#1 in the last row.
    EXPECT_EQ(values_of(f, {"x", "y", "z"}), (Values{"x#0/y#0/z#0", "x#0/y#1/z#1", "x#0/y#2/z#1"}));
    // A subfield that yields nothing voids the field and the fields above.
    DamoField top("top");
    auto* mid = new DamoField("mid");
    mid->add_subfield(listed("v", 0, 2));
    top.add_subfield(mid);
    top.add_subfield(listed("w", 1, 0));
    // The control function of "v" returns 0 for "void". That voids mid, and through mid also top,
    // although "w" has a value.
    EXPECT_EQ(values_of(top, {"void", "q"}), Values{"<none>"});
    // No separator was set, so the parts are joined directly: p#0 and q give p#0q.
    EXPECT_EQ(values_of(top, {"p", "q"}), (Values{"p#0q", "p#1q"}));
}

TEST(FieldTest, OwnershipAndTheSubfieldLimit) {
    DamoField f("f");
    for (int i = 0; i < DAMO_MAX_SUBFIELDS; i++) ASSERT_EQ(f.add_subfield(new DamoField("s")), 0);
    // This field may live on the stack only because f is full and refuses it; a field that is
    // taken gets deleted by its owner.
    DamoField extra("extra");
    EXPECT_EQ(f.add_subfield(&extra), -1);
    EXPECT_FALSE(extra.is_owned());
    EXPECT_EQ(f.get_num_subfields(), DAMO_MAX_SUBFIELDS);
    // All 256 subfields have no source, so 256 empty texts joined by an empty separator give a
    // single empty text.
    EXPECT_EQ(values_of(f, {"a"}), Values{""});
    // A field joins one owner once; never itself.
    DamoField g("g");
    auto* once = new DamoField("once");
    EXPECT_EQ(g.add_subfield(once), 0);
    // A second acceptance would put the same pointer into the list twice, and the destructor would
    // delete it twice.
    EXPECT_EQ(g.add_subfield(once), -1);
    EXPECT_EQ(g.add_subfield(&g), -1);
    EXPECT_EQ(g.add_subfield(nullptr), -1);
}

TEST(FieldTest, TransformsCacheAndControl) {
    // Cache: one call per distinct value, the same stored text again.
    DamoField cached("c");
    cached.set_source(0);
    // The field owns the transform; this pointer is kept only to read its call counter while the
    // field lives.
    auto* t = new DamoListTransform(1, "\t!");
    cached.set_transform(t);
    EXPECT_EQ(cached.set_use_cache(), 1);
    AceAttach arena;
    char* in[] = {const_cast<char*>("v")};
    char** out1 = nullptr;
    char** out2 = nullptr;
    ASSERT_EQ(cached.compute(in, 1, &out1, &arena), 1);
    ASSERT_EQ(cached.compute(in, 1, &out2, &arena), 1);
    // The transform returns "v", a TAB and "!"; the TAB is already a blank in the stored text.
    EXPECT_STREQ(out1[0], "v !");
    // This compares pointers, not texts: both calls must hand out the one copy held in the field's
    // arena.
    EXPECT_EQ(out1[0], out2[0]);
    EXPECT_EQ(t->calls, 1);
    // A null result is not kept: the transform runs again.
    EXPECT_EQ(values_of(cached, {"null"}), Values{"<null>"});
    EXPECT_EQ(values_of(cached, {"null"}), Values{"<null>"});
    // One call for "v" and one for each of the two "null" lookups make 3.
    EXPECT_EQ(t->calls, 3);
    // Without the cache every call transforms.
    DamoField plain("p");
    auto* u = new DamoListTransform(1, "+");
    plain.set_transform(u);
    // No source is set here, so the base value is "" and the result is the suffix alone.
    EXPECT_EQ(values_of(plain, {"a"}), Values{"+"});
    EXPECT_EQ(values_of(plain, {"a"}), Values{"+"});
    EXPECT_EQ(u->calls, 2);

    // Control: 0 for one base value voids the field; -1 skips it; null texts
    // become ""; the list grows past 10 and 100.
    DamoField control("k");
    control.add_subfield(listed("a", 0, 3));
    control.set_transform(new DamoListTransform(2));
    control.set_use_control();
    // The subfield gives 3 base values and the control function 2 texts for each, in order of base
    // value and then list position.
    EXPECT_EQ(values_of(control, {"x"}), (Values{"x#0#0", "x#0#1", "x#1#0", "x#1#1", "x#2#0", "x#2#1"}));
    DamoField voided("v");
    auto* sub = new DamoField("s");
    sub->set_source(0);
    voided.add_subfield(sub);
    voided.set_transform(new DamoListTransform(3));
    voided.set_use_control();
    EXPECT_EQ(values_of(voided, {"void"}), Values{"<none>"});
    // The only base value is skipped, so no values are left and the field yields nothing, just as
    // with "void".
    EXPECT_EQ(values_of(voided, {"skip"}), Values{"<none>"});
    EXPECT_EQ(values_of(voided, {"nulls"}), (Values{"", "", ""}));
    DamoField many("m");
    many.add_subfield(listed("a", 0, 60));
    many.set_transform(new DamoListTransform(3));
    many.set_use_control();
    const Values v = values_of(many, {"q"});
    // 60 base values with 3 texts each make 180. The result array grows to 100 when 9 + 3 exceeds
    // 10, and to 1000 when 99 + 3 exceeds 100.
    ASSERT_EQ(v.size(), 180u);
    EXPECT_EQ(v[179], "q#59#2");
    // A statistic transform is called once per base value; its result unused.
    DamoField stat("s");
    stat.set_source(0);
    auto* seen = new DamoListTransform(1, "?");
    stat.set_statistic(seen);
    // The statistic would append "?", so the plain "w" shows that its result is dropped.
    EXPECT_EQ(values_of(stat, {"w"}), Values{"w"});
    EXPECT_EQ(seen->calls, 1);
}

TEST(StorageTest, VariablesAndMessages) {
    DamoStorage* s = DamoStorage::get_instance();
    EXPECT_EQ(s, DamoStorage::get_instance());
    // The instance is shared by the whole process, so the test counts from what is already there
    // instead of assuming 0.
    const int before = s->get_num_storages();
    for (int i = 0; i < 12; i++) ASSERT_EQ(s->create_storage(("st" + std::to_string(i)).c_str()), 0);
    EXPECT_EQ(s->get_num_storages(), before + 12);
    EXPECT_EQ(s->find_storage("st0"), before);
    // Indexes follow the order of creation, not of names: "st11" sorts before "st2" but was made
    // last.
    EXPECT_EQ(s->find_storage("st11"), before + 11);
    EXPECT_EQ(s->find_storage("nope"), -1);
    ASSERT_EQ(s->declare_variable("st0", "v"), 0);
    ASSERT_EQ(s->declare_variable("st0", ""), 0);
    EXPECT_STREQ(s->read_variable("st0", "v"), "");
    EXPECT_EQ(s->write_variable("st0", "v", "abc"), 0);
    EXPECT_STREQ(s->read_variable("st0", "v"), "abc");
    EXPECT_EQ(s->write_variable("st0", "v", nullptr), 0);
    EXPECT_STREQ(s->read_variable("st0", "v"), "");
    s->write_variable("st0", "v", "again");
    EXPECT_EQ(s->reset_variables(), 0);
    // The reset drops the content but keeps the declaration, so reading gives "" instead of
    // throwing.
    EXPECT_STREQ(s->read_variable("st0", "v"), "");

    struct Case {
        std::function<void()> call;
        const char* message;
    };
    // The cases rely on the storages made above: "st0" exists and declares "v", "st1" exists
    // without variables, and "zz" was never created.
    const Case cases[] = {
        {[&] { s->create_storage(""); }, "Can't create a storage with empty name"},
        {[&] { s->create_storage("st0"); }, "A storage with the name 'st0' already exists"},
        {[&] { s->declare_variable("", "x"); }, "Storages with empty name aren't allowed"},
        {[&] { s->declare_variable("zz", "x"); }, "The storage 'zz' isn't defined"},
        {[&] { s->declare_variable("st0", "v"); }, "The variable 'v' is already defined"},
        {[&] { s->read_variable("", "v"); }, "Storages with empty names aren't allowed"},
        {[&] { s->read_variable("st0", ""); }, "No variable name given"},
        {[&] { s->write_variable("st0", nullptr, "x"); }, "No variable name given"},
        {[&] { s->read_variable("zz", "v"); }, "The storage 'zz' is not existing"},
        {[&] { s->read_variable("st1", "v"); }, "The variable 'v' is undeclared in storage 'st1"},
    };
    for (const Case& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.message;
        } catch (const AceException& e) {
            // Storage errors carry no condition; the whole message is in the detail.
            EXPECT_EQ(e.condition, nullptr);
            EXPECT_STREQ(e.detail, c.message);
        }
    }
}

}  // namespace
