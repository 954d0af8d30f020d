// The number method: left-filled values in an edit dictionary.
#include "dime/number/number_method.h"

#include <cstring>
#include <memory>

#include "ace/core/exception.h"
#include "ace/core/magic.h"
#include "ace/core/options.h"
#include "ace/core/reporter.h"
#include "ace/io/bounded_reader.h"
#include "ace/io/file.h"
#include "dast/method/dast_detect_settings.h"
#include "dast/method/dast_field_flags.h"
#include "dast/method/dast_magic_constructor.h"
#include "dast/method/dast_options.h"
#include "dime/number/instant_values.h"
#include "dime/value/options_table.h"
#include "tera/compare/eval.h"
#include "tera/list/reader.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"
#include "tera/text/map_config.h"

namespace {

// Fills values on the left on their way into the dictionary and again on their way into a query,
// so that both sides are compared at the same length. normalize holds the filling rule: make
// applies it through LeadingReader, add_instant_item, eval and lookup apply it to their text, and
// LeadingQuery applies it to candidates. lookup merges the hits of the dictionary and of the
// instant extension into one result and attaches the query made by eval. num_digits and leading
// belong to the built dictionary: set them before make, because a later change would fill queries
// differently from the stored entries.
MagicConstructor<DastBaseMethod>::Node numberMethodNode(dime_new<DimeNumberMethod, DastBaseMethod>);

// The defaults are the class constants that also initialise a new method, so both places change
// together.
const DimeHandRow kNumberBuildRows[] = {
    DimeHandRow::integer("num_digits", DimeNumberMethod::DEFAULT_DIGITS, "String length to which strings have to be filled up to"),
    DimeHandRow::character("leading", DimeNumberMethod::DEFAULT_LEADING, "Character to be used to fill prefix"),
};

AceOptionsParser* number_build_parser() {
    return dime_options_parser<kNumberBuildRows>(DIME_NO_PRIMARY);
}

// Initialised at program start for its side effect, the registration; the value itself is not
// used.
[[maybe_unused]] const bool kNumberRegistered =
    dime_register_options("NUMBER", number_build_parser(), nullptr);

// Hands out the source's entries filled by the method.
class LeadingReader : public TeraReader {
  public:
    // Neither pointer is owned. Both must outlive this reader, which make ensures by keeping it on
    // its own stack.
    LeadingReader(const DimeNumberMethod* method, TeraReader* source) : method(method), source(source) {}
    int next(char** string, unsigned* info, int64_t* location) override {
        const int rc = source->next(string, info, location);
        // End and failure of the source pass through unchanged, and the string is not touched.
        if (rc <= 0) return rc;
        // Frees the previous string, so what next hands out is good until the following call. A
        // text that needs no filling is still the source's own pointer.
        scratch.free_all();
        *string = const_cast<char*>(method->normalize(*string, &scratch));
        return 1;
    }
    int rewind() override { return source->rewind(); }

  private:
    AceAttach scratch;               // the current filled string
    const DimeNumberMethod* method;  // the filling rules
    TeraReader* source;              // the build's reader
};

}  // namespace

// ---- Queries ----

int LeadingQuery::eval(const char* s) {
    if (!s) return TeraStandardQuery::eval(s);
    // A local arena is enough here, since the result is a number and the filled text is not needed
    // afterwards.
    AceAttach scratch;
    return TeraStandardQuery::eval(method->normalize(s, &scratch));
}

const char* LeadingQuery::mark(const char* s, AceAttach* arena) {
    if (!s || !arena) return TeraStandardQuery::mark(s, arena);
    // The filled text goes into the caller's arena and not into a local one, so that it outlives
    // this call together with the returned string.
    return TeraStandardQuery::mark(method->normalize(s, arena), arena);
}

// ---- Filling ----

const char* DimeNumberMethod::normalize(const char* text, AceAttach* arena) const {
    if (!text) return text;
    const size_t n = std::strlen(text);
    // Long texts are not cut: with 10 digits, 12345678901 comes back with its 11 characters. The
    // caller then holds its own pointer, so the result depends on the life of text as well as of
    // arena. A num_digits of 0 turns filling off.
    if (num_digits <= 0 || n >= static_cast<size_t>(num_digits)) return text;
    char* out = static_cast<char*>(arena->malloc(num_digits + 1));
    const size_t fill = static_cast<size_t>(num_digits) - n;
    std::memset(out, leading, fill);
    // n + 1 takes the terminator along. For 123 and 10 digits, fill is 7 and the result is
    // 0000000123.
    std::memcpy(out + fill, text, n + 1);
    return out;
}

// ---- Instant update ----

int DimeNumberMethod::set_instant_enabled(bool value) {
    return dime_switch_instant(value, ext != nullptr, &instantEnabled,
                               "Edit method has no instant extension.\n");
}

int DimeNumberMethod::instant_extend(AceFileMapMem* mem, unsigned first_base_id, int) {
    if (!mem) return ACE_FAILED("mem", 0);
    // Takes the entry count, map and phone coding from the dictionary, so the dictionary has to be
    // built or read before this call.
    make_extension(mem, editStruct.numEntry, first_base_id, editStruct.get_tera_map(),
                   editStruct.phoneCoding);
    return 0;
}

// The filled text looked up exactly: base_id is added to the entry found,
// else the filled text becomes an instant entry. base_id; -1 without an
// extension or when the insert fails.
int DimeNumberMethod::add_instant_item(unsigned base_id, const char* text, AceReporter* rep) {
    if (!ext) return ACE_FAILED("instExt", 0);
    // Nothing is stored for an empty text, yet the call succeeds. Without this check normalize
    // would turn it into ten zeros, the same entry as the value 0.
    if (!text || !*text) return static_cast<int>(base_id);
    AceAttach scratch;
    const char* filled = normalize(text, &scratch);
    return ext->enter(editStruct, base_id, filled, rep);
}

// ---- Configuration ----

int DimeNumberMethod::reconfigure(const DastBaseMethod* other) {
    // The cast also yields null for a null argument, so that case is refused here too.
    const auto* config_method = dynamic_cast<const DimeNumberMethod*>(other);
    if (!config_method)
        return ACE_FAILED("config_method = dynamic_cast <const DimeNumberMethod*> (method)", 0);
    // The fill settings are left alone: taking them from another method would make queries differ
    // from the entries this dictionary already holds.
    reserved = config_method->reserved;
    recallOpts.configure(&config_method->recallOpts);
    return 0;
}

// num_digits (0..1024) and leading. 0, or -1 (settings unchanged).
int DimeNumberMethod::configure_build_options(const char* options, const TeraMap*) {
    AceOptionsParser* parser = number_build_parser();
    const bool parsed = parser->parse(options, AceReporter::follow_default()) >= 0;
    // A failed parse is given -1 so that it shares the report with numbers out of range, such as
    // -1 or 1025.
    const int digits = parsed ? parser->get_int_value("num_digits") : -1;
    if (!parsed || digits < 0 || digits > MAX_DIGITS) {
        ACE_FAILED("parser->parse(config_string, rep)", digits);
        return ACE_FAILED("parse_options(config_string)", -1);
    }
    num_digits = digits;
    leading = parser->get_char_value("leading");
    return 0;
}

// ---- Build and storage ----

// Builds the dictionary of filled values with the method's own map.
// The dictionary's make result, or -1.
int DimeNumberMethod::make(TeraReader* reader, int field_type, AceReporter* rep, const char*) {
    if (!reader) return ACE_FAILED("reader", 0);
    std::unique_ptr<TeraMap> map;
    try {
        TeraMapConfig config("ascii");
        config.set_tokens("0-9A-F");
        config.map_ocr_chars();
        // Lets lower case stand for A to F: with 6 digits, ff00 is stored so that show gives
        // 00FF00.
        config.map_upper();
        map.reset(config.compile());
    } catch (const AceException& e) {
        // After the report map is still null, and the check below turns that into the failure
        // result.
        e.print(AceReporter::follow_default());
    }
    if (!map) return ACE_FAILED("map = config.compile()", 0);
    LeadingReader lreader(this, reader);
    const int type = (field_type & DastFieldFlags::IN_INDEX_STORAGE) ? 8 : 0;
    const int rc = editStruct.make(&lreader, map.get(), 3, 400, type, 0, rep, nullptr);
    if (rc < 0) return ACE_FAILED("rc = editStruct.make(&lreader, map, 3, 400, type, 0, rep, nullptr)", rc);
    return rc;
}

// Empties the dictionary alone; the fill settings and recall options stay for a following make.
int DimeNumberMethod::clean() {
    editStruct.clean();
    return 0;
}

int DimeNumberMethod::read(AceFile* file) {
    if (!file) return ACE_FAILED("file", 0);
    int rc = -1;
    try {
        AceBoundedReader in(file);
        int32_t word = 0;
        if (!in.get_int(&word)) return ACE_FAILED("file->get_int()", -1);
        rc = editStruct.read(file);
        if (rc < 0) return ACE_FAILED("rc = editStruct.read(file)", rc);
        int32_t digits = 0;
        // The range is checked before the number is kept, since normalize sizes its buffers by it.
        // fits is asked before the fill byte because get_char below reads from the file directly
        // and not through the bounded reader.
        if (!in.get_int(&digits) || digits < 0 || digits > MAX_DIGITS || !in.fits(1, 1))
            return ACE_FAILED("num_digits = file->get_int()", digits);
        const char fill = static_cast<char>(file->get_char());
        if (recallOpts.read(file) < 0) return ACE_FAILED("recallOpts.read(file)", -1);
        // Set after the last part has been read, so a failure keeps the old word and fill
        // settings. The dictionary and recall options may have been replaced by then.
        reserved = word;
        num_digits = digits;
        leading = fill;
    } catch (const AceException& e) {
        e.print(AceReporter::follow_default());
        return ACE_FAILED("numberMethod.read(file)", -1);
    }
    return rc;
}

int DimeNumberMethod::save(AceFile* file) {
    if (!file) return ACE_FAILED("file", 0);
    // The sequence of writes must match the sequence in read; moving a part here makes blocks
    // already stored unreadable.
    file->put_int(reserved);
    file->scan_part("Main Structure");
    const int rc = editStruct.save_with_magic(file);
    if (rc < 0) return ACE_FAILED("rc = editStruct.save(file)", rc);
    file->put_int(num_digits);
    file->put_char(static_cast<unsigned char>(leading));
    if (recallOpts.save(file) < 0) return ACE_FAILED("recallOpts.save(file)", -1);
    return rc;
}

// ---- Recall ----

TeraQuery* DimeNumberMethod::make_query(int mode, const char* filled) const {
    // The recall options are the starting point. EXACT overrides the type and drops transposition,
    // the DETECT modes bring their own type, model and transposition, and other modes keep the
    // options.
    int evalMode = recallOpts.eval_type;
    int evalModel = recallOpts.eval_model;
    bool transpose = recallOpts.do_transpose;
    if (mode == DastOptions::EXACT) {
        evalMode = TeraEval::EXACT;
        transpose = false;
    } else if (mode >= DastOptions::DETECT0 && mode <= DastOptions::DETECT9) {
        int t = 0;
        DastDetectSettings::get(mode, &evalMode, &evalModel, nullptr, nullptr, nullptr, &t, nullptr);
        transpose = t != 0;
    }
    const TeraMap* map = editStruct.get_tera_map();
    // Tested last, so a star wins over the mode, even EXACT. Filling leaves the star in place: 45*
    // arrives here as 000000045*.
    if (recallOpts.allow_wildcards && filled && std::strchr(filled, '*'))
        return new LeadingQuery(filled, TeraEval::WILDCARD, TeraEval::QUERY, map, 0, this);
    return new LeadingQuery(filled, evalMode, evalModel, map, transpose ? 2 : 0, this);
}

TeraQuery* DimeNumberMethod::eval(int mode, const char* query, AceReporter*) {
    AceAttach scratch;
    // scratch ends with this call, so the query object has to hold its own copy of the text. The
    // caller releases the returned query.
    return make_query(mode, recallOpts.no_normalization ? query : normalize(query, &scratch));
}

TeraScanGraph* DimeNumberMethod::lookup(const char* query, int mode, AceReporter* rep) {
    if (!query) return nullptr;
    const DimeNumberRecallOptions o(mode, recallOpts);
    AceAttach scratch;
    // o already includes the effect of the mode, while eval below goes by recallOpts. A COMPLETE
    // lookup of 45 therefore recalls the text 45 but attaches a query for 0000000045.
    const char* text = o.no_normalization ? query : normalize(query, &scratch);
    const DimePrimaryRecallOptions& p = o.primaryOptions;
    std::unique_ptr<TeraResult> result(new TeraResult(text, p.min_value, p.num_cands, p.max_dist, nullptr));
    result->flags |= TeraResult::FLAG_COMPRESS_MODE;
    int options = o.do_transpose ? 2 : 0;
    if (instant_on()) options |= 8;
    // An empty dictionary is skipped and is no failure, so instant values can be found even when
    // nothing was built.
    if (editStruct.get_num_entries() > 0 &&
        editStruct.recall(result.get(), o.eval_type, o.eval_model, 0, 0, options, 100, rep) < 0) {
        ACE_FAILED("editStruct.recall(result, eval_mode, eval_model, 0, 0, options, 100, rep)", -1);
        return nullptr;
    }
    if (instant_on()) {
        std::unique_ptr<TeraResult> inst(TeraResult::copy_settings(text, result.get()));
        // retain gives the second result a reference of its own, so that both can use the query of
        // the first recall.
        if (result->query) inst->set_query(result->query->retain(), false);
        inst->flags |= TeraResult::FLAG_COMPRESS_MODE;
        if (ext->recall(inst.get(), o.eval_type, o.eval_model, options, 100, rep) < 0) {
            ACE_FAILED("instExt->recall(&inst_result, eval_mode, eval_model, options, 100, rep)", -1);
            return nullptr;
        }
        result->absorb(inst.get());
        // Runs after absorb, when candidates of both sources are in one result, and so needs the
        // info maps of both.
        if (result->resolve_ext(editStruct.get_info_handle(), &ext->infoHandle) < 0) {
            ACE_FAILED("result->resolve_ext(editStruct.get_info_handle(), &instExt->infoHandle)", -1);
            return nullptr;
        }
    }
    // Passes query and not text, because eval decides for itself whether to fill.
    TeraQuery* tquery = eval(mode, query, rep);
    if (!tquery) {
        ACE_FAILED("tquery = eval(mode, query, rep)", 0);
        return nullptr;
    }
    result->set_query(tquery, true);
    TeraScanGraph* graph = TeraScanGraph::from_result(result.get(), query, -1);
    // The graph refers to the result from here on. Without the release, unique_ptr would delete it
    // while the graph is still in use.
    result.release();
    return graph;
}

const char* DimeNumberMethod::show(unsigned base_id, AceAttach* arena) {
    if (!arena) return nullptr;
    // Base ids from firstBaseId on are the extension's and lower ones the dictionary's. Either way
    // the filled form is shown, so 42 reads 0000000042.
    if (instant_on() && base_id >= ext->firstBaseId) return ext->show(base_id, editStruct, arena);
    return editStruct.get_string(base_id, arena);
}
