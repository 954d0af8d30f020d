package com.tallimar.rin;

import static org.junit.jupiter.api.Assertions.*;

import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

class TeraIndexTest {
    static final Path WAMERICAN = Path.of("/usr/share/dict/american-english");

    static List<String> words() throws Exception {
        return Files.readAllLines(WAMERICAN, StandardCharsets.UTF_8);
    }

    /** Every line of the table is the word of the same number; -1 and n are refused. */
    static void assertTableIs(List<String> words, TeraIndex t) {
        assertEquals(words.size(), t.getSize());
        for (int i = 0; i < words.size(); i++) {
            if (!words.get(i).equals(t.getLine(i))) {
                assertEquals(words.get(i), t.getLine(i), "line " + i);
            }
        }
        for (int bad : new int[] {-1, words.size()}) {
            RuntimeException e = assertThrows(RuntimeException.class, () -> t.getLine(bad));
            assertEquals("TeraIndex.getLine: No string returned", e.getMessage());
        }
    }

    /** cmp, the independent judge of two files being byte for byte equal. */
    static void assertSameBytes(Path a, Path b) throws Exception {
        Process p = new ProcessBuilder("cmp", a.toString(), b.toString()).redirectErrorStream(true).start();
        String out = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        assertEquals(0, p.waitFor(), "cmp: " + out);
    }

    @Test
    void listMakeDumpBufferAndLoadsAgreePlainAndCompressed(@TempDir Path dir) throws Exception {
        List<String> words = words();
        String[] array = words.toArray(new String[0]);
        for (boolean compress : new boolean[] {false, true}) {
            try (TeraIndex t = new TeraIndex()) {
                t.createInstance();
                assertTrue(t.listMake(array, compress, null) >= 0);
                assertTableIs(words, t);

                Path dumped = dir.resolve("words" + compress + ".tidx");
                assertEquals(0, t.dump(dumped.toString(), null));
                byte[] bytes = t.toBuffer();
                assertArrayEquals(new byte[] {0x5a, 0x00, 0x08, (byte) 0xff}, java.util.Arrays.copyOf(bytes, 4));
                Path buffered = dir.resolve("buffer" + compress + ".tidx");
                Files.write(buffered, bytes);
                assertSameBytes(dumped, buffered);

                try (TeraIndex fromBuffer = TeraIndex.fromBuffer(bytes);
                        TeraIndex fromFactory = TeraIndex.factory(dumped.toString())) {
                    assertTableIs(words, fromBuffer);
                    assertTableIs(words, fromFactory);
                }
                for (boolean map : new boolean[] {false, true}) {
                    try (TeraIndex loaded = new TeraIndex()) {
                        loaded.createInstance();
                        assertTrue(loaded.load(dumped.toString(), map) >= 0);
                        assertTableIs(words, loaded);
                    }
                }
            }
        }
    }

    @Test
    void makeReadsTheFileLineByLine() throws Exception {
        try (TeraIndex t = new TeraIndex()) {
            t.createInstance();
            assertTrue(t.make(WAMERICAN.toString(), true, null) >= 0);
            assertTableIs(words(), t);
        }
    }

    @Test
    void makeOfAMissingFileReportsAndLeavesTheTableEmpty(@TempDir Path dir) {
        ReporterTest.Recorder rec = new ReporterTest.Recorder();
        try (TeraIndex t = new TeraIndex(); AceReporter r = AceReporter.factory(rec, false)) {
            t.createInstance();
            t.listMake(new String[] {"a", "b"}, false, null);
            String missing = dir.resolve("missing.txt").toString();
            RuntimeException e = assertThrows(RuntimeException.class, () -> t.make(missing, false, r));
            assertEquals("TeraIndex.make: Negative value returned", e.getMessage());
            assertTrue(rec.lines.stream().anyMatch(
                               l -> l.contains("Trying to build index for file '" + missing + "' but file does not exist")),
                    rec.lines.toString());
            assertEquals(0, t.getSize());
        }
        AceReporter.cleanGlobalRef();
    }

    @Test
    void badBuffersAndNullArgumentsAreRefused(@TempDir Path dir) throws Exception {
        RuntimeException e = assertThrows(RuntimeException.class, () -> TeraIndex.fromBuffer(new byte[] {1, 2, 3, 4}));
        assertEquals("TeraIndex.fromBuffer: No object returned", e.getMessage());
        assertEquals("buffer", assertThrows(NullPointerException.class, () -> TeraIndex.fromBuffer(null)).getMessage());
        assertEquals("filename", assertThrows(NullPointerException.class, () -> TeraIndex.factory(null)).getMessage());
        Path junk = dir.resolve("junk");
        Files.write(junk, new byte[] {9, 9, 9, 9, 9, 9, 9, 9});
        e = assertThrows(RuntimeException.class, () -> TeraIndex.factory(junk.toString()));
        assertEquals("TeraIndex.factory: No object returned", e.getMessage());
        try (TeraIndex t = new TeraIndex()) {
            t.createInstance();
            assertEquals(0, t.getSize());
            e = assertThrows(RuntimeException.class, () -> t.getLine(0));
            assertEquals("TeraIndex.getLine: No string returned", e.getMessage());
            assertEquals("strings", assertThrows(NullPointerException.class, () -> t.listMake(null, false, null))
                                            .getMessage());
            assertThrows(RuntimeException.class, () -> t.load(junk.toString(), false));
            // A null element is stored as an entry of its own.
            for (boolean compress : new boolean[] {false, true}) {
                assertTrue(t.listMake(new String[] {"a", null, "c"}, compress, null) >= 0);
                assertEquals(3, t.getSize());
                assertEquals("a", t.getLine(0));
                assertEquals("c", t.getLine(2));
            }
        }
        TeraIndex closed = new TeraIndex();
        e = assertThrows(RuntimeException.class, closed::getSize);
        assertEquals("TeraIndex.getSize: object is closed or invalid", e.getMessage());
    }
}
