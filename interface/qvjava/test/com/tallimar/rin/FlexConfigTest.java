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
        CombinationTest.withWarnings(rec, () -> {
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
                NullPointerException e =
                        assertThrows(NullPointerException.class, () -> f.setDefaultInputMode(null, null));
                assertEquals("mode", e.getMessage());
                e = assertThrows(NullPointerException.class, () -> f.setDefaultInputString(null, "x"));
                assertEquals("inputName", e.getMessage());
                e = assertThrows(NullPointerException.class, () -> f.setFlexFormOutputRelevance(null, null));
                assertEquals("relevance", e.getMessage());
            }
        });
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

    /** Session fields A (NAME) and B (REVERSED); the flex combination reads A and B and scores NAME. */
    static final String FLEX = String.join("\n",
            "FIELDS\t{",
            "\tA\t{", "\t\tBUILD_FIELD\tNAME", "\t}",
            "\tB\t{", "\t\tBUILD_FIELD\tREVERSED", "\t}",
            "}",
            "COMBINATIONS\t{",
            "\tall\t{", "\t\tFIXED_CONFIG\t{", "\t\t\tLOGIC\t(A&B)", "\t\t}", "\t}",
            "\tflex\t{", "\t\tFLEX_CONFIG\t{",
            "\t\t\tFIELDS\t{", "\t\t\t\tA\t{}", "\t\t\t\tB\t{}", "\t\t\t}",
            "\t\t\tFF_FIELDS\t{", "\t\t\t\tNAME\t{}", "\t\t\t}",
            "\t\t}", "\t}",
            "}", "");

    /** The flex configuration of a session's combination; it keeps the session alive. */
    static DareFlexConfig readConfiguration() {
        try (DastSession s = SessionControlTest.session(FLEX); DastCombination c = s.getCombination("flex")) {
            return c.getFlexConfig();
        }
    }

    @Test
    void inputDefaultsByIndexAndName() {
        ReporterTest.Recorder rec = new ReporterTest.Recorder();
        CombinationTest.withWarnings(rec, () -> {
            try (DareFlexConfig f = readConfiguration()) {
                assertEquals(2, f.getNumInputs());
                assertEquals("A", f.getInputName(0));
                assertEquals("B", f.getInputName(1));
                String[][] modes = {{"exact", "exact"}, {"EXACT", "exact"}, {"!", "exact"}, {"complete", "complete"},
                    {"noop", "noop"}, {"none", "noop"}, {"DETECT3", "detect3"}};
                for (String[] m : modes) {
                    assertEquals(0, f.setDefaultMode(1, m[0]), m[0]);
                    assertEquals(m[1], f.getDefaultMode(1), m[0]);
                }
                f.setDefaultMode(1, "exact");
                for (String bad : new String[] {"Exact", "", "fuzzy", "!!"}) {
                    assertNegative("setDefaultMode", () -> f.setDefaultMode(1, bad));
                    assertEquals("exact", f.getDefaultMode(1), bad);
                }
                assertNegative("setDefaultMode", () -> f.setDefaultMode(2, "exact"));
                assertNegative("setDefaultString", () -> f.setDefaultString(2, "z"));
                assertEquals(2, f.getNumInputs());
                assertEquals("empty", f.getDefaultMode(0));

                assertEquals(0, f.setDefaultInputMode("A", "approx"));
                assertEquals("approx", f.getDefaultMode(0));
                assertNegative("setDefaultInputMode", () -> f.setDefaultInputMode("A", "Approx"));
                assertEquals("approx", f.getDefaultMode(0));

                RuntimeException e = assertThrows(RuntimeException.class, () -> f.getDefaultString(0));
                assertEquals("DareFlexConfig.getDefaultString: No string returned", e.getMessage());
                assertEquals(0, f.setDefaultInputString("A", "x"));
                assertEquals("x", f.getDefaultString(0));
                int heard = rec.lines.size();
                assertNegative("setDefaultInputString", () -> f.setDefaultInputString("a", "x"));
                assertTrue(rec.lines.size() > heard && rec.lines.get(heard).contains(
                        "Fieldname 'a' is not configured as default FlexForm input field. Cannot set a default string"),
                        rec.lines.toString());
                assertEquals(0, f.setDefaultString(1, "y"));
                assertEquals("y", f.getDefaultString(1));
                assertEquals("x", f.getDefaultString(0));
            }
        });
    }

    @Test
    void outputWeightsRelevanceAndAdditive() {
        ReporterTest.Recorder rec = new ReporterTest.Recorder();
        CombinationTest.withWarnings(rec, () -> {
            try (DareFlexConfig f = readConfiguration()) {
                assertEquals(1, f.getNumFlexOutputFields());
                assertEquals("NAME", f.getFlexOutputFieldName(0));
                assertEquals(100, f.getFlexOutputFieldWeight(0));
                assertEquals(40, f.setFlexFormOutputWeight("NAME", 40));
                assertEquals(40, f.getFlexOutputFieldWeight(0));
                assertEquals(0, f.setFlexFormOutputWeight("NAME", 0));
                assertNegative("setFlexFormOutputWeight", () -> f.setFlexFormOutputWeight("NAME", -3));
                assertEquals(0, f.getFlexOutputFieldWeight(0));
                assertNegative("setFlexFormOutputWeight", () -> f.setFlexFormOutputWeight("F", 5));
                assertEquals(70, f.setFlexOutputFieldWeight(0, 70));
                assertNegative("setFlexOutputFieldWeight", () -> f.setFlexOutputFieldWeight(0, -1));
                assertEquals(70, f.getFlexOutputFieldWeight(0));

                assertEquals("OPTIONAL", f.getFlexOutputRelevance(0));
                assertEquals(0, f.setFlexFormOutputRelevance("NAME", "mandatory"));
                assertEquals("MANDATORY", f.getFlexOutputRelevance(0));
                int heard = rec.lines.size();
                assertNegative("setFlexFormOutputRelevance", () -> f.setFlexFormOutputRelevance("NAME", "FILTER"));
                assertTrue(rec.lines.size() > heard && rec.lines.get(heard).contains("Unkown relevance level 'FILTER'"),
                        rec.lines.toString());
                assertEquals("MANDATORY", f.getFlexOutputRelevance(0));
                assertEquals(-1, f.setFlexOutputRelevance(0, "FILTER"));
                assertEquals("MANDATORY", f.getFlexOutputRelevance(0));
                assertEquals(0, f.setFlexOutputRelevance(0, "absolute"));
                assertEquals("ABSOLUTE", f.getFlexOutputRelevance(0));
                assertNegative("setFlexOutputRelevance", () -> f.setFlexOutputRelevance(1, "OPTIONAL"));
                assertNegative("setFlexFormOutputRelevance", () -> f.setFlexFormOutputRelevance("F", "OPTIONAL"));

                assertFalse(f.getFlexOutputAdditive(0));
                assertEquals(1, f.setFlexOutputAdditive(0, true));
                assertTrue(f.getFlexOutputAdditive(0));
                assertEquals(0, f.setFlexFormOutputAdditive("NAME", false));
                assertFalse(f.getFlexOutputAdditive(0));
                assertNegative("setFlexOutputAdditive", () -> f.setFlexOutputAdditive(1, true));
                assertEquals(1, f.getNumFlexOutputFields());
            }
        });
    }
}
