// Ready character maps for Cyrillic and Greek text: fixed recipes of a UTF-8
// map configuration that fold case and accents and romanise the script, so
// that a name written in the script and its Latin transcription map to the
// same tokens.
//
//   TeraMap* map = compile_cyrillic();         // owned by the caller
//   map->map_string("Москва", 1, &arena);      // the tokens of "MOSKVA"
//
// Both recipes use the tokens "A-Z0-9" (upper-case Latin letters and digits).
//
// The debug map is one shared map of a third recipe, which the scripting
// hosts hand out for tests and experiments:
//
//   get_debug_map()->normalize("a.b-c", 0, &arena);   // "A B-C"
#pragma once

class TeraMap;
class TeraMapConfig;

// Applies the Cyrillic recipe to a fresh UTF-8 configuration: tokens
// "A-Z0-9"; upper case; compatibility decompositions; accents removed; the
// Cyrillic romanisation. 0; -1 for a null or code-page configuration.
int configure_cyrillic(TeraMapConfig* config);
// Applies the Greek recipe to a fresh UTF-8 configuration: tokens "A-Z0-9";
// upper case; compatibility decompositions; accent signs and accent
// decompositions; the Greek romanisation. 0; -1 for a null or code-page
// configuration.
int configure_greek(TeraMapConfig* config);

// A new map of the Cyrillic recipe, owned by the caller.
TeraMap* compile_cyrillic();
// A new map of the Greek recipe, owned by the caller.
TeraMap* compile_greek();

// Applies the debug recipe to a fresh UTF-8 configuration: the default tokens
// (ASCII), upper case, accents removed, and ".", "/", ";" and "'" mapped to the
// blank (the hyphen keeps its own token). 0; -1 for a null or code-page
// configuration.
int configure_debug(TeraMapConfig* config);
// The process-wide map of the debug recipe, built on first use and kept until
// the process ends; read-only, so any thread may use it. Never delete it.
const TeraMap* get_debug_map();
