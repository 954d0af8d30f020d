/*
 * Builds a character map that takes Chinese characters to the tokens of their pinyin readings.
 * Each table entry is normalised, so that digraphs become single characters, then looked up
 * character by character in the token set and packed into one 32-bit value for its code point. The
 * finished configuration is compiled into the map that is returned.
 */
#include "tera/transform/map_kanji.h"

#include <cstdint>
#include <cstdio>
#include <memory>

#include "ace/core/mem.h"
#include "tera/text/map.h"
#include "tera/text/map_config.h"
#include "tera/text/utf8.h"
#include "tera/transform/std_transform.h"
#include "tera/transform/transform.h"
#include "tera/transform/translit.h"

TeraMap* compile_kanji() {
    TeraMapConfig config(nullptr);
    config.set_tokens("a-zA-Z0-9\\<>{}^#~");
    // The standard transform "norm_pinyin" replaces the digraphs by their codes
    // (its function directly should the registry lack it).
    std::unique_ptr<TeraTransform> normalizer(TeraTransform::factory("norm_pinyin"));
    int count = 0;
    const TeraPinyinRecord* table = tera_pinyin_table(&count);
    AceAttach arena;
    bool printed = false;
    for (int i = 0; i < count; i++) {
        const char* reading = table[i].text;
        const char* normal =
            normalizer ? normalizer->code(reading, &arena) : tera_norm_pinyin(reading, &arena);
        if (!normal) continue;
        uint32_t tokens = 0;
        int n = 0;
        for (const char* p = normal; *p;) {
            int c = 0;
            p += utf8_decode(&c, p);
            uint32_t seq = config.get_tokens(c);
            for (; seq; seq >>= 8) {
                if (n < 4) {
                    // Tokens are packed from the lowest byte up: ">~" has tokens 65 and 70, which
                    // give 0x4641. Four bytes fill the value, hence the limit of four.
                    tokens |= (seq & 0xFF) << (8 * n++);
                } else {
                    std::printf("Substitution sequences is longer than 4 characters:%s\n", reading);
                    printed = true;
                    break;
                }
            }
        }
        if (tokens) config.set_code_point(table[i].code, tokens);
        // Frees the normalised readings every 1024 entries to bound memory; normal must not be
        // used after this point.
        if ((i & 1023) == 1023) arena.free_all();
    }
    if (printed) std::fflush(stdout);
    return config.compile();
}
