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

    /** Starts the threads and asserts that all end within ten seconds (none waits for another forever). */
    static void runWithoutDeadlock(Thread... threads) throws InterruptedException {
        for (Thread t : threads) {
            t.setDaemon(true); // should they deadlock, the test fails and the machine can still end
            t.start();
        }
        for (Thread t : threads) {
            t.join(10_000);
        }
        for (Thread t : threads) {
            assertFalse(t.isAlive(), "the threads wait for each other");
        }
    }

    /**
     * A Java reporter's print that calls a native waiting for another thread's object: that thread, holding
     * the object's lock, reports to the same reporter meanwhile, and gets through (print runs without a lock
     * of the reporter that the first thread would hold while it waits).
     */
    @Test
    void printWaitingForAnotherThreadsObjectDoesNotBlockItsReports() throws Exception {
        java.util.concurrent.CountDownLatch inPrint = new java.util.concurrent.CountDownLatch(1);
        TeraIndex index = new TeraIndex();
        index.createInstance();
        Thread[] first = new Thread[1];
        Object target = new Object() {
            @SuppressWarnings("unused")
            public void print(String s) throws InterruptedException {
                if (Thread.currentThread() == first[0] && s.equals("wait")) {
                    inPrint.countDown();
                    Thread.sleep(500); // the other thread takes the index's lock and reports
                    index.getSize();
                }
            }
        };
        AceReporter shared = AceReporter.factory(target, false);
        first[0] = new Thread(() -> shared.print("wait"));
        Thread second = new Thread(() -> {
            try {
                inPrint.await();
            } catch (InterruptedException e) {
                return;
            }
            // Reports that the file is missing, holding the index's lock.
            assertThrows(RuntimeException.class, () -> index.make("no/such/file", false, shared));
        });
        runWithoutDeadlock(first[0], second);
        shared.close();
        index.close();
    }

    /**
     * A target whose print, once armed, waits for the other thread and then prints through another reporter.
     */
    public static class CrossPrinter {
        final java.util.concurrent.CyclicBarrier both;
        AceReporter other;
        volatile boolean armed = true;
        volatile IllegalStateException refused;

        CrossPrinter(java.util.concurrent.CyclicBarrier both) { this.both = both; }

        public void print(String s) throws Exception {
            if (!s.equals("cross") || !armed) {
                return;
            }
            armed = false;
            both.await(); // each thread now holds its own reporter's lock
            try {
                other.print("inner");
            } catch (IllegalStateException e) {
                refused = e;
            }
        }
    }

    /**
     * Two threads, each in a call on its own reporter, whose callbacks call the other's reporter: each waits
     * for a lock the other holds. The callback's call waits a while and is then refused, so both calls end.
     */
    @Test
    void callbacksCallingEachOthersObjectAreRefusedNotDeadlocked() throws Exception {
        java.util.concurrent.CyclicBarrier both = new java.util.concurrent.CyclicBarrier(2);
        CrossPrinter ta = new CrossPrinter(both);
        CrossPrinter tb = new CrossPrinter(both);
        AceReporter a = AceReporter.factory(ta, false);
        AceReporter b = AceReporter.factory(tb, false);
        ta.other = b;
        tb.other = a;
        runWithoutDeadlock(new Thread(() -> a.print("cross")), new Thread(() -> b.print("cross")));
        IllegalStateException refused = ta.refused != null ? ta.refused : tb.refused;
        assertNotNull(refused);
        assertTrue(
            refused.getMessage().endsWith("print: object is in use by a running call"), refused.getMessage());
        a.close();
        b.close();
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
