package com.tallimar.rin;

import static org.junit.jupiter.api.Assertions.*;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

class FileCacheTest {
    static WriteFileCache cache(String file) {
        WriteFileCache c = new WriteFileCache();
        c.createInstance(file);
        return c;
    }

    /** The offsets at which python3 finds the zero-separated texts of a file. */
    static List<String> pythonOffsets(Path file) throws Exception {
        String script = "import sys\nd = open(sys.argv[1], 'rb').read()\no = 0\n"
            + "for p in d.split(b'\\0')[:-1]:\n    print('%013d' % o)\n    o += len(p) + 1\n";
        return Arrays.asList(BaseTest.tool("python3", "-c", script, file.toString()).split("\n"));
    }

    @Test
    void offsetsOfTheTextsInTheirFiles(@TempDir Path dir) throws Exception {
        Path a = dir.resolve("a.txt");
        Path b = dir.resolve("b.txt");
        String[] texts = {"ab", "cde", "", "Grüße 😀", "北京", "x"};
        List<String> offsetsA = new ArrayList<>();
        List<String> offsetsB = new ArrayList<>();
        WriteFileCache c = cache(null);
        assertFalse(Files.exists(a), "nothing opened before the first text");
        for (String t : texts) {
            // The two files alternate, each kept open and appended to.
            offsetsA.add(c.putString(a.toString(), t));
            offsetsB.add(c.putString(b.toString(), t + t));
        }
        assertEquals(List.of("0000000000000", "0000000000003"), offsetsA.subList(0, 2));
        assertEquals(pythonOffsets(a), offsetsA);
        assertEquals(pythonOffsets(b), offsetsB);
        assertEquals(2, c.close());
        assertEquals(0, c.close());
        // A file named again after close starts empty.
        assertEquals("0000000000000", c.putString(a.toString(), "new"));
        assertEquals(1, c.close());
        assertArrayEquals("new\0".getBytes(StandardCharsets.UTF_8), Files.readAllBytes(a));
        c.destroy(true);
        RuntimeException e = assertThrows(RuntimeException.class, () -> c.putString(a.toString(), "x"));
        assertEquals("WriteFileCache.putString: object is closed or invalid", e.getMessage());
    }

    @Test
    void openingAndNullArguments(@TempDir Path dir) throws Exception {
        Path a = dir.resolve("first.txt");
        String bad = dir.resolve("no/such/dir/x.txt").toString();
        try (AutoCloseableCache c = new AutoCloseableCache(cache(a.toString()))) {
            assertTrue(Files.exists(a), "a named file is opened at once");
            assertEquals("0000000000000", c.c.putString(a.toString(), "one"));
            RuntimeException e = assertThrows(RuntimeException.class, () -> c.c.putString(bad, "lost"));
            assertEquals("Unable to open file for writing '" + bad + "'", e.getMessage());
            assertEquals("0000000000004", c.c.putString(a.toString(), "two"));
            NullPointerException npe = assertThrows(NullPointerException.class, () -> c.c.putString(null, "x"));
            assertEquals("filename", npe.getMessage());
            npe = assertThrows(NullPointerException.class, () -> c.c.putString(null, null));
            assertEquals("filename", npe.getMessage());
            npe = assertThrows(NullPointerException.class, () -> c.c.putString(a.toString(), null));
            assertEquals("text", npe.getMessage());
        }
        RuntimeException e = assertThrows(RuntimeException.class, () -> cache(bad));
        assertEquals("Unable to open file for writing '" + bad + "'", e.getMessage());
    }

    /** A text that cannot be written is an error at once, never an offset. */
    @Test
    void fullDiskFailsTheCall() {
        assumeTrue(Files.isWritable(Path.of("/dev/full")), "/dev/full not present");
        try (AutoCloseableCache c = new AutoCloseableCache(cache(null))) {
            RuntimeException e = assertThrows(RuntimeException.class, () -> c.c.putString("/dev/full", "text"));
            assertEquals("Unable to write file '/dev/full'", e.getMessage());
            e = assertThrows(RuntimeException.class, () -> c.c.putString("/dev/full", "again"));
            assertEquals("Unable to write file '/dev/full'", e.getMessage());
        }
    }

    /** WriteFileCache's own close() closes its files; this one also frees the cache. */
    static final class AutoCloseableCache implements AutoCloseable {
        final WriteFileCache c;

        AutoCloseableCache(WriteFileCache c) {
            this.c = c;
        }

        @Override
        public void close() {
            c.destroy(true);
        }
    }
}
