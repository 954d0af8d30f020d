package com.tallimar.rin;

import static org.junit.jupiter.api.Assertions.*;

import java.nio.file.Files;
import java.nio.file.Path;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

// A build stopped half way (a skip file that does not exist) leaves an empty,
// consistent index: storing it crashed the virtual machine before.
class TeraMultiFailedBuildTest {
    @TempDir
    Path dir;

    @Test
    void aFailedBuildLeavesAnIndexThatStoresAndBuildsAgain() throws Exception {
        Path source = dir.resolve("records.txt");
        Files.write(source, java.util.List.of(TeraMultiTest.PLACES));
        String missing = dir.resolve("missing.txt").toString();
        try (TeraMap map = TeraWordTest.map(); TeraMulti m = TeraMultiTest.multi(map, ' ')) {
            assertTrue(m.make(source.toString(), 2, ' ', "", "", map, 3, 400, 4, 60, 100, null, null, null) >= 0);
            RuntimeException e = assertThrows(RuntimeException.class,
                () -> m.make(source.toString(), 2, ' ', "", "", map, 3, 400, 4, 60, 100, missing, null, null));
            assertTrue(e.getMessage().contains("File not found"), e.getMessage());
            assertNotNull(m.toBuffer());
            assertEquals(0, m.dump(dir.resolve("empty.bin").toString(), null));
            assertTrue(m.make(source.toString(), 2, ' ', "", "", map, 3, 400, 4, 60, 100, null, null, null) >= 0);
            try (TeraResult r = m.recall(TeraEval.Model.MAXIMUM, 100, 10, 255, 0, "salt lake")) {
                assertNotNull(r.getFirstGroup());
            }
        }
    }
}
