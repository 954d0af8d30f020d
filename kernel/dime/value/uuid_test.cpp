// UUID values against python3's uuid module: parsing of every written form,
// the printed forms, the order, and the messages of malformed texts.
#include "dime/value/uuid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "ace/core/mem.h"
#include "ace/core/test_support.h"

namespace {

// One value as python3 writes it.
struct Reference {
    std::string text;  // str(u): hyphenated, lower case
    std::string hex;   // u.hex: 32 digits, lower case
    int rank;          // position of u.int among all values, ascending
};

// 1,000 values of 128 random bits (fixed seed), each with its rank by u.int.
const char* const kPython =
    "python3 -c '\n"
    "import random, uuid\n"
    "r = random.Random(35)\n"
    "us = [uuid.UUID(int=r.getrandbits(128)) for _ in range(1000)]\n"
    "order = sorted(range(len(us)), key=lambda i: us[i].int)\n"
    "rank = [0] * len(us)\n"
    "for k, i in enumerate(order): rank[i] = k\n"
    "for i, u in enumerate(us): print(str(u), u.hex, rank[i])\n"
    "'";

std::vector<Reference> python_values(std::string* error) {
    std::vector<Reference> out;
    FILE* pipe = popen(kPython, "r");
    if (!pipe) {
        *error = "cannot run python3 (needed for the reference UUIDs)";
        return out;
    }
    std::string all;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) all.append(buffer, n);
    const int status = pclose(pipe);
    if (status != 0) {
        *error = "python3 with its uuid module is missing or failed (status " + std::to_string(status) + ")";
        return out;
    }
    std::istringstream in(all);
    Reference r;
    while (in >> r.text >> r.hex >> r.rank) out.push_back(r);
    return out;
}

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The digits in groups of four separated by blanks.
std::string blank_separated(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i < hex.size(); i += 4) {
        if (i) out += ' ';
        out += hex.substr(i, 4);
    }
    return out;
}

std::string text_of(const char* p) {
    return p ? p : "<null>";
}

using UuidTest = AceTempDirTest;

TEST_F(UuidTest, AgreesWithPythonOnRandomValues) {
    std::string error;
    const std::vector<Reference> refs = python_values(&error);
    ASSERT_TRUE(error.empty()) << error;
    ASSERT_EQ(refs.size(), 1000u);

    std::vector<DimeUuid> values(refs.size());
    int versionZero = 0;
    AceAttach lat;
    for (size_t i = 0; i < refs.size(); ++i) {
        const Reference& r = refs[i];
        DimeUuid& v = values[i];
        ASSERT_EQ(v.init(r.text.c_str()), 0) << r.text;
        for (const std::string& form :
             {r.hex, upper(r.text), upper(r.hex), blank_separated(r.hex), "{" + r.text}) {
            DimeUuid other;
            ASSERT_EQ(other.init(form.c_str()), 0) << form;
            EXPECT_TRUE(other.equals(v)) << form;
            EXPECT_TRUE(v.matches(form.c_str())) << form;
        }
        // A value whose 13th digit (the version) is 0 has no printed form.
        const bool noVersion = r.text[14] == '0';
        if (noVersion) ++versionZero;
        auto printed = [&](const std::string& text) { return noVersion ? std::string("<null>") : text; };
        EXPECT_EQ(text_of(v.format(false, false, &lat)), printed(r.text));
        EXPECT_EQ(text_of(v.format(false, true, &lat)), printed(r.hex));
        EXPECT_EQ(text_of(v.format(true, false, &lat)), printed(upper(r.text)));
        EXPECT_EQ(text_of(v.format(true, true, &lat)), printed(upper(r.hex)));
    }
    EXPECT_GT(versionZero, 0) << "the sample should hold values whose 13th digit is 0";

    // compare sorts the values in the order of their 128-bit numbers.
    std::vector<int> order(values.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](int a, int b) { return values[a].compare(values[b]) < 0; });
    for (size_t k = 0; k < order.size(); ++k) ASSERT_EQ(refs[order[k]].rank, static_cast<int>(k));
    for (size_t i = 0; i + 1 < values.size(); ++i) {
        const int c = values[i].compare(values[i + 1]);
        EXPECT_EQ(c, refs[i].rank < refs[i + 1].rank ? -1 : 1);
        EXPECT_EQ(values[i + 1].compare(values[i]), -c);
        EXPECT_EQ(values[i].compare(values[i]), 0);
    }
    EXPECT_TRUE(defaults_.messages.empty());
}

TEST_F(UuidTest, MalformedTextsAndTheEmptyValue) {
    const std::string digits32 = "0123456789abcdef0123456789ABCDEF";
    struct Case {
        std::string text;
        const char* message;  // the message up to the text; null: no message
    };
    const Case cases[] = {
        {digits32.substr(0, 31), "Too short UUID: '"},
        {"01234567-89ab-cdef-0123-456789abcde", "Too short UUID: '"},
        {digits32 + "0", "Too long UUID: '"},
        {"{" + digits32 + "}", "Too long UUID: '"},
        {digits32 + " ", "Too long UUID: '"},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        defaults_.messages.clear();
        DimeUuid v;
        EXPECT_EQ(v.init(c.text.c_str()), -1) << c.text;
        EXPECT_FALSE(DimeUuid().matches(c.text.c_str())) << c.text;
        if (!c.message) {
            EXPECT_TRUE(defaults_.messages.empty()) << c.text;
            continue;
        }
        // init's message, and the same again from matches.
        const std::string expected = c.message + c.text + "'";
        EXPECT_EQ(defaults_.messages, std::vector<std::string>(2, expected)) << c.text;
    }
    DimeUuid v;
    EXPECT_EQ(v.init(nullptr), -1);
    // A text too long keeps the 32 digits it read.
    EXPECT_EQ(v.init((digits32 + "}").c_str()), -1);
    EXPECT_EQ(v.high, 0x0123456789abcdefULL);
    EXPECT_EQ(v.low, 0x0123456789abcdefULL);

    // The empty value parses but has no printed form.
    AceAttach lat;
    ASSERT_EQ(v.init("00000000-0000-0000-0000-000000000000"), 0);
    EXPECT_TRUE(v.empty());
    EXPECT_EQ(v.format(false, false, &lat), nullptr);
    EXPECT_EQ(v.format(true, true, &lat), nullptr);
    // So has every value whose version digit is 0; any other digit prints.
    for (const char* text :
         {"00000000-0000-0000-0000-000000000001", "ffffffff-ffff-0fff-ffff-ffffffffffff"}) {
        ASSERT_EQ(v.init(text), 0) << text;
        EXPECT_EQ(v.format(false, false, &lat), nullptr) << text;
        EXPECT_EQ(v.format(true, true, &lat), nullptr) << text;
    }
    ASSERT_EQ(v.init("00000000-0000-1000-0000-000000000001"), 0);
    EXPECT_EQ(text_of(v.format(false, false, &lat)), "00000000-0000-1000-0000-000000000001");
    EXPECT_EQ(text_of(v.format(true, true, &lat)), "00000000000010000000000000000001");
    EXPECT_EQ(v.format(false, false, nullptr), nullptr);

    // Unsigned order: a high half with its top bit set sorts last.
    DimeUuid a, b;
    ASSERT_EQ(a.init("7fffffffffffffffffffffffffffffff"), 0);
    ASSERT_EQ(b.init("80000000000000000000000000000000"), 0);
    EXPECT_EQ(a.compare(b), -1);
    EXPECT_EQ(b.compare(a), 1);
    EXPECT_FALSE(equals(a, b));
    EXPECT_FALSE(a.matches("not a uuid"));
}

}  // namespace
