package com.tallimar.rin;

import static org.junit.jupiter.api.Assertions.*;

import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.function.Executable;

/** Driving a session between searches: context, history, cached result, timer, rules, combinations, free form. */
class SessionControlTest {
    static final DastSession.Mode EXACT = DastSession.Mode.EXACT;
    static final DastSession.Mode APPROX = DastSession.Mode.APPROX;
    static final String API_ERROR = "Error in QV Java API for  variable !";

    /** Abstraction sort words, by name. */
    enum SortAbstr {
        FIRST,
        MIN,
        MAX
    }

    /** Session fields a (NAME) and b (REVERSED), the combinations "all" (a&b) and "rev" (b). */
    static final String TWO = String.join("\n",
            "FIELDS\t{",
            "\ta\t{", "\t\tBUILD_FIELD\tNAME", "\t}",
            "\tb\t{", "\t\tBUILD_FIELD\tREVERSED", "\t}",
            "}",
            "COMBINATIONS\t{",
            "\tall\t{", "\t\tFIXED_CONFIG\t{", "\t\t\tLOGIC\t(a&b)", "\t\t}", "\t}",
            "\trev\t{", "\t\tFIXED_CONFIG\t{", "\t\t\tLOGIC\t(b)", "\t\t}", "\t}",
            "}", "");

    /** As TWO with a free-form control field "free" scoring NAME and REVERSED. */
    static final String FREE = String.join("\n",
            "FIELDS\t{",
            "\ta\t{", "\t\tBUILD_FIELD\tNAME", "\t}",
            "\tb\t{", "\t\tBUILD_FIELD\tREVERSED", "\t}",
            "\tfree\t{", "\t\tBUILD_FIELD\t{}",
            "\t\tFLEX_CONFIG\t{", "\t\t\tFF_FIELDS\t{", "\t\t\t\tNAME\t{}", "\t\t\t\tREVERSED\t{}", "\t\t\t}", "\t\t}",
            "\t}",
            "}",
            "COMBINATIONS\t{",
            "\tall\t{", "\t\tFIXED_CONFIG\t{", "\t\t\tLOGIC\t(a&b)", "\t\t}", "\t}",
            "}", "");

    /** A session on the words base configured by text; the session keeps the base. */
    static DastSession session(String config) {
        return session("words", config, "NAME", "REVERSED", "KEY");
    }

    /** A session on a base of the data set, with the access files saved beside it. */
    static DastSession session(String stem, String config, String... fields) {
        DastBase base = SessionSearchTest.loadBase(stem, fields);
        DastSession s = new DastSession();
        s.createInstance(base);
        base.close();
        try (AceReporter quiet = AceReporter.getNullReporter()) {
            assertEquals(0, s.configSession(config, quiet));
        }
        return s;
    }

    static void assertFails(String text, Executable call) {
        RuntimeException e = assertThrows(RuntimeException.class, call);
        assertEquals(text, e.getMessage());
    }

    static void assertNegative(String method, Executable call) {
        assertFails("DastSession." + method + ": Negative value returned", call);
    }

    static void assertApiError(Executable call) {
        RuntimeException e = assertThrows(RuntimeException.class, call);
        assertTrue(e.getMessage().startsWith(API_ERROR), e.getMessage());
    }

    static void assertNpe(String name, Executable call) {
        NullPointerException e = assertThrows(NullPointerException.class, call);
        assertEquals(name, e.getMessage());
    }

    @Test
    void selectionContext() {
        try (DastSession s = session(TWO)) {
            assertEquals(0, s.clearContext());
            assertEquals(0, s.update("a", "aardvark", EXACT, false));
            assertEquals(0, s.select("a"));
            assertEquals(1, s.getContextSize());
            assertEquals(2, s.clearContext());
            assertEquals(0, s.clearContext());
            // Undo and redo step through the selection and its release.
            try (DastResult r = s.undo(false)) {
                assertTrue(r.canRedo());
            }
            assertEquals(1, s.getContextSize());
            s.redo(true).close();
            assertEquals(0, s.clearContext());
            assertNegative("select", () -> s.select("nosuch"));
            assertNegative("update", () -> s.update("nosuch", "x", EXACT, false));
            assertNpe("mode", () -> s.update("a", "x", null, false));

            // deselect resets the fields before the unknown name, then fails.
            assertEquals(0, s.select("a"));
            assertNpe("fields[1]", () -> s.deselect(new String[] {"a", null}));
            assertNpe("fields", () -> s.deselect(null));
            assertApiError(() -> s.deselect(new String[0]));
            assertEquals(2, s.clearContext(), "a refused deselect changes nothing");
            assertEquals(0, s.select("a"));
            assertNegative("deselect", () -> s.deselect(new String[] {"a", "nosuch", "b"}));
            assertEquals(0, s.clearContext(), "the first field was reset");

            assertApiError(() -> s.multiSelect(new String[] {"aardvark"}, new DastSession.Mode[] {EXACT}));
            assertNpe("strings", () -> s.multiSelect(null, new DastSession.Mode[] {EXACT, EXACT}));
            assertEquals(0, s.multiSelect(new String[] {"aardvark", ""},
                    new DastSession.Mode[] {EXACT, DastSession.Mode.EMPTY}));
            assertEquals(1, s.getContextSize());
            assertEquals(0, s.clearAll());
            assertEquals(0, s.clearContext());

            assertEquals(1, s.inhibitSelect("a", true));
            assertEquals(1, s.inhibitSelect("a", false));
            assertNegative("inhibitSelect", () -> s.inhibitSelect("nosuch", true));

            assertEquals(0, s.clearContextSortKey());
            assertEquals(1, s.addContextSortKey("-a", SortAbstr.FIRST));
            assertEquals(1, s.addContextSortKey("+a", SortAbstr.MIN));
            assertEquals(2, s.addContextSortKey("b", null));
            assertTrue(s.clearContextSortKey() >= 0);
            assertNegative("clear", () -> s.clear("nosuch", false));
            assertEquals(0, s.clear("a", true));
        }
    }

    /** Deduplicating and widening the context on a countable field; the sizes are counted from the records. */
    @Test
    void dedupAndWidenTheContext() throws Exception {
        java.util.List<String[]> rows = new java.util.ArrayList<>();
        for (String line : Files.readAllLines(Path.of(SessionSearchTest.dataDir(), "count.tsv"))) {
            if (!line.isEmpty()) {
                rows.add(line.split("\t", -1));
            }
        }
        long kb = rows.stream().filter(r -> r[1].equals("kb")).count();
        String config = new String(Files.readAllBytes(Path.of(SessionSearchTest.dataDir(), "count.ses")),
                StandardCharsets.UTF_8);
        try (DastSession s = session("count", config, "WORD", "KIND")) {
            assertEquals(0, s.update("kind", "kb", EXACT, false));
            assertEquals(0, s.select("kind"));
            assertEquals(kb, s.getContextSize());
            assertEquals(0, s.dedup("kind", true));
            assertEquals(1, s.getContextSize(), "one record per kind");
            assertEquals(0, s.widen("kind"));
            assertEquals(kb, s.getContextSize(), "every record of that kind again");
            assertNegative("dedup", () -> s.dedup("nosuch", false));
            assertNegative("widen", () -> s.widen("nosuch"));
            assertNpe("field", () -> s.widen(null));
        }
    }

    @Test
    void viewAndCacheMoveTheCachedResult() {
        try (DastSession s = session(TWO)) {
            assertFails("DastSession.view: No object returned", () -> s.view(-1, -1));
            String[] q = {"aardvark", "kravdraa"};
            DastSession.Mode[] m = {APPROX, APPROX};
            try (DastResult r = s.search(q, m, false)) {
                int n = r.getNumSuggs();
                assertTrue(n > 0);
                try (DastResult v = s.view(-1, -1)) {
                    assertEquals(n, v.getNumSuggs());
                }
                assertFails("DastSession.view: No object returned", () -> s.view(-1, -1));
                assertFails("DastSession.getCachedResult: No object returned", s::getCachedResult);

                DastSuggestion first = r.getSugg(0);
                assertEquals(0, s.cache(r));
                assertThrows(RuntimeException.class, r::getNumSuggs, "the result went to the session");
                assertThrows(RuntimeException.class, () -> first.getFieldRep(0), "its views went stale");
                first.close();
                assertThrows(RuntimeException.class, () -> s.cache(r));
                try (DastResult c = s.getCachedResult()) {
                    assertEquals(n, c.getNumSuggs());
                }
            }
            assertNpe("result", () -> s.cache(null));
            // A partial view copies and leaves the cached result in place.
            s.search(q, m, false).close();
            try (DastResult two = s.view(0, 2)) {
                assertTrue(two.getNumSuggs() <= 2 && two.getNumSuggs() > 0);
            }
            try (DastResult all = s.view(-1, -1)) {
                assertTrue(all.getNumSuggs() > 0);
            }
        }
    }

    static boolean near(int expected, int actual) {
        return actual <= expected && actual >= expected - 300;
    }

    @Test
    void timerLevelsAndLimits() {
        try (DastSession s = session(TWO)) {
            int[][] levels = {{0, 1000}, {9, 10000}, {25, 10000}, {-3, 1000}, {4, 5000}};
            for (int[] l : levels) {
                assertEquals(0, s.resetTimer(l[0]));
                assertTrue(s.isTimerRunning());
                int left = s.getRemainingTime();
                assertTrue(near(l[1], left), "level " + l[0] + ": " + left);
                assertTrue(near(l[1], s.getUsableTime()));
            }
            s.resetTimer(9);
            assertEquals(0, s.limitTime(50));
            assertTrue(near(5000, s.getUsableTime()), "usable " + s.getUsableTime());
            assertTrue(near(10000, s.getRemainingTime()));
            assertEquals(0, s.limitTime(200));
            assertTrue(Math.abs(s.getRemainingTime() - s.getUsableTime()) <= 50);
            for (double bad : new double[] {Double.NaN, Double.POSITIVE_INFINITY, Double.NEGATIVE_INFINITY}) {
                assertThrows(RuntimeException.class, () -> s.limitTime(bad));
            }
            assertEquals(0, s.limitTime(-5));
            assertTrue(s.getUsableTime() <= 50, "a negative percent counts as 0");

            assertEquals(10000, s.setRunTime(0));
            assertEquals(10000, s.setRunTime(-1));
            assertEquals(5000, s.setRunTime(5000));
            s.resetTimer(9);
            assertTrue(near(10000, s.getRemainingTime()), "the running session keeps its base");
            try (DastSession c = s.clone()) {
                c.resetTimer(9);
                assertTrue(near(5000, c.getRemainingTime()), "the clone takes the new run time");
            }
        }
    }

    @Test
    void assessmentRulesAndIdField() throws Exception {
        Path dir = Files.createTempDirectory("rules");
        Path rules = dir.resolve("rules.xml");
        Files.writeString(rules, "<?xml version=\"1.0\"?>\n<RVConfiguration qvversion=\"90.0\"><filters/><rules>"
                + "<rule name=\"sure\"><input>all()</input><relation>s</relation>"
                + "<acceptance class=\"record_min_qual\">255</acceptance><decision>EXACT</decision></rule>"
                + "<rule name=\"close\"><input>all()</input><relation>c</relation>"
                + "<acceptance class=\"min_num_records\">1</acceptance><decision>SUGGEST</decision></rule>"
                + "</rules></RVConfiguration>\n");
        assertEquals("2", BaseTest.tool("xmllint", "--xpath", "count(/RVConfiguration/rules/rule)", rules.toString()));
        try (DastSession s = session(TWO)) {
            assertNull(s.getAssessIdField());
            assertEquals(0, s.setAssessIdField("a"));
            assertEquals("a", s.getAssessIdField());
            assertNpe("field", () -> s.setAssessIdField(null));
            assertEquals(0, s.loadAssessLogic(rules.toString(), null));
            try (DastResult r = s.assess(new String[] {"aardvark", "kravdraa"}, new DastSession.Mode[] {EXACT, EXACT})) {
                assertEquals("sure", r.getRule());
            }
            assertNegative("loadAssessLogic", () -> s.loadAssessLogic(dir.resolve("nosuch.xml").toString(), null));
            assertNpe("rule_file", () -> s.loadAssessLogic(null, null));
        } finally {
            Files.delete(rules);
            Files.delete(dir);
        }
    }

    @Test
    void combinationsListedSwitchedAndUndone() {
        DastCombination kept;
        try (DastSession s = session(TWO)) {
            assertEquals(2, s.getNumCombi());
            assertEquals("all", s.getCombinationName(0));
            assertEquals("rev", s.getCombinationName(1));
            assertApiError(() -> s.getCombinationName(2));
            assertApiError(() -> s.getCombinationName(-1));

            assertEquals(0, s.switchCombination(0));
            assertEquals(1, s.switchCombination(1));
            assertEquals("(b)", s.getLogic());
            s.undo(false).close();
            assertEquals("(a&b)", s.getLogic());
            s.redo(false).close();
            assertEquals("(b)", s.getLogic());
            assertNegative("switchCombination", () -> s.switchCombination(s.getNumCombi()));
            assertEquals("(a&b)", s.getLogic(), "combination 0 is active again");
            assertNegative("switchActiveCombination", () -> s.switchActiveCombination("nosuch"));
            assertEquals(1, s.switchActiveCombination("rev"));
            assertEquals(0, s.switchActiveCombination("rev"));
            assertEquals(1, s.switchActiveCombination("all"));

            kept = s.getCombination("rev");
            assertEquals("rev", kept.getName());
            assertEquals(1, kept.getId());
            assertFails("DastSession.getCombination: No object returned", () -> s.getCombination("nosuch"));
            // A session's combination keeps one entry per session field.
            assertFails("DastCombination.set: Negative value returned", () -> kept.set(1, new int[] {1, 2, 3}, 1, 1, 1, 1));
            assertEquals(0, kept.set(1, new int[] {100, 50}, 150, 50, 100, -1));
            assertEquals(150, kept.getSumWeights());
            try (DastCombination three = new DastCombination()) {
                three.createInstance();
                three.set(9, new int[] {1, 2, 3}, 100, 10, 10, -1);
                assertFails("DastCombination.copy: Negative value returned", () -> kept.copy(three));
                assertEquals(2, kept.getNumFields());
            }

            DastCombination d1 = s.createDefaultCombination(null);
            try (AceReporter quiet = AceReporter.getNullReporter(); DastCombination d2 = s.createDefaultCombination(quiet)) {
                assertEquals(4, s.getNumCombi());
                assertEquals("default", d2.getName());
                assertEquals("(a&b)", d2.getLogic());
            }
            assertEquals("(a&b)", d1.getLogic());
            d1.close();
        }
        // The borrowed combination keeps the session alive.
        assertEquals("rev", kept.getName());
        kept.close();
        QVUtils.deleteCppGarbage();
    }

    @Test
    void freeFormFieldsAndFreeSearch() {
        try (DastSession s = session(FREE)) {
            assertFails("DastSession.getFlexConfig: No object returned", () -> s.getFlexConfig(0));
            assertFails("DastSession.getFlexConfig: No object returned", () -> s.getFlexConfig(7));
            assertEquals(0, s.getNumFlexOutputFields(0));
            assertEquals(0, s.getFlexOutputFieldWeight(0, 0));
            assertEquals(2, s.getNumFlexOutputFields(2));
            assertEquals("NAME", s.getFlexOutputFieldName(2, 0));
            assertEquals("REVERSED", s.getFlexOutputFieldName(2, 1));
            assertFails("DastSession.getFlexOutputFieldName: No string returned", () -> s.getFlexOutputFieldName(2, 2));
            assertFails("DastSession.getFlexOutputFieldName: No string returned", () -> s.getFlexOutputFieldName(0, 0));
            assertEquals(100, s.getFlexOutputFieldWeight(2, 0));
            assertEquals(0, s.getFlexOutputFieldWeight(2, -1));

            try (DareFlexConfig f = s.getFlexConfig(2)) {
                assertEquals(40, s.setFlexFormOutputWeight("free", "NAME", 40));
                assertEquals(40, f.getFlexOutputFieldWeight(0));
                assertEquals(40, s.getFlexOutputFieldWeight(2, 0));
                assertEquals(-1, s.setFlexFormOutputWeight("free", "NOSUCH", 5));
                assertNegative("setFlexFormOutputWeight", () -> s.setFlexFormOutputWeight("free", "NAME", -3));
                assertEquals(40, f.getFlexOutputFieldWeight(0));
                assertApiError(() -> s.setFlexFormOutputWeight("a", "NAME", 5));
                assertApiError(() -> s.setFlexFormOutputWeight("nosuch", null, 5));
                assertNpe("outputField", () -> s.setFlexFormOutputWeight("free", null, 5));
                assertNpe("controlField", () -> s.setFlexFormOutputWeight(null, "NAME", 5));
                // New session fields replace the old ones: the configuration of the old field is refused.
                try (AceReporter quiet = AceReporter.getNullReporter()) {
                    assertEquals(0, s.configSession(FREE, quiet));
                }
                assertFails("DareFlexConfig.getFlexOutputFieldWeight: stale view", () -> f.getFlexOutputFieldWeight(0));
                try (DareFlexConfig again = s.getFlexConfig(2)) {
                    assertEquals(100, again.getFlexOutputFieldWeight(0));
                }
            }

            assertNull(s.getFlexformFields("nosuch"));
            int[] own = s.getFlexformFields("a");
            assertEquals(1, own.length);
            int reversed = s.getFlexformFields("b")[0];
            assertEquals(1, s.setFreeSearchFields("a", new String[] {"REVERSED"}));
            assertArrayEquals(new int[] {own[0], reversed}, s.getFlexformFields("a"));
            assertNegative("setFreeSearchFields", () -> s.setFreeSearchFields("a", new String[] {"KEY"}));
            assertNpe("fields[1]", () -> s.setFreeSearchFields("b", new String[] {"NAME", null}));
            assertApiError(() -> s.setFreeSearchFields("b", new String[0]));
            assertNegative("setFreeSearchFields", () -> s.setFreeSearchFields("b", new String[] {"NOSUCH"}));
            assertNegative("setFreeSearchFields", () -> s.setFreeSearchFields("nosuch", new String[] {"NAME"}));
            assertEquals(1, s.getFlexformFields("b").length, "refused calls add nothing");

            assertEquals(0, s.setFreeSearchRescale("a", "REVERSED", 200));
            assertEquals(200, s.getFreeSearchRescale("a", "REVERSED"));
            assertEquals(0, s.setFreeSearchShape("a", "REVERSED", "filter"));
            assertEquals("FILTER", s.getFreeSearchShape("a", "REVERSED"));
            assertNegative("getFreeSearchRescale", () -> s.getFreeSearchRescale("a", "KEY"));
            assertNegative("setFreeSearchShape", () -> s.setFreeSearchShape("nosuch", "REVERSED", "filter"));
            assertFails("DastSession.getFreeSearchShape: No string returned", () -> s.getFreeSearchShape("a", "KEY"));
            assertNpe("shape", () -> s.setFreeSearchShape("a", "REVERSED", null));
        }
    }
}
