package com.tallimar.rin;

import static com.tallimar.rin.ResultTest.assertRaises;
import static org.junit.jupiter.api.Assertions.*;

import org.junit.jupiter.api.Test;

class SuggestionTest {
    @Test
    void filledSuggestionReads() {
        try (DastResult r = ResultFixture.filled(); DastSuggestion s = r.getSugg(0)) {
            assertArrayEquals(new String[] {"a", "b", "c"}, s.getRep());
            assertEquals("b", s.getFieldRep(1));
            assertRaises("DastSuggestion.getFieldRep: No string returned", () -> s.getFieldRep(3));
            assertRaises("DastSuggestion.getFieldRep: No string returned", () -> s.getFieldRep(-1));
            assertEquals("", s.getFieldInfo(0));
            assertEquals("i1", s.getFieldInfo(1));
            assertRaises("DastSuggestion.getFieldInfo: No string returned", () -> s.getFieldInfo(3));
            assertArrayEquals(new int[] {10, 20, 30}, s.getQualities());
            assertEquals(30, s.getFieldQuality(2));
            assertRaises("DastSuggestion.getFieldQuality: Negative value returned", () -> s.getFieldQuality(3));
            assertEquals("", s.getRecordInfo());
        }
    }

    @Test
    void blankSuggestionReadsAndIsFilled() {
        try (DastResult r = ResultFixture.filled(); DastSuggestion s = r.getSugg(1)) {
            assertEquals(0, s.getRecordId());
            assertEquals(0, s.getQuality());
            assertArrayEquals(new String[] {null, null, null}, s.getRep());
            assertRaises("DastSuggestion.getFieldRep: No string returned", () -> s.getFieldRep(0));
            assertEquals("", s.getFieldInfo(0));
            assertEquals("", s.getRecordInfo());
            assertRaises("DastSuggestion.getFieldQuality: Negative value returned", () -> s.getFieldQuality(0));
            assertRaises("DastSuggestion.getQualities: No array returned", s::getQualities);

            assertEquals(0, s.setRep(1, "北京😀"));
            assertArrayEquals(new String[] {"", "北京😀", ""}, s.getRep());
            assertEquals("", s.getFieldRep(0));
            assertRaises("DastSuggestion.setRep: Negative value returned", () -> s.setRep(3, "x"));
            NullPointerException e = assertThrows(NullPointerException.class, () -> s.setRep(0, null));
            assertEquals("rep", e.getMessage());

            assertEquals(0, s.setFieldQuality(2, 200));
            assertArrayEquals(new int[] {0, 0, 200}, s.getQualities());
            assertEquals(200, s.getFieldQuality(2));
            assertRaises("DastSuggestion.setFieldQuality: Negative value returned", () -> s.setFieldQuality(2, 256));
            assertRaises("DastSuggestion.setFieldQuality: Negative value returned", () -> s.setFieldQuality(3, 1));

            assertEquals(255, s.setQuality(255));
            for (int bad : new int[] {256, -1}) {
                assertRaises("DastSuggestion.setQuality: Negative value returned", () -> s.setQuality(bad));
            }
            assertEquals(255, s.getQuality());

            assertEquals(0, s.appendRecordInfo(""));
            assertEquals("", s.getRecordInfo());
            assertEquals(0, s.appendRecordInfo("b"));
            assertEquals("b", s.getRecordInfo());
            assertEquals(0, s.setRecordInfo("a"));
            assertEquals(0, s.appendRecordInfo("b"));
            assertEquals("a b", s.getRecordInfo());
            e = assertThrows(NullPointerException.class, () -> s.appendRecordInfo(null));
            assertEquals("info", e.getMessage());

            assertEquals(0, s.setFieldInfo(2, "ü"));
            assertEquals("ü", s.getFieldInfo(2));
            assertRaises("DastSuggestion.setFieldInfo: Negative value returned", () -> s.setFieldInfo(3, "x"));
        }
    }

    @Test
    void copyTakesTheSourceRecord() {
        try (DastResult r = ResultFixture.filled(); DastSuggestion full = r.getSugg(0);
                DastSuggestion blank = r.getSugg(1)) {
            assertRaises("DastSuggestion.copy: Negative value returned", () -> full.copy(full));
            DastSuggestion same = new DastSuggestion();
            same.copyInstance(full);
            assertRaises("DastSuggestion.copy: Negative value returned", () -> full.copy(same));
            same.close();
            NullPointerException e = assertThrows(NullPointerException.class, () -> full.copy(null));
            assertEquals("source", e.getMessage());
            assertEquals(0, blank.copy(full));
            assertArrayEquals(new String[] {"a", "b", "c"}, blank.getRep());
            assertEquals(7, blank.getRecordId());
            assertEquals(200, blank.getQuality());
            // The copy is its own: changing it leaves the source.
            blank.setRep(0, "z");
            assertEquals("a", full.getFieldRep(0));
            try (DastResult wide = new DastResult()) {
                wide.createInstance(4);
                wide.addSuggs(1, -1);
                try (DastSuggestion w = wide.getSugg(0)) {
                    assertRaises("DastSuggestion.copy: Negative value returned", () -> w.copy(full));
                }
            }
        }
    }

    @Test
    void candidatesReadAndSet() {
        try (DastCandidate c = new DastCandidate()) {
            c.createInstance();
            assertEquals(0, c.getQuality());
            assertEquals(0, c.getStatus());
            assertEquals(0, c.getNumHits());
            assertRaises("DastCandidate.getRep: No string returned", c::getRep);
            assertEquals(5, c.setNumHits(5));
            assertRaises("DastCandidate.setNumHits: Negative value returned", () -> c.setNumHits(-2));
            assertEquals(5, c.getNumHits());
            assertEquals(4, c.setStatus(4));
            assertRaises("DastCandidate.setStatus: Negative value returned", () -> c.setStatus(-1));
            assertEquals(4, c.getStatus());
        }
        try (DastResult r = ResultFixture.filled(); DastCandidate x = r.getAlt(0)) {
            assertEquals("x", x.getRep());
            assertEquals(4, x.getStatus());
            assertEquals(90, x.getQuality());
            assertEquals(9, x.setNumHits(9));
            assertEquals(13, r.sumAltHits(0));
        }
    }

    @Test
    void statusesAndTheirModes() {
        try (DastStatus s = new DastStatus()) {
            s.createInstance();
            assertEquals(0, s.getStatus());
            assertEquals(0, s.numRecords());
            assertEquals(0, s.bestCandidate());
            assertRaises("DastStatus.getString: No string returned", s::getString);
            assertEquals(DastSession.Mode.EMPTY, s.getMode());
        }
        try (DastResult r = new DastResult()) {
            r.createInstance(2);
            try (DastStatus s = r.getFieldStatus(1)) {
                assertEquals(0, s.getStatus());
                assertRaises("DastStatus.getString: No string returned", s::getString);
                assertEquals(DastSession.Mode.EMPTY, s.getMode());
            }
        }
        try (DastResult r = ResultFixture.filled()) {
            DastStatus s0 = r.getFieldStatus(0);
            assertEquals(4, s0.getStatus());
            assertEquals("q", s0.getString());
            assertEquals(12, s0.numRecords());
            assertEquals(90, s0.bestCandidate());
            assertEquals(DastSession.Mode.APPROX, s0.getMode());
            s0.close();
            try (DastStatus s1 = r.getFieldStatus(1); DastStatus s2 = r.getFieldStatus(2)) {
                assertEquals(DastSession.Mode.NOOP, s1.getMode());
                assertNull(s2.getMode());
            }
        }
    }
}
