// Ready character maps for Cyrillic and Greek text: fixed recipes of a UTF-8
// map configuration that fold case and accents and romanise the script, so
// that a name written in the script and its Latin transcription map to the
// same tokens.
//
//   TeraMap* map = compile_cyrillic();         // owned by the caller
//   map->map_string("Москва", 1, &arena);      // the tokens of "MOSKVA"
//
// Both recipes use the tokens "A-Z0-9" (upper-case Latin letters and digits).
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
