// The group of results and their suggestions, candidates, statuses and teasers. Its handlers come later: the
// commands are registered now and fail as not built yet.
#include "kol/kol.h"
#include "kol_not_built.h"

KolModule kol_session_result = {0, nullptr, __FILE__, nullptr};

KOL_NOT_BUILT(kol_session_result, "DastResult::add_cands");
KOL_NOT_BUILT(kol_session_result, "DastResult::add_focus_cands");
KOL_NOT_BUILT(kol_session_result, "DastResult::add_suggs");
KOL_NOT_BUILT(kol_session_result, "DastResult::concat");
KOL_NOT_BUILT(kol_session_result, "DastResult::cut");
KOL_NOT_BUILT(kol_session_result, "DastResult::cut_cands");
KOL_NOT_BUILT(kol_session_result, "DastResult::dedup_cands");
KOL_NOT_BUILT(kol_session_result, "DastResult::dedup_suggs");
KOL_NOT_BUILT(kol_session_result, "DastResult::filter");
KOL_NOT_BUILT(kol_session_result, "DastResult::group_suggs");
KOL_NOT_BUILT(kol_session_result, "DastResult::merge");
KOL_NOT_BUILT(kol_session_result, "DastResult::move_sugg");
KOL_NOT_BUILT(kol_session_result, "DastResult::remove_cand");
KOL_NOT_BUILT(kol_session_result, "DastResult::remove_sugg");
KOL_NOT_BUILT(kol_session_result, "DastResult::resort");
KOL_NOT_BUILT(kol_session_result, "DastResult::set_category");
KOL_NOT_BUILT(kol_session_result, "DastResult::set_quality");
KOL_NOT_BUILT(kol_session_result, "DastResult::set_reason");
KOL_NOT_BUILT(kol_session_result, "DastResult::set_rep");
KOL_NOT_BUILT(kol_session_result, "DastResult::set_rule");
KOL_NOT_BUILT(kol_session_result, "DastResult::set_size_context");
KOL_NOT_BUILT(kol_session_result, "DastResult::shuffle_suggs");
KOL_NOT_BUILT(kol_session_result, "DastResult::swap_suggs");
KOL_NOT_BUILT(kol_session_result, "DastSuggestion::append_record_info");
KOL_NOT_BUILT(kol_session_result, "DastSuggestion::copy");
KOL_NOT_BUILT(kol_session_result, "DastSuggestion::set_field_info");
KOL_NOT_BUILT(kol_session_result, "DastSuggestion::set_field_quality");
KOL_NOT_BUILT(kol_session_result, "DastSuggestion::set_quality");
KOL_NOT_BUILT(kol_session_result, "DastSuggestion::set_record_info");
KOL_NOT_BUILT(kol_session_result, "DastSuggestion::set_rep");
KOL_NOT_BUILT(kol_session_result, "DastCandidate::set_num_hits");
KOL_NOT_BUILT(kol_session_result, "DastCandidate::set_status");
KOL_NOT_BUILT(kol_session_result, "DastTeaser");
KOL_NOT_BUILT(kol_session_result, "~DastTeaser");
KOL_NOT_BUILT(kol_session_result, "DastTeaser::add_query_matches");
KOL_NOT_BUILT(kol_session_result, "DastTeaser::add_strings");
KOL_NOT_BUILT(kol_session_result, "DastTeaser::generate");
KOL_NOT_BUILT(kol_session_result, "DastTeaser::generate_teaser");
KOL_NOT_BUILT(kol_session_result, "DastTeaser::ident");
KOL_NOT_BUILT(kol_session_result, "clean_reference");
KOL_GROUP_COMMANDS(kol_session_result, "kol_session_result");
