// Distribution of several inputs into one file, statistics of records, and
// the process-wide storage of script variables.
#include <string>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "damo/extract/distribute.h"
#include "damo/extract/storage.h"
#include "damo/input/input.h"
#include "damo/input/statistic.h"

#include "kol/row.h"
#include "kol_damo.h"

namespace kol_damo_stat_cmds {
namespace {
using damo_type::distribute;
using damo_type::input;
using damo_type::statistic;
using damo_type::storage;

// ---------------------------------------------------------------- DamoDistribute

// Not a row: it reads a variable number of source handles.
int damo_distribute_new(KOL_ARGS) {
    // The option table below refers to this object by address, so it must live as long as the
    // table. Both are static and are built in this order on the first call.
    static const HelpOption help(
        "Construct a new distribute object for merging an distributing multiple sources");
    static const KolOptionTable table = {{"-help", &help}};
    // These locals carry the arguments from the first lambda, which fills them, to the second,
    // which checks and uses them. Both capture by reference.
    int num = 0, fields = 0;
    const char* file = nullptr;
    DamoInput** sources = nullptr;
    int given = 0;
    // The first lambda only gathers arguments, and it has to work in modes other than KOL_PARSE
    // too. The DamoDistribute itself is made in the second one.
    return kol_command(
        payload, interp, objc, objv, "DamoDistribute", KOL_TIMER("DamoDistribute_new"), &table,
        [&](KolHandle& h) {
            h.option("-help", help);
            // The count has to be known before any handle is read, since both the array size and
            // the loop bound come from it.
            num = h.get_int("num_sources", KOL_REQUIRED, 0);
            file = h.get_string("output_filename", KOL_REQUIRED, nullptr);
            fields = h.get_int("num_fields", KOL_REQUIRED, 0);
            // No more handles than words: a huge count never sizes the array.
            const int slots = num > 0 && num < objc ? num : 1;
            // With num 3 and objc 8 there are 3 slots. With num 1000000 and objc 8 there is 1, so
            // the loop below does not run and the count test in the second lambda throws. The
            // minimum of 1 keeps sources[0] valid even for a zero or negative num. Widening before
            // the multiplication keeps the product out of int range limits.
            sources = static_cast<DamoInput**>(h.arena.calloc(int64_t(slots) * int64_t(sizeof(DamoInput*))));
            sources[0] = static_cast<DamoInput*>(h.get_object("first_source", KOL_REQUIRED, input, nullptr));
            given = sources[0] ? 1 : 0;
            // Exactly num_sources handles: a further word is left over and
            // refused by the argument check.
            while (h.mode == KOL_PARSE && !h.error && given < num && given < slots) {
                // The loop's test of given against slots is what keeps the store below inside the
                // array.
                DamoInput* s =
                    static_cast<DamoInput*>(h.get_object("add_source", KOL_OPTIONAL, input, nullptr));
                // Stopping early leaves given below num, for example 2 of 3 declared, which the
                // second lambda's test turns into an exception.
                if (!s) break;
                sources[given++] = s;
            }
            // Outside parsing the loop above does not run, so this single call makes the
            // repeatable word known. While parsing it must be skipped, or it would ask for one
            // handle more than declared.
            if (h.mode != KOL_PARSE) h.get_object("add_source", KOL_OPTIONAL, input, nullptr);
        },
        [&](KolHandle& h) {
            // The test for num below 1 is needed on its own: with num 0 and no first source, given
            // would be 0 as well and the comparison would pass.
            if (num < 1 || given != num)
                throw AceException("Wrong number of sources for DamoDistribute", "Declared %d, given %d", num,
                                   given);
            // The test above ensures that the first num slots are filled, so num can serve as the
            // length of the array. The object must exist before the holds are placed, because it
            // is their holder.
            auto* d = new DamoDistribute(sources, num, file, fields);
            // The inputs stay the script's, but may not go while the distribution lives.
            for (int i = 0; i < num; i++) kol_hold_object(sources[i], d);
            return h.set_object_result(distribute, d);
        });
}

KOL_COMMAND(kol_damo, damo_distribute_new, "DamoDistribute");
DAMO_DELETE_COMMANDS(damo_distribute, DamoDistribute, distribute);

// ---------------------------------------------------------------- DamoStatistic

DAMO_DELETE_COMMANDS(damo_statistic, DamoStatistic, statistic);

// ---------------------------------------------------------------- DamoStorage

// The storage lives for the process: the destructor command forgets the handle.
KOL_FREE_ROWS(kol_damo, damo_storage, DamoStorage, DamoStorage, storage, [](DamoStorage*) {});

// Fetches the DamoStorage behind a call's handle; the storage rows below go through it.
constexpr auto store = kol_self<DamoStorage>;

constexpr unsigned hf = KOL_HELP_FIRST;
// The word is called storage in scripts, but that identifier is already taken here by the type
// tag, hence storageName. The word name means the container in create_storage and the variable in
// the other rows.
constexpr KolWord storageName = kol::str("storage"), name = kol::str("name");

// clang-format off
const KolRow rows[] = {
    {"DamoDistribute::process", distribute,
     "Start the merge and distribute process.", {kol::obj("reporter", kol_option_type<AceReporter*>)},
     KOL_DO(c.me<DamoDistribute>()->process(c.obj<AceReporter>("reporter"))), KOL_INT, nullptr, hf},
    {"DamoDistribute::set_statistic", distribute,
     "Set and activate a statistic for a output file.", {kol::obj("statistic", statistic)},
     [](KolCall& c) -> KolOut {
         auto* s = c.obj<DamoStatistic>("statistic");
         // The statistic is held with the distribution as holder, in the same argument order as
         // for the sources, and before set_statistic receives the pointer.
         kol_hold_object(s, c.self);
         return c.me<DamoDistribute>()->set_statistic(s);
     }, KOL_INT, nullptr, hf},
    {"DamoStatistic", nullptr,
     "Class for doing string and character statistics\none lines. It will do statistics like the "
     "number\nof "
     "aliases, number of words or the character\ndistribution.\n(is_utf)     Strings are encoded in "
     "UTF-8\n"
     "(sep)        Field separator character\n(num_fields) Number of fields in the data",
     {kol::flag("-is_utf", 0), kol::str("-sep", "\t"), kol::num("num_fields"), kol::tcl("fieldnames")},
     [](KolCall& c) -> KolOut {
         const char** names = nullptr;
         // For num_fields 3 and the names {a b}, count is 2 and the call throws before a
         // DamoStatistic is created. Past the test both numbers are equal.
         const int num = c.num("num_fields"), count = c.h.get_string_list(c.tcl("fieldnames"), &names);
         // One name per field: never read past the list.
         if (count != num)
             throw AceException("Number of field names differs from the number of fields",
                                "Names %d, fields %d", count, num);
         // The only flag of this row is -is_utf at bit 0, so any nonzero value means it was given.
         // A second flag would need the bit tested by itself. Without -sep the separator comes
         // from the default, a tab.
         return new DamoStatistic(num, c.flags() ? 1 : 0, damo_char(c.str("-sep")), names, count);
     }, KOL_OWNED, statistic},
    {"DamoStatistic::add_line", statistic,
     "Add a line to the statistic. This is for doing the\nstatistic line by line. Multiple lines may be "
     "separated\nby a \\n control character.\n(line) Line(s) to do to the statistic for", {kol::str("line")},
     KOL_DO(c.me<DamoStatistic>()->add_line(c.str("line"))), KOL_INT, nullptr, hf},
    // -1 (a Tcl error) for an empty name or a file that cannot be written.
    {"DamoStatistic::write_file", statistic,
     "Write the result of the statistic to a file in a\nmachine readable format.\n(filename) Path to "
     "output file", {kol::str("filename")},
     KOL_DO(c.me<DamoStatistic>()->write_file(c.str("filename"), nullptr)), KOL_INT, nullptr, hf},
    {"DamoStorage", nullptr,
     "Private constructor for DamoStorage cannot be called", {}, KOL_DO(nullptr), KOL_OWNED, storage, 0,
     "DamoStorage_priv"},
    {"DamoStorage::get_instance", nullptr,
     "Get a reference to the singleton object.\nDon't try to delete it!", {},
     KOL_DO(DamoStorage::get_instance()), KOL_OWNED, storage},
    {"DamoStorage::create_storage", storage,
     "Create a new storage container with given name.\n(name) Name of the storage container to create",
     {name}, KOL_DO(store(c)->create_storage(c.str("name"))), KOL_INT, nullptr, hf},
    {"DamoStorage::declare_variable", storage,
     "Declare a new variable within the given storage container.\n(storage) Name of the storage "
     "container\n"
     "(name)    Name of the variable to declare within", {storageName, name},
     KOL_DO(store(c)->declare_variable(c.str("storage"), c.str("name"))), KOL_INT, nullptr, hf},
    {"DamoStorage::read_variable", storage,
     "Read a variable within the storage container.\n(storage) Name of the storage container\n(name)    "
     "Name "
     "of the variable", {storageName, name},
     KOL_DO(c.h.keep(store(c)->get_variable(c.str("storage"), c.str("name")))), KOL_STRING, nullptr, hf},
    {"DamoStorage::write_variable", storage,
     "Write variable within the storage container.\n(storage) Name of the storage container\n(name)    "
     "Name of "
     "the variable\n(content) String to save", {storageName, name, kol::str("content")},
     KOL_DO(store(c)->write_variable(c.str("storage"), c.str("name"), c.str("content"))), KOL_INT, nullptr,
     hf},
};
// clang-format on

}  // namespace

// The table does not hold every command of these classes: the DamoDistribute constructor and the
// destructor commands are registered by the macros above.
KOL_ROWS(kol_damo, rows);

}  // namespace kol_damo_stat_cmds
