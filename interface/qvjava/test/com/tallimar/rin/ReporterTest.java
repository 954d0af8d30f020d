package com.tallimar.rin;

import static org.junit.jupiter.api.Assertions.*;

import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.api.Test;

class ReporterTest {
    /** A reporter target that keeps what it is given. */
    public static class Recorder {
        final List<String> lines = new ArrayList<>();
        boolean fail;

        public void print(String s) {
            lines.add(s);
            if (fail) {
                throw new IllegalStateException("print fails");
            }
        }
    }

    @Test
    void printRefusesNullAndCountsNothingOnAClosedReporter() {
        AceReporter r = AceReporter.getNullReporter();
        NullPointerException e = assertThrows(NullPointerException.class, () -> r.print(null));
        assertEquals("string", e.getMessage());
        r.close();
        RuntimeException closed = assertThrows(RuntimeException.class, () -> r.print("x"));
        assertEquals("AceReporter.print: object is closed or invalid", closed.getMessage());
        r.close();  // a second close does nothing
    }

    @Test
    void confOptLimitIsNoError() {
        assertEquals(-1, AceReporter.getNumConfOptLimit());
        assertEquals(-1, AceReporter.setNumConfOptLimit(-1));
        assertEquals(-1, AceReporter.getNumConfOptLimit());
    }

    @Test
    void javaTargetGetsTheGreetingThenMessages() {
        Recorder rec = new Recorder();
        try (AceReporter r = AceReporter.factory(rec, false)) {
            assertTrue(rec.lines.get(0).startsWith("Initializing RinReporter"), rec.lines.get(0));
            assertFalse(rec.lines.get(0).contains("0x"), "no address in the greeting");
            assertEquals(0, r.print("Grüße 😀"));
            assertEquals("Grüße 😀", rec.lines.get(1));
            // A throwing print is cleared: the next message and the next call work.
            rec.fail = true;
            r.print("one");
            rec.fail = false;
            r.print("two");
            assertEquals(List.of("one", "two"), rec.lines.subList(2, 4));
        }
        AceReporter.cleanGlobalRef();
    }

    @Test
    void targetWithoutPrintIsRefused() {
        RuntimeException e = assertThrows(RuntimeException.class, () -> AceReporter.factory(new Object(), false));
        assertTrue(e.getMessage().contains("print"), e.getMessage());
        try (AceReporter quiet = AceReporter.factory(null, false)) {
            assertEquals(0, quiet.print("nowhere"));
        }
    }

    @Test
    void defaultReporterOutlivesItsJavaObject() {
        AceReporter before = AceReporter.getDefaultReporter();
        Recorder rec = new Recorder();
        AceReporter r = AceReporter.factory(rec, false);
        assertEquals(0, r.setAsDefault());
        r.destroy(true);  // still the default: kept alive
        AceReporter borrowed = AceReporter.getDefaultReporter();
        borrowed.print("through the default");
        borrowed.close();  // borrowed: deletes nothing
        assertEquals(0, QVUtils.log("logged"));
        assertEquals(List.of("through the default", "logged"), rec.lines.subList(1, 3));
        before.setAsDefault();
        before.close();
        QVUtils.deleteCppGarbage();
        AceReporter.cleanGlobalRef();
    }
}
