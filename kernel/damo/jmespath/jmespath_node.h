// The compiled form of a JMESPath expression, shared by the compiler, the
// evaluation and the functions (internal to this room).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "damo/jmespath/jmespath.h"

enum class JmesKind {
    Identity,          // @, and the right side of a projection with none
    Literal,           // value
    Field,             // name
    Subexpression,     // children[0] then children[1]
    Pipe,              // as Subexpression, ending projections
    Index,             // children[0][index]
    Slice,             // children[0][part0:part1:part2]
    Projection,        // children[1] over each element of the array children[0]
    ValueProjection,   // children[1] over each member value of the object children[0]
    FilterProjection,  // as Projection, for elements where children[2] is true
    Flatten,           // children[0] with nested arrays merged one level
    Or,
    And,
    Not,
    Compare,    // op is the comparison token
    MultiList,  // [children...]
    MultiHash,  // {keys[i]: children[i]}
    ExpRef,     // &children[0]
    Function,   // name(children...)
};

struct DamoJmesFunction;

struct DamoJmesNode {
    JmesKind kind = JmesKind::Identity;
    std::vector<std::unique_ptr<DamoJmesNode>> children;
    int height = 1;  // levels of the tree below and including this node
    DamoJson_t value;
    std::string name;
    std::vector<std::string> keys;
    long long index = 0;
    long long part[3] = {0, 0, 0};
    bool hasPart[3] = {false, false, false};
    int op = 0;
    const DamoJmesFunction* function = nullptr;  // null: unknown name
};

// The value of node n on v.
DamoJson_t damo_jmes_eval(const DamoJmesNode& n, const DamoJson_t& v);
// A function call node on v (arguments checked when it is evaluated).
DamoJson_t damo_jmes_call(const DamoJmesNode& n, const DamoJson_t& v);
// The built-in function of that name, or null.
const DamoJmesFunction* damo_jmes_find_function(const std::string& name);
// -1, 0 or 1 for two numbers or two strings; 2 for values that do not order.
int damo_json_order(const DamoJson_t& a, const DamoJson_t& b);
