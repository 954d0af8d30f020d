#include "tera/text/map_scripts.h"

#include <cstdio>

#include "tera/text/code_page.h"
#include "tera/text/map.h"
#include "tera/text/map_config.h"
#include "tera/text/utf8.h"

namespace {

// The token set of both recipes.
const char recipeTokens[] = "A-Z0-9";

// Applies one decomposition table to a UTF-8 configuration, as the
// configuration's own table steps do: each record's code point gets the
// current tokens of its expansion (at most four; the rest is reported and
// dropped), when there are any. Returns the records applied.
int apply_romanisation(TeraMapConfig* config, TeraDecompTableId id) {
    TeraDecompTable table = tera_get_decomps(id);
    int applied = 0;
    int32_t codes[TERA_DECOMP_MAX];
    for (int i = 0; i < table.count; i++) {
        int32_t code = table.records[i].code;
        if (code <= 0) continue;
        int n = table.expand(i, codes);
        if (n <= 0) continue;
        uint32_t acc = 0;
        int count = 0;
        bool reported = false;
        for (int j = 0; j < n; j++) {
            uint32_t seq = config->get_tokens(codes[j]);
            for (int k = 0; k < 4; k++) {
                uint32_t t = (seq >> (8 * k)) & 0xFF;
                if (!t) break;
                if (count < 4) {
                    acc |= t << (8 * count++);
                } else if (!reported) {
                    char text[TERA_DECOMP_MAX * TERA_UTF8_MAX + 1];
                    char* w = text;
                    for (int m = 0; m < n; m++)
                        if (codes[m] > 0 && codes[m] <= TERA_UNICODE_MAX) w += utf8_encode(codes[m], w);
                    *w = 0;
                    std::printf("Substitution sequences is longer than 4 characters:%s\n", text);
                    std::fflush(stdout);
                    reported = true;
                }
            }
        }
        if (acc && config->set_code_point(code, acc) == 0) applied++;
    }
    return applied;
}

bool usable(const TeraMapConfig* config) {
    return config && config->is_utf8();
}

}  // namespace

int configure_cyrillic(TeraMapConfig* config) {
    if (!usable(config)) return -1;
    config->set_tokens(recipeTokens);
    config->map_upper();
    config->expand_compat();
    config->deaccentuate();
    apply_romanisation(config, TERA_CYRILLIC_ROMAN);
    return 0;
}

int configure_greek(TeraMapConfig* config) {
    if (!usable(config)) return -1;
    config->set_tokens(recipeTokens);
    config->map_upper();
    config->expand_compat();
    // The accent sign pairs, then the accent decompositions.
    config->expand_accents();
    apply_romanisation(config, TERA_GREEK_ROMAN);
    return 0;
}

TeraMap* compile_cyrillic() {
    TeraMapConfig config(nullptr);
    configure_cyrillic(&config);
    return config.compile();
}

TeraMap* compile_greek() {
    TeraMapConfig config(nullptr);
    configure_greek(&config);
    return config.compile();
}

int configure_debug(TeraMapConfig* config) {
    if (!config || !config->is_utf8()) return -1;
    config->set_tokens(nullptr);
    config->map_upper();
    config->deaccentuate();
    // In a UTF-8 set ".-/" is the range from "." to "/", so the hyphen itself
    // is left alone.
    config->set_map(" ", ".-/;'");
    return 0;
}

const TeraMap* get_debug_map() {
    // Deliberately never destroyed: hosts may still hand it out while static
    // objects are torn down at exit.
    static const TeraMap* const map = [] {
        TeraMapConfig config(nullptr);
        configure_debug(&config);
        return config.compile();
    }();
    return map;
}
