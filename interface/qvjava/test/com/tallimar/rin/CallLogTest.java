package com.tallimar.rin;

import static org.junit.jupiter.api.Assertions.*;

import org.junit.jupiter.api.Test;

/** The call log counts the objects natives make of a registered class, and only while it is registered. */
class CallLogTest {
    @Test
    void countsRegisteredClassesOnly() {
        try (DastResult r = ResultFixture.filled()) {
            try (DastSuggestion s = r.getSugg(0)) {
                assertNotNull(s);
            }
            assertEquals(0, RVCallLog.count("DastSuggestion"));
            RVCallLog.addClass("DastSuggestion", "getSugg", "(I)Lcom/tallimar/rin/DastSuggestion;");
            try {
                for (int i = 0; i < 3; i++) {
                    try (DastSuggestion s = r.getSugg(0); DastSuggestion again = r.getSugg(0)) {
                        assertEquals(again.getRecordId(), s.getRecordId());
                    }
                }
                // Three suggestions in the loop and three more read beside them.
                assertEquals(6, RVCallLog.count("DastSuggestion"));
                assertEquals(0, RVCallLog.count("DastResult"));
            } finally {
                RVCallLog.removeClass("DastSuggestion");
            }
            try (DastSuggestion s = r.getSugg(0)) {
                assertNotNull(s);
            }
            assertEquals(0, RVCallLog.count("DastSuggestion"));
        }
    }
}
