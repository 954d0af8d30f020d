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

    @Test
    void notBuiltNativesSayWhich() {
        TeraMap m = new TeraMap();
        UnsupportedOperationException u = assertThrows(UnsupportedOperationException.class, m::createInstance);
        assertEquals("TeraMap.createInstance: not built yet", u.getMessage());
    }
}
