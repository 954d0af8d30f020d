package com.tallimar.rin;

import java.util.ArrayList;
import java.util.List;

/**
 * Sequences of reporter calls that reached a reporter whose memory or lock was gone (each killed the virtual
 * machine), run one per machine by ReporterLifetimeTest. Prints "case NAME: ok" when the sequence ends.
 */
public final class ReporterFaults {
    private ReporterFaults() {
    }

    /** A target that keeps its lines and runs an action from inside the first message it is given. */
    public static class Target {
        final List<String> lines = new ArrayList<>();
        Runnable action;

        public void print(String s) {
            lines.add(s);
            Runnable a = action;
            action = null;
            if (a != null) {
                a.run();
            }
        }
    }

    static void check(boolean ok, String what) {
        if (!ok) {
            throw new AssertionError(what);
        }
    }

    /** The borrowed default outlives the reporter's own object and its time as the default. */
    static void borrowedDefault() {
        Target t = new Target();
        AceReporter r = AceReporter.factory(t, false);
        r.setAsDefault();
        AceReporter borrowed = AceReporter.getDefaultReporter();
        AceReporter quiet = AceReporter.getNullReporter();
        quiet.setAsDefault();
        r.close();
        QVUtils.deleteCppGarbage();
        check(borrowed.print("still there") == 0, "print");
        check(t.lines.contains("still there"), "borrowed reporter reached");
        // Made the default through the borrowed object, then that one closed too.
        borrowed.setAsDefault();
        borrowed.close();
        QVUtils.deleteCppGarbage();
        DastResource.setRefDate("not a date");
        check(t.lines.size() == 3, "the default got the warning: " + t.lines);
        quiet.setAsDefault();
        quiet.close();
    }

    /** A message to the default whose print replaces the default and collects the deferred deletions. */
    static void releasedInsideWrite() {
        for (boolean force : new boolean[] {false, true}) {
            Target t = new Target();
            AceReporter r = AceReporter.factory(t, false);
            r.setAsDefault();
            r.destroy(force);
            AceReporter other = AceReporter.getNullReporter();
            t.action = () -> {
                other.setAsDefault();
                QVUtils.deleteCppGarbage();
            };
            DastResource.setRefDate("not a date");
            check(t.lines.size() == 2, "warning delivered: " + t.lines);
            DastResource.setRefDate("not a date");  // the null reporter now
            other.close();
        }
        AceReporter.cleanGlobalRef();
    }

    /** A reporter argument of a call whose print closes it and makes it the default. */
    static void argumentClosedInsideWrite() {
        Target t = new Target();
        AceReporter r = AceReporter.factory(t, false);
        TeraMap map;
        try (TeraMapConfig c = new TeraMapConfig()) {
            c.createInstance("utf-8");
            c.setTokens("");
            map = c.compile();
        }
        t.action = () -> {
            r.setAsDefault();
            try {
                r.close();
                throw new AssertionError("close of a pinned reporter was accepted");
            } catch (IllegalStateException expected) {
                // refused while TeraMap.print runs
            }
        };
        map.print(r);
        r.close();
        AceReporter.getNullReporter().setAsDefault();
        QVUtils.deleteCppGarbage();
        map.close();
    }

    /**
     * The allocator's warnings reach the default reporter once the call is done: a print that changes the
     * configuration meets no step half done. Inside anyToLatin, which inserts into the configuration's
     * code-point tree and allocates as it goes, the change rebalanced the tree under the insert.
     */
    static void changedByAllocationWarning() {
        try (TeraMapConfig c = new TeraMapConfig()) {
            c.createInstance("utf-8");
            c.setTokens("");
            // Every warning changes the configuration (not the warnings of that change itself).
            Target t = new Target() {
                boolean busy;

                @Override
                public void print(String s) {
                    lines.add(s);
                    if (!busy && s.startsWith("Allocation of ")) {
                        busy = true;
                        c.expandCompat();
                        busy = false;
                    }
                }
            };
            AceReporter r = AceReporter.factory(t, false);
            r.setAsDefault();
            QVUtils.aceAllocWarning(3);
            int n = c.anyToLatin();
            QVUtils.aceAllocWarning(0);
            AceReporter.getNullReporter().setAsDefault();
            r.close();
            check(n >= 0, "anyToLatin");
            check(t.lines.stream().anyMatch(l -> l.startsWith("Allocation of ")), "warnings delivered");
            check(c.expandCompat() >= 0, "the configuration still changes");
        }
        QVUtils.deleteCppGarbage();
    }

    public static void main(String[] args) throws Exception {
        String name = args[0];
        switch (name) {
            case "borrowedDefault":
                borrowedDefault();
                break;
            case "releasedInsideWrite":
                releasedInsideWrite();
                break;
            case "argumentClosedInsideWrite":
                argumentClosedInsideWrite();
                break;
            case "changedByAllocationWarning":
                changedByAllocationWarning();
                break;
            default:
                throw new IllegalArgumentException(name);
        }
        System.out.println("case " + name + ": ok");
    }
}
