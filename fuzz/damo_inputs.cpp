// Fuzz targets of the data inputs: a file read by the CSV, separated,
// fixed-width or line reader with the settings the leading bytes choose
// (separator, quote, escape, correction, field count, source form, parts),
// its records fed to a statistic; and a CSV file extracted into a qvdata
// file that is built into a base.
#include <filesystem>
#include <memory>
#include <string>

#include "ace/core/exception.h"
#include "damo/extract/extract.h"
#include "damo/extract/field.h"
#include "damo/input/input.h"
#include "damo/input/statistic.h"
#include "dast/method/dast_parallel_resource.h"
#include "fuzz_bases.h"

namespace {

// Drives the data readers and the extraction with settings and file content taken from one fuzz
// input. Leading control bytes are reduced to choices from small tables or ranges, and the rest is
// written to a file in a folder of the target's own. One target joins each record's fields with
// tabs and feeds them to a statistic; the other extracts four columns and builds a base from the
// result. An AceException counts as a refused input, so the run still returns 0.
std::string damo_folder(const char* name) {
    const std::string dir = qv_fuzz_temp_dir() + "/" + name;
    std::filesystem::create_directories(dir);
    return dir;
}

// The elements are single chars, so sizeof gives the number of choices. The seeds select by
// position, so reordering a table changes what they test. The tables overlap on purpose of
// coverage: separator and quote can both be the double quote.
const char kSeparators[] = {',', '\t', ';', '|', '"', '\\', ' ', 0};
const char kQuotes[] = {'"', '\'', 0, ',', '\\'};
const char kEscapes[] = {0, '\\', '"', ','};

}  // namespace

// Control bytes: reader kind, separator, quote, escape, correction flags,
// field count, source form, parts; then the file.
QV_FUZZ_TARGET(damo_input) {
    qv_fuzz_quiet();
    static const std::string dir = damo_folder("damo_input");
    QvFuzzBytes in(data, size);
    // All eight control bytes are taken for every reader kind, even where one goes unused, so the
    // file text starts at the same offset. The seeds rely on this order.
    const unsigned kind = in.take() % 4;
    const char sep = kSeparators[in.take() % sizeof kSeparators];
    const char quote = kQuotes[in.take() % sizeof kQuotes];
    const char escape = kEscapes[in.take() % sizeof kEscapes];
    const unsigned flagByte = in.take();
    // The low three bits are the correction flags and bit 8 replaces the "?" argument by null: 12
    // gives flags 4 with null.
    const unsigned flags = flagByte & 7;
    // Shifting by 2 lets zero and negative counts occur: a byte of 5 gives 3, 2 gives 0 and 0
    // gives -2.
    const int numFields = static_cast<int>(in.take() % 260) - 2;
    const int sourceForm = in.take() & 1;
    const unsigned partByte = in.take();
    const std::string text = in.rest();
    const std::string file = dir + "/input.txt";
    qv_fuzz_write_file(file, text);
    QvQuietReporter quiet;
    const char* names[] = {"a", "b", "c"};
    // Declared before input, which is given its address, so it is destroyed after it.
    DamoStatistic stat(3, 1, '\t', names, 3);
    try {
        std::unique_ptr<DamoInput> input;
        const int stops[] = {2, 5, 9};
        switch (kind) {
            case 0:
                input.reset(create_damo_csv_input(file.c_str(), sep, quote, escape, &quiet));
                break;
            case 1:
                input.reset(
                    create_damo_standard_input(file.c_str(), sep, &quiet, numFields > 0 ? numFields : 0));
                break;
            case 2:
                // Uses the first one to three stops; a part byte of 2 takes all three.
                input.reset(create_damo_fixed_input(file.c_str(), 1 + int(partByte % 3), stops, &quiet));
                break;
            default:
                // This reader gets no file; the loop below hands it the text line by line.
                input.reset(create_damo_line_input(sep, numFields, &quiet));
                break;
        }
        input->set_error_correction(flags, (flagByte & 8) ? nullptr : "?", &stat);
        if (kind == 0 && numFields != 0) input->set_num_fields(numFields);
        const int parts = 1 + int(partByte % 5);
        // The second modulo keeps the part index below the count: 23 gives 4 parts and index 4 % 4
        // = 0.
        if (parts > 1) input->set_part(int(partByte / 5) % parts, parts);
        AceAttach arena;
        int64_t number = 0;
        if (kind == 3) {
            // With <= an empty text still yields one empty line, and so does the end of a text
            // after its final newline.
            for (size_t at = 0; at <= text.size();) {
                size_t end = text.find('\n', at);
                if (end == std::string::npos) end = text.size();
                input->put_line(text.substr(at, end - at).c_str());
                char** fields = nullptr;
                input->get_fields(&fields, &arena);
                stat.add_line(input->join_fields('\t', &arena, -1));
                at = end + 1;
            }
            return 0;
        }
        // The bound also counts skipped records, so a run ends even if -1 never comes. Other
        // negative results skip just that record.
        for (int records = 0; records < 100000; records++) {
            const int64_t r = input->read_record(&number, sourceForm);
            if (r == -1) break;
            if (r < 0) continue;
            char** fields = nullptr;
            input->get_fields(&fields, &arena);
            stat.add_line(input->join_fields('\t', &arena, -1));
        }
        input->get_size_kb();
    } catch (const AceException&) {
    }
    return 0;
}

QV_FUZZ_SEEDS(damo_input) {
    const std::string csv =
        "\xEF\xBB\xBFid,name,note\r\n1,\"M\xC3\xBC\"\"ller\",\"a,b\r\nc\"\r\n2,,x\\,y\r\n<del>,3,z,w\r\n4,'q'"
        "'r',s\n";
    // The explicit length keeps the zero control bytes, which would otherwise end the literal. The
    // second seed reads as CSV, comma, single quote, backslash, flags 4, 3 fields, source form 1,
    // one part.
    return {std::string("\0\0\0\0\0\0\0\0", 8) + csv,
            std::string("\0\0\1\1\4\5\1\0", 8) + "'a''b',c,d\n'x\\'y',e\n'abc'x,y\n'open\n\nnext',z\n",
            std::string("\1\1\0\0\2\0\0\3", 8) + "a\tb\tc\n<del>\td\te\tf\nshort\nx\ty\tz\tw\n",
            std::string("\2\0\0\0\4\0\0\2", 8) + "abcdefghij\nabcd\n0123456789xyz\n",
            std::string("\3\3\0\0\4\5\0\0", 8) + "a|b|c\nd|e\n<del>|f|g|h\n"};
}

// A CSV file (settings from the leading bytes) extracted into a qvdata file
// of four columns, with missing fields filled and extra ones dropped, and
// built into a base.
QV_FUZZ_TARGET(damo_extract) {
    qv_fuzz_quiet();
    static const std::string dir = damo_folder("damo_extract");
    // A static initialiser runs once per process, here before the first base is built.
    static const int threads = DastParallelResource::set_build_worker_threads(1);
    (void)threads;
    QvFuzzBytes in(data, size);
    const char sep = kSeparators[in.take() % sizeof kSeparators];
    const char quote = kQuotes[in.take() % sizeof kQuotes];
    const unsigned header = in.take() & 1;
    const std::string source = dir + "/source.csv", qvdata = dir + "/records.qvdata";
    qv_fuzz_write_file(source, in.rest());
    // Runs share the folder, so the previous result is removed before this input is extracted.
    std::filesystem::remove(qvdata);
    QvQuietReporter quiet;
    try {
        DamoExtract e(4, 0, qvdata.c_str(), 4, 0);
        for (int i = 0; i < 4; i++) {
            auto* f = new DamoField(i ? "f" : "name");
            // Column i of the source feeds field i; the four fields match the count given to the
            // constructor.
            f->set_source(i);
            e.add_field(f);
        }
        e.csv_file(source.c_str(), sep, int(header), 0, quote, 0);
        if (e.extract(DAMO_IGNORE_FIELDS | DAMO_FILL_FIELDS, "", 0, &quiet, nullptr, nullptr, 0, 1) != 0)
            return 0;
    } catch (const AceException&) {
        return 0;
    }
    // The build itself is what is tested; the base is only held until the return.
    DastBasePtr b = qv_fuzz_build_base(dir, qvdata, &quiet);
    return 0;
}

QV_FUZZ_SEEDS(damo_extract) {
    // Only three control bytes here. The first seed has a header, a short row to fill and a long
    // one to cut; the second uses tabs and single quotes, with a tab inside a quoted field.
    return {std::string("\0\0\1", 3) +
                "name,city,house,kind\r\n\"M\xC3\xBCller, Anna\",Ulm,12a,shop\r\n"
                "\"two\r\nlines\",\"K\xC3\xB6ln\",,\"a\"\"b\"\r\nshort\r\nw,x,y,z,extra\r\n",
            std::string("\1\1\0", 3) + "'ab'\t'c\td'\t1\tx\n\t\t\t\n"};
}
