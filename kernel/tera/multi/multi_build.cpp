// TeraMulti::make: statistics pass, skip and sort words, word codes, record
// order, the single-word dictionary, compression and hit lists.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ace/container/bulk.h"
#include "ace/container/huffman.h"
#include "ace/container/id_map.h"
#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "ace/core/tracer.h"
#include "ace/instant/file_map_mem.h"
#include "ace/io/file.h"
#include "tera/auto/auto.h"
#include "tera/edit/edit.h"
#include "tera/list/index.h"
#include "tera/list/reader.h"
#include "tera/multi/multi.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"
#include "tera/text/collation.h"
#include "tera/text/map.h"
#include "tera/text/sort.h"
#include "tera/text/utf8.h"

namespace {

// One entry for each key of wordset. Keys that are made by a bare lookup and never occur as a word
// of their own, such as alias strings or marked repeat forms, keep occurrences at 0. N-grams of a
// word raise records but not occurrences, so the two counts are not comparable for them.
struct KeyStat {
    int64_t occurrences = 0;  // how often the key occurs as a word
    int64_t records = 0;      // in how many records
    int id = 0;               // heap id, set once the ids are given
};

// The text-file record source of make_from_file: "%x\t%s" lines give the
// number as info, other lines info 0; positions are byte offsets.
class TextFileWordsReader : public WordsReader {
  public:
    explicit TextFileWordsReader(const char* p) : path(p) { ok = file.prep(p) == 0; }
    // The index i is the byte offset that position() gave before the record was read, so records
    // can be fetched in sorted order. The line is placed in the caller's arena and lives as long
    // as that does, unlike the lines from next.
    int get(char** string, int* index, AceAttach* a, int64_t i) override {
        if (i < 0) return -1;
        char* line = nullptr;
        if (file.get_line(&line, a, i) < 0) return -1;
        split(line, string, index);
        return 1;
    }
    // Lines read in sequence go to lineArena, which is emptied by rewind alone. A string handed
    // out here therefore stays readable for the rest of the pass, and the arena grows with the
    // input.
    int next(char** string, int* index) override {
        char* line = nullptr;
        if (file.get_line(&line, &lineArena) < 0) return -1;
        split(line, string, index);
        return 0;
    }
    int64_t position() override { return file.get_position(); }
    int rewind() override {
        // Strings from the finished pass become invalid here, so a caller must have copied what it
        // wants to keep.
        lineArena.free_all();
        return file.rewind();
    }
    int open() override { return file.prep(path.c_str()) == 0 ? 0 : -1; }
    int close() override { return file.close(); }
    int map() override { return file.map(path.c_str()) == 0 ? 0 : -1; }

    bool ok = false;

  private:
    static void split(char* line, char** string, int* index) {
        unsigned info = 0;
        char* s = line;
        char* p = line;
        while ((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f') || (*p >= 'A' && *p <= 'F')) p++;
        if (p > line && *p == '\t') s = tera_split(line, &info, 16);
        *string = s;
        *index = static_cast<int>(info);
    }
    std::string path;
    AceFile file;
    AceAttach lineArena;
};

}  // namespace

// ---------------------------------------------------------------------------
// Buffered record source

TeraMultiBufferedReader::TeraMultiBufferedReader(TeraReader* r, const char* name, const char* dir)
    : reader(r) {
    // A refused name only leaves path empty, since a constructor has no return value. The failure
    // shows at the first rewind, which returns -1 on an empty path, so a build ends before it
    // reads a record.
    std::string n = name ? name : "";
    bool refused = n.empty() || n == "." || n == ".." || n.find_first_of("/\\") != std::string::npos;
    if (refused)
        AceReporter::warning(AceReporter::follow_default(),
                             "TeraMulti: buffer name '%s' refused (empty or holding a path separator)\n",
                             n.c_str());
    else
        path = (dir && *dir ? std::string(dir) + "/" : std::string()) + n + ".chunk";
}

// The segment names have to be fetched while the buffer still exists, and the files are removed
// after it has been deleted. If no buffer was created, no file on disk is touched, which also
// holds for one that was found there already.
TeraMultiBufferedReader::~TeraMultiBufferedReader() {
    if (!buffer) return;
    std::vector<std::string> files;
    AceAttach a;
    for (unsigned s = 0; s < buffer->num_segments(); s++) files.push_back(buffer->segment_file_name(s, &a));
    delete buffer;
    for (const std::string& f : files) std::remove(f.c_str());
}

std::string TeraMultiBufferedReader::get_buffer_path() const {
    if (!buffer) return "";
    AceAttach a;
    return buffer->segment_file_name(0, &a);
}

int TeraMultiBufferedReader::rewind() {
    // The reader works in two stages driven by rewind. The first pass only counts bytes and
    // records; the next rewind finds records > 0 and creates the buffer sized from these counts;
    // the pass after that stores every record. Offsets and lengths are cleared each time, so a
    // further pass stores its records anew and numbers them from 0 again.
    if (path.empty()) return -1;
    if (reader->rewind() < 0) return -1;
    offsets.clear();
    lengths.clear();
    if (!buffer && records > 0) {
        AceAttach a;
        std::string first = path + "#0.qvs";
        if (AceFile::exists(first.c_str())) {
            AceReporter::warning(AceReporter::follow_default(), "TeraMulti: buffer '%s' exists already\n",
                                 first.c_str());
            return -1;
        }
        // Room for every record in units of 4 bytes, within one segment when
        // it fits; larger inputs continue in further segments.
        uint64_t units = static_cast<uint64_t>(total) / 4 + static_cast<uint64_t>(records) + 64;
        // The initial size is the first power of two from 16 up that covers the units, capped at
        // 2^30. With 1000 records and total 25000 the need is 6250 + 1000 + 64 = 7314 units, so
        // 8192 are asked for.
        unsigned initial = 16;
        while (initial < units && initial < (1u << 30)) initial <<= 1;
        try {
            buffer = new AceFileMapMem(path.c_str(), initial);
        } catch (const AceException& e) {
            e.print(AceReporter::follow_default());
            buffer = nullptr;
            return -1;
        }
        // The map object reports here whether it opened something that was already there. Setting
        // buffer to nullptr keeps the destructor from removing files this reader did not make.
        if (buffer->existing) {
            delete buffer;
            buffer = nullptr;
            return -1;
        }
        buffer->close_item_chain();
    }
    return 0;
}

// Both the end of the source and an error in it come back as -1, so the caller cannot tell them
// apart. A null string is taken as an empty record and still counts.
int TeraMultiBufferedReader::next(char** string, int* index) {
    char* s = nullptr;
    unsigned info = 0;
    int64_t location = 0;
    if (reader->next(&s, &info, &location) <= 0) return -1;
    if (!s) s = const_cast<char*>("");
    size_t len = std::strlen(s);
    if (!buffer) {
        // The 5 extra bytes are the 4 of the info in front of the text and the terminating zero
        // behind it. The storing branch below asks for the same len + 5, so the counted total
        // matches what gets written.
        total += static_cast<int64_t>(len) + 5;
        records++;
    } else {
        if (len + 5 > 0xFFFFFFF0u) return -1;
        // A stored record is 4 bytes of info followed by the text with its terminator. Offsets and
        // lengths are appended only after the copy succeeded, so both arrays keep the same size
        // and an index in them names a complete record.
        unsigned at = buffer->alloc(static_cast<unsigned>(len + 5), 4);
        unsigned char* p =
            at == ACE_NO_OFFSET ? nullptr : static_cast<unsigned char*>(buffer->get_range(at, len + 5));
        if (!p) return -1;
        std::memcpy(p, &info, 4);
        std::memcpy(p + 4, s, len + 1);
        offsets.push_back(at);
        lengths.push_back(static_cast<unsigned>(len));
    }
    *string = s;
    *index = static_cast<int>(info);
    return 0;
}

// The position is the index the next stored record will get, not a byte offset. It must be asked
// for before next, as build does, and it is of use only in a pass that fills the buffer; while
// counting it stays 0.
int64_t TeraMultiBufferedReader::position() {
    return static_cast<int64_t>(offsets.size());
}

// Takes an index from position() and returns a copy of the text in the caller's arena. Nothing can
// be fetched before the buffer exists, and an index beyond the records of the current pass is
// refused with -1.
int TeraMultiBufferedReader::get(char** string, int* index, AceAttach* a, int64_t i) {
    if (!buffer || i < 0 || i >= static_cast<int64_t>(offsets.size()) || !a) return -1;
    size_t k = static_cast<size_t>(i);
    const unsigned char* p =
        static_cast<const unsigned char*>(buffer->get_range(offsets[k], lengths[k] + 5ull));
    if (!p) return -1;
    unsigned info;
    std::memcpy(&info, p, 4);
    *string = a->strdup(reinterpret_cast<const char*>(p + 4), lengths[k]);
    *index = static_cast<int>(info);
    return 1;
}

// Wraps the file, and the alias file if one is named, in readers that live on this stack frame for
// the whole call to make. A text file that cannot be prepared gives -1, whereas a missing alias
// file throws, so callers have to handle both ways of failing.
int TeraMulti::make_from_file(const char* filename, const TeraMap* map, char sep, int filter, int refine,
                              int opts, const char* seps, int min_add, int intervals, int freq_limit,
                              const char* single_alias_file, const char* skip_file,
                              const char* skip_export_file, AceReporter* rep) {
    TextFileWordsReader reader(filename);
    if (!reader.ok) return ace_check_failed(__FILE__, __LINE__, "reader.prep(filename)", -1, -1);
    std::unique_ptr<TeraAliasFileReader> aliases;
    if (single_alias_file && *single_alias_file) {
        aliases.reset(new TeraAliasFileReader(single_alias_file));
        if (!aliases->is_open()) throw AceException("File not found", "%s", single_alias_file);
    }
    int rc = make(&reader, map, sep, filter, refine, opts, seps, min_add, intervals, freq_limit,
                  aliases.get(), skip_file, skip_export_file, rep);
    reader.close();
    return rc;
}

int TeraMulti::make(WordsReader* reader, const TeraMap* map, char sep, int filter, int refine, int opts,
                    const char* seps, int min_add, int intervals, int freq_limit,
                    TeraAliasReader* alias_reader, const char* skip_file, const char* skip_export_file,
                    AceReporter* rep) {
    // One of the two dictionaries must exist beforehand, because build fills it rather than
    // creating it and the MapGuard there reads its map without a further test.
    if (!editStruct && !autoStruct)
        return ace_check_failed(__FILE__, __LINE__, "editStruct || autoStruct", 0, -1);
    // The build drops the old records first; one that stops half way would
    // leave flags naming hit lists that are gone, which a later store or
    // search reads.
    int rc = -1;
    try {
        rc = build(reader, map, sep, filter, refine, opts, seps, min_add, intervals, freq_limit, alias_reader,
                   skip_file, skip_export_file, rep);
    } catch (...) {
        reset_empty();
        throw;
    }
    if (rc < 0) reset_empty();
    return rc;
}

// Called by make after a failed build. All option bits except USE_AUTO are dropped, so no flag is
// left that promises a structure which is gone, and a later build starts from the options it is
// given.
void TeraMulti::reset_empty() {
    clean();
    delete multiScan;
    multiScan = nullptr;
    options &= USE_AUTO;
    minAdd = 0;
    addSeps = nullptr;
    std::memset(addSepTable, 0, sizeof addSepTable);
    repeatMark = 0;
    // The dictionary may be half built: a new one replaces it.
    if (autoStruct) {
        // The new dictionary takes its map from the old one, so it must be initialised before the
        // old one is deleted. If init fails, the old dictionary stays in place and the unique_ptr
        // discards the new one.
        auto fresh = std::make_unique<TeraAuto>();
        if (fresh->init(autoStruct->get_map(), autoStruct->trafo) == 0) {
            delete autoStruct;
            autoStruct = fresh.release();
        }
    } else if (editStruct) {
        auto fresh = std::make_unique<TeraEdit>();
        if (fresh->init(editStruct->get_tera_map(), editStruct->get_phone_coding()) == 0) {
            delete editStruct;
            editStruct = fresh.release();
        }
    }
    point_map();
}

// The source is read in several passes. Step 3 counts, step 14 reads the same records again and
// notes their positions, and step 21 fetches them one by one in sorted order. Each pass has to see
// the same records and split them the same way, since ids, codes and list sizes come from the
// first one. Any return below 0 or exception leaves members half filled, which make clears up.
int TeraMulti::build(WordsReader* reader, const TeraMap* map, char sep, int filter, int refine, int opts,
                     const char* seps, int min_add, int intervals, int freq_limit,
                     TeraAliasReader* alias_reader, const char* skip_file, const char* skip_export_file,
                     AceReporter* rep) {
    // 1. Start.
    clean();
    AceReporter::ptotal(rep, 100, "Building Multi Word Structure");
    // A map passed in wins over the one already configured, and one with at most a single token
    // counts as none. The build then works on its own TeraMap made from the chosen one.
    const TeraMap* given = map ? map : mapConfig;
    if (!given || given->num_tokens <= 1) given = TeraMap::get_identity_no_blank();
    TeraMap buildMap(given);
    const TeraMap* useMap = &buildMap;
    // From here to step 16 the member points at a local object, which is why it has to be set back
    // on every way out. The guard is declared after buildMap and so is destroyed before it, also
    // when an exception passes through.
    mapConfig = useMap;
    // However make ends, mapConfig is the single-word dictionary's own map.
    struct MapGuard {
        TeraMulti* m;
        ~MapGuard() {
            m->mapConfig = m->editStruct ? m->editStruct->get_tera_map() : m->autoStruct->get_map();
        }
    } mapGuard{this};
    repeatMark = 0;
    options |= opts;
    sepChar = sep;
    std::memset(addSepTable, 0, sizeof addSepTable);
    addSeps = nullptr;
    minAdd = 0;
    if (seps) {
        addSeps = arena.strdup(seps);
        minAdd = min_add;
        for (const unsigned char* p = reinterpret_cast<const unsigned char*>(seps); *p; p++) {
            // The table is indexed by single bytes. In UTF-8 a value from 128 up is only part of a
            // longer character, so marking it as a separator would cut characters in two.
            if (useMap->is_utf8() && *p >= 128)
                throw AceException("Can only use 7-bit ascii as additional separators in utf-8 projects\n",
                                   "code %d is not allowed: '%s%s'\n", *p,
                                   p == reinterpret_cast<const unsigned char*>(seps) ? "" : "...",
                                   reinterpret_cast<const char*>(p));
            addSepTable[*p] = 1;
        }
    }
    const char mark = get_repeat_mark();

    // 2. Trees.
    std::map<std::string, KeyStat> wordset;
    wordset[""];
    std::map<std::string, int64_t> unique;                  // line key -> count
    std::map<std::string, std::vector<unsigned>> repeated;  // lines seen more than once -> infos
    std::set<std::string> skipTree;                         // mapped skip words
    std::vector<std::string> skipFileWords;                 // as written
    std::set<std::string> phrases;                          // alias strings holding the separator
    const bool uniq = (options & UNIQUIFY) != 0;
    AceAttach scratch;
    // Decides which lines count as the same record under UNIQUIFY. With MULTIPLE the text must be
    // equal; otherwise lines that map to the same string are equal. A line the map gives no string
    // for is its own key. The mapped string is in scratch, so it is copied before that is emptied.
    auto line_key = [&](const std::string& line) -> std::string {
        if (options & MULTIPLE) return line;
        char* m = useMap->map_string(line.c_str(), 0, &scratch);
        return m ? std::string(m) : line;
    };
    AceReporter::printf(rep, "Collecting statistics for compression\n");

    // 3. Statistics.
    AceReporter::psect(rep, 20, "Collecting Statistics");
    HuffmanStat sizeStat;
    int64_t total = 0;
    int numRecs = 0, totalRec = 0;
    std::vector<std::string> words_v;
    // The keys of the current record: a set, since the additional keys of a
    // word split at many separators number in the hundred thousands.
    std::unordered_set<std::string> recKeys;
    char* raw = nullptr;
    int info = 0;
    if (reader->rewind() < 0) return ace_check_failed(__FILE__, __LINE__, "reader->rewind()", -1, -1);
    while (reader->next(&raw, &info) >= 0) {
        totalRec++;
        std::string line = TeraMulti::normalise_blanks(raw);
        // The first copy of a line goes on and later ones stop here, yet their count keeps rising,
        // so step 4 can tell which lines were repeated. totalRec has already counted the copy
        // while numRecs will not, so the two differ by the number of dropped copies.
        if (uniq && unique[line_key(line)]++ > 0) continue;
        if (static_cast<int>(std::strlen(raw)) + 1 > maxLine)
            maxLine = static_cast<int>(std::strlen(raw)) + 1;
        int n = TeraMulti::split_words(line, sepChar, &words_v, MAX_RECORD_WORDS);
        recKeys.clear();
        int addKeys = 0;
        for (const std::string& w : words_v) {
            auto it = wordset.find(w);
            // This has to be known before the subscript on the next line, which would create the
            // entry and make every word look familiar.
            bool first = it == wordset.end();
            KeyStat& st = wordset[w];
            st.occurrences++;
            if (recKeys.count(w)) {
                // A word that repeats within a record gets a key of its own by appending the mark
                // until the form is new in this record. In "a b a a" the keys are a, b, a+mark and
                // a+mark+mark. The forms are entered in wordset now so that they have ids when
                // step 21 looks them up.
                std::string form = w;
                do form.push_back(mark);
                while (recKeys.count(form));
                recKeys.insert(form);
                wordset[form];
            } else {
                recKeys.insert(w);
                st.records++;
                total++;
            }
            // N-grams are collected when a word is seen for the first time in the whole input, not
            // at each occurrence. One that is already a key of this record is passed over, so it
            // adds at most one to its record count here.
            if (first && addSeps) {
                int count = 0;
                char** grams =
                    collect_word_ngrams(w.c_str(), &count, addSepTable, minAdd, useMap->is_utf8(), &scratch);
                for (int g = 0; g < count; g++) {
                    std::string key(grams[g]);
                    if (!recKeys.insert(key).second) continue;
                    wordset[key].records++;
                    total++;
                }
                addKeys += count;
            }
        }
        sizeStat.add(static_cast<uint32_t>(n), 1);
        if (n + addKeys > maxWords) maxWords = n + addKeys;
        numRecs++;
        AceReporter::ppset(rep, numRecs, "Collecting Statistics");
        scratch.free_all();
    }
    AceReporter::printf(rep, "Total number of records read: %d\n", totalRec);
    if (uniq) AceReporter::printf(rep, "Number of distinct records read: %d\n", numRecs);
    AceReporter::pstop(rep, "Collecting Statistics");
    if (reader->rewind() < 0) return ace_check_failed(__FILE__, __LINE__, "reader->rewind()", -1, -1);

    // 4. Unique reduction.
    int64_t repeating = 0;
    if (uniq) {
        int64_t occurrences = 0;
        // Lines that occur more than once get an entry with an empty info list, and step 14 relies
        // on it being empty to recognise the first copy. The sum in repeating is used for the
        // progress report only.
        for (auto& [key, count] : unique)
            if (count > 1) {
                repeated[key];
                occurrences += count;
                repeating += count + 1;
            }
        if (repeated.empty())
            AceReporter::printf(rep, "No non-unique records in dictionary\n");
        else
            AceReporter::printf(rep, "%d non-unique records with %lld total occurrences\n",
                                static_cast<int>(repeated.size()), static_cast<long long>(occurrences));
        // The tree holds a key for each distinct line of the input, so it is given up as soon as
        // the repeated ones have been taken over.
        unique.clear();
    }

    // 5. Aliases.
    if (alias_reader) {
        alias_reader->rewind();
        char *to = nullptr, *alias = nullptr;
        int penalty = 0;
        int64_t location = 0;
        int rc;
        while ((rc = alias_reader->next_alias(&to, &alias, &penalty, &location)) > 0) {
            if (!to || !alias) {
                AceReporter::warning(rep, "Skipping line %lld of alias definition due to wrong format\n",
                                     static_cast<long long>(location));
                continue;
            }
            for (const char* s : {to, alias}) {
                // Both sides of an alias get an entry and thus an id, even if no record holds
                // them. Strings with the separator are collected as well, because records are
                // split at that character and such a phrase could never turn up as a single word;
                // step 20 builds a scanner for them.
                wordset[s];
                if (std::strchr(s, sepChar)) phrases.insert(s);
            }
        }
        if (rc < 0)
            throw AceException("Error in alias reader", "Line %lld", static_cast<long long>(location));
    }

    // 6. Skip-word file.
    if (skip_file) {
        AceReporter::pset(rep, 22, "Reading skip word file");
        AceFile in;
        if (in.prep(skip_file) != 0) throw AceException("File not found", "%s", skip_file);
        char* line = nullptr;
        while (in.get_line(&line, &scratch) >= 0) {
            if (!*line) continue;
            AceReporter::printf(rep, "Skip word '%s' imported from file\n", line);
            // The word is kept twice: as written, so that step 9 can give it an id, and in mapped
            // form, so that in_skip_tree also matches spellings the map treats alike.
            skipFileWords.push_back(line);
            char* m = useMap->map_string(line, 0, &scratch);
            skipTree.insert(m ? m : line);
        }
        scratch.free_all();
    }
    // The word goes through the same map as the file's entries before it is compared. The mapped
    // copy stays in scratch, so callers that loop over many words have to empty that themselves.
    auto in_skip_tree = [&](const std::string& w) {
        if (skipTree.empty()) return false;
        char* m = useMap->map_string(w.c_str(), 0, &scratch);
        bool hit = skipTree.count(m ? m : w) > 0;
        return hit;
    };

    // 7. Thresholds.
    const int64_t sortLimit = total * intervals / 100;
    // At least one record: below 100 / freq_limit records the share rounds
    // to 0, which would make every word a skip word and the index unsearchable.
    const int threshold = std::max(
        1, static_cast<int>(static_cast<float>(numRecs) * (static_cast<float>(freq_limit) / 100.0f)));
    // With 1000 records and a limit of 5 percent the threshold is 50, and a word needs at least 51
    // records to exceed it. With 10 records the share is 0.5, which is cut to 0 and then raised to
    // 1.
    AceReporter::printf(rep, "Skipword threshold is %d records\n", threshold);

    // 8. Phrases of skip words with their neighbour (trace switch).
    std::map<int, std::vector<std::string>> skipPhrases;  // line info -> phrases
    if (ACE_TRACE("ADD_SKIPWORD_PHRASES")) {
        AceReporter::pset(rep, 24, "Adding skipword phrases");
        std::set<std::string> skipList(skipFileWords.begin(), skipFileWords.end());
        for (auto& kv : wordset)
            if (kv.second.occurrences > threshold) skipList.insert(kv.first);
        int numPhrases = 0;
        while (reader->next(&raw, &info) >= 0) {
            int n =
                TeraMulti::split_words(TeraMulti::normalise_blanks(raw), sepChar, &words_v, MAX_RECORD_WORDS);
            if (n < 2) continue;
            // For each skip word the phrase takes in words to the right and, once the line ends
            // there, to the left. It grows until the map no longer compares it equal to the bare
            // word, so a neighbour the map ignores does not end the search. In "the house" the
            // phrase for "the" is "the house". If the words run out first, the unchanged word is
            // dropped below.
            for (int k = 0; k < n; k++) {
                if (!skipList.count(words_v[k])) continue;
                std::string phrase = words_v[k];
                int right = k + 1, left = k - 1;
                do {
                    if (right < n)
                        phrase += std::string(1, sepChar) + words_v[right++];
                    else if (left >= 0)
                        phrase = words_v[left--] + std::string(1, sepChar) + phrase;
                    else
                        break;
                } while (useMap->compare(phrase.c_str(), words_v[k].c_str(), 0) == 0);
                if (phrase == words_v[k]) continue;
                wordset[phrase];
                skipPhrases[info].push_back(phrase);
                numPhrases++;
            }
        }
        // The extra pass has used up the source, and step 14 needs to start at the first record
        // again.
        if (reader->rewind() < 0) return ace_check_failed(__FILE__, __LINE__, "reader->rewind()", -1, -1);
        AceReporter::printf(rep, "Added %d additional phrases containing skipwords", numPhrases);
    }

    // 9. Word codes.
    for (const std::string& w : skipFileWords) wordset[w];
    // The key set is complete at this point. Ids, the heap size and all vectors indexed by id are
    // fixed from numWords, so a key added to wordset later would have no valid id and no place in
    // them.
    numWords = static_cast<int>(wordset.size());
    int64_t heapBytes = 0;
    for (auto& kv : wordset) heapBytes += static_cast<int64_t>(kv.first.size()) + 1;
    if (heap.reset(static_cast<unsigned>(numWords), heapBytes + 8) < 0)
        return ace_check_failed(__FILE__, __LINE__, "heap.reset(numWords, size)", -1, -1);
    std::vector<int64_t> recCount(numWords, 0);
    // Holds pointers to the keys inside wordset. They stay valid because a std::map does not move
    // its nodes and nothing is erased from it.
    std::vector<const std::string*> wordOf(numWords, nullptr);
    HuffmanStat wordStats;
    int64_t rareTotal = 0;
    {
        // Ids follow the byte order of the keys in the map. Id 0 is left out of the word
        // statistics and of the ranking, and its hit list is set by hand in step 24.
        int id = 0;
        for (auto& kv : wordset) {
            kv.second.id = id;
            wordOf[id] = &kv.first;
            if (heap.set_line(static_cast<unsigned>(id), kv.first.c_str(),
                              static_cast<int>(kv.first.size())) < 0)
                return ace_check_failed(__FILE__, __LINE__, "heap.set_line(id, key)", id, -1);
            if (id > 0) {
                recCount[id] = kv.second.records;
                // Words in more than 4 records get a code of their own. The rest share the escape
                // value 0xFFFFFFFF, whose weight is the sum of their occurrences; in a record it
                // is followed by the plain id. This keeps the code table from growing with every
                // rare word.
                if (kv.second.records > 4)
                    wordStats.add(static_cast<uint32_t>(id), kv.second.occurrences);
                else
                    rareTotal += kv.second.occurrences;
            }
            id++;
        }
    }
    TeraCollation::release(heap.collation);
    heap.collation = TeraCollation::factory("ascii");
    std::vector<int> order;
    for (int id = 1; id < numWords; id++) order.push_back(id);
    // Rank 1 is the key in the most records. The sort is stable, so keys with equal counts stay in
    // id order and the same input gives the same ranks. Steps 12 and 13 then cut this ranking into
    // skip words, sort words and the rest.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return recCount[a] > recCount[b]; });
    auto rank_word = [&](int rank) { return order[rank - 1]; };  // rank from 1

    // 10. Frequent words.
    AceReporter::printf(rep, "The 10 most frequent words are:\n");
    for (int r = 1; r <= 10 && r <= static_cast<int>(order.size()); r++)
        AceReporter::printf(rep, "%02d) Word '%s' appears in %lld records\n", r,
                            wordOf[rank_word(r)]->c_str(), static_cast<long long>(recCount[rank_word(r)]));

    // 11. Huffman codes.
    idBits = 10;
    // idBits is the width of the plain id after an escape. It is 10 below 1024 words and 11 from
    // there, and grows until numWords itself fits: 2047 words take 11 bits, 2048 take 12. The
    // largest id is numWords - 1, so it fits too.
    if (numWords >= 1024) {
        idBits = 11;
        while (idBits < 31 && (static_cast<int64_t>(numWords) >> idBits) != 0) idBits++;
    }
    AceReporter::printf(rep, "Building compression tables for %d words\n", numWords - 1);
    AceReporter::pset(rep, 26, "Building compression tables");
    if (rareTotal > 0) wordStats.add(0xFFFFFFFFu, rareTotal);
    if (wordComp.make(&wordStats) < 0)
        return ace_check_failed(__FILE__, __LINE__, "compSize = wordComp.make(&word_stats)", -1, -1);
    if (sizeComp.make(&sizeStat) < 0)
        return ace_check_failed(__FILE__, __LINE__, "size_bits = sizeComp.make(&size_stat)", -1, -1);

    // 12. Statistical skip words.
    int n = 1;
    // After this block n is the first rank that is not a statistical skip word. With a limit
    // outside 1 to 99, or without records, it remains 1 and no word is skipped for its frequency.
    if (numRecs > 0 && numWords >= 1 && freq_limit >= 1 && freq_limit <= 99) {
        AceReporter::pset(rep, 27, "Writing frequents to file");
        FILE* exportFile =
            (skip_export_file && *skip_export_file) ? AceFile::open(skip_export_file, "w") : nullptr;
        while (n <= static_cast<int>(order.size()) && recCount[rank_word(n)] > threshold) {
            int id = rank_word(n);
            AceReporter::printf(rep, "Frequent word '%s' (%lld times,%5.2f%%) treated as skip word\n",
                                wordOf[id]->c_str(), static_cast<long long>(recCount[id]),
                                100.0 * static_cast<double>(recCount[id]) / numRecs);
            if (exportFile) std::fprintf(exportFile, "%s\n", wordOf[id]->c_str());
            n++;
        }
        if (exportFile) std::fclose(exportFile);
    }

    // 13. Sort words.
    int end = n;
    int64_t elements = 0;
    // Sort words are the ranks from n up to but not including end. The limit is tested before a
    // word is added, so the last one may go past it: with a limit of 200 and words in 150, 120 and
    // 90 records, the first two are taken and elements is 270. Words in fewer than 5 records are
    // never taken.
    while (end <= static_cast<int>(order.size()) && recCount[rank_word(end)] >= 5 && elements < sortLimit) {
        elements += recCount[rank_word(end)];
        end++;
    }
    auto count_at = [&](int r) -> long long {
        return r >= 1 && r <= static_cast<int>(order.size()) ? recCount[rank_word(r)] : -1;
    };
    AceReporter::printf(rep, "Sort %lld elements from entry %d(%lld) to entry %d (%lld)\n",
                        static_cast<long long>(elements), n, count_at(n), end, count_at(end));

    // 14. Sorter.
    TeraSort sorter(numRecs, rep, ACE_TRACE("PRIO_WEIGHT"));
    // One descriptor more than there are sort words is reserved, for the "<TERM>" entry added
    // after them.
    if (sorter.alloc(elements, end - n + 1, numRecs) < 0)
        return ace_check_failed(__FILE__, __LINE__, "head.alloc(elements, descriptors, records)", -1, -1);
    std::vector<TeraSortDescriptor*> descOf(numWords, nullptr);
    for (int r = n; r < end; r++) {
        int id = rank_word(r);
        descOf[id] = sorter.add_descriptor(recCount[id], wordOf[id]->c_str(), 0);
        if (!descOf[id])
            return ace_check_failed(__FILE__, __LINE__, "head.add_descriptor(freq, word)", id, -1);
    }
    sorter.add_descriptor(0, "<TERM>", 0);
    AceReporter::pset(rep, 30, "Preparing Sorting");
    AceReporter::psect(rep, 40, "Preparing Sorting");
    int nr = 0;
    for (;;) {
        // The position must be taken before next moves on, because it is what get needs in step 21
        // to find this very record again.
        int64_t pos = reader->position();
        if (reader->next(&raw, &info) < 0) break;
        std::string line = TeraMulti::normalise_blanks(raw);
        if (uniq) {
            auto it = repeated.find(line_key(line));
            if (it != repeated.end()) {
                // The first copy of a repeated line only leaves its info and goes on to the
                // sorter. Further copies add theirs to the same list and stop, so the sorter
                // receives as many records as step 3 counted, and the one kept record ends up with
                // the infos of all copies.
                bool before = !it->second.empty();
                it->second.push_back(static_cast<unsigned>(info));
                if (before) {
                    scratch.free_all();
                    continue;
                }
            }
        }
        TeraMulti::split_words(line, sepChar, &words_v, MAX_RECORD_WORDS);
        if (sorter.start_record(pos) < 0)
            return ace_check_failed(__FILE__, __LINE__, "head.start_record(position)", nr, -1);
        for (const std::string& w : words_v) {
            // Only the words chosen in step 13 have a descriptor, so the others have no influence
            // on the record order.
            int id = wordset[w].id;
            if (descOf[id] && sorter.add_occurrence(descOf[id]) < 0)
                return ace_check_failed(__FILE__, __LINE__, "head.add_occurrence(descriptor)", id, -1);
        }
        sorter.drop_empty_record();
        // A negative result from the progress report ends the build. make sees the -1 and empties
        // the structure, just as after an error.
        if (AceReporter::ppset(rep, ++nr, "Preparing Sorting") < 0) return -1;
        scratch.free_all();
    }
    AceReporter::pstop(rep, "Preparing Sorting");
    reader->close();

    // 15. Sorting.
    AceReporter::psect(rep, 50, "Sorting");
    sorter.link_records();
    if (sorter.sort(rep) < 0) return ace_check_failed(__FILE__, __LINE__, "head.sort(rep)", -1, -1);
    std::vector<int64_t> positions;
    positions.reserve(numRecs);
    // The sorted chain begins after the top node. Record numbers start at 1, so record j is the
    // one at positions[j - 1].
    for (TeraSortNode* node = sorter.top()->next; node; node = node->next) positions.push_back(node->value);
    AceReporter::pstop(rep, "Sorting");
    // numRecs sizes the token lengths, pointers and info lists further down and bounds the loop of
    // step 21, so a source that gave another number of records in the second pass must end the
    // build here.
    if (static_cast<int>(positions.size()) != numRecs)
        return ace_check_failed(__FILE__, __LINE__, "sorted records == records", positions.size(), -1);

    // 16. Single-word dictionary (always filtered: the recall's word-span
    // scan needs the filter's word marks).
    AceReporter::printf(rep, "Building table for edit distance calculation\n");
    AceReporter::psect(rep, 60, "Making Single Index");
    // A negative filter asks for a default by size, 3 above two million keys and 2 otherwise. Zero
    // is raised to 1, so the dictionary is never made without a filter.
    if (filter < 0)
        filter = numWords > 2000000 ? 3 : 2;
    else if (filter == 0)
        filter = 1;
    TeraIndexReader heapReader(&heap);
    if (alias_reader) alias_reader->rewind();
    if (autoStruct) {
        if (autoStruct->make(&heapReader, useMap, 100, TeraAuto::BIDIRECT, rep, alias_reader, nullptr) < 0)
            return ace_check_failed(
                __FILE__, __LINE__,
                "autoStruct->make(&heap_reader, mapConfig, 100, auto_options, rep, alias_reader)", -1, -1);
        mapConfig = autoStruct->get_map();
    } else {
        if (editStruct->make(&heapReader, useMap, filter, refine, 0, 0, rep, alias_reader) < 0)
            return ace_check_failed(
                __FILE__, __LINE__,
                "editStruct->make(&heap_reader, mapConfig, filter, refine, 0, 0, rep, alias_reader)", -1, -1);
        mapConfig = editStruct->get_tera_map();
    }
    // The dictionary is finished, so the rest of the build uses its map instead of the local copy.
    // Token lengths and scans below then go by the map that stays after the build.
    useMap = mapConfig;
    AceReporter::pstop(rep, "Making Single Index");

    // 17. Speedup automaton of MERGE_ENTRIES over a TeraEdit (build only).
    std::unique_ptr<TeraAuto> speedup;
    // Only a TeraEdit needs this helper, since merge_entries can scan with autoStruct directly. It
    // is made from the same heap, so its infos are the same word ids, and both readers must be set
    // back to the start after the dictionary has consumed them.
    if ((options & MERGE_ENTRIES) && editStruct) {
        AceReporter::psect(rep, 65, "Building speedup automatons");
        AceReporter::printf(rep, "Building speedup automaton for 'Merge Entries' option");
        speedup.reset(new TeraAuto(mapConfig, nullptr));
        heapReader.rewind();
        if (alias_reader) alias_reader->rewind();
        if (speedup->make(&heapReader, mapConfig, 100, TeraAuto::BIDIRECT, rep, alias_reader, nullptr) < 0)
            return ace_check_failed(
                __FILE__, __LINE__,
                "speedup_auto->make(&heap_reader, mapConfig, 100, auto_options, rep, alias_reader)", -1, -1);
        AceReporter::pstop(rep, "Building speedup automatons");
    }

    // 18. Allocation.
    numRecords = numRecs + 1;
    // There is one pointer for every two records: with 5 records there are 3, for the records 0, 2
    // and 4. An odd record is reached by stepping over the one before it by its length.
    numPointers = (numRecs + 2) / 2;
    std::vector<unsigned char> comp;
    comp.reserve(static_cast<size_t>(numRecs) * 8 + 16);
    // Record 0 is a dummy. Its single byte is a length that counts only itself, so record 1 starts
    // at offset 1 and can be reached from pointer 0 like any other odd record.
    comp.push_back(1);
    std::vector<int64_t> pointers(numPointers, 0);
    tokenLengths = static_cast<uint16_t*>(AceMem::operator new(2 * static_cast<size_t>(numRecords)));
    tokenLengths[0] = 0;
    AceReporter::pset(rep, 66, "Allocating structure");
    const bool makeInfo = (options & MAKE_INFO) != 0;
    AceBulk bulk(1000000 / 4);
    std::vector<AceBulk::List*> infoLists;
    if (makeInfo) {
        AceReporter::printf(rep, "Making info handle for %u distinct and %lld repeating entries",
                            static_cast<unsigned>(numRecords), static_cast<long long>(repeating));
        infoLists.assign(numRecords, nullptr);
    } else {
        // The fast lists of step 25 are put together from the records' infos, so the flag must not
        // stay set when those are not made.
        options &= ~FAST_SINGLE;
    }

    // 19. Marker lists.
    std::vector<AceBulk::List*> hits(numWords, nullptr);
    std::vector<uint8_t> skipBits(numWords, 0);
    const unsigned skipMarker = static_cast<unsigned>(numRecords);
    // Lists are begun according to rank, before any hit is added. Statistical skip words get
    // skipMarker, sort words 0 or skipMarker if the skip file names them, and the others only get
    // an entry if the file names them. Since record numbers start at 1, a leading 0 cannot be a
    // hit; it announces ranges.
    for (int r = 1; r <= static_cast<int>(order.size()); r++) {
        int id = rank_word(r);
        if (r < n)
            bulk.append(&hits[id], skipMarker);
        else if (r < end)
            bulk.append(&hits[id], in_skip_tree(*wordOf[id]) ? skipMarker : 0u);
        else if (in_skip_tree(*wordOf[id]))
            bulk.append(&hits[id], skipMarker);
        scratch.free_all();
    }

    // 20. Multi-word scanner over the alias phrases.
    delete multiScan;
    multiScan = nullptr;
    options &= ~HAS_MULTI_SCAN;
    if (!phrases.empty()) {
        AceReporter::psect(rep, 70, "Building multi word scanning automaton");
        options |= HAS_MULTI_SCAN;
        multiScan = new TeraAuto(mapConfig, nullptr);
        TeraListReader treeReader(std::vector<std::string>(phrases.begin(), phrases.end()));
        if (multiScan->make(&treeReader, mapConfig, 100, TeraAuto::NO_INFO, AceReporter::null(), nullptr,
                            nullptr) < 0)
            return ace_check_failed(
                __FILE__, __LINE__,
                "multiScan->make(&tree_reader, mapConfig, 100, TeraAuto::NO_INFO, AceReporter::null())", -1,
                -1);
        phrases.clear();
        AceReporter::pstop(rep, "Building multi word scanning automaton");
    }

    // 21. Compression.
    AceReporter::psect(rep, 75, "Compressing");
    // The reader was closed after step 14, and from here on records are fetched at scattered
    // positions. Mapping is tried first; if that fails the source is opened again and read by
    // position.
    if (reader->map() < 0) {
        AceReporter::printf(
            rep, "Mapping of file failed, try to open it as stream (may fail or take very long)\n");
        reader->close();
        if (reader->open() < 0) return ace_check_failed(__FILE__, __LINE__, "reader->prep()", -1, -1);
    }
    // Holds the last record up to which a word's current range reaches, or -1 if no range is open.
    // openKeys lists the words whose range was open after the previous record, so that closing
    // ranges does not mean looking at every word.
    std::vector<int> openMark(numWords, -1);
    std::vector<int> openKeys, nextOpen;
    std::vector<int> keys;
    // Per key id: the record whose word keys hold it, and its last place in
    // the record's keys (so that each record's keys are checked in one pass).
    std::vector<int> keyRecord(numWords, 0), lastAt(numWords, -1);
    // The code is written from offset 3 on, which leaves room for either length header in front of
    // it. The header can then be chosen once the size is known, without moving the data.
    unsigned char record[8192];
    for (int j = 1; j <= numRecs; j++) {
        if (j % 2 == 0) pointers[j / 2] = static_cast<int64_t>(comp.size());
        char* lineRaw = nullptr;
        int lineInfo = 0;
        if (reader->get(&lineRaw, &lineInfo, &scratch, positions[j - 1]) < 0)
            return ace_check_failed(__FILE__, __LINE__,
                                    "reader->get_line(&line, &info, &locat,head.get_old_index(current))", j,
                                    -1);
        std::string line = TeraMulti::normalise_blanks(lineRaw);
        if (makeInfo) {
            // A record kept for several equal lines gets all the infos gathered in step 14. The
            // key must be formed by the same line_key as there, or the list would not be found.
            auto it = uniq ? repeated.find(line_key(line)) : repeated.end();
            if (it != repeated.end())
                for (unsigned v : it->second) bulk.append(&infoLists[j], v);
            else
                bulk.append(&infoLists[j], static_cast<unsigned>(lineInfo));
        }
        int nw = TeraMulti::split_words(line, sepChar, &words_v, MAX_RECORD_WORDS);
        AceBitWriter writer(record + 3, sizeof record - 3);
        writer.put(&sizeComp, static_cast<uint32_t>(nw));
        keys.clear();
        int64_t tokLen = 0;
        for (const std::string& w : words_v) {
            auto it = wordset.find(w);
            if (it == wordset.end())
                return ace_check_failed(__FILE__, __LINE__, "heap id of a record word", j, -1);
            int id = it->second.id;
            // The word comes as its own code if it has one. Otherwise the escape code is written,
            // followed by the id in idBits bits, and a decoder has to read exactly that many.
            if (writer.put(&wordComp, static_cast<uint32_t>(id)) < 0) {
                writer.put(&wordComp, 0xFFFFFFFFu);
                writer.put_bits(static_cast<uint32_t>(id), idBits);
            }
            tokLen += useMap->tok_len(w.c_str(), 0);
            // The code above always stands for the word itself, while the key used for the hit
            // lists may be a marked form. keyRecord tells whether a key was already used in record
            // j; if so the next form is tried, as in step 3. For "a b a" the codes are a, b, a and
            // the keys a, b, a+mark. A form without an entry yields no key.
            int key = id;
            std::string form = w;
            while (keyRecord[key] == j) {
                form.push_back(mark);
                auto f = wordset.find(form);
                if (f == wordset.end()) {
                    key = -1;
                    break;
                }
                key = f->second.id;
            }
            if (key >= 0) {
                keys.push_back(key);
                keyRecord[key] = j;
            }
        }
        int64_t c = writer.flush();
        if (writer.overflow) return ace_check_failed(__FILE__, __LINE__, "record code fits", j, -1);
        // Up to 254 bytes of code take a one-byte header holding the code length plus one, which
        // is thus never 0. Longer records start with a 0 byte and then the full length, header
        // included, high byte first: 300 bytes give 303, written as 0, 1, 47.
        if (c + 1 <= 255) {
            record[2] = static_cast<unsigned char>(c + 1);
            comp.insert(comp.end(), record + 2, record + 3 + c);
        } else {
            int64_t total3 = c + 3;
            if (total3 > 65535)
                return ace_check_failed(__FILE__, __LINE__, "record length < 65536", total3, -1);
            record[0] = 0;
            record[1] = static_cast<unsigned char>(total3 >> 8);
            record[2] = static_cast<unsigned char>(total3 & 0xFF);
            comp.insert(comp.end(), record, record + 3 + c);
        }
        // The field has 16 bits, so longer records are stored with 65535 instead of a wrapped
        // value.
        tokenLengths[j] = static_cast<uint16_t>(std::min<int64_t>(tokLen, 65535));
        // Additional keys of every word.
        if (addSeps) {
            for (const std::string& w : words_v) {
                int count = 0;
                char** grams =
                    collect_word_ngrams(w.c_str(), &count, addSepTable, minAdd, useMap->is_utf8(), &scratch);
                for (int g = 0; g < count; g++) {
                    auto f = wordset.find(grams[g]);
                    if (f != wordset.end()) keys.push_back(f->second.id);
                }
            }
        }
        // Skip-word phrases of the line.
        if (!skipPhrases.empty()) {
            auto it = skipPhrases.find(lineInfo);
            if (it != skipPhrases.end())
                for (const std::string& ph : it->second) {
                    auto f = wordset.find(ph);
                    if (f != wordset.end()) keys.push_back(f->second.id);
                }
        }
        // Alias phrases found in the record.
        if (multiScan && scan_multi_words(line, multiScan, &keys, rep) < 0)
            return ace_check_failed(__FILE__, __LINE__, "scan_multi_words(line, multiScan, cur, rep)", j, -1);
        // Dictionary words spanning several words of the record.
        if ((options & MERGE_ENTRIES) && merge_entries(line, speedup.get(), &keys) < 0)
            return ace_check_failed(__FILE__, __LINE__, "merge_entries(line, speedup_auto, cur)", j, -1);
        // Hit lists: every key once (its last occurrence).
        for (size_t k = 0; k < keys.size(); k++) lastAt[keys[k]] = static_cast<int>(k);
        // The keys come from words, n-grams, phrases and scans, so one id may turn up several
        // times. For the keys 4, 9, 4 the pass above leaves lastAt[4] at 2, so the entry at 0 is
        // passed over. lastAt needs no reset between records, since each record first writes the
        // places of all its own keys.
        for (size_t k = 0; k < keys.size(); k++) {
            int w = keys[k];
            if (lastAt[w] != static_cast<int>(k)) continue;
            // The word's range already reaches the previous record, so it just goes on. Nothing is
            // stored, which is what makes ranges short for words whose records the sorting has
            // brought together.
            if (openMark[w] == j - 1) {
                openMark[w] = j;
                nextOpen.push_back(w);
                continue;
            }
            AceBulk::List* list = hits[w];
            if (!list || list->count == 0) {
                bulk.append(&hits[w], static_cast<unsigned>(j));
            } else if (list->values[0] == skipMarker) {
            } else if (list->values[0] == 0) {
                // A list of ranges gets the first record of a new range here; the end follows when
                // the word is missing from a record.
                bulk.append(&hits[w], static_cast<unsigned>(j));
                openMark[w] = j;
                nextOpen.push_back(w);
            } else {
                bulk.append(&hits[w], static_cast<unsigned>(j));
            }
        }
        // A word that was open but is not in record j has its range closed with j, so the end is
        // exclusive. A sort word in records 3, 4, 5 and 8 of a set of 20 ends up as 0, 3, 6, 8, 9:
        // the leading 0, then the ranges 3 to 5 and 8.
        for (int w : openKeys)
            if (openMark[w] == j - 1) {
                bulk.append(&hits[w], static_cast<unsigned>(j));
                openMark[w] = -1;
            }
        // The words open after this record become the ones to check at the next, and the old list
        // is cleared for reuse.
        openKeys.swap(nextOpen);
        nextOpen.clear();
        if (AceReporter::ppset(rep, j, "Compressing") < 0) return -1;
        scratch.free_all();
    }
    for (int w : openKeys)
        if (openMark[w] == numRecs) bulk.append(&hits[w], skipMarker);
    AceReporter::pstop(rep, "Compressing");
    if (speedup) {
        AceReporter::printf(rep, "Deleting speedup automaton for 'Merge Entries' option");
        speedup.reset();
    }
    reader->close();

    compSize = static_cast<int64_t>(comp.size());
    compData = static_cast<unsigned char*>(AceMem::operator new(static_cast<size_t>(compSize)));
    std::memcpy(compData, comp.data(), comp.size());
    recPointer = static_cast<int64_t*>(AceMem::operator new(8 * static_cast<size_t>(numPointers)));
    std::memcpy(recPointer, pointers.data(), 8 * static_cast<size_t>(numPointers));

    // 22. Skip lists and plain lists of short ranges.
    AceReporter::psect(rep, 80, "Collecting Info");
    int saved = 0, rewritten = 0;
    for (int id = 0; id < numWords; id++) {
        AceBulk::List* list = hits[id];
        if (!list) continue;
        if (list->count == 1 && list->values[0] == skipMarker) {
            list->values[0] = 0;
            skipBits[id] = 1;
            continue;
        }
        if ((options & OPTIMIZE_HITS) && list->count > 1 && list->values[0] == 0) {
            int64_t covered = 0;
            // covered is the number of records in the ranges. The list 0, 3, 4, 8, 9 has 5 values
            // for 2 records and becomes the plain list 3, 8. With 0, 3, 6 it is 3 values for 3
            // records, which saves nothing, so the ranges stay. The new list has no leading 0 and
            // is read as single hits.
            for (int k = 1; k + 1 < list->count; k += 2) covered += list->values[k + 1] - list->values[k];
            if (covered < list->count) {
                AceBulk::List* plain = nullptr;
                for (int k = 1; k + 1 < list->count; k += 2)
                    for (unsigned r = list->values[k]; r < list->values[k + 1]; r++) bulk.append(&plain, r);
                saved += list->count - static_cast<int>(covered);
                rewritten++;
                bulk.free(&hits[id]);
                hits[id] = plain;
            }
        }
    }
    if (saved) AceReporter::printf(rep, "%d hit references saved on %d lists\n", saved, rewritten);
    AceReporter::pstop(rep, "Collecting Info");

    // 23. Primary infos.
    if (makeInfo) {
        AceReporter::psect(rep, 85, "Building Info");
        infoHandle = new AceIdMap();
        if (infoHandle->build(static_cast<unsigned>(numRecords), infoLists.data(), nullptr) < 0)
            return ace_check_failed(__FILE__, __LINE__, "infoHandle->make(numRecords,info_lists,0,rep)", -1,
                                    -1);
        AceReporter::pstop(rep, "Building Info");
    }

    // 24. Single-word hit lists.
    hits[0] = nullptr;
    // Id 0 is given one range from record 1 to the largest value, in the same form as the sort
    // words, so it stands for all records. Anything gathered for it before is dropped. A reader of
    // this list has to cap the end at the number of records.
    bulk.append(&hits[0], 0u);
    bulk.append(&hits[0], 1u);
    bulk.append(&hits[0], 0xFFFFFFFFu);
    AceReporter::printf(rep, "Building info structure =>");
    AceReporter::psect(rep, 90, "Building single info structure");
    singleInfo = new AceIdMap();
    if (singleInfo->build(static_cast<unsigned>(numWords), hits.data(), nullptr) < 0)
        return ace_check_failed(__FILE__, __LINE__, "singleInfo->make(numWords,bulk_list, 0,rep)", -1, -1);
    AceReporter::pstop(rep, "Building single info structure");

    // 25. Fast single hit lists. A freq_limit outside 1..99 sets no limit
    // (the percentage would otherwise make every word frequent).
    if ((options & FAST_SINGLE) && makeInfo) {
        // The fast lists hold infos rather than records, and with UNIQUIFY one record may carry
        // the infos of many input lines. The share is then taken of all lines read: 2000 lines and
        // 5 percent give 100. Without a valid limit the maximum stands in for none and is reported
        // as -1.
        int64_t fsThreshold;
        if (freq_limit < 1 || freq_limit > 99)
            fsThreshold = INT64_MAX;
        else if (uniq)
            fsThreshold =
                static_cast<int>(static_cast<float>(totalRec) * static_cast<float>(freq_limit) / 100.0f);
        else
            fsThreshold = threshold;
        AceReporter::printf(rep, "Skip word threshold for fast single hits is %lld records\n",
                            static_cast<long long>(fsThreshold == INT64_MAX ? -1 : fsThreshold));
        AceReporter::psect(rep, 95, "Fast Single Hits");
        std::vector<AceBulk::List*> fast(numWords, nullptr);
        bulk.append(&fast[0], 0u);
        // The set merges infos that reach a word through several records and returns them in
        // ascending order.
        std::set<unsigned> infos;
        for (int id = 1; id < numWords; id++) {
            AceIdValues hv = singleInfo->get_values(static_cast<unsigned>(id));
            if (hv.count == 0) continue;
            infos.clear();
            auto add_record = [&](unsigned r) {
                AceIdValues iv = infoHandle->get_values(r);
                for (unsigned k = 0; k < iv.count; k++) infos.insert(iv.values[k]);
            };
            if (hv.values[0] == 0) {
                // Ranges start at index 1 behind the leading 0, so the lone 0 of a skip word adds
                // no records. The second bound keeps r within the records that exist.
                for (unsigned k = 1; k + 1 < hv.count; k += 2)
                    for (unsigned r = hv.values[k];
                         r < hv.values[k + 1] && r < static_cast<unsigned>(numRecords); r++)
                        add_record(r);
            } else {
                for (unsigned k = 0; k < hv.count; k++) add_record(hv.values[k]);
            }
            // A word may become a skip word here without being one in singleInfo, when its infos
            // outnumber the threshold though its records did not. Its fast list is then a single
            // 0.
            if (skipBits[id] || static_cast<int64_t>(infos.size()) > fsThreshold) {
                if (!skipBits[id])
                    AceReporter::printf(rep, "Frequent word '%s' treated as skip word in direct hit list\n",
                                        wordOf[id]->c_str());
                bulk.append(&fast[id], 0u);
            } else {
                for (unsigned v : infos) bulk.append(&fast[id], v);
            }
        }
        fastSingle = new AceIdMap();
        if (fastSingle->build(static_cast<unsigned>(numWords), fast.data(), nullptr) < 0)
            return ace_check_failed(__FILE__, __LINE__, "fastSingle->make(numWords, fast_lists, 0, rep)", -1,
                                    -1);
        AceReporter::pstop(rep, "Fast Single Hits");
    }

    // 26. Reverse info.
    if ((options & REVERSE_INFO) && infoHandle) {
        // This has to follow step 23, since it works on the finished info map, and it is left out
        // if no infos were made.
        AceReporter::psect(rep, 100, "Reversing Info");
        if (infoHandle->build_reverse() < 0)
            return ace_check_failed(__FILE__, __LINE__, "infoHandle->build_reverse()", -1, -1);
        AceReporter::pstop(rep, "Reversing Info");
    }
    AceReporter::pset(rep, 100, "Building Multi Word Structure");
    AceReporter::printf(rep, "done\nTeraMulti ready\n");
    return 0;
}

// ---------------------------------------------------------------------------
// Keys of a record found by scanning its line

namespace {

// The first info (a word id) of the first candidate with infos in every
// quality group of result; ids outside the heap are dropped.
void first_infos_of_groups(const TeraResult* result, int numWords, std::vector<int>* keys) {
    // Candidates without infos are passed over until one has some, and that one settles its group
    // even if its id is dropped. Two groups may give the same id, which does no harm because step
    // 21 removes duplicates.
    for (TeraCandGroup* g = result->groups; g; g = g->next)
        for (TeraCand* cand = g->head; cand; cand = cand->next) {
            const unsigned* v;
            if (cand->get_infos(&v) > 0) {
                if (v[0] < static_cast<unsigned>(numWords)) keys->push_back(static_cast<int>(v[0]));
                break;
            }
        }
}

}  // namespace

// Scans the line with the phrase automaton and turns each match into a word id. multiScan is made
// with NO_INFO, so the matched text is looked up once more in the single-word dictionary, whose
// infos are heap ids. The ids are appended to keys; the return value is 0 or, if a scan or lookup
// fails, negative.
int TeraMulti::scan_multi_words(const std::string& line, const TeraAuto* scanner, std::vector<int>* keys,
                                AceReporter* rep) const {
    TeraScanGraph graph(TeraScanGraph::CHAR_POSITIONS, line.c_str(), 255, 2000, 0, -1);
    const int opts = NO_GLOB | DONT_RESOLVE;
    if (scanner->scan(&graph, TeraEval::ENTRY, opts, 0, 100, static_cast<const char*>(addSeps)) < 0)
        return ace_check_failed(__FILE__, __LINE__,
                                "scanner->scan(&multiwords_graph, TeraEval::ENTRY, opts, 0, 100, addSeps)",
                                -1, -1);
    for (int i = 0; i < graph.num_nodes; i++)
        for (TeraScanGraph::Edge* e = graph.nodes[i].edges; e; e = e->next) {
            if (!e->result || !e->result->query_text || e->result->num_cands() == 0) continue;
            const char* text = e->result->query_text;
            if (autoStruct) {
                // An automaton dictionary is asked directly for the infos of the text. Only the
                // first is used, and a text without infos adds no key.
                int count = 0;
                const unsigned* infos = nullptr;
                if (autoStruct->get_infos(text, &count, &infos) > 0 && count > 0 &&
                    infos[0] < static_cast<unsigned>(numWords))
                    keys->push_back(static_cast<int>(infos[0]));
                continue;
            }
            // A TeraEdit needs a full recall, restricted to exact matches and without aliases, so
            // that the phrase gives its own id and not that of the word it is an alias for.
            TeraResult exact(text, 255, 2000, 255, nullptr);
            if (editStruct->recall(&exact, TeraEval::EXACT, TeraEval::QUERY, 0, 0, NO_ALIAS, 100, rep) < 0)
                return ace_check_failed(
                    __FILE__, __LINE__,
                    "editStruct->recall(&result, TeraEval::EXACT, 0, 0, 0, NO_ALIAS, 100, rep)", -1, -1);
            exact.high_first();
            first_infos_of_groups(&exact, numWords, keys);
        }
    return 0;
}

// Finds dictionary entries that cover more than one step of the line and adds their ids as keys.
// The scan's own results carry the ids, so no second lookup is needed, unlike in scan_multi_words.
int TeraMulti::merge_entries(const std::string& line, const TeraAuto* speedup, std::vector<int>* keys) const {
    TeraScanGraph graph(TeraScanGraph::CHAR_POSITIONS, line.c_str(), 255, 2000, 0, -1);
    // Either automaton was made from the heap, so the infos in its results are word ids. With
    // neither at hand the TeraEdit scans the line itself, splitting it at the additional
    // separators.
    const TeraAuto* scanner = autoStruct ? autoStruct : speedup;
    if (scanner) {
        if (scanner->scan(&graph, TeraEval::ENTRY, NO_GLOB | 0x2000, 0, 100,
                          static_cast<const char*>(addSeps)) < 0)
            return ace_check_failed(
                __FILE__, __LINE__,
                "scan_auto->scan(&multiwords_graph, TeraEval::ENTRY, opts, 0, 100, addSeps)", -1, -1);
    } else if (editStruct->scan_sep(&graph, TeraEval::REDUNDANT, 1, addSeps, 100, nullptr) < 0) {
        return ace_check_failed(__FILE__, __LINE__,
                                "editStruct->scan_sep(&multiwords_graph, TeraEval::REDUNDANT, opts, "
                                "addSeps,100,nullptr)",
                                -1, -1);
    }
    for (int i = 0; i < graph.num_nodes; i++)
        for (TeraScanGraph::Edge* e = graph.nodes[i].edges; e; e = e->next) {
            // Edges that reach no further than the next node are left out, because the words of
            // the record are already among its keys. The text must also have at least twice the
            // minimum length of an additional key: with minAdd 3 a match of 5 bytes is ignored and
            // one of 6 is taken.
            if (!e->result || e->target <= i + 1) continue;
            const char* text = e->result->query_text;
            // In 64 bits: a host may give any int as the minimum.
            if (text && static_cast<int64_t>(std::strlen(text)) >= 2 * static_cast<int64_t>(minAdd))
                first_infos_of_groups(e->result, numWords, keys);
        }
    return 0;
}
