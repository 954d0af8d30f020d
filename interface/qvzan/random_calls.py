"""A seeded random caller of the whole qvzan module, run as a script in a
directory of its own: python3 random_calls.py SEED CALLS SECONDS.

It builds small objects of every bound class, then makes CALLS calls (or
fewer, when SECONDS run out) of methods chosen from the module's own tables
(dir() of every type, the module functions, the constructors). Arguments
follow each method's usage text (its "?" answer) most of the time and are
wrong on purpose otherwise: live objects of the right type, deleted ones,
objects of other types, forged values, callbacks that delete random live
objects (and the object the call runs on), empty and huge strings, huge and
negative numbers. Every call must return or raise a Python exception; the
process must end normally (exit 0) with no sanitizer report.

It prints the number of calls made and of the exceptions raised by type.
"""
import collections
import contextlib
import enum
import faulthandler
import io
import os
import random
import re
import sys
import threading
import time

import qvzan
from qvzan import dast, tera

# Calls left out, each for a reason of its own:
SKIP = {
    # Unbounded by design: they write or measure as long as asked.
    "tera_random_file", "tera_mix_files", "AceTimer.calibrate",
    # Process-wide switches of the allocator checks and the trace output.
    "ace_set_array_mem_check", "ace_set_type_mem_check", "ace_alloc_init", "ace_alloc_debug",
    "ace_alloc_clean", "ace_alloc_warning", "ace_trace", "make_trace_threadsafe",
    # Reads files named by a pattern over the whole directory tree.
    "tgrep",
    # Owned by the work on results and combinations of another change.
    "DastResult.__getitem__", "DastCombination",
}

# The types whose empty pool starts a new round of objects.
REFILL = ["TeraEdit", "TeraAuto", "TeraMulti", "TeraWord", "TeraResult", "DastBase", "DastSession"]

WORDS = ["new york", "los angeles", "berlin", "bonn", "hauptstrasse", "mayer", "meyer", "walking"]
NUMBERS = [0, 1, 2, 3, 5, 100, 255, -1, 2**31, 2**70, -(2**70), 65536]


class Destroyer:
    """A reporter sink and alias item whose calls delete random live objects."""

    def __init__(self, run):
        self.run = run
        self.messages = 0

    def print_msg(self, text):
        self.messages += 1
        self.run.destroy_some()

    @property
    def to(self):
        self.run.destroy_some()
        return "berlin"

    @property
    def alias(self):
        self.run.destroy_some()
        return "berolina"

    penalty = 5


def destroying_code(*args):
    """The Python code of a transformation: deletes live objects, then codes."""
    if RUN is not None:
        RUN.destroy_some()
    return args[-1] if args else ""


RUN = None
# QV_RANDOM_TRACE=1 names every call before it is made (to find one that hangs).
TRACE = bool(os.environ.get("QV_RANDOM_TRACE"))
# QV_RANDOM_INSTANT=1 gives the base an instant extension and its session a
# Python query transformation (searches call Python under the instant lock).
INSTANT = bool(os.environ.get("QV_RANDOM_INSTANT"))


def put_file(path, text):
    """Writes a seed file as the library saves its own: into a new file that
    then replaces the old one. A random load may have mapped the old file
    (any path the calls name), and a file truncated under a live mapping
    ends the process with SIGBUS, as with any mapped file."""
    with open(path + ".new", "w") as f:
        f.write(text)
    os.replace(path + ".new", path)


class Run:
    def __init__(self, seed):
        self.rnd = random.Random(seed)
        # Callbacks may run on kernel threads in any order: their choices
        # come from a generator of their own, so the calls stay the same.
        self.callback_rnd = random.Random(seed + 1)
        # type name -> objects; a callback on a kernel thread may add a type
        # while the caller walks the pools, so walks take a copy of them
        self.live = collections.defaultdict(list)
        self.dead = []  # objects whose delete returned
        self.current = []  # the receiver and the arguments of the running call
        self.armed = False  # callbacks delete objects only once the objects are built
        self.outcomes = collections.Counter()
        self.types = {}
        for module in (qvzan, tera, dast):
            for name in dir(module):
                value = getattr(module, name)
                if isinstance(value, type) and value.__module__ in ("qvzan", "tera", "dast"):
                    if not issubclass(value, (enum.Enum, tuple)):
                        self.types[name] = value
        self.functions = [(qvzan, n) for n in dir(qvzan)
                          if not n.startswith("_") and callable(getattr(qvzan, n))
                          and n not in self.types and not isinstance(getattr(qvzan, n), type) and n not in SKIP]
        self.enums = {n: getattr(m, n) for m in (tera, dast) for n in dir(m)
                      if isinstance(getattr(m, n), type) and issubclass(getattr(m, n), enum.IntEnum)}
        self.usage_cache = {}

    # Objects ---------------------------------------------------------------

    def keep(self, value):
        name = type(value).__name__
        if name in self.types and len(self.live[name]) < 12:
            self.live[name].append(value)

    def any_live(self):
        # Copies: the other thread may empty a pool between the choices.
        pools = [list(p) for p in list(self.live.values()) if p]
        pools = [p for p in pools if p]
        return self.rnd.choice(self.rnd.choice(pools)) if pools else None

    def destroy_some(self):
        """From a callback: deletes a random live object, now and then the one
        the running call was made on. Refusals are expected."""
        rnd = self.callback_rnd
        if not self.armed or rnd.random() < 0.5:
            return
        pools = [list(p) for p in list(self.live.values()) if p]
        pools = [p for p in pools if p]
        in_use = [o for o in self.current if o is not None]
        target = rnd.choice(in_use) if in_use and rnd.random() < 0.5 else \
            rnd.choice(rnd.choice(pools)) if pools else None
        for name in ("delete", "__exit__"):
            if hasattr(target, name):
                try:
                    getattr(target, name)(*([None] * 3 if name == "__exit__" else []))
                    self.dead.append(target)
                except Exception as e:
                    self.outcomes["callback " + type(e).__name__] += 1
                return

    def seed_objects(self, d):
        """Small objects of every bound class, built the ordinary way (the
        base's files in directory d)."""
        config = tera.TeraMapConfig()
        cfg = config.compile()
        for o in (config, cfg, tera.TeraMap.get_debug_map()):
            self.keep(o)
        words = ["berlin", "bonn", "hamburg", "walking", "mayer", "meyer"]
        put_file("words.tera", "".join("%x\t%s\n" % (i + 1, w) for i, w in enumerate(words)))
        put_file("multi.txt", "new york\nlos angeles\nsan diego\n")
        put_file("skip.txt", "new\n")
        edit = tera.TeraEdit.from_list(words, cfg)
        auto = tera.TeraAuto.from_list(words, cfg)
        multi = tera.TeraMulti.from_list(["new york", "los angeles"], cfg)
        index = tera.TeraIndex()
        index.list_make(list(words))
        for o in (edit, auto, multi, index, tera.TeraWord("berlin", cfg), tera.TeraWords(words, cfg),
                  tera.TeraMulti(cfg), tera.TeraEdit(cfg), tera.TeraRescale.create_shape(tera.RescaleShape.FILTER, 100),
                  tera.TeraScanGraph(3, "a b"), auto.scan("bonn berlin", min_value=50), dast.DareMultiQuery(3),
                  dast.DastBaseMethod.create_base_method("edit"), tera.TeraResult("q", 100, 10, 70)):
            self.keep(o)
        for o in (edit.recall("berlni"), auto.recall("bonn"), multi.recall("york new")):
            self.keep(o)
            g = o.get_first_group()
            if g is not None:
                self.keep(g)
                c = g.get_first_cand()
                if c is not None:
                    self.keep(c)
        for o in (edit.get_tera_map(), multi.get_tera_map()):
            self.keep(o)
        for spec in ("STEM_EN", "__main__.destroying_code"):
            t = tera.TeraTransform.factory(spec)
            if t is not None:
                self.keep(t)
        self.keep(qvzan.AceReporter.factory(Destroyer(self)))
        self.keep(tera.TeraMultiAlias(cfg, "multi.txt", "aliases.txt"))
        # A base and what comes from it.
        fields = ["name", "street"]
        rows = [("Mayer", "Hauptstrasse"), ("Meyer", "Bahnhofweg"), ("Huber", "Lindenallee")]
        put_file("data.txt", "".join("\t".join(r) + "\n" for r in rows))
        os.makedirs(d, exist_ok=True)
        b = dast.DastBase(fields, access_dir=d)
        for field in fields:
            b.assign(field, "advanced|changing|full|original")
            b.configure_term(field, tera.TeraMap.get_debug_map())
        b.make("data.txt")  # access files in d
        b.make_all_access()
        self.keep(b)
        if INSTANT:
            b.load_instant_extension(os.path.abspath(os.path.join(d, "instant")))
        s = dast.DastSession(b, INSTANT)
        s.add_session_field("name", "name")
        s.add_session_field("street", "street")
        s.create_default_combination()
        if INSTANT:
            s.set_query_transform("name", "__main__.destroying_code")
        self.keep(s)
        r = s.search(["Mayer", "Hauptstrase"], [dast.CallMode.APPROX] * 2)
        self.keep(r)
        if r.get_num_suggs():
            self.keep(r.get_sugg(0))
        m = dast.DastSessionManager()
        self.keep(m)
        m.configure_template(b, "t", "FIELDS\t{\n\tname\t{\n\t\tBUILD_FIELD\tname\n\t}\n}\n"
                                     "COMBINATIONS\t{\n\tone\t{\n\t\tFIXED_CONFIG\t{\n\t\t\tLOGIC\t(name)\n"
                                     "\t\t}\n\t}\n}\n")
        self.keep(m.get_session(m.create_session("t", 0)))
        # Everything that hands out more objects: a round of calls without
        # arguments on what is there, keeping the objects they give.
        for name in list(self.live):
            for o in list(self.live[name]):
                for attr in dir(o):
                    if attr.startswith("get_") and self.rnd.random() < 0.5:
                        try:
                            self.keep(getattr(o, attr)())
                        except Exception:
                            pass

    # Arguments ------------------------------------------------------------------

    def usage(self, key, doc, constructor=None):
        """The parameters of a call from its usage text (a method's doc; for a
        constructor, what it prints for "?"): [(name, type, keyword)]."""
        if key in self.usage_cache:
            return self.usage_cache[key]
        text = doc or ""
        if constructor is not None:
            with contextlib.redirect_stdout(io.StringIO()) as out:
                try:
                    constructor("?")
                except Exception:
                    pass
            text = out.getvalue()
        params = []
        for line in text.split("\n")[1:]:
            m = re.match(r"^\d+\. (\w+) \(([^,)]+)", line)
            if m:
                params.append((m.group(1), m.group(2), False))
                continue
            m = re.match(r"^   (\w+)= \(([^,)]+)", line)
            if m:
                params.append((m.group(1), m.group(2), True))
        self.usage_cache[key] = params
        return params

    def string(self):
        r = self.rnd.random()
        if r < 0.35:
            return self.rnd.choice(WORDS + ["words.tera", "multi.txt", "skip.txt", "data.txt", "out.qv", "missing.txt"])
        if r < 0.45:
            return ""
        if r < 0.5:
            return "x" * self.rnd.choice([4096, 20000])  # longer: test_tera_auto.py
        if r < 0.55:
            return "a\0b"
        if r < 0.6:
            return "\udcff"
        if r < 0.7:
            return "STEM_EN" if r < 0.65 else "__main__.destroying_code"
        if r < 0.8:
            return "%s%n%x"
        return "".join(self.rnd.choice("abc |\t\u00e9\u4e2d*?") for _ in range(self.rnd.randint(1, 30)))

    def number(self):
        return self.rnd.choice(NUMBERS) if self.rnd.random() < 0.4 else self.rnd.randint(0, 10)

    def wrong(self):
        """Any value of a wrong kind."""
        r = self.rnd.random()
        if r < 0.25 and self.dead:
            return self.rnd.choice(self.dead)
        if r < 0.5:
            live = self.any_live()
            if live is not None:
                return live
        return self.rnd.choice([None, True, object(), 1.5, b"bytes", {}, [], [None], [1, "a"],
                                self.number(), self.string(), Destroyer(self), [Destroyer(self)],
                                lambda *a: self.destroy_some()])

    def value(self, kind):
        if self.rnd.random() < 0.15:
            return self.wrong()
        if kind == "str":
            return self.string()
        if kind in ("int", "long", "unsigned"):
            return self.number()
        if kind == "bool":
            return self.rnd.choice([True, False])
        if kind in ("double", "float"):
            return self.rnd.choice([0.0, 0.5, -1.0, 1e300, float("nan")])
        if kind.startswith("list[str"):
            return [self.string() for _ in range(self.rnd.randint(0, 4))]
        if kind.startswith("list[int"):
            return [self.number() for _ in range(self.rnd.randint(0, 4))]
        if kind in self.enums:
            return self.rnd.choice(list(self.enums[kind]))
        if kind in self.types:
            pool = self.live.get(kind)
            if pool and self.rnd.random() < 0.85:
                return self.rnd.choice(pool)
            return self.wrong()
        # "Python object" and the rest: callbacks, aliases, modes, lists.
        return self.rnd.choice([Destroyer(self), [Destroyer(self), Destroyer(self)], None,
                                [dast.CallMode.APPROX] * 2, self.any_live(), self.wrong()])

    def arguments(self, params):
        """Values for the parameters: the positional ones in order (now and
        then fewer, or one too many), some of the keyword ones."""
        positional = [kind for _, kind, keyword in params if not keyword]
        count = len(positional) if self.rnd.random() < 0.7 else self.rnd.randint(0, len(positional))
        args = [self.value(kind) for kind in positional[:count]]
        kwargs = {name: self.value(kind) for name, kind, keyword in params if keyword and self.rnd.random() < 0.4}
        if self.rnd.random() < 0.05:
            args.append(self.wrong())
        return args, kwargs

    # Calls ------------------------------------------------------------------------

    def pick(self):
        """(call, key, doc, constructor, receiver): a method on a receiver, a
        static or class method, a constructor or a module function."""
        r = self.rnd.random()
        if r < 0.08:
            module, name = self.rnd.choice(self.functions)
            f = getattr(module, name)
            return f, name, f.__doc__, None, None
        type_name = self.rnd.choice(sorted(self.types))
        if type_name in SKIP:
            return None
        cls = self.types[type_name]
        if r < 0.14:
            return cls, type_name, None, cls, None
        names = [n for n in dir(cls) if (not n.startswith("_") or n in ("__enter__", "__exit__"))
                 and callable(getattr(cls, n, None))]
        if not names:
            return None
        name = self.rnd.choice(names)
        key = type_name + "." + name
        if key in SKIP:
            return None
        attr = getattr(cls, name)
        if type(cls.__dict__.get(name)).__name__ != "method_descriptor":
            return attr, key, attr.__doc__, None, None  # a static or class method
        # A copy: the other thread and the callbacks remove objects meanwhile.
        pool = list(self.live.get(type_name) or [])
        dead = [o for o in self.dead if type(o) is cls]
        roll = self.rnd.random()
        if pool and roll < 0.8:
            receiver = self.rnd.choice(pool)
        elif dead and roll < 0.9:
            receiver = self.rnd.choice(dead)
        elif roll < 0.97:
            return None  # none of this type: mostly spend the call elsewhere
        else:
            receiver = self.wrong()
        return (lambda *a, **k: attr(receiver, *a, **k)), key, attr.__doc__, None, receiver

    def call_one(self):
        picked = self.pick()
        if picked is None:
            return False
        call, key, doc, constructor, receiver = picked
        params = self.usage(key, doc, constructor)
        args, kwargs = self.arguments(params)
        if TRACE:
            print("call %s %s" % (key, [len(a) if isinstance(a, str) else type(a).__name__ for a in args]),
                  file=sys.stderr, flush=True)
        self.current = [receiver, *args, *kwargs.values()]
        try:
            result = call(*args, **kwargs)
            self.outcomes["returned"] += 1
            self.keep(result)
            if key.endswith(".delete") and receiver is not None:
                self.dead.append(receiver)
                for pool in list(self.live.values()):
                    if receiver in pool:
                        pool.remove(receiver)
        except Exception as e:
            self.outcomes[type(e).__name__] += 1
        finally:
            self.current = []
        return True


def main():
    global RUN
    seed, calls, seconds = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
    faulthandler.enable()
    # A call that hangs ends the run with the stacks of every thread.
    faulthandler.dump_traceback_later(seconds + 120, exit=True)
    RUN = Run(seed)
    RUN.seed_objects("base0")
    RUN.armed = True
    start = time.monotonic()
    end = start + seconds
    made = 0
    # A second thread calls on the same objects meanwhile (its own choices;
    # what it does depends on timing, so it only adds to a seed's calls).
    # QV_RANDOM_THREADS=N runs N such threads.
    others = []
    for k in range(max(1, int(os.environ.get("QV_RANDOM_THREADS", "1")))):
        other = Run(seed + 2 + k)
        other.live, other.dead, other.armed = RUN.live, RUN.dead, True
        others.append(other)
    stop = threading.Event()

    def work(other):
        for _ in range(calls // 4):
            if stop.is_set():
                break
            other.call_one()

    workers = [threading.Thread(target=work, args=(o,)) for o in others]
    for worker in workers:
        worker.start()
    while made < calls and time.monotonic() < end:
        if RUN.call_one():
            made += 1
            # Deletes empty the pools: now and then a new round of objects.
            if made % 250 == 0 and any(not RUN.live[n] for n in REFILL):
                RUN.armed = False
                try:
                    RUN.seed_objects("base%d" % made)
                except Exception as e:
                    RUN.outcomes["refill " + type(e).__name__] += 1
                RUN.armed = True
    stop.set()
    for worker, other in zip(workers, others):
        worker.join()
        RUN.outcomes.update(other.outcomes)
    print("seed %d: %d calls in %.1f s, %s" % (seed, made, time.monotonic() - start, dict(RUN.outcomes)),
          file=sys.stderr, flush=True)


if __name__ == "__main__":
    main()
