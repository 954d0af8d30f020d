// Base-data maintenance: difference files (DamoDiff and its dimension and
// relation variants, all recorded as DamoDiff) and the table completer.
//
// A difference object serves one update: its outputs are in place when
// update returns, and a second update or a later add_diff is refused. The
// variant commands answer -1 (a Tcl error) for an object of another class.
#include <string>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "damo/maintain/diff.h"
#include "damo/maintain/dimension_diff.h"
#include "damo/maintain/table_completer.h"

#include "kol_damo.h"

namespace {

using damo_type::base;
using damo_type::completer;
using damo_type::diff;

enum DiffKind { PLAIN, DIMENSION, RELATION };

int diff_constructor(KOL_ARGS, const char* name, AceTimer* timer, const HelpOption* help, int kind) {
    static const TypeOption<int> implicit(1);
    const KolOptionTable table = {{"-help", help}, {"-implicit_delete", &implicit}};
    int* ids = nullptr;
    int count = 0, fields = 0, purge = 0;
    return kol_command(
        payload, interp, objc, objv, name, timer, &table,
        [&](KolHandle& h) {
            h.option("-help", *help);
            h.option("-implicit_delete", implicit);
            count = damo_get_ints(h, "id_list", KOL_REQUIRED, &ids);
            fields = h.get_int("num_fields", KOL_REQUIRED, 0);
            purge = h.get_int("purge", KOL_REQUIRED, 0);
        },
        [&](KolHandle& h) {
            // The dimension id is the first id field: a dimension diff needs one.
            if (kind == DIMENSION && count < 1)
                throw AceException("A dimension diff needs at least one id field");
            DamoDiff* d = nullptr;
            if (kind == PLAIN) d = new DamoDiff(ids, count, fields, purge, implicit.get(h));
            if (kind == DIMENSION) d = new DamoDimensionDiff(ids, count, fields, purge, implicit.get(h));
            if (kind == RELATION) d = new DamoRelationDiff(ids, count, fields, purge, implicit.get(h));
            return h.set_object_result(diff, d);
        });
}

template <class Declare, class Work>
int diff_method(KOL_ARGS, const char* name, AceTimer* timer, const HelpOption* help, Declare&& declare,
                Work&& work) {
    const KolOptionTable table = {{"-help", help}};
    return damo_method<DamoDiff>(payload, interp, objc, objv, name, timer, &table, help, diff,
                                 std::forward<Declare>(declare), std::forward<Work>(work));
}

// A method of one string argument answering the kernel's int.
template <class Call>
int diff_string_method(KOL_ARGS, const char* name, AceTimer* timer, const HelpOption* help, const char* arg,
                       Call&& call) {
    const char* text = nullptr;
    return diff_method(
        payload, interp, objc, objv, name, timer, help,
        [&](KolHandle& h) { text = h.get_string(arg, KOL_REQUIRED, nullptr); },
        [&](KolHandle& h, DamoDiff* d) { return h.set_int_result(call(d, text)); });
}

// A method taking "-rep" (none: no messages).
template <class Declare, class Call>
int diff_reporting(KOL_ARGS, const char* name, AceTimer* timer, const HelpOption* help, Declare&& declare,
                   Call&& call) {
    static const ReporterOption rep{};
    const KolOptionTable table = {{"-help", help}, {"-rep", &rep}};
    return damo_method<DamoDiff>(
        payload, interp, objc, objv, name, timer, &table, help, diff,
        [&](KolHandle& h) {
            h.option("-rep", rep);
            declare(h);
        },
        [&](KolHandle& h, DamoDiff* d) { return h.set_int_result(call(d, rep.get(h))); });
}

const char* const del_file_help =
    "Add delete output file ready for use in update\nCAUTION: Calling this method overwrites the delete "
    "output "
    "file\nand truncates it to zero length.\n";

}  // namespace

int damo_diff_new(KOL_ARGS) {
    static const HelpOption help("Object for applying difference files to data files\n");
    return diff_constructor(payload, interp, objc, objv, "DamoDiff", KOL_TIMER("DamoDiff_new"), &help, PLAIN);
}

int damo_create_dimension_diff(KOL_ARGS) {
    static const HelpOption help("Object for applying difference files to data files on a dimension table\n");
    return diff_constructor(payload, interp, objc, objv, "create_damo_dimension_diff",
                            KOL_TIMER("create_damo_dimension_diff"), &help, DIMENSION);
}

int damo_create_relation_diff(KOL_ARGS) {
    static const HelpOption help(
        "Object for applying difference files to data files on the relation table\n");
    return diff_constructor(payload, interp, objc, objv, "create_damo_relation_diff",
                            KOL_TIMER("create_damo_relation_diff"), &help, RELATION);
}

// The virtual destructor closes the files and gives a relation diff's base
// reference back.
KOL_DELETE_COMMANDS(damo_diff, DamoDiff, diff)

int damo_diff_add_file(KOL_ARGS) {
    static const HelpOption help("Add an input, output file pair ready for use in update\n");
    const char *in = nullptr, *out = nullptr;
    return diff_method(
        payload, interp, objc, objv, "DamoDiff::add_file", KOL_TIMER("DamoDiff_add_file"), &help,
        [&](KolHandle& h) {
            in = h.get_string("data_in", KOL_REQUIRED, nullptr);
            out = h.get_string("data_out", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h, DamoDiff* d) { return h.set_int_result(d->file_io().insert(in, out)); });
}

int damo_diff_set_del_file(KOL_ARGS) {
    static const HelpOption help(del_file_help);
    return diff_string_method(payload, interp, objc, objv, "DamoDiff::set_del_file",
                              KOL_TIMER("DamoDiff_set_del_file"), &help, "data_out",
                              [](DamoDiff* d, const char* f) { return d->set_del_file(f); });
}

int damo_diff_set_explicit_del_file(KOL_ARGS) {
    static const HelpOption help(del_file_help);
    return diff_string_method(payload, interp, objc, objv, "DamoDiff::set_explicit_del_file",
                              KOL_TIMER("DamoDiff_set_explicit_del_file"), &help, "file",
                              [](DamoDiff* d, const char* f) { return d->set_explicit_del_file(f); });
}

int damo_diff_add_diff(KOL_ARGS) {
    static const HelpOption help("Add a difference file ready for application by using the update method\n");
    const char* file = nullptr;
    return diff_reporting(
        payload, interp, objc, objv, "DamoDiff::add_diff", KOL_TIMER("DamoDiff_add_diff"), &help,
        [&](KolHandle& h) { file = h.get_string("diff", KOL_REQUIRED, nullptr); },
        [&](DamoDiff* d, AceReporter* rep) { return d->add_diff(file, rep); });
}

int damo_diff_update(KOL_ARGS) {
    static const HelpOption help(
        "Run the update, applying all diffs to all data files.\nOn exit the object is 'used' and would need "
        "to "
        "be reconfigured to rerun\n");
    return diff_reporting(
        payload, interp, objc, objv, "DamoDiff::update", KOL_TIMER("DamoDiff_update"), &help,
        [](KolHandle&) {}, [](DamoDiff* d, AceReporter* rep) { return d->update(rep); });
}

int damo_diff_init_dimension_diff(KOL_ARGS) {
    static const HelpOption help(
        "Initializes a dimension diff\n(table_name)          Name of the table to be processed\n"
        "(num_relation_fields) Number of fields in the relation table\n"
        "(id_list)             List of id fields in the relation table");
    const char* table = nullptr;
    int fields = 0, count = 0;
    int* ids = nullptr;
    return diff_method(
        payload, interp, objc, objv, "DamoDiff::init_dimension_diff",
        KOL_TIMER("DamoDiff_init_dimension_diff"), &help,
        [&](KolHandle& h) {
            table = h.get_string("table_name", KOL_REQUIRED, nullptr);
            fields = h.get_int("num_relation_fields", KOL_REQUIRED, 0);
            count = damo_get_ints(h, "id_list", KOL_REQUIRED, &ids);
        },
        [&](KolHandle& h, DamoDiff* d) {
            return h.set_int_result(d->init_dimension_diff(table, fields, ids, count));
        });
}

int damo_diff_add_cascading_deletions(KOL_ARGS) {
    static const HelpOption help("Adds the cascading deletions to the damo diff of the relation table");
    return diff_string_method(payload, interp, objc, objv, "DamoDiff::add_cascading_deletions",
                              KOL_TIMER("DamoDiff_add_cascading_deletions"), &help, "cascading_file",
                              [](DamoDiff* d, const char* f) { return d->add_cascading_deletions(f); });
}

int damo_diff_init_relation_diff(KOL_ARGS) {
    static const HelpOption help(
        "Initializes a dimension diff\n(main_base)       Name of the table to be processed\n"
        "(num_master)      Number of fields in master table\n(num_relation)    Number of fields in relation "
        "table\n(master_join_idx) Index of master join field in the base\n(slave_join_idx)  Index of slave "
        "join field in the base\n");
    DastBase* b = nullptr;
    int master = 0, relation = 0, masterJoin = 0, slaveJoin = 0;
    return diff_method(
        payload, interp, objc, objv, "DamoDiff::init_relation_diff", KOL_TIMER("DamoDiff_init_relation_diff"),
        &help,
        [&](KolHandle& h) {
            b = static_cast<DastBase*>(h.get_object("main_base", KOL_REQUIRED, base, nullptr));
            master = h.get_int("num_master", KOL_REQUIRED, 0);
            relation = h.get_int("num_relation", KOL_REQUIRED, 0);
            masterJoin = h.get_int("master_join_idx", KOL_REQUIRED, 0);
            slaveJoin = h.get_int("slave_join_idx", KOL_REQUIRED, 0);
        },
        [&](KolHandle& h, DamoDiff* d) {
            return h.set_int_result(d->init_relation_diff(b, master, relation, masterJoin, slaveJoin));
        });
}

int damo_diff_set_debug_file(KOL_ARGS) {
    static const HelpOption help("Sets the file as destination for debug output");
    return diff_string_method(payload, interp, objc, objv, "DamoDiff::set_debug_file",
                              KOL_TIMER("DamoDiff_set_debug_file"), &help, "file",
                              [](DamoDiff* d, const char* f) { return d->set_debug_file(f); });
}

int damo_diff_close_debug_file(KOL_ARGS) {
    static const HelpOption help("Closes the debug file");
    return diff_method(
        payload, interp, objc, objv, "DamoDiff::close_debug_file", KOL_TIMER("DamoDiff_close_debug_file"),
        &help, [](KolHandle&) {},
        [](KolHandle& h, DamoDiff* d) { return h.set_int_result(d->close_debug_file()); });
}

// ---------------------------------------------------------------- table completer

int damo_completer_new(KOL_ARGS) {
    static const TypeOption<const char*> master_input(nullptr), relation_input(nullptr), slave_input(nullptr);
    static const TypeOption<int> master_master(0), master_relation(0), slave_relation(1), slave_slave(0);
    static const TypeOption<int> num_master(0), num_relation(0), num_slave(0);
    static const TypeOption<const char*> join_type("inner");
    static const TypeOption<Tcl_Obj*> relation_ids(nullptr);
    static const TypeOption<const char*> unknown_id("<unknown>");
    static const TypeOption<int> consolidate(0);
    static const KolOptionTable table = {
        {"-master_input", &master_input},
        {"-relation_input", &relation_input},
        {"-slave_input", &slave_input},
        {"-master_master_idx", &master_master},
        {"-master_relation_idx", &master_relation},
        {"-slave_relation_idx", &slave_relation},
        {"-slave_slave_idx", &slave_slave},
        {"-num_master", &num_master},
        {"-num_relation", &num_relation},
        {"-num_slave", &num_slave},
        {"-join_type", &join_type},
        {"-relation_ids", &relation_ids},
        {"-unknown_id", &unknown_id},
        {"-consolidate_relation", &consolidate},
    };
    int* ids = nullptr;
    int count = 0;
    return kol_command(
        payload, interp, objc, objv, "DamoTableCompleter", KOL_TIMER("DamoTableCompleter_new"), &table,
        [&](KolHandle& h) {
            h.option("-master_input", master_input);
            h.option("-relation_input", relation_input);
            h.option("-slave_input", slave_input);
            h.option("-master_master_idx", master_master);
            h.option("-master_relation_idx", master_relation);
            h.option("-slave_relation_idx", slave_relation);
            h.option("-slave_slave_idx", slave_slave);
            h.option("-num_master", num_master);
            h.option("-num_relation", num_relation);
            h.option("-num_slave", num_slave);
            h.option("-join_type", join_type);
            h.option("-relation_ids", relation_ids);
            h.option("-unknown_id", unknown_id);
            h.option("-consolidate_relation", consolidate);
            if (h.mode == KOL_PARSE && !h.error) {
                // The outputs are named after both tables: both must be given.
                for (const auto& [name, opt] : {std::pair{"-master_input", &master_input},
                                                std::pair{"-relation_input", &relation_input}})
                    if (!opt->get(h) || !*opt->get(h)) {
                        h.error = 1;
                        h.error_text = "Missing file option";
                        h.failing_arg = name;
                        break;
                    }
            }
            count = damo_obj_ints(h, "-relation_ids", relation_ids.get(h), &ids);
        },
        [&](KolHandle& h) {
            return h.set_object_result(
                completer, new DamoTableCompleter(
                               master_input.get(h), relation_input.get(h), slave_input.get(h),
                               master_master.get(h), master_relation.get(h), slave_relation.get(h),
                               slave_slave.get(h), num_master.get(h), num_relation.get(h), num_slave.get(h),
                               join_type.get(h), ids, count, unknown_id.get(h), consolidate.get(h)));
        });
}

KOL_DELETE_COMMANDS(damo_completer, DamoTableCompleter, completer)

namespace {
// A completer command with "-rep" (none: the default reporter in force).
template <class Declare, class Call>
int completer_reporting(KOL_ARGS, const char* name, AceTimer* timer, const KolOptionTable* table,
                        const ReporterOption& rep, Declare&& declare, Call&& call) {
    return damo_method<DamoTableCompleter>(
        payload, interp, objc, objv, name, timer, table, nullptr, completer,
        [&](KolHandle& h) {
            h.option("-rep", rep);
            declare(h);
        },
        [&](KolHandle& h, DamoTableCompleter* c) {
            return h.set_int_result(call(h, c, rep.get_or_default(h)));
        });
}
}  // namespace

int damo_completer_run(KOL_ARGS) {
    static const ReporterOption rep{};
    static const KolOptionTable table = {{"-rep", &rep}};
    return completer_reporting(
        payload, interp, objc, objv, "DamoTableCompleter::run", KOL_TIMER("DamoTableCompleter_run"), &table,
        rep, [](KolHandle&) {}, [](KolHandle&, DamoTableCompleter* c, AceReporter* r) { return c->run(r); });
}

int damo_completer_delete_entries(KOL_ARGS) {
    static const ReporterOption rep{};
    static const TypeOption<const char*> master(nullptr), relation(nullptr), slave(nullptr);
    static const KolOptionTable table = {{"-rep", &rep},
                                         {"-master_del_file", &master},
                                         {"-relation_del_file", &relation},
                                         {"-slave_del_file", &slave}};
    return completer_reporting(
        payload, interp, objc, objv, "DamoTableCompleter::delete_entries",
        KOL_TIMER("DamoTableCompleter_delete_entries"), &table, rep,
        [&](KolHandle& h) {
            h.option("-master_del_file", master);
            h.option("-relation_del_file", relation);
            h.option("-slave_del_file", slave);
        },
        [&](KolHandle& h, DamoTableCompleter* c, AceReporter* r) {
            return c->delete_entries(master.get(h), relation.get(h), slave.get(h), r);
        });
}

int damo_completer_dump_delset(KOL_ARGS) {
    static const ReporterOption rep{};
    static const KolOptionTable table = {{"-rep", &rep}};
    const char* file = nullptr;
    return completer_reporting(
        payload, interp, objc, objv, "DamoTableCompleter::dump_delset",
        KOL_TIMER("DamoTableCompleter_dump_delset"), &table, rep,
        [&](KolHandle& h) { file = h.get_string("filename", KOL_REQUIRED, nullptr); },
        [&](KolHandle&, DamoTableCompleter* c, AceReporter* r) { return c->dump_delset(file, r); });
}

int damo_completer_set_main_base(KOL_ARGS) {
    DastBase* b = nullptr;
    return damo_method<DamoTableCompleter>(
        payload, interp, objc, objv, "DamoTableCompleter::set_main_base",
        KOL_TIMER("DamoTableCompleter_set_main_base"), nullptr, nullptr, completer,
        [&](KolHandle& h) {
            b = static_cast<DastBase*>(h.get_object("main_base", KOL_REQUIRED, base, nullptr));
        },
        [&](KolHandle& h, DamoTableCompleter* c) { return h.set_int_result(c->set_main_base(b)); });
}
