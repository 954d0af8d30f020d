// What each recall table showed when it was pinned (see options_text_test.cpp):
// the defaults text, then one help line per option.
#pragma once

// Pairs the name of a recall option table with the exact text a host should see for it. The test
// walks the array from front to back, hands each name to the option registry, builds the shown
// text from the live table and compares it with the stored text byte for byte. Nothing here is
// computed, so a deliberate change to an option table needs the same change here. When the two
// differ, the test prints the new text as a raw literal that can be pasted in as the entry's
// second value.
struct DimeOptionsGolden {
    // Key under which the test looks the table up, once for the defaults and once for the parser.
    // It has to equal the registered name exactly: for a name without a parser the built text ends
    // in "(not registered)" and the comparison fails. The name is also printed in front of the new
    // text on a mismatch, which tells the reader which entry to replace. Both pointers refer to
    // string literals, so they stay valid for the whole run and nobody frees them.
    const char* name;
    // Defaults line, a newline, then one newline-terminated help line per option. Flags have a
    // help line but do not appear among the defaults: NUMBER lists three flags, yet its first line
    // starts at -eval_type. Options with a value stand in the same order in both parts. An empty
    // string default is written {}, and a floating-point default has three decimals, as in 1.000.
    // UUID and REGEXP declare just flags, so their defaults are empty and the text begins with a
    // bare newline.
    const char* text;
};

// Text starts right behind the opening parenthesis and stops right before the closing one, so a
// stray blank or line break there fails the test. Help lines are padded to the longest option name
// and kind within their table: UUID has just flags and needs no padding after "Flag", while tables
// with Integer rows pad it to seven characters. Adding one longer option name therefore shifts the
// neighbouring lines too. The loop takes its length from the initializer, so a new entry needs no
// count, but a table without an entry here is not compared.
inline const DimeOptionsGolden kDimeOptionsGolden[] = {
    {"NUMBER", R"~(-eval_type SEQ -eval_model MAXIMUM -min_value 190 -max_dist 255 -num_cands 2500
Flag    -do_transpose     Allow transpositions
Flag    -no_normalization Do not fill string with leading zeros
Flag    -allow_wildcards  Allows wildcards in query string
String  -eval_type        Evaluation algorithm to be used
String  -eval_model       Evaluation model to be used
Integer -min_value        Minimum quality for candidate in result set
Integer -max_dist         Maximum distance from best candidate for candidate in result set
Integer -num_cands        Target number of candidates
)~"},
    {"EDIT", R"~(-orig_weight 50 -eval_type LEVENSHTEIN -eval_model REDUNDANT -min_value 190 -max_dist 255 -num_cands 2500
Flag    -no_glob         Do not interpret wildcards or local alternatives
Flag    -no_transpose    Do not use transpose operations
Flag    -subset_cont     Use subset with completion (only available for SUBSET, SUPERSET or BLOCK)
Flag    -allow_wildcards Flag to allow wildcard queries
Integer -orig_weight     The weight of the literal string recall when using phonetics
String  -eval_type       Evaluation algorithm to be used
String  -eval_model      Evaluation model to be used
Integer -min_value       Minimum quality for candidate in result set
Integer -max_dist        Maximum distance from best candidate for candidate in result set
Integer -num_cands       Target number of candidates
)~"},
    {"DATE", R"~(-switch_penalty 20 -edit_distance 3 -scale_factor 1.000 -dist LINEAR -smth TIME -min_value 190 -max_dist 255 -num_cands 2500
Flag    -switched       Flag that allows additional search with switched day/month
Integer -switch_penalty Penalty for the search with switched day/month
Integer -edit_distance  Maximum edit distance for the automaton
Float   -scale_factor   Factor that scales the difference in days
String  -dist           Distance model (how to penalize distances) Choices are: LINEAR, LOG and SQUARED
String  -smth           Default search mode for the dates. Choices are: TIME, STRING and STRING_TIME
Integer -min_value      Minimum quality for candidate in result set
Integer -max_dist       Maximum distance from best candidate for candidate in result set
Integer -num_cands      Target number of candidates
)~"},
    {"QUADTREE", R"~(-half_approx 100 -half_complete 500 -half_detect 1000 -hitcircle_approx 0 -hitcircle_complete 0 -hitcircle_detect 0 -min_value 190 -max_dist 255 -num_cands 2500
Integer -half_approx        Half distance in units to use in approx mode
Integer -half_complete      Half distance in units to use in complete mode
Integer -half_detect        Half distance in units to use in detect mode
Integer -hitcircle_approx   Distance in units that is still a perfect hit in approx mode
Integer -hitcircle_complete Distance in units that is still a perfect hit in complete mode
Integer -hitcircle_detect   Distance in units that is still a perfect hit in detect mode
Integer -min_value          Minimum quality for candidate in result set
Integer -max_dist           Maximum distance from best candidate for candidate in result set
Integer -num_cands          Target number of candidates
)~"},
    {"GEO", R"~(-xunit 100 -yunit 100 -half_approx 100 -half_complete 500 -half_detect 1000 -hitcircle_approx 0 -hitcircle_complete 0 -hitcircle_detect 0 -latitude 0.000
Integer -xunit              Size of the grid, i.e. number of units in the x direction
Integer -yunit              Size of the grid, i.e. number of units in the y direction
Integer -half_approx        Half distance in units to use in approx mode
Integer -half_complete      Half distance in units to use in complete mode
Integer -half_detect        Half distance in units to use in detect mode
Integer -hitcircle_approx   Distance in units that is still a perfect hit in approx mode
Integer -hitcircle_complete Distance in units that is still a perfect hit in complete mode
Integer -hitcircle_detect   Distance in units that is still a perfect hit in detect mode
Double  -latitude           Central Latitude of the data if using spherical coordinates on earth in degree floating-point
)~"},
    {"DIRECT", R"~(-log_max 0 -factor 100 -min_value 190 -max_dist 255 -num_cands 2500
Integer -log_max   Value that should definitely be mapped to 255
Integer -factor    Scaling factor before further processing
Integer -min_value Minimum quality for candidate in result set
Integer -max_dist  Maximum distance from best candidate for candidate in result set
Integer -num_cands Target number of candidates
)~"},
    {"UUID", R"~(
Flag -capital Flag to display UUIDs with capital letters
Flag -no_sep  Flag to display UUIDs without separators
)~"},
    {"DOUBLE", R"~(-factor 10000 -min_int_place 1 -num_dec_place 4 -function LINEAR -min_value 190 -max_dist 255 -num_cands 2500
Integer -factor        Scaling factor before further processing
Integer -min_int_place Minimum number of digits to be printed before decimal point
Integer -num_dec_place Digits to be printed after decimal point
String  -function      evaluation mode being LINEAR, DIFF_OF_LOGS, or SQRT_OF_DIFF
Integer -min_value     Minimum quality for candidate in result set
Integer -max_dist      Maximum distance from best candidate for candidate in result set
Integer -num_cands     Target number of candidates
)~"},
    {"FULLTEXT", R"~(-sequence_bonus 5 -max_prox 16 -first_word_factor 5 -position_factor 5 -teaser_length 32768 -orig_weight 50 -prefix <b> -postfix </b> -eval_model REDUNDANT -eval_mode LEVENSHTEIN -min_value 190 -max_dist 255 -num_cands 2500
Flag    -norm_tf           Normalize term frequency by document length
Flag    -do_decompose      Try to decompose query words
Flag    -no_transpose      Disable transpositions and use pure levenshtein distance
Integer -sequence_bonus    Bonus applied if query words hit in sequence
Integer -max_prox          Maximum distance to receive a fraction of the sequence bonus
Integer -first_word_factor Penalty applied if a word is far in a document
Integer -position_factor   Penalty applied if a word is far within the query
Integer -teaser_length     Maximum length of teaser
Integer -orig_weight       The weight of the literal string recall when using phonetics
String  -prefix            Define a string that will be attached to the front of each marked match
String  -postfix           Define a string that will be attached to the end of each marked match
String  -eval_model        Defines the model to be used for single recall or single scan recall types
String  -eval_mode         Defines the algorithm to be used for single recall or single scan recall types
Integer -min_value         Minimum quality for candidate in result set
Integer -max_dist          Maximum distance from best candidate for candidate in result set
Integer -num_cands         Target number of candidates
)~"},
    {"FLAGS", R"~(-recall_type deprecated -eval_type LEVENSHTEIN -approx_model UNION -min_value 190 -max_dist 255 -num_cands 2500
Flag    -no_transpose Do not use transpose operations
Flag    -full_cands   Produce candidates with all flags displayed
String  -recall_type  Recall type to be used
String  -eval_type    Evaluation algorithm to be used
String  -approx_model Evaluation model to be applied on the number of queried and matched flags, not values in approx mode
Integer -min_value    Minimum quality for candidate in result set
Integer -max_dist     Maximum distance from best candidate for candidate in result set
Integer -num_cands    Target number of candidates
)~"},
    {"AUTO", R"~(-orig_weight 50 -max_edit 2 -complete_markers {} -add_seps {} -eval_type LEVENSHTEIN -eval_model REDUNDANT -min_value 190 -max_dist 255 -num_cands 2500
Flag    -no_glob          Do not interpret wildcards or local alternatives
Flag    -no_transpose     Do not use transpose operations
Flag    -split_unmapped   In scan mode, use unmapped characters as separators
Integer -orig_weight      The weight of the literal string recall when using phonetics
Integer -max_edit         Maximum number of edit operations to allow, should be between 1 and 3 inclusive
String  -complete_markers If one of these characters is at the end of a query word try to complete this word
String  -add_seps         Separators within a string that make parts standalone access keys
String  -eval_type        Algorithm used for recall
String  -eval_model       Evaluation model used for recall
Integer -min_value        Minimum quality for candidate in result set
Integer -max_dist         Maximum distance from best candidate for candidate in result set
Integer -num_cands        Target number of candidates
)~"},
    {"POSTCODE", R"~(-restricted_length 2 -auto_max_edit 3 -lead_zero_pen 20 -length_pen 0 -eval_mode LEVENSHTEIN -weight_str 5-4-3-2-1 -min_value 190 -max_dist 255 -num_cands 2500
Flag    -no_glob           Don't use '[' and ']' for local alternatives
Flag    -no_transpose      Deactivate transposition of characters
Flag    -leven_comp        Use the Levenshtein based variable position comparison
Integer -restricted_length Minimum quality during single word recall
Integer -auto_max_edit     Maximum edit distance of the automaton
Integer -lead_zero_pen     Penalty for leading zero correction
Integer -length_pen        Penalty for length differences of query and entry
String  -eval_mode         Evaluation algorithm to be used in the recall
String  -weight_str        String representing position weights (example '5-4-3-2-1')
Integer -min_value         Minimum quality for candidate in result set
Integer -max_dist          Maximum distance from best candidate for candidate in result set
Integer -num_cands         Target number of candidates
)~"},
    {"WORDS", R"~(-single_minqual 165 -single_maxedit 3 -orig_weight 50 -complete_markers {} -model SHORT -det_model SHORT -eval_mode LEVENSHTEIN -min_value 190 -max_dist 255 -num_cands 2500
Flag    -reeval           Ensure all words are hit approximately
Flag    -no_teaser        Do not generate a teaser
Flag    -split_unmapped   In scan mode, use unmapped characters as separators
Flag    -decompose        Trigger decomposition of single words
Flag    -no_transpose     Disables transpositions use pure levenshtein distance instead
Integer -single_minqual   Minimum quality during single word recall
Integer -single_maxedit   Maximum edit distance during automaton single word recall
Integer -orig_weight      Weight of the literal index as percentage when combining with phonetic hit
String  -complete_markers Markers for word completion
String  -model            Evaluation model during intersection of single word hits
String  -det_model        Evaluation model during intersection of single word hits in detection
String  -eval_mode        Evaluation mode to be used in single words recall
Integer -min_value        Minimum quality for candidate in result set
Integer -max_dist         Maximum distance from best candidate for candidate in result set
Integer -num_cands        Target number of candidates
)~"},
    {"PRUNE", R"~(-weight 100 -sub_mode approx -min_value 190 -max_dist 255 -num_cands 2500
Integer -weight    Weight of the evaluation method in percent (0-100)
String  -sub_mode  Recall mode for use on the sub-method in DETECT-mode
Integer -min_value Minimum quality for candidate in result set
Integer -max_dist  Maximum distance from best candidate for candidate in result set
Integer -num_cands Target number of candidates
)~"},
    {"VOTE", R"~(-stop_threshold 0 -combination MAXIMUM -submode_list {} -weight_list {} -bias_list {} -penalty_list {}
Integer -stop_threshold Threshold to stop recalls on children if one candidate is over this quality
String  -combination    Choose the combination MAXIMUM or MEAN(legacy)
Flag    -use_weights    true for using the weights for a weighted MEAN
String  -submode_list   Recall modes for use on sub-methods
String  -weight_list    Weights of sub-methods
String  -bias_list      Biases for candidates of sub-methods
String  -penalty_list   Penalties for candidates of sub-methods
)~"},
    {"SUPPORT", R"~(-orig_weight 50 -combination MAXIMUM -trans_mode LEVENSHTEIN -trans_model REDUNDANT -sub_mode approx -min_value 190 -max_dist 255 -num_cands 2500
Integer -orig_weight Weight of the filter method in percent
String  -combination Combination of transformed results. Allowed are: MAXIMUM, MEAN, CASCADE, PLUS
String  -trans_mode  Transformation mode, to be used
String  -trans_model Transformation model, to be used
String  -sub_mode    Recall mode for use on the sub-method in DETECT-mode
Integer -min_value   Minimum quality for candidate in result set
Integer -max_dist    Maximum distance from best candidate for candidate in result set
Integer -num_cands   Target number of candidates
)~"},
    {"SWITCH", R"~(-pattern_mode LEVENSHTEIN -pattern_model REDUNDANT -sub_mode approx -pattern_min_value 190 -pattern_max_dist 255 -pattern_num_cands 2500
Flag    -best_pattern_only Just use the best matched pattern in DETECT-mode
Flag    -localize_pattern  Localize the pattern and just use the matched part as query in DETECT-mode
String  -pattern_mode      Mode to use for the pattern recall in DETECT-mode
String  -pattern_model     Model to use for the pattern recall in DETECT-mode
String  -sub_mode          Recall mode for use on the sub-method in DETECT-mode
Integer -pattern_min_value Minimum quality for candidate in result set of the pattern recall
Integer -pattern_max_dist  Maximum distance from best candidate for candidate in result set of the pattern recall
Integer -pattern_num_cands Target number of candidates of the pattern recall
)~"},
    {"COLOR", R"~(-lum_weight 60 -half_approx 32 -hitcircle_approx 10 -half_complete 36 -hitcircle_complete 12 -half_detect 48 -hitcircle_detect 16 -min_value 190 -max_dist 65 -num_cands 250
Integer -lum_weight         Luminance (z-axis) weight. only used when matching in HSV or YUV
Integer -half_approx        Half distance in units to use in approx mode
Integer -hitcircle_approx   Distance in units that is still a perfect hit in approx mode
Integer -half_complete      Half distance in units to use in complete mode
Integer -hitcircle_complete Distance in units that is still a perfect hit in complete mode
Integer -half_detect        Half distance in units to use in detect mode
Integer -hitcircle_detect   Distance in units that is still a perfect hit in detect mode
Integer -min_value          Minimum quality for candidate in result set
Integer -max_dist           Maximum distance from best candidate for candidate in result set
Integer -num_cands          Target number of candidates
)~"},
    {"STREET", R"~(-affix_weight 20 -max_edits 3 -min_value 190 -max_dist 255 -num_cands 2500
Integer -affix_weight Weight of the affix of a street name
Integer -max_edits    Maximum number of errors in sub index recall
Integer -min_value    Minimum quality for candidate in result set
Integer -max_dist     Maximum distance from best candidate for candidate in result set
Integer -num_cands    Target number of candidates
)~"},
    {"PREMISE", R"~(-missing_extension 20 -incorrect_extension 50 -boundary_fault 60 -parity_fault 30 -display_minqual 0
Flag    -extension_penalty   Penalize extensions in query if entry contains a range
Flag    -use_lcs             Use LCS string comparison additionally
Integer -missing_extension   Penalty for a missing extension
Integer -incorrect_extension Penalty for incorrect extension
Integer -boundary_fault      Penalty for invalid range boundaries: Start and end have different parity
Integer -parity_fault        Penalty for incorrect parity in range
Integer -display_minqual     Minimum value for display
)~"},
    {"REGEXP", R"~(
Flag -ignore_case Ignore character case when matching
)~"},
};
