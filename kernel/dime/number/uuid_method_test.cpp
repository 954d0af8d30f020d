// The UUID method: values against python3's uuid module in mixed forms,
// sorted and linear search, the build's refusals, the stored block and
// instant update across processes.
#include "dime/number/uuid_method.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "ace/core/tracer.h"
#include "ace/instant/file_map_mem.h"
#include "dime/number/direct_method.h"
#include "dime/number/numeric_test_support.h"
#include "dime/value/method_test_support.h"
#include "tera/list/reader.h"

namespace {

// Checks the UUID method from three sides: values generated by Python's uuid module, looked up in
// a spelling other than the stored one; small hand-made lists for duplicates, invalid texts and
// equal values; and stored files and shared arenas read back, partly in a child process. Most
// cases build a method through uuid_built and compare the whole map of base id to quality, so an
// extra hit fails as surely as a missing one. Sorted and linear builds are held to the same
// answers.
std::string uuid_upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

// One value of python3's uuid module: the form stored, another form to query,
// str(u) and u.hex.
struct PyUuid {
    std::string stored, other, text, hex;
};

std::vector<PyUuid> python_uuids(int n) {
    const std::string script =
        "import uuid, random\n"
        "random.seed(123)\n"
        "for i in range(" +
        std::to_string(n) +
        "):\n"
        "    u = uuid.UUID(int=random.getrandbits(128), version=random.choice([1, 3, 4, 5]))\n"
        "    forms = [str(u), u.hex, str(u).upper(), '{' + str(u) + '}'[:-1], ' '.join(u.hex[k:k+4] for k in "
        "range(0, 32, 4))]\n"
        "    print(forms[i % 5].replace(' ', '_') + ' ' + forms[(i + 2) % 5].replace(' ', '_') + ' ' + "
        "str(u) + ' ' + u.hex)\n";
    // The process id keeps test processes running side by side from overwriting each other's
    // script.
    const std::string path = testing::TempDir() + "uuids_" + std::to_string(getpid()) + ".py";
    {
        // The inner block closes the stream, so the script is fully on disk before Python starts.
        std::ofstream out(path);
        out << script;
    }
    std::vector<std::string> lines;
    std::vector<PyUuid> out;
    // A failed run returns an empty list, which the caller's size assertion turns into a test
    // failure.
    if (!numeric_run("/usr/bin/python3 '" + path + "'", &lines)) return out;
    std::remove(path.c_str());
    for (const std::string& line : lines) {
        std::istringstream in(line);
        PyUuid u;
        in >> u.stored >> u.other >> u.text >> u.hex;
        std::replace(u.stored.begin(), u.stored.end(), '_', ' ');
        std::replace(u.other.begin(), u.other.end(), '_', ' ');
        out.push_back(u);
    }
    return out;
}

// Options go in before make, which reads the build flags. EXPECT is used because ASSERT cannot
// appear in a function that returns a value.
std::unique_ptr<DimeUuidMethod> uuid_built(const std::vector<std::pair<std::string, unsigned>>& entries,
                                           const char* build, const char* recall = "") {
    auto m = std::make_unique<DimeUuidMethod>();
    EXPECT_EQ(m->configure_build_options(build, nullptr), 0);
    EXPECT_EQ(m->configure_recall_options(recall), 0);
    TeraListReader reader(entries);
    // make returns positions rather than entries, and gaps between the ids can make that number
    // larger; hence "at least".
    EXPECT_GE(m->make(&reader, 0, AceReporter::null(), nullptr), static_cast<int>(entries.size()));
    return m;
}

TEST(UuidMethod, MixedFormsAgainstPython) {
    const std::vector<PyUuid> values = python_uuids(1000);
    ASSERT_EQ(values.size(), 1000u) << "python3 with the uuid module is needed";
    std::vector<std::pair<std::string, unsigned>> entries;
    // Odd ids 1, 3, 5 and so on keep an id from being confused with the loop index and avoid 0,
    // which is never reported.
    for (unsigned i = 0; i < values.size(); i++) entries.emplace_back(values[i].stored, 2 * i + 1);
    std::unique_ptr<DimeUuidMethod> sorted = uuid_built(entries, "-sorted");
    // The linear build also carries both display flags, so one loop checks two searches and two
    // display forms.
    std::unique_ptr<DimeUuidMethod> linear = uuid_built(entries, "", "-capital -no_sep");
    ASSERT_NE(sorted->get_sort_array(), nullptr);
    EXPECT_EQ(linear->get_sort_array(), nullptr);
    AceAttach lat;
    for (unsigned i = 0; i < values.size(); i++) {
        const PyUuid& u = values[i];
        const std::map<unsigned, int> expected{{2 * i + 1, 255}};
        EXPECT_EQ(numeric_lookup(*sorted, u.other.c_str(), DastOptions::EXACT), expected) << u.other;
        EXPECT_EQ(numeric_lookup(*linear, u.other.c_str(), DastOptions::APPROX), expected) << u.other;
        EXPECT_STREQ(sorted->show(2 * i + 1, &lat), u.text.c_str());
        EXPECT_STREQ(linear->show(2 * i + 1, &lat), uuid_upper(u.hex).c_str());
    }
    // Every display form: str(u), u.hex and their upper case.
    struct Display {
        const char* options;
        bool capital, hex;
    };
    for (const Display& d : {Display{"", false, false}, Display{"-no_sep", false, true},
                             Display{"-capital", true, false}, Display{"-capital -no_sep", true, true}}) {
        // Display options act when a value is shown, so the built method can be switched from form
        // to form without a new make.
        ASSERT_EQ(sorted->configure_recall_options(d.options), 0);
        for (unsigned i = 0; i < 50; i++) {
            const std::string& form = d.hex ? values[i].hex : values[i].text;
            EXPECT_STREQ(sorted->show(2 * i + 1, &lat), d.capital ? uuid_upper(form).c_str() : form.c_str());
        }
    }
    // Back to the default form, because the candidate text checked next is compared with the
    // hyphenated lower-case string.
    ASSERT_EQ(sorted->configure_recall_options(""), 0);
    NumericGraph g(sorted->lookup(values[0].text.c_str(), DastOptions::DETECT, nullptr));
    std::vector<NumericCand> cands = numeric_cands(g.get());
    ASSERT_EQ(cands.size(), 1u);
    EXPECT_EQ(cands[0].text, values[0].text);
    EXPECT_EQ(sorted->lookup(values[0].text.c_str(), DastOptions::FS_DETECT, nullptr), nullptr);
    EXPECT_EQ(sorted->lookup(values[0].text.c_str(), DastOptions::FS_COMPLETE, nullptr), nullptr);
    EXPECT_EQ(sorted->lookup("", DastOptions::EXACT, nullptr), nullptr);
    // A query below every value, or not a UUID, finds nothing.
    EXPECT_TRUE(numeric_lookup(*sorted, "00000000-0000-4000-8000-000000000000", DastOptions::EXACT).empty());
    EXPECT_TRUE(numeric_lookup(*sorted, "1234", DastOptions::EXACT).empty());
    TeraQuery* q = sorted->eval(DastOptions::EXACT, values[1].hex.c_str(), nullptr);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->eval(values[1].stored.c_str()), 255);
    EXPECT_EQ(q->eval(values[2].stored.c_str()), 0);
    q->release();
    EXPECT_EQ(sorted->eval(DastOptions::EXACT, "xyz", nullptr), nullptr);
}

TEST(UuidMethod, DuplicatesInvalidEntriesAndEqualValues) {
    const char* a = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
    const char* b = "6ba7b811-9dad-11d1-80b4-00c04fd430c8";
    DimeUuidMethod twice;
    ASSERT_EQ(twice.configure_build_options("", nullptr), 0);
    // Two entries share id 4, so the counting pass already refuses them, before any value is
    // parsed.
    TeraListReader same(std::vector<std::pair<std::string, unsigned>>{{a, 4}, {b, 4}});
    EXPECT_EQ(twice.make(&same, 0, nullptr, nullptr), -1);

    DimeUuidMethod strict;
    // These ids rise properly; the build fails only in the filling pass, at the text that does not
    // parse.
    TeraListReader bad(std::vector<std::pair<std::string, unsigned>>{{a, 1}, {"not a uuid", 2}});
    EXPECT_EQ(strict.make(&bad, 0, nullptr, nullptr), -1);
    // With skip_invalid the invalid entry keeps the nil value: the nil text
    // finds it, and it shows null. Equal values are all found, sorted or not.
    for (const char* build : {"-skip_invalid", "-skip_invalid -sorted"}) {
        std::unique_ptr<DimeUuidMethod> m =
            uuid_built({{b, 1}, {"not a uuid", 2}, {a, 3}, {b, 4}, {a, 5}, {"", 6}}, build);
        EXPECT_EQ(m->get_num_values(), 6u);  // positions 0 to 5: the index is the identity
        // Position 0 holds the nil value as well, but its base id 0 is never reported, which
        // leaves id 2 alone.
        EXPECT_EQ(numeric_lookup(*m, "00000000-0000-0000-0000-000000000000", DastOptions::EXACT),
                  (std::map<unsigned, int>{{2, 255}}));
        EXPECT_EQ(numeric_lookup(*m, a, DastOptions::COMPLETE),
                  (std::map<unsigned, int>{{3, 255}, {5, 255}}));
        EXPECT_EQ(numeric_lookup(*m, b, DastOptions::EXACT), (std::map<unsigned, int>{{1, 255}, {4, 255}}));
        AceAttach lat;
        EXPECT_EQ(m->show(2, &lat), nullptr);
        // Id 6 had an empty text, which both passes skip, so it has no position: those end at 5.
        EXPECT_EQ(m->show(6, &lat), nullptr);
    }
    DimeUuidMethod other;
    std::unique_ptr<DimeUuidMethod> configured = uuid_built({{a, 1}}, "-sorted", "-capital");
    // Only settings are copied. The other method still has no entries of its own and would need a
    // make.
    EXPECT_EQ(other.reconfigure(static_cast<const DastBaseMethod*>(configured.get())), 0);
    EXPECT_EQ(other.get_build_flags(), DimeUuidMethod::BUILD_SORTED);
}

class UuidStored : public AceTempDirTest {};

TEST_F(UuidStored, RoundTripsAndRefusesTruncations) {
    std::vector<std::pair<std::string, unsigned>> entries;
    // The text is 8 + 4 + 4 + 4 + 12 digits and 4 hyphens, 36 characters, plus the terminator.
    char text[40];
    for (unsigned i = 1; i <= 60; i++) {
        std::snprintf(text, sizeof text, "%08x-0000-4000-8000-%012x", i * 7919u, i);
        // Ids 3, 6, up to 180 leave gaps, so the stored index has to map ids to positions in
        // earnest.
        entries.emplace_back(text, i * 3);
    }
    for (const char* build : {"-sorted", ""}) {
        std::unique_ptr<DimeUuidMethod> m = uuid_built(entries, build, "-no_sep");
        const std::string file = path("uuid.bin");
        ASSERT_EQ(numeric_store(*m, file), 0);
        for (bool mapped : {false, true}) {
            // Declared before the method so that it is destroyed after it: a mapped method's
            // arrays point into this file.
            AceFile in;
            std::unique_ptr<DastBaseMethod> back = numeric_load(file, mapped, &in);
            ASSERT_NE(back, nullptr);
            auto* u = dynamic_cast<DimeUuidMethod*>(back.get());
            ASSERT_NE(u, nullptr);
            EXPECT_EQ(u->get_build_flags(), m->get_build_flags());
            // entries[17] was made with i = 18, so its id is 18 * 3 = 54.
            EXPECT_EQ(numeric_lookup(*u, entries[17].first.c_str(), DastOptions::EXACT),
                      (std::map<unsigned, int>{{54, 255}}));
            AceAttach lat;
            std::string compact = entries[17].first;
            compact.erase(std::remove(compact.begin(), compact.end(), '-'), compact.end());
            EXPECT_STREQ(u->show(54, &lat), compact.c_str());
            // A mapped load must use the arrays in place, and a stream load must not point into a
            // mapping.
            EXPECT_EQ(numeric_in_mapping(in, u->get_values()), mapped);
            if (u->get_sort_array()) {
                EXPECT_EQ(numeric_in_mapping(in, u->get_sort_array()), mapped);
            }
        }
        // Each cut is read into a fresh method. Getting through them all is the real check; the
        // count shows that the loop did run.
        EXPECT_GT(numeric_read_truncations(file, [] { return new DimeUuidMethod; }), 10);
    }
}

TEST_F(UuidStored, InstantValuesAcrossProcesses) {
    DimeUuidMethod bare;
    EXPECT_EQ(bare.set_instant_enabled(true), -1);
    EXPECT_TRUE(defaults_.has("Uuid method has no instant extension.\n"));
    const char* a = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
    const char* c = "{00112233-4455-4677-8899-AABBCCDDEEFF";  // a leading brace is skipped
    std::unique_ptr<DimeUuidMethod> m = uuid_built({{a, 1}}, "-sorted");
    const std::string stored = path("uuid.bin");
    ASSERT_EQ(numeric_store(*m, stored), 0);
    const std::string arena = path("instant");
    // Being a static constant, it can be used in the child's lambda without a capture.
    static constexpr unsigned kFirst = 50;
    AceFileMapMem mem(arena.c_str(), 1u << 16);
    ASSERT_EQ(dime_test_open_instant(*m, &mem, kFirst, 0), "");
    // The same value as the stored record 1, spelled in upper case without hyphens, so a lookup of
    // it must return both ids.
    EXPECT_EQ(m->add_instant_item(kFirst, "6BA7B8109DAD11D180B400C04FD430C8", nullptr),
              static_cast<int>(kFirst));
    EXPECT_EQ(m->add_instant_item(kFirst + 1, "00112233445546778899aabbccddeeff", nullptr),
              static_cast<int>(kFirst + 1));
    EXPECT_EQ(m->add_instant_item(kFirst + 2, "0011", nullptr), -1);
    EXPECT_TRUE(defaults_.has("Uuid entry string '0011' can not be inserted."));
    EXPECT_EQ(numeric_lookup(*m, a, DastOptions::EXACT), (std::map<unsigned, int>{{1, 255}, {kFirst, 255}}));
    AceAttach lat;
    EXPECT_STREQ(m->show(kFirst + 1, &lat), "00112233-4455-4677-8899-aabbccddeeff");
    EXPECT_EQ(m->show(kFirst + 2, &lat), nullptr);

    // Makes the snapshot calls report their item counts, which are matched further down.
    AceTracer::set("INSTANT_UPDATE_VERBOSE", 1);
    // The snapshot lives in the caller's cells. The cursor is set back to the start before each
    // call that takes it, so that all of them work on the same cells.
    std::vector<int> cells(m->snapshot_size());
    int* cursor = cells.data();
    m->create_snapshot(&cursor);
    // Added after the snapshot was taken, so it must stay hidden while the snapshot is active and
    // turn up again once it is released.
    EXPECT_EQ(m->add_instant_item(kFirst + 3, a, nullptr), static_cast<int>(kFirst + 3));
    cursor = cells.data();
    m->activate_snapshot(&cursor);
    EXPECT_FALSE(numeric_lookup(*m, a, DastOptions::EXACT).count(kFirst + 3));
    m->release_snapshot();
    cursor = cells.data();
    m->clean_snapshot(&cursor);
    AceTracer::set("INSTANT_UPDATE_VERBOSE", 0);
    // Two items existed when the snapshot was made, ids 50 and 51; the refused text for 52 added
    // none.
    EXPECT_TRUE(defaults_.has("[IU_VERBOSE] Create DimeUuidMethodExt::toItemId = 2"));
    EXPECT_TRUE(defaults_.has("[IU_VERBOSE] Activate DimeUuidMethodExt::toItemId = 2"));
    EXPECT_TRUE(defaults_.has("[IU_VERBOSE] Release DimeUuidMethodExt::toItemId = 4294967295"));
    EXPECT_TRUE(defaults_.has("[IU_VERBOSE] Clean DimeUuidMethodExt::toItemId = 4294967295"));
    EXPECT_TRUE(numeric_lookup(*m, a, DastOptions::EXACT).count(kFirst + 3));
    // The from-limit hides lower instant base ids; -1 hides them all.
    m->set_from_limit(kFirst + 1);
    EXPECT_FALSE(numeric_lookup(*m, a, DastOptions::EXACT).count(kFirst));
    EXPECT_EQ(m->show(kFirst, &lat), nullptr);
    m->set_from_limit(0xFFFFFFFFu);
    // Ids 50 and 53 hold this value too, but with instant results off only the stored record 1
    // remains.
    EXPECT_EQ(numeric_lookup(*m, a, DastOptions::EXACT).size(), 1u);
    m->set_from_limit(kFirst);

    // Each step that can fail returns its own number, so the exit code alone tells which one did.
    const int rc = in_child([stored, arena, c]() -> int {
        AceFileMapMem shared(arena.c_str(), 1u << 16);
        AceFile input;
        std::unique_ptr<DastBaseMethod> reader = numeric_load(stored, true, &input);
        if (!reader) return 1;
        // The child loads what the parent's arena holds instead of creating it, and enables
        // instant results only after the load.
        if (reader->instant_extend(&shared, kFirst, 0) != 0 || reader->instant_ext_load() != 0) return 2;
        if (shared.close_item_chain() != 0 || reader->set_instant_enabled(true) != 0) return 3;
        // The query's opening brace and upper case parse to the value the parent added as plain
        // digits under id 51.
        if (!numeric_lookup(*reader, c, DastOptions::EXACT).count(kFirst + 1)) return 4;
        AceAttach lat;
        // Id 53 was added after the parent's snapshot, yet it is in the arena, so the child must
        // see it.
        const char* shown = reader->show(kFirst + 3, &lat);
        return shown && std::string(shown) == "6ba7b810-9dad-11d1-80b4-00c04fd430c8" ? 0 : 5;
    });
    EXPECT_EQ(rc, 0);
}

TEST_F(UuidStored, LoadRefusesTheArenaOfAnotherMethod) {
    const std::string arena = path("direct");
    {
        // The block ends the first use of the arena before the same file is opened again below.
        AceFileMapMem mem(arena.c_str(), 1u << 16);
        DimeDirectMethod direct;
        ASSERT_EQ(direct.instant_extend(&mem, 0, 0), 0);
        direct.instant_ext_create();
        ASSERT_EQ(mem.close_item_chain(), 0);
    }
    AceFileMapMem shared(arena.c_str(), 1u << 16);
    // Confirms that the file was found with contents; on a fresh arena the load would not be
    // testing a mismatch.
    ASSERT_EQ(shared.existing, 1u);
    DimeUuidMethod u;
    // Attaching succeeds even on a foreign arena. The array's type signature is compared only by
    // the load, which must then refuse it.
    ASSERT_EQ(u.instant_extend(&shared, 1, 0), 0);
    EXPECT_EQ(u.instant_ext_load(), -1);
    EXPECT_TRUE(defaults_.has("Unexpected shared memory array type signature.\n"));
    EXPECT_TRUE(defaults_.has("valueArray.load()"));
}

}  // namespace
