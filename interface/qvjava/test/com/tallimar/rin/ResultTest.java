package com.tallimar.rin;

import static org.junit.jupiter.api.Assertions.*;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.function.Executable;

class ResultTest {
    static void assertRaises(String message, Executable call) {
        RuntimeException e = assertThrows(RuntimeException.class, call);
        assertEquals(message, e.getMessage());
    }

    @Test
    void newResultHasItsDefaults() {
        try (DastResult r = new DastResult()) {
            r.createInstance(2);
            assertEquals(2, r.getNumFields());
            assertEquals(0, r.getNumSuggs());
            assertEquals(0, r.getCurrField());
            assertEquals(-1, r.getSizeContext());
            assertEquals(0, r.getCategory());
            assertEquals("ALL_OK", r.getReason());
            assertNull(r.getRule());
            assertTrue(r.canUndo());
            assertTrue(r.canRedo());
            assertEquals(0, r.getNumAlts());
            assertEquals(0, r.getNumAltsField(1));
            assertEquals(0, r.sumAltHits(0));
        }
        try (DastResult none = new DastResult()) {
            none.createInstance(0);
            assertEquals(0, none.getNumFields());
            assertEquals(0, none.getNumAlts());
        }
    }

    @Test
    void fieldCountsOutsideAByteAreRefused() {
        for (int n : new int[] {256, 258, -1}) {
            DastResult r = new DastResult();
            assertRaises("DastResult.createInstance: Number of fields out of range: " + n + " (0 to 255)",
                    () -> r.createInstance(n));
            assertRaises("DastResult.getNumFields: object is closed or invalid", r::getNumFields);
        }
        DastRecord rec = new DastRecord();
        assertRaises("DastRecord.createInstance: Number of fields out of range: 300 (0 to 255)",
                () -> rec.createInstance(300));
        rec.createInstance(44);
        rec.destroy(true);
        rec.destroy(true);  // a second destroy does nothing
    }

    @Test
    void outOfRangePartsAndFields() {
        try (DastResult r = new DastResult()) {
            r.createInstance(2);
            assertNull(r.getSugg(r.getNumSuggs()));
            assertNull(r.getSugg(-1));
            assertRaises("DastResult.getAlt: No object returned", () -> r.getAlt(r.getNumAlts()));
            assertRaises("DastResult.getAltField: No object returned", () -> r.getAltField(2, 0));
            assertRaises("DastResult.getFieldStatus: No object returned", () -> r.getFieldStatus(2));
            assertRaises("DastResult.getFieldStatus: No object returned", () -> r.getFieldStatus(-1));
            assertEquals(0, r.getNumAltsField(2));
            assertEquals(0, r.getNumAltsField(-1));
            assertRaises("DastResult.sumAltHits: Negative value returned", () -> r.sumAltHits(2));
        }
    }

    @Test
    void resultFilledInCppReads() {
        try (DastResult r = ResultFixture.filled()) {
            assertEquals(3, r.getNumFields());
            assertEquals(2, r.getNumSuggs());
            assertEquals(2, r.getNumAlts());
            assertEquals(2, r.getNumAltsField(0));
            assertEquals(0, r.getNumAltsField(1));
            assertEquals(7, r.sumAltHits(-1));
            assertEquals(7, r.sumAltHits(0));
            assertEquals(0, r.sumAltHits(2));
            try (DastCandidate a = r.getAlt(1); DastCandidate b = r.getAltField(r.getCurrField(), 1)) {
                assertEquals("y", a.getRep());
                assertEquals("y", b.getRep());
                assertEquals(4, a.getNumHits());
                assertEquals(80, a.getQuality());
            }
            try (DastSuggestion s = r.getSugg(0)) {
                assertEquals(200, s.getQuality());
                assertEquals(7, s.getRecordId());
            }
        }
    }

    @Test
    void closedObjectsAreRefused() {
        DastResult r = new DastResult();
        r.createInstance(1);
        r.close();
        assertRaises("DastResult.getNumSuggs: object is closed or invalid", r::getNumSuggs);
        NullPointerException e = assertThrows(NullPointerException.class, () -> new DastResult().copyInstance(null));
        assertEquals("source", e.getMessage());
    }

    /** A view keeps its result: closing the result first leaves the view readable, and the view's close frees both. */
    @Test
    void viewsOutliveTheirResult() {
        int before = ResultFixture.liveOwned();
        DastResult r = ResultFixture.filled();
        assertEquals(before + 1, ResultFixture.liveOwned());
        DastSuggestion s = r.getSugg(0);
        DastCandidate c = r.getAlt(0);
        DastStatus st = r.getFieldStatus(0);
        r.close();
        assertArrayEquals(new String[] {"a", "b", "c"}, s.getRep());
        assertEquals("x", c.getRep());
        assertEquals("q", st.getString());
        s.close();
        c.close();
        assertEquals(12, st.numRecords());
        assertEquals(before + 1, ResultFixture.liveOwned());
        st.close();
        assertEquals(before, ResultFixture.liveOwned());  // the last view took the result with it
        assertRaises("DastStatus.numRecords: object is closed or invalid", st::numRecords);
        // A deferred close of the last view queues the result's deletion.
        DastResult q = ResultFixture.filled();
        DastSuggestion v = q.getSugg(1);
        q.close();
        QVUtils.deleteCppGarbage();
        v.destroy(false);
        assertEquals(1, QVUtils.deleteCppGarbage());
    }
}
