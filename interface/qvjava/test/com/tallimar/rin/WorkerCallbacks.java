package com.tallimar.rin;

import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;

/**
 * A reporter called on a kernel worker of a search (an evaluation in four parts whose time is up at once)
 * calls a native of an object the search holds, run in a machine of its own by CallbackRebuildTest. Prints
 * "case NAME: THREAD OUTCOME" for the callback, then "case NAME: ok" once the search returned.
 */
public final class WorkerCallbacks {
    private WorkerCallbacks() {}

    /** Runs the action from the first time-limit message, and says on which thread and how it ended. */
    public static class Target {
        volatile Runnable action;
        volatile String outcome;

        public void print(String s) {
            Runnable a = action;
            if (a == null || !s.contains("Time limit")) {
                return;
            }
            action = null;
            String where = Thread.currentThread().getName().equals("main") ? "main" : "worker";
            try {
                a.run();
                outcome = where + " returned";
            } catch (java.lang.RuntimeException e) {
                outcome = where + " " + e.getClass().getSimpleName() + " " + e.getMessage();
            }
        }
    }

    public static void main(String[] args) throws Exception {
        String name = args[0];
        List<String> rows = new ArrayList<>();
        // Values that differ: thousands of records to rate.
        for (int i = 0; i < 3000; i++) {
            rows.add("Mayer" + (i % 7) + "\tHauptstrasse");
        }
        Path dir = Path.of(".").toAbsolutePath();
        Path data = dir.resolve("data.tsv");
        Files.write(data, rows, StandardCharsets.UTF_8);
        Target t = new Target();
        try (TeraMap map = BaseTest.utf8Map(); DastBase b = new DastBase();
             AceReporter r = AceReporter.factory(t, false);
             AceReporter quiet = AceReporter.getNullReporter()) {
            b.createInstance("1.0", BaseTest.FIELDS, dir.toString());
            for (String f : BaseTest.FIELDS) {
                check(b.assign(f, BaseTest.TYPE) == 0 && b.configureTerm(f, map) >= 0, "field " + f);
            }
            check(b.make(data.toString(), "NONE", null) == 0, "make");
            check(b.makeAllAccess(quiet) == 0, "makeAllAccess");
            DastSession s = new DastSession();
            s.createInstance(b);
            s.configSession(
                "FIELDS\t{\n\tname\t{\n\t\tBUILD_FIELD\tname\n\t}\n\tcity\t{\n\t\tBUILD_FIELD\tcity\n\t}\n}\n"
                    + "COMBINATIONS\t{\n\tall\t{\n\t\tFIXED_CONFIG\t{\n\t\t\tLOGIC\t(name&city)\n\t\t}\n\t}\n}\n",
                null);
            t.action = name.equals("getter") ? () -> s.getNumFields() : () -> s.configSession("", null);
            r.setAsDefault();
            DastParallelResource.setMultifieldEvalParts(4);
            s.resetTimer(0);
            s.limitTime(0); // no second left: the parts stop at their first check
            DastSession.Mode a = DastSession.Mode.APPROX;
            try (DastResult res =
                     s.search(new String[] {"Mayer", "Hauptstrase"}, new DastSession.Mode[] {a, a}, false)) {
                check(res.getNumSuggs() > 0, "suggestions");
            }
            quiet.setAsDefault();
            System.out.println("case " + name + ": " + t.outcome);
            s.close();
        }
        System.out.println("case " + name + ": ok");
    }

    static void check(boolean ok, String what) {
        if (!ok) {
            throw new AssertionError(what);
        }
    }
}
