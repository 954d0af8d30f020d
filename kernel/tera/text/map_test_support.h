// A character map shared by tests of the layers above the text structures.
#pragma once

#include "tera/text/map.h"
#include "tera/text/map_config.h"

// ASCII as itself, "*", "?", "[" and "]" as glob tokens.
inline const TeraMap* qv_ascii_glob_map() {
    static TeraMap* map = [] {
        TeraMapConfig config(nullptr);
        config.set_tokens(nullptr);
        config.map_globs("*?[]");
        return config.compile();
    }();
    return map;
}
