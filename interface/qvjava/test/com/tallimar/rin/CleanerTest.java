package com.tallimar.rin;

import static org.junit.jupiter.api.Assertions.*;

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
     * 200,000 text results and 200,000 session results dropped without close: the process grows
     * no more than when each is closed, give or take 64 MB (before the cleaner, the text results
     * alone added 601 MB). Under the address sanitizer both runs keep its quarantine of freed
     * memory, so the two are compared instead of one against a fixed figure.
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
}
