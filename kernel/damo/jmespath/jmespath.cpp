// The JMESPath compiler (a lexer and a Pratt parser into a tree of nodes) and
// the tree's evaluation. The functions are in jmespath_functions.cpp.
#include "damo/jmespath/jmespath.h"

#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "damo/jmespath/jmespath_node.h"

namespace {

using Json = DamoJson_t;

// ---- Lexer ----

enum class Tok {
    End,
    Identifier,        // plain identifier
    QuotedIdentifier,  // "..."
    RawString,         // '...'
    Literal,           // `...`
    Number,
    Dot,
    Star,
    Flatten,  // []
    Filter,   // [?
    LBracket,
    RBracket,
    LBrace,
    RBrace,
    LParen,
    RParen,
    Comma,
    Colon,
    Pipe,
    Or,
    And,
    Not,
    Current,
    ExpRef,
    Eq,
    Ne,
    Lt,
    Le,
    Gt,
    Ge,
};

// A token owns its strings and does not refer to the lexer's text. Only what its kind calls for is
// filled: text for the two kinds of identifiers, value for raw strings and literals, number for
// Number. pos is a byte offset from 0.
struct Token {
    Tok kind;
    std::string text;  // identifier name, string value, literal source
    Json value;        // literal and raw-string values
    long long number = 0;
    size_t pos = 0;
};

[[noreturn]] void syntax(const std::string& message, size_t pos) {
    throw DamoJmesPathError("syntax", message + " at column " + std::to_string(pos));
}

bool ident_start(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool ident_char(char c) {
    return ident_start(c) || (c >= '0' && c <= '9');
}

// The position of the first byte that does not belong to a well-formed UTF-8
// sequence (no overlong forms, surrogates or code points above U+10FFFF);
// npos for valid text.
size_t invalid_utf8(std::string_view s) {
    // Each turn handles one sequence: n is the number of continuation bytes and cp collects the
    // code point. C3 A4 gives n = 1 and cp = (3 << 6) | 0x24 = 228. Starting the two-byte range at
    // C2 already excludes its overlong forms; the longer sequences need the test on cp below.
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n;
        unsigned cp;
        if (c < 0x80) {
            i++;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            cp = c & 0x07;
        } else {
            return i;
        }
        for (size_t k = 1; k <= n; k++) {
            if (i + k >= s.size()) return i;
            const unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return i;
            cp = (cp << 6) | (d & 0x3F);
        }
        // E0 80 80 decodes to 0, below 0x800, and is refused as overlong; F4 90 80 80 gives
        // 0x110000 and is refused as too high. The position returned is that of the lead byte.
        if ((n == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
            (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return i;
        i += n + 1;
    }
    return std::string_view::npos;
}

// Turns the expression into tokens in one pass with a single position i, which the helpers for
// quoted text also move. The text is viewed and not copied, so it must outlive run(). An object
// serves for one run(), because i is not reset.
class Lexer {
  public:
    explicit Lexer(std::string_view s) : s(s) {}

    std::vector<Token> run() {
        // Checked once for the whole text, because raw strings are copied without passing through
        // the JSON parser and would carry bad bytes into the results.
        if (const size_t bad = invalid_utf8(s); bad != std::string_view::npos) syntax("Invalid UTF-8", bad);
        std::vector<Token> out;
        for (;;) {
            while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) i++;
            Token t;
            t.pos = i;
            if (i >= s.size()) {
                t.kind = Tok::End;
                out.push_back(std::move(t));
                return out;
            }
            const char c = s[i];
            if (ident_start(c)) {
                const size_t b = i;
                while (i < s.size() && ident_char(s[i])) i++;
                t.kind = Tok::Identifier;
                t.text = std::string(s.substr(b, i - b));
            } else if (c == '-' || (c >= '0' && c <= '9')) {
                const size_t b = i;
                if (c == '-') i++;
                if (i >= s.size() || s[i] < '0' || s[i] > '9') syntax("A digit must follow '-'", b);
                while (i < s.size() && s[i] >= '0' && s[i] <= '9') i++;
                t.kind = Tok::Number;
                // strtoll() needs a terminated string, which a view does not give. errno is
                // cleared first because a successful call leaves an older ERANGE in place, and
                // that would refuse a valid number.
                const std::string digits(s.substr(b, i - b));
                errno = 0;
                t.number = std::strtoll(digits.c_str(), nullptr, 10);
                if (errno == ERANGE) syntax("Number out of range", b);
            } else if (c == '"') {
                t.kind = Tok::QuotedIdentifier;
                t.text = quoted();
            } else if (c == '\'') {
                t.kind = Tok::RawString;
                t.value = raw_string();
            } else if (c == '`') {
                t.kind = Tok::Literal;
                t.value = literal();
            } else {
                i++;
                // Lookahead for the two-character tokens; the 0 at the end of the text matches
                // none of them. Both characters must be adjacent: "[]" is Flatten, while "[ ]"
                // gives LBracket and RBracket, which the parser refuses.
                const char n = i < s.size() ? s[i] : 0;
                switch (c) {
                    case '.':
                        t.kind = Tok::Dot;
                        break;
                    case '*':
                        t.kind = Tok::Star;
                        break;
                    case ']':
                        t.kind = Tok::RBracket;
                        break;
                    case '{':
                        t.kind = Tok::LBrace;
                        break;
                    case '}':
                        t.kind = Tok::RBrace;
                        break;
                    case '(':
                        t.kind = Tok::LParen;
                        break;
                    case ')':
                        t.kind = Tok::RParen;
                        break;
                    case ',':
                        t.kind = Tok::Comma;
                        break;
                    case ':':
                        t.kind = Tok::Colon;
                        break;
                    case '@':
                        t.kind = Tok::Current;
                        break;
                    case '[':
                        if (n == ']') {
                            t.kind = Tok::Flatten;
                            i++;
                        } else if (n == '?') {
                            t.kind = Tok::Filter;
                            i++;
                        } else {
                            t.kind = Tok::LBracket;
                        }
                        break;
                    case '|':
                        t.kind = n == '|' ? Tok::Or : Tok::Pipe;
                        if (n == '|') i++;
                        break;
                    case '&':
                        t.kind = n == '&' ? Tok::And : Tok::ExpRef;
                        if (n == '&') i++;
                        break;
                    case '!':
                        t.kind = n == '=' ? Tok::Ne : Tok::Not;
                        if (n == '=') i++;
                        break;
                    case '<':
                        t.kind = n == '=' ? Tok::Le : Tok::Lt;
                        if (n == '=') i++;
                        break;
                    case '>':
                        t.kind = n == '=' ? Tok::Ge : Tok::Gt;
                        if (n == '=') i++;
                        break;
                    case '=':
                        if (n != '=') syntax("Unknown token '='; did you mean '=='", t.pos);
                        t.kind = Tok::Eq;
                        i++;
                        break;
                    default:
                        syntax("Unknown character", t.pos);
                }
            }
            out.push_back(std::move(t));
        }
    }

  private:
    // The text between the delimiter at i and its closing partner (a
    // backslash escapes the delimiter); i moves past the closing one.
    std::string delimited(char d) {
        const size_t b = i++;
        std::string body;
        while (i < s.size() && s[i] != d) {
            // The backslash stays in the body, because the three callers decode escapes
            // differently. Taking the character after it unseen keeps an escaped delimiter from
            // ending the text, and lets a delimiter after two backslashes still close it.
            if (s[i] == '\\' && i + 1 < s.size()) body += s[i++];
            body += s[i++];
        }
        if (i >= s.size()) syntax("Unterminated text", b);
        i++;
        return body;
    }

    // A quoted identifier: a JSON string.
    std::string quoted() {
        const size_t b = i;
        const std::string body = delimited('"');
        try {
            const Json v = Json::parse("\"" + body + "\"");
            return v.get<std::string>();
        } catch (const nlohmann::json::exception&) {
            syntax("Invalid quoted identifier", b);
        }
    }

    // A raw string: only "\'" is an escape.
    Json raw_string() {
        const std::string body = delimited('\'');
        std::string v;
        for (size_t k = 0; k < body.size(); k++) {
            // 'it\'s' yields it's, while other backslashes stay: 'a\n' is the three characters a,
            // backslash and n.
            if (body[k] == '\\' && k + 1 < body.size() && body[k + 1] == '\'') k++;
            v += body[k];
        }
        return Json(v);
    }

    // A JSON literal ("\`" stands for a backquote); a text that is no JSON
    // is taken as a string, as older expressions wrote string literals.
    Json literal() {
        const size_t b = i;
        const std::string body = delimited('`');
        std::string v;
        for (size_t k = 0; k < body.size(); k++) {
            if (body[k] == '\\' && k + 1 < body.size() && body[k + 1] == '`') k++;
            v += body[k];
        }
        // The depth test comes before parsing, so no value deeper than the limit is built. It also
        // applies to text that will turn out not to be JSON.
        if (damo_json_too_deep(v, DamoJmesPath::kMaxDepth)) syntax("Literal nested too deeply", b);
        try {
            return Json::parse(v);
        } catch (const nlohmann::json::exception&) {
        }
        // Reached only when the first parse failed. Blanks around the text are dropped before it
        // is put in quotes, so a literal of foo between blanks gives the string foo. Text with an
        // unescaped double quote inside fails again and is a syntax error.
        size_t f = 0, e = v.size();
        while (f < e && (v[f] == ' ' || v[f] == '\t' || v[f] == '\n' || v[f] == '\r')) f++;
        while (e > f && (v[e - 1] == ' ' || v[e - 1] == '\t' || v[e - 1] == '\n' || v[e - 1] == '\r')) e--;
        try {
            return Json::parse("\"" + v.substr(f, e - f) + "\"");
        } catch (const nlohmann::json::exception&) {
            syntax("Invalid JSON literal", b);
        }
    }

    std::string_view s;
    size_t i = 0;
};

// ---- Parser ----

int binding_power(Tok t) {
    // How strongly a token binds to the expression on its left; expression() goes on only while
    // this is above its own bp. In "a || b && c" the right side of || is parsed with 2 and && has
    // 3, so it becomes "a || (b && c)". Tokens with 0, such as a closing parenthesis, a comma or
    // End, stop the loop at any level.
    switch (t) {
        case Tok::Pipe:
            return 1;
        case Tok::Or:
            return 2;
        case Tok::And:
            return 3;
        case Tok::Eq:
        case Tok::Ne:
        case Tok::Lt:
        case Tok::Le:
        case Tok::Gt:
        case Tok::Ge:
            return 5;
        // Being below kProjectionStop, a "[]" ends the projection before it and flattens that
        // projection's whole result: "a[*].b[]" flattens the list of all b.
        case Tok::Flatten:
            return 9;
        case Tok::Star:
            return 20;
        case Tok::Filter:
            return 21;
        case Tok::Dot:
            return 40;
        case Tok::Not:
            return 45;
        case Tok::LBrace:
            return 50;
        case Tok::LBracket:
            return 55;
        case Tok::LParen:
            return 60;
        default:
            return 0;
    }
}

// Tokens below this binding power end a projection's right-hand side.
constexpr int kProjectionStop = 10;

using NodePtr = std::unique_ptr<DamoJmesNode>;

NodePtr make(JmesKind kind) {
    auto n = std::make_unique<DamoJmesNode>();
    n->kind = kind;
    return n;
}

// Makes child the next child of n; a tree higher than the bound is refused
// while it is built, so neither its evaluation nor its destruction can
// exhaust the stack.
void add(DamoJmesNode& n, NodePtr child) {
    // A chain such as "a.b.c" is built by the loop in expression(), which makes the tree one level
    // higher per step without deeper parser recursion. The depth counter in Parser does not see
    // that growth, so this bound has to catch it.
    if (child->height + 1 > n.height) n.height = child->height + 1;
    if (n.height > DamoJmesPath::kMaxDepth) throw DamoJmesPathError("syntax", "Expression nested too deeply");
    n.children.push_back(std::move(child));
}

NodePtr make(JmesKind kind, NodePtr a, NodePtr b = nullptr) {
    auto n = make(kind);
    add(*n, std::move(a));
    if (b) add(*n, std::move(b));
    return n;
}

// A Pratt parser: nud() reads what can start an expression, led() extends a finished left side,
// and expression() joins the two by binding power. k is the next token to read. The list must end
// with Tok::End, since error reports read t[k] without a bounds check. An object serves for one
// run(): literal values are moved out of the tokens and k is not reset.
class Parser {
  public:
    explicit Parser(std::vector<Token> tokens) : t(std::move(tokens)) {}

    NodePtr run() {
        NodePtr n = expression(0);
        if (peek() != Tok::End) syntax("Unexpected token after the expression", t[k].pos);
        return n;
    }

  private:
    Tok peek(size_t ahead = 0) const { return k + ahead < t.size() ? t[k + ahead].kind : Tok::End; }
    void expect(Tok kind, const char* what) {
        if (peek() != kind) syntax(std::string("Expected ") + what, t[k].pos);
        k++;
    }

    // Parses as much as binds tighter than bp. The comparison is strict, so equal operators group
    // to the left: the right side of the first | in "a | b | c" stops at the second one. depth
    // counts the open calls to bound the recursion; it is not restored on a throw, which ends the
    // parse anyway.
    NodePtr expression(int bp) {
        if (++depth > DamoJmesPath::kMaxDepth) syntax("Expression nested too deeply", t[k].pos);
        NodePtr left = nud();
        while (bp < binding_power(peek())) left = led(std::move(left));
        depth--;
        return left;
    }

    NodePtr nud() {
        Token& tok = t[k];
        k++;
        switch (tok.kind) {
            case Tok::Literal:
            case Tok::RawString: {
                auto n = make(JmesKind::Literal);
                n->value = std::move(tok.value);
                return n;
            }
            case Tok::Identifier: {
                auto n = make(JmesKind::Field);
                n->name = tok.text;
                return n;
            }
            case Tok::QuotedIdentifier: {
                // Refused here, because call() sees only a Field node and could no longer tell a
                // quoted name from a plain one.
                if (peek() == Tok::LParen) syntax("A quoted identifier cannot name a function", tok.pos);
                auto n = make(JmesKind::Field);
                n->name = tok.text;
                return n;
            }
            case Tok::Star:
                return make(JmesKind::ValueProjection, make(JmesKind::Identity), rhs(20));
            case Tok::Filter:
                return filter(make(JmesKind::Identity));
            case Tok::LBrace:
                return hash();
            case Tok::LParen: {
                NodePtr n = expression(0);
                expect(Tok::RParen, "')'");
                return n;
            }
            case Tok::Flatten:
                return make(JmesKind::Projection, make(JmesKind::Flatten, make(JmesKind::Identity)), rhs(9));
            case Tok::Not:
                return make(JmesKind::Not, expression(45));
            case Tok::LBracket:
                // At the start of an expression a bracket opens an index, a slice, "[*]" or a
                // multi-select list; after a left side, led() takes all of these but the list.
                // Both tokens of "*]" are checked, because a list may itself start with a star, as
                // in "[*.a, b]".
                if (peek() == Tok::Number || peek() == Tok::Colon)
                    return index_or_slice(make(JmesKind::Identity));
                if (peek() == Tok::Star && peek(1) == Tok::RBracket) {
                    k += 2;
                    return make(JmesKind::Projection, make(JmesKind::Identity), rhs(20));
                }
                return list();
            case Tok::Current:
                return make(JmesKind::Identity);
            case Tok::ExpRef:
                return make(JmesKind::ExpRef, expression(0));
            case Tok::End:
                syntax("Unexpected end of expression", tok.pos);
            default:
                syntax("Unexpected token", tok.pos);
        }
    }

    NodePtr led(NodePtr left) {
        const Token& tok = t[k];
        k++;
        switch (tok.kind) {
            case Tok::Dot:
                if (peek() == Tok::Star) {
                    k++;
                    return make(JmesKind::ValueProjection, std::move(left), rhs(40));
                }
                return make(JmesKind::Subexpression, std::move(left), dot_rhs(40));
            case Tok::Pipe:
                // The low power lets the right side take everything up to the next | or the end of
                // the group. Since | also ends a projection, "a[*].b | [0]" picks the first
                // element of the resulting list, whereas "a[*].b[0]" indexes each b.
                return make(JmesKind::Pipe, std::move(left), expression(1));
            case Tok::Or:
                return make(JmesKind::Or, std::move(left), expression(2));
            case Tok::And:
                return make(JmesKind::And, std::move(left), expression(3));
            case Tok::LParen:
                return call(std::move(left), tok.pos);
            case Tok::Filter:
                return filter(std::move(left));
            case Tok::Flatten:
                return make(JmesKind::Projection, make(JmesKind::Flatten, std::move(left)), rhs(9));
            case Tok::Eq:
            case Tok::Ne:
            case Tok::Lt:
            case Tok::Le:
            case Tok::Gt:
            case Tok::Ge: {
                auto n = make(JmesKind::Compare, std::move(left), expression(5));
                // Tok is local to this file, so the node holds the operator as an int, and
                // damo_jmes_eval() casts it back.
                n->op = static_cast<int>(tok.kind);
                return n;
            }
            case Tok::LBracket:
                if (peek() == Tok::Number || peek() == Tok::Colon) return index_or_slice(std::move(left));
                expect(Tok::Star, "'*' or an index");
                expect(Tok::RBracket, "']'");
                return make(JmesKind::Projection, std::move(left), rhs(20));
            default:
                syntax("Unexpected token", tok.pos);
        }
    }

    // The right-hand side of a projection.
    NodePtr rhs(int bp) {
        // Decides what each projected element goes through. A token below kProjectionStop ends the
        // projection, and Identity then passes the elements on as they are. A bracket is not
        // consumed here, so that nud() reads it with Identity as its left side: in "a[*][0]" the
        // index applies to each element. Other tokens, as in "a[*]{", are errors.
        const Tok n = peek();
        if (binding_power(n) < kProjectionStop) return make(JmesKind::Identity);
        if (n == Tok::LBracket || n == Tok::Filter) return expression(bp);
        if (n == Tok::Dot) {
            k++;
            return dot_rhs(bp);
        }
        syntax("Unexpected token after a projection", t[k].pos);
    }

    // What may follow a ".": an identifier, "*", a multi-select or a call.
    NodePtr dot_rhs(int bp) {
        const Tok n = peek();
        // The token is left for expression(), and bp limits how far the right side reaches. In
        // "a[*].b.c" it is 20, below the 40 of a dot, so b.c stays together; in "a.b.c" it is 40,
        // so the second dot is left to the caller and the result groups as (a.b).c.
        if (n == Tok::Identifier || n == Tok::QuotedIdentifier || n == Tok::Star) return expression(bp);
        if (n == Tok::LBracket) {
            k++;
            return list();
        }
        if (n == Tok::LBrace) {
            k++;
            return hash();
        }
        syntax("Expected an identifier, '*', '[' or '{' after '.'", t[k].pos);
    }

    NodePtr filter(NodePtr left) {
        // The condition comes first in the text but is added last: the children are the array, the
        // right side and the condition, which damo_jmes_eval() reads at 0, 1 and 2.
        NodePtr condition = expression(0);
        expect(Tok::RBracket, "']'");
        NodePtr right = peek() == Tok::Flatten ? make(JmesKind::Identity) : rhs(21);
        auto n = make(JmesKind::FilterProjection, std::move(left), std::move(right));
        add(*n, std::move(condition));
        return n;
    }

    // After "[": a number (an index) or up to three slice parts.
    NodePtr index_or_slice(NodePtr left) {
        if (peek() == Tok::Number && peek(1) == Tok::RBracket) {
            auto n = make(JmesKind::Index, std::move(left));
            n->index = t[k].number;
            k += 2;
            return n;
        }
        auto n = make(JmesKind::Slice, std::move(left));
        // part is the slot being filled: 0 for start, 1 for stop, 2 for step; each colon moves on
        // by one. "[1::2]" sets slots 0 and 2 and leaves slot 1 unset, so evaluation picks its
        // default. A second number in the same slot is refused.
        int part = 0;
        while (peek() != Tok::RBracket) {
            if (peek() == Tok::Colon) {
                if (++part > 2) syntax("Too many colons in a slice", t[k].pos);
                k++;
            } else if (peek() == Tok::Number) {
                if (n->hasPart[part]) syntax("Expected ':' or ']' in a slice", t[k].pos);
                n->part[part] = t[k].number;
                n->hasPart[part] = true;
                k++;
            } else {
                syntax("Expected a number, ':' or ']' in a slice", t[k].pos);
            }
        }
        k++;
        if (part == 0) syntax("Expected ':' or ']' after an index", t[k - 1].pos);
        // The slice is wrapped in a projection, so "a[0:2].b" takes b from each selected element,
        // while "a[0].b" takes it from a single one.
        return make(JmesKind::Projection, std::move(n), rhs(20));
    }

    NodePtr list() {
        auto n = make(JmesKind::MultiList);
        for (;;) {
            add(*n, expression(0));
            if (peek() == Tok::RBracket) break;
            expect(Tok::Comma, "',' or ']'");
        }
        k++;
        return n;
    }

    NodePtr hash() {
        // keys[i] belongs to children[i], so both must grow together. A key is a name taken as it
        // stands and is not evaluated. At least one entry is needed, and a comma must be followed
        // by another key.
        auto n = make(JmesKind::MultiHash);
        for (;;) {
            if (peek() != Tok::Identifier && peek() != Tok::QuotedIdentifier)
                syntax("Expected a key in a multi-select hash", t[k].pos);
            n->keys.push_back(t[k].text);
            k++;
            expect(Tok::Colon, "':'");
            add(*n, expression(0));
            if (peek() == Tok::RBrace) break;
            expect(Tok::Comma, "',' or '}'");
        }
        k++;
        return n;
    }

    NodePtr call(NodePtr name, size_t pos) {
        if (name->kind != JmesKind::Field) syntax("Only a name can be called", pos);
        auto n = make(JmesKind::Function);
        n->name = name->name;
        n->function = damo_jmes_find_function(n->name);
        if (peek() != Tok::RParen) {
            for (;;) {
                add(*n, expression(0));
                if (peek() == Tok::RParen) break;
                expect(Tok::Comma, "',' or ')'");
            }
        }
        k++;
        return n;
    }

    std::vector<Token> t;
    size_t k = 0;
    int depth = 0;
};

// ---- Evaluation ----

bool is_number(const Json& v) {
    return v.is_number();
}

// -1, 0, 1 comparing numbers or strings of one kind; 2 when they do not compare.
int order(const Json& a, const Json& b) {
    if (is_number(a) && is_number(b)) {
        // One float is enough to compare both as doubles, so 1 and 1.0 are equal.
        if (a.is_number_float() || b.is_number_float()) {
            const double x = a.get<double>(), y = b.get<double>();
            return x < y ? -1 : (x > y ? 1 : 0);
        }
        if (a.is_number_unsigned() || b.is_number_unsigned()) {
            // A negative number must be settled before the conversion to unsigned, which would
            // turn -1 into the largest value and rank it above 1. is_number_integer() is also true
            // for unsigned values, hence the two tests on each side.
            if (a.is_number_integer() && !a.is_number_unsigned() && a.get<long long>() < 0) return -1;
            if (b.is_number_integer() && !b.is_number_unsigned() && b.get<long long>() < 0) return 1;
            const unsigned long long x = a.get<unsigned long long>(), y = b.get<unsigned long long>();
            return x < y ? -1 : (x > y ? 1 : 0);
        }
        const long long x = a.get<long long>(), y = b.get<long long>();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    if (a.is_string() && b.is_string()) {
        const int c = a.get_ref<const std::string&>().compare(b.get_ref<const std::string&>());
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    return 2;
}

bool equal_at(const Json& a, const Json& b, int depth) {
    if (depth > DamoJmesPath::kMaxDepth) throw DamoJmesPathError("invalid-value", "Values nested too deeply");
    // Numbers come before the type test, because the library gives 1 and 1.0 different types and
    // the test would call them unequal.
    if (is_number(a) && is_number(b)) return order(a, b) == 0;
    if (a.type() != b.type()) return false;
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); i++)
            if (!equal_at(a[i], b[i], depth + 1)) return false;
        return true;
    }
    if (a.is_object()) {
        if (a.size() != b.size()) return false;
        for (auto it = a.begin(); it != a.end(); ++it) {
            auto f = b.find(it.key());
            if (f == b.end() || !equal_at(it.value(), *f, depth + 1)) return false;
        }
        return true;
    }
    return a == b;
}

// Clamps a slice bound as the language defines it.
long long slice_bound(long long v, long long len, bool negativeStep) {
    // A negative bound counts from the end. With five elements, -2 becomes 3, and -9 becomes 0, or
    // -1 when stepping down, the place just before element 0. A bound of 7 becomes 5, or 4 when
    // stepping down, so that a backward walk starts on an existing element.
    if (v < 0) {
        v += len;
        if (v < 0) v = negativeStep ? -1 : 0;
    } else if (v >= len) {
        v = negativeStep ? len - 1 : len;
    }
    return v;
}

// Values that multi-selects may still copy in the running search: copies of
// copies would otherwise let a short expression ("[@,@]|[@,@]|...") grow
// its result exponentially.
thread_local int64_t copyBudget = DamoJmesPath::kMaxCopiedValues;

// Charges the values (nodes) of v against the budget.
void charge(const Json& v) {
    // Walks v with its own stack instead of recursion, so a deep value does not use up the call
    // stack. Containers and scalars count one each: [1,[2]] costs 4. The value already exists when
    // it is charged; the check keeps later steps from multiplying it further.
    std::vector<const Json*> stack{&v};
    int64_t n = 0;
    while (!stack.empty()) {
        const Json* x = stack.back();
        stack.pop_back();
        n++;
        if (x->is_structured())
            for (const Json& e : *x) stack.push_back(&e);
    }
    copyBudget -= n;
    if (copyBudget < 0) throw DamoJmesPathError("invalid-value", "The result grows too large");
}

}  // namespace

bool damo_json_equal(const DamoJson_t& a, const DamoJson_t& b) {
    return equal_at(a, b, 0);
}

int damo_json_order(const DamoJson_t& a, const DamoJson_t& b) {
    return order(a, b);
}

// Null, false and empty strings, arrays and objects are false; any number is true, 0 included.
bool damo_json_truthy(const DamoJson_t& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::null:
            return false;
        case nlohmann::json::value_t::boolean:
            return v.get<bool>();
        case nlohmann::json::value_t::string:
            return !v.get_ref<const std::string&>().empty();
        case nlohmann::json::value_t::array:
        case nlohmann::json::value_t::object:
            return !v.empty();
        default:
            return true;
    }
}

bool damo_json_too_deep(std::string_view text, int limit) {
    // Counts brackets outside strings without checking the syntax, so it can run on any text
    // before a parser does. Nesting of exactly limit levels passes: with a limit of 2, "[[1]]" is
    // accepted, while "[[[" stops at the third bracket.
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); i++) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                i++;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if (c == ']' || c == '}') {
            depth--;
        }
    }
    return false;
}

// Walks the tree recursively with v as the current value; add() has bounded the height of the tree
// and with it the depth of this walk. Results are values of their own, so they can be moved or
// passed on as the next current value. A field, index, slice or projection on a value of the wrong
// type gives null and no error, so a missing field runs through the rest of a path as null.
DamoJson_t damo_jmes_eval(const DamoJmesNode& n, const DamoJson_t& v) {
    using K = JmesKind;
    switch (n.kind) {
        case K::Identity:
            return v;
        case K::Literal:
            return n.value;
        case K::Field: {
            if (!v.is_object()) return nullptr;
            auto it = v.find(n.name);
            return it == v.end() ? Json() : *it;
        }
        case K::Subexpression:
            return damo_jmes_eval(*n.children[1], damo_jmes_eval(*n.children[0], v));
        case K::Pipe:
            return damo_jmes_eval(*n.children[1], damo_jmes_eval(*n.children[0], v));
        case K::Index: {
            const Json base = damo_jmes_eval(*n.children[0], v);
            if (!base.is_array()) return nullptr;
            const long long len = static_cast<long long>(base.size());
            // With five elements, -1 becomes 4, the last one; -6 becomes -1 and gives null.
            const long long i = n.index < 0 ? n.index + len : n.index;
            if (i < 0 || i >= len) return nullptr;
            return base[static_cast<size_t>(i)];
        }
        case K::Slice: {
            const Json base = damo_jmes_eval(*n.children[0], v);
            if (!base.is_array()) return nullptr;
            const long long step = n.hasPart[2] ? n.part[2] : 1;
            if (step == 0) throw DamoJmesPathError("invalid-value", "Slice step cannot be 0");
            const long long len = static_cast<long long>(base.size());
            const bool neg = step < 0;
            // The defaults depend on the direction: for five elements "[::-1]" runs from 4 down to
            // the exclusive stop -1 and so includes element 0. A -1 written as the stop would mean
            // element 4 instead, since slice_bound() counts it from the end.
            const long long start = n.hasPart[0] ? slice_bound(n.part[0], len, neg) : (neg ? len - 1 : 0);
            const long long stop = n.hasPart[1] ? slice_bound(n.part[1], len, neg) : (neg ? -1 : len);
            Json out = Json::array();
            if (neg) {
                for (long long i = start; i > stop; i += step) out.push_back(base[static_cast<size_t>(i)]);
            } else {
                for (long long i = start; i < stop; i += step) out.push_back(base[static_cast<size_t>(i)]);
            }
            return out;
        }
        case K::Projection: {
            const Json base = damo_jmes_eval(*n.children[0], v);
            if (!base.is_array()) return nullptr;
            Json out = Json::array();
            for (const Json& e : base) {
                Json r = damo_jmes_eval(*n.children[1], e);
                // Null results are dropped: "[*].a" on [{"a":1},{},{"a":3}] gives [1,3].
                if (!r.is_null()) out.push_back(std::move(r));
            }
            return out;
        }
        case K::ValueProjection: {
            const Json base = damo_jmes_eval(*n.children[0], v);
            if (!base.is_object()) return nullptr;
            Json out = Json::array();
            for (const Json& e : base) {
                Json r = damo_jmes_eval(*n.children[1], e);
                if (!r.is_null()) out.push_back(std::move(r));
            }
            return out;
        }
        case K::FilterProjection: {
            const Json base = damo_jmes_eval(*n.children[0], v);
            if (!base.is_array()) return nullptr;
            Json out = Json::array();
            for (const Json& e : base) {
                if (!damo_json_truthy(damo_jmes_eval(*n.children[2], e))) continue;
                Json r = damo_jmes_eval(*n.children[1], e);
                if (!r.is_null()) out.push_back(std::move(r));
            }
            return out;
        }
        case K::Flatten: {
            const Json base = damo_jmes_eval(*n.children[0], v);
            if (!base.is_array()) return nullptr;
            Json out = Json::array();
            for (const Json& e : base) {
                if (e.is_array()) {
                    // One level only: [1,[2,[3]]] becomes [1,2,[3]]. Nulls are kept here; the
                    // projection that the parser puts around each Flatten drops them.
                    for (const Json& x : e) out.push_back(x);
                } else {
                    out.push_back(e);
                }
            }
            return out;
        }
        case K::Or: {
            Json l = damo_jmes_eval(*n.children[0], v);
            // Yields one of the operands and not a boolean. The right one is evaluated only when
            // the left is false, so an error it would raise does not occur otherwise.
            return damo_json_truthy(l) ? l : damo_jmes_eval(*n.children[1], v);
        }
        case K::And: {
            Json l = damo_jmes_eval(*n.children[0], v);
            return damo_json_truthy(l) ? damo_jmes_eval(*n.children[1], v) : l;
        }
        case K::Not:
            return !damo_json_truthy(damo_jmes_eval(*n.children[0], v));
        case K::Compare: {
            const Json l = damo_jmes_eval(*n.children[0], v);
            const Json r = damo_jmes_eval(*n.children[1], v);
            const Tok op = static_cast<Tok>(n.op);
            if (op == Tok::Eq) return damo_json_equal(l, r);
            if (op == Tok::Ne) return !damo_json_equal(l, r);
            const int c = order(l, r);
            // Numbers and strings have an order only among their own kind: comparing "a" < 1 gives
            // null, which a filter takes as false.
            if (c == 2) return nullptr;
            switch (op) {
                case Tok::Lt:
                    return c < 0;
                case Tok::Le:
                    return c <= 0;
                case Tok::Gt:
                    return c > 0;
                default:
                    return c >= 0;
            }
        }
        case K::MultiList: {
            // A null current value gives null as a whole and not a list of nulls, so a projection
            // around the multi-select drops that element.
            if (v.is_null()) return nullptr;
            Json out = Json::array();
            for (const auto& c : n.children) {
                out.push_back(damo_jmes_eval(*c, v));
                // Charged after each child, so an oversized result is stopped before the next
                // child is evaluated.
                charge(out.back());
            }
            return out;
        }
        case K::MultiHash: {
            if (v.is_null()) return nullptr;
            Json out = Json::object();
            for (size_t i = 0; i < n.children.size(); i++) {
                // A key given twice keeps the value of its last expression, though both are
                // charged. The reference stays valid, because evaluating the child does not touch
                // out.
                Json& slot = out[n.keys[i]];
                slot = damo_jmes_eval(*n.children[i], v);
                charge(slot);
            }
            return out;
        }
        case K::ExpRef:
            // An expression reference is a value only as a function argument.
            return nullptr;
        case K::Function:
            return damo_jmes_call(n, v);
    }
    return nullptr;
}

DamoJmesPath::DamoJmesPath(std::string_view text) : expression(text) {
    // Parsing happens once here, and search() then only walks the tree. A syntax error throws, so
    // a constructed object has a complete tree.
    root = Parser(Lexer(expression).run()).run();
}

DamoJmesPath::~DamoJmesPath() = default;
DamoJmesPath::DamoJmesPath(DamoJmesPath&&) noexcept = default;
DamoJmesPath& DamoJmesPath::operator=(DamoJmesPath&&) noexcept = default;

DamoJson_t DamoJmesPath::search(const DamoJson_t& document) const {
    // Each search starts with the full budget, whatever an earlier one on this thread used up
    // before it returned or threw.
    copyBudget = kMaxCopiedValues;
    try {
        return damo_jmes_eval(*root, document);
    } catch (const nlohmann::json::exception& e) {
        // The JSON library's own failures (none are expected) stay errors of
        // the search.
        throw DamoJmesPathError("invalid-value", e.what());
    }
}
