package com.tallimar.rin;

import static org.junit.jupiter.api.Assertions.*;

import org.junit.jupiter.api.Test;

/**
 * The process-wide settings. Each test puts back what it changes: every test
 * class of the run shares one virtual machine.
 */
class ResourceTest {
    private static void assertRaises(String text, Runnable call) {
        RuntimeException e = assertThrows(RuntimeException.class, call::run);
        assertEquals(text, e.getMessage());
    }

    @Test
    void evaluationSettingsRefuseOutOfRangeValues() {
        int overlap = DastResource.getAliasOverlap();
        assertRaises("DastResource.setAliasOverlap: Negative value returned", () -> DastResource.setAliasOverlap(101));
        assertEquals(overlap, DastResource.getAliasOverlap());
        assertEquals(0, DastResource.setAliasOverlap(40));
        assertEquals(40, DastResource.getAliasOverlap());
        DastResource.setAliasOverlap(overlap);

        // The weight outside 0..100 answers the weight in force, silently.
        int weight = DastResource.setLogicPlusWeight(150);
        assertEquals(weight, DastResource.setLogicPlusWeight(-3));
        assertEquals(55, DastResource.setLogicPlusWeight(55));
        DastResource.setLogicPlusWeight(weight);

        assertRaises("DastResource.setBiasBaseModel: Negative value returned",
                () -> DastResource.setBiasBaseModel(TeraEval.Model.BIAS));
        assertRaises("DastResource.setVarModel: Negative value returned",
                () -> DastResource.setVarModel(TeraEval.Model.VAR));
        TeraEval.Model bias = DastResource.getBiasBaseModel();
        assertNotNull(bias);
        assertEquals(0, DastResource.setBiasBaseModel(TeraEval.Model.UNION));
        assertEquals(TeraEval.Model.UNION, DastResource.getBiasBaseModel());
        DastResource.setBiasBaseModel(bias);
        String var = DastResource.getVarModel();
        assertEquals(0, DastResource.setVarModel(TeraEval.Model.MEAN));
        assertEquals("MEAN", DastResource.getVarModel().toUpperCase());
        DastResource.setVarModel(TeraEval.Model.valueOf(var.toUpperCase()));

        assertEquals("model", assertThrows(NullPointerException.class, () -> DastResource.setVarModel(null)).getMessage());
        assertEquals(TeraEval.Model.PARTIAL.cEnum, DastResource.defaultModel(TeraEval.Algo.FRONT));
        assertRaises("DastResource.setFieldPessimism: Negative value returned",
                () -> DastResource.setFieldPessimism(64, 10));
        assertRaises("DastResource.setFieldPessimism: Negative value returned",
                () -> DastResource.setFieldPessimism(3, 101));
        assertEquals("date", assertThrows(NullPointerException.class, () -> DastResource.setRefDate(null)).getMessage());
        assertEquals(0, DastResource.setRefDate(""));

        assertRaises("DastResource.setDefaultBiggestGroup: Negative value returned",
                () -> DastResource.setDefaultBiggestGroup(-4));
        assertEquals(0, DastResource.setDefaultBiggestGroup(0));
    }

    @Test
    void lengthBiasTable() {
        int at3 = DastResource.getLengthBias(3), at4 = DastResource.getLengthBias(4);
        int at255 = DastResource.getLengthBias(255), at0 = DastResource.getLengthBias(0);
        try {
            assertEquals(5, DastResource.setLengthBias(5, 3, -1));
            assertEquals(5, DastResource.getLengthBias(3));
            assertEquals(at4, DastResource.getLengthBias(4));
            assertEquals(5, DastResource.setLengthBias(5, 3, 1000));
            assertEquals(5, DastResource.getLengthBias(300));
            // Negative biases are legal values: no exception either way.
            assertEquals(-50, DastResource.setLengthBias(-50, 0, 10));
            assertEquals(-50, DastResource.getLengthBias(0));
            assertRaises("DastResource.setLengthBias: Negative value returned", () -> DastResource.setLengthBias(256, 0, 1));
            assertRaises("DastResource.setLengthBias: Negative value returned", () -> DastResource.setLengthBias(-101, 0, 1));
            assertEquals(-50, DastResource.getLengthBias(0));
            assertRaises("DastResource.getLengthBias: Negative value returned", () -> DastResource.getLengthBias(-1));
        } finally {
            DastResource.setLengthBias(at0, 0, 3);
            DastResource.setLengthBias(at3, 3, -1);
            DastResource.setLengthBias(at4, 4, 256);
            DastResource.setLengthBias(at255, 255, 256);
        }
    }

    @Test
    void detectSlots() {
        assertRaises("DastResource.setEditDetect: No array returned",
                () -> DastResource.setEditDetect(10, null, null, -1, -1, -1, -1, -1));
        String[] before = DastResource.setEditDetect(0, null, null, -1, -1, -1, -1, -1);
        assertEquals(7, before.length);
        assertArrayEquals(before, DastResource.setEditDetect(0, null, null, -1, -1, -1, -1, -1));
        String[] slot = DastResource.setEditDetect(7, TeraEval.Algo.LEVENSHTEIN, TeraEval.Model.RAW, 200, 30, 12, 0, 1);
        assertEquals("LEVENSHTEIN", slot[0].toUpperCase());
        assertEquals("RAW", slot[1].toUpperCase());
        assertArrayEquals(new String[] {"200", "30", "12", "TRUE", "FALSE"}, java.util.Arrays.copyOfRange(slot, 2, 7));
        // A minimum of 256 is refused: the slot keeps 200.
        assertEquals("200", DastResource.setEditDetect(7, null, null, 256, -1, -1, -1, -1)[2]);

        assertRaises("DastResource.setGeoDetect: No array returned", () -> DastResource.setGeoDetect(-1, 1, 1));
        int[] geo = DastResource.setGeoDetect(3, -1, -1);
        assertArrayEquals(new int[] {geo[0], 7}, DastResource.setGeoDetect(3, -1, 7));
        assertEquals(0, DastResource.setGeoDetectHitCircle(3, geo[1]));
        assertRaises("DastResource.setGeoDetectHalfDist: Negative value returned",
                () -> DastResource.setGeoDetectHalfDist(10, 5));
    }

    @Test
    void customRecallOptions() {
        assertEquals(4, DastResource.setCustomPremise(DastSession.Mode.DETECT4, ""));
        assertRaises("DastResource.setCustomPremise: Negative value returned",
                () -> DastResource.setCustomPremise(DastSession.Mode.EXACT, ""));
        assertRaises("DastResource.setCustomPremise: Negative value returned",
                () -> DastResource.setCustomPremise(DastSession.Mode.DETECT4, "-no_such_option 3"));
        assertEquals(9, DastResource.setCustomSwitch(DastSession.Mode.DETECT9, ""));
        assertEquals(0, DastResource.setCustomDouble(DastSession.Mode.DETECT0, ""));
        assertEquals(1, DastResource.setCustomFlags(DastSession.Mode.DETECT1, "-full_cands -min_value 200"));
        assertRaises("DastResource.setCustomFlags: Negative value returned",
                () -> DastResource.setCustomFlags(DastSession.Mode.APPROX, ""));
        assertRaises("DastResource.setCustomFlags: Negative value returned",
                () -> DastResource.setCustomFlags(DastSession.Mode.DETECT1, "-approx_model no_such_model"));
        assertEquals("mode", assertThrows(NullPointerException.class, () -> DastResource.setCustomVote(null, "")).getMessage());
        assertEquals("configuration",
                assertThrows(NullPointerException.class, () -> DastResource.setCustomPrune(DastSession.Mode.DETECT2, null)).getMessage());
    }

    @Test
    void parallelSettings() {
        int workers = DastParallelResource.getNumBuildWorker();
        int eval = DastParallelResource.getFlexFormEvalParts();
        int region = DastParallelResource.getFlexRegionParallel();
        try {
            assertEquals(1, DastParallelResource.setNumBuildWorker(0));
            assertEquals(64, DastParallelResource.setNumBuildWorker(65));
            assertEquals(1, DastParallelResource.setNumBuildWorker(-5));
            assertEquals(1, DastParallelResource.getNumBuildWorker());

            assertEquals(2, DastParallelResource.setFlexRegionParallel(2));
            assertEquals(8, DastParallelResource.setFlexFormEvalParts(8));
            assertEquals(1, DastParallelResource.getFlexFormEvalParts());
            assertEquals(0, DastParallelResource.setFlexRegionParallel(0));
            assertEquals(8, DastParallelResource.getFlexFormEvalParts());

            int single = DastParallelResource.getSingleFieldParallel();
            assertRaises("DastParallelResource.setSingleFieldParallel: Negative value returned",
                    () -> DastParallelResource.setSingleFieldParallel(-1));
            assertEquals(single, DastParallelResource.getSingleFieldParallel());
            assertRaises("DastParallelResource.setFlexRegionParallel: Negative value returned",
                    () -> DastParallelResource.setFlexRegionParallel(-2));
        } finally {
            DastParallelResource.setNumBuildWorker(workers);
            DastParallelResource.setFlexFormEvalParts(eval);
            DastParallelResource.setFlexRegionParallel(region);
        }
    }
}
