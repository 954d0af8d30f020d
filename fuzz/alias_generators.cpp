// Fuzz targets of the alias generators: the option strings and inputs of
// the built-in generators, and the alias cache of the scripted ones.
//
// alias_generators: the option strings and inputs of the built-in alias
// generators. The first byte picks the generator, the rest of the first line
// is its option string, every further line a field string. Options that name
// files are left out: they would read whatever file the input names.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ace/core/exception.h"
#include "dast/alias/dast_alias_builtin.h"
#include "dast/alias/dast_alias_generator.h"
#include "dast/base/dast_base_field.h"
#include "dast/method/dast_parallel_resource.h"
#include "fuzz_bases.h"
#include "fuzz_target.h"

QV_FUZZ_TARGET(alias_generators) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const size_t eol = text.find('\n');
    const std::string options = text.substr(0, eol);
    if (options.find("_file") != std::string::npos || std::strlen(options.c_str()) != options.size()) return 0;
    std::unique_ptr<DastAliasGenerator> g(dast_make_builtin_alias_generator(data[0] % 5));
    try {
        if (g->configure(options.c_str(), AceReporter::null()) < 0) return 0;
        std::unique_ptr<DastAliasGenerator> copy(g->clone());
        for (size_t at = eol == std::string::npos ? text.size() : eol + 1; at < text.size();) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(at, end - at);
            at = end + 1;
            for (DastAliasGenerator* gen : {g.get(), copy.get()}) {
                DastAliasResult result;
                gen->generate_aliases(line.c_str(), &result, AceReporter::null());
                for (const GeneratedAlias* a = result.head; a; a = a->next)
                    if (!a->alias) return 1;
            }
        }
    } catch (const AceException&) {
    }
    return 0;
}

QV_FUZZ_SEEDS(alias_generators) {
    return {
        std::string(1, '\0') + "-generate_initials -step_penalty 3\nAnna-Lena Marie\nKarl-Heinz\nK.-H. \xc3\x96z",
        "\x01-alias_penalty 7\nCruz y Lopez de la Vega Garcia\nvan der Berg\nMeier, Hans",
        "\x02-alias_penalty 9\nanna.b@example.org\n  x@y\n@z\na@@b",
        "\x03\n+49301234567\n004930/1234567\n033051123\n+49\n0",
        "\x04-abbreviate_single -skip_affix_penalty 10\nKarl Theodor Strasse",
    };
}

// ---- the scripted generators' alias cache ----

// The input is the alias cache file of a field ("NAME.alias.cache": a
// string, then TAB alias TAB penalty for each alias, one line a string). A
// base is built over the seed records and the first part of each input
// line, its NAME field with a scripted generator and the cache in place:
// cached strings take their aliases from the file, the others from the
// generator, and all of them become entries of the field.
namespace alias_cache {

// A scripted generator without a script: each string gets one alias, its
// first letter, with penalty 4.
class Generator : public DastAliasScriptingGenerator {
  public:
    DastAliasGenerator* clone() const override { return new Generator; }
    int generate_aliases(const char* string, DastAliasResult* result, AceReporter*) override {
        if (*string) result->add_alias(attach.strdup(std::string(string, 1).c_str()), 4);
        return 0;
    }
    int configure(const char*, AceReporter*) override { return 0; }
    int init() override { return 0; }
    DastAliasScriptingGenerator* create(const char*, const char* generateCmd) override {
        return generateCmd && std::strcmp(generateCmd, "fuzz:name") == 0 ? new Generator : nullptr;
    }
};

void link_prototype() {
    static Generator prototype;
    static DastAliasPrototypeNode node{nullptr, &prototype, 0};
    dast_link_alias_prototype(&node);
}

}  // namespace alias_cache

QV_FUZZ_TARGET(alias_cache) {
    static const std::string dir = [] {
        std::string d = qv_fuzz_temp_dir() + "/alias_cache";
        std::filesystem::create_directories(d);
        alias_cache::link_prototype();
        // One build thread: the fuzzer sees one stack.
        DastParallelResource::set_build_worker_threads(1);
        return d;
    }();
    const std::string text(reinterpret_cast<const char*>(data), size);
    qv_fuzz_write_file(dir + "/NAME.alias.cache", text);
    // The records: the seed records' names and cities, then each line's
    // string (up to 64 lines), so that the cache's strings are looked up.
    std::string records;
    for (const char* r : {"anna\tulm\n", "bert\tbonn\n", "new york\tnew york city\n", "\tkiel\n"})
        records += r;
    for (size_t at = 0, lines = 0; at < text.size() && lines < 64; lines++) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string key = text.substr(at, std::min(end, text.find('\t', at)) - at);
        at = end + 1;
        if (key.find_first_of(std::string("\r\0", 2)) == std::string::npos) records += key + "\tx\n";
    }
    const std::string recordFile = dir + "/records.tsv";
    qv_fuzz_write_file(recordFile, records);
    const char* names[] = {"NAME", "CITY"};
    QvQuietReporter quiet;
    DastBasePtr b(
        new DastBase(names, 2, nullptr, recordFile.c_str(), dir.c_str(), "utf-8", 0, 0, "1.0", 0, 0));
    if (b->assign("NAME", "advanced|changing|full|original", 10, nullptr, nullptr, nullptr, "scripting",
                  nullptr, "", "configure", "fuzz:name", -1, &quiet, 0) < 0 ||
        b->assign("CITY", "basic|changing|full|original", 10, nullptr, nullptr, nullptr, nullptr, nullptr,
                  nullptr, nullptr, nullptr, -1, &quiet, 0) < 0)
        return 0;
    for (const char* f : names) {
        DimeEditMethod* m = qv_fuzz_edit_method();
        if (m && b->configure_field(f, m) < 0) delete m;
    }
    try {
        if (b->make(recordFile.c_str(), "NONE", nullptr, nullptr, dir.c_str(), &quiet) < 0) return 0;
    } catch (const AceException&) {
        return 0;
    }
    AceAttach arena;
    DastBaseField* name = b->get_field(0);
    for (const char* s : {"anna", "a", "new york", "b"}) name->get_record_infos(s, &arena, nullptr);
    return 0;
}

QV_FUZZ_SEEDS(alias_cache) {
    return {"anna\tann\t0\tanni\t12\nbert\tb\t255\nnew york\tny\t3\tnyc\t3\tNY\t0\nlone\n",
            "anna\ta\t7\nanna\tan\t1\nbert\tbert\t0\n\nzoe\tz\t9\n", "carl\tc\t1\nbad\tb\nnever\tn\t2\n",
            "m\xc3\xbcller\tmueller\t2\tmuller\t5\n\xc3\x96z\toz\t9\nx\tx\t256\n"};
}
