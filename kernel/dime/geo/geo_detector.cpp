/*
 * Finds coordinates in a query by a regular expression and, when a translation file is given, by
 * place names listed there. make() compiles the expression, loads the file into two indexes that
 * share entry numbers, and builds a scanner over the names. lookup() runs the expression first,
 * then scans for names if hasNames is set, replaces each name found by its coordinate and merges
 * both graphs. The entry number ties it together: it is the line in both indexes and the info the
 * scanner returns.
 */
#include "dime/geo/geo_detector.h"

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/magic.h"
#include "ace/core/reporter.h"
#include "ace/core/string_list.h"
#include "ace/core/time_analysis.h"
#include "ace/core/util.h"
#include "ace/io/bounded_reader.h"
#include "ace/io/file.h"
#include "dast/method/dast_magic_constructor.h"
#include "dime/value/field_method.h"
#include "tera/compare/eval.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"

namespace {

MagicConstructor<DastDetectorInterface>::Node detectorNode(dime_new<DimeGeoDetector, DastDetectorInterface>);

GeoNormalize normalizePrototype;
TeraTransformNode normalizeNode(&normalizePrototype, 2);

// These two arrays run in parallel, and the detector's constructor passes their length as 1. A
// further pattern needs an entry in both and a new count there.
const char* const kPatterns[] = {DimeGeoDetector::PATTERN};
const int kPenalties[] = {0};

}  // namespace

// ---- GeoNormalize ----

char* GeoNormalize::code(const char* text, AceAttach* arena) {
    if (!text || !arena) return nullptr;
    std::string s(text);
    std::string first = s, second;
    // Keeps the first two fields and drops the rest, with one leading plus removed from each:
    // "+1,+2,3" becomes "1,2". A text without a comma still gets one, so "5" becomes "5," and an
    // empty text becomes ",", which lookup() tests for.
    const size_t comma = s.find(',');
    if (comma != std::string::npos) {
        first = s.substr(0, comma);
        second = s.substr(comma + 1);
        const size_t more = second.find(',');
        if (more != std::string::npos) second.resize(more);
    }
    if (!first.empty() && first[0] == '+') first.erase(0, 1);
    if (!second.empty() && second[0] == '+') second.erase(0, 1);
    const std::string out = first + "," + second;
    return arena->strdup(out.c_str(), static_cast<int64_t>(out.size()));
}

int GeoNormalize::magic() const {
    return ace_str_to_magic(MAGIC);
}

TeraTransform* GeoNormalize::create(const char* name, const char* encoding) const {
    // Only a request without a name gets a new object.
    return name ? nullptr : new GeoNormalize;
}

// ---- TranslationReader ----

int TranslationReader::next(char** string, unsigned* info, int64_t* location) {
    if (!sources_ || position_ >= sources_->count) return 0;
    *string = sources_->get_line_copy(position_, &lat_);
    // A missing line is passed on as an empty text, so the caller never gets a null string while
    // the return value is 1.
    if (!*string) *string = lat_.strdup("", 0);
    *info = position_;
    // The entry number goes out as the info, and lookup() later uses it to find the coordinate.
    if (location) *location = position_;
    position_++;
    return 1;
}

int TranslationReader::load(const char* path, TeraIndex* sources, TeraIndex* strings, AceReporter* rep) {
    // Each line holds names, a tab and coordinates, both lists split at '|'. Every name is paired
    // with every coordinate: "A|B", tab, "1,2|3,4" gives entries 1 to 4 as A 1,2, then A 3,4, B
    // 1,2 and B 3,4. If the file cannot be opened, both indexes keep their old content.
    std::ifstream in(path, std::ios::binary);
    if (!in) return -1;
    sources->reset(0, 0);
    strings->reset(0, 0);
    // Entry 0 is a blank in both indexes, so real entries start at 1.
    sources->set_line(0, "", 0);
    strings->set_line(0, "", 0);
    unsigned entry = 1;
    std::string line;
    while (std::getline(in, line)) {
        // Files with CR LF line ends would otherwise keep the CR in the last coordinate.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t tab = line.find('\t');
        const std::vector<std::string> names = ace_split_text(line.substr(0, tab), '|');
        const std::vector<std::string> coords =
            ace_split_text(tab == std::string::npos ? std::string() : line.substr(tab + 1), '|');
        for (const std::string& name : names)
            for (const std::string& coord : coords) {
                // Both texts go under the same number, and the number moves on only after both are
                // stored. Otherwise names and coordinates would drift apart.
                if (sources->set_line(entry, name.c_str(), static_cast<int>(name.size())) < 0 ||
                    strings->set_line(entry, coord.c_str(), static_cast<int>(coord.size())) < 0)
                    return -1;
                entry++;
            }
    }
    sources->optimize(rep);
    strings->optimize(rep);
    // The blank entry 0 is not counted, so an empty file gives 0 and make() leaves the name search
    // off.
    return static_cast<int>(entry - 1);
}

// ---- DimeGeoDetector ----

DimeGeoDetector::DimeGeoDetector(const TeraMap* map, const char* file)
    : regexDetector(1, kPatterns, kPenalties, nullptr) {
    // Copied into the detector's own memory, so the caller's string need not outlive the
    // constructor.
    if (file) translationFile = lat.strdup(file, -1);
    stringScanner.init(map, nullptr);
}

int DimeGeoDetector::magic() const {
    return ace_str_to_magic(MAGIC);
}

int DimeGeoDetector::make(TeraReader* reader, int field_type, AceReporter* rep, const char* filename) {
    AceReporter::ptotal(rep, 100, "");
    AceReporter::psect(rep, 25, "Compiling the regular expressions");
    if (regexDetector.make(reader, field_type, rep, filename) < 0)
        return ACE_FAILED("regexDetector.make(reader, field_type, rep, filename)", -1);
    AceReporter::pstop(rep, nullptr);
    // No translation file, or one that does not exist, is not an error: the detector then works
    // with the regular expression alone.
    if (!translationFile || !ace_file_exists(translationFile)) return 0;
    AceReporter::psect(rep, 100, "Building the string scanner");
    const int entries = TranslationReader::load(translationFile, &translSources, &translStrings, rep);
    if (entries < 0) return ACE_FAILED("TranslationReader::load(translationFile)", -1);
    // The scanner learns only the names. The coordinates stay in translStrings and are fetched by
    // entry number at lookup.
    TranslationReader strings_reader(&translSources);
    const int auto_options = 4;
    if (stringScanner.make(&strings_reader, nullptr, 100, auto_options, rep, nullptr, nullptr) < 0)
        return ACE_FAILED(
            "num_paths = stringScanner.make(&strings_reader, nullptr, 100, auto_options, rep, nullptr, "
            "nullptr)",
            -1);
    // Set only once the scanner is built, since lookup() starts a scan on the strength of this
    // flag.
    hasNames = entries > 0;
    AceReporter::pstop(rep, nullptr);
    return 0;
}

TeraScanGraph* DimeGeoDetector::lookup(const char* query, int mode, AceReporter* rep) {
    if (!query) return nullptr;
    TeraScanGraph* graph = regexDetector.lookup(query, mode, rep);
    if (!graph)
        return static_cast<TeraScanGraph*>(ace_check_failed_ptr(
            __FILE__, __LINE__, "regex_graph = regexDetector.lookup(query, mode, rep)", 0, nullptr));
    if (!hasNames) return graph;
    // The names get a graph of their own over the same query, because their candidates must be
    // rewritten before they join those of the regular expression.
    auto* strings = new TeraScanGraph(10, query, min_quality, num_cands, distance, -1);
    if (stringScanner.scan(strings, TeraEval::REDUNDANT, TeraAutoRecall::TRANSPOSE | TeraAutoRecall::NO_GLOB,
                           2, 50) < 0) {
        // The caller gets only null here, so both graphs have to be released on this path.
        TeraScanGraph::release(strings);
        TeraScanGraph::release(graph);
        return static_cast<TeraScanGraph*>(
            ace_check_failed_ptr(__FILE__, __LINE__,
                                 "stringScanner.scan(&string_graph, TeraEval::REDUNDANT, TeraEval::TRANSPOSE "
                                 "| TeraEval::NO_GLOB, 2)",
                                 0, nullptr));
    }
    for (int i = 0; i < strings->num_nodes; i++)
        for (TeraScanGraph::Edge* e = strings->nodes[i].edges; e; e = e->next) {
            TeraResult* r = e->result;
            if (!r) continue;
            for (TeraCandGroup* g = r->groups; g; g = g->next)
                for (TeraCand* c = g->head; c; c = c->next) {
                    // Must be read before set_single(0) below overwrites it.
                    const unsigned entry = c->first_info();
                    const char* coord = translStrings.get_line(entry, &r->arena);
                    const char* norm = coord ? stringTransform.code(coord, &r->arena) : nullptr;
                    // A lone comma is what the transform makes of an empty coordinate, so it
                    // counts as no coordinate.
                    if (norm && *norm && std::strcmp(norm, ",") != 0) {
                        const char* name = translSources.get_line(entry, &r->arena);
                        // The new text is coordinate, listed name and matched query text.
                        // Coordinate "+1,2" for the name "Abc", found as "abc", gives
                        // "1,2|Abc|abc".
                        const std::string text = std::string(norm) + "|" + (name ? name : "") + "|" +
                                                 (r->query_text ? r->query_text : "");
                        // Copied to the arena of the result that holds the candidate, as text ends
                        // with this block.
                        c->string = r->arena.strdup(text.c_str(), static_cast<int64_t>(text.size()));
                    } else if (!c->string) {
                        // Without a usable coordinate the candidate keeps its own text, and these
                        // two markers stand in when that text is null or empty.
                        c->string = "%%%UNDEF%%%";
                    } else if (!*c->string) {
                        c->string = "-BLANK-";
                    }
                    // The entry number means something only in the translation indexes, so it is
                    // cleared before the graphs are merged.
                    c->set_single(0);
                }
        }
    graph->merge_positions(strings);
    return graph;
}

int DimeGeoDetector::reconfigure(const DastDetectorInterface* other) {
    // The cast gives null for another detector type and also for a null argument, so one check
    // covers both.
    const auto* det = dynamic_cast<const DimeGeoDetector*>(other);
    if (!det) return ACE_FAILED("det = dynamic_cast<const DimeGeoDetector *>(other)", 0);
    // Only the limits and the settings of the regular expression are taken over. The translation
    // indexes, the scanner and hasNames stay as they are.
    min_quality = det->min_quality;
    distance = det->distance;
    num_cands = det->num_cands;
    if (regexDetector.reconfigure(&det->regexDetector) < 0)
        return ACE_FAILED("regexDetector.reconfigure(&(det->regexDetector))", -1);
    return 0;
}

int DimeGeoDetector::save(AceFile* file) {
    if (!file) return ACE_FAILED("file", 0);
    file->scan_open("Geo Detector");
    // After the first failure the remaining parts are skipped, but control still reaches
    // scan_close(), so the opened section is closed on the error path too.
    int rc = 0;
    file->put_int(detectorOptions);
    file->put_int(min_quality);
    file->put_int(distance);
    file->put_int(num_cands);
    file->put_string(translationFile);
    file->scan_part("String Scanner");
    if (stringScanner.save_with_magic(file) < 0) rc = ACE_FAILED("stringScanner.save(file)", -1);
    file->scan_part("String Transforms");
    if (rc == 0 && translSources.save_with_magic(file) < 0) rc = ACE_FAILED("translSources.save(file)", -1);
    if (rc == 0 && translStrings.save_with_magic(file) < 0) rc = ACE_FAILED("translStrings.save(file)", -1);
    file->scan_part("Regex Detector");
    if (rc == 0 && regexDetector.save(file) < 0) rc = ACE_FAILED("regexDetector.save(file)", -1);
    file->scan_close();
    return rc;
}

int DimeGeoDetector::read(AceFile* file) {
    if (!file) return ACE_FAILED("file", 0);
    // Cleared first, so that after a failed read lookup() does not scan with a half-loaded
    // scanner.
    hasNames = false;
    try {
        AceBoundedReader in(file);
        // The four numbers wait here until every part has been read, so a failure leaves the old
        // limits in place. They come in the order save() writes them: options, quality, distance,
        // candidates.
        int32_t v[4];
        for (int32_t& x : v)
            if (!in.get_int(&x)) return ACE_FAILED("file->get_int()", -1);
        if (!in.fits_at(1, 4, 4)) return ACE_FAILED("file->get_string()", -1);
        char* name = file->get_string_attach(&lat);
        if (stringScanner.read(file) < 0) return ACE_FAILED("stringScanner.read(file)", -1);
        if (translSources.read(file) < 0) return ACE_FAILED("translSources.read(file)", -1);
        if (translStrings.read(file) < 0) return ACE_FAILED("translStrings.read(file)", -1);
        if (regexDetector.read(file) < 0) return ACE_FAILED("regexDetector.read(file)", -1);
        detectorOptions = v[0];
        min_quality = v[1];
        distance = v[2];
        num_cands = v[3];
        translationFile = name;
        // This flag is not stored but worked out again. The count must exceed 1 because entry 0 is
        // the blank: a count of 1 means no names at all.
        hasNames = stringScanner.get_num_paths() > 0 && translSources.count > 1;
    } catch (const AceException& e) {
        e.print(AceReporter::follow_default());
        return ACE_FAILED("geoDetector.read(file)", -1);
    }
    return 0;
}
