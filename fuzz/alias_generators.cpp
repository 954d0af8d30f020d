// Fuzz target of the option strings and inputs of the built-in alias
// generators. The first byte picks the generator, the rest of the first line
// is its option string, every further line a field string. Options that name
// files are left out: they would read whatever file the input names.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ace/core/exception.h"
#include "dast/alias/dast_alias_builtin.h"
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
