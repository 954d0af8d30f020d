// The external objects of sessions.
#include "dare/session/dare_session_external.h"

#include "ace/core/exception.h"
#include "ace/io/file.h"
#include "ace/io/wrap.h"

DareSessionExternal::~DareSessionExternal() {
    // Only the objects are freed here; the key strings belong to names_ and go with it.
    for (auto& [name, entry] : entries_) delete entry.object;
}

int DareSessionExternal::add(const char* name, const char* path) {
    if (!name || !*name || !path || !*path) return -1;
    AceFile file;
    if (file.prep(path) < 0) return -1;
    const char* typeName = nullptr;
    AceWrap* object = nullptr;
    try {
        // Reads and checks the marker before any loader is asked.
        object = AceWrap::factory(&file, &typeName);
    } catch (const AceException& e) {
        // A loader that ran out of bytes: the file is damaged.
        e.print(AceReporter::follow_default());
        object = nullptr;
    }
    // Reached after a caught exception too, so a damaged file does not stay open.
    file.close();
    if (!object) return -1;
    // The name is checked only after loading, so a duplicate still costs a full read. Without this
    // check emplace would keep the first entry and the new object would leak.
    if (entries_.count(name)) {
        delete object;
        return -1;
    }
    // The map compares and stores bare pointers, so the key must be a copy that outlives the
    // caller's string.
    entries_.emplace(names_.strdup(name), Entry{object, typeName});
    return 0;
}

AceWrap* DareSessionExternal::get(const char* name, const char* typeName) const {
    if (!name) return nullptr;
    auto it = entries_.find(name);
    if (it == entries_.end()) return nullptr;
    const Entry& entry = it->second;
    // An entry with a type name never matches a null typeName.
    if (entry.typeName && (!typeName || std::strcmp(entry.typeName, typeName) != 0)) return nullptr;
    return entry.object;
}

AceWrap* DareSessionExternal::get_any(const char* name) const {
    if (!name) return nullptr;
    auto it = entries_.find(name);
    return it == entries_.end() ? nullptr : it->second.object;
}

int DareSessionExternal::release() {
    if (refCount_ > 1) return --refCount_;
    delete this;
    return 0;
}
