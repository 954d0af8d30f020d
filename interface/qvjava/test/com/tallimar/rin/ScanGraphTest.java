package com.tallimar.rin;

import static org.junit.jupiter.api.Assertions.*;

import java.util.function.Predicate;
import org.junit.jupiter.api.Test;

class ScanGraphTest {
    static TeraScanGraph graph(boolean[] bits, String query, int minValue, int defaultId) {
        TeraScanGraph g = new TeraScanGraph();
        g.createInstance(bits[0], bits[1], bits[2], bits[3], bits[4], query, minValue, 9, 77, defaultId);
        return g;
    }

    @Test
    void settingsReadBack() {
        boolean[] none = new boolean[5];
        try (TeraScanGraph low = graph(none, "main street", 100, 7);
                TeraScanGraph high = graph(none, "main street", 200, -1)) {
            assertEquals(128, low.getMinValue());
            assertEquals(200, high.getMinValue());
            assertEquals(9, low.getNumCands());
            assertEquals(77, low.getMaxDist());
            assertEquals(7, low.getDefaultId());
            RuntimeException e = assertThrows(RuntimeException.class, high::getDefaultId);
            assertEquals("TeraScanGraph.getDefaultId: Negative value returned", e.getMessage());
            assertEquals(0, low.getNumNodes());
            e = assertThrows(RuntimeException.class, () -> low.getNode(0));
            assertEquals("TeraScanGraph.getNode: No object returned", e.getMessage());
            assertEquals("main street", low.getQuery());
            assertEquals("main street", low.getQuery());
        }
        TeraScanGraph g = new TeraScanGraph();
        assertEquals("query", assertThrows(NullPointerException.class,
                                       () -> g.createInstance(false, false, false, false, false, null, 0, 1, 1, 0))
                                      .getMessage());
    }

    @Test
    void eachOptionReadsBackAlone() {
        @SuppressWarnings("unchecked")
        Predicate<TeraScanGraph>[] getters = new Predicate[] {
            (Predicate<TeraScanGraph>) TeraScanGraph::hasOriginalEdges,
            (Predicate<TeraScanGraph>) TeraScanGraph::hasCharPositions,
            (Predicate<TeraScanGraph>) TeraScanGraph::doesUseCollection,
            (Predicate<TeraScanGraph>) TeraScanGraph::hasLiteralMatches,
            (Predicate<TeraScanGraph>) TeraScanGraph::isArtificial,
        };
        for (int on = 0; on < 5; on++) {
            boolean[] bits = new boolean[5];
            bits[on] = true;
            try (TeraScanGraph g = graph(bits, "q", 128, 0)) {
                for (int i = 0; i < 5; i++) {
                    assertEquals(i == on, getters[i].test(g), "option " + on + ", getter " + i);
                }
            }
        }
    }
}
