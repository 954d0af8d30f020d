package com.tallimar.rin;

import static org.junit.jupiter.api.Assertions.*;

import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.function.Executable;

class CombinationTest {
    static void assertFails(String method, String kind, Executable call) {
        RuntimeException e = assertThrows(RuntimeException.class, call);
        assertEquals("DastCombination." + method + ": " + kind, e.getMessage());
    }

    static void assertNegative(String method, Executable call) {
        assertFails(method, "Negative value returned", call);
    }

    static DastCombination fresh() {
        DastCombination c = new DastCombination();
        c.createInstance();
        return c;
    }

    /** Runs body with the default reporter writing into rec. */
    static void withWarnings(ReporterTest.Recorder rec, Runnable body) {
        AceReporter before = AceReporter.getDefaultReporter();
        AceReporter r = AceReporter.factory(rec, false);
        r.setAsDefault();
        try {
            body.run();
        } finally {
            before.setAsDefault();
            before.close();
            r.close();
            AceReporter.cleanGlobalRef();
        }
    }

    @Test
    void newCombinationHasTheDefaults() {
        try (DastCombination c = fresh()) {
            assertArrayEquals(new int[] {0, 0, 190, 50, 100, -1},
                    new int[] {c.getNumFields(), c.getSumWeights(), c.getMinQuality(), c.getMaxDistance(),
                        c.getNumSuggs(), c.getCollectThresh()});
            assertNull(c.getLogic());
            assertNegative("getId", c::getId);
            assertFails("getName", "No string returned", c::getName);
        }
    }

    @Test
    void setFillsTheTableAndLeavesTheFlexLimits() {
        try (DastCombination c = fresh()) {
            assertEquals(0, c.set(3, new int[] {100, 0, 50}, 180, 40, 20, 7));
            assertEquals(3, c.getNumFields());
            assertEquals(List.of("0", "1", "2"), List.of(c.getFieldName(0), c.getFieldName(1), c.getFieldName(2)));
            assertArrayEquals(new int[] {100, 0, 50, 150, 3, 7, 180, 40, 20},
                    new int[] {c.getFieldWeight(0), c.getFieldWeight(1), c.getFieldWeight(2), c.getSumWeights(),
                        c.getId(), c.getCollectThresh(), c.getMinQuality(), c.getMaxDistance(), c.getNumSuggs()});
            try (DareFlexConfig f = c.getFlexConfig()) {
                assertEquals(190, f.getMinValue());
                assertEquals(65, f.getMaxDistance());
            }
            assertEquals(30, c.setFieldWeight(0, 30));
            assertEquals(80, c.getSumWeights());
            ReporterTest.Recorder rec = new ReporterTest.Recorder();
            withWarnings(rec, () -> {
                assertNegative("setFieldWeight", () -> c.setFieldWeight(1, 256));
                assertTrue(rec.lines.stream().anyMatch(l -> l.contains("Weight is too large")), rec.lines.toString());
                int heard = rec.lines.size();
                assertNegative("setFieldWeight", () -> c.setFieldWeight(3, 10));
                assertNegative("setFieldWeight", () -> c.setFieldWeight(-1, 10));
                assertEquals(heard, rec.lines.size(), "an index outside the table is refused silently");
            });
            assertEquals(0, c.getFieldWeight(1));
            assertNegative("getFieldWeight", () -> c.getFieldWeight(3));
            assertFails("getFieldName", "No string returned", () -> c.getFieldName(-1));
            assertEquals(0, c.setFieldName(0, "NAME"));
            assertEquals("NAME", c.getFieldName(0));
            assertNegative("setFieldName", () -> c.setFieldName(5, "X"));
        }
    }

    /** A refused weight, a null table and negative limits leave the combination as it was. */
    @Test
    void setChecksEverythingBeforeAnyChange() {
        try (DastCombination c = fresh()) {
            c.set(3, new int[] {100, 0, 50}, 180, 40, 20, 7);
            ReporterTest.Recorder rec = new ReporterTest.Recorder();
            withWarnings(rec, () -> {
                assertNegative("set", () -> c.set(4, new int[] {10, 300, 20}, 170, 30, 10, 1));
                assertTrue(rec.lines.stream().anyMatch(l -> l.contains("Cannot apply weight 300 for field 1")),
                        rec.lines.toString());
                assertNegative("set", () -> c.set(4, new int[] {10, -1}, 170, 30, 10, 1));
                assertNegative("set", () -> c.set(4, new int[] {10}, -170, 30, 10, 1));
            });
            NullPointerException e =
                    assertThrows(NullPointerException.class, () -> c.set(4, null, 170, 30, 10, 1));
            assertEquals("weights", e.getMessage());
            assertArrayEquals(new int[] {3, 100, 0, 50, 150, 3, 7, 180},
                    new int[] {c.getNumFields(), c.getFieldWeight(0), c.getFieldWeight(1), c.getFieldWeight(2),
                        c.getSumWeights(), c.getId(), c.getCollectThresh(), c.getMinQuality()});
            assertEquals(0, c.set(5, new int[0], 1, 2, 3, 4));
            assertEquals(0, c.getNumFields());
            assertEquals(5, c.getId());
        }
    }

    @Test
    void limitsReachBothFormsAndAreNeverNegative() {
        try (DastCombination c = fresh(); DareFlexConfig f = c.getFlexConfig()) {
            assertEquals(170, c.setMinQuality(170));
            assertEquals(170, f.getMinValue());
            assertEquals(60, c.setMaxDistance(60));
            assertEquals(60, f.getMaxDistance());
            assertEquals(10, c.setNumSuggs(10));
            assertEquals(10, f.getNumSuggestions());
            assertNegative("setMinQuality", () -> c.setMinQuality(-1));
            assertNegative("setMaxDistance", () -> c.setMaxDistance(-1));
            assertNegative("setNumSuggs", () -> c.setNumSuggs(-1));
            assertArrayEquals(new int[] {170, 60, 10, 170}, new int[] {c.getMinQuality(), c.getMaxDistance(),
                c.getNumSuggs(), f.getMinValue()});
            // The collection threshold passes unchecked, negative too.
            assertEquals(-5, c.setCollectThresh(-5));
            assertEquals(-5, c.getCollectThresh());
        }
    }

    @Test
    void logicThatDoesNotParseIsRefused() {
        try (DastCombination c = fresh()) {
            c.set(1, new int[] {100, 100}, 190, 50, 100, -1);
            c.setFieldName(0, "a");
            c.setFieldName(1, "b");
            assertEquals(0, c.setLogic("(a&b)"));
            assertEquals("(a&b)", c.getLogic());
            assertNegative("setLogic", () -> c.setLogic("(a"));
            assertEquals("(a&b)", c.getLogic());
            NullPointerException e = assertThrows(NullPointerException.class, () -> c.setLogic(null));
            assertEquals("logic", e.getMessage());
        }
    }

    /** copy takes its own copies of every name: the source may go first. */
    @Test
    void copyOutlivesTheSource() {
        DastCombination src = fresh();
        src.set(2, new int[] {10, 20}, 150, 30, 40, 5);
        src.setFieldName(1, "second");
        src.setLogic("(0&second)");
        try (DastCombination c = fresh()) {
            assertEquals(0, c.copy(src));
            src.close();
            QVUtils.deleteCppGarbage();
            assertArrayEquals(new int[] {2, 30, 150, 5}, new int[] {c.getNumFields(), c.getSumWeights(),
                c.getMinQuality(), c.getCollectThresh()});
            assertEquals("second", c.getFieldName(1));
            assertEquals("(0&second)", c.getLogic());
            assertNegative("getId", c::getId);  // copy keeps the id
            NullPointerException e = assertThrows(NullPointerException.class, () -> c.copy(null));
            assertEquals("combi", e.getMessage());
            assertEquals(0, c.copy(c));
            assertThrows(RuntimeException.class, () -> c.copy(src));
        }
    }

    /** Two borrowed configurations edit one; they keep the combination alive after its own object closed. */
    @Test
    void borrowedFlexConfigOutlivesTheCombination() {
        DastCombination c = fresh();
        DareFlexConfig one = c.getFlexConfig();
        DareFlexConfig two = c.getFlexConfig();
        assertEquals(100, one.setMaxDistance(100));
        assertEquals(100, two.getMaxDistance());
        c.destroy(true);
        assertFails("getNumFields", "object is closed or invalid", c::getNumFields);
        assertEquals(7, two.setPessimism(7));
        assertEquals(7, one.getPessimism());
        one.close();
        two.close();
        QVUtils.deleteCppGarbage();
    }
}
