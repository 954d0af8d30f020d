// Storages of script variables.
#include "damo/extract/storage.h"

#include <cstring>

#include "ace/core/exception.h"

// Keeps script variables in named storages, all reached through one instance that is made on first
// use. A name leads to an index, the index to a map of variables, and that map to a record in an
// arena. Storages must be created before variables are declared in them, and variables declared
// before they are read or written. Contents live in a separate arena, so a reset can free them all
// while the records and names stay.
DamoStorage* DamoStorage::get_instance() {
    static DamoStorage* instance = new DamoStorage;
    return instance;
}

int DamoStorage::find_storage(const char* name) const {
    // The mutex is recursive because create_storage, declare_variable and find_variable come here
    // with the lock already held by the same thread.
    std::lock_guard<std::recursive_mutex> hold(lock);
    if (!name) return -1;
    auto it = storageNames.find(name);
    return it == storageNames.end() ? -1 : it->second;
}

int DamoStorage::create_storage(const char* name) {
    std::lock_guard<std::recursive_mutex> hold(lock);
    if (!name || !*name) throw AceException(nullptr, "Can't create a storage with empty name");
    if (find_storage(name) >= 0)
        throw AceException(nullptr, "A storage with the name '%s' already exists", name);
    // The size is taken before the new map is appended, so it is the index that map will get; with
    // 3 storages present the new one gets 3.
    storageNames.emplace(name, static_cast<int>(storages.size()));
    storages.emplace_back();
    return 0;
}

int DamoStorage::declare_variable(const char* storage, const char* name) {
    std::lock_guard<std::recursive_mutex> hold(lock);
    if (!storage || !*storage) throw AceException(nullptr, "Storages with empty name aren't allowed");
    const int index = find_storage(storage);
    if (index < 0) throw AceException(nullptr, "The storage '%s' isn't defined", storage);
    const std::string key = name ? name : "";
    auto& vars = storages[static_cast<size_t>(index)];
    if (vars.count(key)) throw AceException(nullptr, "The variable '%s' is already defined", key.c_str());
    // The record is built in the arena and never deleted singly, so the pointers kept in vars and
    // variables stay valid.
    Variable* v = new (arena.malloc(sizeof(Variable))) Variable;
    vars.emplace(key, v);
    variables.push_back(v);
    return 0;
}

// Takes no lock itself; read_variable and write_variable hold it while they use the returned
// record. It never returns null, as each failure throws.
DamoStorage::Variable* DamoStorage::find_variable(const char* storage, const char* name) {
    if (!storage || !*storage) throw AceException(nullptr, "Storages with empty names aren't allowed");
    if (!name || !*name) throw AceException(nullptr, "No variable name given");
    const int index = find_storage(storage);
    if (index < 0) throw AceException(nullptr, "The storage '%s' is not existing", storage);
    auto& vars = storages[static_cast<size_t>(index)];
    auto it = vars.find(name);
    if (it == vars.end())
        throw AceException(nullptr, "The variable '%s' is undeclared in storage '%s", name, storage);
    return it->second;
}

const char* DamoStorage::read_variable(const char* storage, const char* name) {
    std::lock_guard<std::recursive_mutex> hold(lock);
    Variable* v = find_variable(storage, name);
    return v->length < 0 || !v->content ? "" : v->content;
}

int DamoStorage::write_variable(const char* storage, const char* name, const char* content) {
    std::lock_guard<std::recursive_mutex> hold(lock);
    Variable* v = find_variable(storage, name);
    if (!content) {
        v->length = -1;
        v->content = nullptr;
        return 0;
    }
    // The earlier content is not freed here but stays in the arena until the next reset, so many
    // writes between resets add up.
    v->content = contentArena.strdup(content);
    // The length counts the ending zero byte, so a written "" has length 1 and differs from the
    // unset -1, though both read as "".
    v->length = static_cast<int>(std::strlen(content)) + 1;
    return 0;
}

int DamoStorage::reset_variables() {
    std::lock_guard<std::recursive_mutex> hold(lock);
    // Every record must let go of its content, as free_all leaves none of those texts valid.
    for (Variable* v : variables) {
        v->length = -1;
        v->content = nullptr;
    }
    contentArena.free_all();
    return 0;
}

std::string DamoStorage::get_variable(const char* storage, const char* name) {
    // The lock is held until the returned string has been built, so a reset in another thread
    // cannot free the text during the copy.
    std::lock_guard<std::recursive_mutex> hold(lock);
    return read_variable(storage, name);
}
