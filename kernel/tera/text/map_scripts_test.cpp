#include "tera/text/map_scripts.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ace/core/mem.h"
#include "tera/text/map.h"
#include "tera/text/map_config.h"

namespace {

std::string tokens(const TeraMap* map, const char* text) {
    AceAttach arena;
    char* t = map->map_string(text, 1, &arena);
    return t ? std::string(t) : std::string("<null>");
}

struct Sample {
    const char* script;
    const char* latin;
};

// Names in the script and in the Latin form the recipe's romanisation gives.
// Й is I with a breve and Ё is Ë: the recipe drops the marks.
const Sample cyrillicSamples[] = {
    {"Москва", "MOSKVA"}, {"МОСКВА", "moskva"}, {"Чехов", "Chekhov"},           {"Жуков", "Zhukov"},
    {"Йорк", "Iork"},     {"Ёлка 2", "ELKA 2"}, {"Шостакович", "Shostakovich"},
};

const Sample greekSamples[] = {
    {"Αθήνα", "ATHINA"}, {"ΑΘΗΝΑ", "athina"},    {"Σοφία", "Sofia"},
    {"Ψυχή", "PSYCHI"},  {"Κρήτη 7", "KRITI 7"}, {"θάλασσα", "thalassa"},
};

TEST(MapScripts, CyrillicNamesMapLikeTheirRomanisation) {
    std::unique_ptr<TeraMap> map(compile_cyrillic());
    ASSERT_NE(map, nullptr);
    for (const Sample& s : cyrillicSamples) {
        std::string script = tokens(map.get(), s.script);
        EXPECT_FALSE(script.empty()) << s.latin;
        EXPECT_EQ(script, tokens(map.get(), s.latin)) << s.latin;
    }
    // Only letters and digits are tokens: punctuation and Greek vanish.
    EXPECT_EQ(tokens(map.get(), "a-b, c!"), tokens(map.get(), "ABC"));
    EXPECT_EQ(tokens(map.get(), "α"), "");
}

TEST(MapScripts, GreekNamesMapLikeTheirRomanisation) {
    std::unique_ptr<TeraMap> map(compile_greek());
    ASSERT_NE(map, nullptr);
    for (const Sample& s : greekSamples) {
        std::string script = tokens(map.get(), s.script);
        EXPECT_FALSE(script.empty()) << s.latin;
        EXPECT_EQ(script, tokens(map.get(), s.latin)) << s.latin;
    }
    // Accented Latin letters fold to the plain letter; Cyrillic vanishes.
    EXPECT_EQ(tokens(map.get(), "été"), tokens(map.get(), "ETE"));
    EXPECT_EQ(tokens(map.get(), "Д"), "");
}

TEST(MapScripts, RecipesOnGivenConfigurations) {
    EXPECT_EQ(configure_cyrillic(nullptr), -1);
    EXPECT_EQ(configure_greek(nullptr), -1);
    TeraMapConfig codePage("cp1251");
    EXPECT_EQ(configure_cyrillic(&codePage), -1);
    EXPECT_EQ(configure_greek(&codePage), -1);

    // The same recipe on a given configuration gives the same map as the ready one.
    TeraMapConfig config(nullptr);
    ASSERT_EQ(configure_cyrillic(&config), 0);
    EXPECT_EQ(config.num_tokens, 37);  // A-Z and 0-9
    std::unique_ptr<TeraMap> own(config.compile());
    std::unique_ptr<TeraMap> ready(compile_cyrillic());
    for (const Sample& s : cyrillicSamples)
        EXPECT_EQ(tokens(own.get(), s.script), tokens(ready.get(), s.script));

    TeraMapConfig greek(nullptr);
    ASSERT_EQ(configure_greek(&greek), 0);
    std::unique_ptr<TeraMap> ownGreek(greek.compile());
    std::unique_ptr<TeraMap> readyGreek(compile_greek());
    for (const Sample& s : greekSamples)
        EXPECT_EQ(tokens(ownGreek.get(), s.script), tokens(readyGreek.get(), s.script));
}

TEST(MapScripts, DebugMapIsOneSharedMap) {
    const TeraMap* map = get_debug_map();
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map, get_debug_map());
    AceAttach arena;
    // Upper case, accents gone, ". / ; '" read as blanks, the hyphen kept.
    const struct {
        const char* text;
        const char* normal;
    } cases[] = {{"a.b-c", "A B-C"}, {"x/y;z'w", "X Y Z W"}, {"Café", "CAFE"}, {"ÀÉÎõü", "AEIOU"}};
    for (const auto& c : cases) {
        const char* n = map->normalize(c.text, 0, &arena);
        ASSERT_NE(n, nullptr);
        EXPECT_STREQ(n, c.normal) << c.text;
    }
    TeraMapConfig codePage("cp1252");
    EXPECT_EQ(configure_debug(nullptr), -1);
    EXPECT_EQ(configure_debug(&codePage), -1);
}

}  // namespace
