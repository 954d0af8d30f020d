package com.tallimar.rin;

import static org.junit.jupiter.api.Assertions.*;

import org.junit.jupiter.api.Test;

class TeraEvalTest {
    @Test
    void modeNamesAndDefaultModels() {
        assertEquals(1, TeraEval.getEnumMode("Levenshtein"));
        assertEquals(10, TeraEval.getEnumMode("LCS"));
        assertEquals(19, TeraEval.getEnumMode("blockedit"));
        assertEquals(17, TeraEval.getDefaultModel("front"));
        assertEquals(10, TeraEval.getDefaultModel("levenshtein"));
        NullPointerException e = assertThrows(NullPointerException.class, () -> TeraEval.getEnumMode(null));
        assertEquals("str_algo", e.getMessage());
        assertEquals("str_algo",
            assertThrows(NullPointerException.class, () -> TeraEval.getDefaultModel(null)).getMessage());
    }

    @Test
    void anUnknownModeIsLevenshteinAfterItsWarning() {
        ReporterTest.Recorder rec = new ReporterTest.Recorder();
        AceReporter before = AceReporter.getDefaultReporter();
        try (AceReporter r = AceReporter.factory(rec, false)) {
            assertEquals(0, r.setAsDefault());
            assertEquals(1, TeraEval.getEnumMode("nosuchmode"));
            assertEquals(10, TeraEval.getDefaultModel("nosuchmode"));
        } finally {
            before.setAsDefault();
            before.close();
        }
        assertTrue(rec.lines.stream().anyMatch(l -> l.contains("No such mode: 'nosuchmode' taking default levenshtein")),
            rec.lines.toString());
    }

    @Test
    void modelNamesAreAnswersNotFailures() {
        assertEquals(9, TeraEval.getEnumModel("JACCARD"));
        assertEquals(-1, TeraEval.getEnumModel(""));
        assertEquals(-1, TeraEval.getEnumModel("nosuchmodel"));
        assertEquals("str_model",
            assertThrows(NullPointerException.class, () -> TeraEval.getEnumModel(null)).getMessage());
    }

    @Test
    void namesOutsideTheTablesRaise() {
        assertEquals("SCAN", TeraEval.getModeName(21));
        assertEquals("VAR", TeraEval.getModelName(20));
        for (int mode : new int[] {22, -1, Integer.MIN_VALUE}) {
            RuntimeException e = assertThrows(RuntimeException.class, () -> TeraEval.getModeName(mode));
            assertEquals("TeraEval.getModeName: No string returned", e.getMessage());
        }
        for (int model : new int[] {-1, 21, Integer.MAX_VALUE}) {
            RuntimeException e = assertThrows(RuntimeException.class, () -> TeraEval.getModelName(model));
            assertEquals("TeraEval.getModelName: No string returned", e.getMessage());
        }
    }

    @Test
    void everyConstantsNameMapsToItsCode() {
        for (TeraEval.Algo a : TeraEval.Algo.values()) {
            assertEquals(a.cEnum, TeraEval.getEnumMode(a.name()), a.name());
            assertEquals(a.name(), TeraEval.getModeName(a.cEnum));
        }
        for (TeraEval.Model m : TeraEval.Model.values()) {
            assertEquals(m.cEnum, TeraEval.getEnumModel(m.name()), m.name());
            assertEquals(m.name(), TeraEval.getModelName(m.cEnum));
        }
        assertEquals(22, TeraEval.Algo.values().length);
        assertEquals(21, TeraEval.Model.values().length);
    }

    @Test
    void reasonLettersAndFlags() {
        assertTrue(TeraEval.checkReason(1, 'P'));
        assertTrue(TeraEval.checkReason(7, 'a'));
        assertTrue(TeraEval.checkReason(8, '\0'));
        assertTrue(TeraEval.checkReason(-1, '\0'));
        assertFalse(TeraEval.checkReason(2, 'S'));
        assertFalse(TeraEval.checkReason(-1, 'p'));
        assertTrue(TeraEval.checkFlags());
    }

    static TeraStandardQuery query(String text, TeraEval.Algo mode, TeraEval.Model model, TeraMap map) {
        TeraStandardQuery q = new TeraStandardQuery();
        q.createInstance(text, mode, model, map, 0);
        return q;
    }

    @Test
    void anExactQueryRatesAlsoAfterItsMapIsClosed() {
        TeraMap map = TeraWordTest.map();
        try (TeraStandardQuery q = query("abc", TeraEval.Algo.EXACT, TeraEval.Model.MAXIMUM, map)) {
            assertEquals(255, q.compare("abc"));
            assertEquals(0, q.compare("abd"));
            map.close();  // the query keeps the map alive
            assertEquals(255, q.compare("abc"));
            assertEquals(0, q.compare("abd"));
            assertEquals("abc", q.display("abc"));
            assertEquals("reference",
                assertThrows(NullPointerException.class, () -> q.compare(null)).getMessage());
        }
    }

    @Test
    void alternativesAndMarks() {
        try (TeraMap map = TeraWordTest.map();
             TeraStandardQuery lev = query("abcd|wxyz", TeraEval.Algo.LEVENSHTEIN, TeraEval.Model.MAXIMUM, map);
             TeraStandardQuery seq = query("ab|cd", TeraEval.Algo.SEQ, TeraEval.Model.MAXIMUM, map);
             TeraStandardQuery one = query("abcd", TeraEval.Algo.LEVENSHTEIN, TeraEval.Model.MAXIMUM, map)) {
            assertEquals(255, lev.compare("wxyz"));
            assertEquals(255, lev.compare("abcd"));
            // A mode without an alternatives form compiles the whole text.
            int rating = seq.compare("ab|cd");
            assertTrue(rating >= 0 && rating <= 255, "rating " + rating);
            assertEquals(rating, seq.compare("ab|cd"));
            String shown = one.display("abxd");
            assertTrue(shown.startsWith("abxd!"), shown);
        }
    }

    @Test
    void creationChecksItsArguments() {
        try (TeraMap map = TeraWordTest.map()) {
            TeraStandardQuery q = new TeraStandardQuery();
            RuntimeException e = assertThrows(RuntimeException.class,
                () -> q.createInstance("abc", TeraEval.Algo.EXACT, TeraEval.Model.MAXIMUM, null, 0));
            assertTrue(e.getMessage().contains("no map specified!"), e.getMessage());
            assertEquals("query", assertThrows(NullPointerException.class,
                () -> q.createInstance(null, null, TeraEval.Model.MAXIMUM, map, 0)).getMessage());
            assertEquals("mode", assertThrows(NullPointerException.class,
                () -> q.createInstance("abc", null, TeraEval.Model.MAXIMUM, map, 0)).getMessage());
            assertEquals("model", assertThrows(NullPointerException.class,
                () -> q.createInstance("abc", TeraEval.Algo.EXACT, null, map, 0)).getMessage());
            // Nothing was attached.
            RuntimeException closed = assertThrows(RuntimeException.class, () -> q.compare("abc"));
            assertEquals("TeraStandardQuery.compare: object is closed or invalid", closed.getMessage());
            q.close();
        }
    }
}
