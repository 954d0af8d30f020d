package com.tallimar.rin;

import static org.junit.jupiter.api.Assertions.*;

import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * A reporter of a call that uses a base, a string table, a session or a result (as its own object or as an
 * argument) loaded, rebuilt, configured or handed away that object from inside the call, which then went on
 * with the freed parts. Such a call is refused now; the outer call ends on the object as it was.
 */
class CallbackRebuildTest {
    static final String BUSY = "object is in use by a running call";

    /** Runs an action from inside the first message after the reporter's greeting; keeps what it threw. */
    public static class Target {
        volatile Runnable action;
        volatile java.lang.RuntimeException thrown;

        public void print(String s) {
            Runnable a = action;
            if (a == null || s.startsWith("Initializing RinReporter")) {
                return;
            }
            action = null;
            try {
                a.run();
            } catch (java.lang.RuntimeException e) {
                thrown = e;
            }
        }

        /** The refusal the action got, after the call that reported. */
        IllegalStateException refusal(String what) {
            assertNull(action, what + ": no message reached the reporter");
            assertNotNull(thrown, what + ": the callback's call was not refused");
            assertInstanceOf(IllegalStateException.class, thrown, what);
            return (IllegalStateException) thrown;
        }
    }

    interface Call {
        int run(DastBase b, AceReporter r);
    }

    @Test
    void aBaseInUseIsNotLoadedOrRebuiltFromACallback(@TempDir Path dir) throws Exception {
        Path data = dir.resolve("data.tsv");
        Files.write(data, BaseTest.rows(), StandardCharsets.UTF_8);
        String stored = dir.resolve("people.base").toString();
        String copy = dir.resolve("copy.base").toString();
        Target t = new Target();
        try (TeraMap map = BaseTest.utf8Map(); DastBase b = BaseTest.configured(dir, map);
             AceReporter r = AceReporter.factory(t, false);
             AceReporter quiet = AceReporter.getNullReporter()) {
            assertEquals(0, b.make(data.toString(), "NONE", null));
            assertEquals(0, b.makeAllAccess(quiet));
            assertEquals(0, b.dump(stored, null));
            int records = b.numRecords();
            Object[][] outer = {{"dump", (Call) (x, rep) -> x.dump(copy, rep)},
                {"makeAccess", (Call) (x, rep) -> x.makeAccess(0, rep)}};
            Object[][] inner = {{"load", (Runnable) () -> b.load(stored, DastBase.Memory.LOADED)},
                {"makeAccess", (Runnable) () -> b.makeAccess(1, quiet)},
                {"deleteAccess", (Runnable) () -> b.deleteAccess(0)}};
            for (Object[] o : outer) {
                for (Object[] i : inner) {
                    String what = o[0] + " calling " + i[0];
                    t.action = (Runnable) i[1];
                    assertEquals(0, ((Call) o[1]).run(b, r), what);
                    assertEquals("DastBase." + i[0] + ": " + BUSY, t.refusal(what).getMessage(), what);
                    assertEquals(records, b.numRecords(), what);
                }
            }
            // Once the calls returned, the same calls are made.
            assertTrue(b.load(stored, DastBase.Memory.LOADED) >= 0);
            assertEquals(records, b.numRecords());
            assertEquals(0, b.makeAccess(0, quiet));
        }
    }

    @Test
    void aTableABuildReadsIsNotRebuiltFromItsCallbacks(@TempDir Path dir) throws Exception {
        String[] words = new String[3000];
        for (int i = 0; i < words.length; i++) {
            words[i] = "w" + i;
        }
        String stored = dir.resolve("table.tera").toString();
        Target t = new Target();
        try (TeraMap map = PinTest.identityMap(); TeraIndex table = new TeraIndex();
             AceReporter r = AceReporter.factory(t, false)) {
            table.createInstance();
            assertEquals(0, table.listMake(words, false, null));
            assertEquals(0, table.dump(stored, null));
            Object[][] inner = {{"load", (Runnable) () -> table.load(stored, false)},
                {"listMake", (Runnable) () -> table.listMake(new String[] {"x"}, false, null)},
                {"make", (Runnable) () -> table.make(stored, false, null)}};
            for (Object[] i : inner) {
                t.action = (Runnable) i[1];
                try (TeraAuto a = TeraAuto.fromTeraIndex(table, map, null, r);
                     TeraResult last = a.exact("w2999", true)) {
                    assertEquals("TeraIndex." + i[0] + ": " + BUSY, t.refusal((String) i[0]).getMessage());
                    assertNotNull(last.getFirstGroup(), (String) i[0]);
                }
                assertEquals(words.length, table.getSize(), (String) i[0]);
            }
            assertEquals(0, table.listMake(new String[] {"x"}, false, null));
            assertEquals(1, table.getSize());
        }
    }

    @Test
    void aSearchingSessionIsNotConfiguredFromItsMessages() throws Exception {
        String file = SessionSearchTest.dataDir() + "/de.words.ses";
        String text = Files.readString(Path.of(file));
        Target t = new Target();
        AceReporter before = AceReporter.getDefaultReporter();
        try (DastSession s = SessionSearchTest.words(); AceReporter r = AceReporter.factory(t, false)) {
            r.setAsDefault();
            Object[][] inner = {{"configure", (Runnable) () -> s.configure(file)},
                {"configSession", (Runnable) () -> s.configSession(text, null)}};
            // A glob pattern the dictionaries cannot read: the search reports and goes on.
            String q = "sta[tion";
            DastSession.Mode a = SessionSearchTest.APPROX;
            for (Object[] i : inner) {
                t.action = (Runnable) i[1];
                DastResult res = s.search(new String[] {q, q, q}, new DastSession.Mode[] {a, a, a}, false);
                if (res != null) {
                    res.close();
                }
                assertEquals("DastSession." + i[0] + ": " + BUSY, t.refusal((String) i[0]).getMessage());
            }
            before.setAsDefault();
            assertEquals(0, s.configure(file));
            String name = SessionSearchTest.wordRecords().get(0)[0];
            try (DastResult res = s.search(new String[] {name, null, null},
                     new DastSession.Mode[] {a, SessionSearchTest.EMPTY, SessionSearchTest.EMPTY}, false)) {
                assertTrue(res.getNumSuggs() > 0);
            }
        } finally {
            before.setAsDefault();
            before.close();
        }
    }

    /** A copy of the session's result (view or suggest): its first and count, as the natives take them. */
    interface Copy {
        DastResult of(int first, int count);
    }

    @Test
    void aCachedResultBeingCopiedIsNotDroppedByTheCopysMessages() throws Exception {
        Target t = new Target();
        AceReporter before = AceReporter.getDefaultReporter();
        try (DastSession s = SessionSearchTest.words(); AceReporter r = AceReporter.factory(t, false)) {
            String name = SessionSearchTest.wordRecords().get(0)[0];
            DastSession.Mode[] modes = {
                SessionSearchTest.APPROX, SessionSearchTest.EMPTY, SessionSearchTest.EMPTY};
            DastResult other = s.search(new String[] {name, null, null}, modes, false);
            Copy view = s::view;
            Copy suggest = (first, count) -> s.suggest(false, null, first, count);
            // The copy, the call its warning makes, and that call.
            Object[][] cases = {
                {view, "createDefaultCombination", (Runnable) () -> s.createDefaultCombination(null)},
                {suggest, "clearCachedResult", (Runnable) s::clearCachedResult},
                {suggest, "cache", (Runnable) () -> s.cache(other)}};
            for (Object[] c : cases) {
                Copy copying = (Copy) c[0];
                String inner = (String) c[1];
                assertEquals(0, s.cache(s.search(new String[] {name, null, null}, modes, false)));
                r.setAsDefault();
                // A range past the result: the copy warns and goes on with the cached result.
                t.action = (Runnable) c[2];
                try (DastResult copy = copying.of(100000, -1)) {
                    assertEquals(0, copy.getNumSuggs());
                }
                assertEquals("DastSession." + inner + ": " + BUSY, t.refusal(inner).getMessage());
                before.setAsDefault();
                try (DastResult all = copying.of(0, -1)) {
                    assertTrue(all.getNumSuggs() > 0, inner);
                }
            }
            assertTrue(other.getNumSuggs() > 0);
            other.close();
        } finally {
            before.setAsDefault();
            before.close();
        }
    }

    @Test
    void aResultInUseIsNotHandedAwayOrMergedIntoFromACallback() throws Exception {
        Target t = new Target();
        AceReporter before = AceReporter.getDefaultReporter();
        try (DastSession s = SessionSearchTest.words(); AceReporter r = AceReporter.factory(t, false)) {
            java.util.List<String[]> records = SessionSearchTest.wordRecords();
            DastSession.Mode[] modes = {
                SessionSearchTest.APPROX, SessionSearchTest.EMPTY, SessionSearchTest.EMPTY};
            DastResult used = s.search(new String[] {records.get(10)[0], null, null}, modes, false);
            DastResult other = s.search(new String[] {records.get(20)[0], null, null}, modes, false);
            final int suggs = used.getNumSuggs(), others = other.getNumSuggs();
            // Each hands the result of the running call away (the kernel deletes it) or joins into it.
            Object[][] inner = {{"DastResult.merge", (Runnable) () -> other.merge(used)},
                {"DastResult.concat", (Runnable) () -> other.concat(used)},
                {"DastResult.merge", (Runnable) () -> used.merge(other)},
                {"DastSession.cache", (Runnable) () -> s.cache(used)}};
            r.setAsDefault();
            for (Object[] i : inner) {
                t.action = (Runnable) i[1];
                // No such candidate: the call reports, then fails.
                assertThrows(RuntimeException.class, () -> used.setRepIdx(0, 100000, "x"));
                assertEquals(i[0] + ": " + BUSY, t.refusal((String) i[0]).getMessage());
                assertEquals(suggs, used.getNumSuggs(), (String) i[0]);
                assertEquals(others, other.getNumSuggs(), (String) i[0]);
            }
            before.setAsDefault();
            // Outside a callback the same hand-overs go through.
            assertEquals(0, other.concat(used));
            assertEquals(suggs + others, other.getNumSuggs());
            assertEquals(0, s.cache(other));
            used.close();
            other.close();
        } finally {
            before.setAsDefault();
            before.close();
        }
    }

    /**
     * A reporter called on a kernel worker of a search waited for the session the search holds, and the
     * search for the worker: the process hung (WorkerCallbacks runs each case in a machine of its own).
     */
    @Test
    void aCallbackOnAWorkerOfASearchIsRefusedTheSessionTheSearchHolds() throws Exception {
        for (String[] c : new String[][] {{"getter", "getNumFields"}, {"change", "configSession"}}) {
            String out = ChildJvm.run(60, WorkerCallbacks.class.getName(), c[0]);
            String refused = "worker IllegalStateException DastSession." + c[1] + ": " + BUSY;
            assertTrue(out.contains("case " + c[0] + ": " + refused), out);
            assertTrue(out.contains("case " + c[0] + ": ok"), out);
        }
    }

    @Test
    void anAliasFinderIsNotInitialisedAgainFromItsOwnMessages(@TempDir Path dir) throws Exception {
        Path log = dir.resolve("log.txt");
        Files.write(log, java.util.List.of("newyork", "lasvegas", "boston"));
        Target t = new Target();
        AceReporter before = AceReporter.getDefaultReporter();
        try (TeraMap map = TeraWordTest.separatorMap(); TeraMultiAlias finder = new TeraMultiAlias();
             AceReporter r = AceReporter.factory(t, false)) {
            finder.createInstance(map, log.toString(), dir.resolve("found.txt").toString(), 5, null, 0, 255);
            r.setAsDefault();
            // The second build cleaned the automaton the first one was building.
            t.action = finder::init;
            assertEquals(1, finder.init());
            assertEquals("TeraMultiAlias.init: " + BUSY, t.refusal("init").getMessage());
            before.setAsDefault();
            assertEquals(0, finder.processEntry("new york"));
        } finally {
            before.setAsDefault();
            before.close();
        }
    }
}
