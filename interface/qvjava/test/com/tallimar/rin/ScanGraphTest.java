package com.tallimar.rin;

import static org.junit.jupiter.api.Assertions.*;

import java.util.ArrayList;
import java.util.List;
import java.util.Set;
import java.util.TreeSet;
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

    @Test
    void scanWalksEveryNodeEdgeAndResult() throws Exception {
        // The lower-case words, and the city's name (a proper noun there).
        List<String> words = new ArrayList<>(TeraAutoTest.lowerAsciiWords());
        words.add("york");
        try (TeraAuto a = TeraAuto.fromStringArray(words.toArray(new String[0]), TeraAutoTest.identityMap(), null, null);
                TeraScanGraph g = a.scan("new york city", 0, 128, 10, 255, 1, null)) {
            assertEquals("new york city", g.getQuery());
            assertTrue(g.hasOriginalEdges() && g.hasCharPositions());
            int nodes = g.getNumNodes();
            assertEquals(4, nodes);  // three words and the end
            Set<String> found = new TreeSet<>();
            int edges = 0;
            for (int i = 0; i < nodes; i++) {
                try (TeraScanNode n = g.getNode(i)) {
                    int count = 0;
                    for (TeraScanEdge e = n.getEdgeList(); e != null; e = e.getNext()) {
                        count++;
                        assertTrue(e.getTarget() > i && e.getTarget() < nodes, i + " -> " + e.getTarget());
                        try (TeraResult r = e.getResult()) {
                            assertNotNull(r);
                            assertNotNull(e.getQuery());
                            found.addAll(TeraAutoTest.strings(r));
                        }
                    }
                    assertEquals(n.getNumEdges(), count);
                    edges += count;
                }
            }
            assertTrue(edges >= 3, "" + edges);
            assertTrue(found.containsAll(Set.of("new", "york", "city")), found.toString());
            // Two objects of one edge's result share its changes: a candidate
            // walked through one is refused once the other expands it.
            try (TeraScanNode n = g.getNode(0)) {
                TeraResult first = n.getEdgeList().getResult();
                TeraResult second = n.getEdgeList().getResult();
                TeraCand c = first.getFirstGroup().getFirstCand();
                assertNotNull(c.represent());
                second.expand();
                assertEquals("TeraCand.represent: stale view",
                        assertThrows(RuntimeException.class, c::represent).getMessage());
                assertNull(first.getFirstGroup().getFirstCand().getInfos());
                first.close();
                second.close();
            }
            for (int bad : new int[] {-1, nodes}) {
                RuntimeException e = assertThrows(RuntimeException.class, () -> g.getNode(bad));
                assertEquals("TeraScanGraph.getNode: No object returned", e.getMessage());
            }
        }
    }

    @Test
    void detachedEdgeListIsOwnedByItsHead() throws Exception {
        try (TeraAuto a = TeraAutoTest.fromStrings("new", "york", "city", "yolk", "cite")) {
            TeraScanGraph g = a.scan("new york city", 0, 128, 10, 255, 1, null);
            TeraScanNode node = g.getNode(1);
            int n = node.getNumEdges();
            assertTrue(n > 0);
            TeraScanEdge old = node.getEdgeList();
            TeraScanEdge otherNode = g.getNode(2).getEdgeList();
            TeraResult oldResult = otherNode.getResult();
            TeraScanEdge head = node.detachEdgeList();
            assertNotNull(head);
            assertEquals(0, node.getNumEdges());
            assertNull(node.detachEdgeList());
            assertNull(node.getEdgeList());
            // Edges reached from the graph before are refused, and so is what
            // hangs from them.
            assertEquals("TeraScanEdge.getTarget: stale view",
                    assertThrows(RuntimeException.class, old::getTarget).getMessage());
            assertEquals("TeraScanEdge.getTarget: stale view",
                    assertThrows(RuntimeException.class, otherNode::getTarget).getMessage());
            assertEquals("TeraResult.numCands: stale view",
                    assertThrows(RuntimeException.class, oldResult::numCands).getMessage());
            // The graph goes; the detached list stays with its head.
            g.close();
            node.close();
            List<TeraScanEdge> chain = new ArrayList<>();
            for (TeraScanEdge e = head; e != null; e = e.getNext()) {
                chain.add(e);
            }
            assertEquals(n, chain.size());
            TeraResult kept = chain.get(chain.size() - 1).getResult();
            TeraCandGroup group = kept.getFirstGroup();
            // Closing the head frees the chain once nothing borrows from it.
            head.close();
            assertNotNull(kept.getString());
            assertTrue(group.getNumCands() >= 0);
            for (TeraScanEdge e : chain) {
                e.close();
            }
            kept.close();
            group.close();
            old.close();
            otherNode.close();
            oldResult.close();
        }
    }
}
