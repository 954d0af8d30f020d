// Building an automaton from Java: TeraAuto.fromStringArray over a word list
// (one String[] crossing into the kernel through the array reader) beside
// TeraAuto.make of the same words written as a ".tera" file, each build in a
// virtual machine of its own. Prints the median seconds of three builds
// each, the peak resident memory each build adds to its process, and their
// ratios.
//
//   java -cp build/release/java/rin.jar bench/JavaBuild.java [WORDLIST] [ROUNDS]
//
// WORDLIST defaults to /usr/share/dict/american-english-insane, ROUNDS to 3.
import com.tallimar.rin.TeraAuto;
import com.tallimar.rin.TeraMap;
import com.tallimar.rin.TeraMapConfig;
import java.io.BufferedWriter;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

public class JavaBuild {
    // Bytes of the process's resident set: the current or the peak one.
    static long statusKb(String key) throws Exception {
        for (String line : Files.readAllLines(Path.of("/proc/self/status"))) {
            if (line.startsWith(key + ":")) {
                return Long.parseLong(line.replaceAll("[^0-9]", ""));
            }
        }
        return -1;
    }

    // Lets the peak resident set start again from the current one.
    static void resetPeak() throws Exception {
        Files.writeString(Path.of("/proc/self/clear_refs"), "5");
    }

    interface Build {
        TeraAuto run() throws Exception;
    }

    // {seconds, MB above the resident set before the build, paths}
    static double[] measure(Build build) throws Exception {
        System.gc();
        resetPeak();
        long before = statusKb("VmRSS");
        long t0 = System.nanoTime();
        TeraAuto a = build.run();
        double seconds = (System.nanoTime() - t0) / 1e9;
        long peak = statusKb("VmHWM");
        int paths = a.getNumPaths();
        a.close();
        return new double[] {seconds, (peak - before) / 1024.0, paths};
    }

    static double median(double[] v) {
        double[] s = v.clone();
        Arrays.sort(s);
        return s[s.length / 2];
    }

    static TeraMap map() {
        try (TeraMapConfig c = new TeraMapConfig()) {
            c.createInstance("utf-8");
            c.mapUpper();
            return c.compile();
        }
    }

    // One build in this process: "array LIST" or "make TERA"; prints
    // "seconds megabytes paths".
    static void one(String mode, Path input) throws Exception {
        TeraMap map = map();
        double[] m;
        if (mode.equals("array")) {
            String[] array = Files.readAllLines(input, StandardCharsets.UTF_8).toArray(new String[0]);
            m = measure(() -> TeraAuto.fromStringArray(array, map, null, null));
        } else {
            m = measure(() -> {
                TeraAuto t = new TeraAuto();
                t.createInstance(map);
                t.make(input.toString(), null, null, 16, 4);  // BIDIRECT, as fromStringArray builds
                return t;
            });
        }
        System.out.printf("%f %f %d%n", m[0], m[1], (long) m[2]);
        map.close();
    }

    // Runs one build in a virtual machine of its own (started as this one
    // was), so that neither build reuses memory the other left resident.
    static double[] child(String mode, Path input) throws Exception {
        List<String> command = new ArrayList<>();
        command.add(ProcessHandle.current().info().command().orElse("java"));
        command.addAll(List.of(ProcessHandle.current().info().arguments().orElseThrow()));
        // The arguments of this run are its last ones; replace them.
        while (!command.get(command.size() - 1).endsWith("JavaBuild.java")
                && !command.get(command.size() - 1).equals("JavaBuild")) {
            command.remove(command.size() - 1);
        }
        command.add("--one");
        command.add(mode);
        command.add(input.toString());
        Process p = new ProcessBuilder(command).redirectError(ProcessBuilder.Redirect.INHERIT).start();
        String out = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8).trim();
        if (p.waitFor() != 0) {
            throw new IllegalStateException("child failed: " + out);
        }
        String[] f = out.split(" ");
        return new double[] {Double.parseDouble(f[0]), Double.parseDouble(f[1]), Double.parseDouble(f[2])};
    }

    public static void main(String[] args) throws Exception {
        if (args.length == 3 && args[0].equals("--one")) {
            one(args[1], Path.of(args[2]));
            return;
        }
        Path list = Path.of(args.length > 0 ? args[0] : "/usr/share/dict/american-english-insane");
        int rounds = args.length > 1 ? Integer.parseInt(args[1]) : 3;
        List<String> words = Files.readAllLines(list, StandardCharsets.UTF_8);
        Path dir = Files.createTempDirectory("javabuild");
        Path tera = dir.resolve("words.tera");
        try (BufferedWriter w = Files.newBufferedWriter(tera, StandardCharsets.UTF_8)) {
            // The same infos as the array build: entry i has info i (0 stands
            // for the line number, which is 0 as well).
            for (int i = 0; i < words.size(); i++) {
                w.write(String.format("%08x\t%s\n", i, words.get(i)));
            }
        }
        double[][] fromArray = new double[3][rounds];
        double[][] fromFile = new double[3][rounds];
        for (int r = 0; r < rounds; r++) {
            double[] a = child("array", list);
            double[] f = child("make", tera);
            for (int k = 0; k < 3; k++) {
                fromArray[k][r] = a[k];
                fromFile[k][r] = f[k];
            }
        }
        double as = median(fromArray[0]), am = median(fromArray[1]);
        double fs = median(fromFile[0]), fm = median(fromFile[1]);
        System.out.printf("java_build words=%d paths=%d/%d array_s=%.3f array_mb=%.1f make_s=%.3f make_mb=%.1f "
                        + "time_ratio=%.3f memory_ratio=%.3f%n",
                words.size(), (long) median(fromArray[2]), (long) median(fromFile[2]), as, am, fs, fm, as / fs,
                am / fm);
        Files.delete(tera);
        Files.delete(dir);
    }
}
