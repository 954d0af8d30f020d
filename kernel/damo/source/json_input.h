// The JSON and JSON Lines inputs.
//
// A JSON input parses its whole file at construction; a record JMESPath
// selects an array whose elements are the records. A JSON Lines input reads
// one JSON document per line; each line is a record (a line of blanks only is
// no record). In both, one JMESPath per field, compiled once at construction,
// gives the field's text on the record:
//   - a string gives its characters, a number its JSON text (integers as
//     digits), a boolean "1" or "0";
//   - null gives no text (the field is missing);
//   - an array gives its elements' texts joined by "|" (a null element counts
//     as empty and marks the field missing; a nested array or an object
//     cannot be converted);
//   - an object cannot be converted, nor can a value whose path fails when it
//     is evaluated: the field is missing.
// A record with a missing field goes to the error correction (-1 fields);
// a JSON Lines line that is no JSON cannot be filled, only dropped. A JSON
// record read returns the length of its texts after the correction, or its
// number of fields when they are all empty (never 0, which callers take for
// an empty record). JSON text holding a NUL byte is refused like a syntax
// error (the parser alone would stop there and ignore the rest).
//
// Construction failures throw AceException: for the JSON input with the head
// "Failed to initialize DamoInput for json source." (a bad path, a syntax
// error of the file or of a path, or a record path that selects no array:
// "Internal Exception: ..."); for the JSON Lines input "Failed to create
// reader for JSON Lines input file." after a warning to the reporter, or the
// JSON Lines head "Failed to initialize DamoInput for JSON Lines source." for
// a bad field path. Documents nested deeper than DamoJmesPath::kMaxDepth are
// refused like syntax errors.
#pragma once

#include <string>

#include "damo/input/input.h"
#include "damo/jmespath/jmespath.h"

// The text of a scalar by the rule above into *out: 1 for a text, 0 for null,
// -1 for a value that cannot be converted (an array or object).
int damo_json_scalar_text(const DamoJson_t& v, std::string* out);

// Parses text as one JSON document with the depth bound; throws
// nlohmann::json::exception or DamoJmesPathError on failure.
DamoJson_t damo_json_parse(const std::string& text);

// Factories; the caller owns the input.
DamoInput* create_damo_json_input(const char* file, const char* recordPath, const char* const* fieldPaths,
                                  int numPaths, AceReporter* reporter);
DamoInput* create_damo_json_lines_input(const char* file, const char* const* fieldPaths, int numPaths,
                                        AceReporter* reporter);
