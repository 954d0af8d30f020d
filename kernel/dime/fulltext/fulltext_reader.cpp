// The document reader of the full-text build: fetching documents from files
// beneath file_loc, from offsets into files of 0-separated texts or from a
// source transformation; white-space normalisation; words with their posting
// values, skip words and the parts split at additional separators.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "ace/core/tracer.h"
#include "dime/fulltext/fulltext.h"
#include "tera/compare/eval.h"
#include "tera/list/index.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"
#include "tera/text/map.h"
#include "tera/text/utf8.h"
#include "tera/transform/transform.h"

// Fills table, 256 flags indexed by byte, with the bytes that end a word. A candidate counts when
// the map gives it the same token as a blank, so the map decides whether, for instance, '-' cuts a
// word. map must not be null; add_sep may be.
void dime_fulltext_separator_table(const TeraMap* map, const char* add_sep, uint8_t* table) {
    // The 22 characters that separate words when the map reads them as a blank.
    static const char candidates[] = "\"+-.!;:,()<>{}[]\\|#@%&";
    std::memset(table, 0, 256);
    const uint8_t blank = ' ';
    table[blank] = 1;
    for (const char* c = candidates; *c; c++)
        if (map->token_map[static_cast<uint8_t>(*c)] == map->token_map[blank])
            table[static_cast<uint8_t>(*c)] = 1;
    // Additional separators stay inside the word here, even where the map reads them as a blank:
    // next() delivers the whole word first and then its parts. This loop has to come last, or the
    // candidates would set the flags again.
    if (add_sep)
        for (const char* c = add_sep; *c; c++) table[static_cast<uint8_t>(*c)] = 0;
}

// A purely textual test of a relative path, part by part between the slashes. 'a/../b' is refused
// because one part is exactly '..', while 'a..b/c' passes. An empty id, a leading '/' and an
// embedded 0 byte are refused as well; links on disk are not looked at here.
bool dime_fulltext_safe_id(const std::string& id) {
    if (id.empty() || id[0] == '/' || id.find('\0') != std::string::npos) return false;
    size_t start = 0;
    for (;;) {
        const size_t slash = id.find('/', start);
        const std::string part =
            id.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part == "..") return false;
        if (slash == std::string::npos) return true;
        start = slash + 1;
    }
}

namespace {

// Opens rel beneath dir into *file when it is a safe identifier. 0, or -1.
int open_beneath(const AceDirectory& dir, const std::string& rel, AceReadFile* file) {
    // Callers test for a value below 0, so a refused id and a failed open look the same to them.
    if (!dime_fulltext_safe_id(rel)) return -1;
    return dir.open_beneath(rel.c_str(), file);
}

}  // namespace

// One open file of concatenated texts, read through a window of 409600
// bytes, so that consecutive texts cost no system call of their own.
struct DimeFulltextReader::Cached {
    AceReadFile file;
    // The value of use_counter at the latest access, by which read_concatenated() picks the files
    // to close.
    int64_t last_use = 0;
    int64_t size = -1;
    std::vector<char> window;
    int64_t start = 0;   // file position of window[0]
    int64_t length = 0;  // valid bytes of the window
    // The bytes from pos on that the window holds (loading it when pos lies
    // outside); null at the end of the file.
    const char* at(int64_t pos, int64_t* n) {
        // The window covers start up to, but not including, start + length, so a length of 0
        // forces a read. The new window begins at pos itself: checking the byte at 499999 loads
        // the window from there, and the text at 500000 is then served from memory. A returned
        // pointer is good until the next reload.
        if (pos < start || pos >= start + length) {
            window.resize(409600);
            const int64_t got = file.read_at(window.data(), static_cast<int64_t>(window.size()), pos);
            start = pos;
            // A read error leaves the window empty and so looks like the end of the file.
            length = got > 0 ? got : 0;
        }
        *n = start + length - pos;
        return *n > 0 ? window.data() + (pos - start) : nullptr;
    }
};

// Without a map the identity map is used, without a file_loc the current directory. The source,
// the sub-indexes, the transformation and length_map are kept as pointers, so they must outlive
// the reader.
DimeFulltextReader::DimeFulltextReader(const TeraMap* map, const char* file_loc_, const char* ignore_,
                                       TeraReader* source,
                                       const std::vector<DimeFulltextSubindex>* subindexes, AceReporter* rep,
                                       TeraTransform* src_transform, const char* add_sep_, int add_len,
                                       int32_t* length_map, uint32_t num_entries, int word_limit)
    : map(map ? map : TeraMap::get_identity()),
      file_loc(file_loc_ ? file_loc_ : "."),
      source(source),
      subindexes(subindexes),
      rep(rep ? rep : AceReporter::follow_default()),
      src_transform(src_transform),
      add_len(add_len),
      length_map(length_map),
      num_entries(num_entries),
      word_limit(word_limit) {
    dime_fulltext_separator_table(this->map, add_sep_, word_sep);
    std::memset(add_sep, 0, sizeof add_sep);
    if (add_sep_) {
        has_add_sep = true;
        for (const char* c = add_sep_; *c; c++) {
            const uint8_t b = static_cast<uint8_t>(*c);
            // The table works on single bytes. In UTF-8 a byte from 128 on is just a piece of a
            // character, so such a separator would cut characters apart; the constructor throws
            // instead.
            if (b >= 128 && this->map->is_utf8())
                throw AceException("Can only use 7-bit ascii as additional separators in utf-8 projects\n",
                                   "code %d is not allowed: '%s%s'\n", b, c == add_sep_ ? "" : "...", c);
            add_sep[b] = 1;
        }
    }
    // Ignored extensions: lower case, commas trimmed and collapsed.
    if (ignore_) {
        std::string cur;
        for (const char* c = ignore_;; c++) {
            // The terminating 0 is handled like a comma so that the last extension is stored too,
            // and empty pieces are dropped: 'TXT,,bak,' gives txt and bak.
            if (!*c || *c == ',') {
                if (!cur.empty()) ignored.push_back(cur);
                cur.clear();
                if (!*c) break;
                continue;
            }
            cur += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
        }
    }
    // With a transformation fetch_document() returns before it needs the directory.
    if (!src_transform) dir.open(file_loc.c_str());
    // Lengths are stored plus one so that 0 can mean not yet measured. This marks entry 0 as
    // measured and without words.
    if (length_map && num_entries > 0 && length_map[0] == 0) length_map[0] = 1;
}

DimeFulltextReader::~DimeFulltextReader() {
    files.clear();
}

// The form under which a word is compared with the skip words; a word the map cannot normalise is
// its own key.
std::string DimeFulltextReader::key_of(const char* w) const {
    AceAttach lat;
    const char* n = map->normalize(w, 1, &lat);
    return n ? std::string(n) : std::string(w);
}

// The occurrences listed in the tree are taken off total_words, so a call between a full pass and
// rewind() makes last_words count the remaining words. The tree is not copied and must stay
// unchanged while the reader walks it.
void DimeFulltextReader::set_skip_words(const std::map<std::string, int64_t>* tree) {
    skip_tree = tree;
    if (tree) {
        skip_iter = tree->begin();
        for (const auto& kv : *tree) total_words -= kv.second;
    }
}

// max limits the bytes stored per text; 0 or less stores texts in full. When fetch is 0,
// next_text() reads this index back instead of asking the source.
void DimeFulltextReader::set_plain_text(TeraIndex* index, int64_t max) {
    plainText = index;
    max_bytes = max;
}

void DimeFulltextReader::set_partition(const std::vector<uint32_t>* sizes,
                                       const std::vector<int32_t>* ranks) {
    subindex_size = sizes;
    rank_of_entry = ranks;
}

// Starts another pass: the word count so far moves to last_words and the skip words will be
// delivered again. length_map keeps its values, so finish_entry() leaves lengths from an earlier
// pass alone.
int DimeFulltextReader::rewind() {
    last_words = total_words;
    total_words = 0;
    entry = 0;
    plain_next = 1;
    position = 0;
    have_text = false;
    text.clear();
    cursor = 0;
    part_queue.clear();
    part_keys.clear();
    part_next = 0;
    alias_queue.clear();
    alias_next = 0;
    cur_subindex = 0;
    cur_start = 0;
    texts_read = 0;
    if (source) source->rewind();
    if (skip_tree) skip_iter = skip_tree->begin();
    // Dropping the cached files and zeroing open_files belong together, as the limit in
    // read_concatenated() relies on the count.
    files.clear();
    open_files = 0;
    return 0;
}

// Collapses each run of blanks, tabs and newlines to one blank and removes carriage returns
// without a replacement. The blank is written when the next character arrives, so a leading run
// survives as one blank and a trailing one disappears.
void DimeFulltextReader::normalise(std::string* t) {
    std::string out;
    out.reserve(t->size());
    bool blank = false;
    for (char c : *t) {
        if (c == '\r') continue;
        if (c == ' ' || c == '\t' || c == '\n') {
            blank = true;
            continue;
        }
        if (blank) out += ' ';
        blank = false;
        out += c;
    }
    // A trailing run is dropped, so a text of white space only becomes empty.
    *t = std::move(out);
}

// Returns 1 with the text from offset up to the next 0 byte or the end of the file, or -1 after a
// warning. An offset is valid when it is 0 or directly follows a 0 byte, which catches offsets
// into the middle of a text.
int DimeFulltextReader::read_concatenated(const std::string& rel, long long offset, const char* id,
                                          std::string* out) {
    const std::string shown = file_loc + "/" + rel;
    auto it = files.find(rel);
    if (it == files.end()) it = files.emplace(rel, std::make_unique<Cached>()).first;
    Cached& c = *it->second;
    c.last_use = ++use_counter;
    if (!c.file.is_open()) {
        if (open_beneath(dir, rel, &c.file) < 0) {
            // The entry made above goes away again, so a failed name leaves nothing behind and is
            // tried afresh next time.
            files.erase(it);
            AceReporter::warning(rep, "Error making fulltext method. Cannot open file %s", shown.c_str());
            return -1;
        }
        const int64_t size = c.file.size();
        c.size = size >= 0 ? size : 0;
        c.length = 0;
        // Past 500 open files, those not used within the last 100 accesses are closed: at counter
        // 900 that means a last_use below 800. The current file carries the newest counter and
        // stays open. Closed entries remain in the map and are reopened on demand.
        if (++open_files > 500) {
            for (auto& kv : files)
                if (kv.second->file.is_open() && kv.second->last_use < use_counter - 100) {
                    kv.second->file.close();
                    kv.second->length = 0;
                    --open_files;
                }
        }
    }
    int64_t n = 0;
    if (offset > 0) {
        // An offset equal to the size is accepted and gives an empty text, provided the last byte
        // is 0.
        if (c.size < offset) {
            AceReporter::warning(rep, "Error making fulltext method. Offset %lld larger than file %s", offset,
                                 shown.c_str());
            return -1;
        }
        const char* before = c.at(offset - 1, &n);
        if (!before || *before != 0) {
            AceReporter::warning(rep, "Error making fulltext method. Corruption in file %s", shown.c_str());
            AceReporter::warning(rep, "Implausible offset %lld is not preceded by zero byte", offset);
            return -1;
        }
    }
    out->clear();
    // A text may run past the window: the bytes without a 0 are appended, and at() then loads the
    // next stretch from pos.
    for (int64_t pos = offset;;) {
        const char* bytes = c.at(pos, &n);
        if (!bytes) break;
        const char* zero = static_cast<const char*>(std::memchr(bytes, 0, static_cast<size_t>(n)));
        const int64_t take = zero ? zero - bytes : n;
        out->append(bytes, static_cast<size_t>(take));
        if (zero) break;
        pos += take;
        if (static_cast<int64_t>(out->size()) > kFulltextMaxDocumentBytes) {
            AceReporter::warning(rep, "[FulltextReader]: Text of '%s' longer than %lld bytes, cut", id,
                                 static_cast<long long>(kFulltextMaxDocumentBytes));
            out->resize(static_cast<size_t>(kFulltextMaxDocumentBytes));
            break;
        }
    }
    return 1;
}

// 1 with the text, 0 for a document that is skipped (warned), -1 for a text
// of a concatenated file that cannot be read.
int DimeFulltextReader::fetch_document(const char* id, std::string* out) {
    out->clear();
    if (src_transform) {
        AceAttach lat;
        // The transformation replaces files altogether. When it has no text for the id, the
        // document counts as read but empty.
        const char* t = src_transform->code(id, &lat);
        if (t) out->assign(t);
        return 1;
    }
    std::string rel(id);
    // The last '#' counts, so an earlier one stays part of the name. At most 18 digits are
    // accepted, which fit a 64-bit number without overflow.
    const size_t hash = rel.rfind('#');
    if (hash != std::string::npos) {
        const std::string number = rel.substr(hash + 1);
        const bool digits =
            !number.empty() && number.size() < 19 &&
            std::all_of(number.begin(), number.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
        // The tail is cut off even when it is no number: 'texts#x1' reads all of 'texts'.
        rel.resize(hash);
        if (digits) {
            if (!dime_fulltext_safe_id(rel)) {
                AceReporter::warning(rep,
                                     "[FulltextReader]: Refused document id '%s': not a relative path "
                                     "beneath the file location",
                                     id);
                return 0;
            }
            return read_concatenated(rel, std::atoll(number.c_str()), id, out);
        }
    }
    if (!dime_fulltext_safe_id(rel)) {
        AceReporter::warning(rep,
                             "[FulltextReader]: Refused document id '%s': not a relative path beneath "
                             "the file location",
                             id);
        return 0;
    }
    const std::string path = file_loc + "/" + rel;
    AceReadFile file;
    if (open_beneath(dir, rel, &file) < 0) {
        AceReporter::warning(rep, "[FulltextReader]: Could not open file '%s' for reading", path.c_str());
        return 0;
    }
    if (ACE_TRACE("LOW_IO")) file.advise_sequential();
    // Anything but a regular file gets size -1 and is skipped with a warning rather than read.
    int64_t size = file.is_regular() ? file.size() : -1;
    if (size < 0) {
        AceReporter::warning(rep, "[FulltextReader]: Failed to read from file '%s'", path.c_str());
        return 0;
    }
    if (size > kFulltextMaxDocumentBytes) {
        AceReporter::warning(rep,
                             "[FulltextReader]: File '%s' is larger than %lld bytes; only its start is read",
                             path.c_str(), static_cast<long long>(kFulltextMaxDocumentBytes));
        size = kFulltextMaxDocumentBytes;
    }
    out->resize(static_cast<size_t>(size));
    int64_t got = 0;
    // A read may deliver less than asked for, so it is repeated until size bytes are there. A file
    // that ends early counts as unreadable below and its partial text is dropped.
    while (got < size) {
        const int64_t n = file.read(out->data() + got, size - got);
        if (n <= 0) break;
        got += n;
    }
    file.close();
    if (got < size) {
        AceReporter::warning(rep, "[FulltextReader]: Failed to read from file '%s'", path.c_str());
        out->clear();
        return 0;
    }
    return 1;
}

// Loads the next document into text: 1 when there is one, 0 at the end, below 0 on an error. With
// fetch 0 and a plain text index the texts come from that index by entry number. Otherwise the
// source supplies ids, skipped documents are passed over, and the normalised text is stored in the
// index if there is one.
int DimeFulltextReader::next_text() {
    have_text = false;
    position = 0;
    text.clear();
    cursor = 0;
    if (fetch == 0 && plainText) {
        if (plain_next >= plainText->count || plain_next >= num_entries) return 0;
        entry = plain_next++;
        AceAttach lat;
        const char* t = plainText->get_line(entry, &lat);
        text.assign(t ? t : "");
        have_text = true;
        last_entry = static_cast<int32_t>(entry);
        scan_aliases();
        return 1;
    }
    for (;;) {
        char* id = nullptr;
        unsigned info = 0;
        int64_t location = 0;
        const int rc = source ? source->next(&id, &info, &location) : 0;
        if (rc <= 0) return rc;
        entry = info;
        last_entry = static_cast<int32_t>(entry);
        if (!id) id = const_cast<char*>("");
        // The extension is taken from the last path component and lowered like the ignored list,
        // so 'a.d/B.TXT' is matched as txt and a dot in a directory name does not count.
        if (!ignored.empty() && !src_transform) {
            const char* slash = std::strrchr(id, '/');
            const char* base = slash ? slash + 1 : id;
            const char* dot = std::strrchr(base, '.');
            if (dot) {
                std::string ext(dot + 1);
                for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                if (std::find(ignored.begin(), ignored.end(), ext) != ignored.end()) continue;
            }
        }
        const int got = fetch_document(id, &text);
        // have_text is still false here, so a caller that goes on after -1 gets the following
        // document.
        if (got < 0) return -1;
        if (got == 0) {
            if (plainText && entry < 0x40000000u) plainText->set_line(entry, "", 0);
            continue;
        }
        break;
    }
    normalise(&text);
    ++texts_read;
    if (plainText && entry < 0x40000000u) {
        size_t n = text.size();
        // The stored copy alone is cut; this pass still delivers words from the whole text. The
        // cut steps back over UTF-8 continuation bytes: with max_bytes 4 and 'abc' followed by a
        // two-byte character, byte 4 is that character's second half, so n becomes 3 and 'abc' is
        // stored.
        if (max_bytes > 0 && static_cast<int64_t>(n) > max_bytes) {
            n = static_cast<size_t>(max_bytes);
            if (map->is_utf8())
                while (n > 0 && (static_cast<uint8_t>(text[n]) & 0xC0) == 0x80) n--;
        }
        const std::string stored = text.substr(0, n);
        plainText->set_line(entry, stored.c_str(), static_cast<int>(stored.size()));
    }
    scan_aliases();
    have_text = true;
    return 1;
}

// Finds the phrases of multi_scanner in the text and queues them for next(), which delivers them
// before the words of the text. The number of the graph node serves as the position.
void DimeFulltextReader::scan_aliases() {
    alias_queue.clear();
    alias_next = 0;
    if (!multi_scanner || text.empty()) return;
    TeraScanGraph graph(0, text.c_str(), 255, 2000, 0, -1);
    multi_scanner->scan(&graph, TeraEval::ENTRY, TeraAutoRecall::NO_ALIAS | TeraAutoRecall::DONT_RESOLVE, 1,
                        50, nullptr, nullptr);
    // The length from an earlier pass bounds the positions: with 5 words, node 7 is put at 5.
    // While the length is still 0, last is -1 and each phrase lands at position 0.
    const int last = length_map && entry < num_entries ? length_map[entry] - 1 : 0;
    AceAttach lat;
    for (int j = 0; j < graph.num_nodes; j++)
        for (TeraScanGraph::Edge* e = graph.nodes[j].edges; e; e = e->next) {
            if (!e->result) continue;
            for (TeraCandGroup* g = e->result->groups; g; g = g->next)
                for (TeraCand* c = g->head; c; c = c->next) {
                    const char* s = c->string;
                    if (!s && c->is_unresolved()) s = multi_scanner->get_entry(c->count, &lat);
                    std::string phrase = tera_cand_text(s);
                    const size_t bar = phrase.find('|');
                    if (bar != std::string::npos) phrase.resize(bar);
                    alias_queue.emplace_back(std::move(phrase), std::max(0, std::min(j, last)));
                }
        }
}

// Records the last position plus one, so an empty document gets 1. A length is written once, and
// total and maximum change with it, so a second pass does not count an entry again.
void DimeFulltextReader::finish_entry() {
    if (!length_map || entry >= num_entries || length_map[entry] != 0) return;
    length_map[entry] = position + 1;
    length_total += position + 1;
    length_max = std::max(length_max, position + 1);
}

// Without a rank table the search goes on from the sub-index of the previous document, which needs
// ascending entries. With one, ranks can jump back, so it restarts at the first sub-index.
void DimeFulltextReader::locate_subindex() {
    if (!subindex_size || subindex_size->empty()) return;
    int64_t rank = entry;
    if (rank_of_entry && entry < rank_of_entry->size()) {
        rank = (*rank_of_entry)[entry];
        cur_subindex = 0;
        cur_start = 0;
    }
    const int last = static_cast<int>(subindex_size->size()) - 1;
    // Ranks count from 1. With sizes 3 and 2, rank 3 stays in the first sub-index and rank 4 moves
    // to the second with cur_start 3. The last sub-index takes whatever lies beyond.
    while (cur_subindex < last && cur_start + (*subindex_size)[static_cast<size_t>(cur_subindex)] < rank) {
        cur_start += (*subindex_size)[static_cast<size_t>(cur_subindex)];
        cur_subindex++;
    }
}

// Returns 1 with a word and its posting value, 0 at the end, -1 for a text that could not be read.
// Pending alias phrases and parts go first, then the skip words, then the text. *string points
// into the member word and is overwritten by the next call.
int DimeFulltextReader::next(char** string, unsigned* info, int64_t* location) {
    int at = -1;  // the position of a queued alias phrase
    for (;;) {
        if (alias_next < alias_queue.size()) {
            word = alias_queue[alias_next].first;
            at = alias_queue[alias_next++].second;
            word_key = key_of(word.c_str());
            break;
        }
        if (part_next < part_queue.size()) {
            word = part_queue[part_next];
            word_key = part_keys[part_next++];
            if (part_next == part_queue.size()) {
                part_queue.clear();
                part_keys.clear();
                part_next = 0;
            }
            break;
        }
        // The skip words come once per pass, ahead of the first document, with the value 0 and
        // without counting towards total_words.
        if (skip_tree && skip_iter != skip_tree->end()) {
            word = skip_iter->first;
            word_key = word;
            ++skip_iter;
            *string = word.data();
            *info = 0;
            if (location) *location = 0;
            return 1;
        }
        // word_limit counts the words cut from the text, skip words included; the rest of the
        // document is dropped.
        if (!have_text || cursor >= text.size() || (word_limit > 0 && words_in_text >= word_limit)) {
            // The length must be recorded before next_text() resets position and changes entry.
            if (have_text) finish_entry();
            words_in_text = 0;
            const int rc = next_text();
            if (rc == 0) {
                have_text = false;
                return 0;
            }
            if (rc < 0) return -1;
            if (fetch == 0) locate_subindex();
            continue;
        }
        while (cursor < text.size() && word_sep[static_cast<uint8_t>(text[cursor])]) cursor++;
        size_t end = cursor;
        while (end < text.size() && !word_sep[static_cast<uint8_t>(text[end])]) end++;
        // Nothing but separators was left, so the cursor is at the end and the next round loads
        // another text.
        if (end == cursor) continue;
        std::string w = text.substr(cursor, end - cursor);
        cursor = end;
        words_in_text++;
        std::string key = key_of(w.c_str());
        // Skip words take no position, so the words around one get consecutive positions.
        if (skip_tree && skip_tree->count(key)) continue;
        position++;
        // Overlong words are cut at a character boundary, and the key is made again because the
        // old one belongs to the uncut word.
        if (w.size() > static_cast<size_t>(kFulltextMaxWordBytes)) {
            size_t n = kFulltextMaxWordBytes;
            if (map->is_utf8())
                while (n > 0 && (static_cast<uint8_t>(w[n]) & 0xC0) == 0x80) n--;
            w.resize(n);
            key = key_of(w.c_str());
        }
        // The parts are queued and delivered by the following calls. position does not move for
        // them, so they share the position of the whole word.
        if (has_add_sep) {
            AceAttach lat;
            int count = 0;
            char** parts =
                collect_word_ngrams(w.c_str(), &count, add_sep, add_len, map->is_utf8() ? 1 : 0, &lat);
            for (int i = 0; i < count; i++) {
                std::string k = key_of(parts[i]);
                if (skip_tree && skip_tree->count(k)) continue;
                part_queue.emplace_back(parts[i]);
                part_keys.push_back(std::move(k));
            }
        }
        word = std::move(w);
        word_key = std::move(key);
        break;
    }
    total_words++;
    const DimeFulltextSubindex* d = subindexes && static_cast<size_t>(cur_subindex) < subindexes->size()
                                        ? &(*subindexes)[cur_subindex]
                                        : nullptr;
    int64_t rank = entry;
    if (rank_of_entry && entry < rank_of_entry->size()) rank = (*rank_of_entry)[entry];
    // The posting holds the document's number within its sub-index in the high bits and the
    // position in the low ones: with 24 position bits, word 5 of document 3 is 3 << 24 | 5. The
    // test for 32 bits avoids an undefined shift.
    const uint32_t local = static_cast<uint32_t>(rank - cur_start);
    const uint32_t pos = static_cast<uint32_t>(at >= 0 ? at : position);
    *info = d ? ((d->pos_bits >= 32 ? 0u : local << d->pos_bits) | (pos & d->pos_mask)) : pos;
    *string = word.data();
    if (location) *location = cur_subindex;
    return 1;
}
