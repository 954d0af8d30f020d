package com.tallimar.rin;

import static org.junit.jupiter.api.Assertions.*;

import java.util.List;
import org.junit.jupiter.api.Test;

class TeraTransformTest {
    @Test
    void englishStemsEqualTheSnowballTool() throws Exception {
        List<String> words = TeraWordTest.dictionaryWords();
        String expected = TeraWordTest.tool(String.join("\n", words) + "\n", "stemwords", "-l", "english");
        String[] stems = expected.split("\n");
        assertEquals(words.size(), stems.length);
        try (TeraTransform t = TeraTransform.factory("STEM_EN")) {
            for (int i = 0; i < words.size(); i++) {
                assertEquals(stems[i], t.code(words.get(i)), words.get(i));
            }
        }
    }

    @Test
    void descriptionsNoRegistryEntryTakesAreRefused() {
        RuntimeException e = assertThrows(RuntimeException.class, () -> TeraTransform.factory(""));
        assertEquals("TeraTransform.factory: No object returned", e.getMessage());
        assertThrows(RuntimeException.class, () -> TeraTransform.factory("NO_SUCH_TRANSFORM_XYZ"));
        assertEquals("description",
            assertThrows(NullPointerException.class, () -> TeraTransform.factory(null)).getMessage());
    }

    @Test
    void aTextTransformationHasNoNumber() {
        try (TeraTransform t = TeraTransform.factory("STEM_EN")) {
            RuntimeException e = assertThrows(RuntimeException.class, () -> t.eval("running"));
            assertEquals("TeraTransform.eval: Negative value returned", e.getMessage());
            assertEquals("query", assertThrows(NullPointerException.class, () -> t.code(null)).getMessage());
        }
    }

    @Test
    void twoObjectsOfOneDescriptionAreIndependent() {
        TeraTransform a = TeraTransform.factory("STEM_EN");
        TeraTransform b = TeraTransform.factory("STEM_EN");
        assertEquals("run", a.code("running"));
        a.destroy(true);
        assertEquals("run", b.code("running"));
        RuntimeException closed = assertThrows(RuntimeException.class, () -> a.code("running"));
        assertEquals("TeraTransform.code: object is closed or invalid", closed.getMessage());
        // A copy shares the transformation: it outlives the original's close.
        TeraTransform c = new TeraTransform();
        c.copyInstance(b);
        b.close();
        assertEquals("connect", c.code("connection"));
        c.close();
    }
}
