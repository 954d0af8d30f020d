package com.tallimar.rin;

import static org.junit.jupiter.api.Assertions.*;

import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashSet;
import java.util.List;
import java.util.Map;
import java.util.Random;
import java.util.Set;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

class TeraWordTest {
    static final TeraEval.Model RAW = TeraEval.Model.RAW;
    static final int INSERT_PREFIX = 4096, INSERT_SUFFIX = 8192, DELETE_PREFIX = 16384, DELETE_SUFFIX = 32768;
    static final int EDIT_SEQ = 1024, DECOMPOSE = 2048;

    /** A UTF-8 map folding upper case: the letters a to z stay distinct. */
    static TeraMap map() {
        try (TeraMapConfig c = new TeraMapConfig()) {
            c.createInstance("utf-8");
            c.mapUpper();
            return c.compile();
        }
    }

    /** A code-page map of the letters a to z whose blank is the word separator. */
    static TeraMap separatorMap() {
        try (TeraMapConfig c = new TeraMapConfig()) {
            c.createInstance("iso-8859-1");
            c.setTokens("a-z");
            assertEquals(0, c.mapSpecials("[", "]", "?", "*", " ", ""));
            return c.compile();
        }
    }

    /** Runs a command without the sanitizer runtime the tests preload, feeding input; its standard output. */
    static String tool(String input, String... command) throws Exception {
        ProcessBuilder pb = new ProcessBuilder(command);
        Map<String, String> env = pb.environment();
        env.remove("LD_PRELOAD");
        env.remove("ASAN_OPTIONS");
        pb.redirectError(ProcessBuilder.Redirect.INHERIT);
        Process p = pb.start();
        Thread feeder = new Thread(() -> {
            try (var out = p.getOutputStream()) {
                out.write(input.getBytes(StandardCharsets.UTF_8));
            } catch (java.io.IOException ignored) {
            }
        });
        feeder.start();
        String out = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        feeder.join();
        assertEquals(0, p.waitFor(), String.join(" ", command));
        return out;
    }

    /** The lower-case ASCII words of the system word list. */
    static List<String> dictionaryWords() throws Exception {
        Path dict = Path.of("/usr/share/dict/american-english");
        assertTrue(Files.exists(dict), "word list missing: " + dict);
        List<String> words = new ArrayList<>();
        Set<String> seen = new HashSet<>();
        for (String w : Files.readAllLines(dict, StandardCharsets.UTF_8)) {
            if (w.matches("[a-z]+") && seen.add(w)) {
                words.add(w);
            }
        }
        assertTrue(words.size() > 20000, "words: " + words.size());
        return words;
    }

    static String randomWord(Random rnd, int min, int max) {
        int n = min + rnd.nextInt(max - min + 1);
        StringBuilder b = new StringBuilder();
        for (int i = 0; i < n; i++) {
            b.append((char) ('a' + rnd.nextInt(6)));  // a small alphabet gives close pairs
        }
        return b.toString();
    }

    static TeraWord word(String query, TeraMap map) {
        TeraWord w = new TeraWord();
        w.createInstance(query, map);
        return w;
    }

    @Test
    void levenshteinEqualsAnIndependentImplementation() throws Exception {
        Random rnd = new Random(114);
        List<String[]> pairs = new ArrayList<>();
        StringBuilder input = new StringBuilder();
        for (int i = 0; i < 1000; i++) {
            String a = randomWord(rnd, 1, 14), b = randomWord(rnd, 1, 14);
            pairs.add(new String[] {a, b});
            input.append(a).append('\t').append(b).append('\n');
        }
        String out = tool(input.toString(), "/usr/bin/python3", "-c",
            "import sys, Levenshtein\n"
                + "for line in sys.stdin:\n"
                + "    a, b = line.rstrip('\\n').split('\\t')\n"
                + "    print(Levenshtein.distance(a, b))\n");
        String[] expected = out.trim().split("\n");
        assertEquals(1000, expected.length);
        try (TeraMap map = map()) {
            for (int i = 0; i < pairs.size(); i++) {
                try (TeraWord w = word(pairs.get(i)[0], map)) {
                    // The raw model rates 255 minus the distance.
                    int d = 255 - w.leven(pairs.get(i)[1], 0, RAW);
                    assertEquals(Integer.parseInt(expected[i]), d, Arrays.toString(pairs.get(i)));
                }
            }
        }
    }

    @Test
    void comparisonsPassNegativeValuesAndCheckTheirArguments() {
        try (TeraMap map = map(); TeraWord w = word("abcd", map)) {
            assertEquals(4, w.tokenLength());
            assertEquals(255, w.leven("abcd", 0, TeraEval.Model.MAXIMUM));
            assertEquals(255, w.lcs("abcd", 0, TeraEval.Model.MAXIMUM));
            // Refused options give the kernel's -1 without an exception.
            assertEquals(-1, w.leven("abcd", INSERT_PREFIX | DELETE_SUFFIX, RAW));
            assertTrue(w.bigrams("abcd", 0) >= 0);
            assertEquals("string", assertThrows(NullPointerException.class, () -> w.leven(null, 0, RAW)).getMessage());
            assertEquals("jmodel", assertThrows(NullPointerException.class, () -> w.scan("abcd", 0, null)).getMessage());
            assertEquals("str", assertThrows(NullPointerException.class, () -> w.bigrams(null, 0)).getMessage());
            assertEquals("====", w.levenMark("abcd", EDIT_SEQ));
            assertNotNull(w.subwordMark("abcd", 0));
            assertTrue(w.measureSpeed() >= 0);
            assertEquals(5, w.getNumCommon());
            assertEquals(17, w.getNumOptions());
        }
        TeraWord none = new TeraWord();
        assertEquals(5, none.getNumCommon());
        assertEquals(17, none.getNumOptions());
        RuntimeException closed = assertThrows(RuntimeException.class, none::tokenLength);
        assertEquals("TeraWord.tokenLength: object is closed or invalid", closed.getMessage());
    }

    @Test
    void theWordOutlivesItsClosedMap() {
        TeraMap map = map();
        TeraWord w = word("abcd", map);
        map.close();
        assertEquals(254, w.leven("abce", 0, RAW));
        w.close();
        TeraWord noMap = new TeraWord();
        assertEquals("map", assertThrows(NullPointerException.class, () -> noMap.createInstance("abc", null)).getMessage());
        assertEquals("query", assertThrows(NullPointerException.class, () -> noMap.createInstance(null, null)).getMessage());
    }

    @Test
    void wordMatchRatesAndCutsTheText() {
        try (TeraMap map = map(); TeraWord w = word("abcd", map)) {
            TeraWord.MatchResult m = w.wordMatch("abce", 0);
            assertEquals(3, m.matchValue);
            assertEquals(191, m.quality);
            assertNull(m.editSequence);
            assertNull(m.prefix);
            for (String text : new String[] {"xx abce yy", "abce", "zabcdz q"}) {
                TeraWord.MatchResult d = w.wordMatch(text, DECOMPOSE | EDIT_SEQ);
                assertNotNull(d.editSequence);
                assertEquals(text, d.prefix + d.infix + d.suffix, text);
            }
            TeraWord.MatchResult empty = w.wordMatch("", EDIT_SEQ);
            assertEquals(0, empty.from);
            assertEquals(0, empty.to);
            assertEquals(0, empty.matchValue);
            assertEquals(0, empty.quality);
            assertEquals("", empty.editSequence);
            assertEquals("text", assertThrows(NullPointerException.class, () -> w.wordMatch(null, 0)).getMessage());
        }
        try (TeraMap map = map(); TeraWord blank = word("", map)) {
            RuntimeException e = assertThrows(RuntimeException.class, () -> blank.wordMatch("abc", 0));
            assertEquals("word match not possible with empty token string", e.getMessage());
        }
    }

    @Test
    void localizeResultRefusesContradictoryOptions() {
        try (TeraMap map = map(); TeraWord w = word("abcd", map)) {
            TeraWord.Result r = w.localizeResult("xxabcdyy", DECOMPOSE | EDIT_SEQ | DELETE_PREFIX | DELETE_SUFFIX);
            assertEquals("xxabcdyy", r.inputPrefix + r.inputMatch + r.inputSuffix);
            assertEquals("abcd", r.inputMatch);
            assertNotNull(r.editSeq);
            for (int options : new int[] {INSERT_PREFIX | DELETE_SUFFIX, INSERT_SUFFIX | DELETE_PREFIX}) {
                RuntimeException e = assertThrows(RuntimeException.class, () -> w.localizeResult("abcd", options));
                assertEquals("TeraWord.localizeResult: No object returned", e.getMessage());
            }
        }
    }

    @Test
    void timedCallsOpenAndCloseOneSectionEach() {
        ReporterTest.Recorder rec = new ReporterTest.Recorder();
        AceReporter before = AceReporter.getDefaultReporter();
        try (TeraMap map = map(); TeraWord w = word("abcd", map); AceReporter r = AceReporter.factory(rec, false)) {
            r.setAsDefault();
            QVTimeAnalysis.switchState(1, 0);
            QVUtils.setTrace("PRINT_TIME_ANALYSIS", 1);
            int start = rec.lines.size();
            w.leven("abce", 0, RAW);
            assertThrows(NullPointerException.class, () -> w.leven(null, 0, RAW));
            QVUtils.setTrace("PRINT_TIME_ANALYSIS", 0);
            QVTimeAnalysis.switchState(0, 0);
            List<String> sections = new ArrayList<>();
            for (String line : rec.lines.subList(start, rec.lines.size())) {
                if (line.contains("time_analysis_message")) {
                    sections.add(line.trim());
                }
            }
            String open = "<time_analysis_message message=\"Java_com_tallimar_rin_TeraWord_leven:105\" type=\"open\" />";
            String close = "<time_analysis_message message=\"---END---\" type=\"close\" />";
            assertEquals(List.of(open, close, open, close), sections);
        } finally {
            QVUtils.setTrace("PRINT_TIME_ANALYSIS", 0);
            QVTimeAnalysis.switchState(0, 0);
            QVTimeAnalysis.reset(0);
            before.setAsDefault();
            before.close();
        }
    }
    static TeraWords words(String[] queries, TeraMap map) {
        TeraWords w = new TeraWords();
        w.createInstance(queries, map, false);
        return w;
    }

    @Test
    void phraseAssignmentsAreOptimal() throws Exception {
        // For each case: the qualities of every string against every word
        // (leven's valueArray) and the words phrase assigns. The quality of
        // that assignment must equal the optimum scipy finds.
        Random rnd = new Random(1140);
        StringBuilder input = new StringBuilder();
        List<Integer> totals = new ArrayList<>();
        try (TeraMap map = map()) {
            for (int c = 0; c < 200; c++) {
                String[] ws = new String[2 + rnd.nextInt(4)];
                for (int i = 0; i < ws.length; i++) {
                    ws[i] = randomWord(rnd, 2, 8);
                }
                String[] strings = new String[1 + rnd.nextInt(6)];
                for (int i = 0; i < strings.length; i++) {
                    strings[i] = randomWord(rnd, 2, 8);
                }
                try (TeraWords list = words(ws, map)) {
                    TeraWords.Result p = list.phrase(strings, TeraEval.Model.MAXIMUM.cEnum, false, 0);
                    assertEquals(strings.length, p.valueArray.length);
                    int total = 0, unassigned = 0;
                    Set<Integer> used = new HashSet<>();
                    StringBuilder rows = new StringBuilder();
                    for (int i = 0; i < strings.length; i++) {
                        int[] q = list.leven(strings[i], 0, TeraEval.Model.MAXIMUM.cEnum).valueArray;
                        assertEquals(ws.length, q.length);
                        int mate = p.valueArray[i];
                        if (mate < 0) {
                            unassigned++;
                        } else {
                            assertTrue(used.add(mate), "word assigned twice");
                            total += q[mate];
                        }
                        for (int v : q) {
                            rows.append(v).append(' ');
                        }
                        rows.append(';');
                    }
                    assertEquals(Math.max(0, strings.length - ws.length), unassigned);
                    totals.add(total);
                    input.append(rows).append('\n');
                }
            }
        }
        String out = tool(input.toString(), "/usr/bin/python3", "-c",
            "import sys\n"
                + "import numpy as np\n"
                + "from scipy.optimize import linear_sum_assignment\n"
                + "for line in sys.stdin:\n"
                + "    m = np.array([[int(v) for v in r.split()] for r in line.strip().split(';') if r.strip()])\n"
                + "    r, c = linear_sum_assignment(m, maximize=True)\n"
                + "    print(int(m[r, c].sum()))\n");
        String[] expected = out.trim().split("\n");
        assertEquals(200, expected.length);
        for (int i = 0; i < expected.length; i++) {
            assertEquals(Integer.parseInt(expected[i]), totals.get(i), "case " + i);
        }
    }

    @Test
    void wordListsOfEveryShape() {
        try (TeraMap map = map()) {
            try (TeraWords three = words(new String[] {"alpha", "beta", "gamma"}, map)) {
                TeraWords.Result r = three.leven("beta", 0, TeraEval.Model.MAXIMUM.cEnum);
                assertEquals(3, r.valueArray.length);
                assertEquals(255, r.optValue);
                assertEquals(1, r.optIndex);
                TeraWords.Result p = three.phrase(new String[] {"gamma", "alpha", "beta", "delta"},
                    TeraEval.Model.MAXIMUM.cEnum, false, 0);
                assertEquals(4, p.valueArray.length);
                assertEquals(1, Arrays.stream(p.valueArray).filter(v -> v == -1).count());
                assertArrayEquals(new int[] {2, 0, 1}, Arrays.copyOf(p.valueArray, 3));
                assertEquals("strings[1]", assertThrows(NullPointerException.class,
                    () -> three.phrase(new String[] {"a", null}, 10, false, 0)).getMessage());
                assertEquals("strings", assertThrows(NullPointerException.class,
                    () -> three.phrase(null, 10, false, 0)).getMessage());
            }
            try (TeraWords empty = words(new String[0], map)) {
                for (TeraWords.Result r : new TeraWords.Result[] {empty.count("abc", 0, 10), empty.lcs("abc", 0, 10),
                         empty.leven("abc", 0, 10)}) {
                    assertEquals(-1, r.optValue);
                    assertEquals(-1, r.optIndex);
                    assertEquals(0, r.valueArray.length);
                }
            }
            StringBuilder text = new StringBuilder();
            for (int i = 0; i < 300; i++) {
                text.append(i == 0 ? "" : " ").append("w").append((char) ('a' + i % 26)).append((char) ('a' + i / 26));
            }
            try (TeraMap globs = separatorMap(); TeraWords many = new TeraWords()) {
                many.altCreateInstance(text.toString(), globs, false);
                assertEquals(256, many.count("wa", 0, 10).valueArray.length);
            }
            TeraWords bad = new TeraWords();
            assertEquals("queries[1]", assertThrows(NullPointerException.class,
                () -> bad.createInstance(new String[] {"a", null}, map, false)).getMessage());
            assertEquals("map", assertThrows(NullPointerException.class,
                () -> bad.createInstance(new String[] {"a"}, null, false)).getMessage());
            bad.close();
        }
        // The list keeps its map alive.
        TeraMap map = map();
        try (TeraWords list = words(new String[] {"abc"}, map)) {
            map.close();
            assertEquals(255, list.leven("abc", 0, 10).optValue);
        }
    }
}
