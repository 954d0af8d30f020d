package com.tallimar.rin;

import static org.junit.jupiter.api.Assertions.*;

import org.junit.jupiter.api.Test;

/** Teasers: markers, recorded strings, the map kept alive, a session filling a teaser. */
class TeaserTest {
    static TeraMap upperMap() {
        try (TeraMapConfig c = new TeraMapConfig()) {
            c.createInstance("utf-8");
            c.setTokens("A-Z0-9 ");
            c.mapUpper();
            return c.compile();
        }
    }

    @Test
    void marksWithDefaultMarkersAndOutlivesItsMap() {
        TeraMap map = upperMap();
        DastTeaser t = new DastTeaser();
        t.createInstance(null, null, 0, map);
        map.close();  // the teaser keeps the map
        assertEquals(1, t.addStrings(new String[] {"fox"}, "fox", -1));
        String out = t.generateTeaser("the quick brown Fox jumps", false, false);
        assertTrue(out.contains("<b>Fox</b>"), out);
        assertEquals("", t.generateTeaser("", false, false));
        t.close();
    }

    @Test
    void recordedStrings() {
        try (TeraMap map = upperMap(); DastTeaser t = new DastTeaser()) {
            t.createInstance("[", "]", 100, map);
            assertEquals(0, t.addStrings(new String[] {"dog"}, "dog", 100));  // below 150: ignored
            assertEquals(2, t.addStrings(new String[] {"dog", "cat", ""}, "dog", 150));
            assertEquals(0, t.addStrings(new String[] {"dog", "cat"}, "dog", 150));
            assertEquals(0, t.addStrings(new String[] {"emu"}, "", 200));
            assertTrue(t.generateTeaser("a dog and a cat", false, false).contains("[dog]"));
            NullPointerException n = assertThrows(NullPointerException.class, () -> t.addStrings(null, "q", 1));
            assertEquals("wordList", n.getMessage());
            n = assertThrows(NullPointerException.class, () -> t.addStrings(new String[0], null, 1));
            assertEquals("query", n.getMessage());
            n = assertThrows(NullPointerException.class, () -> t.generateTeaser(null, false, false));
            assertEquals("text", n.getMessage());
        }
        NullPointerException n = assertThrows(NullPointerException.class, () -> new DastTeaser().createInstance(null, null, 0, null));
        assertEquals("map", n.getMessage());
    }

    @Test
    void sessionFillsATeaser() throws Exception {
        String word = SessionSearchTest.wordRecords().get(12)[0];
        try (TeraMap map = upperMap(); DastTeaser t = new DastTeaser(); DastSession s = SessionSearchTest.words()) {
            t.createInstance(null, null, 0, map);
            s.search(new String[] {word, null, null}, new DastSession.Mode[] {SessionSearchTest.APPROX,
                    SessionSearchTest.EMPTY, SessionSearchTest.EMPTY}, false).close();
            assertEquals(0, s.fillTeaser(t, "name", false, 0));
            assertEquals(0, s.fillTeaser(t, "nope", false, 0));
            String out = t.generateTeaser("before " + word + " after", false, false);
            assertTrue(out.contains("<b>" + word + "</b>"), out);
            NullPointerException n = assertThrows(NullPointerException.class, () -> s.fillTeaser(null, "name", false, 0));
            assertEquals("teaser", n.getMessage());
            DastTeaser closed = new DastTeaser();
            assertThrows(RuntimeException.class, () -> s.fillTeaser(closed, "name", false, 0));
        }
    }
}
