// TeraEditBuilder: the build of a TeraEdit, kept apart from the stored,
// searched dictionary.
//
// A build reads the (string, info) entries into a tree of distinct token
// strings, sums the slots per token length (aligned to blocks of 64 unless
// COMPACT), lays the slots out by length, fills the bit modules (or, for a
// filtered dictionary, clusters each length's slots into groups and builds
// the length filter over them), makes the string table and the sorted slot
// array for exact lookup, the info and alias maps, and the phonetic
// sub-dictionary. Its working arrays (Bulk) live only as long as the build.
//
// The builder writes the dictionary's members directly; TeraEdit::make is its
// public entry. One builder, one build, on the calling thread; with several
// build threads (ace_build_threads) the distinct strings and the slot array
// for exact lookup are sorted, and the lengths of a filtered build clustered,
// on worker threads of its own, to the same result.
#pragma once

#include <functional>

#include "tera/edit/edit.h"

class TeraEditBuilder {
  public:
    // Builds into edit, which the build cleans first (see TeraEdit::make).
    explicit TeraEditBuilder(TeraEdit& edit) : e(edit) {}
    TeraEditBuilder(const TeraEditBuilder&) = delete;
    TeraEditBuilder& operator=(const TeraEditBuilder&) = delete;

    // TeraEdit::make: numEntry, or -1 (check report).
    int make(TeraReader* reader, const TeraMap* map, int filter, int refine, int options, int max,
             AceReporter* rep, TeraAliasReader* alias_reader);

    // The working arrays of one build.
    struct Bulk;

    // Hands every distinct key (its first spelling) and its value slot to
    // visit, in the key tree's order.
    using KeyVisit = std::function<void(const char* key, long long* value)>;
    using KeyWalk = std::function<void(const KeyVisit& visit)>;
    // The keys of a walk by position, in the walk's order, for passes on
    // several threads: their count and key k with its value slot, its token
    // string read without glob tokens and that string's length as
    // text_length measures the key (at may be called from several threads
    // at once).
    struct KeyList {
        size_t count = 0;
        std::function<void(size_t k, const char** key, long long** value, const char** tokens, int* length)>
            at;
    };

  private:
    // The layout from the distinct strings (values: their info lists) that
    // keys walks: sums, slot order, bits or filter. With list (the same keys
    // by position) and several build threads the keys' token strings and
    // texts are made on the threads; the slots come out the same. numEntry,
    // or -1.
    int make_from_keys(const KeyWalk& keys, const KeyList* list, const TeraMap* map, int filter, int refine,
                       int options, Bulk* bulk, AceReporter* rep);
    // make_from_keys's passes over list on threads threads: the length
    // histogram and every key's text, then (after the sums) every key's slot,
    // each part's slots of a length following those of the parts before it.
    // 0, or -1 when a length or a slot is out of range or a string cannot be
    // kept.
    int lay_out_keys(const KeyList& list, int threads, Bulk* bulk, int filter, int options);
    // Length histogram -> maxLength, aligned, numEntry, lengthSum, sectionStart.
    int align_sums(Bulk* bulk, int filter, int options);
    // Sets the module bits of every slot's token string.
    int fill_bits(char** entryOrder);
    // Fills and sorts sortedEntries by prefix key and map comparison (by the
    // slots' token strings where they are the texts' tokens).
    int sort_entries(char** origStrings, char* const* entryOrder, int literal);

    TeraEdit& e;  // the dictionary being built
};
