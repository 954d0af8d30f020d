// The string-table group: tables of strings addressed by id (TeraIndex),
// built from a text file or a Tcl list, stored and read back.
#include "ace/core/reporter.h"
#include "tera/list/index.h"

#include "kol/command.h"
#include "kol/kol.h"
#include "kol_tera_types.h"

KolModule kol_index = {0, nullptr, __FILE__, nullptr};

namespace {

int index_new(KOL_ARGS) {
    return kol_command(
        payload, interp, objc, objv, "TeraIndex", KOL_TIMER("TeraIndex_new"), nullptr, [](KolHandle&) {},
        [](KolHandle& h) { return h.set_object_result(kol_index_type, new TeraIndex()); });
}

KOL_DELETE_COMMANDS(index, TeraIndex, kol_index_type)

int index_factory(KOL_ARGS) {
    static const HelpOption help("Create a new TeraIndex object by loading it from file\n");
    static const KolOptionTable table = {{"-help", &help}};
    const char* file = nullptr;
    return kol_command(
        payload, interp, objc, objv, "TeraIndex::factory", KOL_TIMER("TeraIndex_factory"), &table,
        [&](KolHandle& h) {
            h.option("-help", help);
            file = h.get_string("filename", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h) {
            auto* t = static_cast<TeraIndex*>(AceWrap::factory_path(file, TeraIndex::TYPE_NAME));
            return h.set_object_result(kol_index_type, t);
        });
}

// A method of a table: `declare` reads the arguments after obj, `work(h,
// table)` does the call.
template <class Declare, class Work>
int index_method(KOL_ARGS, const char* name, AceTimer* timer, const HelpOption* help,
                 const KolOptionTable* table, Declare&& declare, Work&& work) {
    return kol_method<TeraIndex>(payload, interp, objc, objv, name, timer, kol_index_type, help, table,
                                 declare, work);
}

int index_make(KOL_ARGS) {
    static const HelpOption help(
        "Makes the tera index structure from data in memory.\nThis takes a copy of all string data.");
    static const FlagOption comp(0);
    static const ReporterOption report{};
    static const KolOptionTable table = {{"-help", &help}, {"-comp", &comp}, {"-report", &report}};
    const char* file = nullptr;
    return index_method(
        payload, interp, objc, objv, "TeraIndex::make", KOL_TIMER("TeraIndex_make"), &help, &table,
        [&](KolHandle& h) {
            h.option("-comp", comp);
            h.option("-report", report);
            file = h.get_string("filename", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h, TeraIndex* t) {
            if (!h.may_rebuild(t, kol_index_type)) return TCL_ERROR;
            return h.set_int_result(t->make(file, comp.get(h) != 0, report.get(h)));
        });
}

int index_list_make(KOL_ARGS) {
    static const HelpOption help("Makes the tera index structure from a list of TCL strings.");
    static const FlagOption comp(0);
    static const KolOptionTable table = {{"-help", &help}, {"-comp", &comp}};
    AceReporter* rep = nullptr;
    Tcl_Obj* strings = nullptr;
    return index_method(
        payload, interp, objc, objv, "TeraIndex::list_make", KOL_TIMER("TeraIndex_list_make"), &help, &table,
        [&](KolHandle& h) {
            h.option("-comp", comp);
            // The reporter stands before the list, so a list alone is taken
            // for the reporter and refused.
            rep = static_cast<AceReporter*>(
                h.get_object("rep", KOL_OPTIONAL, kol_option_type<AceReporter*>, nullptr));
            strings = h.get_obj("strings", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h, TeraIndex* t) {
            if (!h.may_rebuild(t, kol_index_type)) return TCL_ERROR;
            const char** words = nullptr;
            const int n = h.get_string_list(strings, &words);
            return h.set_int_result(t->list_make(n, const_cast<char**>(words), comp.get(h) != 0, 0, rep));
        });
}

int index_dump(KOL_ARGS) {
    static const HelpOption help("Writes this object to the specified file name.");
    static const ReporterOption report{};
    static const KolOptionTable table = {{"-help", &help}, {"-report", &report}};
    const char* file = nullptr;
    return index_method(
        payload, interp, objc, objv, "TeraIndex::dump", KOL_TIMER("TeraIndex_dump"), &help, &table,
        [&](KolHandle& h) {
            h.option("-report", report);
            file = h.get_string("filename", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h, TeraIndex* t) { return h.set_wide_result(t->dump(file, report.get(h))); });
}

int index_load(KOL_ARGS) {
    static const HelpOption help("Loads a file with the given name.");
    static const FlagOption map(0);
    static const KolOptionTable table = {{"-help", &help}, {"-map", &map}};
    const char* file = nullptr;
    return index_method(
        payload, interp, objc, objv, "TeraIndex::load", KOL_TIMER("TeraIndex_load"), &help, &table,
        [&](KolHandle& h) {
            h.option("-map", map);
            file = h.get_string("filename", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h, TeraIndex* t) {
            if (!h.may_rebuild(t, kol_index_type)) return TCL_ERROR;
            return h.set_wide_result(t->load(file, map.get(h) ? 1 : 0, AceReporter::use_default()));
        });
}

int index_get_line(KOL_ARGS) {
    int id = 0;
    return index_method(
        payload, interp, objc, objv, "TeraIndex::get_line", KOL_TIMER("TeraIndex_get_line"), nullptr, nullptr,
        [&](KolHandle& h) { id = h.get_int("ind", KOL_REQUIRED, 0); },
        [&](KolHandle& h, TeraIndex* t) {
            // A negative id reads as a large unsigned one: no string.
            return h.set_string_result(t->get_line(unsigned(id), &h.arena));
        });
}

int index_get_size(KOL_ARGS) {
    static const HelpOption help("Gets the size of start array.");
    static const KolOptionTable table = {{"-help", &help}};
    return index_method(
        payload, interp, objc, objv, "TeraIndex::get_size", KOL_TIMER("TeraIndex_get_size"), &help, &table,
        [](KolHandle&) {},
        [](KolHandle& h, TeraIndex* t) { return h.set_long_result(long(int32_t(t->count))); });
}

}  // namespace

KOL_GROUP_COMMANDS(kol_index, "kol_index");
KOL_COMMAND(kol_index, index_new, "TeraIndex");
KOL_COMMAND(kol_index, index_del, "~TeraIndex");
KOL_COMMAND(kol_index, index_dump, "TeraIndex::dump");
KOL_COMMAND(kol_index, index_factory, "TeraIndex::factory");
KOL_COMMAND(kol_index, index_get_line, "TeraIndex::get_line");
KOL_COMMAND(kol_index, index_get_size, "TeraIndex::get_size");
KOL_COMMAND(kol_index, index_ident, "TeraIndex::ident");
KOL_COMMAND(kol_index, index_list_make, "TeraIndex::list_make");
KOL_COMMAND(kol_index, index_load, "TeraIndex::load");
KOL_COMMAND(kol_index, index_make, "TeraIndex::make");
