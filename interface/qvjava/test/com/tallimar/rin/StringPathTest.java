package com.tallimar.rin;

import static org.junit.jupiter.api.Assertions.*;

import org.junit.jupiter.api.Test;

/**
 * Java strings on the way into the kernel: short ones are copied through the stack, long ones through the virtual
 * machine's copy, and a search's query texts through a buffer of the query when they fit. Each length around those
 * limits, in one, two, three and four byte characters, arrives unchanged; a zero character is refused either way.
 */
class StringPathTest {
    static String repeat(String unit, int units) {
        StringBuilder b = new StringBuilder();
        while (b.length() < units) {
            b.append(unit);
        }
        return b.substring(0, units);
    }

    @Test
    void textsArriveUnchangedAroundTheLimits() {
        try (DastResult r = ResultFixture.filled(); DastSuggestion s = r.getSugg(1)) {
            for (String unit : new String[] {"a", "ü", "北", "😀"}) {
                for (int units : new int[] {0, 1, 170, 171, 255, 256, 257, 1000}) {
                    String text = repeat(unit, units - units % unit.length());
                    assertEquals(0, s.setRep(0, text));
                    assertEquals(text, s.getFieldRep(0), unit + " x " + units);
                }
            }
            for (int units : new int[] {1, 256, 257}) {
                String text = repeat("a", units - 1) + "\0";
                RuntimeException e = assertThrows(RuntimeException.class, () -> s.setRep(0, text));
                assertTrue(e.getMessage().contains("String holds a zero character"), e.getMessage());
            }
        }
    }

    @Test
    void longQueryTextsAreSearched() {
        DastSession.Mode[] modes = {DastSession.Mode.APPROX, DastSession.Mode.EMPTY, DastSession.Mode.EMPTY};
        try (DastSession s = SessionSearchTest.words()) {
            // 170 units of three bytes fit the query's buffer; 171 need the arena; 300 the virtual machine's copy.
            for (int units : new int[] {170, 171, 300}) {
                try (DastResult r = s.search(new String[] {repeat("北", units), null, null}, modes, false)) {
                    assertNotNull(r, "units " + units);
                }
            }
            RuntimeException e = assertThrows(RuntimeException.class,
                    () -> s.search(new String[] {"ab\0c", null, null}, modes, false));
            assertTrue(e.getMessage().contains("String holds a zero character"), e.getMessage());
        }
    }
}
