package com.tallimar.rin;

import static org.junit.jupiter.api.Assertions.*;

import java.lang.reflect.Field;
import org.junit.jupiter.api.Test;

class HandleTest {
    private static void setRef(Object o, long value) throws Exception {
        Field f = o.getClass().getDeclaredField("ref");
        f.setAccessible(true);
        f.setLong(o, value);
    }

    private static long getRef(Object o) throws Exception {
        Field f = o.getClass().getDeclaredField("ref");
        f.setAccessible(true);
        return f.getLong(o);
    }

    @Test
    void forgedAndForeignRefsAreRefused() throws Exception {
        AceReporter forged = new AceReporter();
        for (long bad : new long[] {0, 8, 0x7fff_ffff_fff0L, -1}) {
            setRef(forged, bad);
            RuntimeException e = assertThrows(RuntimeException.class, () -> forged.print("x"));
            assertEquals("AceReporter.print: object is closed or invalid", e.getMessage());
        }
        setRef(forged, 0);
        // A live wrapper of another class is foreign here too.
        try (AceReporter real = AceReporter.getNullReporter()) {
            AceReporter copy = new AceReporter();
            setRef(copy, getRef(real) + 8);
            assertThrows(RuntimeException.class, () -> copy.print("x"));
            setRef(copy, 0);
        }
    }

    @Test
    void deferredDestroyIsCollected() {
        QVUtils.deleteCppGarbage();
        for (int i = 0; i < 3; i++) {
            AceReporter.getNullReporter().destroy(false);
        }
        assertEquals(3, QVUtils.deleteCppGarbage());
        assertEquals(0, QVUtils.deleteCppGarbage());
        // The 100th queued deletion goes with the next owned creation.
        for (int i = 0; i < 100; i++) {
            AceReporter.getNullReporter().destroy(false);
        }
        AceReporter fresh = AceReporter.getNullReporter();
        assertEquals(0, QVUtils.deleteCppGarbage());
        fresh.close();
    }

    @Test
    void copySharesTheObject() {
        AceReporter a = AceReporter.getNullReporter();
        AceReporter b = new AceReporter();
        b.copyInstance(a);
        a.close();
        assertEquals(0, b.print("still here"));
        b.close();
        assertThrows(RuntimeException.class, () -> b.print("gone"));
        NullPointerException e = assertThrows(NullPointerException.class, () -> b.copyInstance(null));
        assertEquals("source", e.getMessage());
        assertThrows(RuntimeException.class, () -> new AceReporter().copyInstance(a));
    }

    /**
     * Closing an object while other threads use it: refused while a call runs, then they see it closed, and
     * nothing is used after it goes.
     */
    @Test
    void closeWhileOtherThreadsPrint() throws Exception {
        ReporterTest.Recorder rec = new ReporterTest.Recorder();
        for (int round = 0; round < 20; round++) {
            AceReporter r = AceReporter.getNullReporter();
            AceReporter shared = new AceReporter();
            shared.copyInstance(r);
            java.util.concurrent.atomic.AtomicInteger closedSeen = new java.util.concurrent.atomic.AtomicInteger();
            Thread[] workers = new Thread[3];
            for (int t = 0; t < workers.length; t++) {
                AceReporter mine = t == 0 ? r : shared;
                workers[t] = new Thread(() -> {
                    for (int i = 0; i < 2000; i++) {
                        try {
                            mine.print("x");
                        } catch (RuntimeException e) {
                            closedSeen.incrementAndGet();
                            return;
                        }
                    }
                });
                workers[t].start();
            }
            Thread.sleep(1);
            closeOnceFree(r);
            closeOnceFree(shared);
            for (Thread w : workers) {
                w.join();
            }
            assertThrows(RuntimeException.class, () -> shared.print("x"));
        }
        assertTrue(rec.lines.isEmpty());
    }

    /**
     * Two threads closing the same objects at the same time give back each one's reference once: a copy
     * sharing the native object keeps working (were it given back twice, the copy's would go too, or freed
     * memory be read). Both threads close every object in turn; the one behind only finds closed objects,
     * catches up and then races the other on the same object.
     */
    @Test
    void twoThreadsClosingOneObjectGiveBackOneReference() throws Exception {
        final int rounds = 60000;
        AceReporter[] objects = new AceReporter[rounds];
        AceReporter[] copies = new AceReporter[rounds];
        for (int i = 0; i < rounds; i++) {
            objects[i] = AceReporter.getNullReporter();
            copies[i] = new AceReporter();
            copies[i].copyInstance(objects[i]);
        }
        Runnable closer = () -> {
            for (AceReporter o : objects) {
                o.destroy(true);
            }
        };
        Thread a = new Thread(closer);
        Thread b = new Thread(closer);
        a.start();
        b.start();
        a.join();
        b.join();
        for (AceReporter c : copies) {
            assertEquals(0, c.print("still here"));
            c.close();
        }
    }

    /** Closes a, retrying while a running call of another thread still uses it (the close is refused then). */
    static void closeOnceFree(AceReporter a) {
        for (;;) {
            try {
                a.destroy(true);
                return;
            } catch (IllegalStateException busy) {
                Thread.onSpinWait();
            }
        }
    }

    /** A native still a stub names its class and method (built ones refuse the closed object instead). */
    @Test
    void notBuiltNativesSayWhich() {
        Object[][] calls = {
            {"DastCombination.getLogic", (Runnable) () -> new DastCombination().getLogic()},
            {"TeraEdit.getMaxLength", (Runnable) () -> new TeraEdit().getMaxLength()},
            {"TeraScanNode.getNumEdges", (Runnable) () -> new TeraScanNode().getNumEdges()},
            {"DastStatus.numRecords", (Runnable) () -> new DastStatus().numRecords()}};
        for (Object[] c : calls) {
            java.lang.RuntimeException e = assertThrows(java.lang.RuntimeException.class, ((Runnable) c[1])::run);
            if (e instanceof UnsupportedOperationException) {
                assertEquals(c[0] + ": not built yet", e.getMessage());
            } else {
                assertEquals(c[0] + ": object is closed or invalid", e.getMessage());
            }
        }
    }
}
