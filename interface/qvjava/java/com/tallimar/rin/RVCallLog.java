package com.tallimar.rin;

import java.util.Map;
import java.util.concurrent.ConcurrentHashMap;

/**
 * The hook every Java object made by a native passes through. A program may
 * register classes to log: each new object of a registered class is counted
 * under its class name.
 */
public final class RVCallLog {
    private static final Map<String, String[]> classes = new ConcurrentHashMap<>();
    private static final Map<String, Long> counts = new ConcurrentHashMap<>();
    // True while a class is registered. The natives read it and leave out the
    // call while it is false, when logObject hands every object back as it is.
    static volatile boolean active;

    private RVCallLog() {
    }

    /** Called by the natives with each new object; the object returned is handed out. */
    public static Object logObject(Object o) {
        if (o != null && !classes.isEmpty()) {
            String name = o.getClass().getSimpleName();
            if (classes.containsKey(name)) {
                counts.merge(name, 1L, Long::sum);
            }
        }
        return o;
    }

    /** Starts counting the new objects of the class of that simple name (method and signature are kept with it). */
    public static void addClass(String name, String method, String signature) {
        synchronized (RVCallLog.class) {
            classes.put(name, new String[] {method, signature});
            active = true;
        }
    }

    /** Stops counting the objects of the class and forgets its count. */
    public static void removeClass(String name) {
        synchronized (RVCallLog.class) {
            classes.remove(name);
            counts.remove(name);
            active = !classes.isEmpty();
        }
    }

    /** Objects of a registered class logged so far. */
    public static long count(String name) {
        return counts.getOrDefault(name, 0L);
    }
}
