package com.tallimar.rin;

/** Sessions made in C++ by the test-only library librin_session_testlib.so. */
final class SessionFixture {
    static {
        TestLibrary.load("librin_session_testlib.so");
    }

    private SessionFixture() {
    }

    /** A words session of the data set holding the edit dictionary "dict", named "words" and marked auto. */
    static native DastSession withExternals(String dataDir);
}
