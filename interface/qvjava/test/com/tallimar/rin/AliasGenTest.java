package com.tallimar.rin;

import static org.junit.jupiter.api.Assertions.*;

import org.junit.jupiter.api.Test;

class AliasGenTest {
    static {
        TestLibrary.load("librin_alias_testlib.so");
    }

    /** An empty result of its own, as the script engine hands results to generators written in Java. */
    static native DastAliasGenResult newResult();

    @Test
    void unknownGeneratorWarnsAndRefusesToGenerate() {
        AceReporter before = AceReporter.getDefaultReporter();
        ReporterTest.Recorder rec = new ReporterTest.Recorder();
        AceReporter r = AceReporter.factory(rec, false);
        DastAliasGenResult result = newResult();
        try (DastWrapAliasGenerator g = new DastWrapAliasGenerator()) {
            g.createInstance("nonexistent");
            r.setAsDefault();
            RuntimeException e = assertThrows(RuntimeException.class, g::init);
            assertEquals("DastWrapAliasGenerator.init: Negative value returned", e.getMessage());
            assertTrue(String.join("", rec.lines).contains(
                "Could not initialize alias generator with name 'nonexistent': Factory returned null"),
                String.join("|", rec.lines));
            e = assertThrows(RuntimeException.class, () -> g.generateAliases("Anna", result));
            assertTrue(e.getMessage().contains("'nonexistent' was not initialized"), e.getMessage());
            NullPointerException npe = assertThrows(NullPointerException.class, () -> g.generateAliases(null, null));
            assertEquals("str", npe.getMessage());
            npe = assertThrows(NullPointerException.class, () -> g.generateAliases("Anna", null));
            assertEquals("jresult", npe.getMessage());
            e = assertThrows(RuntimeException.class, () -> g.generateAliases("Anna", new DastAliasGenResult()));
            assertEquals("DastWrapAliasGenerator.generateAliases: object is closed or invalid", e.getMessage());
        } finally {
            before.setAsDefault();
            before.close();
            r.close();
            result.close();
            AceReporter.cleanGlobalRef();
        }
        NullPointerException npe = assertThrows(NullPointerException.class,
            () -> new DastWrapAliasGenerator().createInstance(null));
        assertEquals("func", npe.getMessage());
    }

    @Test
    void addAliasCounts() {
        try (DastAliasGenResult result = newResult()) {
            assertEquals(1, result.addAlias("Anni", 10));
            assertEquals(2, result.addAlias("安娜 😀", 300));
            NullPointerException npe = assertThrows(NullPointerException.class, () -> result.addAlias(null, 0));
            assertEquals("jalias", npe.getMessage());
            assertEquals(3, result.addAlias("Ann", 0));
        }
    }
}
