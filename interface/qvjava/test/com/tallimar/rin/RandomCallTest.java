package com.tallimar.rin;

import static org.junit.jupiter.api.Assertions.*;

import java.util.ArrayList;
import java.util.List;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import org.junit.jupiter.api.Test;

/**
 * Seeded random calls of every native (RandomCaller), each seed in a virtual machine of its own. CI runs fixed
 * seeds; QV_RANDOM_SEED (one seed or a comma-separated list) runs others instead.
 */
class RandomCallTest {
    static final long[] CI_SEEDS = {1, 2, 8};
    static final Pattern DONE = Pattern.compile("random calls: seed (-?\\d+), (\\d+) calls, (\\d+) exceptions");

    static long[] seeds() {
        String env = System.getenv("QV_RANDOM_SEED");
        if (env == null || env.isBlank()) {
            return CI_SEEDS;
        }
        List<Long> out = new ArrayList<>();
        for (String s : env.split(",")) {
            out.add(Long.parseLong(s.trim()));
        }
        return out.stream().mapToLong(Long::longValue).toArray();
    }

    static void runSeeds(String mode, int calls) throws Exception {
        for (long seed : seeds()) {
            String out = ChildJvm.run(120, RandomCaller.class.getName(), Long.toString(seed), Integer.toString(calls),
                    "3000", mode);
            Matcher m = DONE.matcher(out);
            assertTrue(m.find(), "seed " + seed + ": no summary line");
            assertEquals(seed, Long.parseLong(m.group(1)));
            assertTrue(Long.parseLong(m.group(2)) > 0, "seed " + seed + ": no calls made");
        }
    }

    /** Every native, random arguments and objects, callbacks closing objects. */
    @Test
    void everyNativeSurvivesRandomCalls() throws Exception {
        assertNotNull(System.getenv("QV_NATIVES_LIST"), "QV_NATIVES_LIST is not set");
        runSeeds("all", 3000);
    }

    /**
     * Three threads sharing the objects: calls, callbacks that call natives, and closes of one object meet on
     * different threads (no deadlock, no use of a closed object).
     */
    @Test
    void threadsSharingObjectsSurviveRandomCalls() throws Exception {
        runSeeds("threads", 3000);
    }

    /**
     * Callbacks whose calls mostly use the objects of the call that reported (its own object, its arguments),
     * with files that loads and configurations accept: a load, build or configuration of an object in use is
     * refused, every other call ends cleanly.
     */
    @Test
    void callbacksReenteringTheirCallsObjectsSurviveRandomCalls() throws Exception {
        runSeeds("reenter", 3000);
    }

    /** The reporter path alone: creation, close and destroy, default changes and calls that report. */
    @Test
    void reporterPathSurvivesRandomCalls() throws Exception {
        runSeeds("reporters", 4000);
    }
}
