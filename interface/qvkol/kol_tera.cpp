// The text-level utilities: scan graphs, transformations, transitions,
// corrections, rescaling, string statistics and the free text commands.
#include <string>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "ace/io/file.h"
#include "qvcpp/quorvane.h"
#include "tera/compare/transition.h"
#include "tera/text/map.h"
#include "tera/transform/transform.h"

#include "kol/command.h"
#include "kol/kol.h"
#include "kol_tera_types.h"

// The group record is exported as a data symbol of the library.
extern "C" {
__attribute__((visibility("default"))) KolModule kol_tera = {0, nullptr, __FILE__, nullptr};
}

namespace {

// ---------------------------------------------------------------- TeraTransform

int transform_new(KOL_ARGS) {
    static const HelpOption help("Private constructor for TeraTransform cannot be called");
    static const KolOptionTable table = {{"-help", &help}};
    return kol_command(
        payload, interp, objc, objv, "TeraTransform", KOL_TIMER("TeraTransform_priv"), &table,
        [](KolHandle& h) { h.option("-help", help); },
        [](KolHandle& h) { return h.set_object_result(kol_transform_type, nullptr); });
}

KOL_DELETE_COMMANDS(transform, TeraTransform, kol_transform_type)

int transform_factory(KOL_ARGS) {
    static const HelpOption help("Returns a TeraTransform object with the given description.");
    static const KolOptionTable table = {{"-help", &help}};
    const char *func = nullptr, *encoding = nullptr;
    return kol_command(
        payload, interp, objc, objv, "TeraTransform::factory", KOL_TIMER("TeraTransform_factory"), &table,
        [&](KolHandle& h) {
            h.option("-help", help);
            func = h.get_string("func", KOL_REQUIRED, nullptr);
            encoding = h.get_string("encoding", KOL_OPTIONAL, nullptr);
        },
        // A description is code (scripted transformations): it comes from the
        // operator's scripts, never from records. A chain with a part that
        // names nothing gives no transformation.
        [&](KolHandle& h) {
            return h.set_object_result(kol_transform_type, TeraTransform::factory(func, encoding));
        });
}

// A method of T with one string argument: `work(h, object, string)`.
template <class T, class Work>
int string_method(KOL_ARGS, const char* name, AceTimer* timer, const char* type, const HelpOption* help,
                  const KolOptionTable* table, const char* arg, Work&& work) {
    T* obj = nullptr;
    const char* s = nullptr;
    return kol_command(
        payload, interp, objc, objv, name, timer, table,
        [&](KolHandle& h) {
            obj = static_cast<T*>(h.get_object("obj", KOL_REQUIRED, type, nullptr));
            if (help) h.option("-help", *help);
            s = h.get_string(arg, KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h) { return work(h, obj, s); });
}

int transform_code(KOL_ARGS) {
    static const HelpOption help("This function transforms a string into another string");
    static const KolOptionTable table = {{"-help", &help}};
    return string_method<TeraTransform>(payload, interp, objc, objv, "TeraTransform::code",
                                        KOL_TIMER("TeraTransform_code"), kol_transform_type, &help, &table,
                                        "string", [](KolHandle& h, TeraTransform* t, const char* s) {
                                            return h.set_string_result(t->code(s, &h.arena));
                                        });
}

int transform_eval(KOL_ARGS) {
    static const HelpOption help(
        "This function transforms a string into an integer\nTransform must produce a number to work "
        "properly");
    static const KolOptionTable table = {{"-help", &help}};
    return string_method<TeraTransform>(
        payload, interp, objc, objv, "TeraTransform::eval", KOL_TIMER("TeraTransform_eval"),
        kol_transform_type, &help, &table, "string",
        [](KolHandle& h, TeraTransform* t, const char* s) { return h.set_int_result(t->eval(s)); });
}

int transform_set_resource_path(KOL_ARGS) {
    static const HelpOption help("Publish resources path.\n");
    static const KolOptionTable table = {{"-help", &help}};
    const char* path = nullptr;
    return kol_command(
        payload, interp, objc, objv, "TeraTransform::set_resource_path",
        KOL_TIMER("TeraTransform_set_resource_path"), &table,
        [&](KolHandle& h) {
            h.option("-help", help);
            path = h.get_string("path", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h) { return h.set_int_result(qv_set_resources_path(path)); });
}

// ---------------------------------------------------------------- TeraTransition

int transition_new(KOL_ARGS) {
    static const HelpOption help(
        "Instantiates a transition counting object using a map.\nThe triple flag triggers usage of trigrams "
        "as "
        "well");
    static const FlagOption triple(0);
    static const KolOptionTable table = {{"-help", &help}, {"-triple", &triple}};
    const TeraMap* map = nullptr;
    return kol_command(
        payload, interp, objc, objv, "TeraTransition", KOL_TIMER("TeraTransition_new"), &table,
        [&](KolHandle& h) {
            h.option("-help", help);
            h.option("-triple", triple);
            map = static_cast<const TeraMap*>(h.get_object("map", KOL_REQUIRED, kol_map_type, nullptr));
        },
        // The statistics keep a copy of the map.
        [&](KolHandle& h) {
            return h.set_object_result(kol_transition_type, new TeraTransition(map, triple.get(h) ? 1 : 0));
        });
}

KOL_DELETE_COMMANDS(transition, TeraTransition, kol_transition_type)

int transition_make(KOL_ARGS) {
    static const HelpOption help("Reads a terafile counting the character transitions");
    static const KolOptionTable table = {{"-help", &help}};
    return string_method<TeraTransition>(payload, interp, objc, objv, "TeraTransition::make",
                                         KOL_TIMER("TeraTransition_make"), kol_transition_type, &help, &table,
                                         "file", [](KolHandle& h, TeraTransition* t, const char* file) {
                                             if (!AceFile::exists(file))
                                                 throw AceException("File not found", "%s", file);
                                             const int n = t->make(file);
                                             return h.set_int_result(n < 0 ? n : 0);
                                         });
}

int transition_stat(KOL_ARGS) {
    return string_method<TeraTransition>(
        payload, interp, objc, objv, "TeraTransition::stat", KOL_TIMER("TeraTransition_stat"),
        kol_transition_type, nullptr, nullptr, "string",
        [](KolHandle& h, TeraTransition* t, const char* s) { return h.set_int_result(t->stat(s)); });
}

int transition_eval(KOL_ARGS) {
    return string_method<TeraTransition>(
        payload, interp, objc, objv, "TeraTransition::eval", KOL_TIMER("TeraTransition_eval"),
        kol_transition_type, nullptr, nullptr, "string",
        [](KolHandle& h, TeraTransition* t, const char* s) { return h.set_int_result(t->eval(s)); });
}

int transition_dump(KOL_ARGS) {
    static const HelpOption help("dumps a binary version of character transition stats");
    static const ReporterOption report{};
    static const KolOptionTable table = {{"-help", &help}, {"-report", &report}};
    TeraTransition* t = nullptr;
    const char* file = nullptr;
    return kol_command(
        payload, interp, objc, objv, "TeraTransition::dump", KOL_TIMER("TeraTransition_dump"), &table,
        [&](KolHandle& h) {
            t = static_cast<TeraTransition*>(h.get_object("obj", KOL_REQUIRED, kol_transition_type, nullptr));
            h.option("-help", help);
            h.option("-report", report);
            file = h.get_string("file", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h) { return h.set_wide_result(t->dump(file, report.get(h))); });
}

int transition_load(KOL_ARGS) {
    static const HelpOption help("loads a binary file with character transitions");
    static const FlagOption map(0);
    static const KolOptionTable table = {{"-help", &help}, {"-map", &map}};
    TeraTransition* t = nullptr;
    const char* file = nullptr;
    return kol_command(
        payload, interp, objc, objv, "TeraTransition::load", KOL_TIMER("TeraTransition_load"), &table,
        [&](KolHandle& h) {
            t = static_cast<TeraTransition*>(h.get_object("obj", KOL_REQUIRED, kol_transition_type, nullptr));
            h.option("-help", help);
            h.option("-map", map);
            file = h.get_string("file", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h) {
            return h.set_wide_result(t->load(file, map.get(h) ? 1 : 0, AceReporter::use_default()));
        });
}

}  // namespace

KOL_GROUP_COMMANDS(kol_tera, "kol_tera");
KOL_COMMAND(kol_tera, transform_new, "TeraTransform");
KOL_COMMAND(kol_tera, transform_del, "~TeraTransform");
KOL_COMMAND(kol_tera, transform_code, "TeraTransform::code");
KOL_COMMAND(kol_tera, transform_eval, "TeraTransform::eval");
KOL_COMMAND(kol_tera, transform_factory, "TeraTransform::factory");
KOL_COMMAND(kol_tera, transform_ident, "TeraTransform::ident");
KOL_COMMAND(kol_tera, transform_set_resource_path, "TeraTransform::set_resource_path");
KOL_COMMAND(kol_tera, transition_new, "TeraTransition");
KOL_COMMAND(kol_tera, transition_del, "~TeraTransition");
KOL_COMMAND(kol_tera, transition_dump, "TeraTransition::dump");
KOL_COMMAND(kol_tera, transition_eval, "TeraTransition::eval");
KOL_COMMAND(kol_tera, transition_ident, "TeraTransition::ident");
KOL_COMMAND(kol_tera, transition_load, "TeraTransition::load");
KOL_COMMAND(kol_tera, transition_make, "TeraTransition::make");
KOL_COMMAND(kol_tera, transition_stat, "TeraTransition::stat");
