// TeraMulti: life cycle, the "MULTI" block, record decoding, reports and the
// record-rating queries.
#include "tera/multi/multi.h"
#include "tera/multi/multi_instant.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "ace/container/huffman.h"
#include "ace/container/id_map.h"
#include "ace/core/exception.h"
#include "ace/core/prefetch.h"
#include "ace/core/reporter.h"
#include "ace/io/bounded_reader.h"
#include "ace/io/file.h"
#include "tera/auto/auto.h"
#include "tera/edit/edit.h"
#include "tera/text/map.h"

namespace {

AceWrapLoader teraMultiLoader(TeraMulti::create, TeraMulti::create_empty, TeraMulti::TYPE_NAME);

// Reads an AceIdMap block into a new map; null when it fails.
AceIdMap* read_id_map(AceFile* file) {
    AceIdMap* m = new AceIdMap();
    if (m->read(file) < 0) {
        delete m;
        return nullptr;
    }
    return m;
}

}  // namespace

TeraMulti::TeraMulti() = default;

TeraMulti::TeraMulti(const TeraMap* map, char sep, const TeraTransform* trafo, bool useAuto) {
    init(map, sep, trafo, useAuto);
}

TeraMulti::~TeraMulti() {
    clean();
    drop_single();
}

// Leaves mapConfig alone, although point_map takes that pointer from one of the dictionaries
// deleted here. Callers that go on using the object must therefore clear it or call point_map
// again, as init and read do.
void TeraMulti::drop_single() {
    delete editStruct;
    delete autoStruct;
    delete multiScan;
    editStruct = nullptr;
    autoStruct = nullptr;
    multiScan = nullptr;
}

AceWrap* TeraMulti::create(AceFile* file) {
    return ace_wrap_read_if(file, "MULTI", TeraMulti::create_empty);
}

AceWrap* TeraMulti::create_empty() {
    return new TeraMulti();
}

// Takes the map from whichever dictionary exists. The repeat mark is derived from the map, so it
// is reset here and worked out again by get_repeat_mark on demand.
void TeraMulti::point_map() {
    mapConfig = editStruct ? editStruct->get_tera_map() : autoStruct ? autoStruct->get_map() : nullptr;
    repeatMark = 0;
}

// Prepares an empty dictionary of one kind, TeraAuto with useAuto and TeraEdit otherwise; a null
// map selects the identity map without blank. When the dictionary cannot be set up it is deleted
// again, which leaves both pointers null and the result negative.
int TeraMulti::init(const TeraMap* map, char sep, const TeraTransform* trafo, bool useAuto) {
    drop_single();
    sepChar = sep;
    // This is an assignment, so flags such as MAKE_INFO or FAST_SINGLE from an earlier use are
    // dropped.
    options = useAuto ? USE_AUTO : 0;
    std::memset(addSepTable, 0, sizeof addSepTable);
    mapConfig = nullptr;
    if (useAuto) {
        autoStruct = new TeraAuto();
        if (autoStruct->init(map ? map : TeraMap::get_identity_no_blank(), trafo) < 0) {
            delete autoStruct;
            autoStruct = nullptr;
            return ace_check_failed(__FILE__, __LINE__, "autoStruct->init(map, trafo)", -1, -1);
        }
        point_map();
        return 0;
    }
    editStruct = new TeraEdit();
    if (editStruct->init(map ? map : TeraMap::get_identity_no_blank(), trafo) < 0) {
        delete editStruct;
        editStruct = nullptr;
        return ace_check_failed(__FILE__, __LINE__, "editStruct->init(map, trafo)", -1, -1);
    }
    point_map();
    return 0;
}

// Arrays read from a mapped file belong to the mapping and must not be freed one by one.
void TeraMulti::free_array(void* p) const {
    if (!mapped) AceMem::operator delete(p);
}

// Releases the words, records and hit lists but keeps the dictionaries, the separators and the
// options. The arrays have to go first, because free_array looks at mapped, which is set back to 0
// further down.
void TeraMulti::clean() {
    free_array(compData);
    free_array(recPointer);
    free_array(tokenLengths);
    compData = nullptr;
    recPointer = nullptr;
    tokenLengths = nullptr;
    heap.release();
    delete infoHandle;
    delete singleInfo;
    delete fastSingle;
    infoHandle = singleInfo = fastSingle = nullptr;
    wordComp.clear();
    sizeComp.clear();
    mapped = 0;
    numPointers = numWords = numRecords = maxWords = maxLine = 0;
    compSize = 0;
    // 10 is also the smallest width that read accepts.
    idBits = 10;
}

// Computed on first use and cached, with 0 meaning not yet known. The mark is a character that the
// map reports as free; without a map, or when the map answers 255, it is '|'.
char TeraMulti::get_repeat_mark() {
    if (!repeatMark) {
        int c = mapConfig ? mapConfig->free_token_char() : 255;
        repeatMark = c == 255 ? '|' : static_cast<char>(c);
    }
    return repeatMark;
}

// ---------------------------------------------------------------------------
// Stored form

int TeraMulti::save_with_magic(AceFile* file) {
    // An index without its dictionary or its hit lists (after a failed load)
    // has nothing complete to store.
    if (!editStruct && !autoStruct)
        return ace_check_failed(__FILE__, __LINE__, "editStruct || autoStruct", 0, -1);
    // These checks come before the first put, so a refused save writes nothing to the file.
    if ((options & MAKE_INFO) && (!infoHandle || !singleInfo))
        return ace_check_failed(__FILE__, __LINE__, "infoHandle && singleInfo", 0, -1);
    if ((options & FAST_SINGLE) && !fastSingle)
        return ace_check_failed(__FILE__, __LINE__, "fastSingle", 0, -1);
    AceFileScanGuard whole(file, "Multi Word Structure");
    file->put_magic("MULTI");
    file->put_char(static_cast<unsigned char>(sepChar));
    // The options tell read which of the optional parts follow, so the flags and the order of the
    // parts must agree between the two methods.
    file->put_int(options);
    file->put_int(minAdd);
    if (minAdd != 0) {
        file->put_arr(256, addSepTable, 8);
        file->put_string(addSeps);
    }
    file->put_int(numWords);
    file->put_int(numRecords);
    file->put_int(maxWords);
    file->put_int(maxLine);
    file->put_int(idBits);
    file->put_int64(compSize);
    file->put_int(numPointers);
    if (autoStruct) {
        file->scan_part("Single Word Lookup (TeraAuto)");
        autoStruct->save_with_magic(file);
    } else {
        file->scan_part("Single Word Lookup (TeraEdit)");
        editStruct->save_with_magic(file);
    }
    if ((options & HAS_MULTI_SCAN) && multiScan) {
        file->scan_part("Multi Word Scanner (TeraAuto)");
        multiScan->save_with_magic(file);
    }
    file->scan_part("Compression Handle");
    wordComp.save(file);
    sizeComp.save(file);
    file->scan_part("String heap");
    heap.save_with_magic(file);
    file->scan_part("Compressed Records");
    if (compSize != 0) file->put_arr(compSize, compData, 8);
    file->scan_part("Record Pointer");
    // There is one 8-byte pointer for every two records.
    if (numPointers != 0) file->put_arr(8 * static_cast<int64_t>(numPointers), recPointer, 8);
    if (options & MAKE_INFO) {
        file->scan_part("Hit Lists");
        infoHandle->save(file);
        file->scan_part("Single Word Hit Lists");
        singleInfo->save(file);
    }
    if (options & FAST_SINGLE) {
        file->scan_part("Fast Single Hit List");
        fastSingle->save(file);
    }
    file->scan_part("Token String Lengths");
    file->put_arr(2 * static_cast<int64_t>(numRecords), tokenLengths, 8);
    return 0;
}

int TeraMulti::read(AceFile* file) {
    if (file->get_magic("MULTI") != 0)
        return ace_check_failed(__FILE__, __LINE__, "file->get_magic(\"MULTI\")", -1, -1);
    clean();
    drop_single();
    mapConfig = nullptr;
    // Must follow clean(), which needs the old value to decide whether the old arrays are freed
    // and then resets it.
    mapped = file->is_mapped() ? 1 : 0;
    // Holds the first thing that went wrong. Each later step runs only while it is null, so
    // nothing is read from a position that an earlier failure left undefined.
    const char* failed = nullptr;
    try {
        sepChar = static_cast<char>(file->get_char());
        options = file->get_int();
        minAdd = file->get_int();
        std::memset(addSepTable, 0, sizeof addSepTable);
        addSeps = nullptr;
        if (minAdd != 0) {
            const unsigned char* table =
                static_cast<const unsigned char*>(file->get_arr_attach(256, &arena, 8));
            std::memcpy(addSepTable, table, 256);
            addSeps = file->get_string_attach(&arena);
        }
        numWords = file->get_int();
        numRecords = file->get_int();
        maxWords = file->get_int();
        maxLine = file->get_int();
        idBits = file->get_int();
        compSize = file->get_int64();
        numPointers = file->get_int();
        // The later code relies on these ranges. Five records need (5 + 1) / 2 = 3 pointers, for
        // records 0, 2 and 4. The last test keeps every word id within idBits bits: with 10 bits
        // there may be at most 1023 words.
        if (numRecords < 1 || numWords < 1 || maxLine < 0 || maxWords < 0 || idBits < 10 || idBits > 31 ||
            compSize < 1 || numPointers != (numRecords + 1) / 2 || (numWords >> idBits) != 0)
            failed = "counts of the MULTI block";
        if (!failed && (options & USE_AUTO)) {
            autoStruct = new TeraAuto();
            if (autoStruct->read(file) < 0) failed = "autoStruct->read(file)";
        } else if (!failed) {
            editStruct = new TeraEdit();
            if (editStruct->read(file) < 0) failed = "editStruct->read(file)";
        }
        if (!failed && (options & HAS_MULTI_SCAN)) {
            multiScan = new TeraAuto();
            if (multiScan->read(file) < 0) failed = "multiScan->read(file)";
        }
        if (!failed && wordComp.read(file) < 0) failed = "wordComp.read(file)";
        if (!failed && sizeComp.read(file) < 0) failed = "sizeComp.read(file)";
        if (!failed && heap.read(file) < 0) failed = "heap.read(file)";
        // decode_record checks ids against heap.count, so the two counts have to agree.
        if (!failed && heap.count != static_cast<unsigned>(numWords)) failed = "heap.count == numWords";
        if (!failed) {
            // A record line is at most MAX_RECORD_WORDS words of the heap,
            // each behind a separator: a larger stored maxLine is bounded to
            // that (buffers and the evaluation's tables are sized by it).
            const int64_t longest = heap.is_compressed() ? int64_t(heap.compression->maxLength) : heap.length;
            const int64_t bound = int64_t(MAX_RECORD_WORDS) * (longest + 1) + 1;
            // The cast loses nothing, since bound is smaller than an int here.
            if (maxLine > bound) maxLine = static_cast<int>(bound);
        }
        if (!failed) {
            AceBoundedReader in(file);
            void* bytes = nullptr;
            if (!in.get_bytes(&bytes, compSize)) failed = "compSize <= bytes left";
            compData = static_cast<unsigned char*>(bytes);
            if (!failed && !in.get_array(&recPointer, numPointers)) failed = "numPointers <= bytes left";
        }
        if (!failed) {
            if (options & MAKE_INFO) {
                if (!(infoHandle = read_id_map(file))) failed = "infoHandle->read(file)";
                if (!failed && !(singleInfo = read_id_map(file))) failed = "singleInfo->read(file)";
            }
            if (!failed && (options & FAST_SINGLE) && !(fastSingle = read_id_map(file)))
                failed = "fastSingle->read(file)";
            if (!failed && !AceBoundedReader(file).get_array(&tokenLengths, numRecords))
                failed = "numRecords <= bytes left";
        }
        // record_start and record_data follow pointers and lengths without comparing them with
        // compSize. This walk over all the records is what allows them to, so it has to succeed
        // before any record is used.
        if (!failed && check_records() < 0) failed = "check_records()";
    } catch (const AceException&) {
        failed = "reading the MULTI block";
    }
    // Every failure after the magic, thrown or noted, ends here with the partly read state
    // released. mapped is still set when clean() runs, so arrays inside a mapping are left alone.
    if (failed) {
        clean();
        drop_single();
        mapConfig = nullptr;
        return ace_check_failed(__FILE__, __LINE__, failed, -1, -1);
    }
    // Only now is the dictionary known to be complete, and the map is taken from it.
    point_map();
    return numRecords;
}

// Every record's prefix and length lie inside compData, every even record
// starts where its pointer says, and the records follow one another.
int TeraMulti::check_records() const {
    // Record 0 must be a lone length byte without any data. compSize is at least 1 by now, so this
    // byte exists.
    if (compData[0] != 1) return -1;
    int64_t at = 0;
    for (int r = 0; r < numRecords; r++) {
        if (r % 2 == 0 && recPointer[r / 2] != at) return -1;
        if (at >= compSize) return -1;
        int64_t len = compData[at];
        // A record starts with its total length, prefix included. Lengths from 1 to 255 take one
        // byte; a 0 announces two more bytes, high byte first, so 00 01 2C is a record of 300
        // bytes, 297 of them data. A long form below 3 would end inside its own prefix.
        if (len == 0) {
            if (at + 3 > compSize) return -1;
            len = (int64_t(compData[at + 1]) << 8) | compData[at + 2];
            if (len < 3) return -1;
        }
        if (at + len > compSize) return -1;
        at += len;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Records

const unsigned char* TeraMulti::record_start(unsigned r) const {
    if (r >= static_cast<unsigned>(numRecords) || !compData) return nullptr;
    // Only even records have a pointer. Record 7 uses recPointer[3], the start of record 6, and
    // steps over that record by its length.
    const unsigned char* p = compData + recPointer[r / 2];
    if (r & 1) p += p[0] ? p[0] : ((p[1] << 8) | p[2]);
    return p;
}

// Writes each word with the separator in front of it, so the words "new" and "york" with a blank
// as separator become " new york" and the result is 9. A result of 0 means an empty record or a
// word count other than required_words; -1 means a buffer that is too small or data that does not
// decode.
int TeraMulti::decode_record(AceBitReader* reader, char* buffer, int capacity, int required_words) const {
    if (capacity < 1) return -1;
    buffer[0] = 0;
    uint32_t n = reader->decode(&sizeComp);
    // The word count is stored first, so a record of the wrong size is dismissed before any word
    // is decoded.
    if (required_words && n != static_cast<uint32_t>(required_words)) return 0;
    if (n > static_cast<uint32_t>(MAX_RECORD_WORDS)) return -1;
    int len = 0;
    for (uint32_t i = 0; i < n; i++) {
        uint32_t id = reader->decode(&wordComp);
        // The value with all bits set is an escape: the word has no code of its own, and its id
        // follows as idBits plain bits.
        if (id == 0xFFFFFFFFu) id = reader->get_bits(idBits);
        if (id >= heap.count) {
            buffer[0] = 0;
            return -1;
        }
        const char* w = heap.get_line(id, nullptr);
        int wl = heap.get_length(id);
        // One byte must remain for the closing 0. With " abc" in the buffer, adding "d" gives 4 +
        // 1 + 1 = 6 characters, which needs a capacity of at least 7.
        if (!w || len + 1 + wl >= capacity) {
            buffer[0] = 0;
            return -1;
        }
        buffer[len++] = sepChar;
        std::memcpy(buffer + len, w, wl);
        len += wl;
    }
    buffer[len] = 0;
    return len;
}

int TeraMulti::record_data(unsigned r, AceBitReader* reader) const {
    const unsigned char* p = record_start(r);
    if (!p) return -1;
    int total = p[0];
    int head = 1;
    // A first byte of 0 marks the long prefix, so the data starts after three bytes instead of
    // one. total counts the prefix too, which makes p + total the end of the record.
    if (total == 0) {
        total = (p[1] << 8) | p[2];
        head = 3;
    }
    reader->init(p + head, p + total);
    return 0;
}

// The text lives in the caller's arena and is valid until that is freed. It still carries the
// separator in front of the first word; get_info_string skips it.
const char* TeraMulti::get_string(unsigned entry, AceAttach* arena_out) const {
    AceBitReader reader;
    if (!arena_out || record_data(entry, &reader) < 0) return nullptr;
    int capacity = maxLine + 2;
    char* buffer = static_cast<char*>(arena_out->malloc(capacity));
    if (decode_record(&reader, buffer, capacity, 0) < 0) return nullptr;
    return buffer;
}

// Turns "  new   york " into "new york". A blank is only remembered, and written when another
// character follows, so trailing blanks vanish; leading ones are not remembered because out is
// still empty. Other white space is kept, and null gives an empty string.
std::string TeraMulti::normalise_blanks(const char* line) {
    std::string out;
    bool blank = false;
    for (const char* p = line ? line : ""; *p; p++) {
        if (*p == ' ') {
            blank = !out.empty();
            continue;
        }
        if (blank) out.push_back(' ');
        blank = false;
        out.push_back(*p);
    }
    return out;
}

// Empty pieces are skipped and the splitting stops after max words, ignoring the rest: "a  b c"
// with a blank and max 2 gives "a" and "b".
int TeraMulti::split_words(const std::string& line, char sep, std::vector<std::string>* out, int max) {
    out->clear();
    size_t i = 0;
    while (i < line.size() && static_cast<int>(out->size()) < max) {
        size_t j = line.find(sep, i);
        if (j == std::string::npos) j = line.size();
        if (j > i) out->push_back(line.substr(i, j - i));
        i = j + 1;
    }
    return static_cast<int>(out->size());
}

std::function<const char*(unsigned, AceAttach*)> TeraMulti::get_string_hook() const {
    // The function holds a plain pointer to this object and must not be used after the object is
    // gone.
    return [this](unsigned r, AceAttach* a) { return get_string(r, a); };
}

const char* TeraMulti::word_string(unsigned id, AceAttach* a) const {
    // Ids from heap.count upwards are looked up in the extension while one is active. An unknown
    // id gives an empty string, so the result is never null.
    if (id >= heap.count && extension_active()) {
        const char* w = instExt->get_word_string(id, a);
        return w ? w : "";
    }
    const char* s = id < heap.count ? heap.get_line(id, a) : nullptr;
    return s ? s : "";
}

const char* TeraMulti::get_info_string(unsigned info, AceAttach* a) const {
    if (!infoHandle || !infoHandle->reverseInfo) return nullptr;
    if (extension_active() && info >= instExt->get_first_id()) {
        // An info added since the build: its record is an extension record
        // or a base record that gained it.
        const int record = instExt->get_first_record_of_info(info);
        if (record < 0) return nullptr;
        if (static_cast<unsigned>(record) >= instExt->first_record())
            return instExt->get_record_string(static_cast<unsigned>(record), a);
        const char* s = get_string(static_cast<unsigned>(record), a);
        // The base record starts with a separator, which is skipped here, while the extension's
        // string is returned as it comes. An empty string is not advanced, since that would step
        // past its 0 byte.
        return s && *s ? s + 1 : s;
    }
    unsigned r = infoHandle->reverse_lookup(info);
    if (r == 0xFFFFFFFFu) return nullptr;
    const char* s = get_string(r, a);
    return s && *s ? s + 1 : s;
}

int TeraMulti::get_token_length(unsigned info) const {
    if (!tokenLengths || !infoHandle || !infoHandle->reverseInfo) return -1;
    if (extension_active() && info >= instExt->get_first_id()) {
        const int record = instExt->get_first_record_of_info(info);
        if (record < 0) return -1;
        if (static_cast<unsigned>(record) >= instExt->first_record())
            return static_cast<int>(instExt->record_token_length(static_cast<unsigned>(record)));
        return record < numRecords ? tokenLengths[record] : -1;
    }
    unsigned r = infoHandle->reverse_lookup(info);
    // The unsigned comparison also catches 0xFFFFFFFF, the answer for an info without a record.
    if (r >= static_cast<unsigned>(numRecords)) return -1;
    return tokenLengths[r];
}

// Meant to be called in two steps ahead of get_token_length. Step 0 fetches the reverse entry of
// info; any other step reads that entry and fetches the length it leads to. Going straight to the
// second step would wait for the very memory that step 0 brings in.
void TeraMulti::prefetch_token_length(unsigned info, int step) const {
    if (!tokenLengths || !infoHandle || !infoHandle->reverseInfo) return;
    if (extension_active() && info >= instExt->get_first_id()) return;
    if (step == 0) {
        infoHandle->prefetch_reverse(info);
        return;
    }
    const unsigned r = infoHandle->reverse_lookup(info);
    if (r < static_cast<unsigned>(numRecords)) ace_prefetch(tokenLengths + r);
}

// Gives -1 without hit lists, 0 when they have no reverse table and 1 when they do.
int TeraMulti::has_reverse_info() const {
    if (!infoHandle) return -1;
    return infoHandle->reverseInfo ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Reports and exports

int TeraMulti::stat(AceReporter* rep) const {
    AceReporter::printf(rep, "MULTI_WORD STRUCTURE\n");
    if (editStruct) editStruct->print(rep);
    if (autoStruct) autoStruct->print_stats(rep);
    AceReporter::printf(rep, "WORDS\t%d\n", numWords);
    AceReporter::printf(rep, "RECORDS\t%d\n", numRecords);
    AceReporter::printf(rep, "MAX_WORDS\t%d\n", maxWords);
    AceReporter::printf(rep, "MAX_LINE\t%d\n", maxLine);
    if (infoHandle) {
        AceReporter::printf(rep, "PRIMARY_INFOS\n");
        infoHandle->print_stats(rep);
    }
    AceReporter::printf(rep, "WORD_CODES\n");
    wordComp.print_stats(rep);
    AceReporter::printf(rep, "SIZE_CODES\n");
    sizeComp.print_stats(rep);
    AceReporter::printf(rep, "COMP_SIZE\t%lld\n", static_cast<long long>(compSize));
    return 0;
}

int TeraMulti::words(const char* filename, int flag) const {
    if (!editStruct) return 0;
    // The flag is inverted on the way: 0 is passed on as 1, anything else as 0.
    return editStruct->write(filename, flag == 0 ? 1 : 0);
}

int TeraMulti::write(const char* filename, int all_infos) const {
    FILE* out = AceFile::open(filename, "wb");
    if (!out) return -1;
    AceAttach scratch;
    // Starts at 1 because record 0 is the empty record that check_records insists on.
    for (int r = 1; r < numRecords; r++) {
        const char* s = get_string(static_cast<unsigned>(r), &scratch);
        if (!s) s = "";
        if (!infoHandle) {
            std::fprintf(out, "%s\n", s);
        } else {
            AceIdValues v = infoHandle->get_values(static_cast<unsigned>(r));
            // With hit lists a record gets one line per info, or just its first without all_infos;
            // a record that has no info is left out.
            unsigned n = all_infos ? v.count : (v.count ? 1 : 0);
            for (unsigned i = 0; i < n; i++) std::fprintf(out, "%08x\t%s\n", v.values[i], s);
        }
        // Nothing decoded so far is needed any more, so freeing here keeps the arena small however
        // many records there are.
        if (r % 1024 == 0) scratch.free_all();
    }
    std::fclose(out);
    return 0;
}

// ---------------------------------------------------------------------------
// Record splitting and the record-rating queries

int TeraMulti::split_record(char* text, char** words_out, int max_words, int* seps, int* num_seps,
                            int* offsets) const {
    // Cuts text in place: separators become 0 bytes and words_out points into text. seps receives
    // the number of words found so far at each sepChar, and at the end of the text when a word
    // ends there. With a blank as sepChar and '-' as a secondary separator, " new-york city" gives
    // three words and the entries 0, 2 and 3.
    int n = 0, ns = 0;
    unsigned char* p = reinterpret_cast<unsigned char*>(text);
    auto note_sep = [&](int count) {
        if (seps) seps[ns] = count;
        ns++;
    };
    while (*p && n < max_words) {
        // Pass over separators and characters that count for nothing.
        unsigned char c = *p;
        if (c == static_cast<unsigned char>(sepChar)) {
            note_sep(n);
            *p++ = 0;
            continue;
        }
        // Secondary separators end a word but leave no entry in seps, which is how
        // MultiWordQuery::eval can tell which words they join.
        if (addSepTable[c]) {
            *p++ = 0;
            continue;
        }
        // A run up to the next separator.
        unsigned char* start = p;
        bool counts = false;
        while (*p && *p != static_cast<unsigned char>(sepChar) && !addSepTable[*p]) {
            uint32_t entry = mapConfig ? mapConfig->token_map[*p] : *p;
            if (entry == TERA_MAP_UTF8_LEAD) {
                // The lead byte gives the length, and the mask keeps its payload bits. C3 A9 has
                // length 2, so 3 from the lead and 29 hex from the next byte make E9 hex. The loop
                // stops at a byte that does not continue the sequence, the closing 0 included, so
                // a broken sequence advances only over the bytes it has and does not count.
                int len = (*p >= 0xF0) ? 4 : (*p >= 0xE0) ? 3 : 2;
                int code = *p & (0x3F >> (len - 1));
                int k = 1;
                for (; k < len && (p[k] & 0xC0) == 0x80; k++) code = (code << 6) | (p[k] & 0x3F);
                if (k == len && mapConfig->unicode_lookup(code) != 0) counts = true;
                p += k;
                continue;
            }
            // Unmapped characters and glob tokens may stand inside a word but do not make one by
            // themselves.
            unsigned low = entry & 0xFF;
            if (low != 0 && low < TERA_MAP_FIRST_GLOB) counts = true;
            p++;
        }
        if (counts) {
            words_out[n] = reinterpret_cast<char*>(start);
            if (offsets) offsets[n] = static_cast<int>(reinterpret_cast<char*>(start) - text);
            n++;
            if (*p == static_cast<unsigned char>(sepChar)) {
                note_sep(n);
                *p++ = 0;
            } else if (*p) {
                *p++ = 0;
            } else {
                // The end of the text closes the last word like a separator would, so its run has
                // an upper bound in seps.
                note_sep(n);
            }
        } else if (*p) {
            // A run without a word character: nothing kept, the separator is
            // handled by the loop.
        }
    }
    if (num_seps) *num_seps = ns;
    return n;
}

MultiEqualQuery::MultiEqualQuery(const char* q, const TeraMap* m) : map(m) {
    // The query text is copied and owned here, while the map is only borrowed and must outlive the
    // query.
    query = mem.strdup(q ? q : "");
}

// Compares the two token strings in step and answers 255 for a complete match or 0; there are no
// ratings between. Only the query's tokens are interpreted as wildcards or alternatives.
int MultiEqualQuery::eval(const char* record) {
    if (!record || !map) return 0;
    TeraMapScanner rec(map, record, 1);
    TeraMapScanner qry(map, query, 0);
    for (;;) {
        int q = qry.next_token();
        int t = rec.next_token();
        if (q == 0 || t == 0) return (q == 0 && t == 0) ? 255 : 0;
        // The record's token has already been taken, so a wildcard stands for exactly one token
        // and does not match the end of the record.
        if (q == TERA_MAP_WILDCARD) continue;
        if (q == TERA_MAP_ALT_START) {
            bool hit = false;
            // Reads on after a hit, so that the next query token is the one behind the closing
            // mark.
            for (int a = qry.next_token(); a != 0 && a != TERA_MAP_ALT_STOP; a = qry.next_token())
                if (a == t) hit = true;
            if (!hit) return 0;
            continue;
        }
        if (q != t) return 0;
    }
}

MultiWordQuery::MultiWordQuery(TeraQuery* in, const TeraMulti* m) : inner(in), multi(m) {
    // The inner query is shared by reference count and released in the destructor; multi is only
    // borrowed.
    if (inner) inner->retain();
}

MultiWordQuery::~MultiWordQuery() {
    if (inner) inner->release();
}

// The rating is the best that the inner query gives to a single word or to a run of joined words.
// Without an inner query every record gets 255; with one, an empty or null record gets 0.
int MultiWordQuery::eval(const char* record) {
    if (!record || !*record) return inner ? 0 : 255;
    if (!inner) return 255;
    std::string copy(record);
    // split_record overwrites the separators in copy, so the runs below, which need them, are cut
    // from this second string. The offsets fit both.
    std::string original(record);
    char* words_arr[TeraMulti::MAX_RECORD_WORDS];
    int offsets[TeraMulti::MAX_RECORD_WORDS];
    int seps[TeraMulti::MAX_RECORD_WORDS + 2];
    int num_seps = 0;
    int n =
        multi->split_record(copy.data(), words_arr, TeraMulti::MAX_RECORD_WORDS, seps, &num_seps, offsets);
    int best = 0;
    for (int i = 0; i < n; i++) {
        int q = inner->eval(words_arr[i]);
        // 255 is the top rating, so nothing later could improve on it.
        if (q > 254) return 255;
        if (q > best) best = q;
    }
    // Runs of words that only secondary separators join (a leading separator
    // of a decoded record adds the entry 0, which joins nothing).
    {
        for (int k = 0; k + 1 < num_seps; k++) {
            int a = seps[k], b = seps[k + 1];
            // Neighbouring entries enclose the words a to b - 1. A single word has been rated
            // above, and for a >= n there is no offset to read.
            if (b - a <= 1 || a >= n) continue;
            size_t from = static_cast<size_t>(offsets[a]);
            size_t to = b < n ? static_cast<size_t>(offsets[b]) : original.size();
            // For " new-york city" the entries 0 and 2 select the text from offset 1 up to offset
            // 10, the start of "city". That is "new-york " with the separator still behind it, so
            // the trailing separators are removed before the run is rated.
            std::string run = original.substr(from, to - from);
            while (!run.empty() && run.back() == multi->sepChar) run.pop_back();
            int q = inner->eval(run.c_str());
            if (q > 254) return 255;
            if (q > best) best = q;
        }
    }
    return best;
}
