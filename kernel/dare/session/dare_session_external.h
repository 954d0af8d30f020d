// DareSessionExternal: the named collection of stored text structures that
// belong to no base field (automata, edit dictionaries, string tables,
// multi-word indexes), each loaded from an object file of its own.
//
// The data manager creates one collection and fills it from the "ebd" entries
// of an ldb list; every session configuration made from its templates holds a
// reference to the same collection. The collection is reference counted: it
// lives until the last holder releases it, and objects are never removed one
// by one. No locks: it is filled while loading and only read afterwards.
#pragma once

#include <cstring>
#include <map>

#include "ace/core/mem.h"

class AceReporter;
class AceWrap;

class DareSessionExternal {
  public:
    // An empty collection with the reference count 1.
    DareSessionExternal() = default;
    DareSessionExternal(const DareSessionExternal&) = delete;
    DareSessionExternal& operator=(const DareSessionExternal&) = delete;

    // Loads the object file at path and registers its object under name. The
    // file must start with the object-file marker (else it is refused without
    // asking any loader); the registered type loaders are asked in list order
    // and the first object made wins. 0 when registered; -1 for a null or
    // empty name or path, a file that cannot be opened, a missing marker, a
    // file no loader reads (a truncated one included), or a name already in
    // use (the first object of a name stays; the new one is deleted).
    int add(const char* name, const char* path);
    // The object registered under name when its type name equals typeName
    // (a registered object without type name matches any); null otherwise.
    AceWrap* get(const char* name, const char* typeName) const;
    // The object registered under name, whatever its type; null for none.
    AceWrap* get_any(const char* name) const;
    // The number of registered objects.
    int size() const { return static_cast<int>(entries_.size()); }

    // Adds a reference; returns this collection.
    DareSessionExternal* retain() {
        ++refCount_;
        return this;
    }
    // Drops a reference and returns the new count. When the count was 1 or
    // less, every object is deleted, then the collection itself, and 0 is
    // returned: the caller must not use the pointer again.
    int release();
    int get_ref_count() const { return refCount_; }

  private:
    struct NameLess {
        bool operator()(const char* a, const char* b) const { return std::strcmp(a, b) < 0; }
    };
    struct Entry {
        AceWrap* object;       // owned by the collection
        const char* typeName;  // the type name of the loader that made it (static text); may be null
    };

    // Only release deletes the collection.
    ~DareSessionExternal();

    int refCount_ = 1;                                // holders of the collection
    std::map<const char*, Entry, NameLess> entries_;  // name (a copy in names_) to its object
    AceAttach names_;                                 // the copied names
};
