package com.tallimar.rin;

import static org.junit.jupiter.api.Assertions.*;

import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

class TeraResultTest {
    static TeraResult result(int minValue, int maxCands, int maxDist, String query) {
        TeraResult r = new TeraResult();
        r.createInstance(minValue, maxCands, maxDist, query);
        return r;
    }

    /** The group qualities in walking order. */
    static List<Integer> walk(TeraResult r) {
        List<Integer> values = new ArrayList<>();
        for (TeraCandGroup g = r.getFirstGroup(); g != null;) {
            values.add(g.getValue());
            TeraCandGroup next = g.getNext();
            g.close();
            g = next;
        }
        return values;
    }

    @Test
    void emptyResultAndSettings() {
        try (TeraResult r = result(30, 7, 40, "abc")) {
            assertNull(r.getFirstGroup());
            assertEquals(0, r.numCands());
            assertEquals(30, r.getMinValue());
            assertEquals(7, r.getMaxCands());
            assertEquals(40, r.getMaxDist());
            assertEquals(10000, r.getBiggest());
            assertEquals("abc", r.getString());
        }
        try (TeraResult r = result(0, 10, 255, null)) {
            RuntimeException e = assertThrows(RuntimeException.class, r::getString);
            assertEquals("TeraResult.getString: No string returned", e.getMessage());
        }
    }

    @Test
    void addBelowTheMinimumIsRefusedAndStringsAreRepresented() {
        try (TeraResult r = result(100, 10, 255, "abc")) {
            assertEquals(0, r.add(50, 1, "low"));
            assertNull(r.getFirstGroup());
            assertEquals(1, r.add(200, 2, null));
            assertEquals(1, r.add(200, 3, ""));
            assertEquals(1, r.add(200, 4, "Grüße"));
            List<String> texts = new ArrayList<>();
            TeraCandGroup g = r.getFirstGroup();
            assertEquals(3, g.getNumCands());
            assertNull(g.getNext());
            for (TeraCand c = g.getFirstCand(); c != null; c = c.getNext()) {
                texts.add(c.represent());
            }
            // Candidates are pushed at the head of their group.
            assertEquals(List.of("Grüße", "-BLANK-", "%%%UNDEF%%%"), texts);
        }
    }

    @Test
    void groupOrderAndCounts() {
        try (TeraResult r = result(0, 100, 255, "q")) {
            r.add(200, 1, "a");
            r.add(150, 2, "b");
            r.add(250, 3, "c");
            r.add(250, 4, "d");
            assertEquals(4, r.numCands());
            assertEquals(List.of(150, 200, 250), walk(r));
            assertEquals(0, r.highFirst());
            assertEquals(List.of(250, 200, 150), walk(r));
            // An add keeps the best-first order.
            r.add(220, 5, "e");
            assertEquals(List.of(250, 220, 200, 150), walk(r));
            TeraCandGroup best = r.getFirstGroup();
            assertEquals(2, best.getNumCands());
            assertEquals(0, best.getNumBetter());
            TeraCandGroup second = best.getNext();
            assertEquals(2, second.getNumBetter());
            assertEquals(0, r.lowFirst());
            assertEquals(List.of(150, 200, 220, 250), walk(r));
        }
    }

    @Test
    void entriesAndInfosBeforeAndAfterExpand() {
        try (TeraResult r = result(0, 10, 255, "q"); TeraIndex names = new TeraIndex()) {
            names.createInstance();
            names.listMake(new String[] {"zero", "one", "two", "three"}, false, null);
            r.add(200, 3, null);
            TeraCand c = r.getFirstGroup().getFirstCand();
            RuntimeException e = assertThrows(RuntimeException.class, c::getEntry);
            assertEquals("TeraCand.getEntry: Negative value returned", e.getMessage());
            assertArrayEquals(new int[] {3}, c.getInfos());

            assertEquals(0, r.expand());
            // The candidate was replaced: the old view is refused, not read.
            e = assertThrows(RuntimeException.class, c::getEntry);
            assertEquals("TeraCand.getEntry: stale view", e.getMessage());
            assertEquals("TeraCand.represent: stale view",
                    assertThrows(RuntimeException.class, c::represent).getMessage());
            TeraCand fresh = r.getFirstGroup().getFirstCand();
            assertEquals(3, fresh.getEntry());
            assertNull(fresh.getInfos());
            assertEquals("%%%UNDEF%%%", fresh.represent());
            assertEquals(0, r.addStrings(names));
            assertEquals("three", fresh.represent());
            assertEquals("tindex", assertThrows(NullPointerException.class, () -> r.addStrings(null)).getMessage());
        }
    }

    /** The strings addStrings fills in are the result's own: they outlive the table, rebuilt or freed. */
    @Test
    void addedStringsOutliveTheTable() {
        try (TeraResult r = result(0, 10, 255, "q")) {
            r.add(200, 1, null);
            r.add(150, 2, null);
            assertEquals(0, r.expand());
            try (TeraIndex names = new TeraIndex()) {
                names.createInstance();
                names.listMake(new String[] {"zero", "one", "two"}, false, null);
                assertEquals(0, r.addStrings(names));
                names.listMake(new String[] {"a", "b", "c"}, false, null);
                assertEquals("two", r.getFirstGroup().getFirstCand().represent());
            }
            QVUtils.deleteCppGarbage();
            List<String> shown = new ArrayList<>();
            for (TeraCandGroup g = r.getFirstGroup(); g != null; g = g.getNext()) {
                for (TeraCand c = g.getFirstCand(); c != null; c = c.getNext()) {
                    shown.add(c.represent());
                }
            }
            assertEquals(List.of("two", "one"), shown);
        }
    }

    @Test
    void mergeUnresolvedKeepsEachEntryOnceAndMakesOldViewsStale() {
        try (TeraResult a = result(0, 10, 255, "a"); TeraResult b = result(0, 10, 255, "b");
                TeraResult target = result(0, 10, 255, "t")) {
            a.add(200, 1, null);
            a.add(180, 2, null);
            b.add(220, 2, null);
            b.add(150, 3, null);
            a.expand();
            b.expand();
            target.add(100, 9, "old");
            TeraCandGroup old = target.getFirstGroup();
            assertEquals(0, target.mergeUnresolved(a, b));
            assertEquals("TeraCandGroup.getValue: stale view",
                    assertThrows(RuntimeException.class, old::getValue).getMessage());
            assertTrue(target.numCands() >= 3);
            assertEquals("first",
                    assertThrows(NullPointerException.class, () -> target.mergeUnresolved(null, b)).getMessage());
            assertEquals("second",
                    assertThrows(NullPointerException.class, () -> target.mergeUnresolved(a, null)).getMessage());
        }
    }

    @Test
    void addThatDropsGroupsMakesTheirViewsStale() {
        // One candidate wanted: a better group drops the worse one.
        try (TeraResult r = result(0, 1, 255, "q")) {
            r.add(100, 1, "worse");
            TeraCand worse = r.getFirstGroup().getFirstCand();
            r.add(200, 2, "better");
            assertEquals(List.of(200), walk(r));
            assertEquals("TeraCand.represent: stale view",
                    assertThrows(RuntimeException.class, worse::represent).getMessage());
        }
    }

    @Test
    void liveViewsKeepAClosedResultAlive() {
        TeraResult r = result(0, 10, 255, "q");
        r.add(200, 1, "kept");
        TeraCandGroup g = r.getFirstGroup();
        TeraCand c = g.getFirstCand();
        r.close();
        assertEquals("TeraResult.numCands: object is closed or invalid",
                assertThrows(RuntimeException.class, r::numCands).getMessage());
        assertEquals(200, g.getValue());
        g.close();  // the candidate still holds the group, which holds the result
        assertEquals("kept", c.represent());
        assertNull(c.getNext());
        c.close();
    }

    /** Prints a result on the standard output of its own process. */
    public static class PrintMain {
        public static void main(String[] args) {
            try (TeraResult r = result(0, 10, 255, "abc")) {
                r.add(200, 7, "x");
                r.add(250, 8, "");
                int n = r.print();
                try (TeraResult empty = result(0, 10, 255, "none")) {
                    n = n * 10 + empty.print();
                }
                System.out.flush();
                System.out.println("returned " + n);
            }
        }
    }

    @Test
    void printWritesTheListingOnStandardOutput(@TempDir Path tmp) throws Exception {
        String dir = System.getenv("QV_JAVA_DIR");
        assertNotNull(dir, "QV_JAVA_DIR");
        String java = Path.of(System.getProperty("java.home"), "bin", "java").toString();
        Process p = new ProcessBuilder(java, "-Djava.library.path=" + dir, "-cp",
                dir + "/rin.jar:" + dir + "/rin_tests.jar", PrintMain.class.getName())
                            .redirectError(tmp.resolve("stderr").toFile())
                            .start();
        String out = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        assertEquals(0, p.waitFor(), out + Files.readString(tmp.resolve("stderr")));
        assertTrue(out.startsWith("Query: `abc'\n"), out);
        // Best group first, numbered across groups.
        assertTrue(out.contains("   1: Info:00000008 Qual:250 String:`-BLANK-'\n"
                                + "   2: Info:00000007 Qual:200 String:`x'\n"),
                out);
        assertTrue(out.contains("Query: `none'\n"), out);
        assertTrue(out.contains("returned 10"), out);
    }
}
