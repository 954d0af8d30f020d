package com.tallimar.rin;

/** Sessions made in C++ by the test-only library librin_session_testlib.so. */
final class SessionFixture {
    static {
        RinLibrary.load();
        String dir = System.getenv("QV_JAVA_DIR");
        if (dir == null) {
            throw new IllegalStateException("QV_JAVA_DIR is not set");
        }
        System.load(dir + "/librin_session_testlib.so");
    }

    private SessionFixture() {
    }

    /** A words session of the data set holding the edit dictionary "dict", named "words" and marked auto. */
    static native DastSession withExternals(String dataDir);
}
