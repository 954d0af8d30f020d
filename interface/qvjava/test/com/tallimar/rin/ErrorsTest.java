package com.tallimar.rin;

import static org.junit.jupiter.api.Assertions.*;

import java.nio.file.Path;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * Errors that say why: the exception of a failed native keeps its message, and its cause is a
 * QVKernelException with the refused code and the kernel's reason (the file name, the bad word).
 */
class ErrorsTest {
    static QVKernelException cause(RuntimeException e) {
        assertTrue(e.getCause() instanceof QVKernelException, "no kernel cause: " + e);
        return (QVKernelException) e.getCause();
    }

    @Test
    void aMissingFileNamesTheFile(@TempDir Path dir) {
        try (DastBase b = new DastBase()) {
            b.createInstance("1.0", new String[] {"A"}, dir.toString());
            String missing = dir.resolve("nosuch_base.qvd").toString();
            RuntimeException e = assertThrows(RuntimeException.class, () -> b.load(missing, DastBase.Memory.MAPPED));
            assertEquals("DastBase.load: Negative value returned", e.getMessage());
            QVKernelException k = cause(e);
            assertTrue(k.getCode() < 0, "code " + k.getCode());
            assertTrue(k.getMessage().contains("nosuch_base.qvd"), k.getMessage());
            assertEquals(k.getMessage(), k.getReason());
        }
    }

    @Test
    void aMalformedSessionTextNamesTheBadWord() {
        try (DastBase base = SessionSearchTest.loadBase("words", "NAME", "REVERSED", "KEY");
             AceReporter quiet = AceReporter.getNullReporter()) {
            DastSession s = new DastSession();
            s.createInstance(base);
            String bad = "FIELDS\t{\n\tname\t{\n\t\tBUILD_FIELD\tNO_SUCH_FIELD\n\t}\n}\n";
            RuntimeException e = assertThrows(RuntimeException.class, () -> s.configSession(bad, quiet));
            assertEquals("DastSession.configSession: Negative value returned", e.getMessage());
            assertTrue(cause(e).getReason().contains("NO_SUCH_FIELD"), cause(e).getReason());
            s.close();
        }
    }

    @Test
    void theAddLimitsOfAResultSayWhy() {
        try (DastResult r = new DastResult()) {
            r.createInstance(2);
            String[][] cases = {
                {"addCands", "Cannot add 1000001 candidates to field 0: a field holds at most 1000000"},
                {"addFocusCands", "a field holds at most 1000000"},
                {"addSuggs", "Cannot add a negative number of suggestions (-1)"},
                {"addSuggs", "Cannot add 1 suggestions at 1500000000: a result holds at most 1000000"},
            };
            Runnable[] calls = {
                () -> r.addCands(0, 1_000_001), () -> r.addFocusCands(Integer.MAX_VALUE),
                () -> r.addSuggs(-1, 0), () -> r.addSuggs(1, 1_500_000_000),
            };
            for (int i = 0; i < calls.length; i++) {
                RuntimeException e = assertThrows(RuntimeException.class, calls[i]::run);
                assertEquals("DastResult." + cases[i][0] + ": Negative value returned", e.getMessage());
                QVKernelException k = cause(e);
                assertEquals(-1, k.getCode());
                assertTrue(k.getReason().contains(cases[i][1]), k.getReason());
            }
            assertEquals(0, r.getNumSuggs());
        }
    }
}
