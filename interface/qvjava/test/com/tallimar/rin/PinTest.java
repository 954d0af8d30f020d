package com.tallimar.rin;

import static org.junit.jupiter.api.Assertions.*;

import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicReference;
import org.junit.jupiter.api.Test;

/** An object a running native uses (its own object, its object arguments) cannot be closed meanwhile. */
class PinTest {
    static final String BUSY = ".destroy: object is in use by a running call";

    /** A reporter target that runs an action from inside its first message after arm(). */
    public static class Target {
        volatile Runnable action;

        public void print(String s) {
            Runnable a = action;
            action = null;
            if (a != null) {
                a.run();
            }
        }
    }

    static TeraMap identityMap() {
        try (TeraMapConfig c = new TeraMapConfig()) {
            c.createInstance("utf-8");
            c.setTokens("");
            return c.compile();
        }
    }

    @Test
    void closeFromACallbackIsRefusedUntilTheCallReturns() {
        Target t = new Target();
        AceReporter r = AceReporter.factory(t, false);
        TeraMap map = identityMap();
        AtomicReference<Throwable> self = new AtomicReference<>();
        AtomicReference<Throwable> arg = new AtomicReference<>();
        AtomicReference<Throwable> owner = new AtomicReference<>();
        // print's own object.
        t.action = () -> self.set(assertThrows(IllegalStateException.class, r::close));
        assertEquals(0, r.print("x"));
        // TeraMap.print: the map is its own object, the reporter an argument.
        t.action = () -> {
            arg.set(assertThrows(IllegalStateException.class, () -> r.destroy(false)));
            owner.set(assertThrows(IllegalStateException.class, map::close));
        };
        map.print(r);
        assertEquals("AceReporter" + BUSY, self.get().getMessage());
        assertEquals("AceReporter" + BUSY, arg.get().getMessage());
        assertEquals("TeraMap" + BUSY, owner.get().getMessage());
        // Refused, not deferred: both are still open, and close once the calls returned.
        assertEquals(0, r.print("after"));
        map.close();
        r.close();
        RuntimeException closed = assertThrows(RuntimeException.class, () -> r.print("gone"));
        assertEquals("AceReporter.print: object is closed or invalid", closed.getMessage());
        AceReporter.cleanGlobalRef();
    }

    @Test
    void closeFromAnotherThreadIsRefusedWhileTheCallRuns() throws Exception {
        Target t = new Target();
        AceReporter r = AceReporter.factory(t, false);
        AceReporter copy = new AceReporter();
        copy.copyInstance(r);  // another Java object of the same reporter
        CountDownLatch inside = new CountDownLatch(1);
        CountDownLatch tried = new CountDownLatch(1);
        t.action = () -> {
            inside.countDown();
            try {
                tried.await(30, TimeUnit.SECONDS);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        };
        Thread caller = new Thread(() -> r.print("blocks"));
        caller.start();
        assertTrue(inside.await(30, TimeUnit.SECONDS));
        IllegalStateException e = assertThrows(IllegalStateException.class, copy::close);
        assertEquals("AceReporter" + BUSY, e.getMessage());
        tried.countDown();
        caller.join();
        copy.close();
        assertEquals(0, r.print("still open"));
        r.close();
        AceReporter.cleanGlobalRef();
    }

    @Test
    void garbageAndClosedHandlesGiveExceptions() throws Exception {
        java.lang.reflect.Field ref = TeraMap.class.getDeclaredField("ref");
        ref.setAccessible(true);
        TeraMap map = identityMap();
        TeraMap forged = new TeraMap();
        for (long bad : new long[] {1, -8, Long.MIN_VALUE, 0x10000, ref.getLong(map) + 8}) {
            ref.setLong(forged, bad);
            assertThrows(RuntimeException.class, () -> forged.print(null));
            ref.setLong(forged, bad);
            assertThrows(RuntimeException.class, () -> forged.destroy(true));
            assertEquals(0, ref.getLong(forged));
        }
        map.close();
        assertThrows(RuntimeException.class, () -> map.print(null));
        map.close();  // closing a closed object does nothing
    }
}
