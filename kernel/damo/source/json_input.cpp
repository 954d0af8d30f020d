// The JSON input (one document, records selected by a JMESPath) and the JSON
// Lines input (one document per line).
#include "damo/source/json_input.h"

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/util.h"

namespace {

using Json = DamoJson_t;

constexpr const char* kJsonHead = "Failed to initialize DamoInput for json source.";
constexpr const char* kLinesHead = "Failed to initialize DamoInput for JSON Lines source.";

// The library's message, or a stand-in when it has none.
const char* message_of(const std::exception& e) {
    // The pointer is either e's own buffer or a literal, so it has to be used while e is alive, as
    // the callers do by formatting it inside their catch blocks.
    return *e.what() ? e.what() : "No further information available";
}

// Compiles the field paths; a syntax error fails the construction.
std::vector<DamoJmesPath> compile_paths(const char* const* paths, int n, const char* head) {
    // Paths keep the order of the input array, since path i later fills field i. A null entry is
    // compiled as an empty string, and the index in the error text counts from 0.
    std::vector<DamoJmesPath> out;
    out.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) {
        try {
            out.emplace_back(paths[i] ? paths[i] : "");
        } catch (const DamoJmesPathError& e) {
            throw AceException(head, "Internal Exception: field JMESPath %d '%s': %s", i,
                               paths[i] ? paths[i] : "", message_of(e));
        }
    }
    return out;
}

// The text of field path on record into *out; false when the field has no
// text. *marked is set when the record must go to the correction (a missing,
// null or unconvertible value, or a null element of an array).
bool field_text(const DamoJmesPath& path, const Json& record, std::string* out, bool* marked) {
    Json v;
    try {
        // A search that throws costs just this field: the record is marked and reading goes on
        // with the next path.
        v = path.search(record);
    } catch (const std::exception&) {
        *marked = true;
        return false;
    }
    if (!v.is_array()) {
        // Null (0) and an object (-1) both end here without text and mark the record; an empty
        // string is a text and does not.
        const int r = damo_json_scalar_text(v, out);
        if (r <= 0) *marked = true;
        return r > 0;
    }
    // Array elements are joined with '|', and the separator is added before the element is looked
    // at, so a null keeps its place: ["a",null,3] gives "a||3", returns true and still sets
    // *marked. An empty array gives an empty text and no mark.
    out->clear();
    std::string element;
    bool first = true;
    for (const Json& e : v) {
        if (!first) *out += '|';
        first = false;
        const int r = damo_json_scalar_text(e, &element);
        if (r < 0) {
            *marked = true;
            // An object or array inside the array voids the whole field. *out then holds a partial
            // join, which callers must ignore when the result is false.
            return false;
        }
        if (r == 0)
            *marked = true;
        else
            *out += element;
    }
    return true;
}

// ---- JSON document ----

class DamoJsonInput : public DamoInput {
  public:
    // The base class is initialised first, so paths.size() is taken before the parameter is moved
    // into the member. In the body the parameter is already emptied, hence this->paths.
    DamoJsonInput(std::vector<DamoJmesPath> paths, Json records, AceReporter* reporter)
        : DamoInput(static_cast<int>(paths.size()), reporter),
          paths(std::move(paths)),
          records(std::move(records)) {
        set_num_fields(static_cast<int>(this->paths.size()));
    }

    // An index outside the capacity is ignored. The text goes through the arena because
    // read_record passes a buffer that it reuses for the next field; the stored pointer holds
    // until the next record is read.
    void set_field(int index, const char* text) override {
        if (index < 0 || index >= capacity) return;
        fields[index] = text ? recordArena.strdup(text) : nullptr;
    }

    // The selected array holds records only, so there is no header to give; the cursor and the
    // record number stay untouched.
    int64_t read_header(int64_t*) override { return -1; }

    // Returns -1 at the end, -2 when the correction ends the reading, and otherwise a positive
    // size. A record that the correction drops (-1) sends the loop on to the next one.
    int64_t read_record(int64_t* recordNumber, int) override {
        for (;;) {
            errorNumFields = -1;
            if (cursor >= records.size()) {
                if (recordNumber) *recordNumber = recordCounter;
                return -1;
            }
            // This releases the texts of the previous record. It comes after the end test, so a
            // call at the end leaves the last record's fields usable.
            recordArena.free_all();
            // Dropped records are counted too, so the number remains the position in the selected
            // array: if record 2 is dropped, the next one returned is 3.
            recordCounter++;
            if (recordNumber) *recordNumber = recordCounter;
            const Json& record = records[cursor++];
            bool missing = false;
            int64_t total = 0;
            std::string text;
            for (int i = 0; i < numFields; i++) {
                if (field_text(paths[static_cast<size_t>(i)], record, &text, &missing)) {
                    set_field(i, text.c_str());
                    total += static_cast<int64_t>(text.size());
                } else {
                    fields[i] = nullptr;
                }
            }
            // The correction runs once per record, after every field is set, so that it sees the
            // good values beside the null ones.
            if (missing) {
                const int r = correct_record(-1, 0);
                if (r == -2) return -2;
                if (r == -1) continue;
                // The corrected record's texts, filled ones included.
                total = 0;
                for (int i = 0; i < numFields; i++)
                    if (fields[i]) total += static_cast<int64_t>(std::strlen(fields[i]));
            }
            // A record is never taken for an empty one (0), even when all its
            // texts are empty: it counts at least its number of fields.
            return total > 0 ? total : numFields;
        }
    }

    int eof() override { return cursor >= records.size(); }

  private:
    std::vector<DamoJmesPath> paths;
    Json records;  // the array the record path selected
    // Index of the next record to read. It moves on before the correction runs, so a dropped
    // record is not read again.
    size_t cursor = 0;
    AceAttach recordArena;
};

// ---- JSON Lines ----

bool blank_line(const char* line, int64_t length) {
    // An empty line counts as blank, and so does a lone '\r', which is what an empty line with
    // CRLF endings leaves.
    for (int64_t i = 0; i < length; i++)
        if (line[i] != ' ' && line[i] != '\t' && line[i] != '\r') return false;
    return true;
}

// Unlike the document input, this one parses a line only when it is asked for, so a malformed line
// affects that record alone and not the construction.
class DamoJsonLinesInput : public DamoFileInput {
  public:
    DamoJsonLinesInput(const char* file, std::vector<DamoJmesPath> paths, AceReporter* reporter)
        : DamoFileInput(file, static_cast<int>(paths.size()), reporter), paths(std::move(paths)) {
        set_num_fields(static_cast<int>(this->paths.size()));
    }

    void set_field(int index, const char* text) override {
        if (index < 0 || index >= capacity) return;
        fields[index] = text ? recordArena.strdup(text) : nullptr;
    }

    // Takes the first line that is not blank as the header, matching array elements to fields by
    // position and not by the field paths. A null element gives a null field; a nested array or
    // object throws.
    int64_t read_header(int64_t* recordNumber) override {
        char* line;
        int64_t length;
        if (!next_record_line(&line, &length)) return length;
        recordCounter++;
        if (recordNumber) *recordNumber = recordCounter;
        Json doc;
        try {
            doc = damo_json_parse(std::string(line, static_cast<size_t>(length)));
        } catch (const std::exception& e) {
            throw AceException("Cannot read the JSON Lines header", "Line %lld: %s",
                               static_cast<long long>(recordCounter), message_of(e));
        }
        // The line is already consumed and counted when 0 is returned for a document that is not
        // an array.
        if (!doc.is_array()) return 0;
        if (static_cast<int>(doc.size()) != numFields) {
            AceReporter::warning(reporter,
                                 "JSON Lines header of %d fields does not match the %d field JMESPaths\n",
                                 static_cast<int>(doc.size()), numFields);
            return -1;
        }
        recordArena.free_all();
        std::string text;
        for (int i = 0; i < numFields; i++) {
            const int r = damo_json_scalar_text(doc[static_cast<size_t>(i)], &text);
            if (r < 0)
                throw AceException("Cannot read the JSON Lines header", "Element %d is not a text value", i);
            set_field(i, r > 0 ? text.c_str() : nullptr);
        }
        return numFields;
    }

    int64_t read_record(int64_t* recordNumber, int) override {
        for (;;) {
            char* line;
            int64_t length;
            if (!next_record_line(&line, &length)) return -1;
            // Blank lines are skipped before this point and get no number, while a header and
            // dropped records do: after a header, the first record is number 2.
            recordCounter++;
            if (recordNumber) *recordNumber = recordCounter;
            recordArena.free_all();
            // 0 is a good record, 1 one with a missing or unconvertible value, 2 a line that does
            // not parse. With 2 no path is searched and every field is null.
            int errorCode = 0;
            Json doc;
            try {
                doc = damo_json_parse(std::string(line, static_cast<size_t>(length)));
            } catch (const std::exception&) {
                errorCode = 2;
            }
            std::string text;
            for (int i = 0; i < numFields; i++) {
                bool marked = false;
                if (errorCode != 2 && field_text(paths[static_cast<size_t>(i)], doc, &text, &marked))
                    set_field(i, text.c_str());
                else
                    fields[i] = nullptr;
                if (marked && errorCode == 0) errorCode = 1;
            }
            if (errorCode != 0) {
                // The second argument tells the correction whether the line itself failed to parse
                // (1) or just some of its values are missing (0).
                const int r = correct_record(-1, errorCode == 2);
                if (r == -2) return -2;
                if (r == -1) continue;
            }
            // The length is that of the raw line, not of the field texts. Blank lines never get
            // here, so it is at least 1 even if all texts are empty.
            return length;
        }
    }

  private:
    // The next line that is not blank; false at the end (or past the part).
    bool next_record_line(char** line, int64_t* length) {
        *length = -1;
        if (begin_read(nullptr) < 0 || endFlag) {
            endFlag = true;
            return false;
        }
        int64_t number = 0;
        for (;;) {
            *length = next_line(line, &number);
            if (*length < 0) return false;
            if (!blank_line(*line, *length)) return true;
            // The part's end must be tested again after each skipped blank line. Without this,
            // blank lines at the end of a part would lead the loop into lines beyond it. A
            // negative partEnd means no limit.
            if (partEnd >= 0 && reader.get_offset() >= partEnd) {
                endFlag = true;
                *length = -1;
                return false;
            }
        }
    }

    std::vector<DamoJmesPath> paths;
    AceAttach recordArena;
};

}  // namespace

// Returns 1 with the text, 0 for null and -1 for a value that is no scalar; *out is written only
// with 1.
int damo_json_scalar_text(const DamoJson_t& v, std::string* out) {
    switch (v.type()) {
        case nlohmann::json::value_t::null:
            return 0;
        case nlohmann::json::value_t::boolean:
            *out = v.get<bool>() ? "1" : "0";
            return 1;
        // Strings are taken raw, since dump() would add quotes and escapes. Numbers do go through
        // dump(), so they are respelled: 1.50 becomes 1.5.
        case nlohmann::json::value_t::string:
            *out = v.get_ref<const std::string&>();
            return 1;
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
        case nlohmann::json::value_t::number_float:
            *out = v.dump();
            return 1;
        default:
            return -1;
    }
}

DamoJson_t damo_json_parse(const std::string& text) {
    // The parser takes a NUL byte for the end of its input and would accept
    // "123" followed by NUL and anything; JSON text holds no NUL byte at all
    // (a string spells it "\u0000").
    const size_t nul = text.find('\0');
    if (nul != std::string::npos)
        throw DamoJmesPathError("syntax", "JSON text holds a NUL byte at offset " + std::to_string(nul));
    // The depth is tested on the raw text, before any tree is built from it. Malformed text that
    // passes both tests makes parse() throw, and callers catch all these errors as std::exception.
    if (damo_json_too_deep(text, DamoJmesPath::kMaxDepth))
        throw DamoJmesPathError("invalid-value", "JSON document nested too deeply");
    return DamoJson_t::parse(text);
}

// Checks the arguments, then loads and parses the whole file and selects the records before the
// input is built, so errors in the document surface here and not while reading. The caller owns
// the returned object.
DamoInput* create_damo_json_input(const char* file, const char* recordPath, const char* const* fieldPaths,
                                  int numPaths, AceReporter* reporter) {
    if (!ace_file_exists(file))
        throw AceException(kJsonHead, "Filename %s does not exist.", file ? file : "");
    if (numPaths <= 0) throw AceException(kJsonHead, "No source fields are defined.");
    if (numPaths > DAMO_MAX_FIELDS)
        throw AceException(kJsonHead, "Too many source fields: %d, at most %d", numPaths, DAMO_MAX_FIELDS);
    if (!recordPath || !*recordPath) throw AceException(kJsonHead, "No record JMESPath defined.");
    // Just the first path is required to be non-empty here; later ones are left to compile_paths.
    if (!fieldPaths || !fieldPaths[0] || !*fieldPaths[0])
        throw AceException(kJsonHead, "No field JMESPaths are defined.");
    std::vector<DamoJmesPath> paths = compile_paths(fieldPaths, numPaths, kJsonHead);
    Json records;
    try {
        const DamoJmesPath record(recordPath);
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        // Copying through rdbuf() does not change the state of in, so this catches a failed
        // opening. An empty file passes and is refused by the parser instead.
        if (!in) throw DamoJmesPathError("invalid-value", "The file cannot be read");
        records = record.search(damo_json_parse(text.str()));
        // A single object is refused, not treated as one record. An empty array is accepted, and
        // the first read_record then returns -1.
        if (!records.is_array())
            throw DamoJmesPathError("invalid-type", std::string("The record JMESPath selects no array but ") +
                                                        records.type_name());
    } catch (const std::exception& e) {
        throw AceException(kJsonHead, "Internal Exception: %s", message_of(e));
    }
    return new DamoJsonInput(std::move(paths), std::move(records), reporter);
}

DamoInput* create_damo_json_lines_input(const char* file, const char* const* fieldPaths, int numPaths,
                                        AceReporter* reporter) {
    constexpr const char* kFailed = "Failed to create reader for JSON Lines input file.";
    if (!file || !*file) {
        AceReporter::warning(reporter, "%s No input file defined", kLinesHead);
        throw AceException(kFailed);
    }
    if (numPaths <= 0 || !fieldPaths) throw AceException(kLinesHead, "No source fields are defined.");
    if (numPaths > DAMO_MAX_FIELDS)
        throw AceException(kLinesHead, "Too many source fields: %d, at most %d", numPaths, DAMO_MAX_FIELDS);
    // Compiled outside the try below, so an error in a path reaches the caller with its own index
    // and message.
    std::vector<DamoJmesPath> paths = compile_paths(fieldPaths, numPaths, kLinesHead);
    try {
        return new DamoJsonLinesInput(file, std::move(paths), reporter);
    } catch (const AceException&) {
        // The exception from opening is replaced by the general one, with a warning sent to the
        // reporter first; an undefined file name above ends in the same exception.
        AceReporter::warning(reporter, "%s Error while trying to open input file.", kLinesHead);
        throw AceException(kFailed);
    }
}
