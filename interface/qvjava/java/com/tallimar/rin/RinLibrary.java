package com.tallimar.rin;

import java.io.File;
import java.net.URISyntaxException;
import java.net.URL;
import java.security.CodeSource;

/**
 * Loads libqvjava.so once: from the folder of rin.jar (where the build and the installation put
 * both), else by name from java.library.path.
 */
final class RinLibrary {
    private static boolean loaded;

    private RinLibrary() {
    }

    static synchronized void load() {
        if (loaded) {
            return;
        }
        File beside = besideJar();
        if (beside != null) {
            try {
                System.load(beside.getPath());
                loaded = true;
                return;
            } catch (UnsatisfiedLinkError e) {
                // Not loadable (another machine's build, say): the search path may hold one.
                try {
                    System.loadLibrary("qvjava");
                } catch (UnsatisfiedLinkError fallback) {
                    fallback.addSuppressed(e);
                    throw fallback;
                }
                loaded = true;
                return;
            }
        }
        System.loadLibrary("qvjava");
        loaded = true;
    }

    // The library file in the folder of the jar (or the class folder) these classes come from;
    // null when there is none or the place cannot be told.
    private static File besideJar() {
        try {
            CodeSource source = RinLibrary.class.getProtectionDomain().getCodeSource();
            URL url = source == null ? null : source.getLocation();
            if (url == null || !"file".equals(url.getProtocol())) {
                return null;
            }
            File place = new File(url.toURI());
            File dir = place.isDirectory() ? place : place.getParentFile();
            if (dir == null) {
                return null;
            }
            File lib = new File(dir, System.mapLibraryName("qvjava"));
            return lib.isFile() ? lib.getAbsoluteFile() : null;
        } catch (SecurityException | URISyntaxException | IllegalArgumentException e) {
            return null;
        }
    }
}
