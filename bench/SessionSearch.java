// The session search benchmark from Java: the base that
// `bench_session_search --keep DIR` left in DIR is mapped, a session is
// configured with its session text (the strict combination active, ten
// suggestions) and its queries run through DastSession.search on one thread:
// WARM passes over them on one session (the virtual machine compiles the
// path), then ROUNDS timed passes on a fresh one. Each query reads the number
// of suggestions and the first one's record. Prints one line:
//
// session_search_java java_qps=... java_p50_ms=... java_p99_ms=... java_agree_top1=... cpp_qps=... java_vs_cpp=...
//
// java_agree_top1 is the share of queries whose first record is the one the
// C++ strict pass of bench_session_search found. With --peer EXE (the
// bench_session_search_peer executable, which does the same steps in C++ with
// the same warm-up, rounds and reading), PAIRS runs of the peer alternate with
// PAIRS Java measurements, so both sides see the same load; cpp_qps and
// java_qps are then the rates over all pairs, and a second line gives each
// pair's ratio. Without it cpp_qps is the strict pass's rate from figures.txt
// (one pass, in another process, at another time).
//
//   java -cp rin.jar -Djava.library.path=DIR bench/SessionSearch.java DIR
//        [--rounds R] [--warm W] [--peer EXE] [--pairs P]
import com.tallimar.rin.AceReporter;
import com.tallimar.rin.DastBase;
import com.tallimar.rin.DastResult;
import com.tallimar.rin.DastSession;
import com.tallimar.rin.DastSuggestion;
import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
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

    /**
     * One search and its reading: the first suggestion's record, 0 for none. A method of its own, so that the
     * warm-up passes have the virtual machine compile it (a loop body alone is compiled only after many more
     * passes than a benchmark makes, and would otherwise be timed in the interpreter).
     */
    static int searchOne(DastSession session, Query query) {
        DastResult r;
        try {
            r = session.search(query.texts(), query.modes(), false);
        } catch (RuntimeException e) {
            return 0;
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
        return top;
    }

    /** Searches every query; the latency of each (ms) into lat and its first record into tops. */
    static void run(DastSession session, List<Query> queries, double[] lat, int[] tops) {
        for (int q = 0; q < queries.size(); q++) {
            Query query = queries.get(q);
            long t = System.nanoTime();
            int top = searchOne(session, query);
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

    /** The rate, latencies and first records of ROUNDS timed passes on a fresh session. */
    record Measure(double seconds, double[] lat, int[] tops) {}

    static Measure measure(DastBase base, String config, List<Query> queries, int rounds) {
        int n = queries.size();
        double[] lat = new double[n * rounds];
        int[] tops = new int[n * rounds];
        double[] roundLat = new double[n];
        int[] roundTops = new int[n];
        long elapsed = 0;
        try (DastSession session = open(base, config)) {
            for (int r = 0; r < rounds; r++) {
                long t0 = System.nanoTime();
                run(session, queries, roundLat, roundTops);
                elapsed += System.nanoTime() - t0;
                System.arraycopy(roundLat, 0, lat, r * n, n);
                System.arraycopy(roundTops, 0, tops, r * n, n);
            }
        }
        return new Measure(elapsed / 1e9, lat, tops);
    }

    /** One run of the C++ peer: its cpp_qps. */
    static double runPeer(String exe, Path dir, int rounds, int warm) throws IOException {
        Process p = new ProcessBuilder(exe, dir.toString(), "--rounds", Integer.toString(rounds), "--warm",
                Integer.toString(warm)).redirectErrorStream(true).start();
        double qps = -1;
        try (BufferedReader in = new BufferedReader(new InputStreamReader(p.getInputStream(),
                StandardCharsets.UTF_8))) {
            for (String line; (line = in.readLine()) != null;) {
                for (String item : line.trim().split("\\s+")) {
                    if (item.startsWith("cpp_qps=")) {
                        qps = Double.parseDouble(item.substring(8));
                    }
                }
            }
        }
        try {
            if (p.waitFor() != 0 || qps <= 0) {
                throw new IOException("peer " + exe + " failed (exit " + p.exitValue() + ")");
            }
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            throw new IOException("interrupted", e);
        }
        return qps;
    }

    static void usage() {
        System.err.println("usage: java -cp rin.jar -Djava.library.path=DIR bench/SessionSearch.java DIR "
                + "[--rounds R] [--warm W] [--peer EXE] [--pairs P]");
        System.exit(2);
    }

    public static void main(String[] args) throws IOException {
        Locale.setDefault(Locale.ROOT);
        if (args.length < 1) {
            usage();
        }
        Path dir = Path.of(args[0]);
        int rounds = 5;
        int warm = 10;
        int pairs = 3;
        String peer = null;
        for (int i = 1; i < args.length; i++) {
            if (i + 1 >= args.length) {
                usage();
            }
            switch (args[i]) {
                case "--rounds" -> rounds = Integer.parseInt(args[++i]);
                case "--warm" -> warm = Integer.parseInt(args[++i]);
                case "--pairs" -> pairs = Integer.parseInt(args[++i]);
                case "--peer" -> peer = args[++i];
                default -> usage();
            }
        }
        if (rounds < 1 || warm < 0 || pairs < 1) {
            usage();
        }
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

        try (DastSession w = open(base, config)) {
            for (int i = 0; i < warm; i++) {
                run(w, queries, null, null);  // the virtual machine compiles the path first
            }
        }
        int n = queries.size();
        List<Measure> measures = new ArrayList<>();
        List<Double> peerQps = new ArrayList<>();
        for (int pair = 0; pair < (peer == null ? 1 : pairs); pair++) {
            if (peer != null) {
                peerQps.add(runPeer(peer, dir, rounds, warm));
            }
            measures.add(measure(base, config, queries, rounds));
        }
        base.close();

        double seconds = 0;
        double[] lat = new double[0];
        int agree = 0;
        for (Measure m : measures) {
            seconds += m.seconds();
            int at = lat.length;
            lat = Arrays.copyOf(lat, at + m.lat().length);
            System.arraycopy(m.lat(), 0, lat, at, m.lat().length);
            for (int q = 0; q < m.tops().length; q++) {
                agree += m.tops()[q] == queries.get(q % n).cppTop() ? 1 : 0;
            }
        }
        double javaQps = lat.length / seconds;
        double cppQps;
        if (peer == null) {
            cppQps = Double.parseDouble(figures.getOrDefault("cpp_qps", "0"));
        } else {
            // The peer's rate over all its pairs: each pair searched the same count of queries.
            double peerSeconds = 0;
            for (double q : peerQps) {
                peerSeconds += (double) n * rounds / q;
            }
            cppQps = (double) n * rounds * peerQps.size() / peerSeconds;
        }
        System.out.printf("session_search_java java_qps=%.1f java_p50_ms=%.3f java_p99_ms=%.3f java_agree_top1=%.4f "
                + "cpp_qps=%.1f java_vs_cpp=%.3f%n", javaQps, percentile(lat, 0.5), percentile(lat, 0.99),
                (double) agree / Math.max(lat.length, 1), cppQps, cppQps > 0 ? javaQps / cppQps : 0);
        if (peer != null) {
            StringBuilder line = new StringBuilder("pairs (java_qps/cpp_qps):");
            for (int i = 0; i < measures.size(); i++) {
                double jq = (double) n * rounds / measures.get(i).seconds();
                line.append(String.format(" %.1f/%.1f=%.3f", jq, peerQps.get(i), jq / peerQps.get(i)));
            }
            System.out.println(line);
        }
    }
}
