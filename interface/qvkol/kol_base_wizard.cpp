// The base wizard: frequency and correlation statistics of a data file,
// gathered before a base's field types are chosen.
#include <string>

#include "dast/wizard/dast_base_wizard.h"

#include "kol/convert.h"
#include "kol_base.h"

namespace T = kol_base_types;

int kb_wizard_new(KOL_ARGS) {
    static const HelpOption help(
        "Creates a wizard over a delimited data file of num_fields fields. fieldflags, one per field: 0x01: "
        "construct frequency list, 0x02: check field correlations for this field. Its files go under "
        "tmpdir.");
    static const FlagOption has_header(0), is_utf(0);
    static const TypeOption<const char*> separator("\t");
    static const TypeOption<AceReporter*> reporter(nullptr);
    static const KolOptionTable table = {{"-help", &help},
                                         {"-has_header", &has_header},
                                         {"-is_utf", &is_utf},
                                         {"-separator", &separator},
                                         {"-reporter", &reporter}};
    const char *datafile = nullptr, *statsfile = nullptr, *tmpdir = nullptr;
    int n = 0;
    Tcl_Obj *names = nullptr, *flags = nullptr;
    return kol_command(
        payload, interp, objc, objv, "DastBaseWizard", KOL_TIMER("DastBaseWizard_new"), &table,
        [&](KolHandle& h) {
            h.parse_options();
            datafile = h.get_string("datafile", KOL_REQUIRED, nullptr);
            for (const auto& [k, o] : table) h.option(k.c_str(), *o);
            n = h.get_int("num_fields", KOL_REQUIRED, 0);
            names = h.get_obj("fieldnames", KOL_REQUIRED, nullptr);
            flags = h.get_obj("fieldflags", KOL_REQUIRED, nullptr);
            statsfile = h.get_string("statsfile", KOL_REQUIRED, nullptr);
            tmpdir = h.get_string("tmpdir", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h) {
            const char** nm = nullptr;
            int* fl = nullptr;
            const int nn = kol_list_to_strings(interp, names, &nm, &h.arena);
            const int nf = kol_list_to_ints(interp, flags, &fl, &h.arena);
            Tcl_ResetResult(interp);
            // One name and one flag word per field, or no wizard.
            if (n < 1 || nn != n || nf != n) return h.set_object_result(T::wizard, nullptr);
            // The names of analysed fields become file names under tmpdir:
            // none may leave it.
            for (int i = 0; i < n; i++) {
                const std::string name = nm[i];
                if ((fl[i] & 3) &&
                    (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos))
                    return kol_refuse(h, "ARGUMENT",
                                      ("Field name '" + name + "' cannot name a file").c_str());
            }
            const char* sep = separator.get(h);
            auto* w = new DastBaseWizard(datafile, has_header.get(h) != 0, is_utf.get(h) != 0,
                                         sep && *sep ? sep[0] : '\t', n, nm, fl, statsfile, tmpdir,
                                         reporter.get(h));
            return h.set_object_result(T::wizard, w);
        });
}

KOL_DELETE_COMMANDS(kb_wizard, DastBaseWizard, T::wizard)

namespace {

// A wizard step: `work(wizard)` gives the code.
template <class Work>
int step(KOL_ARGS, const char* name, AceTimer* timer, const HelpOption& help, Work&& work) {
    const KolOptionTable table = {{"-help", &help}};
    DastBaseWizard* w = nullptr;
    return kol_command(
        payload, interp, objc, objv, name, timer, &table,
        [&](KolHandle& h) {
            h.option("-help", help);
            w = static_cast<DastBaseWizard*>(h.get_object("obj", KOL_REQUIRED, T::wizard, nullptr));
        },
        [&](KolHandle& h) {
            const long long rc = work(w);
            return h.set_int_result(rc > 0x7FFFFFFF ? 0x7FFFFFFF : int(rc));
        });
}

}  // namespace

int kb_wizard_collect_freq(KOL_ARGS) {
    static const HelpOption help(
        "Reads the data file and counts each field's filled and empty values; returns "
        "the number of records read.");
    return step(payload, interp, objc, objv, "DastBaseWizard::collect_frequency_stats",
                KOL_TIMER("DastBaseWizard_collect_frequency_stats"), help,
                [](DastBaseWizard* w) { return w->collect_frequency_stats(); });
}

int kb_wizard_dump_freq(KOL_ARGS) {
    static const HelpOption help(
        "Writes the statistics file and the frequency list of every field with one.");
    return step(payload, interp, objc, objv, "DastBaseWizard::dump_frequency_stats",
                KOL_TIMER("DastBaseWizard_dump_frequency_stats"), help,
                [](DastBaseWizard* w) { return (long long)w->dump_frequency_stats(); });
}

int kb_wizard_collect_corr(KOL_ARGS) {
    static const HelpOption help(
        "Reads the data file again and collects the value pairs of the fields flagged "
        "0x02.");
    return step(payload, interp, objc, objv, "DastBaseWizard::collect_correlation_stats",
                KOL_TIMER("DastBaseWizard_collect_correlation_stats"), help,
                [](DastBaseWizard* w) { return w->collect_correlation_stats(); });
}

int kb_wizard_dump_corr(KOL_ARGS) {
    static const HelpOption help(
        "Appends the correlation statistics of every field pair to the statistics file.");
    return step(payload, interp, objc, objv, "DastBaseWizard::dump_correlation_stats",
                KOL_TIMER("DastBaseWizard_dump_correlation_stats"), help,
                [](DastBaseWizard* w) { return (long long)w->dump_correlation_stats(); });
}

int kb_wizard_set_freq(KOL_ARGS) {
    static const HelpOption help(
        "Sets the frequency figures of a field from an earlier run: its number of records, n_empty and its "
        "entropy including empty entries.");
    static const KolOptionTable table = {{"-help", &help}};
    DastBaseWizard* w = nullptr;
    int field = 0;
    long long records = 0, empty = 0;
    double entropy = 0;
    return kol_command(
        payload, interp, objc, objv, "DastBaseWizard::set_frequency_stats",
        KOL_TIMER("DastBaseWizard_set_frequency_stats"), &table,
        [&](KolHandle& h) {
            h.option("-help", help);
            w = static_cast<DastBaseWizard*>(h.get_object("obj", KOL_REQUIRED, T::wizard, nullptr));
            field = h.get_int("field", KOL_REQUIRED, 0);
            records = h.get_wide("n_records", KOL_REQUIRED, 0);
            empty = h.get_wide("num_empty", KOL_REQUIRED, 0);
            entropy = h.get_double("entropy", KOL_REQUIRED, 0);
        },
        [&](KolHandle& h) {
            return h.set_int_result(w->set_frequency_stats(field, (unsigned long long)records,
                                                           (unsigned long long)empty, (long double)entropy));
        });
}
