/*
 * Indexes records by colour and answers a query colour with the records whose colours lie near it.
 * Build options come first, since they fix the colour space and load the dictionary that turning
 * texts into packed colours depends on; the tree is then built from a reader or read back from a
 * stored payload. A lookup parses its text once into a query object, lets the tree and, when
 * switched on, the instant extension add to one result, and turns that into a graph. Texts,
 * dictionary names and instant additions are converted to the same space, because distances
 * between colours of different spaces mean nothing.
 */
#include "dime/geo/color_method.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "ace/container/id_map.h"
#include "ace/core/exception.h"
#include "ace/core/magic.h"
#include "ace/core/options.h"
#include "ace/core/reporter.h"
#include "ace/io/bounded_reader.h"
#include "ace/io/file.h"
#include "dast/method/dast_magic_constructor.h"
#include "dime/geo/color.h"
#include "dime/special/geo_detect_settings.h"
#include "dime/value/options_table.h"
#include "tera/auto/auto.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"

namespace {

// Constructed at static initialisation, which is what lets a method be produced from the "COLOR"
// magic without naming this class.
MagicConstructor<DastBaseMethod>::Node methodNode(dime_new<DimeColorMethod, DastBaseMethod>);

// The default of internal_cs matches the initial value of the member space, so a method behaves
// alike whether configured with no options or not at all.
const DimeHandRow kColorBuildRows[] = {
    DimeHandRow::flag("secondary", "Use as a secondary method; primary index will be disabled"),
    DimeHandRow::integer("internal_cs", 2, "Color space for internal calculation 1=RGB 2=HSV 4=YUV"),
    DimeHandRow::string("filename", "", "Name of color dictionary file"),
};

AceOptionsParser* build_parser() {
    return dime_options_parser<kColorBuildRows>(DIME_NO_PRIMARY);
}

// The value itself is not read; initialising it runs the registration of both parsers before main.
[[maybe_unused]] const bool kRegistered = dime_register_options(DimeColorMethod::NAME, build_parser(), DimeColorRecallOptions::recall_parser());

// The spread of the colour rule: half * half / ln 2, truncated.
double color_sigma(int half) {
    // The truncation matters for small halves: half 1 gives 1 / 0.693 = 1.44, cut to 1, while half
    // 32 gives 1024 / 0.693 = 1477.3, cut to 1477.
    return static_cast<double>(static_cast<long long>(geo_sigma(DimeGeoHit{0, half})));
}

// Indexed by call mode minus DETECT0. The length has to stay in step with the range check in
// hit_for_mode.
constexpr int kDetectHalves[10] = {1, 8, 12, 16, 25, 32, 50, 64, 100, 128};
// The most colours show lists.
constexpr unsigned kShowColours = 64;

}  // namespace

// ---- Dictionary reader ----

int DastColorDictReader::next(char** string, unsigned* info, int64_t* location) {
    // Returns 1 for an entry, 0 at the end or without a source, and passes a negative code of the
    // alias reader through.
    if (!aliases_) return 0;
    char* colour = nullptr;
    char* name = nullptr;
    int64_t line = 0;
    const int rc = aliases_->next_alias(&colour, &name, nullptr, &line);
    if (rc <= 0) return rc;
    uint32_t packed = 0;
    try {
        // space_ stays 1, so the dictionary holds plain RGB whatever space the method works in,
        // and one is usable for several spaces because conversion happens at lookup.
        packed = dime_color_parse(colour, space_);
    } catch (const AceException& e) {
        // The colour parser knows nothing of files, so the exception is thrown again with the same
        // condition and the line number added to its text.
        throw AceException(e.condition, "%s\nError in line %lld.\n", e.detail ? e.detail : "",
                           static_cast<long long>(line));
    }
    *string = name;
    *info = packed;
    if (location) *location = line;
    return 1;
}

// ---- Recall options ----

namespace {

using ColorRow = DimeOptionRow<DimeColorRecallOptions>;
// The primary block is declared with this method's own defaults.
const ColorRow kColorRows[] = {
    ColorRow::integer("lum_weight", 60, "Luminance (z-axis) weight. only used when matching in HSV or YUV",
                      &DimeColorRecallOptions::lum_weight),
    ColorRow::integer("half_approx", 32, "Half distance in units to use in approx mode",
                      &DimeColorRecallOptions::half_approx),
    ColorRow::integer("hitcircle_approx", 10, "Distance in units that is still a perfect hit in approx mode",
                      &DimeColorRecallOptions::hitcircle_approx),
    ColorRow::integer("half_complete", 36, "Half distance in units to use in complete mode",
                      &DimeColorRecallOptions::half_complete),
    ColorRow::integer("hitcircle_complete", 12, "Distance in units that is still a perfect hit in complete mode",
                      &DimeColorRecallOptions::hitcircle_complete),
    ColorRow::integer("half_detect", 48, "Half distance in units to use in detect mode",
                      &DimeColorRecallOptions::half_detect),
    ColorRow::integer("hitcircle_detect", 16, "Distance in units that is still a perfect hit in detect mode",
                      &DimeColorRecallOptions::hitcircle_detect),
    ColorRow::integer("min_value", 190, "Minimum quality for candidate in result set"),
    ColorRow::integer("max_dist", 65, "Maximum distance from best candidate for candidate in result set"),
    ColorRow::integer("num_cands", 250, "Target number of candidates"),
};

}  // namespace

AceOptionsParser* DimeColorRecallOptions::recall_parser() {
    return dime_options_parser<kColorRows>(DIME_NO_PRIMARY);
}

int DimeColorRecallOptions::configure(const char* options) {
    // The rows for min_value, max_dist and num_cands name no member of this class, which is why
    // primaryOptions is passed beside them.
    return DIME_RECALL_OPTIONS_CONFIGURE(recall_parser(), kColorRows, &primaryOptions, options ? options : "",
                                         AceReporter::follow_default());
}

void DimeColorRecallOptions::hit_for_mode(int call, int* half, int* hit) const {
    *hit = 0;
    if (call == DastOptions::EXACT) {
        *half = 1;
    } else if (call == DastOptions::COMPLETE) {
        *half = half_complete;
        *hit = hitcircle_complete;
    } else if (call == DastOptions::DETECT) {
        *half = half_detect;
        *hit = hitcircle_detect;
    } else if (call >= DastOptions::DETECT0 && call < DastOptions::DETECT0 + 10) {
        *half = kDetectHalves[call - DastOptions::DETECT0];
    } else {
        *half = half_approx;
        *hit = hitcircle_approx;
    }
}

int DimeColorRecallOptions::read(AceFile* file) {
    AceBoundedReader in(file);
    // A magic result other than 0 is refused along with a wrong or short header.
    if (!in.fits_at(1, 4, 4) || file->get_magic(MAGIC) != 0)
        return ACE_FAILED("version = file->get_magic(\"COROP\")", -1);
    // The values are collected first and assigned only once ten have been read, so a truncated
    // file leaves the options unchanged. The order is that of save: the three primary values, then
    // the seven of this class.
    int32_t v[10];
    for (int32_t& x : v)
        if (!in.get_int(&x)) return ACE_FAILED("recallOpts.read(file)", -1);
    primaryOptions.min_value = v[0];
    primaryOptions.max_dist = v[1];
    primaryOptions.num_cands = v[2];
    lum_weight = v[3];
    half_approx = v[4];
    hitcircle_approx = v[5];
    half_complete = v[6];
    hitcircle_complete = v[7];
    half_detect = v[8];
    hitcircle_detect = v[9];
    return 0;
}

int DimeColorRecallOptions::save(AceFile* file) const {
    file->put_magic(MAGIC);
    primaryOptions.save(file);
    // This order is part of the stored format; changing it means changing the indexes in read as
    // well.
    for (int v : {lum_weight, half_approx, hitcircle_approx, half_complete, hitcircle_complete, half_detect,
                  hitcircle_detect})
        file->put_int(v);
    return 0;
}

// ---- Query ----

int ColorQuery::eval(const char* s) {
    if (!s || !*s) return 0;
    // A stored text that is no colour throws in the lookup. That counts as a non-match rated 0, so
    // one bad value does not end the query.
    try {
        const uint32_t c = dime_color_lookup(s, dictionary, space);
        return dime_color_quality(qcolor, c, space, lum_weight, sigma, hit_radius);
    } catch (const AceException&) {
        return 0;
    }
}

// ---- Method ----

DimeColorMethod::~DimeColorMethod() {
    clean();
}

int DimeColorMethod::flags() const {
    // Presence bits come from what the method holds.
    return (buildFlags & BUILD_PRIMARY) | (colorDict ? HAS_DICTIONARY : 0);
}

// Drops the tree, the dictionary and the extension but keeps the options. The pointer is nulled
// because read calls this on its failure paths and the destructor calls it again.
int DimeColorMethod::clean() {
    colTree.clean();
    delete colorDict;
    colorDict = nullptr;
    drop_extension();
    return 0;
}

int DimeColorMethod::set_instant_enabled(bool value) {
    return dime_switch_instant(value, ext != nullptr, &instantEnabled, "Color method has no instant extension.\n", DimeNotice::WARNING);
}

int DimeColorMethod::instant_extend(AceFileMapMem* mem, unsigned first_base_id, int) {
    if (!mem) return ACE_FAILED("mem", 0);
    // Record ids from first_base_id upwards belong to the extension from here on; show picks its
    // source by that boundary.
    make_extension(mem, first_base_id);
    return 0;
}

// The base id, or -1 for a text that is no colour (written to rep) or
// a record the extension refuses.
int DimeColorMethod::add_instant_item(unsigned base_id, const char* text, AceReporter* rep) {
    if (!ext) return ACE_FAILED("instExt", 0);
    uint32_t colour = 0;
    try {
        // Uses the method's own dictionary and space, so that one query colour can be compared
        // with tree and extension alike.
        colour = dime_color_lookup(text, colorDict, space);
    } catch (const AceException&) {
        AceReporter::printf(rep, "%s is not a known color name, skipping.\n", text ? text : "");
        return -1;
    }
    return ext->add(base_id, colour);
}

int DimeColorMethod::configure_build_options(const char* options, const TeraMap* m) {
    AceOptionsParser* p = build_parser();
    if (p->parse(options ? options : "", AceReporter::follow_default()) < 0)
        return ACE_FAILED("parser->parse(config_string, rep)", -1);
    space = p->get_int_value("internal_cs");
    const char* name = p->get_string_value("filename");
    // An empty filename becomes null, the sign for no dictionary. The text is copied into scratch
    // so that it lives as long as the method.
    dictFile = name && *name ? scratch.strdup(name, -1) : nullptr;
    // Clearing the bit is what makes the build return -2 and keeps the tree out of a saved
    // payload.
    buildFlags = p->get_flag_value("secondary") ? 0 : BUILD_PRIMARY;
    colTree.space = space;
    // The old dictionary goes before a new one is loaded, so configuring again does not leak it,
    // and a failed load leaves the method with none.
    delete colorDict;
    colorDict = nullptr;
    if (!dictFile) return 0;
    // Held by a unique_ptr until the build has succeeded, so that each early return and exception
    // below frees a half-built dictionary.
    auto dict = std::make_unique<TeraAuto>();
    try {
        TeraAliasFileReader aliases(dictFile);
        if (!aliases.is_open()) return ACE_FAILED("init(map)", -1);
        DastColorDictReader colordict_reader(&aliases);
        if (dict->make(&colordict_reader, m, 100, TeraAuto::INWORD, AceReporter::null(), nullptr, nullptr) <
            0) {
            ACE_FAILED(
                "colorDict->make(&colordict_reader, map, 100, TeraAuto::INWORD, AceReporter::null(), "
                "nullptr, "
                "nullptr)",
                -1);
            return ACE_FAILED("init(map)", -1);
        }
    } catch (const AceException& e) {
        // Exceptions stop here and become -1. Printing e shows the line of the bad colour that the
        // dictionary reader added.
        AceReporter::warning(AceReporter::follow_default(), "Error building color dictionary");
        e.print(AceReporter::follow_default());
        return ACE_FAILED("init(map)", -1);
    }
    colorDict = dict.release();
    return 0;
}

int DimeColorMethod::configure_recall_options(const char* options) {
    return recallOpts.configure(options);
}

int DimeColorMethod::reconfigure(const DastBaseMethod* other) {
    // The cast gives null for a null pointer and for a method of another type, and both are
    // refused before a member is changed.
    const auto* config_method = dynamic_cast<const DimeColorMethod*>(other);
    if (!config_method) return ACE_FAILED("config_method = dynamic_cast<const DimeColorMethod*> (method)", 0);
    buildFlags = config_method->buildFlags;
    // The text lies in the other method's scratch and would dangle once that method is destroyed,
    // so it is copied. The map is only borrowed and its pointer is shared.
    dictFile = config_method->dictFile ? scratch.strdup(config_method->dictFile, -1) : nullptr;
    space = config_method->space;
    map = config_method->map;
    recallOpts = config_method->recallOpts;
    return 0;
}

int DimeColorMethod::make(TeraReader* reader, int, AceReporter* rep, const char*) {
    if (!(buildFlags & BUILD_PRIMARY)) return -2;
    DimeColorReader colours(reader, colorDict, space, rep);
    // Set again here because reconfigure changes the method's space without touching the tree's.
    colTree.space = space;
    return colTree.make(&colours, rep);
}

TeraQuery* DimeColorMethod::eval(int mode, const char* query, AceReporter*) {
    int half = 0, hit = 0;
    recallOpts.hit_for_mode(mode, &half, &hit);
    try {
        const uint32_t c = dime_color_lookup(query, colorDict, space);
        // The caller owns the query, which borrows colorDict and so must not outlive the method or
        // a new configuration of it. In approx mode the defaults give sigma 1477 and hit radius
        // 10.
        return new ColorQuery(color_sigma(half), hit, recallOpts.lum_weight, space, colorDict, c);
    } catch (const AceException&) {
        return new FalseQuery;
    }
}

TeraScanGraph* DimeColorMethod::lookup(const char* query, int mode, AceReporter*) {
    if (!query) return nullptr;
    const DimePrimaryRecallOptions& p = recallOpts.primaryOptions;
    TeraQuery* q = eval(mode, query, nullptr);
    // Null when the text was no colour and eval returned a FalseQuery. Both recalls are then
    // skipped, and the graph is made from an empty result.
    auto* cq = dynamic_cast<ColorQuery*>(q);
    std::unique_ptr<TeraResult> result(new TeraResult(query, p.min_value, p.num_cands, p.max_dist, q));
    if (cq && colTree.recall(result.get(), cq->qcolor, cq->sigma, cq->hit_radius, cq->lum_weight) < 0) {
        ace_check_report(__FILE__, __LINE__,
                         "colTree.recall(result, qcolor, sigma_sqrd, hit_radius, lum_weight)", -1);
        return nullptr;
    }
    // The extension adds to the same result as the tree, so instant records compete with built
    // ones under the same minimum quality and candidate limits.
    if (cq && instant_on())
        ext->recall(result.get(), cq->qcolor, cq->sigma, cq->hit_radius, cq->lum_weight, space);
    result->flags |= TeraResult::FLAG_RESOLVED;
    TeraScanGraph* graph = TeraScanGraph::from_result(result.get(), query, -1);
    if (!graph)
        return static_cast<TeraScanGraph*>(
            ace_check_failed_ptr(__FILE__, __LINE__, "TeraScanGraph::from_result(result)", 0, nullptr));
    // Given up only after the graph exists; on the failing returns above the unique_ptr still
    // frees the result.
    result.release();
    return graph;
}

int DimeColorMethod::save(AceFile* file) {
    if (!file) return ACE_FAILED("file", 0);
    file->scan_open("Color Method");
    int rc = 0;
    // Taken once, so the stored flags and the parts written after them agree. read depends on
    // these bits to know which parts follow.
    const int f = flags();
    file->put_int(f);
    file->put_int(space);
    if ((f & BUILD_PRIMARY) && colTree.save(file) < 0) rc = ACE_FAILED("colTree.save(file)", -1);
    if (rc == 0 && (f & HAS_DICTIONARY) && colorDict->save_with_magic(file) < 0)
        rc = ACE_FAILED("colorDict->save(file)", -1);
    // A failed part sets rc and the later ones are skipped, yet control still reaches scan_close,
    // which balances scan_open.
    if (rc == 0 && recallOpts.save(file) < 0) rc = ACE_FAILED("recallOpts.save(file)", -1);
    file->scan_close();
    return rc < 0 ? rc : colTree.count;
}

int DimeColorMethod::read(AceFile* file) {
    if (!file) return ACE_FAILED("file", 0);
    clean();
    try {
        AceBoundedReader in(file);
        int32_t f = 0, sp = 0;
        if (!in.get_int(&f) || !in.get_int(&sp)) return ACE_FAILED("file->get_int()", -1);
        if ((f & BUILD_PRIMARY) && colTree.read(file) < 0) return ACE_FAILED("colTree.read(file)", -1);
        if (f & HAS_DICTIONARY) {
            auto dict = std::make_unique<TeraAuto>();
            if (dict->read(file) < 0) {
                clean();
                return ACE_FAILED("colorDict->read(file)", -1);
            }
            colorDict = dict.release();
        }
        // Read into a local, so a damaged block does not leave the current recall options half
        // replaced.
        DimeColorRecallOptions options;
        if (options.read(file) < 0) {
            clean();
            return ACE_FAILED("recallOpts.read(file)", -1);
        }
        recallOpts = options;
        // Only the primary bit is kept, since the dictionary bit follows from colorDict.
        buildFlags = f & BUILD_PRIMARY;
        space = sp;
        // The tree has its own copy of the space, which must equal the method's or queries would
        // be measured in the wrong one.
        colTree.space = sp;
    } catch (const AceException& e) {
        e.print(AceReporter::follow_default());
        clean();
        return ACE_FAILED("colorMethod.read(file)", -1);
    }
    return colTree.count;
}

const char* DimeColorMethod::show(unsigned base_id, AceAttach* lat) {
    // With the extension switched off, ids from firstId on fall through to the tree index.
    if (lat && instant_on() && base_id >= ext->firstId) return ext->show(base_id, lat, space);
    const AceIdMap* hist = colTree.get_hist_index();
    const AceIdMap* info = colTree.get_info_handle();
    if (!lat || !hist || !info) return nullptr;
    const AceIdValues v = hist->get_values(base_id);
    if (v.count == 0) return nullptr;
    std::string text;
    for (unsigned i = 0; i < v.count && i < kShowColours; i++) {
        // The low 8 bits of a value are dropped to get the colour's entry number: 0x0501 leads to
        // entry 5.
        const AceIdValues c = info->get_values(v.values[i] >> 8);
        if (c.count == 0) continue;
        AceAttach local;
        // Testing the text instead of i avoids a leading separator when the first colours had no
        // entry and were skipped.
        if (!text.empty()) text += ";";
        text += dime_color_text(c.values[0], space, &local);
    }
    return lat->strdup(text.c_str(), static_cast<int64_t>(text.size()));
}

int DimeColorMethod::get_entry_infos(unsigned info, unsigned** entries, AceAttach* lat) {
    const AceIdMap* hist = colTree.get_hist_index();
    // Bad arguments give -1, no index or an unknown record 0. The output pointer is set only when
    // the count returned is positive, and the array belongs to lat.
    if (!entries || !lat) return -1;
    if (!hist) return 0;
    const AceIdValues v = hist->get_values(info);
    if (v.count == 0) return 0;
    *entries = static_cast<unsigned*>(lat->malloc(sizeof(unsigned) * v.count));
    for (unsigned i = 0; i < v.count; i++) (*entries)[i] = v.values[i] >> 8;
    return static_cast<int>(v.count);
}

int DimeColorMethod::get_num_entries() {
    const AceIdMap* info = colTree.get_info_handle();
    return info ? static_cast<int>(info->numKeys) : 0;
}

const char* DimeColorMethod::get_entry_string(int entry, AceAttach* lat) {
    const AceIdMap* info = colTree.get_info_handle();
    // The sign is checked before the cast to unsigned, which would turn -1 into 4294967295.
    if (!lat || entry < 0 || !info) return nullptr;
    const AceIdValues c = info->get_values(static_cast<unsigned>(entry));
    if (c.count == 0) return nullptr;
    return dime_color_text(c.values[0], space, lat);
}
