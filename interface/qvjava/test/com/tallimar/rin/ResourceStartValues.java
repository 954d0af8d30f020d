package com.tallimar.rin;

/**
 * Run in a virtual machine of its own: the process-wide settings read their
 * start values before anything changed them. Exits 1 naming the first value
 * that differs.
 */
public final class ResourceStartValues {
    private ResourceStartValues() {
    }

    private static void expect(String what, int expected, int actual) {
        if (expected != actual) {
            System.out.println(what + ": expected " + expected + ", read " + actual);
            System.exit(1);
        }
    }

    public static void main(String[] args) {
        expect("getNumBuildWorker", 1, DastParallelResource.getNumBuildWorker());
        expect("getMultifieldCollectParts", 1, DastParallelResource.getMultifieldCollectParts());
        expect("getMultifieldEvalParts", 1, DastParallelResource.getMultifieldEvalParts());
        expect("getFlexFormCollectParts", 1, DastParallelResource.getFlexFormCollectParts());
        expect("getFlexFormEvalParts", 1, DastParallelResource.getFlexFormEvalParts());
        expect("getFlexRegionParallel", 0, DastParallelResource.getFlexRegionParallel());
        expect("getSingleFieldParallel", 0, DastParallelResource.getSingleFieldParallel());
        expect("getAliasOverlap", 0, DastResource.getAliasOverlap());
        expect("setLogicPlusWeight(150)", 80, DastResource.setLogicPlusWeight(150));
        expect("getBiasBaseModel", TeraEval.Model.MAXIMUM.cEnum, DastResource.getBiasBaseModel().cEnum);
        if (!"UNION".equalsIgnoreCase(DastResource.getVarModel())) {
            System.out.println("getVarModel: expected UNION, read " + DastResource.getVarModel());
            System.exit(1);
        }
        System.out.println("start values: 11 settings as expected");
    }
}
