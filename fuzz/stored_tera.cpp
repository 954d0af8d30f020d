// Fuzz targets of the stored types of kernel/tera: string tables, character
// maps, bit modules, edit and filter blocks, bit counting structures,
// transform chains and ".tera" lists.
#include <memory>

#include "ace/core/exception.h"
#include "ace/io/input.h"
#include "fuzz_dicts.h"
#include "fuzz_target.h"
#include "tera/edit/count.h"
#include "tera/edit/filter.h"
#include "tera/edit/module.h"
#include "tera/list/index.h"
#include "tera/list/reader.h"
#include "tera/result/result.h"
#include "tera/text/map.h"
#include "tera/text/map_scripts.h"

QV_FUZZ_TARGET(index) {
    // A block that ends early throws, as every read of a file does; the
    // structures that hold this one catch it.
    try {
        [&] {
            QvFuzzInput in(data, size);
            TeraIndex table;
            if (table.read(in.file()) < 0) return;
            AceAttach arena;
            // The count comes from the input, so the loop is capped: a table of 100000 lines has
            // its first 512 read.
            unsigned n = table.count < 512 ? table.count : 512;
            for (unsigned id = 0; id < n; id++) {
                table.get_line(id, &arena);
                table.get_length(id);
            }
            const char* block[8];
            // Asks for no more entries than block has room for, and for none from an empty table.
            if (table.count) table.get_block(0, block, table.count < 8 ? table.count : 8, &arena);
            // The lines come from the input, so nothing ensures here that they are in order when
            // the sorted search runs.
            table.find_sorted("m", 1, 0);
            table.find_first("m", -1, 0);
        }();
    } catch (const AceException&) {
    }
    return 0;
}

QV_FUZZ_SEEDS(index) {
    std::vector<std::string> words = qv_fuzz_words();
    std::vector<char*> list;
    // These pointers lead into the strings of words, which must stay alive and unchanged until the
    // last table is made.
    for (std::string& w : words) list.push_back(w.data());
    std::vector<std::string> seeds;
    for (bool compress : {false, true}) {
        for (unsigned shift : {0u, 2u}) {
            TeraIndex table;
            table.list_make(static_cast<int>(list.size()), list.data(), compress, shift, nullptr);
            // Of the four seeds, the two uncompressed ones are sorted; the compressed ones keep
            // the order of the words.
            if (!compress) table.sort("ascii");
            seeds.push_back(qv_fuzz_stored([&](AceFile* f) { table.save_with_magic(f); }));
        }
    }
    return seeds;
}

QV_FUZZ_TARGET(map) {
    QvFuzzInput in(data, size);
    TeraMap map;
    if (map.read(in.file()) < 0) return 0;
    AceAttach arena;
    // The texts are plain ASCII, Cyrillic letters, pattern characters and two malformed strings.
    // In the fourth, the lead byte C3 is followed by "(", which is no continuation byte; the fifth
    // would encode U+110000, one above the highest code point.
    for (const char* text :
         {"Hello World", "\xd0\x9f\xd1\x80\xd0\xb8", "a?b*c[de]f", "\xc3\x28", "\xf4\x90\x80\x80"}) {
        char* tokens = map.map_string(text, 0, &arena);
        // Only a text that was mapped can be turned back, as map_string may give null.
        if (tokens) map.unmap(tokens, &arena);
        map.normalize(text, 1, &arena);
        map.alt_len(text, 0);
        map.token_key(text, 0);
    }
    return 0;
}

QV_FUZZ_SEEDS(map) {
    // The compiled map is owned here and freed once both seeds are built.
    std::unique_ptr<TeraMap> cyrillic(compile_cyrillic());
    return {qv_fuzz_stored([&](AceFile* f) { TeraMap::get_identity()->save(f); }),
            qv_fuzz_stored([&](AceFile* f) { cyrillic->save(f); })};
}

// A module record after an int giving the module length.
QV_FUZZ_TARGET(module) {
    QvFuzzInput in(data, size);
    try {
        int moduleLen = in.file()->get_int();
        // The length sizes both the read and the buffer below, so it is checked before either. At
        // the limit of 4096 the buffer takes 4097 words of 8 bytes, 32776 bytes.
        if (moduleLen < 0 || moduleLen > 4096) return 0;
        TeraModule m{};
        if (m.read(in.file(), moduleLen) == 0) {
            AceAttach arena;
            m.get_words(moduleLen, 0, &arena);
            // One word more than the length keeps the buffer from being empty when the length is
            // 0.
            std::vector<uint64_t> out(static_cast<size_t>(moduleLen) + 1);
            if (m.compBytes) m.decode_all(moduleLen, out.data());
        }
        m.release(1);
    } catch (const AceException&) {
    }
    return 0;
}

QV_FUZZ_SEEDS(module) {
    std::vector<std::string> seeds;
    // The value -1 stands for no encoding at all; 0 and 2 are passed on to encode. This gives one
    // plain and two encoded seeds.
    for (int code : {-1, 0, 2}) {
        const int len = 24;
        TeraModule m{};
        m.codeType = TERA_MODULE_PLAIN;
        m.alloc(len);
        // Every third word is zero and the others have a single bit set: the words begin 0, 2, 4,
        // 0, 16, 32.
        for (int i = 0; i < len; i++) m.words()[i] = (i % 3) ? (uint64_t(1) << (i % 64)) : 0;
        if (code >= 0) m.encode(len, code);
        seeds.push_back(qv_fuzz_stored([&](AceFile* f) {
            // The length must come first, because the module target reads an int before it reads
            // the record.
            f->put_int(len);
            m.save(f);
        }));
        m.release(0);
    }
    return seeds;
}

namespace {

// Runs the usual lookups over a loaded dictionary.
void exercise(const TeraEdit& edit) {
    for (const char* q : {"apple", "mayer", "new york", "a?c", "ban*", "zz"}) {
        // Each query is recalled by edit distance and then exactly, each time into a result of its
        // own, so that the second recall does not start from the hits of the first.
        TeraResult result(q, 128, 10, 255, nullptr);
        edit.recall(&result, TeraEval::LEVENSHTEIN, TeraEval::QUERY, 0, 0, 0, 100, nullptr);
        TeraResult exact(q, 255, 10, 0, nullptr);
        edit.recall(&exact, TeraEval::EXACT, TeraEval::QUERY, 0, 0, 0, 100, nullptr);
    }
    AceAttach arena;
    // The bounds are fixed and not taken from the dictionary, so slots and infos that a small
    // dictionary does not have are asked for as well.
    for (int slot = 0; slot < 64; slot++) edit.get_entry(slot, &arena);
    for (unsigned info = 0; info < 64; info++) edit.get_string(info, &arena);
}

}  // namespace

QV_FUZZ_TARGET(edit) {
    QvFuzzInput in(data, size);
    TeraEdit edit;
    // The lookups run only on a dictionary whose read reported success.
    if (edit.read(in.file()) < 0) return 0;
    exercise(edit);
    return 0;
}

QV_FUZZ_SEEDS(edit) {
    std::vector<std::string> seeds;
    for (int kind : {0, 1, 2}) {
        std::unique_ptr<TeraEdit> edit = qv_fuzz_dict(kind);
        // A kind for which no dictionary could be built adds no seed.
        if (edit) seeds.push_back(qv_fuzz_stored([&](AceFile* f) { edit->save_with_magic(f); }));
    }
    return seeds;
}

QV_FUZZ_TARGET(filter) {
    QvFuzzInput in(data, size);
    TeraFilter filter;
    // Reading is all this target does, so the result of the read decides nothing and is dropped.
    filter.read(in.file());
    return 0;
}

QV_FUZZ_SEEDS(filter) {
    std::unique_ptr<TeraEdit> edit = qv_fuzz_dict(1);
    // The filter belongs to the dictionary, which therefore has to live until the filter is saved.
    // Without a dictionary or a filter there are no seeds.
    if (!edit || !edit->filterEdit) return {};
    return {qv_fuzz_stored([&](AceFile* f) { edit->filterEdit->save(f); })};
}

QV_FUZZ_TARGET(count) {
    QvFuzzInput in(data, size);
    TeraCount count;
    if (count.read(in.file()) < 0) return 0;
    AceAttach at;
    // The last entry, ~2, is -3, so and_rows also gets a negative number. The call of or_rows
    // takes only the first two entries.
    int rows[] = {0, 1, ~2};
    count.and_rows(3, rows, &at);
    count.or_rows(2, rows, &at);
    count.get_numeric_geq(3, 0, 2, &at);
    count.get_numeric(0, 0, 2);
    count.density();
    for (int e = 0; e < 16; e++) {
        // The call is told the size of this buffer, so the two eights must change together.
        int out[8];
        count.entry_rows(e, 8, out, 0);
    }
    return 0;
}

QV_FUZZ_SEEDS(count) {
    int groups[] = {2, 3, 1, 4};
    TeraCountGrouping grouping{3, groups, 0};
    TeraCount count(10, 4, &grouping);
    // Sets bits 0, 2, 5, 7 and 9; the value for row 2 below sets bits 4 to 7. Both fit in ten
    // bits.
    uint64_t row = 0x2A5;
    count.set_row(0, &row);
    row = 0x0F0;
    count.set_row(2, &row);
    count.enable_all();
    return {qv_fuzz_stored([&](AceFile* f) { count.save(f); })};
}

// Stored transforms and chains of them, loaded by magic.
// A stored transform, read once with scripted transforms refused (the
// default) and once with their loading enabled: the fuzz build registers no
// script engine, so a scripted block ("KOLX", "RINX", "ZANX"), alone or inside
// a chain, must then be refused for its missing engine.
QV_FUZZ_TARGET(transform) {
    for (int scripts : {0, 1}) {
        // Each pass makes its own input, so the second one reads the block from its start again.
        QvFuzzInput in(data, size);
        // The setting outlasts this call, so the earlier value is kept and put back at the end of
        // the pass. Otherwise the next input would start with script loading enabled. The handlers
        // below let an AceException reach that point too.
        int before = TeraTransform::set_script_loading(scripts);
        try {
            std::unique_ptr<TeraTransform> t(TeraTransform::load(in.file()));
            if (t) {
                AceAttach arena;
                // The second literal is split before its "e" because a hexadecimal escape takes in
                // every hex digit that follows: "\x9fe" would be read as a single, too large
                // escape.
                for (const char* text : {"Hello World",
                                         "stra\xc3\x9f"
                                         "e",
                                         "\xc3\x28"}) {
                    // Caught for each text, so that one the transform rejects does not keep the
                    // remaining texts from being tried.
                    try {
                        t->code(text, &arena);
                    } catch (const AceException&) {
                    }
                }
            }
        } catch (const AceException&) {
        }
        TeraTransform::set_script_loading(before);
    }
    return 0;
}

QV_FUZZ_SEEDS(transform) {
    std::vector<std::string> seeds;
    for (const char* d : {"SOUNDEX", "TRIM_ALL < TAB2SPACE", "STEM_EN", "METAPHONE < TRIM_ALL",
                          "ANY_TO_LATIN", "TRANSLIT", "JAPANESE < TRIM_ALL", "PINYIN"}) {
        std::unique_ptr<TeraTransform> t(TeraTransform::factory(d));
        // A description for which the factory gives no transform adds no seed.
        if (t) seeds.push_back(qv_fuzz_stored([&](AceFile* f) { t->magic_save(f); }));
    }
    // The co-ordinate normalisation of the geo detector (a magic alone).
    seeds.push_back(qv_fuzz_stored([](AceFile* f) { f->put_magic("GDNRM"); }));
    // Scripted blocks: the magic, then the script's text; one inside a chain.
    for (const char* magic : {"KOLX", "RINX", "ZANX"})
        seeds.push_back(qv_fuzz_stored([&](AceFile* f) {
            f->put_magic(magic);
            f->put_string("def shout(text): return text.upper()");
        }));
    std::unique_ptr<TeraTransform> trim(TeraTransform::factory("TRIM_ALL"));
    if (trim)
        seeds.push_back(qv_fuzz_stored([&](AceFile* f) {
            // The chain holds a complete stored transform, then a scripted block, so a reader has
            // to get through the first member before it meets the script.
            f->put_magic("CHNX");
            trim->magic_save(f);
            f->put_magic("ZANX");
            f->put_string("shout");
        }));
    return seeds;
}

// ".tera" lists: hexadecimal info, TAB, string per line.
QV_FUZZ_TARGET(tera_list) {
    // AceInput is given no length, so the copy is needed for the terminating null that the raw
    // bytes lack.
    std::string text(reinterpret_cast<const char*>(data), size);
    AceInput input(text.data(), 1);
    TeraStandardReader reader(&input, 16);
    char* string = nullptr;
    unsigned info = 0;
    int64_t location = 0;
    // Only an answer of 0 ends the reading early; a negative one goes on to the next line. The
    // limit therefore bounds the loop even if the reader keeps failing.
    for (int i = 0; i < 100000 && reader.next(&string, &info, &location) != 0; i++) {
    }
    // The same lines built into a dictionary.
    if (reader.rewind() == 0) {
        TeraEdit edit;
        edit.make(&reader, nullptr, 0, 0, TeraEdit::REVERSE, 0, nullptr, nullptr);
    }
    return 0;
}

QV_FUZZ_SEEDS(tera_list) {
    // The infos are hexadecimal: "1f" is 31 and "ffffffff" is 4294967295, the largest 32-bit
    // value. The second list has CRLF line ends, an empty line, and "zz", which is no hexadecimal
    // number, before an empty string. The third ends without a line break.
    return {"1\tapple\n2\tmaple\n1f\tbanana\n", "a\tone\r\nb\ttwo\r\n\nzz\t\n", "ffffffff\tmax\n0\tzero"};
}
