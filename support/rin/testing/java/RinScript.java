import com.tallimar.rin.DastResult;
import com.tallimar.rin.DastSession;
import com.tallimar.rin.TeraMap;

/** The scripting class of the engine tests: hooks, exec targets, transformations, compare methods. */
public class RinScript {
    public static int inits;
    public static int made;

    public RinScript() {
        made++;
    }

    public static int sessionInit(DastSession s) {
        inits++;
        return 7;
    }

    /** Registered by the test program: the kernel search of the session. */
    static native DastResult nativeSearch(DastSession s, String[] queries, DastSession.Mode[] modes);

    public DastResult search(DastSession s, String[] queries, DastSession.Mode[] modes) {
        return nativeSearch(s, queries, modes);
    }

    public static int hooks;

    /** The search through the binding's own natives. */
    public DastResult javaSearch(DastSession s, String[] queries, DastSession.Mode[] modes) {
        hooks++;
        return s.search(queries, modes, false);
    }

    /** Registered by the test program: a result the program keeps. */
    static native DastResult nativeBorrowed();

    public DastResult borrowed(DastSession s, String[] queries, DastSession.Mode[] modes) {
        return nativeBorrowed();
    }

    /** A hook whose result holds no kernel result. */
    public DastResult empty(DastSession s, String[] queries, DastSession.Mode[] modes) {
        hooks++;
        return new DastResult();
    }

    /** session_search, the hook's default name: counts its calls and the fields it was given. */
    public DastResult session_search(DastSession s, String[] queries, DastSession.Mode[] modes) {
        hooks += 1000 * queries.length + 1;
        return new DastResult();
    }

    public static int getHooks() {
        return hooks;
    }

    public DastResult broken(DastSession s, String[] queries, DastSession.Mode[] modes) {
        throw new IllegalStateException("hook broke");
    }

    // ---- exec ----

    public static int two(String a, String b) {
        return a.length() * 10 + b.length();
    }

    public static boolean yes() {
        return true;
    }

    public static void quiet(String a) {
    }

    public static int thrower() {
        throw new IllegalArgumentException("bad");
    }

    public static int threads() {
        return Thread.activeCount();
    }

    public static int getInits() {
        return inits;
    }

    // ---- transformations ----

    public static String upper(String s) {
        return s.toUpperCase();
    }

    public static String prefix(String arg, String s) {
        return arg + ":" + s;
    }

    public static int length(String s) {
        return s.length();
    }

    public static String[] words(String s) {
        return s.isEmpty() ? new String[0] : s.split(" ");
    }

    public static String nothing(String s) {
        return null;
    }

    public static int failing(String s) {
        throw new IllegalStateException("cannot count " + s);
    }

    public static boolean hasMapping(String name) {
        return com.tallimar.rin.QVUtils.getExtractMapping(name) != null;
    }

    // ---- field method compares ----

    public static int high(DastSession.Mode m, TeraMap map, String q, String c) {
        return 300;
    }

    public static int compares;

    public static int negative(DastSession.Mode m, TeraMap map, String q, String c) {
        compares++;
        return -7;
    }

    public static int getCompares() {
        return compares;
    }

    /** 255 less 10 for each character of length difference; the mode's code added to show it arrived. */
    public static int closeness(DastSession.Mode m, TeraMap map, String q, String c) {
        return Math.max(0, 255 - 10 * Math.abs(q.length() - c.length()));
    }

    public static Object makeQuery(DastSession.Mode m, TeraMap map, String q) {
        return new StringBuilder(q);
    }

    public static int compareMade(Object q, String c) {
        return q.toString().equals(c) ? 255 : 3;
    }

    public static String showMade(Object q, String c) {
        return "[" + c + "]";
    }

    public static void dropMade(Object q) {
        dropped++;
    }

    public static int dropped;

    // ---- alias generators ----

    public static int aliases(com.tallimar.rin.DastAliasGenResult r, String s) {
        r.addAlias(s + "x", 10);
        r.addAlias(s.toUpperCase(), 20);
        return 0;
    }

    public static int refusing(com.tallimar.rin.DastAliasGenResult r, String s) {
        return -1;
    }

    public static int throwing(com.tallimar.rin.DastAliasGenResult r, String s) {
        throw new IllegalStateException("no aliases");
    }

    /** Expected values of the pure methods, computed by the standalone virtual machine. */
    public static void main(String[] args) {
        System.out.println(two("ab", "cde"));
        System.out.println(upper("abc"));
        System.out.println(prefix("p", "x"));
        System.out.println(length("hello"));
        System.out.println(String.join("|", words("a b c")));
        System.out.println(closeness(null, null, "abc", "abcdef"));
    }
}
