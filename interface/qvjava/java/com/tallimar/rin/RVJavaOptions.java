package com.tallimar.rin;

/** Process-wide options of the Java side. */
public final class RVJavaOptions {
    /** True for a Java program that loaded the library; false inside the library's own virtual machine. */
    public static boolean isStandalone = true;

    private RVJavaOptions() {
    }
}
