package com.tallimar.rin;

import static org.junit.jupiter.api.Assertions.*;

import java.lang.ref.WeakReference;
import java.lang.reflect.Field;
import java.util.List;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import org.junit.jupiter.api.Test;

/** Objects that are never closed give their native memory back through the cleaner. */
class CleanerTest {
    static long growthKb(String mode) throws Exception {
        // A small heap: the Java objects of the run add the same few megabytes either way.
        String out = ChildJvm.run(300, List.of("-Xmx96m"), CleanerLeak.class.getName(), mode);
        Matcher m = Pattern.compile("resident growth: (-?\\d+) kB").matcher(out);
        assertTrue(m.find(), out);
        return Long.parseLong(m.group(1));
    }

    /**
     * 100,000 text results and 100,000 session results dropped without close: the process grows
     * no more than when each is closed, give or take 64 MB (before the cleaner, 200,000 text
     * results alone added 601 MB; a cleaner that gives nothing back grows the sanitized process
     * by 530 to 570 MB here, and one that gives a reference back twice stops at the sanitizer's
     * report of a freed object used). Under the address sanitizer both runs keep its quarantine
     * of freed memory, so the two are compared instead of one against a fixed figure.
     */
    @Test
    void unclosedObjectsAreReleased() throws Exception {
        long closed = growthKb("closed");
        long open = growthKb("open");
        System.out.println("cleaner: resident growth closed " + closed / 1024 + " MB, never closed " + open / 1024
                + " MB");
        assertTrue(open <= Math.max(closed, 0) + 64 * 1024,
                "never closed: +" + open / 1024 + " MB, closed: +" + closed / 1024 + " MB");
    }

    static void settle() throws Exception {
        for (int i = 0; i < 6; i++) {
            System.gc();
            Thread.sleep(50);
        }
    }

    static long refOf(Object o) throws Exception {
        Field f = o.getClass().getDeclaredField("ref");
        f.setAccessible(true);
        return f.getLong(o);
    }

    // Whether a wrapper of a TeraMap is still alive at ref: a stand-in around it reaches the map.
    static boolean mapAlive(long ref) throws Exception {
        TeraMap forged = new TeraMap();
        Field f = TeraMap.class.getDeclaredField("ref");
        f.setAccessible(true);
        f.setLong(forged, ref);
        try {
            forged.tokLen("abc", false);
            return true;
        } catch (RuntimeException e) {
            assertEquals("TeraMap.tokLen: object is closed or invalid", e.getMessage());
            return false;
        } finally {
            f.setLong(forged, 0);
        }
    }

    /**
     * A copy that is dropped gives back only its own reference: the original keeps working, and
     * once it is closed the shared object is gone. While a call runs on the original (so the
     * shared object is pinned), the copy's reference is given back after the call instead.
     */
    @Test
    void aDroppedCopyGivesBackItsOwnReference() throws Exception {
        for (boolean pinned : new boolean[] {false, true}) {
            TeraMap map = PinTest.identityMap();
            long ref = refOf(map);
            TeraMap copy = new TeraMap();
            copy.copyInstance(map);
            WeakReference<TeraMap> gone = new WeakReference<>(copy);
            copy = null;
            if (pinned) {
                PinTest.Target t = new PinTest.Target();
                AceReporter r = AceReporter.factory(t, false);
                t.action = () -> {
                    try {
                        settle();  // the copy's cleaning meets the running call
                    } catch (Exception e) {
                        throw new IllegalStateException(e);
                    }
                };
                map.print(r);
                r.close();
            }
            settle();
            assertNull(gone.get(), "the copy was not collected");
            assertEquals(3, map.tokLen("abc", false));
            map.close();
            map.close();  // closing again does nothing
            settle();
            assertFalse(mapAlive(ref), pinned ? "pinned: the copy's reference stayed" : "the copy's reference stayed");
        }
        AceReporter.cleanGlobalRef();
    }
}
