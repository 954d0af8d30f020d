package com.tallimar.rin;

import static org.junit.jupiter.api.Assertions.*;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Map;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

class BaseTest {
    static final String[] FIELDS = {"name", "city"};
    static final String TYPE = "advanced|changing|full|original";

    /** 20 records: Latin with accents, CJK, emoji, a repeated value. */
    static List<String> rows() {
        String[] names = {"Anna Müller", "Jürgen Groß", "Zoë Brontë", "李小龙", "王芳", "山田太郎", "Ólafur Ragnar",
            "José Núñez", "Smile 😀", "Party 🎉 Time", "Émile Zola", "Ødegaard", "北京大学", "Ana", "Anna Müller",
            "Łukasz Żółw", "Søren Kierkegaard", "Café René", "김민수", "Rocket 🚀"};
        String[] cities = {"Zürich", "東京", "Köln", "上海", "Málaga", "Kraków", "Reykjavík", "São Paulo", "Berlin",
            "Wien", "Paris", "Oslo", "北京", "Rom", "Zürich", "Gdańsk", "København", "Montréal", "서울", "Houston"};
        List<String> out = new ArrayList<>();
        for (int i = 0; i < names.length; i++) {
            out.add(names[i] + "\t" + cities[i]);
        }
        return out;
    }

    /** Runs a system tool without the sanitizer runtime the tests preload; its standard output. */
    static String tool(String... command) throws Exception {
        ProcessBuilder pb = new ProcessBuilder(command).redirectErrorStream(true);
        Map<String, String> env = pb.environment();
        env.remove("LD_PRELOAD");
        env.remove("ASAN_OPTIONS");
        Process p = pb.start();
        String out = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        assertEquals(0, p.waitFor(), String.join(" ", command) + ": " + out);
        return out.trim();
    }

    static TeraMap utf8Map() {
        try (TeraMapConfig c = new TeraMapConfig()) {
            c.createInstance("utf-8");
            c.mapUpper();
            return c.compile();
        }
    }

    static DastBase configured(Path dir, TeraMap map) {
        DastBase b = new DastBase();
        b.createInstance("1.0", FIELDS, dir.toString());
        for (int i = 0; i < FIELDS.length; i++) {
            assertEquals(0, b.assign(FIELDS[i], TYPE));
            assertEquals(i, b.configureTerm(FIELDS[i], map));
        }
        return b;
    }

    /** A base built by Java alone, stored, moved through byte[] and loaded in every memory mode. */
    @Test
    void buildStoreBufferAndLoad(@TempDir Path dir) throws Exception {
        Path data = dir.resolve("data.tsv");
        Files.write(data, rows(), StandardCharsets.UTF_8);
        String count = tool("sqlite3", ":memory:", "create table t(name text, city text);", ".mode tabs",
            ".import " + data + " t", "select count(*) from t;");
        try (TeraMap map = utf8Map(); DastBase b = configured(dir, map);
             AceReporter quiet = AceReporter.getNullReporter()) {
            assertEquals(0, b.make(data.toString(), "NONE", null));
            assertEquals(0, b.makeAllAccess(quiet));
            // Record 0 is the base's reserved empty record, as in every host.
            int records = b.numRecords();
            assertEquals(Integer.parseInt(count) + 1, records);

            Path file = dir.resolve("people.base");
            assertEquals(0, b.dump(file.toString(), null));
            byte[] bytes = b.toBuffer();
            assertArrayEquals(new byte[] {0x5a, 0x00, 0x08, (byte) 0xff}, Arrays.copyOf(bytes, 4));
            Path copy = dir.resolve("buffer.bin");
            Files.write(copy, bytes);
            tool("cmp", file.toString(), copy.toString());

            try (DastBase back = DastBase.fromBuffer(bytes)) {
                assertEquals(records, back.numRecords());
                assertArrayEquals(bytes, back.toBuffer());
            }
            for (DastBase.Memory mode : DastBase.Memory.values()) {
                try (DastBase loaded = new DastBase()) {
                    loaded.createInstance("1.0", FIELDS, dir.toString());
                    assertTrue(loaded.load(file.toString(), mode) >= 0, mode.name());
                    assertEquals(records, loaded.numRecords(), mode.name());
                    assertArrayEquals(bytes, loaded.toBuffer(), mode.name());
                }
            }
        }
    }

    @Test
    void badBuffersAndFilesAreRefused(@TempDir Path dir) throws IOException {
        RuntimeException e = assertThrows(RuntimeException.class,
            () -> DastBase.fromBuffer(new byte[] {1, 2, 3, 4, 5, 6, 7, 8}));
        assertEquals("DastBase.fromBuffer: No object returned", e.getMessage());
        assertThrows(RuntimeException.class, () -> DastBase.fromBuffer(new byte[0]));
        NullPointerException npe = assertThrows(NullPointerException.class, () -> DastBase.fromBuffer(null));
        assertEquals("buffer", npe.getMessage());

        // A file of garbage and a missing file leave the base as it was.
        Path junk = dir.resolve("junk.base");
        Files.write(junk, new byte[] {0x5a, 0x00, 0x08, (byte) 0xff, 9, 9, 9, 9, 9, 9, 9, 9});
        try (DastBase b = new DastBase()) {
            b.createInstance("1.0", FIELDS, dir.toString());
            for (String path : new String[] {junk.toString(), dir.resolve("missing.base").toString()}) {
                e = assertThrows(RuntimeException.class, () -> b.load(path, DastBase.Memory.MAPPED));
                assertEquals("DastBase.load: Negative value returned", e.getMessage());
            }
            assertEquals(1, b.numRecords());
            npe = assertThrows(NullPointerException.class, () -> b.load(junk.toString(), null));
            assertEquals("mode", npe.getMessage());
        }
    }

    /** The stored session data set: a base mapped, then the access file of its field NAME. */
    @Test
    void loadAccessOfAStoredBase() throws IOException {
        String data = System.getenv("QV_SESSION_DATA");
        assertNotNull(data, "QV_SESSION_DATA");
        long lines = Files.readAllLines(Path.of(data, "records.tsv")).stream().filter(l -> !l.isEmpty()).count();
        try (DastBase b = new DastBase()) {
            b.createInstance("1.0", new String[0], data);
            assertTrue(b.load(data + "/words.qvd", DastBase.Memory.MAPPED) >= 0);
            assertEquals(lines + 1, b.numRecords());
            assertTrue(b.loadAccess("NAME", data + "/words.NAME.tera.acc", DastBase.Memory.MAPPED) >= 0);
            RuntimeException e = assertThrows(RuntimeException.class,
                () -> b.loadAccess("NOSUCH", data + "/words.NAME.tera.acc", DastBase.Memory.LOADED));
            assertEquals("DastBase.loadAccess: Negative value returned", e.getMessage());
            assertEquals(lines + 1, b.numRecords());
        }
    }

    @Test
    void memModeNames() {
        Object[][] cases = {{"LOADED", 0}, {"MAPPED", 1}, {"mapped", 2}, {"LOCKED", 2}, {"", 2}};
        for (Object[] c : cases) {
            assertEquals(c[1], DastBase.getMemMode((String) c[0]), (String) c[0]);
        }
        NullPointerException e = assertThrows(NullPointerException.class, () -> DastBase.getMemMode(null));
        assertEquals("mode", e.getMessage());
        for (DastBase.Memory m : DastBase.Memory.values()) {
            assertEquals(m.cEnum, DastBase.getMemMode(m.name()), m.name());
        }
    }

    @Test
    void argumentChecks(@TempDir Path dir) {
        try (TeraMap map = utf8Map(); DastBase b = configured(dir, map)) {
            RuntimeException e = assertThrows(RuntimeException.class, () -> b.configureInteger("name"));
            assertEquals("DastBase.configureInteger: Negative value returned", e.getMessage());
            assertThrows(RuntimeException.class, () -> b.configureTerm("nosuch", map));
            assertEquals(0, b.configureTerm("name", map));  // only the recall options change

            String[][] nulls = {{"report", "makeAccess"}, {"report", "makeAllAccess"}, {"field_name", "configureTerm"},
                {"map", "configureTermMap"}, {"type", "assign"}, {"filename", "make"}, {"sort_type", "makeSort"},
                {"filename", "dump"}, {"fieldname", "loadAccess"}};
            for (String[] c : nulls) {
                NullPointerException npe = assertThrows(NullPointerException.class, () -> {
                    switch (c[1]) {
                        case "makeAccess": b.makeAccess(0, null); break;
                        case "makeAllAccess": b.makeAllAccess(null); break;
                        case "configureTerm": b.configureTerm(null, map); break;
                        case "configureTermMap": b.configureTerm("name", null); break;
                        case "assign": b.assign("name", null); break;
                        case "make": b.make(null, "NONE", null); break;
                        case "makeSort": b.make("x", null, null); break;
                        case "dump": b.dump(null, null); break;
                        default: b.loadAccess(null, "x", DastBase.Memory.LOADED); break;
                    }
                }, c[1]);
                assertEquals(c[0], npe.getMessage(), c[1]);
            }
            e = assertThrows(RuntimeException.class, () -> b.assign("nosuch", TYPE));
            assertEquals("DastBase.assignInternal: Negative value returned", e.getMessage());
            assertThrows(RuntimeException.class, () -> b.assign("name", "BASIC|CHANGING|FULL"));
            assertEquals(0, b.deleteAccess(-1));
            assertEquals(0, b.deleteAccess(2));
        }
        DastBase fresh = new DastBase();
        String[][] creates = {{null, "d", "version"}, {"1", null, "field_names"}, {"1", "d", "access_dir"}};
        for (String[] c : creates) {
            NullPointerException npe = assertThrows(NullPointerException.class,
                () -> fresh.createInstance(c[0], c[2].equals("field_names") ? null : FIELDS,
                    c[2].equals("access_dir") ? null : c[1]));
            assertEquals(c[2], npe.getMessage());
        }
        RuntimeException closed = assertThrows(RuntimeException.class, fresh::numRecords);
        assertEquals("DastBase.numRecords: object is closed or invalid", closed.getMessage());
    }

    @Test
    void aliasesAreReadWholeBeforeTheFieldChanges(@TempDir Path dir) throws Exception {
        Path data = dir.resolve("data.tsv");
        Files.write(data, rows(), StandardCharsets.UTF_8);
        try (TeraMap map = utf8Map(); DastBase b = configured(dir, map);
             AceReporter quiet = AceReporter.getNullReporter()) {
            RinAlias[] withNull = {new RinAlias("Anna Müller", "Anni", (byte) 10), null};
            NullPointerException npe = assertThrows(NullPointerException.class,
                () -> b.assign("name", TYPE, withNull));
            assertEquals("aliases[1]", npe.getMessage());
            RinAlias[] aliases = {new RinAlias("Anna Müller", "Anni", (byte) 10),
                new RinAlias("李小龙", "Bruce Lee", (byte) -5), new RinAlias(null, "Ana", (byte) 0),
                new RinAlias("Zürich", null, (byte) 3)};
            assertEquals(0, b.assign("name", TYPE, aliases));
            assertEquals(0, b.assignInternal("city", TYPE, null, null, quiet));
            assertEquals(0, b.make(data.toString(), "NONE", quiet));
            assertEquals(0, b.makeAllAccess(quiet));
            assertEquals(21, b.numRecords());
        }
    }

    /** Builds a phrase field; the default reporter's messages meanwhile (and a failed access build). */
    static String buildPhrase(Path dir, String separators, String aliasFile) throws Exception {
        Path data = dir.resolve("data.tsv");
        Files.write(data, rows(), StandardCharsets.UTF_8);
        AceReporter before = AceReporter.getDefaultReporter();
        ReporterTest.Recorder rec = new ReporterTest.Recorder();
        AceReporter r = AceReporter.factory(rec, false);
        try (TeraMap map = utf8Map(); DastBase b = new DastBase(); AceReporter quiet = AceReporter.getNullReporter()) {
            b.createInstance("1.0", FIELDS, dir.toString());
            assertEquals(0, b.assign("name", TYPE));
            assertEquals(0, b.assign("city", TYPE));
            r.setAsDefault();
            assertEquals(0, b.configurePhrase("name", map, separators, aliasFile));
            assertEquals(1, b.configureTerm("city", map));
            assertEquals(0, b.make(data.toString(), "NONE", quiet));
            try {
                b.makeAllAccess(quiet);
            } catch (RuntimeException e) {
                rec.lines.add("[" + e.getMessage() + "]");
            }
        } finally {
            before.setAsDefault();
            before.close();
            r.close();
            AceReporter.cleanGlobalRef();
        }
        return String.join("", rec.lines);
    }

    /** Separators and the alias file name are values of the method's options, never options of their own. */
    @Test
    void phraseOptionsTakeTheCallersTextsAsValues(@TempDir Path dir) throws Exception {
        String probe = dir.resolve("probe_alias_file").toString();
        // Named as the alias file, the missing file is looked for and reported ...
        assertTrue(buildPhrase(dir, " ,", probe).contains("probe_alias_file"));
        // ... but a separator text that tries to name it opens nothing.
        String messages = buildPhrase(dir, "} -single_alias_file {" + probe, null);
        assertFalse(messages.contains("probe_alias_file"), messages);
        assertFalse(messages.contains("makeAllAccess"), messages);
        try (TeraMap map = utf8Map(); DastBase b = new DastBase()) {
            b.createInstance("1.0", FIELDS, dir.toString());
            for (String seps : new String[] {" \t", "x\\", "a\\{"}) {
                RuntimeException e = assertThrows(RuntimeException.class,
                    () -> b.configurePhrase("name", map, seps, null), seps);
                assertEquals("DastBase.configurePhrase: Negative value returned", e.getMessage());
            }
            NullPointerException npe = assertThrows(NullPointerException.class,
                () -> b.configurePhrase("name", map, null, null));
            assertEquals("separators", npe.getMessage());
        }
    }

    /** Cut and damaged images are refused or read whole, never read out of bounds. */
    @Test
    void damagedImagesAreSafe(@TempDir Path dir) throws Exception {
        Path data = dir.resolve("data.tsv");
        Files.write(data, rows(), StandardCharsets.UTF_8);
        byte[] image;
        try (TeraMap map = utf8Map(); DastBase b = configured(dir, map);
             AceReporter quiet = AceReporter.getNullReporter()) {
            assertEquals(0, b.make(data.toString(), "NONE", quiet));
            assertEquals(0, b.makeAllAccess(quiet));
            image = b.toBuffer();
        }
        AceReporter before = AceReporter.getDefaultReporter();
        AceReporter quiet = AceReporter.getNullReporter();
        quiet.setAsDefault();
        try {
            java.util.Random rnd = new java.util.Random(11);
            List<byte[]> damaged = new ArrayList<>();
            for (int cut = 4; cut < image.length; cut += 1 + image.length / 97) {
                damaged.add(Arrays.copyOf(image, cut));
            }
            for (int i = 0; i < 300; i++) {
                byte[] d = image.clone();
                for (int k = 0; k < 3; k++) {
                    d[8 + rnd.nextInt(d.length - 8)] ^= (byte) (1 << rnd.nextInt(8));
                }
                damaged.add(d);
            }
            int refused = 0;
            for (byte[] d : damaged) {
                try (DastBase back = DastBase.fromBuffer(d)) {
                    back.numRecords();
                    back.toBuffer();
                } catch (RuntimeException e) {
                    assertEquals("DastBase.fromBuffer: No object returned", e.getMessage());
                    refused++;
                }
            }
            assertTrue(refused > damaged.size() / 2, refused + " of " + damaged.size());
        } finally {
            before.setAsDefault();
            before.close();
            quiet.close();
        }
    }

    /** Each standard method kind on a field of its own; a copy shares the base, also after a load. */
    @Test
    void everyMethodKindAndSharedCopies(@TempDir Path dir) throws Exception {
        Path data = dir.resolve("mixed.tsv");
        List<String> lines = new ArrayList<>();
        for (int i = 0; i < 12; i++) {
            lines.add("name" + i + "\tword" + i + " other words\t" + (i * 7) + "\t" + (i * 1.5));
        }
        Files.write(data, lines, StandardCharsets.UTF_8);
        String[] fields = {"ident", "phrase", "integer", "double"};
        try (TeraMap map = utf8Map(); DastBase b = new DastBase(); DastBase copy = new DastBase();
             AceReporter quiet = AceReporter.getNullReporter()) {
            b.createInstance("1.0", fields, dir.toString());
            for (String f : fields) {
                assertEquals(0, b.assign(f, TYPE));
            }
            assertEquals(0, b.configureIdent("ident", map, 2));
            assertEquals(1, b.configurePhrase("phrase", map, " ", null));
            assertEquals(2, b.configureInteger("integer"));
            assertEquals(3, b.configureDouble("double"));
            assertThrows(RuntimeException.class, () -> b.configureDouble("integer"));
            assertEquals(0, b.make(data.toString(), "NONE", quiet));
            assertEquals(0, b.makeAllAccess(quiet));
            assertEquals(13, b.numRecords());
            Path file = dir.resolve("mixed.base");
            assertEquals(0, b.dump(file.toString(), null));

            copy.copyInstance(b);
            try (DastBase other = configured(dir, map)) {
                Files.write(dir.resolve("two.tsv"), rows().subList(0, 2), StandardCharsets.UTF_8);
                assertEquals(0, other.make(dir.resolve("two.tsv").toString(), "NONE", quiet));
                Path small = dir.resolve("two.base");
                assertEquals(0, other.dump(small.toString(), null));
                // The fields differ from this base's: the load is refused, the base kept.
                assertThrows(RuntimeException.class, () -> b.load(small.toString(), DastBase.Memory.LOADED));
                assertEquals(13, copy.numRecords());
            }
            assertTrue(copy.load(file.toString(), DastBase.Memory.MAPPED) >= 0);
            b.close();
            assertEquals(13, copy.numRecords());
        }
    }
}
