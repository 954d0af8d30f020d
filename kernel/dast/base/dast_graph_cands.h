// A walk over the candidates of a scan graph, shared by the graph mappings of
// the abstractions (DastAbstractBase, DastMultiBase).
#pragma once

#include <functional>

struct TeraCand;
class TeraResult;
class TeraScanGraph;

// Calls visit(result, cand) for every candidate of every edge result of
// graph, after giving a candidate without string "%%%UNDEF%%%" and one with
// an empty string "-BLANK-". Nothing for a null graph. (Defined in
// dast_base.cpp.)
void dast_visit_graph_cands(TeraScanGraph* graph, const std::function<void(TeraResult*, TeraCand*)>& visit);
