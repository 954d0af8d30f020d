"""Writes the C++ rows of a table of Python methods (a NAME.rows file beside
NAME.cpp) as NAME_rows.inc, which NAME.cpp includes at the end of its
anonymous namespace, after the functions and kinds its rows name.

usage: gen_rows.py NAME.rows OUTPUT.inc

A table is a list of blocks; a block starts with a line in brackets and
holds rows. Lines starting with '#' are comments.

    [TeraEdit]                     the methods of TeraEdit, registered in row order
    [DastBase self=zan_row_self<DastBase> before=refuse_busy]
                                   with the self check and the check ahead of the frame
                                   (zan_register_rows)
    [module qvzan]                 the functions of the module qvzan
    [DastResource table=NAME]      only defines the array NAME; the source registers it

A row starts in the first column:

    [FLAG ...] NAME -> RESULT = CALL
        "first line of the usage text\\n"
        "its next line"
        PARAM: KIND ["description" [WHAT]] [= VALUE]
        note "the one-line doc of a call whose usage text has none"

FLAGs are static, class, unchecked, lent, any_self, item, strict, init_first
(ZAN_STATIC ...). RESULT is the stubs' type of the result. CALL is a
function `PyObject* f(ZanArgs& a, ZanIn& in)` of the source, an expression
(the call returns it) or a block `{ ...; return ...; }`, over the frame `a`
and the values `in` (in[i] is parameter i); it may go on over the next lines
while its brackets are open. The usage text is the row's string literals as
C++ writes them, joined (no line: none). A parameter's KIND is a kind
function (ZK_STR, ...); WHAT names the binding type or IntEnum ("TeraMap"), or
gives the default of an optional str; VALUE is the default of an int, bool or
enum. A row named __init__ is the type's constructor (zan_register_init). A
line starting with ZAN_ is one of the frame's shared rows (ZAN_DELETE_ROW("T"),
ZAN_WITH_ROWS), as it is.
"""
import re
import sys

FLAGS = {"static": "ZAN_STATIC", "class": "ZAN_CLASS", "unchecked": "ZAN_UNCHECKED", "lent": "ZAN_LENT",
         "any_self": "ZAN_ANY_SELF", "item": "ZAN_ITEM", "strict": "ZAN_STRICT", "init_first": "ZAN_INIT_FIRST"}
STRING = r'"(?:[^"\\]|\\.)*"'
FUNCTION = re.compile(r"^[A-Za-z_]\w*(<[\w:, ]*>)?$")
PARAM = re.compile(r"^(\w+): (\w+)(.*)$")


class TableError(Exception):
    pass


def depth(text):
    """How many brackets text leaves open (string literals skipped)."""
    text = re.sub(STRING, '""', re.sub(r"'(?:[^'\\]|\\.)*'", "''", text))
    return sum(text.count(c) for c in "([{") - sum(text.count(c) for c in ")]}")


def call_code(call):
    if FUNCTION.match(call):
        return call
    if call.startswith("{"):
        if not call.endswith("}"):
            raise TableError("a block call ends with '}'")
        return "ZAN_DO(%s)" % call[1:-1].strip().rstrip(";")
    return "ZAN_DO(return %s)" % call


def param_code(line):
    m = PARAM.match(line)
    if not m:
        raise TableError("a parameter is NAME: KIND ...: %s" % line)
    name, kind, rest = m.groups()
    value = None
    v = re.search(r'\s=\s*([^"=]+?)\s*$', rest)
    if v:
        value, rest = v.group(1), rest[:v.start()]
    words = re.findall(STRING + r"|\S+", rest)
    if len(words) > 2:
        raise TableError("a parameter has a description and a WHAT at most: %s" % line)
    fields = [kind, '"%s"' % name]
    for i, w in enumerate(words):
        if i == 1 and not w.startswith('"') and w != "nullptr":
            w = '"%s"' % w  # a bare WHAT names a type
        elif not w.startswith('"') and w != "nullptr":
            raise TableError("a description is a string or nullptr: %s" % line)
        fields.append(w)
    if value is not None:
        fields += ["nullptr"] * (4 - len(fields)) + [value]
    return "{%s}" % ", ".join(fields)


class Row:
    def __init__(self, head):
        m = re.match(r"^((?:\w+ )*)(\w+) -> (.+?) = (.*)$", head)
        if not m:
            raise TableError("a row is [FLAG ...] NAME -> RESULT = CALL: %s" % head)
        flags, self.name, self.result, self.call = m.groups()
        try:
            self.flags = [FLAGS[f] for f in flags.split()]
        except KeyError as e:
            raise TableError("unknown flag %s" % e) from None
        self.doc, self.params, self.note = [], [], None

    def add(self, line):
        if depth(self.call) > 0:
            self.call += " " + line
        elif line.startswith('"'):
            if self.params:
                raise TableError("the usage text comes before the parameters")
            self.doc.append(line)
        elif line.startswith("note "):
            if self.note is not None:
                raise TableError("a second note of %s" % self.name)
            self.note = line[5:].strip()
        else:
            self.params.append(param_code(line))

    def code(self):
        fields = ['"%s"' % self.name, '"%s"' % self.result, " ".join(self.doc) if self.doc else "nullptr",
                  "{%s}" % ", ".join(self.params), call_code(self.call)]
        # The flags and the note only when given (ZanRow's defaults otherwise).
        if self.flags or self.note:
            fields.append(" | ".join(self.flags) or "0")
        if self.note:
            fields.append(self.note)
        return "{%s}" % ", ".join(fields)


class Block:
    OPTIONS = ("self", "before", "table")

    def __init__(self, head):
        words = head.split()
        if not words or (words[0] == "module" and len(words) < 2):
            raise TableError("a block names its type, or module and the module's name")
        self.module = words[0] == "module"
        self.type = words[1] if self.module else words[0]
        self.options = {}
        for w in words[2 if self.module else 1:]:
            key, eq, value = w.partition("=")
            if not eq or key not in self.OPTIONS or not value:
                raise TableError("a block option is one of %s=VALUE, not '%s'" % ("=, ".join(self.OPTIONS), w))
            if key in self.options:
                raise TableError("the block option %s is given twice" % key)
            self.options[key] = value
        self.rows, self.init, self.names = [], None, set()

    def add(self, row):
        if isinstance(row, Row):
            if row.name in self.names:
                raise TableError("a second row %s in the block of %s" % (row.name, self.type))
            self.names.add(row.name)
        if isinstance(row, Row) and row.name == "__init__" and not self.module:
            self.init = row
        else:
            self.rows.append(row)


def read(path):
    blocks, row = [], None
    for number, raw in enumerate(open(path, encoding="utf-8"), 1):
        line = raw.rstrip("\n")
        try:
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            if line[0].isspace():
                if row is None:
                    raise TableError("an indented line outside a row")
                row.add(line.strip())
                continue
            if row is not None and depth(row.call) > 0:
                raise TableError("the call of %s leaves a bracket open" % row.name)
            row = None
            if line.startswith("["):
                if not line.endswith("]"):
                    raise TableError("a block line ends with ']'")
                blocks.append(Block(line[1:-1]))
            elif not blocks:
                raise TableError("a row before the first block")
            elif line.startswith("ZAN_"):
                blocks[-1].add(line)
            else:
                row = Row(line)
                blocks[-1].add(row)
        except TableError as e:
            sys.exit("%s:%d: %s" % (path, number, e))
    if row is not None and depth(row.call) > 0:
        sys.exit("%s: the call of %s leaves a bracket open" % (path, row.name))
    return blocks


def write(blocks, source, out):
    lines = ["// Generated by gen_rows.py from %s: edit the table, not this file." % source, "// clang-format off"]
    # The names begin with the table's own (NAME of NAME.rows): the module's
    # files are compiled in batches, where another table's names are in scope.
    stem = source.split(".", 1)[0]
    for n, b in enumerate(blocks):
        if b.init:
            lines.append("const ZanRow %s_init_%d = %s;" % (stem, n, b.init.code()))
            lines.append('const int %s_initialised_%d = zan_register_init("%s", %s_init_%d);' % (
                stem, n, b.type, stem, n))
        if not b.rows:
            continue
        table = b.options.get("table", "%s_rows_%d" % (stem, n))
        lines.append("const ZanRow %s[] = {" % table)
        lines += ["    %s," % (r if isinstance(r, str) else r.code()) for r in b.rows]
        lines.append("};")
        if "table" in b.options:
            continue
        if b.module:
            reg = 'zan_register_module_rows(zan_module_%s(), "%s", %s)' % (b.type, b.type, table)
        else:
            reg = 'zan_register_rows("%s", %s, nullptr, %s, %s)' % (
                b.type, table, b.options.get("self", "nullptr"), b.options.get("before", "nullptr"))
        lines.append("const int %s_registered_%d = %s;" % (stem, n, reg))
    lines.append("// clang-format on")
    text = "\n".join(lines) + "\n"
    try:
        if open(out, encoding="utf-8").read() == text:
            return
    except OSError:
        pass
    with open(out, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    write(read(sys.argv[1]), sys.argv[1].rsplit("/", 1)[-1], sys.argv[2])
