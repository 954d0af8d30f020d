package com.tallimar.rin;

/**
 * Why a native call failed: the cause of the {@link RuntimeException} a native raises when the
 * kernel refused the call. {@link #getMessage()} is the kernel's reason (the last lines it
 * reported on the calling thread while the call ran); {@link #getCode()} the negative code the
 * call returned, or 0 when the failure was no returned code (an exception of the kernel).
 */
public class QVKernelException extends java.lang.RuntimeException {
    private static final long serialVersionUID = 1L;

    /** The negative code the call returned, or 0. */
    private final int code;

    /** A reason with the code the call returned (0: none). */
    public QVKernelException(int code, String reason) {
        super(reason);
        this.code = code;
    }

    /** The negative code the call returned, or 0. */
    public int getCode() {
        return code;
    }

    /** The kernel's reason; the empty text when it gave none. */
    public String getReason() {
        return getMessage();
    }
}
