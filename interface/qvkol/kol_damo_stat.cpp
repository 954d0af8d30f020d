// Distribution of several inputs into one file, statistics of records, and
// the process-wide storage of script variables.
#include <string>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "damo/extract/distribute.h"
#include "damo/extract/storage.h"
#include "damo/input/input.h"
#include "damo/input/statistic.h"

#include "kol_damo.h"

namespace {
using damo_type::distribute;
using damo_type::input;
using damo_type::statistic;
using damo_type::storage;
}  // namespace

// ---------------------------------------------------------------- DamoDistribute

int damo_distribute_new(KOL_ARGS) {
    static const HelpOption help(
        "Construct a new distribute object for merging an distributing multiple sources");
    static const KolOptionTable table = {{"-help", &help}};
    int num = 0, fields = 0;
    const char* file = nullptr;
    DamoInput** sources = nullptr;
    int given = 0;
    return kol_command(
        payload, interp, objc, objv, "DamoDistribute", KOL_TIMER("DamoDistribute_new"), &table,
        [&](KolHandle& h) {
            h.option("-help", help);
            num = h.get_int("num_sources", KOL_REQUIRED, 0);
            file = h.get_string("output_filename", KOL_REQUIRED, nullptr);
            fields = h.get_int("num_fields", KOL_REQUIRED, 0);
            // No more handles than words: a huge count never sizes the array.
            const int slots = num > 0 && num < objc ? num : 1;
            sources = static_cast<DamoInput**>(h.arena.calloc(int64_t(slots) * int64_t(sizeof(DamoInput*))));
            sources[0] = static_cast<DamoInput*>(h.get_object("first_source", KOL_REQUIRED, input, nullptr));
            given = sources[0] ? 1 : 0;
            // Exactly num_sources handles: a further word is left over and
            // refused by the argument check.
            while (h.mode == KOL_PARSE && !h.error && given < num && given < slots) {
                DamoInput* s =
                    static_cast<DamoInput*>(h.get_object("add_source", KOL_OPTIONAL, input, nullptr));
                if (!s) break;
                sources[given++] = s;
            }
            if (h.mode != KOL_PARSE) h.get_object("add_source", KOL_OPTIONAL, input, nullptr);
        },
        [&](KolHandle& h) {
            if (num < 1 || given != num)
                throw AceException("Wrong number of sources for DamoDistribute", "Declared %d, given %d", num,
                                   given);
            auto* d = new DamoDistribute(sources, num, file, fields);
            // The inputs stay the script's, but may not go while the distribution lives.
            for (int i = 0; i < num; i++) kol_hold_object(sources[i], d);
            return h.set_object_result(distribute, d);
        });
}

KOL_DELETE_COMMANDS(damo_distribute, DamoDistribute, distribute)

int damo_distribute_process(KOL_ARGS) {
    static const HelpOption help("Start the merge and distribute process.");
    AceReporter* rep = nullptr;
    return help_method<DamoDistribute>(
        payload, interp, objc, objv, "DamoDistribute::process", KOL_TIMER("DamoDistribute_process"), &help,
        distribute,
        [&](KolHandle& h) {
            rep = static_cast<AceReporter*>(
                h.get_object("reporter", KOL_REQUIRED, kol_option_type<AceReporter*>, nullptr));
        },
        [&](KolHandle& h, DamoDistribute* d) { return h.set_int_result(d->process(rep)); });
}

int damo_distribute_set_statistic(KOL_ARGS) {
    static const HelpOption help("Set and activate a statistic for a output file.");
    DamoStatistic* s = nullptr;
    return help_method<DamoDistribute>(
        payload, interp, objc, objv, "DamoDistribute::set_statistic",
        KOL_TIMER("DamoDistribute_set_statistic"), &help, distribute,
        [&](KolHandle& h) {
            s = static_cast<DamoStatistic*>(h.get_object("statistic", KOL_REQUIRED, statistic, nullptr));
        },
        [&](KolHandle& h, DamoDistribute* d) {
            kol_hold_object(s, d);
            return h.set_int_result(d->set_statistic(s));
        });
}

// ---------------------------------------------------------------- DamoStatistic

int damo_statistic_new(KOL_ARGS) {
    static const HelpOption help(
        "Class for doing string and character statistics\none lines. It will do statistics like the "
        "number\nof "
        "aliases, number of words or the character\ndistribution.\n(is_utf)     Strings are encoded in "
        "UTF-8\n"
        "(sep)        Field separator character\n(num_fields) Number of fields in the data");
    static const FlagOption utf(0);
    static const TypeOption<const char*> sep("\t");
    static const KolOptionTable table = {{"-help", &help}, {"-is_utf", &utf}, {"-sep", &sep}};
    int num = 0, count = 0;
    const char** names = nullptr;
    return kol_command(
        payload, interp, objc, objv, "DamoStatistic", KOL_TIMER("DamoStatistic_new"), &table,
        [&](KolHandle& h) {
            h.option("-help", help);
            h.option("-is_utf", utf);
            h.option("-sep", sep);
            num = h.get_int("num_fields", KOL_REQUIRED, 0);
            count = h.get_string_list(h.get_obj("fieldnames", KOL_REQUIRED, nullptr), &names);
        },
        [&](KolHandle& h) {
            // One name per field: never read past the list.
            if (count != num)
                throw AceException("Number of field names differs from the number of fields",
                                   "Names %d, fields %d", count, num);
            return h.set_object_result(
                statistic, new DamoStatistic(num, utf.get(h) ? 1 : 0, damo_char(sep.get(h)), names, count));
        });
}

KOL_DELETE_COMMANDS(damo_statistic, DamoStatistic, statistic)

int damo_statistic_add_line(KOL_ARGS) {
    static const HelpOption help(
        "Add a line to the statistic. This is for doing the\nstatistic line by line. Multiple lines may be "
        "separated\nby a \\n control character.\n(line) Line(s) to do to the statistic for");
    const char* line = nullptr;
    return help_method<DamoStatistic>(
        payload, interp, objc, objv, "DamoStatistic::add_line", KOL_TIMER("DamoStatistic_add_line"), &help,
        statistic, [&](KolHandle& h) { line = h.get_string("line", KOL_REQUIRED, nullptr); },
        [&](KolHandle& h, DamoStatistic* s) { return h.set_int_result(s->add_line(line)); });
}

int damo_statistic_write_file(KOL_ARGS) {
    static const HelpOption help(
        "Write the result of the statistic to a file in a\nmachine readable format.\n(filename) Path to "
        "output file");
    const char* file = nullptr;
    return help_method<DamoStatistic>(
        payload, interp, objc, objv, "DamoStatistic::write_file", KOL_TIMER("DamoStatistic_write_file"),
        &help, statistic, [&](KolHandle& h) { file = h.get_string("filename", KOL_REQUIRED, nullptr); },
        // -1 (a Tcl error) for an empty name or a file that cannot be written.
        [&](KolHandle& h, DamoStatistic* s) { return h.set_int_result(s->write_file(file, nullptr)); });
}

// ---------------------------------------------------------------- DamoStorage

int damo_storage_new(KOL_ARGS) {
    static const HelpOption help("Private constructor for DamoStorage cannot be called");
    static const KolOptionTable table = {{"-help", &help}};
    return kol_command(
        payload, interp, objc, objv, "DamoStorage", KOL_TIMER("DamoStorage_priv"), &table,
        [&](KolHandle& h) { h.option("-help", help); },
        [](KolHandle& h) { return h.set_object_result(storage, nullptr); });
}

// The storage lives for the process: the destructor command forgets the handle.
int damo_storage_del(KOL_ARGS) {
    return kol_destructor<DamoStorage>(payload, interp, objc, objv, "~DamoStorage",
                                       KOL_TIMER("DamoStorage_del"), storage, [](DamoStorage*) {});
}

KOL_IDENT_COMMAND(damo_storage, DamoStorage, storage)

int damo_storage_get_instance(KOL_ARGS) {
    static const HelpOption help("Get a reference to the singleton object.\nDon't try to delete it!");
    static const KolOptionTable table = {{"-help", &help}};
    return kol_command(
        payload, interp, objc, objv, "DamoStorage::get_instance", KOL_TIMER("DamoStorage_get_instance"),
        &table, [&](KolHandle& h) { h.option("-help", help); },
        [](KolHandle& h) { return h.set_object_result(storage, DamoStorage::get_instance()); });
}

int damo_storage_create_storage(KOL_ARGS) {
    static const HelpOption help(
        "Create a new storage container with given name.\n(name) Name of the storage container to create");
    const char* name = nullptr;
    return help_method<DamoStorage>(
        payload, interp, objc, objv, "DamoStorage::create_storage", KOL_TIMER("DamoStorage_create_storage"),
        &help, storage, [&](KolHandle& h) { name = h.get_string("name", KOL_REQUIRED, nullptr); },
        [&](KolHandle& h, DamoStorage* s) { return h.set_int_result(s->create_storage(name)); });
}

namespace {
// The commands on one variable: "storage", "name", then `declare(h)`.
template <class Declare, class Work>
int variable_method(KOL_ARGS, const char* name, AceTimer* timer, const HelpOption* help, Declare&& declare,
                    Work&& work) {
    const char *store = nullptr, *var = nullptr;
    return help_method<DamoStorage>(
        payload, interp, objc, objv, name, timer, help, storage,
        [&](KolHandle& h) {
            store = h.get_string("storage", KOL_REQUIRED, nullptr);
            var = h.get_string("name", KOL_REQUIRED, nullptr);
            declare(h);
        },
        [&](KolHandle& h, DamoStorage* s) { return work(h, s, store, var); });
}
}  // namespace

int damo_storage_declare_variable(KOL_ARGS) {
    static const HelpOption help(
        "Declare a new variable within the given storage container.\n(storage) Name of the storage "
        "container\n"
        "(name)    Name of the variable to declare within");
    return variable_method(
        payload, interp, objc, objv, "DamoStorage::declare_variable",
        KOL_TIMER("DamoStorage_declare_variable"), &help, [](KolHandle&) {},
        [](KolHandle& h, DamoStorage* s, const char* st, const char* n) {
            return h.set_int_result(s->declare_variable(st, n));
        });
}

int damo_storage_read_variable(KOL_ARGS) {
    static const HelpOption help(
        "Read a variable within the storage container.\n(storage) Name of the storage container\n(name)    "
        "Name "
        "of the variable");
    return variable_method(
        payload, interp, objc, objv, "DamoStorage::read_variable", KOL_TIMER("DamoStorage_read_variable"),
        &help, [](KolHandle&) {},
        [](KolHandle& h, DamoStorage* s, const char* st, const char* n) {
            return h.set_string_result(h.keep(s->get_variable(st, n)));
        });
}

int damo_storage_write_variable(KOL_ARGS) {
    static const HelpOption help(
        "Write variable within the storage container.\n(storage) Name of the storage container\n(name)    "
        "Name of "
        "the variable\n(content) String to save");
    const char* content = nullptr;
    return variable_method(
        payload, interp, objc, objv, "DamoStorage::write_variable", KOL_TIMER("DamoStorage_write_variable"),
        &help, [&](KolHandle& h) { content = h.get_string("content", KOL_REQUIRED, nullptr); },
        [&](KolHandle& h, DamoStorage* s, const char* st, const char* n) {
            return h.set_int_result(s->write_variable(st, n, content));
        });
}
