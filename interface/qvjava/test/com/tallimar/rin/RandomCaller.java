package com.tallimar.rin;

import java.io.File;
import java.lang.reflect.Array;
import java.lang.reflect.Field;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Enumeration;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.Random;
import java.util.jar.JarEntry;
import java.util.jar.JarFile;

/**
 * A seeded random caller of the natives, run in a virtual machine of its own (RandomCallTest starts it).
 *
 * <p>It finds every native of the package by reflection over the classes of rin.jar, builds small objects of
 * every wrapped class, then makes up to a given number of calls within a time bound, each a native chosen at
 * random with random arguments: live objects of the right type, closed ones, null, forged and foreign refs,
 * empty and huge strings and arrays, huge numbers. Its reporters call back into Java and there close random
 * objects, change the default reporter and make nested calls. Every call must return or throw a Java
 * exception; anything else (a crash, a sanitizer report) ends the process, which the test sees.
 *
 * <p>Arguments: seed, maximum calls, maximum milliseconds, and optionally a mode ("reporters": only the
 * natives of AceReporter and the calls that report; "threads": three threads share the calls and the objects,
 * so that calls, callbacks and closes of one object meet on different threads; its calls depend on the seed
 * and on how the threads interleave; "reenter": as "all", but the calls made from callbacks mostly use the
 * objects of the call that reported, so that a call re-enters the objects its outer call is using). The last
 * line printed is "random calls: seed S, N calls, E exceptions, R refused closes".
 */
public final class RandomCaller {
    private final Random rnd;
    private final boolean reportersOnly;
    private final int threads;
    private final List<Method> natives = new ArrayList<>();
    private final Map<Class<?>, List<Object>> pool = new HashMap<>();
    private final List<Class<?>> wrapped = new ArrayList<>();
    private final List<Class<?>> enums = new ArrayList<>();
    private final String hugeText;
    // Parameter names by native ("Class.method/Type,Type"), from natives.list when QV_NATIVES_LIST names it.
    private final Map<String, String[]> paramNames = new HashMap<>();
    // Nesting of callbacks on the current thread.
    private final ThreadLocal<int[]> depth = ThreadLocal.withInitial(() -> new int[1]);
    private long exceptions;
    private long refused;
    // Mode "reenter": the calls made from a callback prefer the objects of the calls running on the thread.
    private boolean reenter;
    // The running calls of the current thread, innermost first: each its object and arguments.
    private final ThreadLocal<java.util.ArrayDeque<Object[]>> runningCalls =
        ThreadLocal.withInitial(java.util.ArrayDeque::new);

    private RandomCaller(long seed, boolean reportersOnly, int threads) {
        this.rnd = new Random(seed);
        this.reportersOnly = reportersOnly;
        this.threads = threads;
        char[] big = new char[200_000];
        Arrays.fill(big, 'x');
        big[big.length / 2] = '%';
        hugeText = new String(big);
    }

    /** A reporter target: records nothing, and now and then acts from inside the message. */
    public final class Chaos {
        public void print(String message) {
            int[] d = depth.get();
            if (d[0] >= 2 || rnd.nextInt(4) != 0) {
                return;
            }
            d[0]++;
            try {
                switch (reenter && rnd.nextBoolean() ? 4 : rnd.nextInt(5)) {
                    case 0:
                    case 1:
                        closeRandom();
                        break;
                    case 2:
                        Object r = pick(AceReporter.class);
                        if (r != null) {
                            ((AceReporter) r).setAsDefault();
                        }
                        break;
                    case 3:
                        QVUtils.deleteCppGarbage();
                        break;
                    default:
                        callOnce();
                        break;
                }
            } catch (java.lang.RuntimeException e) {
                count(e);
            } finally {
                d[0]--;
            }
        }
    }

    // ---- the binding's table ----

    private void readClasses(String jar) throws Exception {
        try (JarFile j = new JarFile(jar)) {
            for (Enumeration<JarEntry> e = j.entries(); e.hasMoreElements();) {
                String name = e.nextElement().getName();
                if (!name.startsWith("com/tallimar/rin/") || !name.endsWith(".class")) {
                    continue;
                }
                Class<?> c = Class.forName(name.substring(0, name.length() - 6).replace('/', '.'));
                if (c.isEnum()) {
                    enums.add(c);
                }
                if (refField(c) != null) {
                    wrapped.add(c);
                    pool.put(c, new ArrayList<>());
                }
                for (Method m : c.getDeclaredMethods()) {
                    if (Modifier.isNative(m.getModifiers()) && Modifier.isPublic(m.getModifiers())) {
                        natives.add(m);
                    }
                }
            }
        }
        // Reflection gives no fixed order: sort, so that a seed always makes the same calls.
        natives.sort((a, b) -> a.toString().compareTo(b.toString()));
        wrapped.sort((a, b) -> a.getName().compareTo(b.getName()));
        enums.sort((a, b) -> a.getName().compareTo(b.getName()));
        if (reportersOnly) {
            natives.removeIf(m -> !(m.getDeclaringClass() == AceReporter.class || reports(m)));
        }
        if (reenter) {
            // A warning for every allocation above a few bytes, each to callbacks that allocate: the run
            // would print for minutes instead of calling.
            natives.removeIf(m -> m.getName().equals("aceAllocWarning"));
        }
    }

    private static String simple(String type) {
        type = type.replaceAll("<.*>", "");
        return type.substring(type.lastIndexOf('.') + 1);
    }

    private static String key(String cls, String method, List<String> types) {
        List<String> simple = new ArrayList<>();
        for (String t : types) {
            simple.add(simple(t));
        }
        return cls + "." + method + "/" + String.join(",", simple);
    }

    private void readNames(String list) throws Exception {
        java.util.regex.Pattern line = java.util.regex.Pattern.compile("(\\w+) (static )?(\\S+) (\\w+)\\((.*)\\)$");
        for (String l : java.nio.file.Files.readAllLines(java.nio.file.Path.of(list))) {
            java.util.regex.Matcher m = line.matcher(l.trim());
            if (!m.matches()) {
                continue;
            }
            List<String> types = new ArrayList<>();
            List<String> names = new ArrayList<>();
            for (String p : m.group(5).split(",")) {
                p = p.trim();
                if (!p.isEmpty()) {
                    int at = p.lastIndexOf(' ');
                    types.add(p.substring(0, at));
                    names.add(p.substring(at + 1));
                }
            }
            paramNames.put(key(m.group(1), m.group(4), types), names.toArray(new String[0]));
        }
    }

    /** The parameter names of m from natives.list, or null. */
    private String[] namesOf(Method m) {
        List<String> types = new ArrayList<>();
        for (Class<?> t : m.getParameterTypes()) {
            types.add(t.getSimpleName());
        }
        return paramNames.get(key(m.getDeclaringClass().getSimpleName(), m.getName(), types));
    }

    /**
     * A count of things to make (a number of candidates, suggestions, threads, ...): huge, but not so huge
     * that making them takes the whole memory of the machine. (Such a request ends a sanitized process as out
     * of memory, where a plain build raises bad_alloc.) None is under QV_RANDOM_HUGE.
     */
    private static boolean isCount(String name) {
        return !HUGE && name != null
            && name.matches("(?i)(num|n|count|size|capacity|length|len|limit|max.*|.*Num|.*Size)");
    }

    private static boolean reports(Method m) {
        for (Class<?> p : m.getParameterTypes()) {
            if (p == AceReporter.class) {
                return true;
            }
        }
        return m.getName().equals("setRefDate") || m.getName().equals("log");
    }

    private static Field refField(Class<?> c) {
        try {
            Field f = c.getDeclaredField("ref");
            if (f.getType() != long.class) {
                return null;
            }
            f.setAccessible(true);
            return f;
        } catch (NoSuchFieldException e) {
            return null;
        }
    }

    // ---- objects ----

    private void keep(Object o) {
        if (o == null) {
            return;
        }
        List<Object> list = pool.get(o.getClass());
        if (list == null) {
            return;
        }
        synchronized (list) {
            if (list.size() < 40) {
                list.add(o);
            }
        }
    }

    private Object pick(Class<?> c) {
        List<Object> list = pool.get(c);
        if (list == null) {
            return null;
        }
        synchronized (list) {
            return list.isEmpty() ? null : list.get(rnd.nextInt(list.size()));
        }
    }

    private void closeRandom() {
        Class<?> c = wrapped.get(rnd.nextInt(wrapped.size()));
        Object o = pick(c);
        if (o == null) {
            return;
        }
        try {
            c.getMethod("destroy", boolean.class).invoke(o, rnd.nextBoolean());
        } catch (InvocationTargetException e) {
            count(e.getCause());
        } catch (ReflectiveOperationException e) {
            throw new IllegalStateException(e);
        }
    }

    /** An object of the innermost running call of this thread of class c, or null (mode "reenter" only). */
    private Object outerObject(Class<?> c) {
        Object[] outer = reenter && depth.get()[0] > 0 ? runningCalls.get().peek() : null;
        if (outer == null) {
            return null;
        }
        List<Object> fit = new ArrayList<>();
        for (Object o : outer) {
            if (o != null && o.getClass() == c) {
                fit.add(o);
            }
        }
        return fit.isEmpty() ? null : fit.get(rnd.nextInt(fit.size()));
    }

    /**
     * A native to call: in a callback of mode "reenter" mostly one of the class of an outer call's object.
     */
    private Method pickNative() {
        Object[] outer = reenter && depth.get()[0] > 0 ? runningCalls.get().peek() : null;
        if (outer != null && rnd.nextInt(4) != 0) {
            List<Method> fit = new ArrayList<>();
            for (Method m : natives) {
                for (Object o : outer) {
                    if (o != null && !Modifier.isStatic(m.getModifiers())
                        && m.getDeclaringClass() == o.getClass()) {
                        fit.add(m);
                        break;
                    }
                }
            }
            if (!fit.isEmpty()) {
                return fit.get(rnd.nextInt(fit.size()));
            }
        }
        return natives.get(rnd.nextInt(natives.size()));
    }

    /** An object of class c the way a caller might pass it: live, closed, forged, foreign or null. */
    private Object objectOf(Class<?> c) throws Exception {
        if (reenter && depth.get()[0] > 0 && rnd.nextBoolean()) {
            Object o = outerObject(c);
            if (o != null) {
                return o;
            }
        }
        int k = rnd.nextInt(20);
        if (k == 0) {
            return null;
        }
        Object o = pick(c);
        Field ref = refField(c);
        if (k < 15 && o != null || ref == null) {
            return o;
        }
        Object forged = c.getDeclaredConstructor().newInstance();
        long value;
        switch (k % 4) {
            case 0:
                value = rnd.nextLong();
                break;
            case 1: {
                // The ref of a live object of another class. (A ref of the same class copied into a second
                // object would share the wrapper without a reference of its own: not a handle the binding
                // can tell from the real one.)
                Class<?> other = wrapped.get(rnd.nextInt(wrapped.size()));
                Object x = other == c ? null : pick(other);
                value = x == null ? 8 : refField(other).getLong(x);
                break;
            }
            case 2:
                value = o == null ? -1 : refField(c).getLong(o) + 16;
                break;
            default:
                value = 0;  // a closed object
                break;
        }
        ref.setLong(forged, value);
        return forged;
    }

    private String text() {
        if (reenter && DATA != null && rnd.nextInt(8) == 0) {
            // Files a load, a build or a configuration accepts (the calls that replace an object's parts):
            // copies of the data set's, which a dump may overwrite.
            return "scratch/data/" + DATA_FILES[rnd.nextInt(DATA_FILES.length)];
        }
        switch (rnd.nextInt(12)) {
            case 0:
                return null;
            case 1:
                return "";
            case 2:
                return hugeText;
            case 3:
                return "%s%n%x%p";
            case 4:
                return "Müller 😀 straße";
            case 5:
                return "utf-8";
            case 6:
                return "scratch/f" + rnd.nextInt(4);
            case 7:
                return "no/such/dir/file";
            case 8:
                return "NAME";
            case 9:
                return "a\tb\nc";
            default:
                return "word" + rnd.nextInt(10);
        }
    }

    private int number() {
        switch (rnd.nextInt(10)) {
            case 0:
                return Integer.MAX_VALUE;
            case 1:
                return Integer.MIN_VALUE;
            case 2:
                return -1;
            case 3:
                return rnd.nextInt();
            default:
                return rnd.nextInt(8);
        }
    }

    private int length() {
        int k = rnd.nextInt(10);
        return k == 0 ? 100_000 : k < 3 ? 0 : rnd.nextInt(5);
    }

    private Object enumOf(Class<?> c) {
        if (rnd.nextInt(8) == 0) {
            return null;
        }
        if (c == Enum.class) {
            c = rnd.nextInt(8) == 0 ? Thread.State.class : enums.get(rnd.nextInt(enums.size()));
        }
        Object[] all = c.getEnumConstants();
        return all[rnd.nextInt(all.length)];
    }

    private Object argument(Class<?> t) throws Exception {
        if (t == int.class) {
            return number();
        }
        if (t == long.class) {
            return (long) number();
        }
        if (t == boolean.class) {
            return rnd.nextBoolean();
        }
        if (t == char.class) {
            return (char) (rnd.nextInt(4) == 0 ? 0xFFFF : "\t,; a".charAt(rnd.nextInt(5)));
        }
        if (t == byte.class) {
            return (byte) number();
        }
        if (t == double.class) {
            return rnd.nextInt(4) == 0 ? Double.NaN : rnd.nextInt(4) == 0 ? 1e308 : rnd.nextDouble();
        }
        if (t == String.class) {
            return text();
        }
        if (t == Object.class) {
            int k = rnd.nextInt(4);
            return k == 0 ? null : k == 1 ? new Object() : new Chaos();
        }
        if (t.isEnum() || t == Enum.class) {
            return enumOf(t);
        }
        if (t.isArray()) {
            if (rnd.nextInt(10) == 0) {
                return null;
            }
            Class<?> e = t.getComponentType();
            int n = e.isPrimitive() ? length() : Math.min(length(), 200);
            Object a = Array.newInstance(e, n);
            for (int i = 0; i < n; i++) {
                if (e == RinAlias.class) {
                    Array.set(a, i, rnd.nextInt(6) == 0 ? null
                            : new RinAlias(text(), text(), (byte) number()));
                } else if (e == byte.class) {
                    Array.setByte(a, i, (byte) rnd.nextInt());
                } else if (e == String.class && n > 100) {
                    Array.set(a, i, "w" + i);
                } else {
                    Array.set(a, i, argument(e));
                }
            }
            return a;
        }
        if (pool.containsKey(t)) {
            return objectOf(t);
        }
        return null;
    }

    // ---- calls ----

    private synchronized void count(Throwable e) {
        if (e instanceof Error) {
            throw (Error) e;
        }
        if (e instanceof IllegalStateException && e.getMessage() != null
                && e.getMessage().endsWith("object is in use by a running call")) {
            refused++;
        }
        exceptions++;
    }

    private void callOnce() {
        Method m = pickNative();
        try {
            Object self = null;
            if (!Modifier.isStatic(m.getModifiers())) {
                self = objectOf(m.getDeclaringClass());
                if (self == null) {
                    self = m.getDeclaringClass().getDeclaredConstructor().newInstance();
                }
            }
            Class<?>[] types = m.getParameterTypes();
            String[] names = namesOf(m);
            Object[] args = new Object[types.length];
            for (int i = 0; i < types.length; i++) {
                args[i] = argument(types[i]);
                if (types[i] == int.class && names != null && isCount(names[i])
                        && Math.abs((long) (Integer) args[i]) > 100_000) {
                    args[i] = rnd.nextBoolean() ? 100_000 : -100_000;
                }
            }
            if (TRACE) {
                System.out.println("call: " + m.getDeclaringClass().getSimpleName() + "." + m.getName() + " "
                        + (self == null ? "" : "on " + self + " ") + Arrays.deepToString(shortArgs(args)));
            }
            long start = System.nanoTime();
            Object result;
            Object[] uses = Arrays.copyOf(args, args.length + 1);
            uses[args.length] = self;
            runningCalls.get().push(uses);
            try {
                result = m.invoke(self, args);
            } finally {
                runningCalls.get().pop();
                long ms = (System.nanoTime() - start) / 1_000_000;
                if (ms >= 250) {
                    System.out.println("slow call: " + m.getDeclaringClass().getSimpleName() + "." + m.getName()
                            + " " + ms + " ms");
                }
            }
            if (TRACE) {
                Object shown = result != null && result.getClass().isArray()
                    ? result.getClass().getSimpleName()
                    : result;
                System.out.println("  -> " + shown);
            }
            keep(result);
            if (m.getName().equals("createInstance") || m.getName().equals("copyInstance")) {
                keep(self);
            }
        } catch (InvocationTargetException e) {
            if (TRACE) {
                System.out.println("  -> " + e.getCause());
            }
            count(e.getCause());
        } catch (Exception e) {
            throw new IllegalStateException(m.toString(), e);
        }
    }

    /** Small objects of every wrapped class (createInstance with plausible arguments where there is one). */
    private void build() throws Exception {
        TeraMap map;
        try (TeraMapConfig c = new TeraMapConfig()) {
            c.createInstance("utf-8");
            c.setTokens("");
            map = c.compile();
        }
        keep(map);
        String[] words = {"alpha", "beta", "gamma", "delta", "müller"};
        keep(TeraAuto.fromStringArray(words, map, null, null));
        keep(TeraEdit.fromStringArray(words, map, null, null));
        keep(TeraMulti.fromStringArray(new String[] {"new york", "old town"}, map, ' ', null, null, "scratch/multi.tmp", null));
        AceReporter chaos = AceReporter.factory(new Chaos(), false);
        keep(chaos);
        keep(AceReporter.factory(new Chaos(), true));
        keep(AceReporter.getNullReporter());
        keep(AceReporter.getDefaultReporter());
        try {
            chaos.setAsDefault();
        } catch (java.lang.RuntimeException e) {
            count(e); // the greeting of the second reporter may have closed it
        }
        String data = System.getenv("QV_SESSION_DATA");
        if (!reportersOnly && data != null && new File(data, "words.qvd").isFile()) {
            DastBase base = new DastBase();
            base.createInstance("1", new String[] {"NAME", "REVERSED", "KEY"}, data);
            base.load(data + "/words.qvd", DastBase.Memory.LOADED);
            keep(base);
            DastSession s = new DastSession();
            s.createInstance(base);
            s.configure(data + "/de.words.ses");
            keep(s);
            keep(s.search(new String[] {"müller", "", ""}, new DastSession.Mode[] {DastSession.Mode.APPROX}, false));
        }
        for (Class<?> c : wrapped) {
            for (int round = 0; round < 2; round++) {
                for (Method m : c.getDeclaredMethods()) {
                    if (!m.getName().equals("createInstance") || !Modifier.isNative(m.getModifiers())) {
                        continue;
                    }
                    Object o = c.getDeclaredConstructor().newInstance();
                    Object[] args = new Object[m.getParameterCount()];
                    for (int i = 0; i < args.length; i++) {
                        Class<?> t = m.getParameterTypes()[i];
                        args[i] = t == String.class ? (i == 0 ? "utf-8" : "NAME") : argument(t);
                    }
                    try {
                        if (TRACE) {
                            System.out.println("build: " + c.getSimpleName() + ".createInstance on " + o + " "
                                    + Arrays.deepToString(shortArgs(args)));
                        }
                        m.invoke(o, args);
                        keep(o);
                    } catch (InvocationTargetException e) {
                        count(e.getCause());
                    }
                }
            }
        }
    }

    private void run(int maxCalls, long maxMillis) throws Exception {
        readClasses(System.getProperty("rin.jar", System.getenv("QV_JAVA_DIR") + "/rin.jar"));
        String namesFile = System.getenv("QV_NATIVES_LIST");
        if (namesFile != null) {
            readNames(namesFile);
        }
        new File("scratch").mkdirs();
        if (reenter && DATA != null) {
            new File("scratch/data").mkdirs();
            for (String f : DATA_FILES) {
                java.nio.file.Files.copy(java.nio.file.Path.of(DATA, f),
                    java.nio.file.Path.of("scratch/data", f),
                    java.nio.file.StandardCopyOption.REPLACE_EXISTING);
            }
        }
        build();
        long end = System.currentTimeMillis() + maxMillis;
        java.util.concurrent.atomic.AtomicInteger made = new java.util.concurrent.atomic.AtomicInteger();
        Runnable loop = () -> {
            while (made.get() < maxCalls && System.currentTimeMillis() < end) {
                callOnce();
                made.incrementAndGet();
            }
        };
        if (threads <= 1) {
            loop.run();
        } else {
            // A failure on another thread (an Error, or the caller's own) fails the run as on the main one.
            java.util.concurrent.atomic.AtomicReference<Throwable> failed =
                new java.util.concurrent.atomic.AtomicReference<>();
            Thread[] others = new Thread[threads - 1];
            for (int t = 0; t < others.length; t++) {
                others[t] = new Thread(loop);
                others[t].setUncaughtExceptionHandler((th, e) -> failed.compareAndSet(null, e));
                others[t].start();
            }
            loop.run();
            for (Thread t : others) {
                t.join();
            }
            if (failed.get() != null) {
                throw new IllegalStateException("a calling thread failed", failed.get());
            }
        }
        int calls = made.get();
        // Everything left goes: each close either works or is refused cleanly.
        AceReporter.getNullReporter().setAsDefault();
        for (List<Object> list : pool.values()) {
            List<Object> left;
            synchronized (list) {
                left = new ArrayList<>(list); // a callback of a kernel thread may still keep one
            }
            for (Object o : left) {
                try {
                    o.getClass().getMethod("destroy", boolean.class).invoke(o, true);
                } catch (InvocationTargetException e) {
                    count(e.getCause());
                }
            }
        }
        QVUtils.deleteCppGarbage();
        AceReporter.cleanGlobalRef();
        System.out.println("random calls: seed " + seedText + ", " + calls + " calls, " + exceptions
                + " exceptions, " + refused + " refused closes");
    }

    private String seedText = "";
    // QV_RANDOM_TRACE set: every call is printed before it is made, and what it returned or threw after it.
    private static final boolean TRACE = System.getenv("QV_RANDOM_TRACE") != null;
    // QV_RANDOM_HUGE set: counts are passed as drawn, huge ones included (for a plain build, whose kernel
    // refuses requests beyond the machine's memory with bad_alloc; a sanitized one ends the process there).
    private static final boolean HUGE = System.getenv("QV_RANDOM_HUGE") != null;
    private static final String DATA = System.getenv("QV_SESSION_DATA");
    private static final String[] DATA_FILES = {
        "words.qvd", "de.words.ses", "records.tsv", "words.NAME.tera.acc"};

    private static Object[] shortArgs(Object[] args) {
        Object[] out = new Object[args.length];
        for (int i = 0; i < args.length; i++) {
            Object a = args[i];
            out[i] = a instanceof String && ((String) a).length() > 40 ? "<" + ((String) a).length() + " chars>"
                    : a != null && a.getClass().isArray() ? a.getClass().getSimpleName() : a;
        }
        return out;
    }

    public static void main(String[] args) throws Exception {
        long seed = Long.parseLong(args[0]);
        int maxCalls = args.length > 1 ? Integer.parseInt(args[1]) : 3000;
        long maxMillis = args.length > 2 ? Long.parseLong(args[2]) : 4000;
        String mode = args.length > 3 ? args[3] : "all";
        RandomCaller c = new RandomCaller(seed, mode.equals("reporters"), mode.equals("threads") ? 3 : 1);
        c.seedText = Long.toString(seed);
        c.reenter = mode.equals("reenter");
        c.run(maxCalls, maxMillis);
        System.out.flush();
        // Not System.exit: the machine's own shutdown is part of what is tested.
    }
}
