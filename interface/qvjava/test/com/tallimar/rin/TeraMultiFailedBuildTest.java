package com.tallimar.rin;

import static org.junit.jupiter.api.Assertions.*;

import java.nio.file.Files;
import java.nio.file.Path;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

// A build stopped half way (a skip file that does not exist) leaves an empty,
// consistent index: storing it crashed the virtual machine before.
class TeraMultiFailedBuildTest {
    @TempDir
    Path dir;

    // The records the tests build from.
    String records() throws Exception {
        Path source = dir.resolve("records.txt");
        Files.write(source, java.util.List.of(TeraMultiTest.PLACES));
        return source.toString();
    }

    // Builds m from source with the tests' settings, skip file and reporter.
    static int build(TeraMulti m, TeraMap map, String source, String skip, AceReporter reporter) {
        return m.make(source, 2, ' ', "", "", map, 3, 400, 4, 60, 100, skip, null, reporter);
    }

    static void assertInUse(IllegalStateException refused) {
        assertNotNull(refused);
        assertTrue(refused.getMessage().endsWith("object is in use by a running call"), refused.getMessage());
    }

    @Test
    void aFailedBuildLeavesAnIndexThatStoresAndBuildsAgain() throws Exception {
        String source = records();
        String missing = dir.resolve("missing.txt").toString();
        try (TeraMap map = TeraWordTest.map(); TeraMulti m = TeraMultiTest.multi(map, ' ')) {
            assertTrue(build(m, map, source, null, null) >= 0);
            RuntimeException e = assertThrows(RuntimeException.class, () -> build(m, map, source, missing, null));
            assertTrue(e.getMessage().contains("File not found"), e.getMessage());
            assertNotNull(m.toBuffer());
            assertEquals(0, m.dump(dir.resolve("empty.bin").toString(), null));
            assertTrue(build(m, map, source, null, null) >= 0);
            try (TeraResult r = m.recall(TeraEval.Model.MAXIMUM, 100, 10, 255, 0, "salt lake")) {
                assertNotNull(r.getFirstGroup());
            }
        }
    }

    // Reports the build's messages and calls the index being built from them.
    public static class Prober {
        TeraMulti multi;
        TeraMap view;
        volatile int calls;
        volatile IllegalStateException refused;

        public void print(String s) {
            if (multi == null) {
                return; // the reporter's own greeting
            }
            calls++;
            try {
                multi.stat(null);
                view.print(null);
            } catch (IllegalStateException e) {
                if (refused == null) refused = e;
            }
        }
    }

    // A reporter of a build that reads the index being built, or a view of
    // it, read arrays the build had freed; such calls are refused now, and the
    // build goes on.
    @Test
    void callbacksOfABuildMayNotUseTheIndexItRebuilds() throws Exception {
        String source = records();
        Prober probe = new Prober();
        try (TeraMap map = TeraWordTest.map(); TeraMulti m = TeraMultiTest.multi(map, ' ');
             AceReporter rep = AceReporter.factory(probe, false)) {
            assertTrue(build(m, map, source, null, null) >= 0);
            probe.multi = m;
            probe.view = m.getTeraMap();
            assertTrue(build(m, map, source, null, rep) >= 0);
            assertTrue(probe.calls > 0, "the build reported nothing");
            assertInUse(probe.refused);
            m.stat(null); // usable again once built
        }
    }

    // Prints what it is given and, once, rebuilds the index from inside the
    // call that reads it.
    public static class Rebuilder {
        TeraMulti multi;
        String source;
        TeraMap map;
        volatile IllegalStateException refused;

        public void print(String s) {
            TeraMulti m = multi;
            if (m == null) {
                return;
            }
            multi = null;
            try {
                build(m, map, source, null, null);
            } catch (IllegalStateException e) {
                refused = e;
            }
        }
    }

    // A reporter of a call that reads the index (its statistics) rebuilt it
    // from inside the call, which then read the arrays the build had freed;
    // the rebuild is refused now, and the reading call ends on its arrays.
    @Test
    void aCallbackMayNotRebuildTheIndexItsCallReads() throws Exception {
        String source = records();
        Rebuilder rebuild = new Rebuilder();
        try (TeraMap map = TeraWordTest.map(); TeraMulti m = TeraMultiTest.multi(map, ' ');
             AceReporter rep = AceReporter.factory(rebuild, false)) {
            assertTrue(build(m, map, source, null, null) >= 0);
            rebuild.source = source;
            rebuild.map = map;
            rebuild.multi = m;
            m.stat(rep);
            assertInUse(rebuild.refused);
            assertTrue(build(m, map, source, null, null) >= 0);
        }
    }
}
