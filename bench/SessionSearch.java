// The session search benchmark from Java: the base that
// `bench_session_search --keep DIR` left in DIR is mapped, a session is
// configured with its session text (the strict combination active, ten
// suggestions) and its queries run through DastSession.search on one thread,
// after one warm-up pass over them on another session. Prints one line:
//
// session_search_java java_qps=... java_p50_ms=... java_p99_ms=... java_agree_top1=... cpp_qps=... java_vs_cpp=...
//
// java_agree_top1 is the share of queries whose first record is the one the
// C++ strict pass found; cpp_qps is that pass's rate.
//
//   java -cp rin.jar -Djava.library.path=DIR bench/SessionSearch.java DIR
import com.tallimar.rin.AceReporter;
import com.tallimar.rin.DastBase;
import com.tallimar.rin.DastResult;
import com.tallimar.rin.DastSession;
import com.tallimar.rin.DastSuggestion;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;

public class SessionSearch {
    static final String[] FIELDS = {"FIRST", "LAST", "STREET", "POSTCODE"};

    record Query(int record, int cppTop, String[] texts, DastSession.Mode[] modes) {}

    static List<Query> readQueries(Path dir) throws IOException {
        List<Query> out = new ArrayList<>();
        for (String line : Files.readAllLines(dir.resolve("queries.txt"), StandardCharsets.UTF_8)) {
            if (line.isEmpty()) {
                continue;
            }
            String[] p = line.split("\t", -1);
            String[] texts = Arrays.copyOfRange(p, 2, 2 + FIELDS.length);
            DastSession.Mode[] modes = new DastSession.Mode[FIELDS.length];
            for (int i = 0; i < texts.length; i++) {
                if (texts[i] == null) {
                    texts[i] = "";
                }
                modes[i] = texts[i].isEmpty() ? DastSession.Mode.EMPTY : DastSession.Mode.APPROX;
            }
            out.add(new Query(Integer.parseInt(p[0]), Integer.parseInt(p[1]), texts, modes));
        }
        return out;
    }

    static Map<String, String> readFigures(Path dir) throws IOException {
        Map<String, String> out = new HashMap<>();
        for (String item : Files.readString(dir.resolve("figures.txt")).trim().split("\\s+")) {
            String[] kv = item.split("=", 2);
            if (kv.length == 2) {
                out.put(kv[0], kv[1]);
            }
        }
        return out;
    }

    static DastSession open(DastBase base, String config) {
        DastSession s = new DastSession();
        s.createInstance(base);
        s.configSession(config, null);
        s.setNumSuggs(10);
        return s;
    }

    /** Searches every query; the latency of each (ms) into lat and its first record into tops. */
    static void run(DastSession session, List<Query> queries, double[] lat, int[] tops) {
        for (int q = 0; q < queries.size(); q++) {
            Query query = queries.get(q);
            long t = System.nanoTime();
            DastResult r;
            try {
                r = session.search(query.texts(), query.modes(), false);
            } catch (RuntimeException e) {
                r = null;
            }
            int top = 0;
            if (r != null) {
                if (r.getNumSuggs() > 0) {
                    try (DastSuggestion s = r.getSugg(0)) {
                        top = s.getRecordId();
                    }
                }
                r.close();
            }
            if (lat != null) {
                lat[q] = (System.nanoTime() - t) / 1e6;
                tops[q] = top;
            }
        }
    }

    static double percentile(double[] values, double p) {
        if (values.length == 0) {
            return 0;
        }
        double[] v = values.clone();
        Arrays.sort(v);
        return v[Math.min(v.length - 1, (int) (p * (v.length - 1) + 0.5))];
    }

    public static void main(String[] args) throws IOException {
        Locale.setDefault(Locale.ROOT);
        if (args.length != 1) {
            System.err.println("usage: java -cp rin.jar -Djava.library.path=DIR bench/SessionSearch.java DIR");
            System.exit(2);
        }
        Path dir = Path.of(args[0]);
        List<Query> queries = readQueries(dir);
        Map<String, String> figures = readFigures(dir);
        String config = Files.readString(dir.resolve("bench.people.ses"), StandardCharsets.UTF_8);

        // The mapping messages of the loads go nowhere.
        AceReporter stdout = AceReporter.getDefaultReporter();
        AceReporter quiet = AceReporter.getNullReporter();
        quiet.setAsDefault();
        DastBase base = new DastBase();
        base.createInstance("1.0", FIELDS, dir.toString());
        base.load(dir.resolve("base.bin").toString(), DastBase.Memory.MAPPED);
        for (String f : FIELDS) {
            base.loadAccess(f, dir.resolve(f + ".acc").toString(), DastBase.Memory.MAPPED);
        }
        stdout.setAsDefault();
        quiet.close();

        try (DastSession warm = open(base, config)) {
            run(warm, queries, null, null);  // the virtual machine compiles the path first
        }
        int n = queries.size();
        double[] lat = new double[n];
        int[] tops = new int[n];
        double seconds;
        try (DastSession session = open(base, config)) {
            base.close();  // the session keeps the base
            long t0 = System.nanoTime();
            run(session, queries, lat, tops);
            seconds = (System.nanoTime() - t0) / 1e9;
        }
        int agree = 0;
        for (int q = 0; q < n; q++) {
            agree += tops[q] == queries.get(q).cppTop() ? 1 : 0;
        }
        double javaQps = n / seconds;
        double cppQps = Double.parseDouble(figures.getOrDefault("cpp_qps", "0"));
        System.out.printf("session_search_java java_qps=%.1f java_p50_ms=%.3f java_p99_ms=%.3f java_agree_top1=%.4f "
                + "cpp_qps=%.1f java_vs_cpp=%.3f%n", javaQps, percentile(lat, 0.5), percentile(lat, 0.99),
                (double) agree / Math.max(n, 1), cppQps, cppQps > 0 ? javaQps / cppQps : 0);
    }
}
