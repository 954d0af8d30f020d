// The types tera.TeraMapConfig and tera.TeraMap: building character maps from
// a recipe, and mapping, comparing, localizing and teasing strings with them.
// Also the argument helpers the word-comparison and rescale wrappers share.
#include <cstdarg>
#include <cstdio>

#include "ace/core/reporter.h"
#include "qvzan/tera_search.h"
#include "qvzan/tera_text.h"
#include "qvzan/zan_rows.h"
#include "tera/compare/eval.h"
#include "tera/text/code_page.h"
#include "tera/text/map.h"
#include "tera/text/map_config.h"
#include "tera/text/map_scripts.h"

// Shared helpers ---------------------------------------------------------------

ZanClass& tera_record(const char* name) {
    if (ZanClass* c = zan_find(zan_tera_records, name)) {
        return *c;
    }
    static const ZanClassMember none[] = {{nullptr, 0, nullptr, nullptr}};
    static ZanClass missing = {"missing", "", none};
    return missing;
}

PyObject* tera_make_record(const char* cls, const ZanValue* values, int count) {
    PyObject* record = zan_make_record(tera_record(cls), values, count);
    return record ? record : zan_raise_runtime_error("Function returned no object");
}

const TeraMap* tera_get_map(ZanArgs& a, const char* name, const char* description, PyObject** object) {
    return static_cast<const TeraMap*>(a.read_binding(ZanArgs::REQUIRED, &zan_type_info("TeraMap"), "TeraMap",
                                                      name, description, object, ZanArgs::ZAN_GAP));
}

int tera_get_req_enum(ZanArgs& a, const ZanEnumInfo& info, const char* name, const char* description) {
    if (a.describing()) {
        a.describe(ZanArgs::REQUIRED, info.name, name, description, nullptr, true);
        a.pos++;
        return 0;
    }
    if (!a.failed() && a.given(ZanArgs::REQUIRED, name) == zan_cache.none) {
        a.type_error(a.pos, "None not allowed for required argument '%s'", name);
    }
    return a.get_enum(info, name, description, 0);
}

namespace tera_map_py {
namespace {

// TeraMapConfig -----------------------------------------------------------------

PyObject* complex_mappings(ZanArgs& a, ZanIn& in) {
    TeraMapConfig* c = in.me<TeraMapConfig>();
    bool upper = in[0].i, accents = in[1].i, umlauts = in[2].i, digits = in[3].i, spaces = in[4].i,
         expand = in[5].i, compat = in[6].i, latin = in[7].i, white = in[8].i;
    // The fixed order of the kernel's option strings; the steps' own results
    // are not looked at.
    if (upper) c->map_upper();
    if (spaces) c->map_spaces();
    if (white) c->map_whitespaces();
    if (digits) c->map_ocr_chars();
    if (compat) c->expand_compat();
    if (accents) c->deaccentuate();
    if (expand) c->expand_accents();
    if (latin) c->any_to_latin();
    if (compat) c->expand_compat();
    if (umlauts) c->expand_umlauts();
    return a.int_result(0);
}

PyObject* localize(ZanArgs&, ZanIn& in) {
    const TeraMap* m = in.me<const TeraMap>();
    const char *string = in[0].s, *text = in[1].s;
    int from = -1, to = -1;
    m->find_token_range(text, string, &from, &to);
    AceAttach parts;
    char *before = nullptr, *inside = nullptr, *after = nullptr;
    m->localize(text, from, to, &parts, 0, &before, &inside, &after);
    ZanValue values[] = {before, inside, after};
    return tera_make_record("LocalizeMapResult", values, 3);
}

// cmp and mcmp: two strings, a model name and the two option flags.
PyObject* model_compare(ZanArgs& a, ZanIn& in, bool multi) {
    const char* model = in[2].s;
    // No name is the mean model, not the kernel's default for a missing name.
    int number = model ? TeraEval::get_enum_model(model) : TeraEval::MEAN;
    int options = (in[3].i ? 1 : 0) | (in[4].i ? 2 : 0);
    const TeraMap* m = in.me<const TeraMap>();
    // mcmp refuses a model without rating function with -1 (an error here).
    return a.int_result(multi ? TeraMap::mcmp(in[0].s, in[1].s, m, number, options)
                              : TeraMap::cmp(in[0].s, in[1].s, m, number, options));
}

const int registered = [] {
    ZanModule<TeraMap>::info = &zan_type_info("TeraMap");
    ZanModule<TeraMapConfig>::info = &zan_type_info("TeraMapConfig");
    return 0;
}();

#include "tera_map_rows.inc"

}  // namespace
}  // namespace tera_map_py
