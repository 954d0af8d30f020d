// The base wizard: frequency and correlation statistics of a data file,
// gathered before a base's field types are chosen.
#include <algorithm>
#include <string>

#include "dast/wizard/dast_base_wizard.h"

#include "kol/convert.h"
#include "kol_base.h"

namespace T = kol_base_types;

namespace kol_base_wizard_cmds {
namespace {

constexpr auto wizard = kol_self<DastBaseWizard>;

// clang-format off
// A wizard step; its count is capped at the largest int.
#define KB_STEP(method, help_text)                                                               \
    {"DastBaseWizard::" #method, T::wizard, help_text, {},                                        \
     KOL_DO(std::min<long long>((long long)wizard(c)->method(), 0x7FFFFFFF)), KOL_INT, nullptr, \
     KOL_HELP_FIRST}

const KolRow rows[] = {
    {"DastBaseWizard", nullptr,
     "Creates a wizard over a delimited data file of num_fields fields. fieldflags, one per field: 0x01: "
     "construct frequency list, 0x02: check field correlations for this field. Its files go under "
     "tmpdir.",
     {kol::str("datafile"), kol::flag("-has_header", 0), kol::help(), kol::flag("-is_utf", 0),
      kol::obj("-reporter", T::reporter), kol::str("-separator", "\t"), kol::num("num_fields"),
      kol::tcl("fieldnames"), kol::tcl("fieldflags"), kol::str("statsfile"), kol::str("tmpdir")},
     [](KolCall& c) -> KolOut {
         const int n = c.num("num_fields");
         const char** nm = nullptr;
         int* fl = nullptr;
         const int nn = kol_list_to_strings(c.h.interp, c.tcl("fieldnames"), &nm, &c.h.arena);
         const int nf = kol_list_to_ints(c.h.interp, c.tcl("fieldflags"), &fl, &c.h.arena);
         Tcl_ResetResult(c.h.interp);
         // One name and one flag word per field, or no wizard.
         if (n < 1 || nn != n || nf != n) return nullptr;
         // The names of analysed fields become file names under tmpdir:
         // none may leave it.
         for (int i = 0; i < n; i++) {
             const std::string name = nm[i];
             const bool leaves =
                 name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos;
             if ((fl[i] & 3) && leaves)
                 throw KolRefusal{"ARGUMENT", "Field name '" + name + "' cannot name a file"};
         }
         const char* sep = c.str("-separator");
         return new DastBaseWizard(c.str("datafile"), c.num("-has_header") != 0, c.num("-is_utf") != 0,
                                   sep && *sep ? sep[0] : '\t', n, nm, fl, c.str("statsfile"),
                                   c.str("tmpdir"), c.obj<AceReporter>("-reporter"));
     }, KOL_OWNED, T::wizard, KOL_OPTIONS_FIRST},
    KB_STEP(collect_frequency_stats,
            "Reads the data file and counts each field's filled and empty values; returns "
            "the number of records read."),
    KB_STEP(dump_frequency_stats,
            "Writes the statistics file and the frequency list of every field with one."),
    KB_STEP(collect_correlation_stats,
            "Reads the data file again and collects the value pairs of the fields flagged "
            "0x02."),
    KB_STEP(dump_correlation_stats,
            "Appends the correlation statistics of every field pair to the statistics file."),
    {"DastBaseWizard::set_frequency_stats", T::wizard,
     "Sets the frequency figures of a field from an earlier run: its number of records, n_empty and its "
     "entropy including empty entries.",
     {kol::num("field"), kol::wide("n_records"), kol::wide("num_empty"), kol::real("entropy")},
     KOL_DO(wizard(c)->set_frequency_stats(c.num("field"), (unsigned long long)c.wide("n_records"),
                                           (unsigned long long)c.wide("num_empty"),
                                           (long double)c.real("entropy"))),
     KOL_INT, nullptr, KOL_HELP_FIRST},
};
// clang-format on

// Not rows: the destructor and ident commands the frame shares.
KOL_DELETE_ROWS(kol_base, wizard, DastBaseWizard, T::wizard);

}  // namespace

KOL_ROWS(kol_base, rows);

}  // namespace kol_base_wizard_cmds
