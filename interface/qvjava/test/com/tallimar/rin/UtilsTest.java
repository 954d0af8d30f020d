package com.tallimar.rin;

import static org.junit.jupiter.api.Assertions.*;

import java.util.Random;
import org.junit.jupiter.api.Test;

class UtilsTest {
    @Test
    void managedFilesRoundTripText() {
        assertEquals(-1, assertThrowsValue(() -> QVUtils.addManagedFile("x", ""),
                "QVUtils.addManagedFile: Negative value returned"));
        NullPointerException e = assertThrows(NullPointerException.class, () -> QVUtils.addManagedFile(null, null));
        assertEquals("jpath", e.getMessage());
        e = assertThrows(NullPointerException.class, () -> QVUtils.addManagedFile("p", null));
        assertEquals("jname", e.getMessage());
        String path = "😀/北京/файл";
        assertTrue(QVUtils.addManagedFile(path, "astral") > 0);
        assertEquals(path, QVUtils.getManagedFile("astral"));
        RuntimeException none = assertThrows(RuntimeException.class, () -> QVUtils.getManagedFile("never added"));
        assertTrue(none.getMessage().endsWith("No string returned"));
        RuntimeException zero = assertThrows(RuntimeException.class, () -> QVUtils.addManagedFile("a\0b", "z"));
        assertTrue(zero.getMessage().contains("zero character"), zero.getMessage());
    }

    /** Seeded strings of emoji, CJK, Cyrillic and astral text cross both ways unchanged. */
    @Test
    void seededStringsCrossBothWays() {
        Random rng = new Random(108);
        int[][] ranges = {{0x20, 0x7E}, {0xA0, 0x7FF}, {0x400, 0x4FF}, {0x4E00, 0x9FFF}, {0x1F300, 0x1FAFF}, {0x10000, 0x10FFFF}};
        for (int n = 0; n < 10000; n++) {
            StringBuilder sb = new StringBuilder();
            int len = 1 + rng.nextInt(20);
            for (int k = 0; k < len; k++) {
                int[] r = ranges[rng.nextInt(ranges.length)];
                sb.appendCodePoint(r[0] + rng.nextInt(r[1] - r[0] + 1));
            }
            String s = sb.toString();
            QVUtils.addManagedFile(s, "seed" + n);
            assertEquals(s, QVUtils.getManagedFile("seed" + n), "string " + n);
        }
        // Lone surrogates: a high one becomes U+FFFD, a low one survives.
        QVUtils.addManagedFile("a\uD800", "high");
        assertEquals("a\uFFFD", QVUtils.getManagedFile("high"));
        QVUtils.addManagedFile("\uDC00b", "low");
        assertEquals("\uDC00b", QVUtils.getManagedFile("low"));
    }

    @Test
    void threadCountIsClamped() {
        int before = QVUtils.getDefaultNumThreads();
        assertEquals(1, QVUtils.setDefaultNumThreads(0));
        assertEquals(2048, QVUtils.setDefaultNumThreads(5000));
        assertEquals(2048, QVUtils.getDefaultNumThreads());
        QVUtils.setDefaultNumThreads(before);
    }

    @Test
    void timeAnalysisAndThreads() {
        NullPointerException e = assertThrows(NullPointerException.class, () -> QVTimeAnalysis.timeAnalysisNative(null, 0, 0, 0));
        assertEquals("message", e.getMessage());
        assertEquals(0, QVTimeAnalysis.switchState(1, 0));
        assertEquals(1, QVTimeAnalysis.use(0));
        assertEquals(0, QVTimeAnalysis.timeAnalysisNative("step", 0, 0, 0));
        assertEquals(0, QVTimeAnalysis.switchState(0, 0));
        assertEquals(0, QVTimeAnalysis.reset(0));
        assertEquals(0, QVThread.makeThreadSafe());
        assertEquals(0, QVThread.makeNormal());
        assertEquals(0, AceThreadSafe.makeThreadSafe());
        assertEquals(0, AceThreadSafe.terminateThread());
        e = assertThrows(NullPointerException.class, () -> QVUtils.setTrace(null, 1));
        assertEquals("trace", e.getMessage());
        e = assertThrows(NullPointerException.class, () -> QVUtils.log(null));
        assertEquals("str", e.getMessage());
    }

    /** The call's result once its RuntimeException with the text is seen (the natives return after raising). */
    private static int assertThrowsValue(java.util.function.IntSupplier call, String text) {
        RuntimeException e = assertThrows(RuntimeException.class, call::getAsInt);
        assertEquals(text, e.getMessage());
        return -1;
    }
}
