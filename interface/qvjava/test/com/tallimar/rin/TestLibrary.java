package com.tallimar.rin;

/** Loads a test-only library of the build's Java folder (QV_JAVA_DIR), after the bindings' own. */
final class TestLibrary {
    private TestLibrary() {
    }

    static void load(String name) {
        RinLibrary.load();
        String dir = System.getenv("QV_JAVA_DIR");
        if (dir == null) {
            throw new IllegalStateException("QV_JAVA_DIR is not set");
        }
        System.load(dir + "/" + name);
    }
}
