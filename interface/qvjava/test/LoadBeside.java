// Started by check_loader.sh with rin.jar and libqvjava.so in one folder and
// no java.library.path of the build: the first class used loads the natives
// from beside the jar. Prints which libqvjava.so the process mapped.
import com.tallimar.rin.TeraMap;
import com.tallimar.rin.TeraMapConfig;
import java.nio.file.Files;
import java.nio.file.Path;

public class LoadBeside {
    public static void main(String[] args) throws Exception {
        try (TeraMapConfig c = new TeraMapConfig()) {
            c.createInstance("utf-8");
            c.mapUpper();
            try (TeraMap m = c.compile()) {
                System.out.println("normalize: " + m.normalize("beside", false));
            }
        }
        for (String line : Files.readAllLines(Path.of("/proc/self/maps"))) {
            if (line.endsWith("/libqvjava.so")) {
                System.out.println("mapped: " + line.substring(line.indexOf('/')));
                return;
            }
        }
        System.out.println("mapped: none");
    }
}
