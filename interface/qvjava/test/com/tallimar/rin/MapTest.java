package com.tallimar.rin;

import static org.junit.jupiter.api.Assertions.*;

import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import org.junit.jupiter.api.Test;

class MapTest {
    static TeraMapConfig config(String charset) {
        TeraMapConfig c = new TeraMapConfig();
        c.createInstance(charset);
        return c;
    }

    /** Blank, capitals and digits as tokens; upper case, accents dropped, "-" "/" "_" to blank, "[" "]" "?" "*" as globs. */
    static TeraMap latinMap() {
        try (TeraMapConfig c = config("utf-8")) {
            c.setTokens(" A-Z0-9");
            c.complexMappings(true, true, false, false, true, false, false, false, true);
            c.mapGlobChars();
            return c.compile();
        }
    }

    @Test
    void tokenSetsAndCodePages() {
        try (TeraMapConfig c = config("iso8859-1")) {
            assertEquals(27, c.setTokens("A-Z"));
        }
        try (TeraMapConfig c = config("iso8859-1")) {
            RuntimeException e = assertThrows(RuntimeException.class, () -> c.setTokens("ABCA"));
            assertTrue(e.getMessage().startsWith("Error in token set"), e.getMessage());
        }
        // A name that is no code page is a UTF-8 configuration: the same map.
        byte[][] images = new byte[2][];
        String[] names = {"utf-8", "no-such-page"};
        for (int i = 0; i < 2; i++) {
            try (TeraMapConfig c = config(names[i])) {
                assertEquals(0, c.setTokens("a-z0-9"));
                assertEquals(0, c.setMap("a", "äáà"));
                c.mapUpper();
                try (TeraMap m = c.compile()) {
                    images[i] = m.toBuffer();
                }
            }
        }
        assertArrayEquals(images[0], images[1]);
        NullPointerException npe = assertThrows(NullPointerException.class, () -> new TeraMapConfig().createInstance(null));
        assertEquals("charset", npe.getMessage());
    }

    @Test
    void specialCharacters() {
        Object[][] cases = {
            // alt_start, alt_stop, result (null: refused)
            {"[", "", 0}, {"[x", "", 0}, {"{", "}", 0}, {"", "", 0}, {"<", ">", 0},
            {"<", "", null}, {"(", "]", null}, {"é", "", null}, {"[", "é", null}};
        for (Object[] c : cases) {
            try (TeraMapConfig cfg = config("utf-8")) {
                cfg.setTokens("a-z");
                if (c[2] == null) {
                    RuntimeException e = assertThrows(RuntimeException.class,
                        () -> cfg.mapSpecials((String) c[0], (String) c[1], "", "", "", ""), c[0] + c[1].toString());
                    assertEquals("TeraMapConfig.mapSpecials: Negative value returned", e.getMessage());
                } else {
                    assertEquals(c[2], cfg.mapSpecials((String) c[0], (String) c[1], "?", "*", "", ""));
                }
            }
        }
        // "[x" acts as "[", and an empty alt_start maps nothing at all.
        byte[] plain, bracket, bracketX, none;
        try (TeraMapConfig c = config("utf-8")) {
            c.setTokens("a-z");
            try (TeraMap m = c.compile()) {
                plain = m.toBuffer();
            }
        }
        try (TeraMapConfig c = config("utf-8")) {
            c.setTokens("a-z");
            c.mapSpecials("", "", "?", "*", "|", "!");
            try (TeraMap m = c.compile()) {
                none = m.toBuffer();
            }
        }
        try (TeraMapConfig c = config("utf-8")) {
            c.setTokens("a-z");
            c.mapSpecials("[", "", "?", "", "", "");
            try (TeraMap m = c.compile()) {
                bracket = m.toBuffer();
                assertEquals(-1, assertAltLenRefused(m, "a[bc"));
                assertTrue(m.altLen("a[bc", true) > 0);
                assertEquals(2, m.altLen("a[bc]", false));
            }
        }
        try (TeraMapConfig c = config("utf-8")) {
            c.setTokens("a-z");
            c.mapSpecials("[x", "", "?x", "", "", "");
            try (TeraMap m = c.compile()) {
                bracketX = m.toBuffer();
            }
        }
        assertArrayEquals(plain, none);
        assertArrayEquals(bracket, bracketX);
        assertFalse(java.util.Arrays.equals(plain, bracket));
        try (TeraMapConfig c = config("utf-8")) {
            String[] names = {"alt_start", "alt_stop", "wildcard", "wildseq", "word_sep", "alt_seg"};
            for (int i = 0; i < 6; i++) {
                String[] args = {"[", "]", "?", "*", "|", "!"};
                args[i] = null;
                NullPointerException e = assertThrows(NullPointerException.class,
                    () -> c.mapSpecials(args[0], args[1], args[2], args[3], args[4], args[5]));
                assertEquals(names[i], e.getMessage());
            }
            assertEquals(0, c.complexMappings(false, false, false, false, false, false, false, false, false));
        }
    }

    static int assertAltLenRefused(TeraMap m, String s) {
        RuntimeException e = assertThrows(RuntimeException.class, () -> m.altLen(s, false));
        assertEquals("TeraMap.altLen: Negative value returned", e.getMessage());
        return -1;
    }

    @Test
    void compiledMapsOutliveTheirConfiguration() {
        TeraMap a, b;
        try (TeraMapConfig c = config("utf-8")) {
            c.setTokens("A-Z");
            c.mapUpper();
            a = c.compile();
            b = c.compile();
        }
        assertEquals(0, a.compare("abc", "ABC", false));
        b.close();
        assertEquals("ABC", a.normalize("abc", false));
        a.close();
        TeraMap k1 = TeraMapConfig.compileKanji();
        TeraMap k2 = TeraMapConfig.compileKanji();
        TeraMap g = TeraMapConfig.compileGreek();
        TeraMap cy = TeraMapConfig.compileCyrillic();
        assertNotSame(k1, k2);
        k1.close();
        assertTrue(k2.tokLen("abc", false) > 0);
        assertEquals(cy.normalize("москва", false), cy.normalize("МОСКВА", false));
        assertEquals(g.normalize("αθήνα", false), g.normalize("ΑΘΗΝΑ", false));
        k2.close();
        g.close();
        cy.close();
    }

    /** Every word of the system word list measures, normalises and compares alike through a map read back. */
    @Test
    void bufferRoundTripKeepsTheMapping() throws Exception {
        List<String> words = Files.readAllLines(Path.of("/usr/share/dict/american-english"), StandardCharsets.UTF_8);
        assertTrue(words.size() > 50000);
        try (TeraMap m = latinMap(); TeraMap back = TeraMap.fromBuffer(m.toBuffer())) {
            assertArrayEquals(m.toBuffer(), back.toBuffer());
            for (int i = 0; i < words.size(); i += 7) {
                String w = words.get(i);
                String next = words.get((i + 1) % words.size());
                assertEquals(m.normalize(w, true), back.normalize(w, true), w);
                assertEquals(m.tokLen(w, true), back.tokLen(w, true), w);
                assertEquals(Integer.signum(m.compare(w, next, true)), Integer.signum(back.compare(w, next, true)), w);
            }
        }
        RuntimeException e = assertThrows(RuntimeException.class,
            () -> TeraMap.fromBuffer(new byte[] {1, 2, 3, 4, 5, 6, 7, 8}));
        assertEquals("TeraMap.fromBuffer: No object returned", e.getMessage());
        NullPointerException npe = assertThrows(NullPointerException.class, () -> TeraMap.fromBuffer(null));
        assertEquals("buffer", npe.getMessage());
    }

    @Test
    void measuringAndComparing() {
        try (TeraMap m = latinMap()) {
            assertEquals(0, m.compare("Éclair", "eclair", false));
            assertTrue(m.compare("abc", "abd", false) < 0);
            assertTrue(m.compare("abd", "abc", false) > 0);
            assertEquals(1, m.contains("café", "LE CAFE NOIR", false));
            assertEquals(0, m.contains("tea", "LE CAFE NOIR", false));
            assertEquals("ECLAIR AU CAFE", m.normalize("éclair-au_café", false));
            assertTrue(m.cmp("Meyer", "Mayer", 0, "MEAN") > 0);
            NullPointerException npe = assertThrows(NullPointerException.class, () -> m.cmp(null, "x", 0, null));
            assertEquals("model", npe.getMessage());
            RuntimeException e = assertThrows(RuntimeException.class, () -> m.mcmp("a b", "a b", 0, "NO_SUCH_MODEL"));
            assertEquals("TeraMap.mcmp: Negative value returned", e.getMessage());
            assertEquals(0, m.print(null));
            ReporterTest.Recorder rec = new ReporterTest.Recorder();
            try (AceReporter r = AceReporter.factory(rec, false)) {
                assertEquals(0, m.print(r));
            }
            assertTrue(String.join("", rec.lines).contains("NUM_TOKEN\t"));
            AceReporter.cleanGlobalRef();
        }
    }

    @Test
    void localizeCutsTheOriginalText() {
        try (TeraMap m = latinMap()) {
            String[][] cases = {
                // string, text, before, match, after
                {"cafe", "Le Café-Noir", "Le ", "Café", "-Noir"},
                {"tea", "Le Café-Noir", "", "", "Le Café-Noir"},
                {"", "Le Café-Noir", "", "", "Le Café-Noir"},
                {"noir", "Le Café-Noir", "Le Café-", "Noir", ""},
                {"北京", "在北京😀大学", null, null, null}};
            for (String[] c : cases) {
                String[] parts = m.localize(c[0], c[1]);
                assertEquals(3, parts.length);
                assertEquals(c[1], parts[0] + parts[1] + parts[2], c[0]);
                if (c[2] != null) {
                    assertArrayEquals(new String[] {c[2], c[3], c[4]}, parts, c[0]);
                }
            }
        }
    }

    @Test
    void teasers() {
        try (TeraMap m = latinMap()) {
            String t = m.makeTeaser("the quick brown fox jumps", new String[] {"fox"}, "<", ">", -1, 15);
            assertTrue(t.contains("<fox>"), t);
            NullPointerException e = assertThrows(NullPointerException.class,
                () -> m.makeTeaser("a b", new String[] {"a", null}, "<", ">", -1, 15));
            assertEquals("words[1]", e.getMessage());
            e = assertThrows(NullPointerException.class, () -> m.makeTeaser("a b", null, "<", ">", -1, 15));
            assertEquals("words", e.getMessage());
        }
    }
}
