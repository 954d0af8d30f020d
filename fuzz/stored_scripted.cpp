// The stored forms of the scripted field methods: the Tcl method ("KOLM0",
// its "KMROP" block of proc names and stored structures) and the Java method
// ("RINME", its map and "RMROP" block of method names). The fuzz build
// starts no interpreter and no virtual machine, so a payload is read and
// saved again, never evaluated. The methods are made through the method
// registry by their names, as the base's access files make them.
#include <memory>
#include <string>
#include <vector>

#include "ace/core/exception.h"
#include "dast/method/dast_magic_constructor.h"
#include "dast/method/dast_method.h"
#include "fuzz_target.h"
#include "tera/text/map.h"
#include "tera/text/map_config.h"

namespace {

int run_scripted(const char* name, const uint8_t* data, size_t size) {
    std::unique_ptr<DastBaseMethod> m(MagicConstructor<DastBaseMethod>::produce_by_name(name));
    if (!m) return 0;
    QvFuzzInput in(data, size);
    try {
        if (m->read(in.file()) < 0) return 0;
        // What was read is saved again whole.
        qv_fuzz_stored([&](AceFile* f) { m->save(f); });
    } catch (const AceException&) {
    }
    return 0;
}

// Payloads of the method configured with each option text, with and
// without a map.
std::vector<std::string> scripted_seeds(const char* name, const std::vector<const char*>& options) {
    std::vector<std::string> seeds;
    TeraMapConfig config("utf-8");
    config.set_tokens("a-z0-9 ");
    std::unique_ptr<TeraMap> map(config.compile());
    for (const char* text : options) {
        for (const TeraMap* with : {static_cast<const TeraMap*>(nullptr), static_cast<const TeraMap*>(map.get())}) {
            std::unique_ptr<DastBaseMethod> m(MagicConstructor<DastBaseMethod>::produce_by_name(name));
            if (!m) return seeds;
            m->configure_build_options("", with);
            m->configure_recall_options(text);
            seeds.push_back(qv_fuzz_stored([&](AceFile* f) { m->save(f); }));
        }
    }
    return seeds;
}

}  // namespace

QV_FUZZ_TARGET(kol_method) {
    return run_scripted("KOL", data, size);
}

QV_FUZZ_SEEDS(kol_method) {
    return scripted_seeds("KOL", {"", "-cmp mycmp", "-cmp mycmp -prep myprep -del mydel -mark mymark"});
}

QV_FUZZ_TARGET(rin_method) {
    return run_scripted("RIN", data, size);
}

QV_FUZZ_SEEDS(rin_method) {
    return scripted_seeds("RIN", {"", "-compare cmp", "-create make -compare cmp -display show -destroy drop"});
}
