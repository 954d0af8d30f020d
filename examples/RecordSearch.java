// Record search end to end from Java, with the natives of com.tallimar.rin
// alone: the ISO 3166-2 subdivisions of Debian's iso-codes (iso_3166-2.json
// joined with the country names of iso_3166-1.json: code, name, type,
// country) are built into a base, a session is configured over its four
// fields and searched with misspelt queries: the ranked suggestions of a few
// demo queries, then the accuracy over 500 seeded misspellings of names with
// the country right.
//
//   java -cp rin.jar -Djava.library.path=DIR examples/RecordSearch.java
//        [--iso DIR] [--base DIR] [--queries FILE] [--typed FILE]
//
// --iso: the iso-codes JSON directory (default /usr/share/iso-codes/json);
// --base: search the base that `record_search --keep --dir DIR` left in DIR
// (subdivisions.qvd, its access files and iso.subdivisions.ses) instead of
// building one; --queries: TAB-separated lines "name<TAB>country<TAB>code" to
// search instead of the program's own draw; for each the code and the first
// code found are printed, TAB-separated; --typed: the typed queries of
// data/places/typed-queries.tsv ("query TAB expected code"), searched as
// record_search searches a typed line, with the share right first. The base
// this program builds has the edit method alone on every field and no other
// names; the base of record_search (--base) searches names and countries by
// the edit and the words method and knows their other names.
import com.tallimar.rin.AceReporter;
import com.tallimar.rin.DastBase;
import com.tallimar.rin.DastResult;
import com.tallimar.rin.DastSession;
import com.tallimar.rin.DastSuggestion;
import com.tallimar.rin.TeraMap;
import com.tallimar.rin.TeraMapConfig;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Collections;
import java.util.Comparator;
import java.util.HashMap;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.Random;

public class RecordSearch {
    static final String[] FIELDS = {"CODE", "NAME", "TYPE", "COUNTRY"};

    record Record(String code, String name, String type, String country) {}

    record Query(String name, String country, String code) {}

    record Hit(int quality, String[] fields) {}

    // ---- A small JSON reader: objects, arrays, strings, numbers, literals ----

    static final class Json {
        private final String text;
        private int at;

        private Json(String text) {
            this.text = text;
        }

        static Object parse(String text) {
            Json j = new Json(text);
            Object v = j.value();
            j.blanks();
            if (j.at != text.length()) {
                throw j.error("text after the value");
            }
            return v;
        }

        private IllegalArgumentException error(String what) {
            return new IllegalArgumentException("JSON: " + what + " at offset " + at);
        }

        private void blanks() {
            while (at < text.length() && " \t\r\n".indexOf(text.charAt(at)) >= 0) {
                at++;
            }
        }

        private void expect(char c) {
            blanks();
            if (at >= text.length() || text.charAt(at) != c) {
                throw error("'" + c + "' expected");
            }
            at++;
        }

        private Object value() {
            blanks();
            if (at >= text.length()) {
                throw error("value expected");
            }
            char c = text.charAt(at);
            switch (c) {
                case '{':
                    return object();
                case '[':
                    return array();
                case '"':
                    return string();
                default:
                    if (text.startsWith("true", at)) {
                        at += 4;
                        return Boolean.TRUE;
                    }
                    if (text.startsWith("false", at)) {
                        at += 5;
                        return Boolean.FALSE;
                    }
                    if (text.startsWith("null", at)) {
                        at += 4;
                        return null;
                    }
                    return number();
            }
        }

        private Map<String, Object> object() {
            Map<String, Object> out = new LinkedHashMap<>();
            expect('{');
            blanks();
            if (at < text.length() && text.charAt(at) == '}') {
                at++;
                return out;
            }
            for (;;) {
                blanks();
                String key = string();
                expect(':');
                out.put(key, value());
                blanks();
                if (at < text.length() && text.charAt(at) == ',') {
                    at++;
                    continue;
                }
                expect('}');
                return out;
            }
        }

        private List<Object> array() {
            List<Object> out = new ArrayList<>();
            expect('[');
            blanks();
            if (at < text.length() && text.charAt(at) == ']') {
                at++;
                return out;
            }
            for (;;) {
                out.add(value());
                blanks();
                if (at < text.length() && text.charAt(at) == ',') {
                    at++;
                    continue;
                }
                expect(']');
                return out;
            }
        }

        private String string() {
            if (at >= text.length() || text.charAt(at) != '"') {
                throw error("string expected");
            }
            at++;
            StringBuilder b = new StringBuilder();
            while (at < text.length()) {
                char c = text.charAt(at++);
                if (c == '"') {
                    return b.toString();
                }
                if (c != '\\') {
                    b.append(c);
                    continue;
                }
                if (at >= text.length()) {
                    break;
                }
                char e = text.charAt(at++);
                switch (e) {
                    case '"', '\\', '/' -> b.append(e);
                    case 'b' -> b.append('\b');
                    case 'f' -> b.append('\f');
                    case 'n' -> b.append('\n');
                    case 'r' -> b.append('\r');
                    case 't' -> b.append('\t');
                    case 'u' -> {
                        if (at + 4 > text.length()) {
                            throw error("short \\u escape");
                        }
                        b.append((char) Integer.parseInt(text.substring(at, at + 4), 16));
                        at += 4;
                    }
                    default -> throw error("bad escape");
                }
            }
            throw error("unterminated string");
        }

        private Double number() {
            int start = at;
            while (at < text.length() && "+-0123456789.eE".indexOf(text.charAt(at)) >= 0) {
                at++;
            }
            if (start == at) {
                throw error("value expected");
            }
            return Double.valueOf(text.substring(start, at));
        }
    }

    // ---- The records ----

    /** A text fit for a TAB-separated line: TABs and line ends become blanks. */
    static String clean(Object text) {
        return text == null ? "" : text.toString().replace('\t', ' ').replace('\n', ' ').replace('\r', ' ');
    }

    @SuppressWarnings("unchecked")
    static List<Map<String, Object>> list(Path file, String key) throws IOException {
        Object doc = Json.parse(Files.readString(file, StandardCharsets.UTF_8));
        Object items = doc instanceof Map ? ((Map<String, Object>) doc).get(key) : null;
        if (!(items instanceof List)) {
            throw new IOException("no \"" + key + "\" list in " + file);
        }
        return (List<Map<String, Object>>) items;
    }

    static List<Record> readRecords(Path iso) throws IOException {
        Map<String, String> countries = new HashMap<>();
        for (Map<String, Object> c : list(iso.resolve("iso_3166-1.json"), "3166-1")) {
            countries.put(clean(c.get("alpha_2")), clean(c.get("name")));
        }
        List<Record> records = new ArrayList<>();
        for (Map<String, Object> s : list(iso.resolve("iso_3166-2.json"), "3166-2")) {
            String code = clean(s.get("code")), name = clean(s.get("name"));
            if (!code.isEmpty() && !name.isEmpty()) {
                String land = code.split("-", 2)[0];
                records.add(new Record(code, name, clean(s.get("type")), countries.getOrDefault(land, "")));
            }
        }
        return records;
    }

    // ---- The base and the session ----

    /** Letters compared without case and accents, digits and blanks. */
    static TeraMap searchMap() {
        try (TeraMapConfig config = new TeraMapConfig()) {
            config.createInstance("utf-8");
            config.setTokens("A-Z0-9 ");
            config.mapUpper();
            config.deaccentuate();
            config.mapSpaces();
            config.mapWhitespaces();
            return config.compile();
        }
    }

    static String sessionConfig() {
        StringBuilder s = new StringBuilder("FIELDS\t{\n");
        for (String f : FIELDS) {
            s.append('\t').append(f.toLowerCase()).append("\t{\n\t\tBUILD_FIELD\t").append(f).append("\n\t}\n");
        }
        return s.append("}\nCOMBINATIONS\t{\n\tall\t{\n\t\tFIXED_CONFIG\t{\n\t\t\tLOGIC\t")
                .append("(code&name&type&country)\n\t\t}\n\t}\n}\n").toString();
    }

    /** Builds the base of the records in dir with the edit method over the map on every field. */
    static DastBase build(List<Record> records, Path dir) throws IOException {
        Path source = dir.resolve("subdivisions.tsv");
        StringBuilder text = new StringBuilder();
        for (Record r : records) {
            text.append(r.code()).append('\t').append(r.name()).append('\t').append(r.type()).append('\t')
                    .append(r.country()).append('\n');
        }
        Files.writeString(source, text, StandardCharsets.UTF_8);
        DastBase base = new DastBase();
        base.createInstance("1.0", FIELDS, dir.toString());
        try (TeraMap map = searchMap(); AceReporter quiet = AceReporter.getNullReporter()) {
            for (String f : FIELDS) {
                base.assignInternal(f, "advanced|changing|full|original", null, null, quiet);
                base.configureTerm(f, map);
            }
            base.make(source.toString(), "NONE", quiet);
            base.makeAllAccess(quiet);
        }
        return base;
    }

    /** The base record_search left in dir, with its access files. */
    static DastBase load(Path dir) {
        DastBase base = new DastBase();
        base.createInstance("1.0", FIELDS, dir.toString());
        base.load(dir.resolve("subdivisions.qvd").toString(), DastBase.Memory.MAPPED);
        for (String f : FIELDS) {
            base.loadAccess(f, dir.resolve("subdivisions." + f + ".tera.acc").toString(), DastBase.Memory.MAPPED);
        }
        return base;
    }

    // ---- Searching ----

    static final DastSession.Mode EMPTY = DastSession.Mode.EMPTY, APPROX = DastSession.Mode.APPROX;

    /** The first n suggestions of name (approx) and country (approx, when given). */
    static List<Hit> search(DastSession session, String name, String country, int n) {
        List<Hit> hits = new ArrayList<>();
        DastSession.Mode[] modes = {EMPTY, APPROX, EMPTY, country.isEmpty() ? EMPTY : APPROX};
        DastResult result;
        try {
            result = session.search(new String[] {"", name, "", country}, modes, false);
        } catch (RuntimeException e) {
            return hits;
        }
        if (result == null) {
            return hits;
        }
        try (result) {
            for (int i = 0; i < Math.min(n, result.getNumSuggs()); i++) {
                try (DastSuggestion s = result.getSugg(i)) {
                    String[] f = new String[FIELDS.length];
                    for (int k = 0; k < f.length; k++) {
                        f[k] = s.getFieldRep(k);
                    }
                    hits.add(new Hit(s.getQuality(), f));
                }
            }
        }
        return hits;
    }

    /**
     * The first n suggestions for a line as people type it, as record_search searches it: the whole line as a
     * name, and when it holds a comma also "name, country" and "country, name" (split at the last comma); each
     * record once at its best quality, best first (ties in the order of the tries).
     */
    static List<Hit> typedSearch(DastSession session, String line, int n) {
        List<String[]> tries = new ArrayList<>();
        tries.add(new String[] {line.strip(), ""});
        int comma = line.lastIndexOf(',');
        if (comma >= 0) {
            String head = line.substring(0, comma).strip(), tail = line.substring(comma + 1).strip();
            if (!head.isEmpty() && !tail.isEmpty()) {
                tries.add(new String[] {head, tail});
                tries.add(new String[] {tail, head});
            }
        }
        Map<String, Integer> at = new HashMap<>();
        List<Hit> merged = new ArrayList<>();
        for (String[] t : tries) {
            for (Hit h : search(session, t[0], t[1], n)) {
                Integer i = at.putIfAbsent(h.fields()[0], merged.size());
                if (i == null) {
                    merged.add(h);
                } else if (h.quality() > merged.get(i).quality()) {
                    merged.set(i, h);
                }
            }
        }
        merged.sort(Comparator.comparingInt(Hit::quality).reversed());  // stable
        return merged.subList(0, Math.min(n, merged.size()));
    }

    /** The typed queries of file (lines "query TAB expected code"; # begins a comment), searched as typed. */
    static void typedFigure(DastSession session, Path file) throws IOException {
        int first = 0, five = 0, count = 0;
        long t0 = System.nanoTime();
        for (String line : Files.readAllLines(file, StandardCharsets.UTF_8)) {
            if (line.isEmpty() || line.startsWith("#")) {
                continue;
            }
            String[] p = line.split("\t", -1);
            count++;
            List<Hit> hits = typedSearch(session, p[0], 5);
            for (int k = 0; k < hits.size(); k++) {
                if (p.length > 1 && hits.get(k).fields()[0].equals(p[1])) {
                    first += k == 0 ? 1 : 0;
                    five++;
                    break;
                }
            }
        }
        double n = Math.max(count, 1);
        System.out.printf("%n%d typed queries (reordered, partial, other-language, country-qualified):%n", count);
        System.out.printf("  record first %.1f%%, in the first five %.1f%% (%.2f ms a query)%n", 100.0 * first / n,
                100.0 * five / n, (System.nanoTime() - t0) / 1e6 / n);
    }

    static String pad(String s, int width) {
        int n = s.codePointCount(0, s.length());
        return n < width ? s + " ".repeat(width - n) : s;
    }

    static void show(DastSession session, String name, String country, int n) {
        System.out.println(name + (country.isEmpty() ? "" : " in ") + country);
        List<Hit> hits = search(session, name, country, n);
        if (hits.isEmpty()) {
            System.out.println("   (no suggestion)");
        }
        int rank = 1;
        for (Hit h : hits) {
            String[] f = h.fields();
            System.out.printf("  %d. %3d  %s %s %s %s%n", rank++, h.quality(), pad(f[0], 8), pad(f[1], 28),
                    pad(f[2], 16), f[3]);
        }
    }

    /**
     * One seeded edit of a name: a deletion, a substitution by another letter or a swap of two different
     * neighbours; the name itself when too short.
     */
    static String misspell(String name, Random rng) {
        int[] cps = name.codePoints().toArray();
        if (cps.length < 3) {
            return name;
        }
        for (int attempt = 0; attempt < 20; attempt++) {
            List<Integer> c = new ArrayList<>();
            for (int cp : cps) {
                c.add(cp);
            }
            int at = rng.nextInt(c.size());
            int kind = rng.nextInt(3);
            if (kind == 0) {
                c.remove(at);
            } else if (kind == 1) {
                int letter = 'a' + rng.nextInt(26);
                if (c.get(at) == letter || c.get(at) == ' ') {
                    continue;
                }
                c.set(at, letter);
            } else {
                if (at + 1 >= c.size() || c.get(at).equals(c.get(at + 1))) {
                    continue;
                }
                Collections.swap(c, at, at + 1);
            }
            StringBuilder out = new StringBuilder();
            for (int cp : c) {
                out.appendCodePoint(cp);
            }
            if (!out.toString().equals(name)) {
                return out.toString();
            }
        }
        return name;
    }

    /** count queries among the records whose name and country no other shares. */
    static List<Query> draw(List<Record> records, int count, long seed) {
        Map<String, Integer> twins = new HashMap<>();
        for (Record r : records) {
            twins.merge(r.name() + "\t" + r.country(), 1, Integer::sum);
        }
        List<Record> pool = new ArrayList<>();
        for (Record r : records) {
            if (twins.get(r.name() + "\t" + r.country()) == 1 && r.name().codePointCount(0, r.name().length()) >= 4) {
                pool.add(r);
            }
        }
        pool.sort(Comparator.comparing(Record::code));
        Random rng = new Random(seed);
        Collections.shuffle(pool, rng);
        List<Query> out = new ArrayList<>();
        for (Record r : pool.subList(0, Math.min(count, pool.size()))) {
            out.add(new Query(misspell(r.name(), rng), r.country(), r.code()));
        }
        return out;
    }

    static List<Query> readQueries(Path file) throws IOException {
        List<Query> out = new ArrayList<>();
        for (String line : Files.readAllLines(file, StandardCharsets.UTF_8)) {
            if (line.isBlank()) {
                continue;
            }
            String[] p = line.split("\t", -1);
            out.add(new Query(p[0], p.length > 1 ? p[1] : "", p.length > 2 ? p[2] : ""));
        }
        return out;
    }

    static void usage() {
        System.err.println("usage: RecordSearch [--iso DIR] [--base DIR] [--queries FILE] [--typed FILE]");
        System.exit(2);
    }

    public static void main(String[] args) throws IOException {
        Locale.setDefault(Locale.ROOT);
        Path iso = Path.of("/usr/share/iso-codes/json");
        Path baseDir = null, queriesFile = null, typedFile = null;
        for (int i = 0; i < args.length; i++) {
            if (i + 1 >= args.length) {
                usage();
            }
            switch (args[i]) {
                case "--iso" -> iso = Path.of(args[++i]);
                case "--base" -> baseDir = Path.of(args[++i]);
                case "--queries" -> queriesFile = Path.of(args[++i]);
                case "--typed" -> typedFile = Path.of(args[++i]);
                default -> usage();
            }
        }
        List<Record> records = baseDir == null || queriesFile == null ? readRecords(iso) : List.of();
        Path temp = baseDir == null ? Files.createTempDirectory("RecordSearch") : null;
        try {
            long t0 = System.nanoTime();
            DastBase base = baseDir == null ? build(records, temp) : load(baseDir);
            double buildS = (System.nanoTime() - t0) / 1e9;
            DastSession session = new DastSession();
            session.createInstance(base);
            base.close();  // the session keeps the base
            if (baseDir == null) {
                session.configSession(sessionConfig(), null);
            } else {
                session.configure(baseDir.resolve("iso.subdivisions.ses").toString());
            }
            try (session) {
                if (baseDir == null) {
                    System.out.printf("%d subdivisions of iso-codes (code, name, type, country): built in %.2f s%n",
                            records.size(), buildS);
                } else {
                    System.out.printf("the subdivisions of %s loaded in %.2f s%n", baseDir, buildS);
                }
                System.out.printf("session: %d fields, logic %s%n%n", session.getNumFields(), session.getLogic());
                System.out.println("     qual  code     name                         type             country");
                show(session, "Bayren", "", 3);
                show(session, "Thuringen", "", 3);
                show(session, "Kalifornia", "United Stats", 3);
                show(session, "Bretagen", "Frence", 3);

                List<Query> queries = queriesFile != null ? readQueries(queriesFile) : draw(records, 500, 20260115L);
                int first = 0, five = 0;
                long t1 = System.nanoTime();
                StringBuilder codes = new StringBuilder();
                for (Query q : queries) {
                    List<Hit> hits = search(session, q.name(), q.country(), 5);
                    String top = hits.isEmpty() ? "" : hits.get(0).fields()[0];
                    codes.append(q.code()).append('\t').append(top).append('\n');
                    for (int k = 0; k < hits.size(); k++) {
                        if (hits.get(k).fields()[0].equals(q.code())) {
                            first += k == 0 ? 1 : 0;
                            five++;
                            break;
                        }
                    }
                }
                double searchS = (System.nanoTime() - t1) / 1e9;
                if (queriesFile != null) {
                    System.out.print(codes);
                }
                double n = Math.max(queries.size(), 1);
                System.out.printf("%n%d seeded misspellings of names (one deletion, substitution or neighbour swap), "
                        + "country right:%n", queries.size());
                System.out.printf("  record first %.1f%%, in the first five %.1f%% (%.2f ms a search)%n",
                        100.0 * first / n, 100.0 * five / n, 1000.0 * searchS / n);
                if (typedFile != null) {
                    typedFigure(session, typedFile);
                }
            }
        } finally {
            if (temp != null) {
                try (var files = Files.walk(temp)) {
                    files.sorted(Comparator.reverseOrder()).forEach(p -> p.toFile().delete());
                }
            }
        }
    }
}
