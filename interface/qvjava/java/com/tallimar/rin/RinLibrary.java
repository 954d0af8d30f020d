package com.tallimar.rin;

/** Loads libqvjava.so once, from java.library.path. */
final class RinLibrary {
    private static boolean loaded;

    private RinLibrary() {
    }

    static synchronized void load() {
        if (!loaded) {
            System.loadLibrary("qvjava");
            loaded = true;
        }
    }
}
