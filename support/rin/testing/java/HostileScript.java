/**
 * A class whose superclass is the Java platform's: the static methods it inherits
 * (URLConnection.guessContentTypeFromName) are not the scripts', and no stored name may call them.
 */
public class HostileScript extends java.net.URLConnection {
    public HostileScript() {
        super(null);
    }

    @Override
    public void connect() {}

    public static String own(String s) {
        return "own:" + s;
    }
}
