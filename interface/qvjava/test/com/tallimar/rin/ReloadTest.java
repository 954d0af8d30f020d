package com.tallimar.rin;

import static org.junit.jupiter.api.Assertions.*;

import java.nio.file.Files;
import java.nio.file.Path;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * A load or build of a structure frees the arrays that its results and scan graphs read: what was
 * made before goes stale (refused, never read), and what is made after works.
 */
class ReloadTest {
    @TempDir
    Path dir;

    static void assertStale(String expected, Runnable call) {
        assertEquals(expected, assertThrows(RuntimeException.class, call::run).getMessage());
    }

    static TeraResult autoRecall(TeraAuto a, String q) {
        return a.recall(q, 0, TeraEval.Algo.LEVENSHTEIN, TeraEval.Model.RAW, 0, 10, 255, 1, 0, null, null);
    }

    @Test
    void automatonLoadAndMakeLeaveResultsAndGraphsStale() throws Exception {
        String file = dir.resolve("a.auto").toString();
        String list = dir.resolve("a.tera").toString();
        Files.writeString(Path.of(list), "00000001\thouse\n00000002\tmouse\n00000003\thorse\n");
        try (TeraAuto a = TeraAutoTest.fromStrings("house", "mouse", "horse")) {
            assertEquals(0, a.dump(file, null));
            TeraResult r = autoRecall(a, "house");
            TeraCand c = r.getFirstGroup().getFirstCand();
            TeraScanGraph g = a.scan("house mouse", 0, 128, 10, 255, 1, null);
            assertTrue(r.numCands() > 0);
            assertTrue(g.getNumNodes() > 0);
            TeraScanEdge head;
            try (TeraScanNode n = g.getNode(0)) {
                head = n.detachEdgeList();
            }
            assertTrue(a.load(file, false) >= 0);
            if (head != null) {
                assertStale("TeraScanEdge.getResult: stale view", head::getResult);
                head.close();
            }
            assertStale("TeraResult.numCands: stale view", r::numCands);
            assertStale("TeraCand.represent: stale view", c::represent);
            assertStale("TeraScanGraph.getNumNodes: stale view", g::getNumNodes);
            // A result made after the load works, and goes stale with the next build.
            TeraResult fresh = autoRecall(a, "house");
            assertTrue(fresh.numCands() > 0);
            assertTrue(a.make(list, null, TeraAutoTest.identityMap(), 16, 0) >= 0);
            assertStale("TeraResult.numCands: stale view", fresh::numCands);
            r.close();
            fresh.close();
            g.close();
            try (TeraResult after = autoRecall(a, "mouse")) {
                assertTrue(after.numCands() > 0);
            }
        }
    }

    @Test
    void aGraphKeepsItsAutomatonAlive() throws Exception {
        TeraAuto a = TeraAutoTest.fromStrings("house", "mouse");
        TeraScanGraph g = a.scan("house mouse", 0, 128, 10, 255, 1, null);
        // A list detached from the graph keeps the automaton too, and goes
        // stale with its load.
        TeraScanEdge head;
        try (TeraScanNode n = g.getNode(0)) {
            head = n.getEdgeList() == null ? null : n.detachEdgeList();
        }
        a.close();
        if (head != null) {
            try (TeraResult r = head.getResult()) {
                TeraAutoTest.strings(r);
            }
            head.close();
        }
        int nodes = g.getNumNodes();
        for (int i = 0; i < nodes; i++) {
            try (TeraScanNode n = g.getNode(i)) {
                for (TeraScanEdge e = n.getEdgeList(); e != null; e = e.getNext()) {
                    try (TeraResult r = e.getResult()) {
                        TeraAutoTest.strings(r);
                    }
                }
            }
        }
        g.close();
    }

    @Test
    void dictionaryAndIndexLoadsLeaveResultsStale() throws Exception {
        try (TeraMap map = TeraWordTest.map();
                TeraEdit e = TeraEdit.fromStringArray(new String[] {"north", "south"}, map, null, null);
                TeraMulti m = TeraMulti.fromStringArray(new String[] {"new york", "las vegas"}, map, ' ', null, null,
                        dir.resolve("m.spool").toString(), null)) {
            String edit = dir.resolve("e.bin").toString();
            String multi = dir.resolve("m.bin").toString();
            assertEquals(0, e.dump(edit, null));
            assertEquals(0, m.dump(multi, null));
            TeraResult er = e.recall("sud", 0, TeraEval.Algo.LEVENSHTEIN, TeraEval.Model.MAXIMUM, 100, 10, 0, 0, 255,
                    100, null, null);
            TeraResult mr = m.recall(TeraEval.Model.MAXIMUM, 100, 10, 255, 0, "new yrok");
            assertTrue(e.load(edit, false) >= 0);
            assertTrue(m.load(multi, false) >= 0);
            assertStale("TeraResult.numCands: stale view", er::numCands);
            assertStale("TeraResult.numCands: stale view", mr::numCands);
            er.close();
            mr.close();
            try (TeraResult r = m.recall(TeraEval.Model.MAXIMUM, 100, 10, 255, 0, "new yrok")) {
                assertNotNull(r.getFirstGroup());
            }
        }
    }
}
