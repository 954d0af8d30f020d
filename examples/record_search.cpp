// Record search end to end: the ISO 3166-2 subdivisions of Debian's
// iso-codes (iso_3166-2.json joined with the country names of
// iso_3166-1.json: code, name, type, country; about 5,100 records) are built
// into a base with the kernel's base build, saved with its access files, a
// session template and an ldb list, then loaded and searched through the
// exported C++ classes only (qvcpp/quorvane.h). The fields know other names
// as aliases: a country its alpha-2 and alpha-3 codes, common and official
// names (iso_3166-1.json), a subdivision its names in the languages of
// iso-codes' translation catalogues (LOCALE/*/LC_MESSAGES/iso_3166-2.mo;
// names in Latin letters). It prints misspelt queries per field with their
// ranked suggestions, qualities and fields, the accuracy over 500 seeded
// misspellings of names with the country right, and over 500 translated
// names with one seeded edit. Then it takes queries of the form "name" or
// "name, country": at a prompt on a terminal, otherwise one a line from
// standard input.
//
//   record_search [--dir DIR] [--iso DIR] [--locale DIR] [--keep] [--no-prompt]
//                 [--no-aliases] [--queries-out FILE] [--codes-out FILE]
//
// --dir: where the base and its files go (default: a new temporary
// directory, removed at the end unless --keep); --keep also writes the
// accuracy queries to DIR/misspellings.tsv ("name TAB country TAB code");
// --iso: the iso-codes JSON directory (default /usr/share/iso-codes/json,
// Debian package iso-codes); --locale: where the catalogues are (default
// /usr/share/locale); --no-aliases: the base without other names (as
// examples/record_search.py builds it); --queries-out: the accuracy queries
// are written to FILE as lines "name TAB country TAB code"
// (examples/record_search.py --queries reads them); --codes-out: the
// record's code and the first code answered for each accuracy query, as
// lines "code TAB first code" (empty when nothing was found).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "example_cli.h"
#include "qvcpp/quorvane.h"

// The build half reaches into the kernel; the search half (main) uses only
// the exported classes above.
#include "ace/core/reporter.h"
#include "dast/base/dast_base.h"
#include "dime/edit/edit_method.h"
#include "tera/list/reader.h"
#include "tera/text/map_config.h"
#include "tera/text/utf8.h"

namespace {

// ---- The records and their other names ----

struct Record {
    std::string code, name, type, country;
};

// A text fit for a TAB-separated line: TABs and line ends become blanks.
std::string clean(std::string s) {
    for (char& c : s)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return s;
}

// The document of path, or false with *error.
bool read_json(const std::string& path, nlohmann::json* out, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot open " + path + " (Debian package iso-codes)";
        return false;
    }
    try {
        *out = nlohmann::json::parse(in);
    } catch (const nlohmann::json::exception& e) {
        *error = path + ": " + e.what();
        return false;
    }
    return true;
}

// The string member key of an object; "" when it is missing or no string.
std::string member(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? clean(it->get<std::string>()) : std::string();
}

// The entries of a list member ("3166-1", "3166-2"), or null.
const nlohmann::json* list_of(const nlohmann::json& doc, const char* key) {
    if (!doc.is_object()) return nullptr;
    const auto it = doc.find(key);
    return it != doc.end() && it->is_array() ? &*it : nullptr;
}

// The other names a field value is known by: aliases[value] lists them.
using Aliases = std::map<std::string, std::set<std::string>>;

struct IsoData {
    std::vector<Record> records;
    Aliases country_aliases;      // country name -> alpha-2, alpha-3, common and official names
    Aliases subdivision_aliases;  // subdivision name -> its translations
};

// A name the search map compares letter by letter: only Latin letters (with
// their accents), digits, blanks and punctuation. Names in other scripts
// would map to nothing.
// Malformed UTF-8 is no such name.
bool latin(const std::string& s) {
    try {
        for (const char* p = s.c_str(); *p;) {
            int cp = 0;
            p += utf8_decode(&cp, p);
            if (cp >= 0x250 && !(cp >= 0x1E00 && cp < 0x1F00) && !(cp >= 0x2000 && cp < 0x2070)) return false;
        }
    } catch (...) {
        return false;
    }
    return true;
}

void add_alias(Aliases* aliases, const std::string& value, const std::string& alias) {
    if (!alias.empty() && alias != value && latin(alias)) (*aliases)[value].insert(alias);
}

bool read_records(const std::string& iso_dir, IsoData* data, std::string* error) {
    nlohmann::json countries, subdivisions;
    if (!read_json(iso_dir + "/iso_3166-1.json", &countries, error)) return false;
    if (!read_json(iso_dir + "/iso_3166-2.json", &subdivisions, error)) return false;
    std::map<std::string, std::string> country_names;
    if (const nlohmann::json* list = list_of(countries, "3166-1"))
        for (const nlohmann::json& c : *list) {
            if (!c.is_object()) continue;
            const std::string name = member(c, "name");
            country_names[member(c, "alpha_2")] = name;
            for (const char* key : {"alpha_2", "alpha_3", "common_name", "official_name"})
                add_alias(&data->country_aliases, name, member(c, key));
        }
    const nlohmann::json* list = list_of(subdivisions, "3166-2");
    if (!list) {
        *error = "no \"3166-2\" list in " + iso_dir + "/iso_3166-2.json";
        return false;
    }
    for (const nlohmann::json& s : *list) {
        if (!s.is_object()) continue;
        Record r{member(s, "code"), member(s, "name"), member(s, "type"), ""};
        auto it = country_names.find(r.code.substr(0, r.code.find('-')));
        r.country = it != country_names.end() ? it->second : "";
        if (!r.code.empty() && !r.name.empty()) data->records.push_back(std::move(r));
    }
    if (data->records.empty()) {
        *error = "no subdivisions read";
        return false;
    }
    return true;
}

// Reads a compiled message catalogue (a gettext .mo file) into *out: each
// original text with its translation. False when the file cannot be read or
// is no catalogue; every length and offset is checked against the file.
bool read_mo(const std::string& path, std::vector<std::pair<std::string, std::string>>* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto word = [&](size_t at, bool swap, uint32_t* v) {
        if (at > file.size() || file.size() - at < 4) return false;
        uint32_t x;
        std::memcpy(&x, file.data() + at, 4);
        *v = swap ? __builtin_bswap32(x) : x;
        return true;
    };
    uint32_t magic = 0, count = 0, originals = 0, translations = 0;
    if (!word(0, false, &magic)) return false;
    const bool swap = magic == 0xde120495u;
    if (!swap && magic != 0x950412deu) return false;
    if (!word(8, swap, &count) || !word(12, swap, &originals) || !word(16, swap, &translations)) return false;
    const auto text = [&](uint32_t table, uint32_t i, std::string* s) {
        uint32_t length = 0, offset = 0;
        const size_t at = size_t(table) + size_t(i) * 8;
        if (!word(at, swap, &length) || !word(at + 4, swap, &offset)) return false;
        if (offset > file.size() || file.size() - offset < length) return false;
        s->assign(file, offset, length);
        return true;
    };
    for (uint32_t i = 0; i < count; ++i) {
        std::string original, translation;
        if (!text(originals, i, &original) || !text(translations, i, &translation)) return false;
        // Plural forms hold a NUL between their texts: the first of each is taken.
        out->emplace_back(original.c_str(), translation.c_str());
    }
    return true;
}

// The translations of the subdivision names in every language iso-codes
// ships (locale_dir/*/LC_MESSAGES/iso_3166-2.mo), in the languages' order.
// The number of catalogues read.
int read_translations(const std::string& locale_dir, IsoData* data) {
    std::set<std::string> names;
    for (const Record& r : data->records) names.insert(r.name);
    std::vector<std::filesystem::path> catalogues;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(locale_dir, ec)) {
        const std::filesystem::path mo = entry.path() / "LC_MESSAGES" / "iso_3166-2.mo";
        if (std::filesystem::is_regular_file(mo, ec)) catalogues.push_back(mo);
    }
    std::sort(catalogues.begin(), catalogues.end());
    int read = 0;
    for (const std::filesystem::path& mo : catalogues) {
        std::vector<std::pair<std::string, std::string>> pairs;
        if (!read_mo(mo.string(), &pairs)) {
            std::fprintf(stderr, "record_search: %s is no message catalogue, skipped\n", mo.c_str());
            continue;
        }
        ++read;
        for (const auto& [original, translation] : pairs)
            if (names.count(original)) add_alias(&data->subdivision_aliases, original, clean(translation));
    }
    return read;
}

// ---- The build (kernel) ----

const char* const kFields[] = {"CODE", "NAME", "TYPE", "COUNTRY"};
constexpr int kNumFields = 4;
constexpr int kNameField = 1, kCountryField = 3;

// The session template: one session field per base field and one fixed
// combination over all of them.
std::string session_config() {
    std::string s = "FIELDS\t{\n";
    for (const char* f : kFields) {
        std::string lower = f;
        for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
        s += "\t" + lower + "\t{\n\t\tBUILD_FIELD\t" + f + "\n\t}\n";
    }
    s += "}\nCOMBINATIONS\t{\n\tall\t{\n\t\tFIXED_CONFIG\t{\n\t\t\tLOGIC\t(code&name&type&country)\n\t\t}"
         "\n\t}\n}\n";
    return s;
}

// Letters compared without case and accents, digits, blanks ('-' and '/'
// read as blanks): "Thüringen" and "THURINGEN" spell the same tokens.
const TeraMap* search_map() {
    static TeraMap* map = [] {
        TeraMapConfig config(nullptr);
        config.set_tokens("A-Z0-9 ");
        config.map_upper();
        config.deaccentuate();
        config.map_spaces();
        config.map_whitespaces();
        return config.compile();
    }();
    return map;
}

// The text as the search compares it (the map's tokens as text).
std::string compared(const std::string& text) {
    AceAttach arena;
    const char* n = search_map()->normalize(text.c_str(), 1, &arena);
    return n ? n : "";
}

// Keeps the other names that the search tells apart from their value and
// from each other ("Bavière" and "Baviere" are one), the first of each.
void prune(Aliases* aliases) {
    for (auto it = aliases->begin(); it != aliases->end();) {
        std::set<std::string> seen{compared(it->first)};
        std::set<std::string> kept;
        for (const std::string& other : it->second)
            if (seen.insert(compared(other)).second) kept.insert(other);
        if (kept.empty()) {
            it = aliases->erase(it);
        } else {
            it->second = std::move(kept);
            ++it;
        }
    }
}

void write_text(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// The aliases of a field as the base build reads them: each pairs an other
// name with the value it stands for (the other name first: a query that
// finds it reaches the records of the value), at a small penalty so that a
// value spelt as the data spells it comes before the same spelling of
// another value's alias. Null without aliases.
TeraAliasReader* alias_reader(const Aliases& aliases) {
    constexpr int kAliasPenalty = 10;
    if (aliases.empty()) return nullptr;
    std::vector<TeraAliasRecord> list;
    for (const auto& [value, others] : aliases)
        for (const std::string& other : others) list.push_back({other, value, kAliasPenalty});
    return new TeraAliasListReader(std::move(list));
}

// Builds the base of the records in dir, with the other names of names and
// countries as the fields' aliases, and saves it as the ldb list
// dir/subdivisions.ldb names it. 0, or -1 with a message.
int build(const IsoData& data, const std::string& dir, std::string* error) {
    const std::vector<Record>& records = data.records;
    const std::string source = dir + "/subdivisions.tsv";
    {
        std::ofstream out(source, std::ios::binary);
        for (const Record& r : records)
            out << r.code << '\t' << r.name << '\t' << r.type << '\t' << r.country << '\n';
    }
    AceReporter* rep = AceReporter::null();
    auto* base =
        new DastBase(kFields, kNumFields, nullptr, source.c_str(), dir.c_str(), "utf-8", 0, 0, "1.0", 0, 0);
    struct Release {
        DastBase* b;
        ~Release() { DastBaseRecall::release(b); }
    } release{base};
    std::string ldb = "main_qvd\tsubdivisions.qvd\nmain_qvfs";
    for (int i = 0; i < kNumFields; ++i) {
        const Aliases* aliases = i == kNameField      ? &data.subdivision_aliases
                                 : i == kCountryField ? &data.country_aliases
                                                      : nullptr;
        if (base->assign_readers(kFields[i], "advanced|changing|full|original", 10, nullptr,
                                 aliases ? alias_reader(*aliases) : nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, -1, rep, 0) < 0) {
            *error = std::string("cannot assign field ") + kFields[i];
            return -1;
        }
        auto* edit = new DimeEditMethod;
        if (edit->configure_build_options("", search_map()) < 0 ||
            base->configure_field(kFields[i], edit) < 0) {
            *error = std::string("cannot configure the edit method of ") + kFields[i];
            return -1;
        }
        base->set_latelink_field(i, 1);
        ldb += std::string("\tsubdivisions.") + kFields[i] + ".tera.acc";
    }
    if (base->make(source.c_str(), "NONE", nullptr, nullptr, nullptr, rep) < 0 ||
        base->make_all_access(rep) < 0) {
        *error = "the base build failed";
        return -1;
    }
    if (base->dump((dir + "/subdivisions.qvd").c_str()) < 0) {
        *error = "cannot save the base";
        return -1;
    }
    for (int i = 0; i < kNumFields; ++i) {
        const std::string acc = dir + "/subdivisions." + kFields[i] + ".tera.acc";
        if (base->dump_access(i, acc.c_str(), rep) < 0) {
            *error = "cannot save " + acc;
            return -1;
        }
    }
    write_text(dir + "/iso.subdivisions.ses", session_config());
    write_text(dir + "/subdivisions.ldb", ldb + "\nses\tiso.subdivisions.ses\n");
    return 0;
}

// ---- Searching (exported classes only) ----

int print_message(const char* text) {
    std::fputs(text, stderr);
    if (!*text || text[std::strlen(text) - 1] != '\n') std::fputc('\n', stderr);
    return 1;
}
int drop_message(const char*) {
    return 0;
}

struct Hit {
    std::string fields[kNumFields];
    int quality = 0;
    int field_quality[kNumFields] = {};
};

// Searches name (approx) and, when given, country (approx); the first n
// suggestions.
std::vector<Hit> search(QuorvaneSession& session, const std::string& name, const std::string& country,
                        int n) {
    const char* queries[kNumFields] = {"", name.c_str(), "", country.c_str()};
    const char* modes[kNumFields] = {"empty", "approx", "empty", country.empty() ? "empty" : "approx"};
    QuorvaneSessionResult result;
    std::vector<Hit> hits;
    if (session.search(&result, kNumFields, queries, modes, 0) != 1) return hits;
    QuorvaneSuggestion s(&result);
    for (int i = 0; i < n && s.get_quality() >= 0; ++i, s.go_next()) {
        Hit h;
        h.quality = s.get_quality();
        for (int f = 0; f < kNumFields; ++f) {
            h.fields[f] = s[f] ? s[f] : "";
            h.field_quality[f] = s.get_field_quality(f);
        }
        hits.push_back(std::move(h));
    }
    return hits;
}

// The text padded with blanks to width characters (UTF-8 code points).
std::string pad(std::string s, size_t width) {
    const size_t n = size_t(utf8_count(s.c_str()));
    if (n < width) s.append(width - n, ' ');
    return s;
}

void show(QuorvaneSession& session, const std::string& name, const std::string& country, int n) {
    std::printf("%s%s%s\n", name.c_str(), country.empty() ? "" : " in ", country.c_str());
    const std::vector<Hit> hits = search(session, name, country, n);
    if (hits.empty()) std::printf("   (no suggestion)\n");
    int rank = 1;
    for (const Hit& h : hits)
        std::printf("  %d. %3d  %s %s %s %s\n", rank++, h.quality, pad(h.fields[0], 8).c_str(),
                    pad(h.fields[1], 28).c_str(), pad(h.fields[2], 16).c_str(), h.fields[3].c_str());
}

// The code points of a UTF-8 text, each as its bytes.
std::vector<std::string> code_points(const std::string& s) {
    std::vector<std::string> out;
    for (const char* p = s.c_str(); *p;) {
        const char* next = utf8_next(p);
        out.emplace_back(p, next);
        p = next;
    }
    return out;
}

// One seeded edit of a name: a deletion, a substitution by another letter or
// a swap of two different neighbours; the name itself when it is too short.
std::string misspell(const std::string& name, std::mt19937& rng) {
    std::vector<std::string> cps = code_points(name);
    if (cps.size() < 3) return name;
    for (int attempt = 0; attempt < 20; ++attempt) {
        std::vector<std::string> c = cps;
        const size_t at = std::uniform_int_distribution<size_t>(0, c.size() - 1)(rng);
        const int kind = std::uniform_int_distribution<int>(0, 2)(rng);
        if (kind == 0) {
            c.erase(c.begin() + long(at));
        } else if (kind == 1) {
            std::string letter(1, char('a' + std::uniform_int_distribution<int>(0, 25)(rng)));
            if (c[at] == letter || c[at] == " ") continue;
            c[at] = letter;
        } else {
            if (at + 1 >= c.size() || c[at] == c[at + 1]) continue;
            std::swap(c[at], c[at + 1]);
        }
        std::string out;
        for (const std::string& s : c) out += s;
        if (out != name) return out;
    }
    return name;
}

// The records drawn for a figure: count of those whose name and country no
// other record shares (and whose name has at least four characters) and
// that keep, passes, in an order fixed by rng.
std::vector<const Record*> draw(const std::vector<Record>& records, int count, std::mt19937& rng,
                                const std::function<bool(const Record&)>& keeps) {
    std::map<std::pair<std::string, std::string>, int> twins;
    for (const Record& r : records) ++twins[{r.name, r.country}];
    std::vector<const Record*> pool;
    for (const Record& r : records)
        if (twins[{r.name, r.country}] == 1 && utf8_count(r.name.c_str()) >= 4 && keeps(r))
            pool.push_back(&r);
    std::shuffle(pool.begin(), pool.end(), rng);
    if (int(pool.size()) > count) pool.resize(size_t(count));
    return pool;
}

struct Query {
    std::string name, country, code;  // the code is the record's
};

// Searches every query (name and country) and prints how often its record
// came first and among the first five; the first code of each query is
// added to *firsts when given.
void figure(QuorvaneSession& session, const std::vector<Query>& queries, const std::string& title,
            std::vector<std::string>* firsts) {
    using Clock = std::chrono::steady_clock;
    int first = 0, five = 0;
    const auto t0 = Clock::now();
    for (const Query& q : queries) {
        const std::vector<Hit> hits = search(session, q.name, q.country, 5);
        if (firsts) firsts->push_back(hits.empty() ? std::string() : hits[0].fields[0]);
        for (size_t k = 0; k < hits.size(); ++k)
            if (hits[k].fields[0] == q.code) {
                first += k == 0;
                ++five;
                break;
            }
    }
    const double search_s = std::chrono::duration<double>(Clock::now() - t0).count();
    const double n = double(std::max<size_t>(queries.size(), 1));
    std::printf("\n%zu %s:\n", queries.size(), title.c_str());
    std::printf("  record first %.1f%%, in the first five %.1f%% (%.2f ms a search)\n", 100.0 * first / n,
                100.0 * five / n, 1000.0 * search_s / n);
}

// Writes the queries as lines "name TAB country TAB code". False when the
// file cannot be written.
bool write_queries(const std::string& path, const std::vector<Query>& queries) {
    std::ofstream out(path, std::ios::binary);
    for (const Query& q : queries) out << q.name << '\t' << q.country << '\t' << q.code << '\n';
    return bool(out.flush());
}

// Searches one line "name" or "name, country" and shows its first five.
void answer(QuorvaneSession& session, const std::string& line) {
    if (!example_valid_utf8(line)) {
        std::printf("%s\n", example_utf8_message());
        return;
    }
    std::string name = line, country;
    const size_t comma = line.find(',');
    if (comma != std::string::npos) {
        name = line.substr(0, comma);
        country = line.substr(comma + 1);
        while (!country.empty() && country.front() == ' ') country.erase(country.begin());
    }
    show(session, name, country, 5);
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir, iso_dir = "/usr/share/iso-codes/json", locale_dir = "/usr/share/locale";
    bool keep = false, aliases = true, no_prompt = false;
    std::string queries_out, codes_out;
    const char* options =
        "[--dir DIR] [--iso DIR] [--locale DIR] [--keep] [--no-aliases] [--no-prompt] "
        "[--queries-out FILE] [--codes-out FILE]";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::printf("usage: %s %s\n", argv[0], options);
            std::printf(
                "Builds the ISO 3166-2 subdivisions into a base, searches it with seeded misspellings and\n"
                "prints the share found, then searches the queries typed at the prompt or piped in, one a\n"
                "line (\"name\" or \"name, country\"). --no-prompt reads no queries.\n");
            return 0;
        } else if (a == "--no-prompt") {
            no_prompt = true;
        } else if (a == "--dir" && i + 1 < argc) {
            dir = argv[++i];
        } else if (a == "--iso" && i + 1 < argc) {
            iso_dir = argv[++i];
        } else if (a == "--locale" && i + 1 < argc) {
            locale_dir = argv[++i];
        } else if (a == "--keep") {
            keep = true;
        } else if (a == "--no-aliases") {
            aliases = false;
        } else if (a == "--queries-out" && i + 1 < argc) {
            queries_out = argv[++i];
        } else if (a == "--codes-out" && i + 1 < argc) {
            codes_out = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s %s\n", argv[0], options);
            return 2;
        }
    }
    bool temporary = false;
    std::error_code ec;
    if (dir.empty()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "record_search.XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            return 1;
        }
        dir = pattern;
        temporary = !keep;
    } else if (std::filesystem::create_directories(dir, ec); ec) {
        std::fprintf(stderr, "record_search: cannot make %s: %s\n", dir.c_str(), ec.message().c_str());
        return 1;
    }
    struct Cleanup {
        std::string dir;
        bool on;
        ~Cleanup() {
            std::error_code ignored;
            if (on) std::filesystem::remove_all(dir, ignored);
        }
    } cleanup{dir, temporary};

    qv_init();
    using Clock = std::chrono::steady_clock;

    // Read, build and save (the kernel's base build).
    IsoData data;
    std::string error;
    if (!read_records(iso_dir, &data, &error)) {
        std::fprintf(stderr, "record_search: %s\n", error.c_str());
        return 1;
    }
    int languages = 0;
    if (aliases) {
        languages = read_translations(locale_dir, &data);
    } else {
        data.country_aliases.clear();
    }
    prune(&data.country_aliases);
    prune(&data.subdivision_aliases);
    size_t num_aliases = 0;
    for (const Aliases* a : {&data.country_aliases, &data.subdivision_aliases})
        for (const auto& entry : *a) num_aliases += entry.second.size();
    const auto t0 = Clock::now();
    if (build(data, dir, &error) < 0) {
        std::fprintf(stderr, "record_search: %s\n", error.c_str());
        return 1;
    }
    const double build_s = std::chrono::duration<double>(Clock::now() - t0).count();

    // Load and search through the exported classes.
    QuorvaneReporter reporter(drop_message, nullptr);
    QuorvaneReporter errors(print_message, nullptr);
    QuorvaneLdbFile ldb;
    if (ldb.read_from_file("subdivisions.ldb", nullptr, dir.c_str()) <= 0) {
        std::fprintf(stderr, "record_search: cannot read %s/subdivisions.ldb\n", dir.c_str());
        return 1;
    }
    QuorvaneDataManager manager_data(reporter);
    QuorvaneManager manager;
    const auto t1 = Clock::now();
    const int rc = manager_data.load(&ldb, 1, dir.c_str(), 0, &manager, nullptr);
    const double load_s = std::chrono::duration<double>(Clock::now() - t1).count();
    if (rc != 0) {
        std::fprintf(stderr, "record_search: loading %s/subdivisions.ldb failed (%d)\n", dir.c_str(), rc);
        return 1;
    }
    errors.set_as_default();
    QuorvaneSession session;
    if (manager.get_session(manager.create_session("subdivisions", 0), &session) != 0) {
        std::fprintf(stderr, "record_search: no session\n");
        return 1;
    }
    std::printf(
        "%u subdivisions of %s (code, name, type, country): built and saved in %.2f s, loaded in %.2f s\n",
        manager_data.get_num_records(), "iso-codes", build_s, load_s);
    std::printf("%zu other names as aliases: country codes and names, subdivision names in %d languages\n",
                num_aliases, languages);
    std::printf("session '%s': %d fields, combination %s (%s)\n\n", session.get_name(),
                session.get_num_fields(), session.get_combination_name(0), session.get_combination_type(0));
    std::printf("     qual  code     name                         type             country\n");
    show(session, "Bayren", "", 3);
    show(session, "Thuringen", "", 3);
    show(session, "Kalifornia", "United Stats", 3);
    show(session, "Bretagen", "Frence", 3);
    if (aliases) {
        show(session, "Kaliforina", "USA", 3);
        show(session, "Vienna", "", 3);
        show(session, "Baviera", "", 3);
        show(session, "Rhénanie du Nord-Westphalie", "", 3);
    }

    // Accuracy: 500 records drawn with a fixed seed among those whose name
    // and country no other record shares, the name with one seeded edit, the
    // country right.
    std::mt19937 rng(20260115);
    std::vector<Query> misspelt;
    for (const Record* r : draw(data.records, 500, rng, [](const Record&) { return true; }))
        misspelt.push_back({misspell(r->name, rng), r->country, r->code});
    std::vector<std::string> firsts;
    figure(session, misspelt,
           "seeded misspellings of names (one deletion, substitution or neighbour swap), country right",
           &firsts);
    if (!queries_out.empty() && !write_queries(queries_out, misspelt))
        std::fprintf(stderr, "record_search: cannot write %s\n", queries_out.c_str());
    if (keep) {
        if (write_queries(dir + "/misspellings.tsv", misspelt))
            std::printf("  the base and these queries (misspellings.tsv) are kept in %s\n", dir.c_str());
        else
            std::fprintf(stderr, "record_search: cannot write %s/misspellings.tsv\n", dir.c_str());
    }
    if (!codes_out.empty()) {
        std::ofstream out(codes_out, std::ios::binary);
        for (size_t i = 0; i < misspelt.size(); ++i) out << misspelt[i].code << '\t' << firsts[i] << '\n';
        if (!out.flush()) std::fprintf(stderr, "record_search: cannot write %s\n", codes_out.c_str());
    }

    // Translated names: 500 records drawn with another fixed seed among those
    // with a name in another language (of four characters or more, as the
    // names above), one of those names (drawn) with one seeded edit, the
    // country right.
    if (!data.subdivision_aliases.empty()) {
        std::map<std::string, std::vector<std::string>> translations;
        for (const auto& [name, others] : data.subdivision_aliases)
            for (const std::string& other : others)
                if (utf8_count(other.c_str()) >= 4) translations[name].push_back(other);
        std::mt19937 trng(20260116);
        std::vector<Query> translated;
        for (const Record* r :
             draw(data.records, 500, trng, [&](const Record& r) { return translations.count(r.name) > 0; })) {
            const std::vector<std::string>& names = translations.at(r->name);
            const std::string& name = names[std::uniform_int_distribution<size_t>(0, names.size() - 1)(trng)];
            translated.push_back({misspell(name, trng), r->country, r->code});
        }
        figure(session, translated,
               "translated names (another language than the record's, one seeded edit), country right",
               nullptr);
    }

    // Queries typed at a prompt, or piped in one a line.
    const bool prompt = isatty(STDIN_FILENO);
    if (prompt && !no_prompt) std::printf("\nType a name, or \"name, country\"; an empty line ends.\n");
    while (!no_prompt) {
        if (prompt) {
            std::printf("> ");
            std::fflush(stdout);
        }
        std::string line;
        if (!std::getline(std::cin, line)) break;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) {
            if (prompt) break;
            continue;
        }
        if (!prompt) std::printf("\n");
        answer(session, line);
    }
    errors.clear_default();
    return 0;
}
