// DamoJmesPath: a compiled JMESPath expression evaluated over JSON values.
//
// The whole language: identifiers (plain and quoted), sub-expressions, index
// and slice expressions, list, object, flatten and filter projections, pipes,
// multi-select lists and hashes, JSON and raw-string literals, comparisons,
// "||", "&&", "!", the current node "@", expression references "&" and the
// built-in functions (abs, avg, ceil, contains, ends_with, floor, join, keys,
// length, map, max, max_by, merge, min, min_by, not_null, reverse, sort,
// sort_by, starts_with, sum, to_array, to_number, to_string, type, values).
//
// Values are nlohmann::ordered_json, so object members keep their document
// order (what "*", keys() and values() hand out). Errors are DamoJmesPathError
// with a kind: "syntax" when compiling; "unknown-function", "invalid-arity",
// "invalid-type" and "invalid-value" when a function call or a slice step of
// 0 is evaluated (a call in a branch that is never evaluated does not fail).
//
// Nesting of expressions and of evaluated values is bounded (kMaxDepth), and
// so are the values that multi-selects copy (kMaxCopiedValues), so a hostile
// expression or document fails with an error instead of exhausting the stack
// or the memory. A compiled expression is immutable: evaluations from several
// threads may share it.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

using DamoJson_t = nlohmann::ordered_json;

class DamoJmesPathError : public std::runtime_error {
  public:
    DamoJmesPathError(const char* kind, const std::string& message)
        : std::runtime_error(message), kind(kind) {}
    const char* kind;  // static text: "syntax", "invalid-type", ...
};

struct DamoJmesNode;

class DamoJmesPath {
  public:
    // Deepest nesting of an expression (and of the values compared or
    // printed by it).
    static constexpr int kMaxDepth = 400;
    // Most values (nodes) that multi-select lists and hashes of one search
    // copy; beyond it the search fails with "invalid-value".
    static constexpr int64_t kMaxCopiedValues = 1000000;

    // Compiles expression; throws DamoJmesPathError of kind "syntax".
    explicit DamoJmesPath(std::string_view expression);
    ~DamoJmesPath();
    DamoJmesPath(DamoJmesPath&&) noexcept;
    DamoJmesPath& operator=(DamoJmesPath&&) noexcept;
    DamoJmesPath(const DamoJmesPath&) = delete;
    DamoJmesPath& operator=(const DamoJmesPath&) = delete;

    // The expression's value on document (null when nothing matches).
    DamoJson_t search(const DamoJson_t& document) const;
    const std::string& text() const { return expression; }

  private:
    std::string expression;
    std::unique_ptr<DamoJmesNode> root;
};

// Deep equality as the language defines it: numbers by value (1 == 1.0),
// objects whatever their member order, booleans never equal to numbers.
bool damo_json_equal(const DamoJson_t& a, const DamoJson_t& b);
// The truth of a value: false, null, "", [] and {} are false.
bool damo_json_truthy(const DamoJson_t& v);
// Whether text holds arrays or objects nested deeper than limit (strings are
// skipped); a cheap check before a parse whose value would be too deep to
// compare, print or free safely.
bool damo_json_too_deep(std::string_view text, int limit);
