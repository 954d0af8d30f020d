package com.tallimar.rin;

import static org.junit.jupiter.api.Assertions.*;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.function.Executable;
import org.junit.jupiter.api.io.TempDir;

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

    /**
     * A teaser, a word, a word set and a query made over the map of a multi-word index read that map where it
     * lives: a failed build of the index replaces it, and each is then refused as stale, not read.
     */
    @Test
    void objectsOverTheMapOfARebuiltIndexAreStale(@TempDir Path dir) throws Exception {
        Path lines = dir.resolve("m.txt");
        Files.writeString(lines, "main street\nhigh road\n");
        try (TeraMap own = upperMap();
             TeraMulti multi = TeraMulti.fromStringArray(new String[] {"new york", "old town"}, own, ' ',
                 null, null, dir.resolve("multi.tmp").toString(), null);
             TeraMap view = multi.getTeraMap(); DastTeaser t = new DastTeaser(); TeraWord w = new TeraWord();
             TeraWords ws = new TeraWords(); TeraStandardQuery q = new TeraStandardQuery()) {
            t.createInstance(null, null, 0, view);
            w.createInstance("york", view);
            ws.createInstance(new String[] {"york"}, view, false);
            q.createInstance("york", TeraEval.Algo.LEVENSHTEIN, TeraEval.Model.MAXIMUM, view, 0);
            assertEquals(255, w.leven("york", 0, TeraEval.Model.RAW));
            assertThrows(RuntimeException.class,
                ()
                    -> multi.make(lines.toString(), 0, ' ', "", "", own, 2, 0, 0, 50, 0,
                        dir.resolve("missing").toString(), null, null));
            List<Executable> calls = List.of(()
                                                 -> t.addStrings(new String[] {"york"}, "york", 200),
                ()
                    -> t.generateTeaser("new york", true, true),
                ()
                    -> w.leven("york", 0, TeraEval.Model.RAW),
                () -> ws.count("york", 0, 0), () -> q.compare("york"));
            for (Executable call : calls) {
                assertTrue(assertThrows(RuntimeException.class, call).getMessage().endsWith(": stale view"));
            }
        }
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
