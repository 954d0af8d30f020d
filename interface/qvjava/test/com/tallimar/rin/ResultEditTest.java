package com.tallimar.rin;

import static com.tallimar.rin.ResultTest.assertRaises;
import static org.junit.jupiter.api.Assertions.*;

import java.util.Arrays;
import java.util.List;
import java.util.function.Supplier;
import org.junit.jupiter.api.Test;

class ResultEditTest {
    /** A one-field result whose suggestions hold "s0", "s1", ... in field 0. */
    static DastResult marked(String... marks) {
        DastResult r = new DastResult();
        r.createInstance(1);
        r.addSuggs(marks.length, -1);
        for (int i = 0; i < marks.length; i++) {
            try (DastSuggestion s = r.getSugg(i)) {
                s.setRep(0, marks[i]);
                s.setQuality(100 + i);
            }
        }
        return r;
    }

    static DastResult five() {
        return marked("s0", "s1", "s2", "s3", "s4");
    }

    /** Field 0 of each suggestion, "-" for a blank one. */
    static String marks(DastResult r) {
        StringBuilder sb = new StringBuilder();
        for (int i = 0; i < r.getNumSuggs(); i++) {
            try (DastSuggestion s = r.getSugg(i)) {
                String m = s.getRep()[0];
                sb.append(sb.length() > 0 ? " " : "").append(m == null ? "-" : m);
            }
        }
        return sb.toString();
    }

    /** Runs call with a recording reporter as the process default; returns what it printed. */
    static List<String> reported(Runnable call) {
        AceReporter before = AceReporter.getDefaultReporter();
        ReporterTest.Recorder rec = new ReporterTest.Recorder();
        AceReporter r = AceReporter.factory(rec, false);
        try {
            r.setAsDefault();
            rec.lines.clear();
            call.run();
        } finally {
            before.setAsDefault();
            before.close();
            r.close();
        }
        return rec.lines;
    }

    @Test
    void addSuggsPlacesBlanks() {
        Object[][] cases = {
            {2, -1, 7, "s0 s1 s2 s3 s4 - -"},
            {2, 1, 7, "s0 - - s1 s2 s3 s4"},
            {2, 9, 11, "s0 s1 s2 s3 s4 - - - - - -"},
            {2, 5, 7, "s0 s1 s2 s3 s4 - -"},
            {0, 2, 5, "s0 s1 s2 s3 s4"},
        };
        for (Object[] c : cases) {
            try (DastResult r = five()) {
                assertEquals(c[2], r.addSuggs((Integer) c[0], (Integer) c[1]), Arrays.toString(c));
                assertEquals(c[3], marks(r), Arrays.toString(c));
                try (DastSuggestion blank = r.getSugg(r.getNumSuggs() - 1)) {
                    if (c[3].toString().endsWith("-")) {
                        assertEquals(0, blank.getRecordId());
                        assertEquals(0, blank.getQuality());
                    }
                }
            }
        }
        try (DastResult r = five()) {
            assertRaises("DastResult.addSuggs: Negative value returned", () -> r.addSuggs(-1, 0));
            assertRaises("DastResult.addSuggs: Negative value returned", () -> r.addSuggs(Integer.MAX_VALUE, 3));
            // More than a million suggestions or candidates of a field is refused before anything is made
            // (a far position fills the gap with blanks).
            assertRaises("DastResult.addSuggs: Negative value returned", () -> r.addSuggs(1, 1_500_000_000));
            assertRaises("DastResult.addCands: Negative value returned", () -> r.addCands(0, 1_000_001));
            assertRaises("DastResult.addFocusCands: Negative value returned", () -> r.addFocusCands(Integer.MAX_VALUE));
            assertEquals("s0 s1 s2 s3 s4", marks(r));
        }
    }

    @Test
    void editsMakeEarlierViewsStale() {
        try (DastResult r = five()) {
            r.addCands(0, 2);
            DastSuggestion s = r.getSugg(0);
            DastCandidate c = r.getAlt(1);
            DastStatus st = r.getFieldStatus(0);
            r.addSuggs(1, -1);
            assertRaises("DastSuggestion.getQuality: stale view", s::getQuality);
            assertRaises("DastCandidate.getRep: stale view", c::getRep);
            assertRaises("DastResult.setRep: stale view", () -> r.setRep(c, "x"));
            assertRaises("DastSuggestion.copy: stale view", () -> {
                try (DastSuggestion fresh = r.getSugg(1)) {
                    fresh.copy(s);
                }
            });
            // Statuses never move: their views stay valid through every edit.
            assertEquals(0, st.getStatus());
            s.close();
            c.close();
            // Views taken after the edit read, and go stale with the next one.
            Supplier<DastSuggestion> first = () -> r.getSugg(0);
            Runnable[] edits = {
                () -> r.cut(4), () -> r.removeSugg(0), () -> r.swapSuggs(0, 1), () -> r.moveSugg(1, 0),
                () -> r.shuffleSuggs(0, 2), () -> r.resort(), () -> r.dedupSuggs(0), () -> r.groupSuggs(0),
                () -> r.filter(0, "none"), () -> r.addCands(0, 1), () -> r.removeCand(0), () -> r.cutCands(0, 0),
                () -> r.dedupCands(0), () -> r.addFocusCands(1),
            };
            for (Runnable edit : edits) {
                DastSuggestion v = first.get();
                v.getQuality();  // readable until the edit
                edit.run();
                assertThrows(RuntimeException.class, v::getQuality);
                v.close();
            }
            assertEquals(0, st.numRecords());
            st.close();
            // Label edits touch no array: views stay.
            try (DastSuggestion v = r.getSugg(0)) {
                r.setReason("why");
                r.setRule("rule");
                r.setCategory(3);
                r.setSizeContext(4);
                assertTrue(v.getQuality() >= 0);
            }
        }
    }

    @Test
    void cutAndShuffle() {
        try (DastResult r = five()) {
            assertEquals(0, r.cut(5));
            assertEquals(0, r.cut(7));
            List<String> lines = reported(() -> assertEquals(0, r.cut(-1)));
            assertEquals("s0 s1 s2 s3 s4", marks(r));
            assertTrue(String.join("", lines)
                    .contains("DastResult::cut was called with invalid length '-1'. Size must be a positive number."),
                    lines.toString());
            assertEquals(2, r.cut(3));
            assertEquals("s0 s1 s2", marks(r));
        }
        try (DastResult r = five()) {
            assertEquals(0, r.shuffleSuggs(2, 2));
            assertEquals(1, r.shuffleSuggs(2, 3));
            assertEquals("s0 s1 s2 s3 s4", marks(r));
            for (int[] bad : new int[][] {{3, 1}, {-1, 2}, {0, 6}}) {
                assertRaises("DastResult.shuffleSuggs: Negative value returned", () -> r.shuffleSuggs(bad[0], bad[1]));
            }
            assertEquals("s0 s1 s2 s3 s4", marks(r));
            assertEquals(5, r.shuffleSuggs(0, 5));
            String[] after = marks(r).split(" ");
            Arrays.sort(after);
            assertArrayEquals(new String[] {"s0", "s1", "s2", "s3", "s4"}, after);
        }
    }

    @Test
    void moveSwapRemoveAndResort() {
        try (DastResult r = five()) {
            assertEquals(0, r.moveSugg(0, 4));
            assertEquals("s1 s2 s3 s4 s0", marks(r));
            assertEquals(0, r.moveSugg(0, 5));
            assertEquals(0, r.swapSuggs(0, 9));
            assertEquals("s1 s2 s3 s4 s0", marks(r));
            assertEquals(0, r.swapSuggs(0, 1));
            assertEquals("s2 s1 s3 s4 s0", marks(r));
            assertEquals(0, r.resort());  // by quality, best first: s4 has 104
            assertEquals("s4 s3 s2 s1 s0", marks(r));
            assertEquals(4, r.removeSugg(1));
            assertEquals("s4 s2 s1 s0", marks(r));
            assertRaises("DastResult.removeSugg: Negative value returned", () -> r.removeSugg(4));
            assertRaises("DastResult.removeSugg: Negative value returned", () -> r.removeSugg(-1));
        }
    }

    @Test
    void filterDedupAndGroup() {
        try (DastResult r = marked("x", "xy", "x", "y", "")) {
            assertEquals(0, r.filter(0, "x"));
            assertEquals("xy y ", marks(r));
            assertRaises("DastResult.filter: Negative value returned", () -> r.filter(1, "x"));
            NullPointerException e = assertThrows(NullPointerException.class, () -> r.filter(0, null));
            assertEquals("string", e.getMessage());
            assertEquals(0, r.filter(0, ""));  // an empty string matches the empty field
            assertEquals("xy y", marks(r));
        }
        try (DastResult r = marked("a", "b", "a")) {
            assertEquals(2, r.dedupSuggs(0));
            assertEquals(2, r.getNumSuggs());
            for (String m : new String[] {"dedupSuggs", "groupSuggs", "dedupCands"}) {
                RuntimeException ex = assertThrows(RuntimeException.class, () -> {
                    switch (m) {
                        case "dedupSuggs" -> r.dedupSuggs(1);
                        case "groupSuggs" -> r.groupSuggs(1);
                        default -> r.dedupCands(1);
                    }
                });
                assertEquals("DastResult." + m + ": Negative value returned", ex.getMessage());
            }
        }
        try (DastResult r = marked("a", "b", "a")) {
            assertEquals(2, r.groupSuggs(-1));  // the focused field
            assertEquals(2, r.getNumSuggs());
        }
    }

    @Test
    void candidatesAddedRemovedAndRelabelled() {
        try (DastResult r = new DastResult()) {
            r.createInstance(2);
            assertEquals(0, r.addCands(1, 3));
            assertEquals(3, r.getNumAltsField(1));
            try (DastCandidate c = r.getAltField(1, 2)) {
                assertEquals("", c.getRep());
                assertEquals(0, c.getQuality());
            }
            assertRaises("DastResult.addCands: Negative value returned", () -> r.addCands(2, 1));
            assertRaises("DastResult.addCands: Negative value returned", () -> r.addCands(0, -1));
            assertEquals(0, r.addFocusCands(2));
            assertEquals(2, r.getNumAlts());
            assertEquals(0, r.setRepIdx(1, 0, "p"));
            assertEquals(0, r.setQualityIdx(1, 0, 200));
            List<String> lines = reported(() -> {
                assertRaises("DastResult.setRepIdx: Negative value returned", () -> r.setRepIdx(1, 3, "q"));
                assertRaises("DastResult.setQualityIdx: Negative value returned", () -> r.setQualityIdx(2, 0, 1));
            });
            String all = String.join("", lines);
            assertTrue(all.contains("Cannot set rep string for candidate '3' on field '1'."), all);
            assertTrue(all.contains("Cannot set quality for candidate '0' on field '2'."), all);
            assertRaises("DastResult.setQualityIdx: Negative value returned", () -> r.setQualityIdx(1, 0, 300));
            assertRaises("DastResult.setRepIdx: Negative value returned", () -> r.setRepIdx(-1, 0, "q"));
            try (DastCandidate c = r.getAltField(1, 0)) {
                assertEquals("p", c.getRep());
                assertEquals(200, c.getQuality());
            }
            assertEquals(2, r.removeCandIdx(1, 0));
            assertRaises("DastResult.removeCandIdx: Negative value returned", () -> r.removeCandIdx(2, 0));
            assertRaises("DastResult.removeCandIdx: Negative value returned", () -> r.removeCandIdx(1, 2));
            assertEquals(1, r.removeCand(0));
            assertRaises("DastResult.removeCand: Negative value returned", () -> r.removeCand(1));
            assertEquals(0, r.cutCands(1, 1));
            assertEquals(1, r.getNumAltsField(1));
            assertEquals(0, r.cutCands(1, -1));
            assertEquals(0, r.cutCands(5, 0));
            assertEquals(1, r.getNumAltsField(1));
        }
    }

    /** A focused field outside the result: the focus-based reads and edits refuse, nothing is touched. */
    @Test
    void focusOutsideTheFieldsIsRefused() {
        for (int focus : new int[] {-1, 2}) {
            try (DastResult r = ResultFixture.focused(focus)) {
                assertEquals(focus, r.getCurrField());
                assertEquals(0, r.getNumAlts());
                assertRaises("DastResult.getAlt: No object returned", () -> r.getAlt(0));
                assertRaises("DastResult.sumAltHits: Negative value returned", () -> r.sumAltHits(-1));
                assertRaises("DastResult.removeCand: Negative value returned", () -> r.removeCand(0));
                assertRaises("DastResult.removeCandIdx: Negative value returned", () -> r.removeCandIdx(-1, 0));
                assertRaises("DastResult.addFocusCands: Negative value returned", () -> r.addFocusCands(1));
                assertRaises("DastResult.dedupCands: Negative value returned", () -> r.dedupCands(-1));
                assertRaises("DastResult.dedupSuggs: Negative value returned", () -> r.dedupSuggs(-1));
                assertRaises("DastResult.groupSuggs: Negative value returned", () -> r.groupSuggs(-1));
                assertEquals(1, r.getNumAltsField(0));
                assertEquals(1, r.getNumAltsField(1));
                assertEquals(0, r.removeCandIdx(1, 0));
            }
        }
    }

    @Test
    void candidatesGivenToSetRepAndSetQuality() {
        DastCandidate free = new DastCandidate();
        free.createInstance();
        try (DastResult r = new DastResult(); DastResult o = new DastResult()) {
            r.createInstance(1);
            o.createInstance(1);
            r.addCands(0, 1);
            o.addCands(0, 1);
            try (DastCandidate mine = r.getAlt(0); DastCandidate theirs = o.getAlt(0)) {
                assertEquals(0, r.setRep(mine, "abc"));
                assertEquals("abc", mine.getRep());
                assertEquals(0, r.setQuality(mine, 44));
                assertEquals(44, mine.getQuality());
                for (int bad : new int[] {300, 256, -1}) {
                    assertRaises("DastResult.setQuality: Negative value returned", () -> r.setQuality(mine, bad));
                }
                assertEquals(44, mine.getQuality());
                reported(() -> {
                    assertRaises("DastResult.setRep: Negative value returned", () -> r.setRep(theirs, "x"));
                    assertRaises("DastResult.setQuality: Negative value returned", () -> r.setQuality(theirs, 1));
                });
                assertEquals("", theirs.getRep());
                assertEquals(0, theirs.getQuality());
                NullPointerException e = assertThrows(NullPointerException.class, () -> r.setRep(null, null));
                assertEquals("cand", e.getMessage());
                e = assertThrows(NullPointerException.class, () -> r.setRep(mine, null));
                assertEquals("newRep", e.getMessage());
                e = assertThrows(NullPointerException.class, () -> r.setQuality(null, 1));
                assertEquals("cand", e.getMessage());
            }
            assertEquals(0, r.setRep(free, "abc"));
            assertEquals(0, r.setQuality(free, 7));
            assertRaises("DastResult.setQuality: Negative value returned", () -> r.setQuality(free, 300));
        }
        // Its text is its own: the result it was given to is gone.
        assertEquals("abc", free.getRep());
        assertEquals(7, free.getQuality());
        int owned = ResultFixture.liveOwned();
        free.close();
        assertEquals(owned - 1, ResultFixture.liveOwned());
        DastCandidate closed = new DastCandidate();
        try (DastResult r = new DastResult()) {
            r.createInstance(1);
            assertRaises("DastResult.setRep: object is closed or invalid", () -> r.setRep(closed, "x"));
        }
    }

    @Test
    void concatRefusalsLeaveBothWhole() {
        try (DastResult two = marked("a", "b"); DastResult three = new DastResult()) {
            three.createInstance(3);
            three.addSuggs(2, -1);
            DastSuggestion view = three.getSugg(1);
            assertRaises("DastResult.concat: Negative value returned", () -> two.concat(three));
            assertRaises("DastResult.merge: Negative value returned", () -> two.merge(three));
            assertEquals(3, three.getNumFields());
            assertEquals(2, three.getNumSuggs());
            assertEquals(0, view.getQuality());  // nothing happened to it
            view.close();
            assertEquals("a b", marks(two));
            assertRaises("DastResult.concat: Negative value returned", () -> two.concat(two));
            DastResult same = new DastResult();
            same.copyInstance(two);
            assertRaises("DastResult.merge: Negative value returned", () -> two.merge(same));
            same.close();
            NullPointerException e = assertThrows(NullPointerException.class, () -> two.concat(null));
            assertEquals("other", e.getMessage());
            assertEquals("a b", marks(two));
        }
    }

    @Test
    void concatAndMergeTakeTheOtherOver() {
        try (DastResult r = marked("a", "b"); DastResult o = marked("c", "a")) {
            r.addCands(0, 1);
            r.setRepIdx(0, 0, "x");
            try (DastCandidate c = r.getAlt(0)) {
                c.setNumHits(3);
            }
            o.addCands(0, 2);
            o.setRepIdx(0, 0, "x");
            o.setRepIdx(0, 1, "z");
            try (DastCandidate c = o.getAlt(0)) {
                c.setNumHits(4);
            }
            DastSuggestion ov = o.getSugg(0);
            DastStatus os = o.getFieldStatus(0);
            int owned = ResultFixture.liveOwned();
            assertEquals(0, r.concat(o));
            assertEquals(owned - 1, ResultFixture.liveOwned());  // the other result went into this one
            assertEquals("a b c a", marks(r));
            assertEquals(2, r.getNumAlts());
            assertEquals(7, r.sumAltHits(0));
            assertRaises("DastResult.getNumSuggs: object is closed or invalid", o::getNumSuggs);
            assertRaises("DastSuggestion.getQuality: stale view", ov::getQuality);
            assertRaises("DastStatus.getStatus: stale view", os::getStatus);
            assertRaises("DastResult.concat: object is closed or invalid", () -> r.concat(o));
            ov.close();
            os.close();
        }
        try (DastResult r = marked("a", "b"); DastResult o = marked("c")) {
            assertEquals(0, r.merge(o));
            assertEquals(3, r.getNumSuggs());
            assertRaises("DastResult.getNumFields: object is closed or invalid", o::getNumFields);
        }
    }

    @Test
    void labels() {
        try (DastResult r = new DastResult()) {
            r.createInstance(1);
            assertEquals(0, r.setCategory(6));
            assertEquals(6, r.getCategory());
            assertEquals(0, r.setCategory(-1));
            assertRaises("DastResult.getCategory: Negative value returned", r::getCategory);
            assertEquals(0, r.setReason(""));
            assertEquals("", r.getReason());
            assertEquals(0, r.setReason("深圳 😀"));
            assertEquals("深圳 😀", r.getReason());
            assertEquals(0, r.setRule(""));
            assertEquals("", r.getRule());
            assertEquals(0, r.setRule("r1"));
            assertEquals("r1", r.getRule());
            assertEquals(0, r.setSizeContext(-1));
            assertEquals(-1, r.getSizeContext());
            assertEquals(0, r.setSizeContext(12));
            assertEquals(12, r.getSizeContext());
            NullPointerException e = assertThrows(NullPointerException.class, () -> r.setReason(null));
            assertEquals("jreason", e.getMessage());
            e = assertThrows(NullPointerException.class, () -> r.setRule(null));
            assertEquals("jrule", e.getMessage());
        }
    }
}
