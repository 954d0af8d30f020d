// The full-text structure: settings, stored form, cleaning, accessors, the
// count items and the display query.
#include "dime/fulltext/fulltext.h"

#include <algorithm>
#include <cstring>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "ace/core/time_analysis.h"
#include "ace/io/bounded_reader.h"
#include "ace/io/file.h"
#include "tera/list/index.h"
#include "tera/result/result.h"
#include "tera/result/teaser.h"
#include "tera/text/map.h"
#include "tera/transform/base64.h"
#include "tera/transform/transform.h"

namespace {

// count elements of T copied from the file into out; false when the file
// cannot hold them.
template <class T>
bool get_copy(AceFile* file, AceBoundedReader& in, std::vector<T>* out, int64_t count) {
    // The size test comes before anything is allocated, so a damaged count cannot ask for more
    // memory than the file could fill.
    if (count < 0 || !in.fits_at(count, static_cast<int64_t>(sizeof(T)), 8)) return false;
    out->clear();
    // A count of zero leaves out empty and touches the file no further.
    if (count == 0) return true;
    // The array may lie in tmp, which ends with this function, so the elements are copied into
    // out, which owns them from then on.
    AceAttach tmp;
    const T* p =
        static_cast<const T*>(file->get_arr_attach(count * static_cast<int64_t>(sizeof(T)), &tmp, 8));
    out->assign(p, p + count);
    return true;
}

}  // namespace

// ---- Display query ----

FulltextQuery::FulltextQuery(int mode, const DimeFulltext* structure, const TeraMap* teaser_map,
                             const char* prefix, const char* postfix, int teaser_length)
    : structure(structure), teaser(new TeraTeaser(teaser_map, prefix, postfix, teaser_length)), mode(mode) {}

FulltextQuery::~FulltextQuery() = default;

// Only mode 3 collects matches; the others return 0 and leave the teaser alone. The word is cut at
// the first bar, so "house|x" is added as "house".
int FulltextQuery::add_match(const char* text, int word, int quality) {
    if (mode != 3 || !text) return 0;
    std::string s(text);
    const size_t bar = s.find('|');
    if (bar != std::string::npos) s.resize(bar);
    return teaser->add_match(s.c_str(), word, quality, 0);
}

// Whatever cannot be resolved comes back as s itself. The caller therefore gets either its own
// pointer or text made with the arena, and must not free it.
const char* FulltextQuery::display(const char* s, AceAttach* arena) {
    if (mode == 2 || !structure || !s || !arena) return s;
    AceTimeSection teaser_section("TEASER_GENERATION", 0);
    AceTimeSection plain_section("GET_PLAIN_TEXT", 0);
    const int e = structure->entry_of_id(s);
    time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "%s", "getting string");
    // Entry 0 counts as not found, like a negative result.
    if (e <= 0) return s;
    const char* text = structure->stored_text(static_cast<unsigned>(e), arena);
    if (!text) return s;
    // Mode 0 returns the whole stored text in base64. Modes 1 and 3 both build a teaser and differ
    // in the last argument; since add_match ignores mode 1, only mode 3 brings matches along.
    if (mode == 0) return base64_encode_string(text, arena);
    if (mode == 1) return teaser->generate_teaser(text, arena, 0, 1, 1000);
    return teaser->generate_teaser(text, arena, 0, 1, -1);
}

// ---- Structure ----

DimeFulltext::DimeFulltext() {
    // A new structure starts with the location "." and one default descriptor, the same state that
    // clean() leaves.
    file_loc = mem.strdup(".", -1);
    subindexes.resize(1);
}

DimeFulltext::~DimeFulltext() {
    clean();
}

// The strings are copied into mem, so the caller may free its own afterwards. A null string leaves
// the member as it was.
int DimeFulltext::init(const TeraMap* map, const char* file_loc_, const char* phonetics_,
                       const char* skip_words_, const char* no_skip_words_, const char* skip_words_export_,
                       const char* ignore_, int skip_, int exact_result_, const char* src_transform_,
                       int max_stored_, const char* add_sep_, int add_len_) {
    skip = skip_;
    exact_result = exact_result_;
    max_stored = max_stored_;
    add_len = add_len_;
    if (singleIndex.init(map, nullptr) < 0) return ACE_FAILED("singleIndex.init(cfg, nullptr)", -1);
    src_transform.reset(src_transform_ ? TeraTransform::factory(src_transform_) : nullptr);
    phonetics.reset(phonetics_ ? TeraTransform::factory(phonetics_) : nullptr);
    if (file_loc_) file_loc = mem.strdup(file_loc_, -1);
    if (skip_words_) skip_words = mem.strdup(skip_words_, -1);
    if (no_skip_words_) no_skip_words = mem.strdup(no_skip_words_, -1);
    if (skip_words_export_) skip_words_export = mem.strdup(skip_words_export_, -1);
    if (ignore_) ignore = mem.strdup(ignore_, -1);
    if (add_sep_) add_sep = mem.strdup(add_sep_, -1);
    // The bits follow the transforms that were really made, not the names passed in. save() relies
    // on this: a set bit without its transform makes it fail.
    if (src_transform) flags |= SRC_TRANSFORM;
    if (phonetics) flags |= PHONETIC;
    return 0;
}

// Only these two settings are taken over; indexes, texts and transforms stay untouched. A null
// other is no error.
int DimeFulltext::configure(const DimeFulltext* other) {
    if (!other) return 0;
    exact_result = other->exact_result;
    flags = other->flags;
    return 0;
}

// Derives how each subindex splits a 32-bit posting into a document number (high bits) and a
// position (low bits). With doc_bits 10, pos_bits is 22, pos_mask 0x003FFFFF and doc_mask
// 0xFFC00000. It needs subindex_size, flags and rank_to_entry in place, so it runs after they are
// set.
void DimeFulltext::rebuild_descriptors() {
    subindexes.assign(subindex_size.size(), DimeFulltextSubindex());
    int64_t first = 0;
    for (size_t s = 0; s < subindex_size.size(); s++) {
        DimeFulltextSubindex& d = subindexes[s];
        d.doc_bits = dime_bitlen(subindex_size[s]);
        d.pos_bits = 32 - d.doc_bits;
        // Shifting a 32-bit value by 32 is undefined, so the case without document bits gets the
        // full mask directly.
        d.pos_mask = d.pos_bits >= 32 ? 0xFFFFFFFFu : (1u << d.pos_bits) - 1;
        d.doc_mask = ~d.pos_mask;
        // Ranks run on through the subindexes: sizes 5 and 7 give first ranks 0 and 5.
        d.first_rank = static_cast<int32_t>(first);
        d.rank_to_entry = (flags & PERMUTED) ? rank_to_entry : nullptr;
        first += subindex_size[s];
    }
}

char* DimeFulltext::get_string(unsigned info, AceAttach* lat) const {
    return lat ? idIndex.get_string(info, lat) : nullptr;
}

// Null for a missing arena, a negative entry, an index without its forward part, or an entry above
// the number of paths.
char* DimeFulltext::get_word(int entry, AceAttach* lat) const {
    if (!lat || entry < 0 || !singleIndex.get_forward() || entry > singleIndex.get_num_paths())
        return nullptr;
    return singleIndex.get_entry(entry, lat);
}

// -1 means that no plain texts are stored, which differs from 0 for an index without a word map.
int DimeFulltext::num_words() const {
    if (!plainText) return -1;
    const AceIdMap* m = singleIndex.get_info_handle();
    return m ? static_cast<int>(m->numKeys) : 0;
}

// Turns the word-to-postings lists round into entry-to-words lists. Words are visited in ascending
// order, so each list is sorted, and a word stands in it once per posting: an entry with word 2
// twice and word 9 once gets 2, 2, 9.
void DimeFulltext::build_count_items() const {
    AceTimeSection section("GENERATE_COUNT_ITEMS", 0);
    const AceIdMap* words = singleIndex.get_info_handle();
    const unsigned w_count = words ? words->numKeys : 0;
    std::vector<std::vector<unsigned>> lists(num_entries);
    for (unsigned w = 0; w < w_count; w++)
        for_each_posting_list(w, [&](unsigned s, const unsigned* postings, unsigned count) {
            for (unsigned k = 0; k < count; k++) {
                // A zero is a filler and not a posting; read_internal skips it in the same way.
                if (!postings[k]) continue;
                const unsigned e = subindexes[s].entry_of(postings[k]);
                if (e < num_entries) lists[e].push_back(w);
            }
        });
    auto map = std::make_unique<AceIdMap>();
    if (num_entries > 0) {
        AceBulk bulk(10000);
        std::vector<AceBulk::List*> ptrs(num_entries, nullptr);
        for (unsigned e = 0; e < num_entries; e++) {
            // An entry without words keeps its null pointer.
            if (lists[e].empty()) continue;
            ptrs[e] = bulk.alloc(static_cast<int>(lists[e].size()));
            std::copy(lists[e].begin(), lists[e].end(), ptrs[e]->values);
        }
        // The lists live in bulk, so the map has to be built before this block ends.
        map->build(num_entries, ptrs.data(), nullptr);
    }
    count_items = std::move(map);
}

// The first call builds the lists and pays for it; other threads calling meanwhile wait until they
// are complete. If the build throws, call_once lets the next call try again. The array stays with
// count_items, which clean() drops.
int DimeFulltext::get_count_items(unsigned entry, const unsigned** values) const {
    std::call_once(count_once, [this] { build_count_items(); });
    const unsigned* v = nullptr;
    const unsigned n = count_items ? count_items->get(entry, &v) : 0;
    if (values) *values = v;
    return static_cast<int>(n);
}

// Only the part up to the first bar is kept; the code is cut in place. Null without a phonetic
// transform or a word.
char* DimeFulltext::phonetic_of(const char* word, AceAttach* lat) const {
    if (!phonetics || !word) return nullptr;
    char* code = phonetics->code(word, lat);
    if (code)
        if (char* bar = std::strchr(code, '|')) *bar = 0;
    return code;
}

// A weighted mean of the phonetic count, with fixed weight 100, and docs, with orig_weight,
// rounded by adding a half. For a phonetic count of 10, docs 4 and orig_weight 300 this is (1000 +
// 1200) / 400 + 0.5 = 6. The result is at least 1. Without a phonetic count for the word, docs
// comes back unchanged.
int32_t DimeFulltext::blended_docs(int word_entry, int32_t docs, int orig_weight) const {
    if (!has_phonetic() || word_entry < 0 || static_cast<size_t>(word_entry) >= phon_docs.size()) return docs;
    const double d = (phon_docs[static_cast<size_t>(word_entry)] * 100.0 + docs * double(orig_weight)) /
                         (orig_weight + 100.0) +
                     0.5;
    return std::max<int32_t>(static_cast<int32_t>(d), 1);
}

// A single transform that is not thread-safe makes this false; a structure without transforms
// gives true.
bool DimeFulltext::transforms_flag() const {
    if (src_transform && !src_transform->is_thread_safe()) return false;
    if (phonetics && !phonetics->is_thread_safe()) return false;
    return true;
}

const char* DimeFulltext::stored_text(unsigned entry, AceAttach* lat) const {
    if (!plainText || entry >= plainText->count) return nullptr;
    return plainText->get_line(entry, lat);
}

// values must not be null. It is cleared first, so a caller never sees an old pointer with a count
// of 0. The array belongs to idIndex.
unsigned DimeFulltext::infos_of_entry(unsigned entry, const unsigned** values) const {
    const AceIdMap* ids = idIndex.get_info_handle();
    *values = nullptr;
    return ids ? ids->get(entry, values) : 0;
}

// Replaces the entry numbers of every candidate by the infos idIndex holds for them. It may run
// only once per result, since a second pass would take the infos for entry numbers.
void DimeFulltext::resolve_result_infos(TeraResult* result) const {
    for (TeraCandGroup* g = result->groups; g; g = g->next)
        for (TeraCand* c = g->head; c; c = c->next) {
            const unsigned* entries = nullptr;
            const int n = c->get_infos(&entries);
            std::vector<unsigned> infos;
            for (int i = 0; i < n; i++) {
                const unsigned* v = nullptr;
                const unsigned k = infos_of_entry(entries[i], &v);
                infos.insert(infos.end(), v, v + k);
            }
            // The infos of several entries are appended one after the other, so they need sorting;
            // equal values are kept.
            std::sort(infos.begin(), infos.end());
            // The list goes into the result's own arena and so lives as long as the result. At
            // least one element is asked for, which avoids a request for zero bytes.
            unsigned* copy = static_cast<unsigned*>(result->arena.malloc(
                static_cast<int64_t>(std::max<size_t>(infos.size(), 1) * sizeof(unsigned))));
            std::copy(infos.begin(), infos.end(), copy);
            c->set_infos(static_cast<int>(infos.size()), copy);
            if (!c->string || !*c->string) c->string = tera_cand_text(c->string);
        }
    result->flags |= TeraResult::FLAG_RESOLVED;
}

// ---- Stored form ----

int DimeFulltext::save(AceFile* file) {
    if (!file) return ACE_FAILED("file", 0);
    int rc = 0;
    file->scan_open("Fulltext Structure");
    file->scan_printf("Entries: %d", static_cast<int>(num_entries) - 1);
    file->put_int(static_cast<int32_t>(flags));
    // The same order as the strings array in read_internal.
    for (const char* s : {file_loc, ignore, skip_words, no_skip_words, skip_words_export})
        file->put_string(s);
    file->put_int(skip);
    file->put_int(max_stored);
    file->put_int(static_cast<int32_t>(num_subindexes));
    file->put_int(static_cast<int32_t>(subindex_bits));
    for (uint32_t s = 0; s < num_subindexes && rc == 0; s++) {
        file->put_int(static_cast<int32_t>(s < subindex_size.size() ? subindex_size[s] : 0));
        if (!infoHandle || infoHandle[s].save(file) < 0) rc = ACE_FAILED("infoHandle[x].save(file)", -1);
    }
    if (rc == 0) {
        file->scan_part("ID-String Index Structure");
        if (idIndex.save_with_magic(file) < 0) rc = ACE_FAILED("idIndex.save(file)", -1);
    }
    if (rc == 0) {
        file->scan_part("Single Word Index Structure");
        if (singleIndex.save_with_magic(file) < 0) rc = ACE_FAILED("singleIndex.save(file)", -1);
    }
    // Optional sections have no mark of their own. The reader knows them from the flags written at
    // the start, so a set bit without its data must fail.
    if (rc == 0 && (flags & TEXTS)) {
        file->scan_part("Fulltext Plain Text Structure");
        if (!plainText || plainText->save_with_magic(file) < 0) rc = ACE_FAILED("plainText->save(file)", -1);
    }
    if (rc == 0 && (flags & SRC_TRANSFORM)) {
        if (!src_transform || src_transform->magic_save(file) < 0)
            rc = ACE_FAILED("src_transform->magic_save(file)", -1);
    }
    if (rc == 0) {
        const AceIdMap* words = singleIndex.get_info_handle();
        // Without the forward part the count is 0 and the two arrays below are left out. The
        // reader works out the same number from singleIndex and refuses any other.
        const uint32_t c = words && singleIndex.get_forward() ? words->numKeys : 0;
        file->put_int(static_cast<int32_t>(c));
        if (c > 0) {
            // Always c elements: a shorter word_docs is filled up with zeros, as the reader
            // expects exactly that many.
            std::vector<int32_t> docs(c, 0);
            if (word_docs) std::copy(word_docs, word_docs + std::min(c, num_word_docs), docs.begin());
            file->put_arr(int64_t{c} * 4, docs.data(), 8);
            // The table is written at its full 256 bytes, all zero when there are no separators.
            uint8_t seps[256] = {0};
            if (separators) std::memcpy(seps, separators, 256);
            file->put_arr(256, seps, 8);
        }
        file->put_string(add_sep);
        file->put_int(add_len);
        if (flags & PHONETIC) {
            file->scan_part("Phonetic Index Structure");
            if (phonIndex.save_with_magic(file) < 0) rc = ACE_FAILED("phonIndex.save(file)", -1);
            if (rc == 0 && (!phonetics || phonetics->magic_save(file) < 0))
                rc = ACE_FAILED("phonetics->magic_save(file)", -1);
            if (rc == 0) {
                // The count is written a second time for the phonetic part, and the reader insists
                // that both agree.
                file->put_int(static_cast<int32_t>(c));
                if (c > 0) {
                    std::vector<int32_t> pd(c, 0);
                    std::copy(phon_docs.begin(), phon_docs.begin() + std::min<size_t>(c, phon_docs.size()),
                              pd.begin());
                    file->put_arr(int64_t{c} * 4, pd.data(), 8);
                }
            }
        }
        file->scan_part("Length Mapping");
        file->put_int(static_cast<int32_t>(num_entries));
        if (num_entries > 0) {
            file->put_arr(int64_t{num_entries} * 4, length_map, 8);
            if (flags & PERMUTED) file->put_arr(int64_t{num_entries} * 4, rank_to_entry, 8);
        }
        file->put_int(exact_result);
        file->put_int(static_cast<int32_t>(avg_length));
    }
    file->scan_close();
    return rc < 0 ? -1 : static_cast<int>(num_entries);
}

// Cleans before reading and again after a failure, so the structure ends up either fully read or
// empty, never half filled. An exception from the file layer becomes a failed read like any other.
int DimeFulltext::read(AceFile* file) {
    if (!file) return ACE_FAILED("file", 0);
    clean();
    int rc = -1;
    try {
        rc = read_internal(file);
    } catch (const AceException& e) {
        rc = ACE_FAILED("fulltext read", -1);
    }
    if (rc < 0) clean();
    return rc;
}

int DimeFulltext::read_internal(AceFile* file) {
    AceBoundedReader in(file);
    mapped = file->is_mapped();
    flags = static_cast<uint32_t>(file->get_int());
    // Only the four low bits are known. Others are refused here, before the flags decide which
    // sections to expect.
    if (flags & ~0xFu) return ACE_FAILED("flags", flags);
    char** strings[] = {&file_loc, &ignore, &skip_words, &no_skip_words, &skip_words_export};
    for (char** s : strings) *s = file->get_string_attach(&mem);
    if (!file_loc) file_loc = mem.strdup(".", -1);
    skip = file->get_int();
    max_stored = file->get_int();
    const int32_t n_sub = file->get_int();
    const int32_t sub_bits = file->get_int();
    if (n_sub < 1 || n_sub > kFulltextMaxSubindexes) return ACE_FAILED("num_subindexes", n_sub);
    // A single subindex needs no number bits. Otherwise the width must fit the highest subindex
    // number: for five subindexes that is 4.
    if (sub_bits != (n_sub == 1 ? 0 : dime_bitlen(static_cast<uint64_t>(n_sub - 1))))
        return ACE_FAILED("subindex_bits", sub_bits);
    num_subindexes = static_cast<uint32_t>(n_sub);
    subindex_bits = static_cast<uint32_t>(sub_bits);
    subindex_size.assign(num_subindexes, 0);
    // Allocated only after n_sub passed its range check, so the file cannot force a huge array.
    infoHandle.reset(new AceIdMap[num_subindexes]);
    // Summed in 64 bits, because several sizes near the 32-bit limit would overflow an int.
    int64_t size_sum = 0;
    for (uint32_t s = 0; s < num_subindexes; s++) {
        const int32_t size = file->get_int();
        if (size < 0) return ACE_FAILED("subindex_size", size);
        subindex_size[s] = static_cast<uint32_t>(size);
        size_sum += size;
        if (infoHandle[s].read(file) < 0) return ACE_FAILED("infoHandle[x].read(file)", -1);
    }
    if (idIndex.read(file) < 0) return ACE_FAILED("idIndex.read(file)", -1);
    if (singleIndex.read(file) < 0) return ACE_FAILED("singleIndex.read(file)", -1);
    if (flags & TEXTS) {
        plainText = std::make_unique<TeraIndex>();
        if (plainText->read(file) < 0) return ACE_FAILED("plainText->read(file)", -1);
    }
    if (flags & SRC_TRANSFORM) {
        src_transform.reset(TeraTransform::load(file));
        if (!src_transform) return ACE_FAILED("src_transform = TeraTransform::load(file)", -1);
    }
    const AceIdMap* words = singleIndex.get_info_handle();
    const uint32_t w_keys = words && singleIndex.get_forward() ? words->numKeys : 0;
    const int32_t c = file->get_int();
    // The count must match the words just read, since word_docs is indexed by word, and the array
    // must fit into the file.
    if (c < 0 || static_cast<uint32_t>(c) != w_keys || !in.fits_at(c, 4, 8))
        return ACE_FAILED("c == singleIndex entries", c);
    if (c > 0) {
        if (!get_copy(file, in, &own_docs, c)) return ACE_FAILED("word_docs", c);
        // word_docs points into own_docs from here on, so that vector must not be resized while
        // the pointer is in use. The same holds for separators, length_map and rank_to_entry.
        word_docs = own_docs.data();
        num_word_docs = static_cast<uint32_t>(c);
        if (!get_copy(file, in, &own_separators, 256)) return ACE_FAILED("separators", 256);
        separators = own_separators.data();
    }
    add_sep = file->get_string_attach(&mem);
    add_len = file->get_int();
    if (flags & PHONETIC) {
        if (phonIndex.read(file) < 0) return ACE_FAILED("phonIndex.read(file)", -1);
        phonetics.reset(TeraTransform::load(file));
        if (!phonetics) return ACE_FAILED("phonetics = TeraTransform::load(file)", -1);
        const int32_t pc = file->get_int();
        if (pc != c) return ACE_FAILED("phonetic count == singleIndex entries", pc);
        if (!get_copy(file, in, &phon_docs, pc)) return ACE_FAILED("phon_docs", pc);
    }
    const int32_t k = file->get_int();
    const AceIdMap* ids = idIndex.get_info_handle();
    // Entries are numbered by idIndex, so the length map must have exactly one value for each of
    // its keys.
    if (k < 0 || !ids || static_cast<uint32_t>(k) != ids->numKeys) return ACE_FAILED("num_entries", k);
    num_entries = static_cast<uint32_t>(k);
    // The subindexes may cover fewer entries than there are, but not more: with k 10, sizes 6 and
    // 5 are refused.
    if (size_sum > k) return ACE_FAILED("sum of subindex_size", size_sum);
    if (num_subindexes > 1 && !(flags & PERMUTED)) return ACE_FAILED("permutation of subindexes", flags);
    if (k > 0) {
        if (!get_copy(file, in, &own_length, k)) return ACE_FAILED("length_map", k);
        length_map = own_length.data();
        if (flags & PERMUTED) {
            if (!get_copy(file, in, &own_ranks, k)) return ACE_FAILED("rank_to_entry", k);
            // These values serve as entry numbers later, so each must lie between 0 and k - 1.
            for (int32_t r : own_ranks)
                if (r < 0 || r >= k) return ACE_FAILED("rank_to_entry[i] < num_entries", r);
            rank_to_entry = own_ranks.data();
        }
    }
    exact_result = file->get_int();
    avg_length = static_cast<uint32_t>(file->get_int());
    // Has to come after the permutation was read and before the posting check, which uses the
    // descriptors.
    rebuild_descriptors();
    // Every posting must decode to an entry of this structure and every word
    // info to a posting list, so that recalls can trust them.
    for (uint32_t s = 0; s < num_subindexes; s++) {
        const AceIdMap& m = infoHandle[s];
        for (unsigned key = 0; key < m.numKeys; key++) {
            const unsigned* p = nullptr;
            const unsigned n = m.get(key, &p);
            for (unsigned i = 0; i < n; i++) {
                if (!p[i]) continue;
                // The high bits are the document number within the subindex. With pos_bits 22 the
                // posting 0x00C00005 is document 3, position 5. A full shift by 32 is undefined,
                // hence the separate case.
                const uint32_t local = subindexes[s].pos_bits >= 32 ? 0 : p[i] >> subindexes[s].pos_bits;
                // A number equal to the size is still allowed. Document 0 is accepted only when
                // there is a single subindex.
                if (local > subindex_size[s] || (num_subindexes > 1 && local == 0))
                    return ACE_FAILED("posting in subindex", p[i]);
                if (subindexes[s].rank_of(p[i]) >= num_entries) return ACE_FAILED("posting rank", p[i]);
            }
        }
    }
    if (words)
        for (unsigned key = 0; key < words->numKeys; key++) {
            const unsigned* infos = nullptr;
            const unsigned n = words->get(key, &infos);
            for (unsigned i = 0; i < n; i++) {
                // The top subindex_bits of a word info hold the subindex number: with 2 bits,
                // 0x80000007 belongs to subindex 2. With 0 bits the shift would be by 32, so the
                // number is 0 directly.
                const unsigned s = subindex_bits ? infos[i] >> (32 - subindex_bits) : 0;
                // The bits can express more numbers than there are subindexes: with three of them,
                // two bits could still say 3.
                if (s >= num_subindexes) return ACE_FAILED("word info subindex", infos[i]);
            }
        }
    return static_cast<int>(num_entries);
}

// Returns to the state of an empty structure with one subindex of size 0. read() calls it, so all
// that a stored block fills has to be dropped here. Returns 1, or -1 as soon as one of the indexes
// fails to clean.
int DimeFulltext::clean() {
    if (idIndex.clean() < 0) return ACE_FAILED("idIndex.clean()", -1);
    if (singleIndex.clean() < 0) return ACE_FAILED("singleIndex.clean()", -1);
    if (phonIndex.clean() < 0) return ACE_FAILED("phonIndex.clean()", -1);
    phon_docs.clear();
    infoHandle.reset();
    subindex_size.assign(1, 0);
    subindexes.assign(1, DimeFulltextSubindex());
    num_subindexes = 1;
    subindex_bits = 0;
    plainText.reset();
    src_transform.reset();
    phonetics.reset();
    count_items.reset();
    // A once_flag cannot be reset, so a new one is constructed in its place; without it
    // get_count_items would never build the lists again. No other thread may be inside
    // get_count_items meanwhile.
    new (&count_once) std::once_flag();
    own_length.clear();
    own_ranks.clear();
    own_docs.clear();
    own_separators.clear();
    // These pointers lead into the vectors cleared above and would dangle.
    length_map = nullptr;
    rank_to_entry = nullptr;
    word_docs = nullptr;
    separators = nullptr;
    num_word_docs = 0;
    num_entries = 0;
    avg_length = 0;
    mapped = false;
    // All six strings live in mem, so they are set to null before it is freed. file_loc gets its
    // default again only afterwards, or free_all would take it too.
    file_loc = ignore = skip_words = no_skip_words = skip_words_export = add_sep = nullptr;
    mem.free_all();
    file_loc = mem.strdup(".", -1);
    flags = 0;
    return 1;
}
