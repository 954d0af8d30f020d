// Started by check_loader.sh with rin.jar and libqvjava.so in one folder and
// no java.library.path of the build: the first class used loads the natives
// from beside the jar. Writes which libqvjava.so the process mapped to the
// file named by its argument (the machine's own checks may print warnings to
// standard output at any moment, even inside a line).
import com.tallimar.rin.TeraMap;
import com.tallimar.rin.TeraMapConfig;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;

public class LoadBeside {
    public static void main(String[] args) throws Exception {
        List<String> out = new ArrayList<>();
        try (TeraMapConfig c = new TeraMapConfig()) {
            c.createInstance("utf-8");
            c.mapUpper();
            try (TeraMap m = c.compile()) {
                out.add("normalize: " + m.normalize("beside", false));
            }
        }
        String mapped = "mapped: none";
        for (String line : Files.readAllLines(Path.of("/proc/self/maps"))) {
            if (line.endsWith("/libqvjava.so")) {
                mapped = "mapped: " + line.substring(line.indexOf('/'));
                break;
            }
        }
        out.add(mapped);
        Files.write(Path.of(args[0]), out);
    }
}
