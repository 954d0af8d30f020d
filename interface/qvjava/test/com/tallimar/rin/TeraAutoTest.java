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
import java.util.TreeSet;
import java.util.stream.Collectors;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

class TeraAutoTest {
    static final Path WAMERICAN = Path.of("/usr/share/dict/american-english");

    private static TeraMap identity;

    /** The identity map of the default token set: ASCII maps to itself. */
    static synchronized TeraMap identityMap() {
        if (identity == null) {
            try (TeraMapConfig c = new TeraMapConfig()) {
                c.createInstance("utf-8");
                c.setTokens("");
                identity = c.compile();
            }
        }
        return identity;
    }

    static TeraAuto fromStrings(String... strings) throws Exception {
        return TeraAuto.fromStringArray(strings, identityMap(), null, null);
    }

    /** The candidate strings of a result, every group. */
    static Set<String> strings(TeraResult r) {
        Set<String> out = new TreeSet<>();
        for (TeraCandGroup g = r.getFirstGroup(); g != null; g = g.getNext()) {
            for (TeraCand c = g.getFirstCand(); c != null; c = c.getNext()) {
                out.add(c.represent());
            }
        }
        return out;
    }

    static List<String> lowerAsciiWords() throws Exception {
        return Files.readAllLines(WAMERICAN, StandardCharsets.UTF_8).stream()
                .filter(w -> w.matches("[a-z]+"))
                .distinct()
                .sorted()
                .collect(Collectors.toList());
    }

    @Test
    void infosFollowTheArrayOrder() throws Exception {
        try (TeraAuto a = fromStrings("alpha", "beta")) {
            assertArrayEquals(new int[] {0}, a.getInfos("alpha"));
            assertArrayEquals(new int[] {1}, a.getInfos("beta"));
            assertArrayEquals(new int[0], a.getInfos("gamma"));
            assertTrue(a.getNumPaths() >= 2);
            assertTrue(a.getCapacity() > 0);
            assertEquals("string", assertThrows(NullPointerException.class, () -> a.getInfos(null)).getMessage());
        }
    }

    @Test
    void exactIntervalAndScanOfSeparators() throws Exception {
        try (TeraAuto a = fromStrings("prea", "preb", "prec", "pred", "pree", "other")) {
            try (TeraResult none = a.exact("nosuch", false)) {
                assertNull(none.getFirstGroup());
                assertEquals(0, none.numCands());
            }
            try (TeraAuto twice = fromStrings("same", "other", "same"); TeraResult r = twice.exact("same", false)) {
                // One entry of two infos: a candidate with its info list.
                TeraCand c = r.getFirstGroup().getFirstCand();
                assertArrayEquals(new int[] {0, 2}, java.util.Arrays.stream(c.getInfos()).sorted().toArray());
                assertEquals(2, c.getEntry());
            }
            try (TeraResult one = a.exact("preb", false)) {
                assertEquals(Set.of("preb"), strings(one));
                assertEquals(255, one.getFirstGroup().getValue());
            }
            try (TeraResult ids = a.interval("pre", 8, 10, false)) {
                // Unresolved and without strings the candidates hold entry
                // numbers only, the numbers getEntry reads back.
                assertEquals(5, ids.numCands());
                Set<String> named = new TreeSet<>();
                for (TeraCandGroup g = ids.getFirstGroup(); g != null; g = g.getNext()) {
                    for (TeraCand c = g.getFirstCand(); c != null; c = c.getNext()) {
                        assertEquals("%%%UNDEF%%%", c.represent());
                        named.add(a.getEntry(c.getEntry()));
                    }
                }
                assertEquals(Set.of("prea", "preb", "prec", "pred", "pree"), named);
            }
            try (TeraResult resolved = a.interval("pre", 0, 10, false)) {
                // Resolved, they carry the entries' infos (the array indexes).
                Set<Integer> infos = new TreeSet<>();
                for (TeraCandGroup g = resolved.getFirstGroup(); g != null; g = g.getNext()) {
                    for (TeraCand c = g.getFirstCand(); c != null; c = c.getNext()) {
                        for (int i : c.getInfos()) {
                            infos.add(i);
                        }
                    }
                }
                assertEquals(Set.of(0, 1, 2, 3, 4), infos);
            }
            try (TeraResult r = a.interval("pre", 0, 3, true)) {
                assertTrue(r.numCands() <= 3 && r.numCands() > 0, "" + r.numCands());
                for (TeraCandGroup g = r.getFirstGroup(); g != null; g = g.getNext()) {
                    assertEquals(255, g.getValue());
                }
            }
            RuntimeException e = assertThrows(RuntimeException.class,
                    () -> a.scan("   ", 0, 128, 10, 255, 1, TeraEval.Model.MAXIMUM));
            assertEquals("TeraAuto.scan: No object returned", e.getMessage());
            e = assertThrows(RuntimeException.class, () -> a.scan("", 0, 128, 10, 255, 1, null));
            assertEquals("TeraAuto.scan: No object returned", e.getMessage());
        }
    }

    @Test
    void completeIsCappedAtTenThousand() throws Exception {
        // The plain word list holds just over 10000 words beginning with s.
        List<String> list = Files.readAllLines(WAMERICAN, StandardCharsets.UTF_8);
        try (TeraAuto a = TeraAuto.fromStringArray(list.toArray(new String[0]), identityMap(), null, null)) {
            long more = list.stream().filter(w -> w.startsWith("s")).count();
            assertTrue(more > 10000, "" + more);
            String[] all = a.complete("s", 20000);
            assertEquals(10000, all.length);
            for (String s : all) {
                assertTrue(s.startsWith("s"), s);
            }
            assertEquals(1, a.complete("s", 0).length);
            assertEquals(1, a.complete("s", -5).length);
            assertEquals(0, a.complete("zzzzqqq", 10).length);
            // A proper prefix that is no entry completes too.
            assertFalse(list.contains("preac"));
            Set<String> preac = new HashSet<>(Arrays.asList(a.complete("preac", 100)));
            assertEquals(list.stream().filter(w -> w.startsWith("preac")).collect(Collectors.toSet()), preac);
        }
    }

    @Test
    void persistenceAndRefusals(@TempDir Path dir) throws Exception {
        try (TeraAuto a = fromStrings("house", "keeper", "housekeeping")) {
            Path dumped = dir.resolve("a.auto");
            assertEquals(0, a.dump(dumped.toString(), null));
            Path buffered = dir.resolve("b.auto");
            Files.write(buffered, a.toBuffer());
            TeraIndexTest.assertSameBytes(dumped, buffered);
            try (TeraAuto back = TeraAuto.fromBuffer(a.toBuffer()); TeraAuto file = TeraAuto.factory(dumped.toString());
                    TeraAuto loaded = new TeraAuto()) {
                assertArrayEquals(new int[] {2}, back.getInfos("housekeeping"));
                assertArrayEquals(new int[] {1}, file.getInfos("keeper"));
                loaded.createInstance(identityMap());
                assertTrue(loaded.load(dumped.toString(), true) >= 0);
                assertArrayEquals(new int[] {0}, loaded.getInfos("house"));
                assertEquals(0, loaded.print(null));
            }
        }
        try (TeraIndex t = new TeraIndex()) {
            t.createInstance();
            t.listMake(new String[] {"a"}, false, null);
            Path index = dir.resolve("index.tidx");
            t.dump(index.toString(), null);
            RuntimeException e = assertThrows(RuntimeException.class, () -> TeraAuto.factory(index.toString()));
            assertEquals("TeraAuto.factory: No object returned", e.getMessage());
        }
        RuntimeException e = assertThrows(RuntimeException.class, () -> TeraAuto.fromBuffer(new byte[] {1, 2, 3, 4}));
        assertEquals("TeraAuto.fromBuffer: No object returned", e.getMessage());
        assertEquals("buffer", assertThrows(NullPointerException.class, () -> TeraAuto.fromBuffer(null)).getMessage());
        assertEquals("strings", assertThrows(NullPointerException.class,
                                        () -> TeraAuto.fromStringArray(null, identityMap(), null, null))
                                        .getMessage());
        assertEquals("cfg", assertThrows(NullPointerException.class,
                                    () -> TeraAuto.fromStringArray(new String[] {"a"}, null, null, null))
                                    .getMessage());
        assertEquals("map", assertThrows(NullPointerException.class, () -> new TeraAuto().createInstance(null))
                                    .getMessage());
    }

    @Test
    void makeReadsATeraListWithTheDefaultMap(@TempDir Path dir) throws Exception {
        Path list = dir.resolve("w.tera");
        Files.writeString(list, "0000000a\tcat\n0000000b\tdog\n");
        try (TeraAuto a = new TeraAuto(); TeraIndex names = new TeraIndex()) {
            a.createInstance(identityMap());
            assertTrue(a.make(list.toString(), null, null, 16, 0) >= 2);
            assertArrayEquals(new int[] {11}, a.getInfos("dog"));
            Path missing = dir.resolve("missing.tera");
            RuntimeException e = assertThrows(RuntimeException.class, () -> a.make(missing.toString(), null, null, 16, 0));
            assertEquals("File not found: " + missing, e.getMessage());
            names.createInstance();
            names.listMake(new String[] {"red", "green"}, true, null);
            try (TeraAuto fromIndex = TeraAuto.fromTeraIndex(names, identityMap(), null, null)) {
                assertArrayEquals(new int[] {1}, fromIndex.getInfos("green"));
            }
            assertEquals("tindex", assertThrows(NullPointerException.class,
                                           () -> TeraAuto.fromTeraIndex(null, identityMap(), null, null))
                                           .getMessage());
        }
    }

    /** Up to three random edits of a word, from lower-case letters. */
    static String misspell(String w, Random rnd) {
        StringBuilder b = new StringBuilder(w);
        int edits = 1 + rnd.nextInt(3);
        for (int i = 0; i < edits; i++) {
            int p = rnd.nextInt(b.length() + 1);
            char x = (char) ('a' + rnd.nextInt(26));
            switch (rnd.nextInt(3)) {
                case 0:
                    if (b.length() > 1 && p < b.length()) {
                        b.deleteCharAt(p);
                    }
                    break;
                case 1:
                    b.insert(p, x);
                    break;
                default:
                    if (p < b.length()) {
                        b.setCharAt(p, x);
                    }
            }
        }
        return b.toString();
    }

    @Test
    void recallWithinTwoEditsEqualsTheLevenshteinNeighbours(@TempDir Path dir) throws Exception {
        List<String> words = lowerAsciiWords();
        Random rnd = new Random(113);
        List<String> queries = new ArrayList<>();
        while (queries.size() < 200) {
            String q = misspell(words.get(rnd.nextInt(words.size())), rnd);
            // One-letter queries are left out: for them the recall finds the
            // exact entry only.
            if (q.length() >= 2) {
                queries.add(q);
            }
        }
        Path wf = dir.resolve("words.txt");
        Path qf = dir.resolve("queries.txt");
        Files.write(wf, words);
        Files.write(qf, queries);
        Process p = new ProcessBuilder("/usr/bin/python3", "-c",
                // Only words within two letters of the query's length can be
                // within two edits of it.
                "import sys, Levenshtein\n"
                        + "by_len = {}\n"
                        + "for w in open(sys.argv[1]).read().split():\n"
                        + "    by_len.setdefault(len(w), []).append(w)\n"
                        + "for q in open(sys.argv[2]).read().split():\n"
                        + "    near = [w for n in range(len(q) - 2, len(q) + 3) for w in by_len.get(n, ())]\n"
                        + "    print(' '.join(sorted(w for w in near if Levenshtein.distance(q, w) <= 2)))\n",
                wf.toString(), qf.toString())
                            .redirectOutput(dir.resolve("py.out").toFile())
                            .redirectError(dir.resolve("py.err").toFile())
                            .start();
        // The recall runs while the independent search does.
        List<String> got = new ArrayList<>();
        try (TeraAuto a = TeraAuto.fromStringArray(words.toArray(new String[0]), identityMap(), null, null)) {
            for (String q : queries) {
                try (TeraResult r = a.recall(q, 0, TeraEval.Algo.LEVENSHTEIN, TeraEval.Model.RAW, 0,
                             1000000, 255, 2, -1, null, null)) {
                    got.add(String.join(" ", strings(r)));
                }
            }
        }
        assertEquals(0, p.waitFor(), Files.readString(dir.resolve("py.err")));
        List<String> expected = Files.readAllLines(dir.resolve("py.out"), StandardCharsets.UTF_8);
        assertEquals(queries.size(), expected.size());
        List<String> bad = new ArrayList<>();
        for (int i = 0; i < queries.size(); i++) {
            if (!got.get(i).equals(expected.get(i))) {
                bad.add(queries.get(i) + ": got [" + got.get(i) + "] want [" + expected.get(i) + "]");
            }
        }
        assertEquals(List.of(), bad);
    }

    @Test
    void recallIntoAResultArgument() throws Exception {
        try (TeraAuto a = fromStrings("house", "mouse", "horse")) {
            TeraResult mine = new TeraResult();
            mine.createInstance(0, 100, 255, "hause");
            mine.add(10, 99, "placeholder");
            TeraCandGroup before = mine.getFirstGroup();
            TeraResult same = a.recall("ignored", 0, TeraEval.Algo.LEVENSHTEIN, TeraEval.Model.RAW, 0, 100, 255, 1,
                    -1, mine, null);
            assertEquals("TeraCandGroup.getValue: stale view",
                    assertThrows(RuntimeException.class, before::getValue).getMessage());
            assertTrue(strings(same).contains("house"), strings(same).toString());
            assertEquals(strings(mine), strings(same));
            // Either object keeps the result alive until both are closed.
            mine.close();
            assertTrue(same.numCands() >= 2);
            TeraCandGroup g = same.getFirstGroup();
            same.close();
            assertTrue(g.getNumCands() >= 1);
            g.close();
            assertEquals("mode", assertThrows(NullPointerException.class,
                                         () -> a.recall("x", 0, null, TeraEval.Model.RAW, 0, 1, 1, 1, 0, null, null))
                                         .getMessage());
            assertEquals("model", assertThrows(NullPointerException.class,
                                          () -> a.recall("x", 0, TeraEval.Algo.LEVENSHTEIN, null, 0, 1, 1, 1, 0,
                                                  null, null))
                                          .getMessage());
        }
    }

    /**
     * A result holding candidates of one structure takes none of another (a recall into it, a resolve): it
     * watches the rebuilds of one structure only, and once that one is rebuilt it is stale.
     */
    @Test
    void aResultTakesNoCandidatesOfASecondStructure(@TempDir Path dir) throws Exception {
        Path list = dir.resolve("w.tera");
        Files.writeString(list, "0000000a\tcat\n0000000b\tdog\n");
        String refused = "result holds candidates of another structure";
        try (TeraAuto first = fromStrings("house", "mouse"); TeraAuto second = fromStrings("horse");
             TeraEdit edit = TeraEdit.fromStringArray(new String[] {"hause"}, identityMap(), null, null);
             TeraResult r = first.recall(
                 "hause", 0, TeraEval.Algo.LEVENSHTEIN, TeraEval.Model.RAW, 0, 100, 255, 1, -1, null, null)) {
            assertEquals(Set.of("house"), strings(r));
            assertEquals("TeraAuto.recall: " + refused,
                assertThrows(RuntimeException.class,
                    ()
                        -> second.recall("hause", 0, TeraEval.Algo.LEVENSHTEIN, TeraEval.Model.RAW, 0, 100,
                            255, 1, -1, r, null))
                    .getMessage());
            assertEquals("TeraEdit.recall: " + refused,
                assertThrows(RuntimeException.class,
                    ()
                        -> edit.recall("hause", 0, TeraEval.Algo.LEVENSHTEIN, TeraEval.Model.RAW, 0, 100, 0,
                            100, 255, 100, r, null))
                    .getMessage());
            assertEquals("TeraEdit.resolve: " + refused,
                assertThrows(RuntimeException.class, () -> edit.resolve(r)).getMessage());
            assertEquals(Set.of("house"), strings(r));
            // The structure the candidates point into is rebuilt: the result reads none of its freed arrays.
            assertEquals(3, first.make(list.toString(), null, null, 16, 0));
            assertEquals(
                "TeraResult.print: stale view", assertThrows(RuntimeException.class, r::print).getMessage());
        }
    }

    @Test
    void decomposeJoinsTheTwoParts() throws Exception {
        try (TeraAuto a = fromStrings("house", "keeper")) {
            try (TeraResult r = a.decompose("housekeeper", 0, 3, 3, TeraEval.Model.MAXIMUM, 0, 10, 255, 1)) {
                assertTrue(strings(r).contains("house;keeper"), strings(r).toString());
            }
            // Unresolved sides still carry the entry texts the walk found.
            try (TeraResult r = a.decompose("housekeeper", 8, 3, 3, TeraEval.Model.MAXIMUM, 0, 10, 255, 1)) {
                assertEquals(Set.of("house;keeper"), strings(r));
            }
        }
    }

    @Test
    void aliasesJoinTheRecall() throws Exception {
        RinAlias[] aliases = {new RinAlias("robert", "bob", (byte) 10)};
        try (TeraAuto a = TeraAuto.fromStringArray(new String[] {"robert", "alice"}, identityMap(), aliases, null)) {
            try (TeraResult r = a.recall("bob", 0, TeraEval.Algo.LEVENSHTEIN, TeraEval.Model.RAW, 0, 100, 255, 0, 0,
                         null, null)) {
                assertTrue(strings(r).stream().anyMatch(s -> s.contains("robert")), strings(r).toString());
            }
        }
        RinAlias[] holes = {null};
        assertEquals("aliases[0]", assertThrows(NullPointerException.class,
                                           () -> TeraAuto.fromStringArray(new String[] {"a"}, identityMap(), holes, null))
                                           .getMessage());
    }

    @Test
    void largeArraysBuildWithoutGrowingTheLocalReferences() throws Exception {
        String[] many = new String[100000];
        for (int i = 0; i < many.length; i++) {
            many[i] = "w" + Integer.toString(i, 26);
        }
        try (TeraAuto a = TeraAuto.fromStringArray(many, identityMap(), null, null)) {
            assertArrayEquals(new int[] {99999}, a.getInfos(many[99999]));
        }
    }

    @Test
    void theMapIsBorrowedFromTheAutomaton() throws Exception {
        TeraAuto a = fromStrings("x");
        TeraMap m = a.getTeraMap();
        a.close();
        // The map keeps its automaton: building with it still works.
        try (TeraAuto b = TeraAuto.fromStringArray(new String[] {"y"}, m, null, null)) {
            assertArrayEquals(new int[] {0}, b.getInfos("y"));
            assertEquals("x".length(), m.tokLen("x", false));
        }
        m.close();
    }
}
