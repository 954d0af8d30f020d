// Python data as sources of the kernel's text builders.
//
//  - ZanStrList and ZanIntList: the list[str] and list[int] parameter kinds.
//    A str list is pinned: the list's items are copied into a tuple that the
//    parameter owns, so the UTF-8 texts stay valid while the kernel reads
//    them, even when other Python threads change or empty the list during a
//    kernel call made with the interpreter lock released.
//  - ZanTeraReader: a TeraReader over such an array of strings. Entries are
//    numbered from 1 in list order and their locations from 0; a missing
//    string (a None in the list) yields no entry but keeps its number.
//  - ZanAliasReader: a TeraAliasReader over a Python list of alias objects,
//    any objects with the attributes "to" (str), "alias" (str) and "penalty"
//    (int), read by name. It takes the interpreter lock for every Python call,
//    so it may be read by a build that runs with the lock released.
//
// Failures end the entries or the aliases at that point; an error that the
// calling method must raise is left pending on the reading thread.
#pragma once

#include <cstdint>
#include <vector>

#include "qvzan/zan.h"
#include "tera/list/reader.h"

// A required list[str] parameter: its texts (null for a None item when
// allowed) pinned for the life of the object. Made and destroyed with the
// interpreter lock held.
class ZanStrList {
  public:
    ZanStrList() = default;
    ~ZanStrList();
    ZanStrList(const ZanStrList&) = delete;
    ZanStrList& operator=(const ZanStrList&) = delete;

    // Parses the parameter at a's position (its usage line in describe
    // mode). TypeError "Expected list[str] for argument '%s'" for anything
    // but a list, "Expected str at index %d of argument '%s'" for an item
    // that is neither a str nor (with allowNone) None; ValueError for a str
    // with an embedded null character.
    void get(ZanArgs& a, const char* name, const char* description, bool allowNone);

    const char* const* data() const { return texts_.data(); }
    int size() const { return static_cast<int>(texts_.size()); }

  private:
    PyObject* pinned_ = nullptr;      // tuple of the list's items (strong)
    std::vector<const char*> texts_;  // into the items of pinned_
};

// A required list[int] parameter: its values as 32-bit integers.
class ZanIntList {
  public:
    // TypeError "Expected list[int] for argument '%s'" or "Expected int at
    // index %d of argument '%s'"; OverflowError outside 32 bits.
    void get(ZanArgs& a, const char* name, const char* description);

    const int* data() const { return values_.data(); }
    int size() const { return static_cast<int>(values_.size()); }

  private:
    std::vector<int> values_;
};

class ZanTeraReader : public TeraReader {
  public:
    // count entries (null: a missing string), not owned: the caller keeps
    // them valid for the reader's life (a ZanStrList does).
    ZanTeraReader(const char* const* entries, int count) : entries_(entries), count_(count < 0 ? 0 : count) {}
    explicit ZanTeraReader(const ZanStrList& list) : ZanTeraReader(list.data(), list.size()) {}

    // The next present entry with the info position + 1 and the location
    // position; 0 at the end. Never negative.
    int next(char** string, unsigned* info, int64_t* location) override;
    int rewind() override;
    int64_t size() override { return count_; }

  private:
    const char* const* entries_;
    int count_;
    int position_ = 0;  // the index of the next entry
};

class ZanAliasReader : public TeraAliasReader {
  public:
    // Over source, with a reference of its own; the length is taken now. A
    // source that is no list holds no aliases and leaves TypeError pending.
    // Made with the interpreter lock held.
    explicit ZanAliasReader(PyObject* source);
    // Releases the source and every attribute value read (taking the lock).
    ~ZanAliasReader() override;

    // The alias at the position: 1; 0 at the end, for an item that is gone,
    // lacks an attribute (AttributeError left pending), has an attribute of
    // the wrong exact type (no error), a penalty outside 32 bits
    // (OverflowError pending) or a text with a null character (ValueError
    // pending), and while a Python error is pending: the aliases read so far
    // stay valid, and no Python code runs after a failure.
    int next_alias(char** to, char** alias, int* penalty, int64_t* location) override;
    int rewind() override;

    int64_t count() const { return count_; }

  private:
    // The UTF-8 text of the attribute when it is exactly a str (kept alive
    // in kept_); null otherwise.
    const char* text_attribute(PyObject* item, const char* name);

    PyObject* source_ = nullptr;
    int64_t count_ = -1;           // length of the source when made; -1: none
    int64_t position_ = 0;         // index of the next alias
    std::vector<PyObject*> kept_;  // attribute values read (strong)
};
