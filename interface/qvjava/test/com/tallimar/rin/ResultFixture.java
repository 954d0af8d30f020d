package com.tallimar.rin;

/** Results filled in C++ by the test-only library librin_result_testlib.so. */
final class ResultFixture {
    static {
        TestLibrary.load("librin_result_testlib.so");
    }

    private ResultFixture() {
    }

    /** A 3-field result: a filled and a blank suggestion, two candidates on field 0, set statuses. */
    static native DastResult filled();

    /** A 2-field result with one blank candidate a field and its focus on field. */
    static native DastResult focused(int field);

    /** The number of living wrappers that own their kernel object. */
    static native int liveOwned();
}
