package com.tallimar.rin;

import static org.junit.jupiter.api.Assertions.*;

import org.junit.jupiter.api.Test;

class FlexConfigTest {
    /** Constants whose names are model names, an alias in small letters, and no model. */
    enum Models {
        MAXIMUM,
        jaccard,
        NOSUCH
    }

    static void assertNegative(String method, org.junit.jupiter.api.function.Executable call) {
        RuntimeException e = assertThrows(RuntimeException.class, call);
        assertEquals("DareFlexConfig." + method + ": Negative value returned", e.getMessage());
    }

    @Test
    void newConfigurationHasTheDefaults() {
        try (DareFlexConfig f = new DareFlexConfig()) {
            f.createInstance();
            assertEquals("MEAN", f.getEvalModel());
            assertArrayEquals(new int[] {190, 65, 2500, 0, 5, 5, 0, 0},
                    new int[] {f.getMinValue(), f.getMaxDistance(), f.getNumSuggestions(), f.getNumRegions(),
                        f.getPessimism(), f.getExtraWeight(), f.getNumInputs(), f.getNumFlexOutputFields()});
            assertFalse(f.doCompletion());
            assertTrue(f.doDedup());
            assertFalse(f.useRegionDetect());
        }
    }

    @Test
    void switchesAnswerTheFlagWord() {
        try (DareFlexConfig f = new DareFlexConfig()) {
            f.createInstance();
            assertEquals(1, f.setCompletion(true));
            assertEquals(5, f.setRegionDetect(true));
            assertEquals(7, f.setDedup(false));
            assertFalse(f.doDedup());
            assertEquals(5, f.setDedup(true));
            assertTrue(f.doDedup() && f.doCompletion() && f.useRegionDetect());
            assertEquals(4, f.setCompletion(false));
        }
    }

    @Test
    void modelByConstantName() {
        try (DareFlexConfig f = new DareFlexConfig()) {
            f.createInstance();
            assertEquals(0, f.setEvalModel(Models.MAXIMUM));
            assertEquals("MAXIMUM", f.getEvalModel());
            assertNegative("setEvalModel", () -> f.setEvalModel(Models.NOSUCH));
            assertEquals("MAXIMUM", f.getEvalModel());
            assertEquals(0, f.setEvalModel(Models.jaccard));
            assertEquals("UNION", f.getEvalModel());
            assertEquals(0, f.setEvalModel(TeraEval.Model.MEAN));
            assertEquals("MEAN", f.getEvalModel());
            NullPointerException e = assertThrows(NullPointerException.class, () -> f.setEvalModel(null));
            assertEquals("model", e.getMessage());
        }
    }

    @Test
    void negativeNumbersAreRefusedAndKept() {
        try (DareFlexConfig f = new DareFlexConfig()) {
            f.createInstance();
            assertNegative("setMinValue", () -> f.setMinValue(-1));
            assertEquals(190, f.getMinValue());
            assertEquals(1000, f.setMaxDistance(1000));
            assertEquals(1000, f.getMaxDistance());
            assertEquals(300, f.setMinValue(300));  // no upper bound
            assertEquals(0, f.setNumRegions(0));
            assertNegative("setPessimism", () -> f.setPessimism(-2));
            assertNegative("setExtraWeight", () -> f.setExtraWeight(-3));
            assertNegative("setNumSuggestions", () -> f.setNumSuggestions(-4));
            assertNegative("setNumRegions", () -> f.setNumRegions(-5));
            assertNegative("setMaxDistance", () -> f.setMaxDistance(-6));
            assertArrayEquals(new int[] {300, 1000, 2500, 0, 5, 5}, new int[] {f.getMinValue(), f.getMaxDistance(),
                f.getNumSuggestions(), f.getNumRegions(), f.getPessimism(), f.getExtraWeight()});
        }
    }

    /** Without entries every by-name setter warns, every index native fails, and nothing is written. */
    @Test
    void emptyTablesRefuseEveryEntry() {
        ReporterTest.Recorder rec = new ReporterTest.Recorder();
        AceReporter before = AceReporter.getDefaultReporter();
        AceReporter r = AceReporter.factory(rec, false);
        r.setAsDefault();
        try (DareFlexConfig f = new DareFlexConfig()) {
            f.createInstance();
            assertNegative("setDefaultInputMode", () -> f.setDefaultInputMode("A", "exact"));
            assertTrue(rec.lines.get(rec.lines.size() - 1).contains(
                    "Fieldname 'A' is not configured as default FlexForm input field. Cannot set a default mode"));
            assertNegative("setFlexFormOutputAdditive", () -> f.setFlexFormOutputAdditive("F", true));
            assertTrue(rec.lines.get(rec.lines.size() - 1).contains("Cannot set additive hits for it."));
            for (int i : new int[] {0, -1, 1 << 30}) {
                assertNegative("setDefaultMode", () -> f.setDefaultMode(i, "exact"));
                assertNegative("setDefaultString", () -> f.setDefaultString(i, "x"));
                assertNegative("setFlexOutputFieldWeight", () -> f.setFlexOutputFieldWeight(i, 5));
                assertNegative("setFlexOutputAdditive", () -> f.setFlexOutputAdditive(i, true));
                assertNegative("setFlexOutputRelevance", () -> f.setFlexOutputRelevance(i, "MANDATORY"));
                assertNegative("getFlexOutputFieldWeight", () -> f.getFlexOutputFieldWeight(i));
                assertFalse(f.getFlexOutputAdditive(i));
                for (String s : new String[] {"getInputName", "getDefaultMode", "getDefaultString",
                        "getFlexOutputFieldName", "getFlexOutputRelevance"}) {
                    RuntimeException e = assertThrows(RuntimeException.class, () -> {
                        try {
                            DareFlexConfig.class.getMethod(s, int.class).invoke(f, i);
                        } catch (java.lang.reflect.InvocationTargetException x) {
                            throw x.getCause();
                        }
                    });
                    assertEquals("DareFlexConfig." + s + ": No string returned", e.getMessage());
                }
            }
            NullPointerException e = assertThrows(NullPointerException.class, () -> f.setDefaultInputMode(null, null));
            assertEquals("mode", e.getMessage());
            e = assertThrows(NullPointerException.class, () -> f.setDefaultInputString(null, "x"));
            assertEquals("inputName", e.getMessage());
            e = assertThrows(NullPointerException.class, () -> f.setFlexFormOutputRelevance(null, null));
            assertEquals("relevance", e.getMessage());
        } finally {
            before.setAsDefault();
            before.close();
            r.close();
            AceReporter.cleanGlobalRef();
        }
    }

    @Test
    void closedConfigurationIsRefused() {
        DareFlexConfig f = new DareFlexConfig();
        f.createInstance();
        DareFlexConfig copy = new DareFlexConfig();
        copy.copyInstance(f);
        f.close();
        assertEquals(190, copy.getMinValue());
        copy.close();
        RuntimeException e = assertThrows(RuntimeException.class, copy::getMinValue);
        assertEquals("DareFlexConfig.getMinValue: object is closed or invalid", e.getMessage());
    }
}
