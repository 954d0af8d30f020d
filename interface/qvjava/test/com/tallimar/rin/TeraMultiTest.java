package com.tallimar.rin;

import static org.junit.jupiter.api.Assertions.*;

import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

class TeraMultiTest {
    static final String[] PLACES = {"new york", "new jersey", "york town", "los angeles", "san francisco", "new orleans",
        "san diego", "las vegas", "little rock", "salt lake city"};

    @TempDir
    Path dir;

    static TeraMulti multi(TeraMap map, char sep) {
        TeraMulti m = new TeraMulti();
        m.createInstance(map, sep, false);
        return m;
    }

    @Test
    void separatorsComeBackUnsigned() {
        try (TeraMap map = TeraWordTest.map(); TeraMulti semi = multi(map, ';'); TeraMulti accent = multi(map, (char) 0xE9)) {
            assertEquals(';', semi.getSep());
            assertEquals('é', accent.getSep());
        }
    }

    @Test
    void aBuildFromAStringTableUsesTheBlankAndLeavesNoSpool() {
        Path spool = dir.resolve("spool.tmp");
        try (TeraMap map = TeraWordTest.map(); TeraIndex index = new TeraIndex()) {
            index.createInstance();
            assertTrue(index.listMake(PLACES, false, null) >= 0);
            try (TeraMulti m = TeraMulti.fromTeraIndex(index, map, spool.toString(), null)) {
                assertEquals(' ', m.getSep());
                assertFalse(Files.exists(spool));
            }
            assertEquals("tmp_file", assertThrows(NullPointerException.class,
                () -> TeraMulti.fromTeraIndex(index, map, null, null)).getMessage());
            assertEquals("tindex", assertThrows(NullPointerException.class,
                () -> TeraMulti.fromTeraIndex(null, map, spool.toString(), null)).getMessage());
        }
    }

    @Test
    void aBuildFromStringsRecallsMisspeltPhrases() throws Exception {
        Path spool = dir.resolve("strings.spool");
        try (TeraMap map = TeraWordTest.map();
             TeraMulti m = TeraMulti.fromStringArray(PLACES, map, ' ', null, null, spool.toString(), null)) {
            assertFalse(Files.exists(spool), "the spool file is removed after the build");
            try (TeraResult r = m.recall(TeraEval.Model.MAXIMUM, 100, 10, 255, 0, "new yrok")) {
                TeraCand best = r.getFirstGroup().getFirstCand();
                assertArrayEquals(new int[] {0}, best.getInfos(), best.represent());
            }
            // The lowest minimum accepts everything (the words' own minimum below it does not overflow).
            try (TeraResult r = m.recall(TeraEval.Model.MAXIMUM, Integer.MIN_VALUE, 10, 255, 0, "new yrok")) {
                assertNotNull(r.getFirstGroup());
            }
            byte[] image = m.toBuffer();
            Path file = dir.resolve("multi.bin");
            assertEquals(0, m.dump(file.toString(), null));
            assertArrayEquals(Files.readAllBytes(file), image);
            try (TeraMulti copy = TeraMulti.fromBuffer(image);
                 TeraResult r = copy.recall(TeraEval.Model.MAXIMUM, 100, 10, 255, 0, "las vegaz")) {
                assertArrayEquals(new int[] {7}, r.getFirstGroup().getFirstCand().getInfos());
                assertEquals(0, copy.words(dir.resolve("words.tera").toString(), true));  // an automaton
            }
            assertEquals(0, m.stat(AceReporter.getNullReporter()));
        }
    }

    @Test
    void theSpoolPathMustBeNewAndIsKept() throws Exception {
        try (TeraMap map = TeraWordTest.map()) {
            assertEquals("tmp_file", assertThrows(NullPointerException.class,
                () -> TeraMulti.fromStringArray(PLACES, map, ' ', null, null, null, null)).getMessage());
            Path taken = dir.resolve("taken.tmp");
            Files.writeString(taken, "keep these bytes");
            RuntimeException e = assertThrows(RuntimeException.class,
                () -> TeraMulti.fromStringArray(PLACES, map, ' ', null, null, taken.toString(), null));
            assertTrue(e.getMessage().contains("File exists"), e.getMessage());
            assertEquals("keep these bytes", Files.readString(taken, StandardCharsets.UTF_8));
        }
    }

    @Test
    void makeAndTheAliasFinderCheckTheirArguments() throws Exception {
        Path source = dir.resolve("records.txt");
        Files.write(source, java.util.List.of(PLACES));
        try (TeraMap map = TeraWordTest.map(); TeraMulti m = multi(map, ' ')) {
            assertEquals("singleAliasFile", assertThrows(NullPointerException.class,
                () -> m.make(source.toString(), 2, ' ', "", null, map, 3, 400, 4, 60, 100, null, null, null)).getMessage());
            assertEquals("secondary", assertThrows(NullPointerException.class,
                () -> m.make(source.toString(), 2, ' ', null, "", map, 3, 400, 4, 60, 100, null, null, null)).getMessage());
            assertTrue(m.make(source.toString(), 2, ' ', "", "", map, 3, 400, 4, 60, 100, null, null, null) >= 0);
            try (TeraResult r = m.recall(TeraEval.Model.MAXIMUM, 100, 10, 255, 0, "salt lake")) {
                assertNotNull(r.getFirstGroup());
            }
        }
        // A log word covering two words of an entry becomes an alias of them.
        Path log = dir.resolve("log.txt"), aliases = dir.resolve("found.txt");
        Files.write(log, java.util.List.of("newyork", "lasvegas", "boston"));
        try (TeraMap map = TeraWordTest.separatorMap(); TeraMultiAlias finder = new TeraMultiAlias()) {
            finder.createInstance(map, log.toString(), aliases.toString(), 5, null, 0, 255);
            assertEquals(1, finder.init());
            assertEquals(0, finder.processEntry("new york"));
            assertEquals(0, finder.processEntry("las vegas"));
            assertEquals(0, finder.processEntry("salt lake city"));
            assertEquals(2, finder.dump(1));
            java.util.List<String> lines = Files.readAllLines(aliases, StandardCharsets.UTF_8);
            assertEquals(2, lines.size(), lines.toString());
            assertTrue(lines.stream().anyMatch(l -> l.startsWith("new york\t") && l.endsWith("\tnewyork")), lines.toString());
        }
        try (TeraMap map = TeraWordTest.map(); TeraMultiAlias finder = new TeraMultiAlias()) {
            finder.createInstance(map, null, dir.resolve("aliases.txt").toString(), 5, null, 0, 255);
            RuntimeException e = assertThrows(RuntimeException.class, finder::init);
            assertEquals("TeraMultiAlias.init: Negative value returned", e.getMessage());
            assertEquals("jline", assertThrows(NullPointerException.class, () -> finder.processEntry(null)).getMessage());
        }
    }
}
