// The cost of a wrapped object from Java: a DastResult made, a field status
// view of it taken, both closed, a million times a round; prints the median
// nanoseconds per pair over five rounds (after two warm-up rounds). Every
// object is registered with the binding's cleaner when made and taken off
// again by close().
//
//   java -cp build/release/java/rin.jar bench/JavaObjects.java
import com.tallimar.rin.DastResult;
import com.tallimar.rin.DastStatus;
import java.util.Arrays;

public class JavaObjects {
    public static void main(String[] args) {
        int n = 1_000_000;
        double[] rounds = new double[5];
        for (int round = -2; round < rounds.length; round++) {
            long t0 = System.nanoTime();
            for (int i = 0; i < n; i++) {
                DastResult d = new DastResult();
                d.createInstance(4);
                DastStatus s = d.getFieldStatus(1);
                s.close();
                d.close();
            }
            if (round >= 0) {
                rounds[round] = (System.nanoTime() - t0) / (double) n;
            }
        }
        Arrays.sort(rounds);
        System.out.printf("java_objects ns_per_pair=%.0f min=%.0f max=%.0f%n", rounds[2], rounds[0], rounds[4]);
    }
}
