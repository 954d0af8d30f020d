// Helpers shared by the wrappers of the character maps, the word comparisons
// and the rescale tables (tera_map.cpp, tera_word.cpp, tera_rescale.cpp).
#pragma once

#include "qvzan/zan.h"

class TeraMap;

// The record class of that name in qvzan.tera ("WordsResult"); never null.
ZanClass& tera_record(const char* name);
// A new record of cls, or null with RuntimeError "Function returned no object"
// (the builder's error as its cause).
PyObject* tera_make_record(const char* cls, const ZanValue* values, int count);

// A required positional TeraMap argument: the kernel map, with its Python
// object (borrowed) in *object. Another type raises "Expected %s for
// argument '%s' at position %d, got %T", a deleted map "Invalid TeraMap object",
// a map view whose owner went away "Stale TeraMap object".
const TeraMap* tera_get_map(ZanArgs& a, const char* name, const char* description, PyObject** object);

// A required positional member of the enum (or an exact int): "None not
// allowed for required argument '%s'" when it is missing.
int tera_get_req_enum(ZanArgs& a, const ZanEnumInfo& info, const char* name, const char* description);
