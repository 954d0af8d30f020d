// The full-text build: ID-string index, skip words, length map, partition of
// the entries into subindexes, word trees, the word index and the posting
// maps built in parallel, and the per-word document counts.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <set>
#include <unordered_map>

#include "ace/container/bulk.h"
#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "ace/core/thread.h"
#include "ace/core/time_analysis.h"
#include "ace/core/tracer.h"
#include "ace/io/file.h"
#include "dime/fulltext/fulltext.h"
#include "tera/list/index.h"
#include "tera/text/map.h"
#include "tera/transform/transform.h"

namespace {

// The entry reader, checking now and then that its ID strings name files.
class FilenameReader : public TeraReader {
  public:
    FilenameReader(TeraReader* wrapped, const char* base, AceReporter* rep)
        : wrapped(wrapped), base(base), rep(rep) {}
    // Passes the wrapped reader's result through unchanged. The file check costs a disk lookup, so
    // it runs for the first non-empty string and then for every hundredth one: numbers 0, 100, 200
    // and so on. A failed check gives a warning and the entry is still handed out.
    int next(char** string, unsigned* info, int64_t* location) override {
        const int rc = wrapped->next(string, info, location);
        if (rc > 0 && *string && **string && (calls++ % 100) == 0 && base) {
            std::string id = *string;
            // An ID may carry a suffix after the last '#', which is not part of the file name:
            // "corpus#120" is looked up as "corpus".
            const size_t hash = id.rfind('#');
            if (hash != std::string::npos) id.resize(hash);
            // An id that leaves the base directory is not even looked up.
            if (!dime_fulltext_safe_id(id) || !AceFile::exists((std::string(base) + "/" + id).c_str()))
                AceReporter::warning(rep, "[Fulltext] Expected valid filename but got '%s'\n", *string);
        }
        return rc;
    }
    int rewind() override {
        // Restarting the count makes a second pass check the same strings as the first.
        calls = 0;
        return wrapped->rewind();
    }
    int64_t size() override { return wrapped->size(); }

  private:
    TeraReader* wrapped;
    // Not owned. A null base turns the file check off.
    const char* base;
    AceReporter* rep;
    int64_t calls = 0;
};

// The entries of the ID-string index in entry order, the entry as info.
class EntrySource : public TeraReader {
  public:
    EntrySource(const TeraAuto* ids, uint32_t count) : ids(ids), count(count) {}
    // Starts at entry 1, so entry 0 is not handed out. The string lives in lat and is released by
    // the next call, so a caller that needs it longer must copy it. An entry without a string is
    // given as an empty one, which keeps the entry numbers in step.
    int next(char** string, unsigned* info, int64_t* location) override {
        if (next_entry >= count) return 0;
        lat.free_all();
        char* s = ids->get_entry(static_cast<int>(next_entry), &lat);
        *string = s ? s : const_cast<char*>("");
        *info = next_entry;
        if (location) *location = next_entry;
        ++next_entry;
        return 1;
    }
    int rewind() override {
        next_entry = 1;
        return 0;
    }
    // The entries are 1 to count - 1. The test for 0 keeps the unsigned subtraction from wrapping
    // around.
    int64_t size() override { return count ? count - 1 : 0; }

  private:
    const TeraAuto* ids;
    uint32_t count;
    uint32_t next_entry = 1;
    AceAttach lat;
};

// The words of one subindex with their posting lists, in key order.
using WordTree = std::unordered_map<std::string, std::vector<uint32_t>>;
using SortedWords = std::vector<WordTree::value_type*>;

// Returns pointers into the tree, so the tree must outlive the result and lose no element
// meanwhile. Sorting by key makes the word numbers independent of the hash order, which may differ
// between runs or libraries.
SortedWords sorted_words(WordTree* tree) {
    SortedWords out;
    out.reserve(tree->size());
    for (auto& kv : *tree) out.push_back(&kv);
    std::sort(out.begin(), out.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    return out;
}

// The words of all subindexes as (word, info) entries: subindex by subindex,
// each in key order, the local word numbers from 1.
class InfoTreeReader : public TeraReader {
  public:
    InfoTreeReader(const std::vector<SortedWords>* trees, uint32_t subindex_bits)
        : trees(trees), bits(subindex_bits) {}
    // Packs the subindex number into the top bits of the info and the local word number into the
    // rest. With 2 bits, the third word of subindex 1 gets (1 << 30) | 3 = 1073741827. With 0 bits
    // the shift would be by 32, which is undefined for a 32-bit value, so the local number stands
    // alone.
    int next(char** string, unsigned* info, int64_t* location) override {
        // A loop and not a single step, because several subindexes in a row may hold no words.
        while (s < trees->size() && local >= (*trees)[s].size()) {
            s++;
            local = 0;
        }
        if (s >= trees->size()) return 0;
        // The increment comes before the info is formed below, so the first word of a subindex has
        // number 1.
        const auto* kv = (*trees)[s][local++];
        *string = const_cast<char*>(kv->first.c_str());
        *info = bits ? (static_cast<uint32_t>(s) << (32 - bits)) | static_cast<uint32_t>(local)
                     : static_cast<uint32_t>(local);
        if (location) *location = 0;
        return 1;
    }
    int rewind() override {
        s = 0;
        local = 0;
        return 0;
    }

  private:
    const std::vector<SortedWords>* trees;
    uint32_t bits;
    size_t s = 0;
    size_t local = 0;
};

// The posting lists of one subindex (key = local word number).
struct BulkListArr {
    // Slot 0 stays null because local word numbers start at 1. The lists belong to the AceBulk
    // they were allocated from.
    std::vector<AceBulk::List*> lists;
};

// A null path or a file that cannot be opened yields no lines, the same as an empty file. Both
// '\n' and '\r' are cut from the end, so files with either line ending give the same words. Blank
// lines are kept for the caller to deal with.
std::vector<std::string> read_word_file(const char* path) {
    std::vector<std::string> lines;
    FILE* f = path ? std::fopen(path, "r") : nullptr;
    if (!f) return lines;
    std::vector<char> buffer(100000);
    while (std::fgets(buffer.data(), static_cast<int>(buffer.size()), f)) {
        std::string line(buffer.data());
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        lines.push_back(line);
    }
    std::fclose(f);
    return lines;
}

}  // namespace

// Collects skip words from two sources. With a threshold of 1 to 99 it reads the whole reader
// once, counts the entries each word occurs in and takes the words above the limit; with other
// values the reader is not advanced. Then the words of skip_file are added. Words of noskip_file
// are kept out of both. Returns the sum of the entry counts, or 0 without counting, and throws if
// the reader fails.
int64_t fill_skip_words(std::map<std::string, int64_t>* skip_tree, DimeFulltextReader* reader, int threshold,
                        const char* skip_file, const char* noskip_file, const char* export_file,
                        AceReporter* rep, int64_t* records_out) {
    // Holds keys made by key_of, the form in which words are compared with last_key below.
    std::map<std::string, bool> noskip;
    if (noskip_file)
        for (const std::string& line : read_word_file(noskip_file))
            noskip[reader->key_of(line.c_str())] = true;
    struct Stat {
        int32_t occurrences = 0;
        int32_t entries = 0;
        // The entry that last counted this word. It starts at -1 so that the first occurrence
        // differs from it. One number is enough because the words of an entry arrive together.
        int32_t last = -1;
    };
    std::unordered_map<std::string, Stat> stats;
    const bool counting = threshold > 0 && threshold < 100;
    uint64_t records = 0;
    if (counting) {
        char* w = nullptr;
        unsigned posting = 0;
        int64_t sub = 0;
        for (;;) {
            const int rc = reader->next(&w, &posting, &sub);
            if (rc == 0) break;
            if (rc < 0)
                throw AceException(
                    "Could not read next word from fulltexts. Maybe some files names or paths are wrong.");
            // Progress output is controlled by a trace flag. The counters are static and so run on
            // over later builds in the same process; a line is printed at most about every 200
            // milliseconds.
            if (const int every = ACE_TRACE("TERA_PROGRESS"); every > 0) {
                static std::atomic<int64_t> counted{0};
                static std::atomic<int64_t> last_report{0};
                if (++counted % every == 0) {
                    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now().time_since_epoch())
                                            .count();
                    if (now - last_report.load() > 200) {
                        last_report = now;
                        AceReporter::printf(rep, "Counting words: %lld words read",
                                            static_cast<long long>(counted.load()));
                    }
                }
            }
            Stat& st = stats[reader->last_key()];
            st.occurrences++;
            // Raises the entry count once per entry, however often the word occurs in it.
            if (st.last != reader->last_entry) {
                st.entries++;
                st.last = reader->last_entry;
            }
        }
        // After the pass last_entry is the number of entries read. The product is formed in 64
        // bits to avoid overflow and the division rounds down: 20 entries at 30 percent give a
        // limit of 6. The comparison below is strict, so a word in 6 entries is kept and one in 7
        // becomes a skip word.
        records = static_cast<uint64_t>(reader->last_entry) * static_cast<uint64_t>(threshold) / 100;
        long long total = 0;
        for (const auto& kv : stats) {
            const bool kept = noskip.count(kv.first) != 0;
            if (!kept) total += kv.second.entries;
            if (!kept && static_cast<uint64_t>(kv.second.entries) > records)
                (*skip_tree)[kv.first] = kv.second.entries;
        }
        AceReporter::printf(rep, "Total Number of Index Words: %lld", total);
    }
    // Written before skip_file is merged in, so the export has the detected words without those
    // that come from the file.
    if (export_file) {
        AceFile out;
        if (out.build(export_file, rep) == 0) {
            for (const auto& kv : *skip_tree) out.put_line(kv.first.c_str());
            out.close();
        }
    }
    if (skip_file)
        for (const std::string& line : read_word_file(skip_file)) {
            if (line.empty()) continue;
            const std::string key = reader->key_of(line.c_str());
            // The noskip list wins over the skip file when a word is in both.
            if (noskip_file && noskip.count(key)) continue;
            // A word already detected keeps its count. A new one gets the count from the pass, or
            // 0 if it did not occur or nothing was counted.
            if (!skip_tree->count(key)) {
                auto st = stats.find(key);
                (*skip_tree)[key] = st == stats.end() ? 0 : st->second.entries;
            }
        }
    if (records_out) *records_out = static_cast<int64_t>(records);
    AceReporter::printf(rep, "Skip Word Threshold %d%% (%d records)\n", threshold, static_cast<int>(records));
    AceReporter::printf(rep, "Number of Skip Words %d\n", static_cast<int>(skip_tree->size()));
    // Without a counting pass each count in the tree that came from the file is 0, so there is
    // nothing to sum or list.
    if (!counting) return 0;
    long long sum = 0;
    for (const auto& kv : *skip_tree) {
        if (kv.second > 0)
            AceReporter::printf(rep, "Skip Word: '%s' appeared in %lld records", kv.first.c_str(),
                                static_cast<long long>(kv.second));
        else
            AceReporter::printf(rep, "Skip Word '%s' from Skip Words File did not appear", kv.first.c_str());
        sum += kv.second;
    }
    AceReporter::printf(rep, "Total count of all Skip Words %lld\n", sum);
    AceReporter::printf(rep, "Number of different words %d\n", static_cast<int>(stats.size()));
    return sum;
}

namespace {

// The phonetic forms of the words handed out by a word reader, each word
// once, with its singleIndex entry as info.
class TransReader : public TeraReader {
  public:
    TransReader(TeraReader* words, const TeraAuto* single, const TeraTransform* trafo)
        : words(words), single(single), trafo(trafo) {}
    // Loops until it finds a word that gives a new entry and a non-empty code. The string it
    // returns lives in lat until the next call.
    int next(char** string, unsigned* info, int64_t* location) override {
        for (;;) {
            char* w = nullptr;
            unsigned wi = 0;
            int64_t loc = 0;
            const int rc = words->next(&w, &wi, &loc);
            if (rc <= 0) return rc;
            const int entry = single->lookup(w);
            // The same word may come from several subindexes but has one entry in singleIndex. The
            // set drops the repeats, as well as words the index does not know.
            if (entry <= 0 || !seen.insert(entry).second) continue;
            lat.free_all();
            char* code = const_cast<TeraTransform*>(trafo)->code(w, &lat);
            if (!code || !*code) continue;
            // A code may hold alternatives separated by '|'; the first one is used.
            // TransAliasReader cuts in the same way, so words and aliases meet in the same form.
            if (char* bar = std::strchr(code, '|')) *bar = 0;
            *string = code;
            *info = static_cast<unsigned>(entry);
            if (location) *location = ++running;
            return 1;
        }
    }
    int rewind() override {
        // Without clearing the set a second pass would find every word already seen and return
        // nothing.
        seen.clear();
        running = 0;
        return words->rewind();
    }

  private:
    TeraReader* words;
    const TeraAuto* single;
    const TeraTransform* trafo;
    std::set<int> seen;
    int64_t running = 0;
    AceAttach lat;
};

}  // namespace

// The pairs of an alias reader in their phonetic forms.
class TransAliasReader : public TeraAliasReader {
  public:
    TransAliasReader(TeraAliasReader* wrapped, TeraTransform* trafo) : wrapped(wrapped), trafo(trafo) {}
    // Replaces both strings of the pair by their codes and leaves penalty and location as the
    // wrapped reader set them. The codes stay valid until the next call frees lat. A word without
    // a code becomes a null pointer.
    int next_alias(char** to, char** alias, int* penalty, int64_t* location) override {
        const int rc = wrapped->next_alias(to, alias, penalty, location);
        if (rc <= 0) return rc;
        lat.free_all();
        for (char** s : {to, alias})
            if (*s) {
                char* code = trafo->code(*s, &lat);
                if (code)
                    if (char* bar = std::strchr(code, '|')) *bar = 0;
                *s = code;
            }
        return rc;
    }
    int rewind() override { return wrapped->rewind(); }

  private:
    TeraAliasReader* wrapped;
    TeraTransform* trafo;
    AceAttach lat;
};

// Needs a finished singleIndex, because the entry numbers found there become the infos of
// phonIndex. Looking up a phonetic form therefore leads to the words that share it, and from there
// to their postings.
int DimeFulltext::make_phonetic(TeraReader* words, int auto_opts, TeraAliasReader* aliases,
                                AceReporter* rep) {
    if (phonIndex.init(phonetics->use_field_map() ? singleIndex.get_map() : nullptr, nullptr) < 0)
        return ACE_FAILED("phonIndex.init(map, nullptr)", -1);
    TransReader reader(words, &singleIndex, phonetics.get());
    std::unique_ptr<TransAliasReader> trans_aliases;
    if (aliases) {
        // The alias pairs were already read while singleIndex was built, so they have to start
        // over.
        aliases->rewind();
        trans_aliases = std::make_unique<TransAliasReader>(aliases, phonetics.get());
    }
    if (phonIndex.make(&reader, nullptr, 100, auto_opts, rep, trans_aliases.get(), nullptr) < 0)
        return ACE_FAILED("phonIndex.make(&trans_reader, phon_map, 100, options, rep, &trans_areader)", -1);
    // Set after the index has been built, so a failed build does not leave the flag behind.
    flags |= PHONETIC;
    return 0;
}

// Orders the entries by length and cuts that order into subindexes, so that short entries share
// one with few position bits and long ones get more. A posting has 32 bits for both document and
// position. Returns the number of subindexes, or -1 if an entry leaves no room or there would be
// more than kFulltextMaxSubindexes.
int DimeFulltext::determine_partition(uint32_t k, int word_limit, std::vector<int32_t>* rank_of_entry) {
    AceTimeSection section("Determine Partition", 0);
    own_ranks.resize(k);
    for (uint32_t i = 0; i < k; i++) own_ranks[i] = static_cast<int32_t>(i);
    // The stable sort keeps entries of equal length in entry order, so the partition is
    // reproducible. Entry 0, with length 0, stays at rank 0, and the loop below starts at rank 1.
    std::stable_sort(own_ranks.begin(), own_ranks.end(),
                     [this](int32_t a, int32_t b) { return length_map[a] < length_map[b]; });
    // Points into own_ranks, which must not be resized afterwards.
    rank_to_entry = own_ranks.data();
    rank_of_entry->assign(k, 0);
    // Builds the inverse of own_ranks, from entry to rank, which the reader needs to place an
    // entry in its subindex.
    for (uint32_t r = 0; r < k; r++)
        (*rank_of_entry)[static_cast<size_t>(own_ranks[r])] = static_cast<int32_t>(r);
    flags |= PERMUTED;
    std::vector<uint32_t> sizes;
    // State of the greedy pass: d is the position bits of the open subindex, kk the entries in it
    // and l its number counted from 1. A turn of the loop either takes an entry, widens d or
    // closes the subindex, and i moves on only when an entry is taken.
    int d = 4;
    int64_t kk = 0;
    int l = 1;
    for (uint32_t i = 1; i < k;) {
        int64_t e = length_map[own_ranks[i]];
        if (word_limit > 0 && e > word_limit) e = word_limit;
        // Bits left for the document after the positions and the subindex number. For d = 21 and l
        // = 1 this is 32 - 21 - 1 = 10, so the subindex takes up to 1023 entries; for l = 2 it is
        // 9, which means 511.
        const int room = 32 - d - dime_bitlen(static_cast<uint64_t>(l));
        if (room > 0 && kk < (int64_t{1} << room) - 1) {
            if (e > (int64_t{1} << d) - 1) {
                // One more position bit is possible while kk + 1 documents still fit in the
                // remaining bits. With kk = 1000 the documents need 10 bits, so d may grow to 22.
                if (d < 32 - dime_bitlen(static_cast<uint64_t>(kk + 1))) {
                    d++;
                } else {
                    if (kk < 1) return -1;
                    // The entry taken last moves into the new subindex: the old size is one less
                    // and the new count starts at 1, so the sum of the sizes stays right.
                    sizes.push_back(static_cast<uint32_t>(kk - 1));
                    l++;
                    d = dime_bitlen(static_cast<uint64_t>(e));
                    kk = 1;
                }
            } else {
                kk++;
                i++;
            }
        } else {
            // No entry was taken, so the entry at hand does not fit even into a fresh subindex,
            // and going on would loop without progress.
            if (kk < 1) return -1;
            sizes.push_back(static_cast<uint32_t>(kk));
            l++;
            d = dime_bitlen(static_cast<uint64_t>(e));
            kk = 0;
        }
        // Checked in the loop to stop early; the check after it covers the last subindex, which is
        // added there.
        if (sizes.size() > static_cast<size_t>(kFulltextMaxSubindexes)) return -1;
    }
    sizes.push_back(static_cast<uint32_t>(kk));
    if (sizes.size() > static_cast<size_t>(kFulltextMaxSubindexes)) return -1;
    // The members for the partition are replaced once the limits have been met. The descriptors
    // are derived from them and must be rebuilt after each change.
    subindex_size = sizes;
    num_subindexes = static_cast<uint32_t>(sizes.size());
    rebuild_descriptors();
    return static_cast<int>(num_subindexes);
}

// Fills in a default reporter and requires a file location unless src_transform is set, then hands
// over to make_internal.
int DimeFulltext::make(TeraReader* reader, int make_opts, TeraAliasReader* aliases, AceReporter* rep) {
    if (!reader) return ACE_FAILED("reader", 0);
    if (!rep) rep = AceReporter::follow_default();
    if ((!file_loc || !*file_loc) && !src_transform)
        throw AceException("(E) Error: No file location for fulltext resources defined.");
    return make_internal(reader, make_opts, aliases, rep);
}

// The order of steps is fixed by what each needs: IDs give the entry numbers, a first pass over
// the texts gives skip words and lengths, the lengths decide the partition, and a second pass
// distributes the words. Returns the size of the entry range, which includes entry 0.
int DimeFulltext::make_internal(TeraReader* entries, int make_opts, TeraAliasReader* aliases,
                                AceReporter* rep) {
    const int word_limit = get_trace_flag("FULLTEXT_WORD_LIMIT");
    const TeraMap* map = singleIndex.get_map();
    AceReporter::ptotal(rep, 110, "Making Fulltext Index");
    const char* open_section = nullptr;
    // Closes the section still open before starting the next, so the steps below need to name only
    // their own start.
    auto section = [&](long long weight, const char* title) {
        if (open_section) AceReporter::pstop(rep, open_section);
        open_section = title;
        AceReporter::psect(rep, weight, title);
    };
    // Separator table: the blank and the punctuation the map reads as one.
    own_separators.assign(256, 0);
    dime_fulltext_separator_table(map, add_sep, own_separators.data());
    separators = own_separators.data();

    section(20, "Making ID-String Index");
    // With a source transform the IDs need not be file names, so the check is switched off by a
    // null base.
    FilenameReader names(entries, src_transform ? nullptr : file_loc, rep);
    // Reads the caller's entries. From here on the texts are reached through source, which asks
    // idIndex for the ID of each entry.
    if (idIndex.make(&names, nullptr, 100, TeraAuto::REVERSE, rep, nullptr, nullptr) < 0)
        return ACE_FAILED("rc = idIndex.make(&fulltext_reader, nullptr, 100, TeraAuto::REVERSE, rep)", -1);
    const AceIdMap* ids = idIndex.get_info_handle();
    const uint32_t k = ids ? ids->numKeys : 0;
    num_entries = k;
    EntrySource source(&idIndex, k);

    // Multi-word alias phrases: the first string of a pair, or the second
    // when the first is missing, when it holds a blank.
    std::unique_ptr<TeraAuto> multi_scanner;
    if (aliases) {
        std::set<std::string> phrases;
        char* to = nullptr;
        char* alias = nullptr;
        while (aliases->next_alias(&to, &alias, nullptr, nullptr) > 0) {
            if (!alias) return ACE_FAILED("get_multiword_aliases(areader, &multi_tree, sep)", -1);
            const char* s = to && *to ? to : alias;
            if (std::strchr(s, ' ')) phrases.insert(s);
        }
        // The pairs are needed again from the start when singleIndex is built.
        aliases->rewind();
        if (!phrases.empty()) {
            multi_scanner = std::make_unique<TeraAuto>(map, nullptr);
            TeraListReader phrase_reader(std::vector<std::string>(phrases.begin(), phrases.end()));
            if (multi_scanner->make(&phrase_reader, map, 100, TeraAuto::NO_INFO, AceReporter::null(), nullptr,
                                    nullptr) < 0)
                return ACE_FAILED(
                    "multi_scanner->make(&tree_reader, norm_map, 100, TeraAuto::NO_INFO, "
                    "AceReporter::null())",
                    -1);
        }
    }

    section(45, "Making Skip Word Structure");
    own_length.assign(k, 0);
    length_map = own_length.data();
    // A provisional single subindex over the whole range, because the first pass must run before
    // the lengths for the real partition are known.
    subindex_size.assign(1, k);
    num_subindexes = 1;
    subindex_bits = 0;
    flags &= ~PERMUTED;
    rank_to_entry = nullptr;
    rebuild_descriptors();
    DimeFulltextReader ftreader(map, file_loc, ignore, &source, &subindexes, rep, src_transform.get(),
                                add_sep, add_len, length_map, k, word_limit);
    if (make_opts & 1) {
        plainText = std::make_unique<TeraIndex>();
        ftreader.set_plain_text(plainText.get(), max_stored > 0 ? int64_t{max_stored} * 1024 : 0);
        flags |= TEXTS;
    }
    section(50, "Filling Skip Words");
    std::map<std::string, int64_t> skip_tree;
    skip_total =
        fill_skip_words(&skip_tree, &ftreader, skip, skip_words, no_skip_words, skip_words_export, rep);
    if (skip_total < 0)
        return ACE_FAILED(
            "total_skip = fill_skip_words(&skip_words, &ftreader, skipThreshold, skipFile, "
            "noskipFile, skipExport, rep)",
            -1);
    ftreader.set_skip_words(&skip_tree);
    // The exact opposite of the counting condition in fill_skip_words: there the counting pass has
    // filled the lengths already, here a separate pass does nothing else.
    if (skip < 1 || skip > 99) {
        section(60, "Filling Length Map");
        char* w = nullptr;
        unsigned p = 0;
        int64_t sub = 0;
        while (ftreader.next(&w, &p, &sub) != 0) {
        }
    }
    avg_length =
        ftreader.last_entry > 0 ? static_cast<uint32_t>(ftreader.length_total / ftreader.last_entry) : 0;
    ftreader.rewind();
    // Set after the rewind, so the first pass ran without the alias phrases and they take part in
    // the distribution.
    ftreader.set_multi_scanner(multi_scanner.get());

    // Subindexes.
    std::vector<int32_t> rank_of_entry;
    int64_t m = ftreader.length_max;
    if (word_limit > 0 && m > word_limit) m = word_limit;
    const int pos_bits = 32 - dime_bitlen(k);
    // A single subindex is enough when the longest entry fits beside the document bits. With k =
    // 1000 the documents take 10 bits and the positions 22, so entries of up to 4194302 words
    // pass.
    if (k < 16777215u && m < (int64_t{1} << pos_bits) - 1) {
        subindex_size.assign(1, k);
        num_subindexes = 1;
        rebuild_descriptors();
        AceReporter::printf(rep, "Single subindex configured");
    } else {
        section(65, "Determining Index Partition");
        if (determine_partition(k, word_limit, &rank_of_entry) < 0) {
            AceReporter::printf(rep, "(E) Error: the fulltext collection needs more than %d subindexes",
                                kFulltextMaxSubindexes);
            return ACE_FAILED("num_subindexes = determine_partition(K, ftreader, word_limit)", -1);
        }
        ftreader.set_partition(&subindex_size, &rank_of_entry);
        AceReporter::printf(rep, "%d subindexes configured", static_cast<int>(num_subindexes));
    }
    AceReporter::printf(rep, "Building Fulltext Index");
    // Bits for the highest subindex number: 5 subindexes have numbers up to 4 and need 3 bits.
    subindex_bits = num_subindexes == 1 ? 0 : static_cast<uint32_t>(dime_bitlen(num_subindexes - 1));
    const int auto_opts = (make_opts & 6) ? TeraAuto::BIDIRECT : 0;

    section(80, "Distributing Strings");
    ftreader.set_fetch(0);
    std::vector<WordTree> trees(num_subindexes);
    {
        char* w = nullptr;
        unsigned posting = 0;
        int64_t sub = 0;
        for (;;) {
            const int rc = ftreader.next(&w, &posting, &sub);
            if (rc == 0) break;
            if (rc < 0) continue;
            if (sub < 0 || sub >= static_cast<int64_t>(num_subindexes)) continue;
            std::vector<uint32_t>& list = trees[static_cast<size_t>(sub)][ftreader.last_key()];
            // Drops a posting equal to the one just stored, so a word reported twice in a row at
            // the same place counts once.
            if (list.empty() || list.back() != posting) list.push_back(posting);
        }
    }
    std::vector<SortedWords> sorted;
    for (WordTree& t : trees) {
        // The local word number must fit in the bits left beside the subindex number. With 3
        // subindex bits that leaves 29, so a subindex must stay below 536870911 words.
        if (t.size() >= (size_t{1} << (32 - subindex_bits)) - 1)
            return ACE_FAILED("words of a subindex fit the word infos", static_cast<long long>(t.size()));
        sorted.push_back(sorted_words(&t));
    }

    section(100, "Building Fulltext Index Automaton");
    InfoTreeReader tree_reader(&sorted, subindex_bits);
    if (singleIndex.make(&tree_reader, nullptr, 100, auto_opts, rep, aliases, nullptr) < 0)
        return ACE_FAILED("singleIndex.make(&tree_reader, nullptr, 100, options, rep, areader, nullptr)", -1);
    // Owns the posting lists and so has to live until the maps have been built from them.
    AceBulk bulk(100000 / 4);
    std::vector<BulkListArr> arrays(num_subindexes);
    for (uint32_t s = 0; s < num_subindexes; s++) {
        BulkListArr& a = arrays[s];
        a.lists.assign(sorted[s].size() + 1, nullptr);
        size_t local = 0;
        // Walks the same sorted order as InfoTreeReader, so the number counted here equals the
        // local number in the word's info. Changing one order without the other would link words
        // to foreign postings.
        for (auto* kv : sorted[s]) {
            ++local;
            AceBulk::List* l = bulk.alloc(static_cast<int>(kv->second.size()));
            std::copy(kv->second.begin(), kv->second.end(), l->values);
            a.lists[local] = l;
            // Frees the postings right after copying, which keeps the two copies from existing in
            // full side by side. The keys stay, as the phonetic build reads them again.
            std::vector<uint32_t>().swap(kv->second);
        }
    }
    infoHandle.reset(new AceIdMap[num_subindexes]);
    // Elements are int and not bool: threads write neighbouring elements at the same time, and a
    // packed vector<bool> would make them share a byte.
    std::vector<int> failed(num_subindexes, 0);
    try {
        // Each call touches only its own input, output and failure flag, so the number of threads
        // does not change the result.
        AceParallel<BulkListArr, AceIdMap, int>::map(
            arrays.data(), infoHandle.get(), num_subindexes, nullptr, nullptr,
            [&failed](BulkListArr& in, AceIdMap& out, int&, int64_t i) {
                if (out.build(static_cast<unsigned>(in.lists.size()), in.lists.data(), nullptr) < 0)
                    failed[static_cast<size_t>(i)] = 1;
            },
            get_trace_flag("NUM_THREADS_FULLTEXT_MAKE"), AceReporter::null());
    } catch (const std::exception&) {
        return ACE_FAILED("AceParallel<BulkListArr, AceIdMap, int>::map", -1);
    }
    for (int f : failed)
        if (f) return ACE_FAILED("infoHandle[i].build(lists)", -1);
    if (phonetics) {
        section(110, "Building Transformed Index Automaton");
        AceReporter::printf(rep, "Making Transformed Index");
        tree_reader.rewind();
        if (make_phonetic(&tree_reader, auto_opts, aliases, rep) < 0)
            return ACE_FAILED("phonIndex.make(&trans_reader, ...)", -1);
    }

    // The pointers go before the trees they point into.
    sorted.clear();
    trees.clear();

    // Documents per word.
    const AceIdMap* words = singleIndex.get_info_handle();
    const unsigned w_count = words && singleIndex.get_forward() ? words->numKeys : 0;
    own_docs.assign(w_count, 0);
    // Counts changes of the entry along the postings, which works because the postings of a
    // document are adjacent: entries 3, 3, 5 give 2. As prev starts at 0, entry 0 adds nothing. A
    // posting of 0 ends the list.
    for (unsigned w = 0; w < w_count; w++) {
        uint32_t prev = 0;
        int32_t n = 0;
        for_each_posting_list(w, [&](unsigned s, const unsigned* postings, unsigned count) {
            for (unsigned i = 0; i < count && postings[i]; i++) {
                const uint32_t e = subindexes[s].entry_of(postings[i]);
                if (e != prev) n++;
                prev = e;
            }
        });
        own_docs[w] = n;
    }
    word_docs = own_docs.data();
    num_word_docs = w_count;
    // Documents per phonetic form, given to every word of the form.
    if (phonetics && phonIndex.get_info_handle()) {
        phon_docs.assign(w_count, 0);
        const AceIdMap* forms = phonIndex.get_info_handle();
        for (unsigned p = 0; p < forms->numKeys; p++) {
            const unsigned* members = nullptr;
            const unsigned nm = forms->get(p, &members);
            if (!nm) continue;
            // Words of one form can occur in the same document, so their counts cannot be added.
            // The entries are gathered, sorted and made unique instead.
            std::vector<uint32_t> entries;
            for (unsigned k = 0; k < nm; k++)
                for_each_posting_list(members[k], [&](unsigned s, const unsigned* postings, unsigned count) {
                    for (unsigned i = 0; i < count; i++)
                        if (postings[i]) entries.push_back(subindexes[s].entry_of(postings[i]));
                });
            std::sort(entries.begin(), entries.end());
            entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
            // After sorting, entry 0 can only be in front; it is no document and is taken off.
            const int32_t n =
                static_cast<int32_t>(entries.size()) - (!entries.empty() && entries[0] == 0 ? 1 : 0);
            for (unsigned k = 0; k < nm; k++)
                if (members[k] < w_count) phon_docs[members[k]] = n;
        }
    }
    if (open_section) AceReporter::pstop(rep, open_section);
    return static_cast<int>(k);
}
