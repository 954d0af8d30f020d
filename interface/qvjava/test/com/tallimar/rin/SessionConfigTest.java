package com.tallimar.rin;

import static org.junit.jupiter.api.Assertions.*;

import java.io.File;
import java.nio.file.Files;
import java.nio.file.Path;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/** Session configuration: the two name lookups, configuration texts and files, globals, limits, logic, names. */
class SessionConfigTest {
    @Test
    void callModes() {
        Object[][] cases = {
            {"-", 0}, {"noop", -1}, {"none", -1}, {"#", -1}, {"DETECT7", 13}, {"+", 16}, {"Exact", -1},
            {"exact", 2}, {"!", 2}, {"!x", -1}, {"detect3", 9}, {"null", 0}, {"*", 17}, {"", -1},
        };
        for (Object[] c : cases) {
            assertEquals((int) c[1], DastSession.getCallMode((String) c[0]), (String) c[0]);
        }
        // Every Mode constant is a call-mode name of its own code.
        for (DastSession.Mode m : DastSession.Mode.values()) {
            assertEquals(m.cEnum, DastSession.getCallMode(m.name()), m.name());
        }
        NullPointerException e = assertThrows(NullPointerException.class, () -> DastSession.getCallMode(null));
        assertEquals("mode", e.getMessage());
    }

    @Test
    void aliasDisplays() {
        assertEquals(6, DastSession.getAliasDisplay("hit"));
        assertEquals(5, DastSession.getAliasDisplay("Everything"));
        assertEquals(0, DastSession.getAliasDisplay("xyz"));
        for (DastSession.AliasDisplay d : DastSession.AliasDisplay.values()) {
            assertEquals(d.cEnum, DastSession.getAliasDisplay(d.name()), d.name());
        }
        assertThrows(NullPointerException.class, () -> DastSession.getAliasDisplay(null));
    }

    @Test
    void configurationTextsAndFiles(@TempDir Path tmp) throws Exception {
        try (DastBase base = SessionSearchTest.loadBase("words", "NAME", "REVERSED", "KEY")) {
            DastSession s = new DastSession();
            s.createInstance(base);
            RuntimeException e = assertThrows(RuntimeException.class, () -> s.configSession("", null));
            assertEquals("DastSession.configSession: Negative value returned", e.getMessage());
            NullPointerException n = assertThrows(NullPointerException.class, () -> s.configSession(null, null));
            assertEquals("config", n.getMessage());
            n = assertThrows(NullPointerException.class, () -> s.configure(null));
            assertEquals("ses_file", n.getMessage());
            Path empty = Files.createFile(tmp.resolve("empty.ses"));
            Path fifo = tmp.resolve("pipe.ses");
            assertEquals(0, new ProcessBuilder("mkfifo", fifo.toString()).start().waitFor());
            for (String bad : new String[] {empty.toString(), tmp.resolve("missing.ses").toString(), tmp.toString(),
                    "/dev/zero", fifo.toString()}) {
                e = assertThrows(RuntimeException.class, () -> s.configure(bad), bad);
                assertEquals("DastSession.configure: Negative value returned", e.getMessage());
            }
            String text = Files.readString(Path.of(SessionSearchTest.dataDir(), "de.words.ses"));
            try (AceReporter quiet = AceReporter.getNullReporter()) {
                assertEquals(0, s.configSession(text, quiet));
            }
            assertEquals(3, s.getNumFields());
            assertEquals("(name&reversed)", s.getLogic());
            s.close();
        }
    }

    @Test
    void globalsCheckEverythingFirst() {
        try (DastSession s = SessionSearchTest.words()) {
            int minConf = s.getMinConf(), maxDist = s.getMaxDist(), numSuggs = s.getNumSuggs();
            int w0 = s.getFieldWeight("name");
            for (int[] bad : new int[][] {{1, 2}, {1, 2, 3, 4}, {256, 1, 1}, {1, -1, 1}}) {
                RuntimeException e = assertThrows(RuntimeException.class, () -> s.setGlobals(100, 10, 5, 3, bad));
                assertEquals("DastSession.setGlobals: Negative value returned", e.getMessage());
                assertEquals(minConf, s.getMinConf());
                assertEquals(maxDist, s.getMaxDist());
                assertEquals(numSuggs, s.getNumSuggs());
                assertEquals(1, s.getResultType());
                assertEquals(w0, s.getFieldWeight("name"));
            }
            NullPointerException n = assertThrows(NullPointerException.class, () -> s.setGlobals(1, 1, 1, 1, null));
            assertEquals("weights", n.getMessage());
            // -1 leaves a setting as it is.
            assertEquals(0, s.setGlobals(-1, -1, -1, -1, new int[] {7, 8, 0}));
            assertEquals(minConf, s.getMinConf());
            assertEquals(1, s.getResultType());
            assertEquals(8, s.getFieldWeight("reversed"));
            assertEquals(0, s.setGlobals(100, 10, 5, 3, new int[] {255, 0, 1}));
            assertEquals(100, s.getMinConf());
            assertEquals(10, s.getMaxDist());
            assertEquals(5, s.getNumSuggs());
            assertEquals(3, s.getResultType());
            assertEquals(255, s.getFieldWeight("name"));
        }
    }

    @Test
    void limitsDropTheSessionValue() {
        try (DastSession s = SessionSearchTest.words()) {
            int combination = s.getMinConf();
            assertEquals(120, s.setMinConf(120));
            assertEquals(120, s.getMinConf());
            assertEquals(-1, s.setMinConf(-1));  // no exception: the combination's value is back
            assertEquals(combination, s.getMinConf());
            int dist = s.getMaxDist();
            assertEquals(5, s.setMaxDist(5));
            assertEquals(-1, s.setMaxDist(-3));
            assertEquals(dist, s.getMaxDist());
            int suggs = s.getNumSuggs();
            assertEquals(7, s.setNumSuggs(7));
            assertEquals(7, s.getNumSuggs());
            assertEquals(-1, s.setNumSuggs(-1));
            assertEquals(suggs, s.getNumSuggs());
            assertEquals(5, s.setResultType(5));
            RuntimeException e = assertThrows(RuntimeException.class, () -> s.setResultType(-1));
            assertEquals("DastSession.setResultType: Negative value returned", e.getMessage());
            assertEquals(5, s.getResultType());
        }
    }

    @Test
    void namesLogicAndSettings() {
        try (DastSession s = SessionSearchTest.words()) {
            assertNull(s.getRuleFile());
            RuntimeException e = assertThrows(RuntimeException.class, s::getScriptFunction);
            assertEquals("DastSession.getScriptFunction: No string returned", e.getMessage());
            assertEquals(0, s.setScriptFunction("rank"));
            assertEquals("rank", s.getScriptFunction());
            e = assertThrows(RuntimeException.class, s::getSessionName);
            assertEquals("DastSession.getSessionName: No string returned", e.getMessage());
            assertFalse(s.isAuto());
            assertNotNull(s.getEncoding());
            assertEquals(0, s.setLogic("(name&key)"));
            assertEquals("(name&key)", s.getLogic());
            e = assertThrows(RuntimeException.class, () -> s.setSortOrder(""));
            assertEquals("DastSession.setSortOrder: Negative value returned", e.getMessage());
            assertEquals(1, s.useDisplay("name", 1));
            assertThrows(RuntimeException.class, () -> s.useDisplay("nope", 1));
            // This base has no interval field, so its overall abstraction is none: null and "" alike.
            e = assertThrows(RuntimeException.class, () -> s.setAbstraction(null));
            assertEquals("DastSession.setAbstraction: Negative value returned", e.getMessage());
            assertThrows(RuntimeException.class, () -> s.setAbstractionLevel(null));
            assertThrows(RuntimeException.class, () -> s.setAbstractionLevel(""));
            assertEquals(0, s.clearAbstraction());
            NullPointerException n = assertThrows(NullPointerException.class, () -> s.setAbstraction(new String[] {"name", null}));
            assertEquals("fields[1]", n.getMessage());
            assertThrows(RuntimeException.class, () -> s.setAbstraction(new String[256]));
            assertEquals(0, s.getBuildIndex("NAME"));
            assertEquals(2, s.getRelatedIndex("key"));
            assertThrows(RuntimeException.class, () -> s.getBuildIndex("nope"));
            assertThrows(RuntimeException.class, () -> s.getRelatedIndex("nope"));
        }
    }

    @Test
    void externalObjectsMatchOnlyTheirType() {
        DastSession s = SessionFixture.withExternals(SessionSearchTest.dataDir());
        assertEquals("words", s.getSessionName());
        assertTrue(s.isAuto());
        // "dict" is an edit dictionary: it is no automaton, string table or multi-word structure.
        for (String kind : new String[] {"Auto", "Index", "Multi"}) {
            RuntimeException e = assertThrows(RuntimeException.class, () -> {
                switch (kind) {
                    case "Auto" -> s.getExternalAutoRef("dict");
                    case "Index" -> s.getExternalIndexRef("dict");
                    default -> s.getExternalMultiRef("dict");
                }
            });
            assertEquals("DastSession.getExternal" + kind + "Ref: No object returned", e.getMessage());
        }
        RuntimeException e = assertThrows(RuntimeException.class, () -> s.getExternalEditRef("nosuch"));
        assertEquals("DastSession.getExternalEditRef: No object returned", e.getMessage());
        // Borrowed from the session, whose wrapper it keeps alive after the session object is closed.
        TeraEdit edit = s.getExternalEditRef("dict");
        assertNotNull(edit);
        s.close();
        assertThrows(RuntimeException.class, s::getNumFields);
    }

    @Test
    void transformationsAndExternals() {
        try (DastSession s = SessionSearchTest.words()) {
            assertEquals(0, s.setQueryTransform("name", ""));
            assertEquals(0, s.setResultTransform("name", ""));
            RuntimeException e = assertThrows(RuntimeException.class, () -> s.setQueryTransform("name", "no such transform"));
            assertEquals("DastSession.setQueryTransform: Negative value returned", e.getMessage());
            assertThrows(RuntimeException.class, () -> s.setResultTransform("nope", ""));
            NullPointerException n = assertThrows(NullPointerException.class, () -> s.setQueryTransform("name", null));
            assertEquals("transform", n.getMessage());
            // A session made on a base holds no external structures.
            e = assertThrows(RuntimeException.class, () -> s.getExternalAutoRef("dict"));
            assertEquals("DastSession.getExternalAutoRef: No object returned", e.getMessage());
            e = assertThrows(RuntimeException.class, () -> s.getExternalEditRef("dict"));
            assertEquals("DastSession.getExternalEditRef: No object returned", e.getMessage());
            n = assertThrows(NullPointerException.class, () -> s.getExternalIndexRef(null));
            assertEquals("identifier", n.getMessage());
        }
    }
}
