#!/usr/bin/env python3
"""Generates the Java classes of rin.jar and the stubs of natives not built yet.

natives.list holds one native a line: "Class [static ]Result name(Type name, ...)",
and for a native made from its row, " = CALL [| FLAG ...]" after it (see
write_rows); "@Class key=value ..." lines set the rows of a class, "#" lines
are comments.

  gen_java.py java OUTDIR         the 38 classes into OUTDIR/com/tallimar/rin
  gen_java.py rows OUTDIR LIST    the JNI functions of the rows, OUTDIR/rin_rows_<Class>.inc
                                  (included by the class's native file), and the plain
                                  signatures in LIST (what the checks and tests read)
  gen_java.py stubs OUT.cpp SRC.. a C++ stub for every native that no SRC defines:
                                  it raises UnsupportedOperationException
                                  "Class.method: not built yet" (rows are built)

natives.doc holds the Javadoc text of each class ("Class text") and native
("Class.name text", or "*.name text" for a native every wrapped class has),
one line each; every class and native must have one.

Each class gets its natives, and, when it wraps a kernel object, the private
field "ref", the constructor taking a long, close() (destroy(true)) and the
cleaner cell "rinCell" (RinCleaner): an object that is never closed gives its
reference back once it is unreachable, through a stand-in of its class.
java/extra/<Class>.java.in, when present, is copied into the class body; a
comment in it that opens with "/** @doc NAME" on a line of its own is the
Javadoc of the native NAME instead.
"""
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
PKG = "com.tallimar.rin"
STATIC_ONLY = {"AceThreadSafe", "QVThread", "QVTimeAnalysis", "QVUtils", "DastResource"}
JNI_TYPES = {"int": "jint", "boolean": "jboolean", "long": "jlong", "double": "jdouble", "char": "jchar",
             "byte": "jbyte", "void": "void", "String": "jstring", "int[]": "jintArray", "byte[]": "jbyteArray",
             "boolean[]": "jbooleanArray"}
ZERO = {"void": "", "jint": "-1", "jboolean": "JNI_FALSE", "jlong": "0", "jdouble": "0", "jchar": "0", "jbyte": "0"}


ROW = re.compile(r"(\w+) (static )?(\S+) (\w+)\(([^)]*)\)(?:\s+=\s+(.*))?$")


def read_natives():
    out = []
    with open(os.path.join(HERE, "natives.list")) as f:
        for n, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#") or line.startswith("@"):
                continue
            m = ROW.match(line)
            if not m:
                sys.exit("natives.list:%d: cannot read: %s" % (n, line))
            params = [p.strip().rsplit(" ", 1) for p in m.group(5).split(",") if p.strip()]
            call, flags = m.group(6), []
            if call and " | " in call:
                call, _, rest = call.rpartition(" | ")
                flags = rest.split()
            out.append({"cls": m.group(1), "static": bool(m.group(2)), "result": m.group(3),
                        "name": m.group(4), "params": params, "call": call, "flags": flags, "line": n})
    return out


def read_classes():
    """The @Class lines of natives.list: key=value settings of a class's rows."""
    out = {}
    with open(os.path.join(HERE, "natives.list")) as f:
        for line in f:
            if line.startswith("@"):
                words = line[1:].split()
                out.setdefault(words[0], {}).update(w.split("=", 1) for w in words[1:])
    return out


def write_list(out):
    """The plain signatures of natives.list, one a line (what the checks read)."""
    text = "".join("%s %s%s %s(%s)\n" % (n["cls"], "static " if n["static"] else "", n["result"], n["name"],
                                          ", ".join("%s %s" % (t, v) for t, v in n["params"]))
                   for n in read_natives())
    if not os.path.exists(out) or open(out).read() != text:
        with open(out, "w") as f:
            f.write(text)


def read_docs():
    docs = {}
    with open(os.path.join(HERE, "natives.doc")) as f:
        for n, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                continue
            key, _, text = line.partition(" ")
            if not text.strip() or key in docs:
                sys.exit("natives.doc:%d: %s" % (n, "no text" if not text.strip() else "twice: " + key))
            docs[key] = text.strip()
    return docs


def javadoc(text, indent="    "):
    text = text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
    text = re.sub(r"(?<!\{)@", "&#64;", text)
    return ["%s/** %s */" % (indent, text)]


def java_type(t):
    return "Enum<?>" if t == "Enum" else t


def write_java(outdir):
    natives = read_natives()
    docs = read_docs()
    missing = [c for c in {n["cls"] for n in natives} if c not in docs]
    missing += ["%s.%s" % (n["cls"], n["name"]) for n in natives
                if "%s.%s" % (n["cls"], n["name"]) not in docs and "*." + n["name"] not in docs]
    if missing:
        sys.exit("natives.doc: no text for " + ", ".join(sorted(missing)))
    known = {n["cls"] for n in natives} | {"%s.%s" % (n["cls"], n["name"]) for n in natives}
    known |= {"*." + n["name"] for n in natives}
    stray = sorted(k for k in docs if k not in known)
    if stray:
        sys.exit("natives.doc: no such class or native: " + ", ".join(stray))
    classes = {}
    for n in natives:
        classes.setdefault(n["cls"], []).append(n)
    d = os.path.join(outdir, *PKG.split("."))
    os.makedirs(d, exist_ok=True)
    for cls, ns in sorted(classes.items()):
        wrapped = cls not in STATIC_ONLY
        # WriteFileCache has a close() native of its own (closing its files).
        closeable = wrapped and not any(n["name"] == "close" for n in ns)
        lines = ["// Generated by interface/qvjava/gen_java.py from natives.list: do not edit.",
                 "package %s;" % PKG, ""]
        lines += javadoc(docs.get(cls, ""), "")
        lines += ["public class %s%s {" % (cls, " implements AutoCloseable" if closeable else ""),
                  "    static {", "        RinLibrary.load();", "    }", ""]
        if wrapped:
            lines += ["    private long ref;", "    // What the cleaner gives back should the object never be closed;",
                      "    // null in a stand-in.", "    private final RinCleaner.Cell rinCell;", ""]
            lines += javadoc("An object around the native wrapper ref (0: none yet), as the natives make it.")
            lines += ["    protected %s(long ref) {" % cls, "        this.ref = ref;",
                      "        this.rinCell = RinCleaner.watch(this, ref, %s::rinDrop);" % cls, "    }", "",
                      "    // A stand-in around a reference the cleaner gives back: watched by nothing.",
                      "    private %s(long ref, RinCleaner.Cell none) {" % cls, "        this.ref = ref;",
                      "        this.rinCell = none;", "    }", "",
                      "    private static void rinDrop(long ref) {", "        new %s(ref, null).destroy(true);" % cls,
                      "    }", ""]
            lines += javadoc("An empty object; {@code createInstance} (where the class has one) makes its native "
                             "object.")
            lines += ["    public %s() {" % cls, "        this(0);", "    }", ""]
            if closeable:
                lines += javadoc("Closes the object: destroy(true). Closing again does nothing; an object never "
                                 "closed is released once it is unreachable.")
                lines += ["    @Override", "    public void close() {", "        destroy(true);",
                          "        if (rinCell != null) {", "            rinCell.closed();", "        }", "    }", ""]
        else:
            lines += ["    private %s() {" % cls, "    }", ""]
        extra = os.path.join(HERE, "java", "extra", cls + ".java.in")
        body = open(extra).read() if os.path.exists(extra) else ""
        own_docs = {}
        for m in re.finditer(r"[ \t]*/\*\* @doc (\w+)\n(.*?\*/)\n", body, re.S):
            own_docs[m.group(1)] = "    /**\n" + m.group(2)
        body = re.sub(r"[ \t]*/\*\* @doc (\w+)\n(.*?\*/)\n", "", body, flags=re.S)
        for n in ns:
            params = ", ".join("%s %s" % (java_type(t), v) for t, v in n["params"])
            if n["name"] in own_docs:
                lines += own_docs[n["name"]].split("\n")
            else:
                lines += javadoc(docs.get("%s.%s" % (cls, n["name"]), docs.get("*." + n["name"], "")))
            lines.append("    public %snative %s %s(%s);" % ("static " if n["static"] else "", java_type(n["result"]),
                                                          n["name"], params))
        if body.strip():
            lines.append("")
            lines += body.rstrip("\n").split("\n")
        lines.append("}")
        text = "\n".join(lines) + "\n"
        path = os.path.join(d, cls + ".java")
        if not os.path.exists(path) or open(path).read() != text:
            with open(path, "w") as f:
                f.write(text)


def jni_type(t):
    if t in JNI_TYPES:
        return JNI_TYPES[t]
    return "jobjectArray" if t.endswith("[]") else "jobject"


# ---- the JNI functions of the rows ----
#
# A row "... = CALL [| FLAG ...]" is made into its JNI function here: the frame
# of the native, the self object (the class's self= getter, by default the
# held kernel object), one conversion per argument by its Java type, the
# refusals of the FLAGs, the kernel call CALL (an expression over "self" and
# the argument names) and its result through the frame's check.

PRIMITIVE = {"int", "long", "double", "char", "byte", "Object"}
SHARED = {"copy": ("rin_copy_instance", True), "destroy": ("rin_destroy", True),
          "dump": ("rin_dump_native", True), "load": ("rin_load_native", True),
          "factory": ("rin_factory_native", False), "fromBuffer": ("rin_from_buffer_native", False),
          "toBuffer": ("rin_to_buffer_native", True)}
RANGE = re.compile(r"(\w+)(>=|<=|<|>)(-?\d+)$")
# The plain flags a row may carry after its call (a misspelt one would
# otherwise give wrong code without a word).
ROW_FLAGS = {"alone", "attach", "bare", "borrowed", "bump", "lent", "made", "nocheck", "ownlock", "raw", "rebuilds",
             "source", "view"}


def row_error(n, text):
    sys.exit("natives.list:%d: %s.%s: %s" % (n["line"], n["cls"], n["name"], text))


def row_function(n, classes, wrapped):
    cls, name, call = n["cls"], n["name"], n["call"]
    opts = classes.get(cls, {})
    kernel = opts.get("kernel", cls)
    path = 'RIN_PACKAGE "%s"' % cls
    rt = jni_type(n["result"])
    args = ["JNIEnv* env", "jclass" if n["static"] else "jobject jobj"]
    flags, mods, ranges, custom, renamed = set(), {}, [], {}, {}
    pnames = [v for _, v in n["params"]]
    for f in n["flags"]:
        m = RANGE.match(f)
        if re.match(r"\w+:\w+$", f):
            k, _, v = f.partition(":")
            renamed[k] = v
        elif m:
            ranges.append(m.groups())
        elif "=" in f:
            k, _, v = f.partition("=")
            custom[k] = v
        elif re.match(r"\w+[?!@]+$", f):
            k = re.match(r"\w+", f).group(0)
            mods[k] = f[len(k):]
        else:
            flags.add(f)
    unknown = sorted(flags - ROW_FLAGS)
    if unknown:
        row_error(n, "unknown flag %s (known: %s)" % (unknown[0], " ".join(sorted(ROW_FLAGS))))
    order = custom.pop("order", "").split(",")
    custom.pop("in", None)
    row_deleter = custom.pop("deleter", None)
    timed = custom.pop("timed", None)
    # view watch=EXPR: the wrapper whose generation the view watches (by
    # default the frame's object, or what it views).
    watch = custom.pop("watch", None)
    # parent=NAME: the new object's wrapper keeps NAME's wrapper alive (the
    # value of NAME's own converter, or the wrapper of a wrapped argument).
    parent = custom.pop("parent", None)
    for k in list(mods) + list(custom) + list(renamed) + [r[0] for r in ranges] + ([parent] if parent else []):
        if k not in pnames:
            row_error(n, "no argument " + k)
    if parent and parent not in custom and not any(v == parent and t in wrapped for t, v in n["params"]):
        row_error(n, "parent=%s is neither a wrapped argument nor one with a converter" % parent)
    head = 'extern "C" JNIEXPORT %s JNICALL Java_com_tallimar_rin_%s_%s(%s) {'
    if "bare" in flags:
        # A constant answered without a frame: no object is read, and
        # nothing that could throw into the virtual machine is called.
        if not re.match(r"-?\d+$", call.strip()):
            row_error(n, "a bare row answers an integer constant only, not " + call.strip())
        jargs = args + ["%s %s" % (jni_type(t), v) for t, v in n["params"]]
        return [head % (rt, cls, name, ", ".join(jargs)), "    return %s;" % call, "}", ""]
    # The natives every wrapped class (copy, destroy) or stored class has, made
    # by the shared functions of rin.h and rin_natives.h.
    word, _, rest = call.partition(" ")
    if word in SHARED:
        jargs = args + ["%s %s" % (jni_type(t), v) for t, v in n["params"]]
        pass_on = [v for _, v in n["params"]]
        if word == "load":
            pass_on.append("true" if "bump" in flags else "false")
        if word == "fromBuffer":
            pass_on.append("[] { return %s; }" % rest)
        fn, has_self = SHARED[word]
        fn = fn if word in ("copy", "destroy") else "%s<%s>" % (fn, kernel)
        pre = ["env", "jobj"] if has_self else ["env"]
        names = ['"%s"' % cls, path]
        order = pre + (pass_on + names if word in ("copy", "destroy") else names + pass_on)
        return [head % (rt, cls, name, ", ".join(jargs)),
                "    %s%s(%s);" % ("" if rt == "void" else "return ", fn, ", ".join(order)), "}", ""]
    for t, v in n["params"]:
        converted = v in custom or t not in PRIMITIVE
        args.append("%s %s%s" % (jni_type(t), "j_" if converted else "", v))
    body = []
    # createInstance: CALL (new ..., or a maker with attach) gives the object the Java one takes.
    is_new = rt == "void" and (call.startswith("new ") or "attach" in flags)
    if not n["static"] and not is_new:
        if re.search(r"\bself\b", call):
            # self=live: a part of a result (rin_live_object); self=tera: a text
            # structure after its chain check; self=FN: FN(frame, jobj).
            if opts.get("self") == "live":
                get = "rin_live_object<%s>(frame.self(jobj, %s))" % (kernel, path)
            elif opts.get("self") == "tera":  # a walked text structure: the chain check first
                get = "rin_held_object<%s>(tera_self(frame, jobj, %s))" % (kernel, path)
            elif "self" in opts:
                get = "%s(frame, jobj)" % opts["self"]
            else:
                get = "rin_self_object<%s>(frame, jobj, %s)" % (kernel, path)
            body.append("        %s* self = %s;" % (kernel, get))
        else:
            body.append("        frame.self(jobj, %s);" % path)
    if timed:
        # A timed section of the wall clock named by the native's symbol and number.
        body.append('        RinTimedSection section("Java_com_tallimar_rin_%s_%s", %s);' % (cls, name, timed))
    # Converted in the order of the Java arguments, or of order=a,b,... for those it names.
    params = sorted(n["params"], key=lambda p: order.index(p[1]) if p[1] in order else len(order))
    for t, v in params:
        mod = mods.get(v, "")
        # The name an error gives: name:other, else the name without a trailing _.
        npe = renamed.get(v, v.rstrip("_"))
        if not re.search(r"\b%s\b" % v, call):
            row_error(n, "the call does not use " + v)
        if v in custom:
            body.append('        auto %s = %s(frame, j_%s, "%s");' % (v, custom[v], v, npe))
        elif t in PRIMITIVE:
            pass
        elif t == "boolean":
            body.append("        const bool %s = j_%s != JNI_FALSE;" % (v, v))
        elif t == "String":
            body.append('        const char* %s = frame.utf8(j_%s, "%s"%s);' % (v, v, npe, ", false" if "?" in mod else ""))
        elif t in ("int[]", "String[]"):
            # The elements and their count (name_n); null is refused unless name?.
            if "?" not in mod:
                body.append('        frame.require(j_%s, "%s");' % (v, npe))
            fn, ct = ("rin_int_array_copy", "const int*") if t == "int[]" else ("rin_string_array_to_utf8", "char**")
            body.append("        int %s_n = 0;" % v)
            body.append("        %s %s = %s(env, j_%s, &%s_n, &frame.scratch);" % (ct, v, fn, v, v))
            body.append("        if (env->ExceptionCheck()) return %s;" % (ZERO.get(rt, "nullptr") or ""))
            if "!" in mod and t == "String[]":
                body.append('        rin_require_elements(frame, %s, %s_n, "%s");' % (v, v, npe))
        elif t == "AceReporter":
            body.append('        AceReporter* %s = rin_reporter_arg(frame, j_%s, "%s"%s);'
                        % (v, v, npe, ", true" if "!" in mod else ""))
        elif t in wrapped:
            k = classes.get(t, {}).get("kernel", t)
            w = 'frame.arg(j_%s, RIN_PACKAGE "%s", "%s", %s)' % (v, t, npe, "false" if "?" in mod else "true")
            if "@" in mod or v == parent:
                body.append("        RinWrap* %s_wrap = %s;" % (v, w))
                if "@" in mod:
                    body.append("        frame.lock_also(%s_wrap);" % v)
                w = "%s_wrap" % v
            body.append("        %s* %s = %s<%s>(%s);" % (k, v, "rin_object" if "?" in mod else "rin_held_object", k, w))
        else:
            row_error(n, "no conversion for %s %s (give %s=FUNCTION)" % (t, v, v))
    for v, op, num in ranges:
        if rt != "jint":
            row_error(n, "a range refusal needs an int result")
        body.append("        if (!(%s %s %s)) return frame.check_int(-1);" % (v, op, num))
    if "bump" in flags or "rebuilds" in flags or "alone" in flags:
        # Its callbacks may not use the object while its arrays are rebuilt,
        # nor may a callback of a call using the object rebuild it; a rebuild
        # refused here leaves the views as they are.
        body.append("        RinRebuildScope rebuilding(*frame.wrap);")
    if "bump" in flags:
        body.append("        frame.wrap->bump_generation();")
    if is_new:
        deleter = row_deleter or opts.get("deleter")
        tail = ["&" + (deleter or "rin_default_delete<%s>" % kernel)] if deleter or parent or "ownlock" in flags else []
        if parent or "ownlock" in flags:
            tail.append(parent if parent in custom else parent + "_wrap" if parent else "nullptr")
        if "ownlock" in flags:
            tail.append("true")  # a lock of its own, not its parent's
        body.append("        rin_attach_new<%s>(env, jobj, %s, %s);" % (kernel, call, ", ".join([path] + tail)))
    elif rt == "void":
        body.append("        %s;" % call)
    elif rt == "jint" and "rebuilds" in flags:
        # A change of the object's arrays: once it succeeded, earlier views are stale.
        body.append("        const int code = %s;" % call)
        body.append("        if (code >= 0) frame.wrap->bump_generation();")
        body.append("        return frame.check_int(code);")
    elif rt == "jint" and "raw" not in flags:
        body.append("        return frame.check_int(%s);" % call)
    elif rt == "jboolean":
        body.append("        return %s ? JNI_TRUE : JNI_FALSE;" % call)
    elif rt == "jstring":
        body.append("        return frame.check_string(%s);" % call)
    elif rt in ZERO:
        body.append("        return %s(%s);" % (rt, call))
    elif n["result"].endswith("[]"):
        body.append("        return frame.check_array(%s);" % call)
    elif rt == "jobject" and "made" in flags:
        body.append("        return %s;" % call)  # the call makes the Java object (or null) itself
    elif n["result"] in wrapped and "source" in flags:
        # A new owned result that keeps the native's object alive and goes
        # stale when that object is loaded or rebuilt.
        body.append('        return tera_return_result(frame, %s, RIN_PACKAGE "%s");' % (call, n["result"]))
    elif n["result"] in wrapped:
        fn = "rin_return_lent" if "lent" in flags else "rin_return_view" if "view" in flags else "rin_return_object"
        ropts = classes.get(n["result"], {})
        deleter = ", &%s" % ropts["deleter"] if "deleter" in ropts and fn == "rin_return_object" else ""
        if watch:
            if fn != "rin_return_view":
                row_error(n, "watch= needs a view result")
            deleter = ", " + watch
        body.append('        return %s<%s>(frame, %s, RIN_PACKAGE "%s"%s);'
                    % (fn, ropts.get("kernel", n["result"]), call, n["result"], deleter))
    elif rt == "jobject":
        body.append("        return %s;" % call)  # a Java object CALL makes itself (an enum constant)
    else:
        row_error(n, "no result conversion for " + n["result"])
    owned, check = ("0" if "borrowed" in flags else "1"), ("0" if "nocheck" in flags else "1")
    frame_args = ', %s, %s' % (owned, check) if (owned, check) != ("1", "1") else ""
    fail = ZERO.get(rt, "nullptr")
    lines = [head % (rt, cls, name, ", ".join(args)),
             '    RinCallFrame frame(env, "%s", "%s"%s);' % (cls, name, frame_args), "    try {"]
    lines += body
    lines += ["    } catch (...) {", "        frame.raise_current();", "    }",
              "    return %s;" % fail if fail else "", "}", ""]
    return [l for l in lines if l != ""] + [""]


def write_rows(outdir):
    """rin_rows_<Class>.inc: the JNI functions of the class's rows, for its native file to include."""
    natives = read_natives()
    classes = read_classes()
    wrapped = {n["cls"] for n in natives if n["cls"] not in STATIC_ONLY}
    os.makedirs(outdir, exist_ok=True)
    # A class's rows go to rin_rows_<Class>.inc, those flagged in=PART to
    # rin_rows_<Class>_<PART>.inc (a class whose natives several files make).
    by_file = {"rin_rows_%s.inc" % n["cls"]: [] for n in natives}
    for n in natives:
        if n["call"]:
            part = [f[3:] for f in n["flags"] if f.startswith("in=")]
            by_file.setdefault("rin_rows_%s.inc" % "_".join([n["cls"]] + part), []).append(n)
    for name, rows in sorted(by_file.items()):
        lines = ["// Generated by interface/qvjava/gen_java.py from the rows of natives.list: do not edit.", ""]
        for n in rows:
            lines += row_function(n, classes, wrapped)
        text = "\n".join(lines)
        path = os.path.join(outdir, name)
        if not os.path.exists(path) or open(path).read() != text:
            with open(path, "w") as f:
                f.write(text)


def write_stubs(out, sources):
    built = set()
    for s in sources:
        built |= set(re.findall(r"\bJava_com_tallimar_rin_(\w+)\s*\(", open(s).read()))
    lines = ["// Generated by interface/qvjava/gen_java.py: the natives not built yet.",
             "#include <jni.h>", ""]
    stubs = [n for n in read_natives() if "%s_%s" % (n["cls"], n["name"]) not in built and not n["call"]]
    if stubs:
        # The helper only when a stub calls it (an unused one is a warning).
        lines += ["namespace {", "",
                  "void rin_not_built(JNIEnv* env, const char* name) {",
                  "    jclass cls = env->FindClass(\"java/lang/UnsupportedOperationException\");",
                  "    if (cls) {", "        env->ThrowNew(cls, name);", "        env->DeleteLocalRef(cls);", "    }",
                  "}", "", "}  // namespace", ""]
    for n in stubs:
        sym = "%s_%s" % (n["cls"], n["name"])
        rt = jni_type(n["result"])
        args = ["JNIEnv* env", "jclass" if n["static"] else "jobject"]
        args += [jni_type(t) for t, _ in n["params"]]
        ret = ZERO.get(rt, "nullptr")
        lines += ['extern "C" JNIEXPORT %s JNICALL Java_com_tallimar_rin_%s(%s) {' % (rt, sym, ", ".join(args)),
                  '    rin_not_built(env, "%s.%s: not built yet");' % (n["cls"], n["name"]),
                  "    return %s;" % ret if ret else "    return;", "}", ""]
    text = "\n".join(lines)
    if not os.path.exists(out) or open(out).read() != text:
        with open(out, "w") as f:
            f.write(text)


if __name__ == "__main__":
    if sys.argv[1] == "java":
        write_java(sys.argv[2])
    elif sys.argv[1] == "rows":
        write_rows(sys.argv[2])
        write_list(sys.argv[3])
    else:
        write_stubs(sys.argv[2], sys.argv[3:])
