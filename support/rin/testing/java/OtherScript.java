/** A second scripting class: it replaces the first as scripting class, not as the plug-ins' default. */
public class OtherScript {
    public static int value() {
        return 42;
    }

    public static String lower(String s) {
        return s.toLowerCase();
    }
}
