package com.tallimar.rin;

import static org.junit.jupiter.api.Assertions.*;

import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/** Reporters reached after their memory or lock was gone: each case in a machine of its own (ReporterFaults). */
class ReporterLifetimeTest {
    @ParameterizedTest
    @ValueSource(strings = {"borrowedDefault", "releasedInsideWrite", "argumentClosedInsideWrite",
        "changedByAllocationWarning"})
    void reporterStaysValidWhileReachable(String name) throws Exception {
        String out = ChildJvm.run(120, ReporterFaults.class.getName(), name);
        assertTrue(out.contains("case " + name + ": ok"), out);
    }
}
