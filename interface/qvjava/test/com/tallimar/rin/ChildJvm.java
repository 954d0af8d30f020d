package com.tallimar.rin;

import static org.junit.jupiter.api.Assertions.*;

import java.io.File;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;

/**
 * Runs a main class of the test jar in a virtual machine of its own, so that a case that would kill the
 * machine fails its test instead of ending the run. The child gets this machine's library path, class path
 * and environment (the sanitizer runtime the tests run under included) and a scratch directory of its own as
 * working directory.
 */
final class ChildJvm {
    private ChildJvm() {
    }

    /** The child's output (standard output and error) after it ended with 0 within the time, else a failure. */
    static String run(long timeoutSeconds, String mainClass, String... args) throws Exception {
        return run(timeoutSeconds, List.of(), mainClass, args);
    }

    /** As run, with options of the child's virtual machine (a heap limit, say). */
    static String run(long timeoutSeconds, List<String> vmOptions, String mainClass, String... args)
            throws Exception {
        List<String> cmd = new ArrayList<>();
        cmd.add(Path.of(System.getProperty("java.home"), "bin", "java").toString());
        cmd.add("-Xcheck:jni");
        cmd.addAll(vmOptions);
        cmd.add("-Djava.library.path=" + System.getProperty("java.library.path"));
        // The console launcher's own class path names only itself: the jars are named here.
        String jars = System.getenv("QV_JAVA_DIR");
        assertNotNull(jars, "QV_JAVA_DIR is not set");
        cmd.add("-cp");
        cmd.add(jars + "/rin.jar" + File.pathSeparator + jars + "/rin_tests.jar");
        cmd.add(mainClass);
        cmd.addAll(List.of(args));
        Path dir = Files.createTempDirectory("rin-child");
        Path log = dir.resolve("output.txt");
        Process p = new ProcessBuilder(cmd).directory(dir.toFile()).redirectErrorStream(true)
                .redirectOutput(log.toFile()).start();
        boolean ended = p.waitFor(timeoutSeconds, TimeUnit.SECONDS);
        if (!ended) {
            p.destroyForcibly().waitFor();
        }
        String out = new String(Files.readAllBytes(log), StandardCharsets.UTF_8);
        deleteTree(dir.toFile());
        String tail = out.length() > 6000 ? out.substring(out.length() - 6000) : out;
        String what = mainClass + " " + String.join(" ", args);
        assertTrue(ended, what + ": did not end within " + timeoutSeconds + " s\n" + tail);
        assertEquals(0, p.exitValue(), what + ": exit " + p.exitValue() + "\n" + tail);
        for (String bad : new String[] {"ERROR: AddressSanitizer", "runtime error:", "WARNING in native method",
                     "FATAL ERROR in native method", "LeakSanitizer"}) {
            int at = out.indexOf(bad);
            if (at >= 0) {
                fail(what + ": " + out.substring(at, Math.min(out.length(), at + 4000)));
            }
        }
        return out;
    }

    private static void deleteTree(File f) {
        File[] children = f.listFiles();
        if (children != null) {
            for (File c : children) {
                deleteTree(c);
            }
        }
        f.delete();
    }
}
