package com.tallimar.rin;

import static org.junit.jupiter.api.Assertions.*;

import org.junit.jupiter.api.Test;

/** Session fields: names and indexes, modes and queries, weights, rescale, shapes, displays. */
class SessionFieldTest {
    @Test
    void namesIndexesAndReadOuts() {
        try (DastSession s = SessionSearchTest.words()) {
            assertArrayEquals(new String[] {"name", "reversed", "key"}, s.getFieldNames());
            assertEquals(3, s.getNumFields());
            assertEquals(3, s.getNumBuildFields());
            assertEquals("reversed", s.getFieldName(1));
            RuntimeException e = assertThrows(RuntimeException.class, () -> s.getFieldName(3));
            assertEquals("DastSession.getFieldName: No string returned", e.getMessage());
            assertEquals(0, s.getFieldIndex("name"));
            e = assertThrows(RuntimeException.class, () -> s.getFieldIndex("nope"));
            assertEquals("DastSession.getFieldIndex: Negative value returned", e.getMessage());
            assertEquals("", s.getFieldQuery(0));
            assertThrows(RuntimeException.class, () -> s.getFieldQuery(-1));
            assertNull(s.getFieldMode(-1));
            assertNotNull(s.getFieldMethod("name"));
            assertEquals(s.getNumRecords(), s.getFieldNumUnique("name"));
            e = assertThrows(RuntimeException.class, () -> s.getFieldPenalty("nope"));
            assertEquals("DastSession.getFieldPenalty: Negative value returned", e.getMessage());
            assertTrue(s.getFieldProperties("name") >= 0);
            NullPointerException n = assertThrows(NullPointerException.class, () -> s.getFieldWeight(null));
            assertEquals("fieldName", n.getMessage());
        }
    }

    @Test
    void modeAndQueryFollowTheSearch() {
        try (DastSession s = SessionSearchTest.words()) {
            s.search(new String[] {"abc", "", "7"}, new DastSession.Mode[] {DastSession.Mode.APPROX,
                    DastSession.Mode.NOOP, DastSession.Mode.EXACT}, false).close();
            assertEquals(DastSession.Mode.APPROX, s.getFieldMode(0));
            assertEquals(DastSession.Mode.NOOP, s.getFieldMode(1));
            assertEquals(DastSession.Mode.EXACT, s.getFieldMode(2));
            assertEquals("abc", s.getFieldQuery(0));
            assertEquals("7", s.getFieldQuery(2));
        }
    }

    @Test
    void weights() {
        try (DastSession s = SessionSearchTest.words()) {
            int before = s.getFieldWeight("name");
            for (int bad : new int[] {256, -1, Integer.MIN_VALUE}) {
                RuntimeException e = assertThrows(RuntimeException.class, () -> s.setFieldWeight("name", bad));
                assertEquals("DastSession.setFieldWeight: Negative value returned", e.getMessage());
                assertEquals(before, s.getFieldWeight("name"));
            }
            assertThrows(RuntimeException.class, () -> s.setFieldWeight("nope", 3));
            assertEquals(255, s.setFieldWeight("name", 255));
            assertEquals(255, s.getFieldWeight("name"));
            assertEquals(0, s.setFieldWeight("key", 0));
            assertEquals(0, s.getFieldWeight("key"));
        }
    }

    @Test
    void rescaleShapesPenaltiesAndDisplays() {
        try (DastSession s = SessionSearchTest.words()) {
            assertEquals(0, s.setFieldShape("name", "mandatory"));
            assertEquals("MANDATORY", s.getFieldShape("name"));
            assertEquals(0, s.setFieldShape("name", ""));
            assertEquals("IDENTITY", s.getFieldShape("name"));
            // An unknown shape is refused and the field keeps its own.
            assertThrows(RuntimeException.class, () -> s.setFieldShape("name", "wobbly"));
            assertEquals("IDENTITY", s.getFieldShape("name"));
            assertEquals(0, s.setFieldRescale("name", 180));
            assertEquals(180, s.getFieldRescale("name"));
            assertEquals(1, s.setFieldPenalty("name", 20));
            assertEquals(20, s.getFieldPenalty("name"));
            assertEquals(1, s.setFieldDefValue("name", 40));
            assertThrows(RuntimeException.class, () -> s.setFieldPenalty("nope", 1));
            assertThrows(RuntimeException.class, () -> s.setFieldDefValue("nope", 1));

            assertEquals(0, s.setFieldDisplay("name", DastSession.AliasDisplay.BEST));
            assertEquals(DastSession.AliasDisplay.BEST, s.getFieldDisplay("name"));
            assertTrue((s.getFieldProperties("name") & 0x08) != 0);
            assertEquals(0, s.setFieldDisplay("name", DastSession.AliasDisplay.HIT));
            assertEquals(DastSession.AliasDisplay.HIT, s.getFieldDisplay("name"));
            assertNull(s.getFieldDisplay("nope"));
            NullPointerException n = assertThrows(NullPointerException.class, () -> s.setFieldDisplay("name", null));
            assertEquals("display", n.getMessage());
        }
    }

    @Test
    void addedFields() {
        try (DastBase base = SessionSearchTest.loadBase("words", "NAME", "REVERSED", "KEY");
                DastSession s = new DastSession()) {
            s.createInstance(base);
            RuntimeException e = assertThrows(RuntimeException.class, s::getFieldNames);
            assertEquals("DastSession.getFieldNames: No array returned", e.getMessage());
            assertEquals(0, s.getNumFields());
            assertEquals(0, s.addSessionField("n", "NAME"));
            e = assertThrows(RuntimeException.class, () -> s.addSessionField("m", "NOPE"));
            assertEquals("DastSession.addSessionField: Negative value returned", e.getMessage());
            assertEquals(1, s.getNumFields());
            for (int i = 1; i < 128; i++) {
                assertEquals(0, s.addSessionField("f" + i, "KEY"));
            }
            // The 129th field is refused.
            assertThrows(RuntimeException.class, () -> s.addSessionField("f128", "KEY"));
            assertEquals(128, s.getNumFields());
            assertEquals(128, s.getFieldNames().length);
        }
    }
}
