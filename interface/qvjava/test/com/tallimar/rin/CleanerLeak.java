package com.tallimar.rin;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;

/**
 * Makes 100,000 text results (one in ten from a recall, the others filled by add) and 100,000
 * session results (with a field status each) and drops them, closed ("closed") or never closed
 * ("open"), on two threads, then prints how much the resident memory of the process grew:
 * "resident growth: N kB". With "open" it also checks that
 * what a dropped object lends or shares still works after the cleaner ran: a candidate group of a
 * dropped result, a copy of a dropped result, and objects closed (once and twice) before they
 * were dropped.
 */
public final class CleanerLeak {
    // Each result takes about a fifth of a millisecond in the sanitized build (a child of 200,000
    // took 53 s, of 100,000 30 s, starting and the first 20,000 8 s); 100,000 dropped without
    // close are several times the 64 MB of slack when the cleaner gives nothing back.
    static final int COUNT = 100_000;

    private CleanerLeak() {
    }

    static long residentKb() throws Exception {
        String[] f = Files.readString(Path.of("/proc/self/statm")).trim().split(" ");
        return Long.parseLong(f[1]) * 4;  // pages of 4 kB
    }

    // Collections until the cleaner has had its turn a few times.
    static void settle() throws Exception {
        for (int i = 0; i < 5; i++) {
            System.gc();
            Thread.sleep(50);
        }
    }

    static TeraResult recall(TeraAuto auto, int i) {
        return auto.recall("word" + (i % 500), 0, TeraEval.Algo.LEVENSHTEIN, TeraEval.Model.MAXIMUM, 0, 20, 255, 2, 0,
                null, null);
    }

    static void churn(TeraAuto auto, boolean close, int from, int to) throws Exception {
        for (int i = from; i < to; i++) {
            TeraResult r;
            if (i % 10 == 0) {
                r = recall(auto, i);
            } else {
                r = new TeraResult();
                r.createInstance(0, 20, 255, "query" + i);
                for (int k = 0; k < 8; k++) {
                    r.add(200 + k, i, "candidate" + k);
                }
            }
            DastResult d = new DastResult();
            d.createInstance(4);
            DastStatus s = d.getFieldStatus(1);
            if (r.numCands() < 1 || s == null) {
                throw new IllegalStateException("recall " + i + " found nothing");
            }
            if (close) {
                s.close();
                d.close();
                r.close();
            }
            if (i % 5_000 == 0) {
                System.gc();
            }
        }
    }

    public static void main(String[] args) throws Exception {
        boolean close = args[0].equals("closed");
        String[] words = new String[2000];
        for (int i = 0; i < words.length; i++) {
            words[i] = "word" + i;
        }
        TeraAuto auto = TeraAuto.fromStringArray(words, TeraAutoTest.identityMap(), null, null);
        churn(auto, close, 0, 20_000);  // the heap and the allocator's pools reach their working size
        settle();
        long before = residentKb();
        List<Thread> threads = new ArrayList<>();
        List<Throwable> failures = new java.util.concurrent.CopyOnWriteArrayList<>();
        for (int t = 0; t < 2; t++) {
            final int part = t;
            Thread th = new Thread(() -> {
                try {
                    churn(auto, close, part * COUNT / 2, (part + 1) * COUNT / 2);
                } catch (Throwable e) {
                    failures.add(e);
                }
            });
            threads.add(th);
            th.start();
        }
        for (Thread th : threads) {
            th.join();
        }
        if (!failures.isEmpty()) {
            throw new IllegalStateException(failures.get(0));
        }
        settle();
        long after = residentKb();
        if (!close) {
            // A group lent by a result that is dropped keeps the result's candidates.
            TeraResult lender = recall(auto, 7);
            lender.highFirst();
            TeraCandGroup group = lender.getFirstGroup();
            java.lang.ref.WeakReference<TeraResult> lenderGone = new java.lang.ref.WeakReference<>(lender);
            lender = null;
            // A copy shares the result of an original that is dropped.
            TeraResult copy = new TeraResult();
            TeraResult original = recall(auto, 8);
            original.highFirst();
            copy.copyInstance(original);
            original = null;
            // Closed once or twice, then dropped: the cleaner has nothing to give back.
            TeraResult once = recall(auto, 9);
            once.close();
            TeraResult twice = recall(auto, 10);
            twice.close();
            twice.close();
            once = null;
            twice = null;
            settle();
            if (lenderGone.get() != null) {
                throw new IllegalStateException("the lending result was not collected");
            }
            String best = group.getFirstCand().represent();
            if (!best.equals("word7") || group.getValue() != 255) {
                throw new IllegalStateException("the lent group reads " + best + " " + group.getValue());
            }
            if (!copy.getFirstGroup().getFirstCand().represent().equals("word8")) {
                throw new IllegalStateException("the copy lost its result");
            }
            copy.close();
        }
        auto.close();
        System.out.println("resident growth: " + (after - before) + " kB");
    }
}
