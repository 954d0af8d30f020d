package com.tallimar.rin;

import static org.junit.jupiter.api.Assertions.*;

import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Random;
import java.util.Set;
import java.util.TreeSet;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

class TeraEditTest {
    @TempDir
    Path dir;

    static TeraEdit fromStrings(String[] strings, TeraMap map) {
        return TeraEdit.fromStringArray(strings, map, null, null);
    }

    /** The infos of every candidate of a result. */
    static List<Integer> infos(TeraResult r) {
        List<Integer> out = new ArrayList<>();
        for (TeraCandGroup g = r.getFirstGroup(); g != null; g = g.getNext()) {
            for (TeraCand c = g.getFirstCand(); c != null; c = c.getNext()) {
                int[] values = c.getInfos();
                for (int info : values == null ? new int[0] : values) {
                    out.add(info);
                }
            }
        }
        return out;
    }

    @Test
    void entriesLinesAndImages() throws Exception {
        try (TeraMap map = TeraWordTest.map(); TeraEdit e = fromStrings(new String[] {"alpha", "beta"}, map)) {
            assertEquals("alpha", e.getString(0));
            assertEquals("beta", e.getString(1));
            assertEquals("TeraEdit.getString: No string returned",
                assertThrows(RuntimeException.class, () -> e.getString(2)).getMessage());

            Path lines = dir.resolve("entries.tera");
            assertEquals(2, e.write(lines.toString(), 2));
            List<String> written = Files.readAllLines(lines, StandardCharsets.UTF_8);
            assertEquals(2, written.size());
            Set<String> texts = new TreeSet<>();
            for (String line : written) {
                assertTrue(line.matches("[0-9a-f]{8}\t.+"), line);
                String[] parts = line.split("\t");
                assertEquals(parts[1], e.getEntry(Integer.parseInt(parts[0], 16)), line);
                texts.add(parts[1]);
            }
            assertEquals(Set.of("alpha", "beta"), texts);

            Path file = dir.resolve("edit.bin");
            assertEquals(0, e.dump(file.toString(), null));
            byte[] image = e.toBuffer();
            assertArrayEquals(Files.readAllBytes(file), image);
            assertArrayEquals(new byte[] {0x5a, 0x00, 0x08, (byte) 0xff}, java.util.Arrays.copyOf(image, 4));
            try (TeraEdit copy = TeraEdit.fromBuffer(image); TeraEdit loaded = TeraEdit.factory(file.toString())) {
                assertEquals("beta", copy.getString(1));
                assertEquals("beta", loaded.getString(1));
            }
            assertEquals("buffer", assertThrows(NullPointerException.class, () -> TeraEdit.fromBuffer(null)).getMessage());
            assertEquals("TeraEdit.fromBuffer: No object returned",
                assertThrows(RuntimeException.class, () -> TeraEdit.fromBuffer(new byte[] {1, 2, 3, 4, 5})).getMessage());
            assertEquals("strings", assertThrows(NullPointerException.class,
                () -> TeraEdit.fromStringArray(null, map, null, null)).getMessage());
            assertEquals("cfg", assertThrows(NullPointerException.class,
                () -> TeraEdit.fromStringArray(new String[] {"a"}, null, null, null)).getMessage());

            // The dictionary's map comes out borrowed, and a copy can be taken.
            try (TeraMap own = e.getTeraMap(); TeraMap target = TeraWordTest.map()) {
                assertEquals(own.normalize("ABC", false), target.normalize("ABC", false));
                assertEquals(0, e.getMapConfig(target));
            }
        }
    }

    @Test
    void buildsFromStringTablesAndWithAliases() {
        try (TeraMap map = TeraWordTest.map(); TeraIndex index = new TeraIndex()) {
            index.createInstance();
            assertTrue(index.listMake(new String[] {"north", "south", "east"}, false, null) >= 0);
            try (TeraEdit e = TeraEdit.fromTeraIndex(index, map, null, null)) {
                assertEquals("east", e.getString(2));
            }
            assertEquals("tindex", assertThrows(NullPointerException.class,
                () -> TeraEdit.fromTeraIndex(null, map, null, null)).getMessage());
            RinAlias[] aliases = {new RinAlias("south", "sud", (byte) 0)};
            try (TeraEdit e = TeraEdit.fromStringArray(new String[] {"north", "south"}, map, aliases, null);
                 TeraResult r = e.recall("sud", 0, TeraEval.Algo.LEVENSHTEIN, TeraEval.Model.MAXIMUM, 200, 10, 0, 0,
                     255, 100, null, null)) {
                StringBuilder seen = new StringBuilder();
                for (TeraCandGroup g = r.getFirstGroup(); g != null; g = g.getNext()) {
                    for (TeraCand c = g.getFirstCand(); c != null; c = c.getNext()) {
                        seen.append(g.getValue()).append(':').append(c.represent()).append(':')
                            .append(java.util.Arrays.toString(c.getInfos())).append(' ');
                    }
                }
                assertTrue(infos(r).contains(1), seen.toString());
            }
            assertEquals("aliases[0]", assertThrows(NullPointerException.class,
                () -> TeraEdit.fromStringArray(new String[] {"a"}, map, new RinAlias[1], null)).getMessage());
        }
    }

    @Test
    void aDictionaryWithoutFilterWritesNoFilterFile() throws Exception {
        Path source = dir.resolve("words.tera");
        Files.writeString(source, "00000001\tnorth\n00000002\tsouth\n");
        try (TeraMap map = TeraWordTest.map(); TeraEdit e = new TeraEdit()) {
            e.createInstance(map);
            assertEquals(0, e.getNumEntries());
            assertEquals(0, e.getMaxLength());
            assertTrue(e.make(source.toString(), map, null, 0, 0, 16, 0, 8) >= 0);  // with the reverse info map
            assertEquals("south", e.getString(2));
            Path filter = dir.resolve("filter.txt");
            assertEquals(0, e.writeFilter(filter.toString()));
            assertFalse(Files.exists(filter));
            assertEquals(0, e.print(AceReporter.getNullReporter()));
        }
    }

    @Test
    void recallIntoTheCallersResultBorrowsIt() {
        try (TeraMap map = TeraWordTest.map(); TeraEdit e = fromStrings(new String[] {"house", "mouse", "horse"}, map);
             TeraResult mine = new TeraResult()) {
            mine.createInstance(200, 10, 255, "hous");
            TeraResult same = e.recall("ignored", 0, TeraEval.Algo.LEVENSHTEIN, TeraEval.Model.MAXIMUM, 0, 10, 0, 0,
                255, 100, mine, null);
            assertEquals(mine.numCands(), same.numCands());
            assertTrue(infos(same).contains(0));
            same.close();  // borrowed: the caller's result stays
            assertEquals("hous", mine.getString());
            assertTrue(infos(mine).contains(0));
            assertEquals("question", assertThrows(NullPointerException.class, () -> e.recall(null, 0,
                TeraEval.Algo.LEVENSHTEIN, TeraEval.Model.MAXIMUM, 0, 10, 0, 0, 255, 100, null, null)).getMessage());
        }
        // An owned result keeps working after its dictionary is closed.
        TeraMap map = TeraWordTest.map();
        TeraEdit e = fromStrings(new String[] {"house"}, map);
        TeraResult r = e.recall("hause", 0, TeraEval.Algo.LEVENSHTEIN, TeraEval.Model.MAXIMUM, 100, 10, 0, 0, 255, 100,
            null, null);
        e.close();
        map.close();
        assertEquals(List.of(0), infos(r));
        r.close();
    }

    @Test
    void levenshteinRecallEqualsAnIndependentSearch() throws Exception {
        List<String> words = TeraWordTest.dictionaryWords();
        Random rnd = new Random(2114);
        List<String> queries = new ArrayList<>();
        for (int i = 0; i < 200; i++) {
            StringBuilder q = new StringBuilder(words.get(rnd.nextInt(words.size())));
            int edits = 1 + rnd.nextInt(2);
            for (int k = 0; k < edits; k++) {
                char c = (char) ('a' + rnd.nextInt(26));
                int pos = rnd.nextInt(q.length() + 1);
                switch (rnd.nextInt(3)) {
                    case 0 -> q.insert(pos, c);
                    case 1 -> { if (q.length() > 1 && pos < q.length()) q.deleteCharAt(pos); }
                    default -> { if (pos < q.length()) q.setCharAt(pos, c); }
                }
            }
            queries.add(q.toString());
        }
        Path list = dir.resolve("words.txt");
        Files.write(list, words, StandardCharsets.UTF_8);
        Path queryFile = dir.resolve("queries.txt");
        Files.write(queryFile, queries, StandardCharsets.UTF_8);
        // The independent search runs, without the sanitizer runtime, while the recall does.
        ProcessBuilder pb = new ProcessBuilder("/usr/bin/python3", "-c",
            // Only words within two letters of the query's length can be
            // within two edits of it.
            "import sys, Levenshtein\n"
                + "by_len = {}\n"
                + "for i, w in enumerate(open(sys.argv[1]).read().split()):\n"
                + "    by_len.setdefault(len(w), []).append((i, w))\n"
                + "for q in sys.stdin.read().split():\n"
                + "    near = [e for n in range(len(q) - 2, len(q) + 3) for e in by_len.get(n, ())]\n"
                + "    print(' '.join(str(i) for i in sorted(i for i, w in near\n"
                + "                   if (lambda d: d <= 2 and d < max(len(q), len(w)))(Levenshtein.distance(q, w)))))\n",
            list.toString());
        pb.environment().remove("LD_PRELOAD");
        pb.environment().remove("ASAN_OPTIONS");
        Process p = pb.redirectInput(queryFile.toFile())
                            .redirectOutput(dir.resolve("py.out").toFile())
                            .redirectError(ProcessBuilder.Redirect.INHERIT)
                            .start();
        List<Set<Integer>> got = new ArrayList<>();
        try (TeraMap map = TeraWordTest.map(); TeraEdit e = fromStrings(words.toArray(new String[0]), map)) {
            for (String q : queries) {
                // The raw model rates 255 minus the distance: two edits at most.
                // An entry whose every token is edited (distance equal to the
                // longer length) shares nothing with the query and is no match.
                try (TeraResult r = e.recall(q, 0, TeraEval.Algo.LEVENSHTEIN, TeraEval.Model.RAW, 253,
                         100000, 0, 0, 255, 100, null, null)) {
                    got.add(new TreeSet<>(infos(r)));
                }
            }
        }
        assertEquals(0, p.waitFor(), "python3 Levenshtein search");
        String[] expected = Files.readString(dir.resolve("py.out"), StandardCharsets.UTF_8).split("\n", -1);
        for (int i = 0; i < queries.size(); i++) {
            Set<Integer> want = new TreeSet<>();
            for (String s : expected[i].trim().split(" ")) {
                if (!s.isEmpty()) {
                    want.add(Integer.parseInt(s));
                }
            }
            assertEquals(want, got.get(i), queries.get(i));
        }
    }
}
