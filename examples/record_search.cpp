// Record search end to end: the ISO 3166-2 subdivisions of Debian's
// iso-codes (iso_3166-2.json joined with the country names of
// iso_3166-1.json: code, name, type, country; about 5,100 records) are built
// into a base with the kernel's base build, saved with its access files, a
// session template and an ldb list, then loaded and searched through the
// exported C++ classes only (qvcpp/quorvane.h): misspelt queries per field
// with their ranked suggestions, qualities and fields, and the accuracy over
// 500 seeded misspellings of names with the country right. On a terminal a
// prompt then takes queries of the form "name" or "name, country".
//
//   record_search [--dir DIR] [--iso DIR] [--keep] [--queries-out FILE]
//
// --dir: where the base and its files go (default: a new temporary
// directory, removed at the end unless --keep); --iso: the iso-codes JSON
// directory (default /usr/share/iso-codes/json, Debian package iso-codes);
// --queries-out: the accuracy queries are written to FILE as lines
// "name TAB country TAB code" (examples/record_search.py --queries reads them).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "qvcpp/quorvane.h"

// The build half reaches into the kernel; the search half (main) uses only
// the exported classes above.
#include "ace/core/reporter.h"
#include "dast/base/dast_base.h"
#include "dime/edit/edit_method.h"
#include "tera/text/map_config.h"
#include "tera/text/utf8.h"

namespace {

// ---- A small JSON reader (objects, arrays, strings; other values skipped) ----

struct Json {
    enum Kind { NONE, STRING, ARRAY, OBJECT } kind = NONE;
    std::string text;                                  // STRING
    std::vector<Json> items;                           // ARRAY
    std::vector<std::pair<std::string, Json>> fields;  // OBJECT

    const Json* get(const std::string& key) const {
        for (const auto& [k, v] : fields)
            if (k == key) return &v;
        return nullptr;
    }
    std::string str(const std::string& key) const {
        const Json* v = get(key);
        return v && v->kind == STRING ? v->text : "";
    }
};

class JsonReader {
  public:
    explicit JsonReader(const std::string& text) : s_(text) {}

    // The document's value; false (with error()) when the text is not JSON.
    bool parse(Json* out) {
        if (!value(out)) return false;
        blanks();
        if (p_ != s_.size()) return fail("text after the value");
        return true;
    }
    const std::string& error() const { return error_; }

  private:
    bool fail(const char* what) {
        if (error_.empty()) error_ = std::string(what) + " at byte " + std::to_string(p_);
        return false;
    }
    void blanks() {
        while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\n' || s_[p_] == '\r' || s_[p_] == '\t')) ++p_;
    }
    bool value(Json* out) {
        if (++depth_ > 64) return fail("nesting too deep");
        blanks();
        if (p_ >= s_.size()) return fail("unexpected end");
        bool ok;
        const char c = s_[p_];
        if (c == '{') {
            ok = object(out);
        } else if (c == '[') {
            ok = array(out);
        } else if (c == '"') {
            out->kind = Json::STRING;
            ok = string(&out->text);
        } else {
            // Numbers, true, false, null: skipped.
            const size_t start = p_;
            while (p_ < s_.size() && std::strchr(",]} \n\r\t", s_[p_]) == nullptr) ++p_;
            ok = p_ > start || fail("value expected");
        }
        --depth_;
        return ok;
    }
    bool object(Json* out) {
        out->kind = Json::OBJECT;
        ++p_;
        blanks();
        if (p_ < s_.size() && s_[p_] == '}') return ++p_, true;
        for (;;) {
            blanks();
            std::string key;
            if (p_ >= s_.size() || s_[p_] != '"' || !string(&key)) return fail("key expected");
            blanks();
            if (p_ >= s_.size() || s_[p_] != ':') return fail("':' expected");
            ++p_;
            Json v;
            if (!value(&v)) return false;
            out->fields.emplace_back(std::move(key), std::move(v));
            blanks();
            if (p_ < s_.size() && s_[p_] == ',') {
                ++p_;
                continue;
            }
            if (p_ < s_.size() && s_[p_] == '}') return ++p_, true;
            return fail("',' or '}' expected");
        }
    }
    bool array(Json* out) {
        out->kind = Json::ARRAY;
        ++p_;
        blanks();
        if (p_ < s_.size() && s_[p_] == ']') return ++p_, true;
        for (;;) {
            Json v;
            if (!value(&v)) return false;
            out->items.push_back(std::move(v));
            blanks();
            if (p_ < s_.size() && s_[p_] == ',') {
                ++p_;
                continue;
            }
            if (p_ < s_.size() && s_[p_] == ']') return ++p_, true;
            return fail("',' or ']' expected");
        }
    }
    bool hex4(unsigned* cp) {
        if (p_ + 4 > s_.size()) return fail("short \\u escape");
        *cp = 0;
        for (int i = 0; i < 4; ++i) {
            const char h = s_[p_++];
            *cp <<= 4;
            if (h >= '0' && h <= '9')
                *cp |= unsigned(h - '0');
            else if (h >= 'a' && h <= 'f')
                *cp |= unsigned(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F')
                *cp |= unsigned(h - 'A' + 10);
            else
                return fail("bad \\u escape");
        }
        return true;
    }
    bool string(std::string* out) {
        ++p_;  // the opening quote
        while (p_ < s_.size()) {
            const char c = s_[p_++];
            if (c == '"') return true;
            if (c != '\\') {
                *out += c;
                continue;
            }
            if (p_ >= s_.size()) break;
            const char e = s_[p_++];
            switch (e) {
                case 'n':
                    *out += '\n';
                    break;
                case 't':
                    *out += '\t';
                    break;
                case 'r':
                    *out += '\r';
                    break;
                case 'b':
                    *out += '\b';
                    break;
                case 'f':
                    *out += '\f';
                    break;
                case 'u': {
                    unsigned cp = 0;
                    if (!hex4(&cp)) return false;
                    if (cp >= 0xD800 && cp < 0xDC00 && p_ + 1 < s_.size() && s_[p_] == '\\' &&
                        s_[p_ + 1] == 'u') {
                        p_ += 2;
                        unsigned low = 0;
                        if (!hex4(&low)) return false;
                        cp = low >= 0xDC00 && low < 0xE000 ? 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00)
                                                           : 0xFFFD;
                    }
                    char bytes[TERA_UTF8_MAX];
                    out->append(bytes, size_t(utf8_encode(int(cp), bytes)));
                    break;
                }
                default:
                    *out += e;
                    break;  // \" \\ \/
            }
        }
        return fail("unterminated string");
    }

    const std::string& s_;
    size_t p_ = 0;
    int depth_ = 0;
    std::string error_;
};

bool read_json(const std::string& path, Json* out, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot open " + path + " (Debian package iso-codes)";
        return false;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    JsonReader reader(text);
    if (!reader.parse(out)) {
        *error = path + ": " + reader.error();
        return false;
    }
    return true;
}

// ---- The records ----

struct Record {
    std::string code, name, type, country;
};

// A text fit for a TAB-separated line: TABs and line ends become blanks.
std::string clean(std::string s) {
    for (char& c : s)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return s;
}

bool read_records(const std::string& iso_dir, std::vector<Record>* records, std::string* error) {
    Json countries, subdivisions;
    if (!read_json(iso_dir + "/iso_3166-1.json", &countries, error)) return false;
    if (!read_json(iso_dir + "/iso_3166-2.json", &subdivisions, error)) return false;
    std::map<std::string, std::string> country_names;
    if (const Json* list = countries.get("3166-1"))
        for (const Json& c : list->items) country_names[c.str("alpha_2")] = c.str("name");
    const Json* list = subdivisions.get("3166-2");
    if (!list || list->kind != Json::ARRAY) {
        *error = "no \"3166-2\" list in iso_3166-2.json";
        return false;
    }
    for (const Json& s : list->items) {
        Record r{clean(s.str("code")), clean(s.str("name")), clean(s.str("type")), ""};
        const size_t dash = r.code.find('-');
        auto it = country_names.find(r.code.substr(0, dash));
        r.country = clean(it != country_names.end() ? it->second : "");
        if (!r.code.empty() && !r.name.empty()) records->push_back(std::move(r));
    }
    if (records->empty()) {
        *error = "no subdivisions read";
        return false;
    }
    return true;
}

// ---- The build (kernel) ----

const char* const kFields[] = {"CODE", "NAME", "TYPE", "COUNTRY"};
constexpr int kNumFields = 4;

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

void write_text(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Builds the base of records in dir and saves it as the ldb list
// dir/subdivisions.ldb names it. 0, or -1 with a message.
int build(const std::vector<Record>& records, const std::string& dir, std::string* error) {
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
        if (base->assign(kFields[i], "advanced|changing|full|original", 10, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr, nullptr, nullptr, -1, rep, 0) < 0) {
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

}  // namespace

int main(int argc, char** argv) {
    std::string dir, iso_dir = "/usr/share/iso-codes/json";
    bool keep = false;
    std::string queries_out;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--dir" && i + 1 < argc) {
            dir = argv[++i];
        } else if (a == "--iso" && i + 1 < argc) {
            iso_dir = argv[++i];
        } else if (a == "--keep") {
            keep = true;
        } else if (a == "--queries-out" && i + 1 < argc) {
            queries_out = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--dir DIR] [--iso DIR] [--keep] [--queries-out FILE]\n",
                         argv[0]);
            return 2;
        }
    }
    bool temporary = false;
    if (dir.empty()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "record_search.XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            return 1;
        }
        dir = pattern;
        temporary = !keep;
    } else {
        std::filesystem::create_directories(dir);
    }
    struct Cleanup {
        std::string dir;
        bool on;
        ~Cleanup() {
            if (on) std::filesystem::remove_all(dir);
        }
    } cleanup{dir, temporary};

    qv_init();
    using Clock = std::chrono::steady_clock;

    // Build and save (the kernel's base build).
    std::vector<Record> records;
    std::string error;
    if (!read_records(iso_dir, &records, &error)) {
        std::fprintf(stderr, "record_search: %s\n", error.c_str());
        return 1;
    }
    const auto t0 = Clock::now();
    if (build(records, dir, &error) < 0) {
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
    QuorvaneDataManager data(reporter);
    QuorvaneManager manager;
    const auto t1 = Clock::now();
    const int rc = data.load(&ldb, 1, dir.c_str(), 0, &manager, nullptr);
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
        data.get_num_records(), "iso-codes", build_s, load_s);
    std::printf("session '%s': %d fields, combination %s (%s)\n\n", session.get_name(),
                session.get_num_fields(), session.get_combination_name(0), session.get_combination_type(0));
    std::printf("     qual  code     name                         type             country\n");
    show(session, "Bayren", "", 3);
    show(session, "Thuringen", "", 3);
    show(session, "Kalifornia", "United Stats", 3);
    show(session, "Bretagen", "Frence", 3);

    // Accuracy: 500 records drawn with a fixed seed among those whose name
    // and country no other record shares, the name with one seeded edit, the
    // country right.
    std::map<std::pair<std::string, std::string>, int> twins;
    for (const Record& r : records) ++twins[{r.name, r.country}];
    std::vector<const Record*> pool;
    for (const Record& r : records)
        if (twins[{r.name, r.country}] == 1 && utf8_count(r.name.c_str()) >= 4) pool.push_back(&r);
    std::mt19937 rng(20260115);
    std::shuffle(pool.begin(), pool.end(), rng);
    const int n = std::min<int>(500, int(pool.size()));
    int first = 0, five = 0;
    std::ofstream out;
    if (!queries_out.empty()) out.open(queries_out, std::ios::binary);
    const auto t2 = Clock::now();
    for (int i = 0; i < n; ++i) {
        const Record& r = *pool[size_t(i)];
        const std::string query = misspell(r.name, rng);
        if (out.is_open()) out << query << '\t' << r.country << '\t' << r.code << '\n';
        const std::vector<Hit> hits = search(session, query, r.country, 5);
        for (size_t k = 0; k < hits.size(); ++k)
            if (hits[k].fields[0] == r.code) {
                first += k == 0;
                ++five;
                break;
            }
    }
    const double search_s = std::chrono::duration<double>(Clock::now() - t2).count();
    std::printf(
        "\n%d seeded misspellings of names (one deletion, substitution or neighbour swap), country right:\n",
        n);
    std::printf("  record first %.1f%%, in the first five %.1f%% (%.2f ms a search)\n", 100.0 * first / n,
                100.0 * five / n, 1000.0 * search_s / n);

    if (isatty(STDIN_FILENO)) {
        std::printf("\nType a name, or \"name, country\"; an empty line ends.\n");
        for (;;) {
            std::printf("> ");
            std::fflush(stdout);
            std::string line;
            if (!std::getline(std::cin, line) || line.empty()) break;
            std::string name = line, country;
            const size_t comma = line.find(',');
            if (comma != std::string::npos) {
                name = line.substr(0, comma);
                country = line.substr(comma + 1);
                while (!country.empty() && country.front() == ' ') country.erase(country.begin());
            }
            show(session, name, country, 5);
        }
    }
    errors.clear_default();
    return 0;
}
