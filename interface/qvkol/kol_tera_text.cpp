// Corrections, rescale shapes, string models and the free text utilities of
// the text level (TeraCorrect, TeraRescale, StringStats, StringComp, the
// text-list generators, the string tools, qv_edit, qv_unique, tgrep).
//
// Ownership of handles: every object made here is owned by its handle. A
// TeraCorrect holds the map it reads through, so ~TeraMap of that map is
// refused while the structure lives.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/magic.h"
#include "ace/core/reporter.h"
#include "tera/compare/correct.h"
#include "tera/compare/eval.h"
#include "tera/compare/rescale.h"
#include "tera/compare/tgrep.h"
#include "tera/list/extract.h"
#include "tera/list/index.h"
#include "tera/list/reader.h"
#include "tera/text/map.h"
#include "tera/text/utf8.h"
#include "tera/transform/base64.h"

#include "kol/command.h"
#include "kol/kol.h"
#include "kol_tera_types.h"

extern "C" KolModule kol_tera;

namespace {

const char* const correct_type = "class TeraCorrect * __ptr64";
const char* const rescale_type = "class TeraRescale * __ptr64";
const char* const stats_type = "class StringStats * __ptr64";
const char* const comp_type = "class StringComp * __ptr64";

// A command of one kernel call with "-help" first.
template <class Declare, class Work>
int helped(KOL_ARGS, const char* name, AceTimer* timer, const HelpOption& help, const KolOptionTable* table,
           Declare&& declare, Work&& work) {
    return kol_command(
        payload, interp, objc, objv, name, timer, table,
        [&](KolHandle& h) {
            h.option("-help", help);
            declare(h);
        },
        work);
}

// ---------------------------------------------------------------- TeraCorrect

// The structures made without a map: enter and improve refuse them.
std::set<const TeraCorrect*>& mapless() {
    static auto* s = new std::set<const TeraCorrect*>();  // lives to process end
    return *s;
}

int correct_new(KOL_ARGS) {
    static const HelpOption help("Creates new tera correct structure.");
    static const TypeOption<TeraMap*> map(nullptr);
    static const KolOptionTable table = {{"-help", &help}, {"-map", &map}};
    return helped(
        payload, interp, objc, objv, "TeraCorrect", KOL_TIMER("TeraCorrect_new"), help, &table,
        [](KolHandle& h) { h.option("-map", map); },
        [](KolHandle& h) {
            TeraMap* m = map.get(h);
            auto* c = new TeraCorrect(m);
            const int rc = h.set_object_result(correct_type, c);
            // The structure reads through the map: it holds it.
            if (m)
                kol_hold_with_owner(m, c);
            else
                mapless().insert(c);
            return rc;
        });
}

int correct_del(KOL_ARGS) {
    return kol_destructor<TeraCorrect>(payload, interp, objc, objv, "~TeraCorrect",
                                       KOL_TIMER("TeraCorrect_del"), correct_type, [](TeraCorrect* c) {
                                           mapless().erase(c);
                                           delete c;
                                       });
}

KOL_IDENT_COMMAND(correct, TeraCorrect, correct_type)

template <class Declare, class Work>
int correct_method(KOL_ARGS, const char* name, AceTimer* timer, const HelpOption& help,
                   const KolOptionTable* table, Declare&& declare, Work&& work) {
    return kol_method<TeraCorrect>(payload, interp, objc, objv, name, timer, correct_type, &help, table,
                                   declare, work);
}

void need_map(const TeraCorrect* c) {
    if (mapless().count(c)) throw AceException("no map specified!");
}

int correct_clean(KOL_ARGS) {
    static const HelpOption help("Clean structure.");
    static const KolOptionTable table = {{"-help", &help}};
    return correct_method(
        payload, interp, objc, objv, "TeraCorrect::clean", KOL_TIMER("TeraCorrect_clean"), help, &table,
        [](KolHandle&) {}, [](KolHandle& h, TeraCorrect* c) { return h.set_int_result(c->clean()); });
}

int correct_enter(KOL_ARGS) {
    static const HelpOption help(
        "Analysis differences and enters them into the tree.\nWeight is the frequency this correction "
        "happened.");
    static const KolOptionTable table = {{"-help", &help}};
    const char *query = nullptr, *cand = nullptr;
    int frequency = 0;
    return correct_method(
        payload, interp, objc, objv, "TeraCorrect::enter", KOL_TIMER("TeraCorrect_enter"), help, &table,
        [&](KolHandle& h) {
            query = h.get_string("query", KOL_REQUIRED, nullptr);
            cand = h.get_string("cand", KOL_REQUIRED, nullptr);
            frequency = h.get_int("frequency", KOL_REQUIRED, 0);
        },
        [&](KolHandle& h, TeraCorrect* c) {
            need_map(c);
            return h.set_int_result(c->enter(query, cand, frequency));
        });
}

int correct_improve(KOL_ARGS) {
    static const HelpOption help(
        "Returns the improved evaluation number (between 0 and 255),\nusing the correction tree with a "
        "certain "
        "partial weight\n(also between 0 and 255).");
    static const KolOptionTable table = {{"-help", &help}};
    const char *query = nullptr, *cand = nullptr, *model = nullptr;
    return correct_method(
        payload, interp, objc, objv, "TeraCorrect::improve", KOL_TIMER("TeraCorrect_improve"), help, &table,
        [&](KolHandle& h) {
            query = h.get_string("query", KOL_REQUIRED, nullptr);
            cand = h.get_string("cand", KOL_REQUIRED, nullptr);
            model = h.get_string("model", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h, TeraCorrect* c) {
            need_map(c);
            const int m = TeraEval::get_enum_model(model);
            if (m < 0 || !TeraEval::get_model_func(m)) {
                const std::string text = "No such model: '" + std::string(model) + "'";
                return kol_refuse(h, "NO_MODEL", text.c_str());
            }
            // Nothing to rate in an empty string.
            if (!*query || !*cand) return h.set_wide_result(0);
            return h.set_wide_result(c->improve(query, cand, m));
        });
}

int correct_read(KOL_ARGS) {
    static const HelpOption help("Reads ascii file created with TeraCorrect::write.");
    static const KolOptionTable table = {{"-help", &help}};
    const char* file = nullptr;
    return correct_method(
        payload, interp, objc, objv, "TeraCorrect::read", KOL_TIMER("TeraCorrect_read"), help, &table,
        [&](KolHandle& h) { file = h.get_string("filename", KOL_REQUIRED, nullptr); },
        [&](KolHandle& h, TeraCorrect* c) { return h.set_int_result(c->read(file)); });
}

int correct_write(KOL_ARGS) {
    static const HelpOption help("Simply write ascii-text.");
    static const KolOptionTable table = {{"-help", &help}};
    const char* file = nullptr;
    return correct_method(
        payload, interp, objc, objv, "TeraCorrect::write", KOL_TIMER("TeraCorrect_write"), help, &table,
        [&](KolHandle& h) { file = h.get_string("filename", KOL_REQUIRED, nullptr); },
        [&](KolHandle& h, TeraCorrect* c) { return h.set_int_result(c->write(file)); });
}

// ---------------------------------------------------------------- TeraRescale

int rescale_create_shape(KOL_ARGS) {
    static const HelpOption help(
        "Creates a new object for rescaling qualities to confidences.\n(keep_perfect)  Don't apply penalty "
        "to "
        "perfect hits\n(threshold)     Threshold for applying the shape\n(penalty)       Penalty for the "
        "quality\n(shape)         String identifying the shape: IDENTITY, MANDATORY,\n                "
        "OPTIONAL, "
        "FILTER, NOT, CUSTOM or RESCALE");
    static const FlagOption keepPerfect(0);
    static const TypeOption<int> threshold(190), penalty(0);
    static const TypeOption<const char*> custom(nullptr);
    static const KolOptionTable table = {{"-help", &help},
                                         {"-keep_perfect", &keepPerfect},
                                         {"-threshold", &threshold},
                                         {"-penalty", &penalty},
                                         {"-custom", &custom}};
    const char* shape = nullptr;
    return helped(
        payload, interp, objc, objv, "TeraRescale::create_shape", KOL_TIMER("TeraRescale_create_shape"), help,
        &table,
        [&](KolHandle& h) {
            h.option("-keep_perfect", keepPerfect);
            h.option("-threshold", threshold);
            h.option("-penalty", penalty);
            h.option("-custom", custom);
            shape = h.get_string("shape", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h) {
            TeraRescaleDescription d;
            d.shape = TeraRescale::get_shape_type(shape);
            d.offset = penalty.get(h);
            d.threshold = threshold.get(h);
            d.keepPerfect = keepPerfect.get(h) ? 1 : 0;
            // Values that are not 256 numbers leave the shape without values.
            if (const char* text = custom.get(h)) TeraRescale::create_shape(&d, text);
            // An unknown shape, a custom one without values or a threshold
            // above 255 gives no shape (warned through the default reporter).
            return h.set_object_result(rescale_type, TeraRescale::create(&d, 1));
        });
}

template <class Declare, class Work>
int rescale_method(KOL_ARGS, const char* name, AceTimer* timer, const HelpOption& help,
                   const KolOptionTable* table, Declare&& declare, Work&& work) {
    return kol_method<TeraRescale>(payload, interp, objc, objv, name, timer, rescale_type, &help, table,
                                   declare, work);
}

int rescale_rescale(KOL_ARGS) {
    static const HelpOption help(
        "Calculates the confidence for the given quality.\nA negative confidence means that the quality is "
        "filtered.\n(quality) Quality to be rescaled to the confidence");
    static const KolOptionTable table = {{"-help", &help}};
    int quality = 0;
    return rescale_method(
        payload, interp, objc, objv, "TeraRescale::rescale", KOL_TIMER("TeraRescale_rescale"), help, &table,
        [&](KolHandle& h) {
            h.strict = 0;
            quality = h.get_int("quality", KOL_REQUIRED, 0);
        },
        [&](KolHandle& h, TeraRescale* r) {
            if (quality < 0 || quality > 255) {
                const std::string text = "Quality " + std::to_string(quality) + " is outside 0..255";
                return kol_refuse(h, "BAD_QUALITY", text.c_str());
            }
            return h.set_int_result(r->table[quality]);
        });
}

int rescale_check_monotonicity(KOL_ARGS) {
    static const HelpOption help("Checks the rescale for monotonicity");
    static const KolOptionTable table = {{"-help", &help}};
    return rescale_method(
        payload, interp, objc, objv, "TeraRescale::check_monotonicity",
        KOL_TIMER("TeraRescale_check_monotonicity"), help, &table, [](KolHandle&) {},
        [](KolHandle& h, TeraRescale* r) { return h.set_int_result(TeraRescale::check_monotonicity(r)); });
}

int rescale_destroy(KOL_ARGS) {
    static const HelpOption help("Deletes the given rescale shape");
    static const KolOptionTable table = {{"-help", &help}};
    return rescale_method(
        payload, interp, objc, objv, "TeraRescale::destroy", KOL_TIMER("TeraRescale_destroy"), help, &table,
        [](KolHandle&) {},
        [](KolHandle& h, TeraRescale* r) {
            if (!h.may_destroy(r, rescale_type)) return TCL_ERROR;
            kol_unregister_object(r);
            delete r;
            return h.set_int_result(1);
        });
}

// ---------------------------------------------------------------- StringStats, StringComp

int stats_new(KOL_ARGS) {
    static const HelpOption help("New stats structure for word compression");
    static const KolOptionTable table = {{"-help", &help}};
    return helped(
        payload, interp, objc, objv, "StringStats", KOL_TIMER("StringStats_new"), help, &table,
        [](KolHandle&) {},
        [](KolHandle& h) { return h.set_object_result(stats_type, new StringStats(256)); });
}

KOL_DELETE_COMMANDS(stats, StringStats, stats_type)

int stats_insert(KOL_ARGS) {
    static const HelpOption help("Inserts string in stats structure.");
    static const KolOptionTable table = {{"-help", &help}};
    const char* string = nullptr;
    return kol_method<StringStats>(
        payload, interp, objc, objv, "StringStats::insert", KOL_TIMER("StringStats_insert"), stats_type,
        &help, &table, [&](KolHandle& h) { string = h.get_string("string", KOL_REQUIRED, nullptr); },
        [&](KolHandle& h, StringStats* s) { return h.set_wide_result(s->insert(string)); });
}

int stats_make(KOL_ARGS) {
    static const HelpOption help("creates new string Comparison structure, and make all stats structures.");
    static const KolOptionTable table = {{"-help", &help}};
    AceReporter* rep = nullptr;
    return kol_method<StringStats>(
        payload, interp, objc, objv, "StringStats::make", KOL_TIMER("StringStats_make"), stats_type, &help,
        &table,
        [&](KolHandle& h) {
            rep = static_cast<AceReporter*>(
                h.get_object("rep", KOL_OPTIONAL, kol_option_type<AceReporter*>, nullptr));
        },
        [&](KolHandle& h, StringStats* s) { return h.set_object_result(comp_type, s->make(rep)); });
}

int comp_new(KOL_ARGS) {
    static const HelpOption help("Creates a string comparison structure");
    static const KolOptionTable table = {{"-help", &help}};
    return helped(
        payload, interp, objc, objv, "StringComp", KOL_TIMER("StringComp_new"), help, &table,
        [](KolHandle&) {}, [](KolHandle& h) { return h.set_object_result(comp_type, new StringComp(256)); });
}

KOL_DELETE_COMMANDS(comp, StringComp, comp_type)

int comp_random(KOL_ARGS) {
    static const HelpOption help("Creates string from tree.");
    static const KolOptionTable table = {{"-help", &help}};
    return kol_method<StringComp>(
        payload, interp, objc, objv, "StringComp::random", KOL_TIMER("StringComp_random"), comp_type, &help,
        &table, [](KolHandle&) {},
        // A model with nothing to draw gives no string.
        [](KolHandle& h, StringComp* c) { return h.set_string_result(c->random(&h.arena)); });
}

// ---------------------------------------------------------------- free commands

// "NAME -help ...": a free command under the timer of its own name.
#define FREE_COMMAND(NAME, HELP)        \
    static const HelpOption help(HELP); \
    static const KolOptionTable table = {{"-help", &help}};

int del_tera_map_ref(KOL_ARGS) {
    FREE_COMMAND("del_tera_map_ref", "Delete a reference to a TeraMap object")
    TeraMap* map = nullptr;
    return helped(
        payload, interp, objc, objv, "del_tera_map_ref", KOL_TIMER("del_tera_map_ref"), help, &table,
        [&](KolHandle& h) {
            map = static_cast<TeraMap*>(h.get_object("object", KOL_REQUIRED, kol_map_type, nullptr));
        },
        [&](KolHandle& h) {
            // Only a reference lent by another object may be forgotten: the
            // map of an owned handle would be lost.
            bool owned = true;
            kol_lookup_object(map, &owned);
            if (owned)
                return kol_refuse(h, "OWNED", "The map is owned by its handle: destroy it with ~TeraMap");
            kol_unregister_object(map);
            return h.set_int_result(0);
        });
}

int magic_number(KOL_ARGS) {
    FREE_COMMAND(
        "magic_number",
        "This function translates a string into a unique integer,\nif the string has up to 6 characters "
        "using A-Z 0-9 and some special\ncharacters including '_' (See also magic_string).\n")
    const char* s = nullptr;
    return helped(
        payload, interp, objc, objv, "magic_number", KOL_TIMER("magic_number"), help, &table,
        [&](KolHandle& h) { s = h.get_string("string", KOL_REQUIRED, nullptr); },
        [&](KolHandle& h) { return h.set_int_result(ace_str_to_magic(s)); });
}

int magic_string(KOL_ARGS) {
    FREE_COMMAND("magic_string",
                 "This function translates a number into a unique string that can be\nretranslated using "
                 "magic_number\n")
    int n = 0;
    return helped(
        payload, interp, objc, objv, "magic_string", KOL_TIMER("magic_string"), help, &table,
        [&](KolHandle& h) { n = h.get_int("number", KOL_REQUIRED, 0); },
        [&](KolHandle& h) {
            char buf[16] = {0};
            return h.set_string_result(ace_magic_to_str(n, buf));
        });
}

int tera_accept_cmd(KOL_ARGS) {
    FREE_COMMAND(
        "tera_accept",
        "This routine returns a boolean, whether the word is okay\naccording to some conditions triggered by "
        "options\n1=> length<64,\n2=> alternatives okay,\n4=> not too many repetitions")
    const char* s = nullptr;
    int options = 0;
    return helped(
        payload, interp, objc, objv, "tera_accept", KOL_TIMER("tera_accept"), help, &table,
        [&](KolHandle& h) {
            s = h.get_string("string", KOL_REQUIRED, nullptr);
            options = h.get_int("options", KOL_REQUIRED, 0);
        },
        [&](KolHandle& h) { return h.set_int_result(tera_accept(s, options)); });
}

int tera_model(KOL_ARGS) {
    FREE_COMMAND("tera_model", "Converts a string into a model.")
    const char* s = nullptr;
    return helped(
        payload, interp, objc, objv, "tera_model", KOL_TIMER("tera_model"), help, &table,
        [&](KolHandle& h) { s = h.get_string("model", KOL_REQUIRED, nullptr); },
        [&](KolHandle& h) { return h.set_int_result(TeraEval::get_enum_model(s)); });
}

int tera_real_len_cmd(KOL_ARGS) {
    FREE_COMMAND(
        "tera_real_len",
        "This routine returns the length of a string that may include local\ncharacter alternatives like the "
        "ones returns from tera_synchronize.\n(no mapping). If brackets are unbalanced, produces an error "
        "-1\n")
    const char* s = nullptr;
    return helped(
        payload, interp, objc, objv, "tera_real_len", KOL_TIMER("tera_real_len"), help, &table,
        [&](KolHandle& h) { s = h.get_string("string", KOL_REQUIRED, nullptr); },
        [&](KolHandle& h) { return h.set_int_result(tera_real_len(s, nullptr)); });
}

int tera_redundant_cmd(KOL_ARGS) {
    FREE_COMMAND("tera_redundant", "Gets redundant length.")
    int raw = 0;
    return helped(
        payload, interp, objc, objv, "tera_redundant", KOL_TIMER("tera_redundant"), help, &table,
        [&](KolHandle& h) { raw = h.get_int("raw", KOL_REQUIRED, 0); },
        [&](KolHandle& h) { return h.set_int_result(tera_redundant(raw)); });
}

int tera_mix_files_cmd(KOL_ARGS) {
    static const HelpOption help("This routine generates a random product file from two files\n");
    static const TypeOption<int> seed(0);
    static const KolOptionTable table = {{"-help", &help}, {"-seed", &seed}};
    const char *a = nullptr, *b = nullptr, *out = nullptr;
    int n = 0;
    return helped(
        payload, interp, objc, objv, "tera_mix_files", KOL_TIMER("tera_mix_files"), help, &table,
        [&](KolHandle& h) {
            a = h.get_string("file1", KOL_REQUIRED, nullptr);
            b = h.get_string("file2", KOL_REQUIRED, nullptr);
            out = h.get_string("fileout", KOL_REQUIRED, nullptr);
            n = h.get_int("num_entries", KOL_REQUIRED, 0);
            h.option("-seed", seed);
        },
        [&](KolHandle& h) { return h.set_int_result(tera_mix_files(a, b, out, n, unsigned(seed.get(h)))); });
}

int tera_random_file_cmd(KOL_ARGS) {
    static const HelpOption help(
        "This routine generates a random tera_file of a given length using the\nTokens in given order with "
        "decreasing probability.\nIf the probability of the first character is 1, the probability of "
        "the\nn'th "
        "character is 1/n. The distribution of word lengths is uniform over\nthe given range. Seed "
        "initilizes the "
        "random generator\n");
    static const TypeOption<int> seed(1), minLength(4), maxLength(24);
    static const TypeOption<const char*> tokens("A-Z0-9\\ -.");
    static const KolOptionTable table = {{"-help", &help},
                                         {"-seed", &seed},
                                         {"-min_length", &minLength},
                                         {"-max_length", &maxLength},
                                         {"-tokens", &tokens}};
    const char* file = nullptr;
    int n = 0;
    return helped(
        payload, interp, objc, objv, "tera_random_file", KOL_TIMER("tera_random_file"), help, &table,
        [&](KolHandle& h) {
            file = h.get_string("filename", KOL_REQUIRED, nullptr);
            n = h.get_int("num_entries", KOL_REQUIRED, 0);
            h.option("-seed", seed);
            h.option("-min_length", minLength);
            h.option("-max_length", maxLength);
            h.option("-tokens", tokens);
        },
        [&](KolHandle& h) {
            const int lo = minLength.get(h), hi = maxLength.get(h);
            if (lo < 1 || lo > hi || hi > 255) {
                const std::string text = "Lengths " + std::to_string(lo) + " to " + std::to_string(hi) +
                                         " are outside 1 <= min <= max <= 255";
                return kol_refuse(h, "BAD_RANGE", text.c_str());
            }
            return h.set_wide_result(tera_random_file(file, n, unsigned(seed.get(h)), lo, hi, tokens.get(h)));
        });
}

int tera_template_file_cmd(KOL_ARGS) {
    static const HelpOption help(
        "This routine generates a random tera_file of a given length using the\nstatistics in the template "
        "file. "
        "Seed initilizes the random generator\n");
    static const TypeOption<int> seed(1);
    static const KolOptionTable table = {{"-help", &help}, {"-seed", &seed}};
    const char *tmpl = nullptr, *file = nullptr;
    int n = 0;
    return helped(
        payload, interp, objc, objv, "tera_template_file", KOL_TIMER("tera_template_file"), help, &table,
        [&](KolHandle& h) {
            tmpl = h.get_string("template_file", KOL_REQUIRED, nullptr);
            file = h.get_string("filename", KOL_REQUIRED, nullptr);
            n = h.get_int("num_entries", KOL_REQUIRED, 0);
            h.option("-seed", seed);
        },
        [&](KolHandle& h) {
            return h.set_wide_result(tera_template_file(tmpl, file, n, unsigned(seed.get(h))));
        });
}

int tgrep_cmd(KOL_ARGS) {
    static const HelpOption help("This routine finds all good occurrences of pattern in file.\n");
    static const TypeOption<int> min(2);
    static const FlagOption transpose(2);
    static const KolOptionTable table = {{"-help", &help}, {"-min", &min}, {"-transpose", &transpose}};
    const char *pattern = nullptr, *file = nullptr;
    return helped(
        payload, interp, objc, objv, "tgrep", KOL_TIMER("tgrep"), help, &table,
        [&](KolHandle& h) {
            h.option("-min", min);
            h.option("-transpose", transpose);
            pattern = h.get_string("pattern", KOL_REQUIRED, nullptr);
            file = h.get_string("file", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h) {
            // A file that cannot be read is an error, not "no occurrence".
            FILE* in = fopen(file, "rb");
            if (!in) return h.set_int_result(-1);
            const int n = tgrep(pattern, file, min.get(h), transpose.get(h) ? 1 : 0, stdout, in);
            fclose(in);
            fflush(stdout);
            return h.set_int_result(n);
        });
}

int tera_eval(KOL_ARGS) {
    FREE_COMMAND("tera_eval", "Eval test.")
    int model = 0, query = 0, match = 0, entry = 0;
    return helped(
        payload, interp, objc, objv, "tera_eval", KOL_TIMER("tera_eval"), help, &table,
        [&](KolHandle& h) {
            model = h.get_int("model", KOL_REQUIRED, 0);
            query = h.get_int("query", KOL_REQUIRED, 0);
            match = h.get_int("match", KOL_REQUIRED, 0);
            entry = h.get_int("entry", KOL_REQUIRED, 0);
        },
        [&](KolHandle& h) {
            const TeraModelFunc f = model >= 0 && model <= 20 ? TeraEval::get_model_func(model, 0) : nullptr;
            if (!f) {
                const std::string text = "No such model: '" + std::to_string(model) + "'";
                return kol_refuse(h, "NO_MODEL", text.c_str());
            }
            return h.set_int_result(f(query, match, entry));
        });
}

// A signed decimal of 32 bits: blanks, a sign, digits; clamped to the range.
long long read_info(const char* s) {
    errno = 0;
    long long v = strtoll(s, nullptr, 10);
    return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v;
}

int tera_entry_cmd(KOL_ARGS) {
    FREE_COMMAND(
        "tera_entry",
        "This routine produces a string from the arguments that can\nbe used to correctly format an input "
        "file for all the making\nroutines used in quorvane (TeraEdit::make, TeraAsso::make,\n"
        "TeraAutomaton::make), where the attributes are not yet read\nby any of the mentioned functions\n")
    const char *info = nullptr, *string = nullptr;
    return helped(
        payload, interp, objc, objv, "tera_entry", KOL_TIMER("tera_entry"), help, &table,
        [&](KolHandle& h) {
            info = h.get_string("info", KOL_REQUIRED, nullptr);
            string = h.get_string("string", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h) {
            char buf[4048] = {0};
            const size_t n = strlen(string);
            if (n > 0 && n < 4000) tera_entry(buf, sizeof buf, unsigned(int32_t(read_info(info))), string);
            return h.set_string_result(buf);
        });
}

int tera_split_cmd(KOL_ARGS) {
    FREE_COMMAND("tera_split",
                 "Decomposes a line from a tera file,\ninto the info, additional info, and the string value.")
    const char* line = nullptr;
    int base = 16;
    return helped(
        payload, interp, objc, objv, "tera_split", KOL_TIMER("tera_split"), help, &table,
        [&](KolHandle& h) {
            line = h.get_string("line", KOL_REQUIRED, nullptr);
            base = h.get_int("base", KOL_OPTIONAL, 16);
        },
        [&](KolHandle& h) {
            std::string copy(line);
            unsigned info = 0;
            const char* s = tera_split(copy.data(), &info, base);
            Tcl_Obj* pair[2] = {Tcl_NewStringObj(s ? s : "", -1), Tcl_NewIntObj(int32_t(info))};
            return h.set_obj_result(Tcl_NewListObj(2, pair));
        });
}

int tera_string_range(KOL_ARGS) {
    FREE_COMMAND(
        "tera_string_range",
        "cuts out the range of a string based on C-character positions\n( not number of unicodes as the "
        "string range command does)\nneeded for positions received from a TeraScanGraph")
    const char* s = nullptr;
    int from = 0, to = 0;
    return helped(
        payload, interp, objc, objv, "tera_string_range", KOL_TIMER("tera_string_range"), help, &table,
        [&](KolHandle& h) {
            s = h.get_string("string", KOL_REQUIRED, nullptr);
            from = h.get_int("from", KOL_REQUIRED, 0);
            to = h.get_int("to", KOL_REQUIRED, 0);
        },
        [&](KolHandle& h) {
            // from is kept inside the string, so the cut never leaves it.
            const long long len = static_cast<long long>(strlen(s));
            const long long n = static_cast<long long>(to) + 1 - from;
            const long long f = from < 0 ? 0 : from > len ? len : from;
            const long long m = n <= 0 ? 0 : n > len - f ? len - f : n;
            return h.set_obj_result(Tcl_NewStringObj(s + f, int(m)));
        });
}

int base64_encode_cmd(KOL_ARGS) {
    const char* s = nullptr;
    return kol_command(
        payload, interp, objc, objv, "base64_encode", KOL_TIMER("base64_encode"), nullptr,
        [&](KolHandle& h) { s = h.get_string("string", KOL_REQUIRED, nullptr); },
        [&](KolHandle& h) {
            const int64_t n = static_cast<int64_t>(strlen(s));
            std::vector<char> out(size_t(base64_encoded_size(n)) + 1, 0);
            out[size_t(base64_encode(n, s, out.data()))] = 0;
            return h.set_string_result(out.data());
        });
}

int base64_decode_cmd(KOL_ARGS) {
    const char* s = nullptr;
    return kol_command(
        payload, interp, objc, objv, "base64_decode", KOL_TIMER("base64_decode"), nullptr,
        [&](KolHandle& h) { s = h.get_string("string", KOL_REQUIRED, nullptr); },
        [&](KolHandle& h) {
            std::vector<char> out(size_t(base64_decoded_size(int64_t(strlen(s)))) + 1, 0);
            const int64_t m = base64_decode(s, out.data(), int64_t(out.size()) - 1);
            if (m < 0) return kol_refuse(h, "BAD_BASE64", "The text is not valid base64");
            out[size_t(m)] = 0;
            return h.set_string_result(out.data());
        });
}

int qv_edit(KOL_ARGS) {
    static const HelpOption help("Single string comparison, edit distance computation.");
    static const TypeOption<const char*> map(nullptr);
    static const FlagOption left(0), right(1), transpose(2);
    static const KolOptionTable table = {
        {"-help", &help}, {"-map", &map}, {"-left", &left}, {"-right", &right}, {"-transpose", &transpose}};
    const char *hor = nullptr, *ver = nullptr;
    return helped(
        payload, interp, objc, objv, "qv_edit", KOL_TIMER("qv_edit"), help, &table,
        [&](KolHandle& h) {
            h.option("-map", map);
            h.option("-left", left);
            h.option("-right", right);
            h.option("-transpose", transpose);
            hor = h.get_string("horizontal", KOL_REQUIRED, nullptr);
            ver = h.get_string("vertical", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h) {
            // Bytes past a short map map to NUL.
            unsigned char bytes[256] = {0};
            const char* m = map.get(h);
            if (m) memcpy(bytes, m, std::min<size_t>(strlen(m), sizeof bytes));
            char* align = nullptr;
            int start = -1, end = -1;
            const int score =
                tera_edit_align(hor, ver, m ? bytes : nullptr, left.get(h) | right.get(h) | transpose.get(h),
                                &align, &start, &end);
            std::unique_ptr<char, decltype(&free)> keep(align, &free);
            Tcl_Obj* row[4] = {Tcl_NewIntObj(score < 0 ? -1 : start), Tcl_NewIntObj(score < 0 ? -1 : end),
                               Tcl_NewIntObj(score), Tcl_NewStringObj(score < 0 || !align ? "" : align, -1)};
            return h.set_obj_result(Tcl_NewListObj(4, row));
        });
}

int qv_unique(KOL_ARGS) {
    FREE_COMMAND(
        "qv_unique",
        "This routine takes a list of integers and produces a list of lists.\nThe index into this list "
        "indicates the frequency of the occurrence\nof the members of this list in the input list. The "
        "length "
        "of the result\nis therefore the maximum occurrence of any entry in the input\n")
    Tcl_Obj* list = nullptr;
    return helped(
        payload, interp, objc, objv, "qv_unique", KOL_TIMER("qv_unique"), help, &table,
        [&](KolHandle& h) { list = h.get_obj("list", KOL_REQUIRED, nullptr); },
        [&](KolHandle& h) {
            int n = 0;
            Tcl_Obj** items = nullptr;
            if (Tcl_ListObjGetElements(h.interp, list, &n, &items) != TCL_OK) return TCL_ERROR;
            std::map<Tcl_WideInt, long long> counts;
            long long maxocc = 0;
            for (int i = 0; i < n; i++) {
                Tcl_WideInt v = 0;
                // A value that is not an integer is refused with Tcl's message.
                if (Tcl_GetWideIntFromObj(h.interp, items[i], &v) != TCL_OK) return TCL_ERROR;
                maxocc = std::max(maxocc, ++counts[v]);
            }
            std::vector<Tcl_Obj*> groups;
            for (long long k = 0; k < maxocc; k++) groups.push_back(Tcl_NewListObj(0, nullptr));
            for (auto& [v, c] : counts)
                Tcl_ListObjAppendElement(nullptr, groups[size_t(c - 1)], Tcl_NewWideIntObj(v));
            return h.set_obj_result(Tcl_NewListObj(int(groups.size()), groups.data()));
        });
}

int tera_extract_cmd(KOL_ARGS) {
    static const FlagOption biWord(0);
    static const TypeOption<const char*> lead(""), skipFile(nullptr);
    static const ReporterOption report{};
    static const KolOptionTable table = {
        {"-bi_word", &biWord}, {"-lead", &lead}, {"-skip_file", &skipFile}, {"-report", &report}};
    const char *in = nullptr, *out = nullptr, *index = nullptr;
    return kol_command(
        payload, interp, objc, objv, "tera_extract", KOL_TIMER("tera_extract"), &table,
        [&](KolHandle& h) {
            h.option("-bi_word", biWord);
            h.option("-lead", lead);
            h.option("-skip_file", skipFile);
            h.option("-report", report);
            in = h.get_string("filein", KOL_REQUIRED, nullptr);
            out = h.get_string("fileout", KOL_REQUIRED, nullptr);
            index = h.get_string("fileindex", KOL_OPTIONAL, nullptr);
        },
        [&](KolHandle& h) {
            using File = std::unique_ptr<FILE, decltype(&fclose)>;
            // The input first: a missing input leaves an existing output alone.
            File fin(fopen(in, "rb"), &fclose);
            if (!fin) return h.set_int_result(-1);
            File fout(fopen(out, "wb"), &fclose);
            if (!fout) return h.set_int_result(-1);
            File findex(nullptr, &fclose);
            if (index) {
                findex.reset(fopen(index, "wb"));
                if (!findex)
                    return h.set_int_result(ace_check_failed(__FILE__, __LINE__, "fileindex", -1, -1));
            }
            return h.set_int_result(tera_extract(fin.get(), fout.get(), findex.get(), skipFile.get(h),
                                                 biWord.get(h), lead.get(h), report.get(h)));
        });
}

}  // namespace

KOL_COMMAND(kol_tera, correct_new, "TeraCorrect");
KOL_COMMAND(kol_tera, correct_del, "~TeraCorrect");
KOL_COMMAND(kol_tera, correct_clean, "TeraCorrect::clean");
KOL_COMMAND(kol_tera, correct_enter, "TeraCorrect::enter");
KOL_COMMAND(kol_tera, correct_ident, "TeraCorrect::ident");
KOL_COMMAND(kol_tera, correct_improve, "TeraCorrect::improve");
KOL_COMMAND(kol_tera, correct_read, "TeraCorrect::read");
KOL_COMMAND(kol_tera, correct_write, "TeraCorrect::write");
KOL_COMMAND(kol_tera, rescale_check_monotonicity, "TeraRescale::check_monotonicity");
KOL_COMMAND(kol_tera, rescale_create_shape, "TeraRescale::create_shape");
KOL_COMMAND(kol_tera, rescale_destroy, "TeraRescale::destroy");
KOL_COMMAND(kol_tera, rescale_rescale, "TeraRescale::rescale");
KOL_COMMAND(kol_tera, comp_new, "StringComp");
KOL_COMMAND(kol_tera, comp_del, "~StringComp");
KOL_COMMAND(kol_tera, comp_ident, "StringComp::ident");
KOL_COMMAND(kol_tera, comp_random, "StringComp::random");
KOL_COMMAND(kol_tera, stats_new, "StringStats");
KOL_COMMAND(kol_tera, stats_del, "~StringStats");
KOL_COMMAND(kol_tera, stats_ident, "StringStats::ident");
KOL_COMMAND(kol_tera, stats_insert, "StringStats::insert");
KOL_COMMAND(kol_tera, stats_make, "StringStats::make");
KOL_COMMAND(kol_tera, base64_decode_cmd, "base64_decode");
KOL_COMMAND(kol_tera, base64_encode_cmd, "base64_encode");
KOL_COMMAND(kol_tera, del_tera_map_ref, "del_tera_map_ref");
KOL_COMMAND(kol_tera, magic_number, "magic_number");
KOL_COMMAND(kol_tera, magic_string, "magic_string");
KOL_COMMAND(kol_tera, qv_edit, "qv_edit");
KOL_COMMAND(kol_tera, qv_unique, "qv_unique");
KOL_COMMAND(kol_tera, tera_accept_cmd, "tera_accept");
KOL_COMMAND(kol_tera, tera_entry_cmd, "tera_entry");
KOL_COMMAND(kol_tera, tera_eval, "tera_eval");
KOL_COMMAND(kol_tera, tera_extract_cmd, "tera_extract");
KOL_COMMAND(kol_tera, tera_mix_files_cmd, "tera_mix_files");
KOL_COMMAND(kol_tera, tera_model, "tera_model");
KOL_COMMAND(kol_tera, tera_random_file_cmd, "tera_random_file");
KOL_COMMAND(kol_tera, tera_real_len_cmd, "tera_real_len");
KOL_COMMAND(kol_tera, tera_redundant_cmd, "tera_redundant");
KOL_COMMAND(kol_tera, tera_split_cmd, "tera_split");
KOL_COMMAND(kol_tera, tera_string_range, "tera_string_range");
KOL_COMMAND(kol_tera, tera_template_file_cmd, "tera_template_file");
KOL_COMMAND(kol_tera, tgrep_cmd, "tgrep");
