package com.tallimar.rin;

import static org.junit.jupiter.api.Assertions.*;

import java.io.File;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import org.junit.jupiter.api.Test;

/** Sessions made on a base and searched: the multi-query, the results handed out, counting, rows, clones. */
class SessionSearchTest {
    static final DastSession.Mode EMPTY = DastSession.Mode.EMPTY;
    static final DastSession.Mode APPROX = DastSession.Mode.APPROX;
    static final DastSession.Mode EXACT = DastSession.Mode.EXACT;

    /** The session data set of the fixture; missing data fails the test. */
    static String dataDir() {
        String dir = System.getenv("QV_SESSION_DATA");
        assertNotNull(dir, "QV_SESSION_DATA is not set");
        assertTrue(new File(dir, "words.qvd").isFile(), "no session data in " + dir);
        return dir;
    }

    /** A base of the data set loaded with the access files of its fields. */
    static DastBase loadBase(String stem, String... fields) {
        String dir = dataDir();
        DastBase base = new DastBase();
        base.createInstance("1", fields, dir);
        assertEquals(0, base.load(dir + "/" + stem + ".qvd", DastBase.Memory.LOADED));
        // The fields saved with an access file of their own (the others read theirs from the base's folder).
        for (String f : fields) {
            String access = dir + "/" + stem + "." + f + ".tera.acc";
            if (new File(access).isFile()) {
                assertEquals(0, base.loadAccess(f, access, DastBase.Memory.LOADED));
            }
        }
        return base;
    }

    /** A session on a new base of the data set, configured by its session file; the session keeps the base. */
    static DastSession open(String stem, String sesFile, String... fields) {
        DastBase base = loadBase(stem, fields);
        DastSession s = new DastSession();
        s.createInstance(base);
        base.close();
        assertEquals(0, s.configure(dataDir() + "/" + sesFile));
        return s;
    }

    static DastSession words() {
        return open("words", "de.words.ses", "NAME", "REVERSED", "KEY");
    }

    static DastSession counts() {
        return open("count", "count.ses", "WORD", "KIND");
    }

    /** The records of the words base: name, reversed name, key. */
    static List<String[]> wordRecords() throws Exception {
        List<String[]> out = new ArrayList<>();
        for (String line : Files.readAllLines(Path.of(dataDir(), "records.tsv"))) {
            if (!line.isEmpty()) {
                out.add(line.split("\t", -1));
            }
        }
        return out;
    }

    static List<String> suggestionNames(DastResult r) {
        List<String> names = new ArrayList<>();
        for (int i = 0; i < r.getNumSuggs(); i++) {
            try (DastSuggestion s = r.getSugg(i)) {
                names.add(s.getFieldRep(0) + "/" + s.getQuality());
            }
        }
        return names;
    }

    static String misspell(String w) {
        return w.length() > 3 ? w.substring(0, 1) + w.substring(2) : w + "x";
    }

    @Test
    void misspeltNameFindsItsRecordFirst() throws Exception {
        try (DastSession s = words()) {
            assertEquals(3, s.getNumFields());
            int tried = 0;
            for (String[] rec : wordRecords()) {
                if (rec[0].length() < 6 || tried >= 5) {
                    continue;
                }
                tried++;
                DastResult r = s.search(new String[] {misspell(rec[0]), null, null}, new DastSession.Mode[] {APPROX, EMPTY, EMPTY}, false);
                assertNotNull(r);
                assertTrue(r.getNumSuggs() > 0, rec[0]);
                try (DastSuggestion first = r.getSugg(0)) {
                    assertEquals(rec[0], first.getFieldRep(0));
                    assertTrue(first.getQuality() >= s.getMinConf());
                }
                r.close();
            }
            assertEquals(5, tried);
        }
    }

    @Test
    void multiQueryShapes() {
        try (DastSession s = words()) {
            DastSession.Mode[] empty = {EMPTY, EMPTY, EMPTY};
            // Empty fields read no query: null strings are fine.
            DastResult all = s.search(new String[3], empty, false);
            assertNotNull(all);
            all.close();
            // One entry short or too many, in either array: null and no exception.
            assertNull(s.search(new String[2], empty, false));
            assertNull(s.search(new String[3], new DastSession.Mode[] {EMPTY, EMPTY}, false));
            assertNull(s.search(new String[4], new DastSession.Mode[] {EMPTY, EMPTY, EMPTY, EMPTY}, false));
            // A null query of a searched field, a null mode: null and no exception.
            assertNull(s.search(new String[3], new DastSession.Mode[] {APPROX, EMPTY, EMPTY}, false));
            assertNull(s.search(new String[] {"a", "b", "c"}, new DastSession.Mode[] {APPROX, null, EMPTY}, false));
            NullPointerException e = assertThrows(NullPointerException.class, () -> s.search(null, empty, false));
            assertEquals("strings", e.getMessage());
            e = assertThrows(NullPointerException.class, () -> s.search(new String[3], null, false));
            assertEquals("modes", e.getMessage());
            e = assertThrows(NullPointerException.class, () -> s.assess(null, empty));
            assertEquals("strings", e.getMessage());
            e = assertThrows(NullPointerException.class, () -> s.crossCount(new String[3], null, null, null, 10, false));
            assertEquals("modes", e.getMessage());
            assertNull(s.assess(new String[2], empty));
        }
    }

    @Test
    void resultsOutliveTheNextSearchAndTheSession() throws Exception {
        String target = wordRecords().get(10)[0];
        DastSession s = words();
        DastSession.Mode[] modes = {APPROX, EMPTY, EMPTY};
        DastResult first = s.search(new String[] {target, null, null}, modes, false);
        List<String> before = suggestionNames(first);
        assertFalse(before.isEmpty());
        DastResult second = s.search(new String[] {wordRecords().get(20)[0], null, null}, modes, false);
        assertEquals(before, suggestionNames(first));
        // The cached result is the last search's; the second take finds none.
        DastResult cached = s.getCachedResult();
        assertEquals(suggestionNames(second), suggestionNames(cached));
        RuntimeException e = assertThrows(RuntimeException.class, s::getCachedResult);
        assertEquals("DastSession.getCachedResult: No object returned", e.getMessage());
        s.close();
        assertEquals(before, suggestionNames(first));
        assertEquals(suggestionNames(second), suggestionNames(cached));
        first.close();
        second.close();
        cached.close();  // owned: freed here (a leak or a double free shows under the sanitizer)
    }

    @Test
    void cachedResultAndSuggest() {
        try (DastSession s = words()) {
            assertEquals(0, s.clearCachedResult());
            assertEquals(0, s.clearCachedResult());
            assertThrows(RuntimeException.class, s::getCachedResult);
            DastResult r = s.search(new String[] {"a*", null, null}, new DastSession.Mode[] {DastSession.Mode.COMPLETE, EMPTY, EMPTY}, false);
            DastResult copy = s.suggest(false, null, 0, -1);
            assertEquals(suggestionNames(r), suggestionNames(copy));
            r.close();
            copy.close();
            try (DastResult empty = s.result()) {
                assertEquals(0, empty.getNumSuggs());
                assertEquals(3, empty.getNumFields());
            }
        }
    }

    @Test
    void otherResultMakers() throws Exception {
        String target = wordRecords().get(7)[0];
        try (DastSession s = words()) {
            try (DastResult r = s.updateResult("name", target, EXACT)) {
                assertTrue(r.getNumAltsField(0) > 0);
            }
            try (DastResult r = s.generateSample("reversed")) {
                assertEquals(3, r.getNumFields());
            }
            RuntimeException e = assertThrows(RuntimeException.class, () -> s.generateSample("nope"));
            assertEquals("DastSession.generateSample: No object returned", e.getMessage());
            e = assertThrows(RuntimeException.class, () -> s.updateResult("nope", "x", EXACT));
            assertEquals("DastSession.updateResult: No object returned", e.getMessage());
            try (DastResult r = s.search(new String[] {target, null, null}, new DastSession.Mode[] {EXACT, EMPTY, EMPTY}, true)) {
                assertEquals(0, s.transformRes(r));
                assertEquals(target + "/255", suggestionNames(r).get(0));
            }
            NullPointerException n = assertThrows(NullPointerException.class, () -> s.transformRes(null));
            assertEquals("res", n.getMessage());
            DastResult closed = s.result();
            closed.close();
            assertThrows(RuntimeException.class, () -> s.transformRes(closed));
            e = assertThrows(RuntimeException.class, () -> s.persistResult("nope"));
            assertEquals("DastSession.persistResult: Negative value returned", e.getMessage());
            assertEquals(0, s.persistResult("name"));
            assertThrows(RuntimeException.class, () -> s.copyResult("name", "name"));
            n = assertThrows(NullPointerException.class, () -> s.copyResult("name", null));
            assertEquals("fieldTo", n.getMessage());
            s.assess(new String[] {target, null, null}, new DastSession.Mode[] {EXACT, EMPTY, EMPTY}).close();
        }
    }

    /** Sessions on one base search on two threads at once, each as it does alone. */
    @Test
    void sessionsOfOneBaseOnTwoThreads() throws Exception {
        List<String[]> records = wordRecords();
        try (DastBase base = loadBase("words", "NAME", "REVERSED", "KEY")) {
            String config = Files.readString(Path.of(dataDir(), "de.words.ses"));
            DastSession[] sessions = new DastSession[2];
            List<List<String>> alone = new ArrayList<>();
            for (int t = 0; t < 2; t++) {
                sessions[t] = new DastSession();
                sessions[t].createInstance(base);
                assertEquals(0, sessions[t].configSession(config, null));
            }
            for (int q = 0; q < 40; q++) {
                try (DastResult r = sessions[0].search(new String[] {misspell(records.get(q)[0]), null, null},
                        new DastSession.Mode[] {APPROX, EMPTY, EMPTY}, false)) {
                    alone.add(suggestionNames(r));
                }
            }
            List<List<List<String>>> got = new ArrayList<>();
            Thread[] threads = new Thread[2];
            for (int t = 0; t < 2; t++) {
                List<List<String>> mine = new ArrayList<>();
                got.add(mine);
                DastSession s = sessions[t];
                threads[t] = new Thread(() -> {
                    for (int q = 0; q < 40; q++) {
                        try (DastResult r = s.search(new String[] {misspell(records.get(q)[0]), null, null},
                                new DastSession.Mode[] {APPROX, EMPTY, EMPTY}, false)) {
                            mine.add(suggestionNames(r));
                        }
                    }
                });
                threads[t].start();
            }
            for (Thread t : threads) {
                t.join();
            }
            assertEquals(alone, got.get(0));
            assertEquals(alone, got.get(1));
            for (DastSession s : sessions) {
                s.close();
            }
        }
    }

    @Test
    void cloneOwnsItsSession() throws Exception {
        String target = wordRecords().get(3)[0];
        DastSession s = words();
        DastSession c = s.clone();
        s.close();
        try (DastResult r = c.search(new String[] {target, null, null}, new DastSession.Mode[] {EXACT, EMPTY, EMPTY}, false)) {
            assertEquals(target + "/255", suggestionNames(r).get(0));
        }
        c.close();
    }

    @Test
    void createInstanceRefusesANullBase() {
        DastSession s = new DastSession();
        NullPointerException e = assertThrows(NullPointerException.class, () -> s.createInstance(null));
        assertEquals("base", e.getMessage());
        RuntimeException r = assertThrows(RuntimeException.class, () -> s.getNumRecords());
        assertEquals("DastSession.getNumRecords: object is closed or invalid", r.getMessage());
    }

    @Test
    void rowsOfAList() throws Exception {
        try (DastSession s = words()) {
            try (DastResult r = s.getRow("1|3|5", false, null, -1, -1, null)) {
                assertEquals(3, r.getNumSuggs());
                for (int i = 0; i < 3; i++) {
                    try (DastSuggestion g = r.getSugg(i)) {
                        assertEquals(255, g.getQuality());
                    }
                }
            }
            try (DastResult r = s.getRow(null, false, null, -1, -1, null)) {
                assertEquals(wordRecords().size(), r.getNumSuggs());
            }
            try (DastResult r = s.getRow("2-4", true, null, -1, -1, DastSession.Mode.EMPTY)) {
                assertEquals(3, r.getNumSuggs());
            }
            // Bounds at the ends of int, counted back from the end in reverse: no overflow, a clamped range.
            int[][] bounds = {{Integer.MIN_VALUE, Integer.MIN_VALUE, 0}, {Integer.MAX_VALUE, Integer.MIN_VALUE, 0},
                {Integer.MIN_VALUE, Integer.MAX_VALUE, 3}, {0, Integer.MIN_VALUE, 0}};
            for (int[] b : bounds) {
                try (DastResult r = s.getRow("2-4", true, null, b[0], b[1], null)) {
                    assertEquals(b[2], r.getNumSuggs(), java.util.Arrays.toString(b));
                }
            }
        }
    }

    @Test
    void reshapeAndTotals() {
        try (DastSession s = words()) {
            assertEquals(200, s.reshapeQuality("name", 200, false));
            RuntimeException e = assertThrows(RuntimeException.class, () -> s.reshapeQuality("nope", 200, false));
            assertEquals("DastSession.reshapeQuality: Negative value returned", e.getMessage());
            e = assertThrows(RuntimeException.class, () -> s.getTotalCountByIdx(3, "x"));
            assertEquals("DastSession.getTotalCountByIdx: Negative value returned", e.getMessage());
            e = assertThrows(RuntimeException.class, () -> s.getTotalCount("nope", "x"));
            assertEquals("DastSession.getTotalCount: Negative value returned", e.getMessage());
            assertTrue(s.getSummary().contains("."));
        }
    }

    /** Runs sqlite3 over the count base's records: each output line split at TABs. */
    static List<String[]> sqlite(String sql) throws Exception {
        Path tsv = Path.of(dataDir(), "count.tsv");
        ProcessBuilder pb = new ProcessBuilder("sqlite3", ":memory:", "-cmd",
                "CREATE TABLE t(word TEXT, kind TEXT);", "-cmd", ".mode tabs",
                "-cmd", ".import " + tsv + " t", sql);
        pb.redirectErrorStream(true);
        Process p = pb.start();
        String out = new String(p.getInputStream().readAllBytes(), java.nio.charset.StandardCharsets.UTF_8);
        assertEquals(0, p.waitFor(), out);
        List<String[]> rows = new ArrayList<>();
        for (String line : out.split("\n")) {
            if (!line.isEmpty()) {
                rows.add(line.split("\t", -1));
            }
        }
        return rows;
    }

    @Test
    void countsAgreeWithSqlite() throws Exception {
        try (DastSession s = counts()) {
            List<String[]> words = sqlite("SELECT word, COUNT(*) FROM t GROUP BY word ORDER BY word LIMIT 17;");
            List<String[]> kinds = sqlite("SELECT kind, COUNT(*) FROM t GROUP BY kind ORDER BY kind;");
            assertEquals(17, words.size());
            assertEquals(3, kinds.size());
            for (String[] w : words) {
                assertEquals(Integer.parseInt(w[1]), s.getTotalCount("word", w[0]), w[0]);
            }
            for (String[] k : kinds) {
                assertEquals(Integer.parseInt(k[1]), s.getTotalCount("kind", k[0]), k[0]);
                assertEquals(Integer.parseInt(k[1]), s.getTotalCountByIdx(1, k[0]), k[0]);
            }
            assertEquals(0, s.getTotalCount("kind", "zz"));

            // Counted by frequency: the GROUP BY counts, largest first.
            List<String[]> groups = sqlite("SELECT kind, COUNT(*) AS n FROM t GROUP BY kind ORDER BY n DESC, kind;");
            try (DastResult r = s.count("kind", "", EXACT, true, false, false, null, null, true, false, false, false, 0,
                    false, -1, -1, -1)) {
                List<String> got = new ArrayList<>();
                for (int i = 0; i < r.getNumAltsField(1); i++) {
                    try (DastCandidate c = r.getAltField(1, i)) {
                        got.add(c.getRep() + "=" + c.getNumHits());
                    }
                }
                List<String> want = new ArrayList<>();
                for (String[] g : groups) {
                    want.add(g[0] + "=" + g[1]);
                }
                assertEquals(want, got);
            }
            RuntimeException e = assertThrows(RuntimeException.class, () -> s.count("kind", "", EXACT, true, false,
                    false, "FOO", "word", false, false, false, false, 0, false, -1, -1, -1));
            assertEquals("DastSession.count: No object returned", e.getMessage());
            // Without a related field the relation is not used.
            s.count("kind", "", EXACT, true, false, false, "FOO", null, false, false, false, false, 0, false, -1, -1, -1)
                    .close();
            NullPointerException n = assertThrows(NullPointerException.class, () -> s.count("kind", null, EXACT, true,
                    false, false, null, null, false, false, false, false, 0, false, -1, -1, -1));
            assertEquals("query", n.getMessage());
        }
    }

    @Test
    void crossCountRefusesShortFlagArrays() {
        try (DastSession s = counts()) {
            String[] q = {"", ""};
            DastSession.Mode[] m = {EMPTY, EMPTY};
            s.crossCount(q, m, null, null, 10, false).close();
            s.crossCount(q, m, new boolean[2], new boolean[] {true, false}, 10, true).close();
            assertThrows(RuntimeException.class, () -> s.crossCount(q, m, new boolean[1], null, 10, false));
            assertThrows(RuntimeException.class, () -> s.crossCount(q, m, null, new boolean[0], 10, false));
            assertNull(s.crossCount(new String[1], m, null, null, 10, false));
        }
    }
}
