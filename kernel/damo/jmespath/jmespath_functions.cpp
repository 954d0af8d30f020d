// The built-in JMESPath functions: their argument counts and types, checked
// when a call is evaluated, and their bodies.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "damo/jmespath/jmespath_node.h"

namespace {

using Json = DamoJson_t;

// Argument types, as a set of bits.
enum : unsigned {
    // Each flag is a separate power of two, so a parameter that takes several types is their OR:
    // T_ARRAY | T_STRING is 16 + 2 = 18.
    T_NUMBER = 1,
    T_STRING = 2,
    T_BOOL = 4,
    T_NULL = 8,
    T_ARRAY = 16,
    T_OBJECT = 32,
    T_EXPREF = 64,
    T_ARRAY_NUMBER = 128,  // an array of numbers only
    T_ARRAY_STRING = 256,  // an array of strings only
    // T_EXPREF is left out on purpose of meaning: a call such as type(&a) is refused by
    // damo_jmes_call, because an expression reference is not a value.
    T_ANY = T_NUMBER | T_STRING | T_BOOL | T_NULL | T_ARRAY | T_OBJECT,
};

// The function's evaluated arguments; an expression reference stays a node.
struct Args {
    // Both vectors have one slot per argument, so a body finds an argument under its position in
    // either. For sort_by(people, &age), values[0] holds the array and refs[1] the node, while
    // refs[0] is nullptr and values[1] stays null.
    std::vector<Json> values;
    std::vector<const DamoJmesNode*> refs;
};

using Body = Json (*)(Args& a, const std::string& name);

}  // namespace

// Declared outside the unnamed namespace because damo_jmes_find_function, which has external
// linkage, hands out pointers to it.
struct DamoJmesFunction {
    const char* name;
    int arity;      // fixed number of arguments, or the least for variadic ones
    bool variadic;  // further arguments of the last type
    // Indexed by argument position up to arity - 1; unused entries are zero and are not read.
    unsigned types[3];
    Body body;
};

namespace {

[[noreturn]] void type_error(const std::string& name, const std::string& what) {
    throw DamoJmesPathError("invalid-type", "In function " + name + "(): " + what);
}

// The numeric kinds (signed, unsigned, floating) share the default branch. These strings serve
// error messages and are also the result of type(), so changing one changes what expressions see.
const char* type_name(const Json& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::null:
            return "null";
        case nlohmann::json::value_t::boolean:
            return "boolean";
        case nlohmann::json::value_t::string:
            return "string";
        case nlohmann::json::value_t::array:
            return "array";
        case nlohmann::json::value_t::object:
            return "object";
        default:
            return "number";
    }
}

// True for an empty array, so [] passes as an array of numbers and as an array of strings; bodies
// must cope with having no elements.
bool all_of(const Json& a, bool (Json::*is)() const noexcept) {
    for (const Json& e : a)
        if (!(e.*is)()) return false;
    return true;
}

// One matching flag is enough. With T_ARRAY_NUMBER | T_ARRAY_STRING, [1, 2] and ["a"] pass but [1,
// "a"] fails both tests, since each one demands that the whole array be of its type.
bool matches(const Json& v, unsigned types) {
    if ((types & T_NUMBER) && v.is_number()) return true;
    if ((types & T_STRING) && v.is_string()) return true;
    if ((types & T_BOOL) && v.is_boolean()) return true;
    if ((types & T_NULL) && v.is_null()) return true;
    if ((types & T_ARRAY) && v.is_array()) return true;
    if ((types & T_OBJECT) && v.is_object()) return true;
    if ((types & T_ARRAY_NUMBER) && v.is_array() && all_of(v, &Json::is_number)) return true;
    if ((types & T_ARRAY_STRING) && v.is_array() && all_of(v, &Json::is_string)) return true;
    return false;
}

// Number of code points of a UTF-8 text.
size_t code_points(const std::string& s) {
    size_t n = 0;
    // Continuation bytes have the form 10xxxxxx and are not counted, so "é" (C3 A9) adds 1, not 2.
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

// A number result: an integer when the value is whole and fits, as the
// language's own integers print.
Json whole(double d) {
    // The bounds sit just inside the range of long long (about 9.223e18), which keeps the cast
    // defined. Thus 2.0 becomes 2, while 1e19 stays a double, as do infinities and NaN.
    if (std::isfinite(d) && d >= -9.2e18 && d <= 9.2e18 && std::floor(d) == d)
        return static_cast<long long>(d);
    return d;
}

// Needs a value already checked to be a number. Integers beyond 2^53 may be rounded here, which is
// why abs, ceil and floor treat integers separately.
double num(const Json& v) {
    return v.get<double>();
}

Json f_abs(Args& a, const std::string&) {
    const Json& v = a.values[0];
    // Must come before the next test: is_number_integer() is also true for unsigned values, and
    // one above the signed maximum would not survive get<long long>().
    if (v.is_number_unsigned()) return v;
    if (v.is_number_integer()) {
        const long long x = v.get<long long>();
        // Negating the least long long would overflow, so its magnitude, 2^63, is returned as an
        // unsigned number.
        if (x == (-9223372036854775807LL - 1)) return 9223372036854775808ULL;
        return x < 0 ? -x : x;
    }
    return std::fabs(num(v));
}

Json f_avg(Args& a, const std::string&) {
    const Json& v = a.values[0];
    // Gives null for an empty array and so avoids dividing by zero.
    if (v.empty()) return nullptr;
    double s = 0;
    for (const Json& e : v) s += num(e);
    return s / static_cast<double>(v.size());
}

Json f_ceil(Args& a, const std::string&) {
    const Json& v = a.values[0];
    // An integer is its own ceiling and is returned untouched, without a lossy trip through
    // double; 1.2 goes to 2.0 and then to the integer 2.
    return v.is_number_integer() ? v : whole(std::ceil(num(v)));
}

Json f_floor(Args& a, const std::string&) {
    const Json& v = a.values[0];
    return v.is_number_integer() ? v : whole(std::floor(num(v)));
}

Json f_contains(Args& a, const std::string&) {
    const Json& subject = a.values[0];
    const Json& search = a.values[1];
    if (subject.is_string()) {
        // A non-string searched for in a string is simply not found; it is no type error.
        if (!search.is_string()) return false;
        return subject.get_ref<const std::string&>().find(search.get_ref<const std::string&>()) !=
               std::string::npos;
    }
    // Array elements are compared by deep equality, so contains([1, 2], 1.0) is true.
    for (const Json& e : subject)
        if (damo_json_equal(e, search)) return true;
    return false;
}

Json f_ends_with(Args& a, const std::string&) {
    const std::string& s = a.values[0].get_ref<const std::string&>();
    const std::string& x = a.values[1].get_ref<const std::string&>();
    // The size test must come first: with a suffix longer than the text, the subtraction would
    // wrap round and compare() would throw.
    return s.size() >= x.size() && s.compare(s.size() - x.size(), x.size(), x) == 0;
}

Json f_starts_with(Args& a, const std::string&) {
    const std::string& s = a.values[0].get_ref<const std::string&>();
    const std::string& x = a.values[1].get_ref<const std::string&>();
    // compare() clamps the length to the end of s, so a prefix longer than the text compares
    // unequal and needs no size test.
    return s.compare(0, x.size(), x) == 0;
}

Json f_join(Args& a, const std::string&) {
    const std::string& glue = a.values[0].get_ref<const std::string&>();
    std::string out;
    // A flag is used, not a test for empty output, because the first element may itself be "":
    // joining ["", "a"] with "," must give ",a".
    bool first = true;
    for (const Json& e : a.values[1]) {
        if (!first) out += glue;
        out += e.get_ref<const std::string&>();
        first = false;
    }
    return out;
}

Json f_keys(Args& a, const std::string&) {
    Json out = Json::array();
    for (auto it = a.values[0].begin(); it != a.values[0].end(); ++it) out.push_back(it.key());
    return out;
}

Json f_values(Args& a, const std::string&) {
    Json out = Json::array();
    for (const Json& e : a.values[0]) out.push_back(e);
    return out;
}

Json f_length(Args& a, const std::string&) {
    const Json& v = a.values[0];
    if (v.is_string()) return code_points(v.get_ref<const std::string&>());
    return v.size();
}

// Evaluates the reference with each element as the current node. Null results are kept, so the
// output has as many elements as the input. The reference is argument 0 here, but argument 1 in
// the "_by" functions.
Json f_map(Args& a, const std::string&) {
    Json out = Json::array();
    for (const Json& e : a.values[1]) out.push_back(damo_jmes_eval(*a.refs[0], e));
    return out;
}

// The extreme (sign -1: least, 1: greatest) of an array of numbers or of
// strings; null for an empty array.
Json extreme(const Json& v, int sign, const std::string& name) {
    if (v.empty()) return nullptr;
    if (!all_of(v, &Json::is_number) && !all_of(v, &Json::is_string))
        type_error(name, "expected an array of numbers or of strings");
    const Json* best = &v[0];
    // Comparing with == relies on damo_json_order returning exactly -1 or 1 for unequal values.
    // Only a strictly better element replaces best, so the first of equal ones wins.
    for (const Json& e : v)
        if (damo_json_order(e, *best) == sign) best = &e;
    return *best;
}

Json f_max(Args& a, const std::string& name) {
    return extreme(a.values[0], 1, name);
}
Json f_min(Args& a, const std::string& name) {
    return extreme(a.values[0], -1, name);
}

// The keys of an expression reference over the elements of an array: all
// numbers or all strings.
std::vector<Json> keys_of(const Json& v, const DamoJmesNode& ref, const std::string& name) {
    std::vector<Json> keys;
    keys.reserve(v.size());
    // Evaluates the reference once per element, and keys[i] belongs to v[i]; extreme_by and
    // f_sort_by depend on that pairing.
    for (const Json& e : v) {
        keys.push_back(damo_jmes_eval(ref, e));
        const Json& k = keys.back();
        if (!k.is_number() && !k.is_string())
            type_error(name, std::string("expected the expression to give a number or a string, got ") +
                                 type_name(k));
        // Each key is already known to be a number or a string, so comparing is_number() with the
        // first key is enough to catch a mix such as 1 then "a".
        if (keys.size() > 1 && k.is_number() != keys[0].is_number())
            type_error(name, "expected the expression to give values of one type");
    }
    return keys;
}

Json extreme_by(Args& a, int sign, const std::string& name) {
    const Json& v = a.values[0];
    // Must precede the search, which starts from index 0 and would read a missing element of an
    // empty array.
    if (v.empty()) return nullptr;
    const std::vector<Json> keys = keys_of(v, *a.refs[1], name);
    size_t best = 0;
    // With keys 30, 40, 40 and sign 1, best moves from 0 to 1 and stays there, so the earlier of
    // two equal elements is returned.
    for (size_t i = 1; i < keys.size(); i++)
        if (damo_json_order(keys[i], keys[best]) == sign) best = i;
    return v[best];
}

Json f_max_by(Args& a, const std::string& name) {
    return extreme_by(a, 1, name);
}
Json f_min_by(Args& a, const std::string& name) {
    return extreme_by(a, -1, name);
}

Json f_merge(Args& a, const std::string&) {
    Json out = Json::object();
    for (const Json& o : a.values)
        for (auto it = o.begin(); it != o.end(); ++it) out[it.key()] = it.value();
    return out;
}

// Picks among values that damo_jmes_call has already evaluated, so an error in a later argument
// fails the call even if an earlier one is not null.
Json f_not_null(Args& a, const std::string&) {
    for (const Json& v : a.values)
        if (!v.is_null()) return v;
    return nullptr;
}

Json f_reverse(Args& a, const std::string&) {
    const Json& v = a.values[0];
    if (v.is_string()) {
        // Reverses code points, keeping each one's bytes in order.
        const std::string& s = v.get_ref<const std::string&>();
        std::string out;
        out.reserve(s.size());
        size_t end = s.size();
        while (end > 0) {
            size_t b = end - 1;
            while (b > 0 && (static_cast<unsigned char>(s[b]) & 0xC0) == 0x80) b--;
            out.append(s, b, end - b);
            end = b;
        }
        return out;
    }
    Json out = Json::array();
    // The test decrements after comparing, so the unsigned index ends the loop at 0 without being
    // used after wrapping, and an empty array is skipped.
    for (size_t i = v.size(); i-- > 0;) out.push_back(v[i]);
    return out;
}

Json f_sort(Args& a, const std::string& name) {
    Json v = a.values[0];
    if (!all_of(v, &Json::is_number) && !all_of(v, &Json::is_string))
        type_error(name, "expected an array of numbers or of strings");
    std::vector<Json> items(v.begin(), v.end());
    // The sort is stable: elements that compare equal keep their input order.
    std::stable_sort(items.begin(), items.end(),
                     [](const Json& x, const Json& y) { return damo_json_order(x, y) < 0; });
    return Json(items);
}

Json f_sort_by(Args& a, const std::string& name) {
    const Json& v = a.values[0];
    const std::vector<Json> keys = keys_of(v, *a.refs[1], name);
    // Positions are sorted instead of elements, so that keys and elements stay paired. Keys 3, 1,
    // 2 turn order 0, 1, 2 into 1, 2, 0, and the elements are then copied in that order.
    std::vector<size_t> order(v.size());
    for (size_t i = 0; i < order.size(); i++) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t x, size_t y) { return damo_json_order(keys[x], keys[y]) < 0; });
    Json out = Json::array();
    for (size_t i : order) out.push_back(v[i]);
    return out;
}

Json f_sum(Args& a, const std::string&) {
    // Integers add up as integers (while they fit), as the language's own
    // integers print; any other number makes the sum a double.
    long long si = 0;
    double sd = 0;
    bool integers = true;
    for (const Json& e : a.values[0]) {
        // The double total runs from the first element on, so it is already complete when a later
        // element rules out the integer total: [1.5, 2] gives 3.5.
        sd += num(e);
        if (integers && (!e.is_number_integer() || e.is_number_unsigned() ||
                         __builtin_add_overflow(si, e.get<long long>(), &si)))
            integers = false;
    }
    if (integers) return si;
    return sd;
}

Json f_to_array(Args& a, const std::string&) {
    const Json& v = a.values[0];
    if (v.is_array()) return v;
    Json out = Json::array();
    // Any other value is wrapped, null included, which gives [null].
    out.push_back(v);
    return out;
}

Json f_to_number(Args& a, const std::string&) {
    const Json& v = a.values[0];
    if (v.is_number()) return v;
    if (!v.is_string()) return nullptr;
    const std::string& s = v.get_ref<const std::string&>();
    // The text must be a JSON number as a whole (no blanks around it).
    try {
        Json n = Json::parse(s);
        // Text like "true" or "[1]" parses but is no number; it ends in null, just like text that
        // fails to parse.
        if (n.is_number()) return n;
    } catch (const nlohmann::json::exception&) {
    }
    return nullptr;
}

Json f_to_string(Args& a, const std::string&) {
    const Json& v = a.values[0];
    // A string is returned as it is, without the quotes and escapes that dump() would add.
    if (v.is_string()) return v;
    // Compact output with non-ASCII characters escaped. The replace handler substitutes invalid
    // UTF-8, where the default handler would throw an exception that is not a DamoJmesPathError.
    return v.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

Json f_type(Args& a, const std::string&) {
    return type_name(a.values[0]);
}

// The rows are the contract between damo_jmes_call and the bodies: a body reads values and refs by
// fixed position without checking them again, so its row must state the right arity and types.
// Arity must be at least 1, as the type lookup uses arity - 1.
const DamoJmesFunction kFunctions[] = {
    {"abs", 1, false, {T_NUMBER}, f_abs},
    {"avg", 1, false, {T_ARRAY_NUMBER}, f_avg},
    {"ceil", 1, false, {T_NUMBER}, f_ceil},
    {"contains", 2, false, {T_ARRAY | T_STRING, T_ANY}, f_contains},
    {"ends_with", 2, false, {T_STRING, T_STRING}, f_ends_with},
    {"floor", 1, false, {T_NUMBER}, f_floor},
    {"join", 2, false, {T_STRING, T_ARRAY_STRING}, f_join},
    {"keys", 1, false, {T_OBJECT}, f_keys},
    {"length", 1, false, {T_STRING | T_ARRAY | T_OBJECT}, f_length},
    {"map", 2, false, {T_EXPREF, T_ARRAY}, f_map},
    {"max", 1, false, {T_ARRAY_NUMBER | T_ARRAY_STRING}, f_max},
    {"max_by", 2, false, {T_ARRAY, T_EXPREF}, f_max_by},
    {"merge", 1, true, {T_OBJECT}, f_merge},
    {"min", 1, false, {T_ARRAY_NUMBER | T_ARRAY_STRING}, f_min},
    {"min_by", 2, false, {T_ARRAY, T_EXPREF}, f_min_by},
    {"not_null", 1, true, {T_ANY}, f_not_null},
    {"reverse", 1, false, {T_ARRAY | T_STRING}, f_reverse},
    {"sort", 1, false, {T_ARRAY_NUMBER | T_ARRAY_STRING}, f_sort},
    {"sort_by", 2, false, {T_ARRAY, T_EXPREF}, f_sort_by},
    {"starts_with", 2, false, {T_STRING, T_STRING}, f_starts_with},
    {"sum", 1, false, {T_ARRAY_NUMBER}, f_sum},
    {"to_array", 1, false, {T_ANY}, f_to_array},
    {"to_number", 1, false, {T_ANY}, f_to_number},
    {"to_string", 1, false, {T_ANY}, f_to_string},
    {"type", 1, false, {T_ANY}, f_type},
    {"values", 1, false, {T_OBJECT}, f_values},
};

}  // namespace

// Exact, case-sensitive lookup; nullptr for an unknown name. The result points into a static
// table, so it stays valid and is not to be freed.
const DamoJmesFunction* damo_jmes_find_function(const std::string& name) {
    for (const DamoJmesFunction& f : kFunctions)
        if (name == f.name) return &f;
    return nullptr;
}

// Checks run in a fixed order: known function, argument count, then each argument from left to
// right, evaluated against the current node v and checked before the next. The body runs only
// after all have passed.
DamoJson_t damo_jmes_call(const DamoJmesNode& n, const DamoJson_t& v) {
    const DamoJmesFunction* f = n.function;
    if (!f) throw DamoJmesPathError("unknown-function", "Unknown function: " + n.name + "()");
    const int count = static_cast<int>(n.children.size());
    // A variadic arity is a minimum: merge() with no argument fails and with three passes, while
    // abs() needs exactly one.
    if (f->variadic ? count < f->arity : count != f->arity)
        throw DamoJmesPathError("invalid-arity",
                                "Function " + n.name + "() expects " + (f->variadic ? "at least " : "") +
                                    std::to_string(f->arity) + " argument(s), got " + std::to_string(count));
    Args a;
    a.values.resize(static_cast<size_t>(count));
    a.refs.assign(static_cast<size_t>(count), nullptr);
    for (int i = 0; i < count; i++) {
        const DamoJmesNode& arg = *n.children[static_cast<size_t>(i)];
        // Arguments past the last declared one reuse its types: in not_null(a, b, c) the indexes
        // 0, 1, 2 all map to types[0].
        const unsigned types = f->types[std::min(i, f->arity - 1)];
        if (arg.kind == JmesKind::ExpRef) {
            if (!(types & T_EXPREF))
                type_error(n.name,
                           "argument " + std::to_string(i + 1) + " must not be an expression reference");
            // The referenced expression is stored without being evaluated; the body does that
            // later, once per array element. The node stays owned by the expression tree.
            a.refs[static_cast<size_t>(i)] = arg.children[0].get();
            continue;
        }
        // Tested before evaluation, so a plain expression given where a reference is required is
        // rejected without being run.
        if (types == T_EXPREF)
            type_error(n.name, "argument " + std::to_string(i + 1) + " must be an expression reference");
        a.values[static_cast<size_t>(i)] = damo_jmes_eval(arg, v);
        if (!matches(a.values[static_cast<size_t>(i)], types))
            type_error(n.name, "invalid type for argument " + std::to_string(i + 1) + ": " +
                                   type_name(a.values[static_cast<size_t>(i)]));
    }
    return f->body(a, n.name);
}
