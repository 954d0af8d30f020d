// The common part of every data input: fields, error correction, deletion
// records, and the file inputs' lines and parts.
#include "damo/input/input.h"

#include <cstring>

#include "ace/core/exception.h"
#include "ace/core/string_list.h"
#include "damo/input/statistic.h"

namespace {

// Bytes of the read buffer of a file input.
constexpr int64_t kFileBuffer = 16777216;

}  // namespace

DamoInput::DamoInput(int capacity, AceReporter* reporter) : capacity(capacity), reporter(reporter) {
    // At least one slot is allocated, so fields is a real array even for a capacity of 0. The
    // slots start null, so field() gives null before the first read.
    fields = static_cast<char**>(arena.calloc(int64_t(capacity > 0 ? capacity : 1) * int64_t(sizeof(char*))));
}

DamoInput::~DamoInput() = default;

void DamoInput::check_count(int n) const {
    if (n > capacity) throw AceException("Too many fields for input", "Fields %d, at most %d", n, capacity);
}

int DamoInput::set_num_fields(int n) {
    // The check comes first, so a refused count throws with the old number still in place.
    // Anything below -1 is stored as -1, so later tests for == -1 suffice.
    check_count(n);
    numFields = n < -1 ? -1 : n;
    return 0;
}

int DamoInput::set_error_correction(unsigned newFlags, const char* fill, DamoStatistic* stat) {
    flags = newFlags;
    statistic = stat;
    // A null fill without flag 4 keeps the fill text of an earlier call. Replaced texts stay in
    // the arena, so fields that still point at one remain valid.
    if (fill)
        fillString = arena.strdup(fill);
    else if (newFlags & DAMO_FILL_FIELDS)
        fillString = arena.strdup("");
    return 0;
}

int DamoInput::get_fields(char*** out, AceAttach* out_arena) const {
    const int n = numFields > 0 ? numFields : 0;
    char** copy = static_cast<char**>(out_arena->malloc(int64_t(n > 0 ? n : 1) * int64_t(sizeof(char*))));
    // Only the pointers are copied; the texts still belong to the input and hold as long as the
    // current record does.
    for (int i = 0; i < n; i++) copy[i] = fields[i];
    *out = copy;
    return n;
}

char* DamoInput::join_fields(char sep, AceAttach* out_arena, int n) const {
    const int count = numFields > 0 ? numFields : 0;
    if (n < 0 || n > count) n = count;
    return ace_join(n, fields, sep, out_arena);
}

int DamoInput::correct_record(int n, int noFill) {
    if (n < 0) {
        errorNumFields = 0;
        for (int i = 0; i < numFields; i++) errorNumFields += fields[i] != nullptr;
    } else {
        errorNumFields = n;
    }
    if (statistic) statistic->count_bad_line();
    if (flags == 0) return -2;
    // The message of a correction: the first ten are given, the eleventh says
    // that more follow, the rest only count.
    enum { DROP, SUPERFLUOUS, FILL };
    auto report = [this](int what) {
        messageCount++;
        const long long record = static_cast<long long>(recordCounter);
        // With 12 corrections, numbers 1 to 10 print their own text, number 11 prints this line
        // and number 12 prints nothing.
        if (messageCount == DAMO_CORRECTION_MESSAGES + 1)
            AceReporter::printf(reporter, "Error correction: More errors found.");
        if (messageCount > DAMO_CORRECTION_MESSAGES) return;
        if (what == DROP)
            AceReporter::printf(reporter, "Error correction: Ignoring record %lld\n", record);
        else if (what == SUPERFLUOUS)
            AceReporter::printf(reporter, "Error correction: Ignoring superfluous field(s) in record %lld\n",
                                record);
        else
            AceReporter::printf(reporter, "Error correction: Filling missing field(s) in record %lld\n",
                                record);
    };
    // Dropping wins over the other flags: with 1|4 a short record is dropped, not filled.
    if (flags & DAMO_IGNORE_LINE) {
        report(DROP);
        return -1;
    }
    if (n > numFields) {
        if (!(flags & DAMO_IGNORE_FIELDS)) return -2;
        report(SUPERFLUOUS);
        for (int i = numFields; i < n && i < capacity; i++) set_field(i, "");
        return numFields;
    }
    if (noFill || !(flags & DAMO_FILL_FIELDS)) return -2;
    report(FILL);
    const char* fill = fillString ? fillString : "";
    // With three fields expected, one found and the fill "-", slots 1 and 2 are set. For a
    // negative n the loop starts at 0 and sets the null slots alone.
    for (int i = n < 0 ? 0 : n; i < numFields; i++)
        if (n >= 0 || !fields[i]) set_field(i, fill);
    return numFields;
}

int DamoInput::take_deletion(int count) {
    deletion = count > 0 && fields[0] && std::strcmp(fields[0], DAMO_DELETE_MARK) == 0;
    if (!deletion) return count;
    // Moving upwards reads each text before its slot is overwritten: the mark, x, y, z becomes x,
    // y, z, null and 3 is returned. A lone mark leaves no field and returns 0.
    for (int i = 0; i + 1 < count; i++) set_field(i, fields[i + 1]);
    fields[count - 1] = nullptr;
    return count - 1;
}

// ---- File inputs ----

DamoFileInput::DamoFileInput(const char* file, int capacity, AceReporter* reporter)
    : DamoInput(capacity, reporter), reader(file, kFileBuffer, 1) {
    fileName = arena.strdup(file);
}

int64_t DamoFileInput::begin_read(int64_t* recordNumber) {
    errorNumFields = -1;
    // A line belongs to the part in which it starts, so the offset is tested before the read; a
    // line that starts earlier is read whole even across the part end.
    if (partEnd >= 0 && reader.get_offset() >= partEnd) {
        endFlag = true;
        return -1;
    }
    if (numFields == -1) {
        if (recordNumber) *recordNumber = recordCounter;
        return -1;
    }
    return 0;
}

int64_t DamoFileInput::next_line(char** line, int64_t* lineNumber) {
    const bool atStart = !started && reader.get_offset() == 0;
    int64_t length = reader.get_line(line, lineNumber);
    started = true;
    if (length < 0) {
        endFlag = true;
        return -1;
    }
    // Left in place, the mark would become part of the first field, and a quote behind it would no
    // longer stand first. A line holding just the mark comes out with length 0.
    if (atStart && length >= 3 && std::memcmp(*line, "\xEF\xBB\xBF", 3) == 0) {
        *line += 3;
        length -= 3;
    }
    return length;
}

int64_t DamoFileInput::next_numbered_line(int64_t* recordNumber, char** line) {
    if (begin_read(recordNumber) < 0) return -1;
    int64_t number = 0;
    const int64_t length = next_line(line, &number);
    if (length < 0) return -1;
    recordCounter = number;
    return length;
}

int DamoFileInput::set_part(int index, int parts) {
    const int64_t end = reader.seek_part(index, parts);
    if (end < 0) return -1;
    partEnd = end;
    partStart = reader.get_offset();
    return 0;
}

int64_t DamoFileInput::get_size_kb() {
    if (partEnd >= 0) return (partEnd - partStart) / 1024;
    const int64_t size = reader.get_size();
    return size < 0 ? -1 : size / 1024;
}
