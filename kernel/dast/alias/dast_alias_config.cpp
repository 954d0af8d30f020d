#include "dast/alias/dast_alias_config.h"

#include <cstring>

#include "ace/io/file.h"

namespace {

bool same(const char* a, const char* b) {
    return a == b || (a && b && std::strcmp(a, b) == 0);
}

}  // namespace

DastAliasGeneratorConfig::DastAliasGeneratorConfig(const char* type, const char* n, const char* o,
                                                   const char* configure, const char* generate) {
    // Assigned here, not in the initialiser list: the arena is constructed
    // after the string members.
    configure_cmd = copy(configure);
    generate_cmd = copy(generate);
    name = copy(n);
    options = copy(o);
    is_builtin = type && std::strcmp(type, "scripting") == 0 ? 0 : 1;
}

DastAliasGeneratorConfig* DastAliasGeneratorConfig::clone() const {
    auto* c = new DastAliasGeneratorConfig;
    c->configure_cmd = c->copy(configure_cmd);
    c->generate_cmd = c->copy(generate_cmd);
    c->name = c->copy(name);
    c->options = c->copy(options);
    c->is_builtin = is_builtin;
    return c;
}

bool DastAliasGeneratorConfig::equals(const DastAliasGeneratorConfig& o) const {
    return same(configure_cmd, o.configure_cmd) && same(generate_cmd, o.generate_cmd) && same(name, o.name) &&
           same(options, o.options) && is_builtin == o.is_builtin;
}

int DastAliasGeneratorConfig::read(AceFile* file) {
    // Read into a fresh arena first so that a failing read keeps the old
    // strings; stream strings are read into it, strings of a mapping or
    // buffer copied out of it.
    AceAttach fresh;
    char* texts[4];
    for (char*& t : texts) {
        char* s = file->get_string_attach(&fresh);
        t = s && !file->stream ? fresh.strdup(s, -1) : s;
    }
    const int builtin = file->get_char();
    arena.free_all();
    arena.take_all(fresh);
    configure_cmd = texts[0];
    generate_cmd = texts[1];
    name = texts[2];
    options = texts[3];
    is_builtin = static_cast<uint8_t>(builtin);
    return 0;
}

int DastAliasGeneratorConfig::save(AceFile* file) const {
    file->put_string(configure_cmd);
    file->put_string(generate_cmd);
    file->put_string(name);
    file->put_string(options);
    file->put_char(is_builtin);
    return 0;
}
