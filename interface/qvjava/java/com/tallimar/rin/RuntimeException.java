package com.tallimar.rin;

/** A failure of the native library: the kernel's text, or "Class.method: kind". */
public class RuntimeException extends java.lang.RuntimeException {
    private static final long serialVersionUID = 1L;

    /** A failure with its message. */
    public RuntimeException(String message) {
        super(message);
    }
}
