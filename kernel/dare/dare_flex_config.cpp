// Flex-form settings and the top-level keywords of their configuration block.
#include "dare/dare_flex_config.h"

#include <cstdlib>
#include <cstring>

#include "ace/exception.h"
#include "ace/input.h"
#include "ace/reporter.h"
#include "dare/dare_config_text.h"
#include "tera/eval.h"

// The settings not passed here keep the defaults of their declarations, such as evaluation model
// 4, pessimism 5 and no flags. The values are stored without a range check.
DareFlexConfig::DareFlexConfig(int minValue, int maxDist, int numCands, int contextField)
    : minValue_(minValue), maxDist_(maxDist), numCands_(numCands), contextField_(contextField) {}

const char* DareFlexConfig::get_eval_model_name() const {
    return TeraEval::get_model_name(evalModel_);
}

int DareFlexConfig::set_eval_model(const char* name) {
    if (!name || !*name) return -1;
    int model = TeraEval::get_enum_model(name);
    // Model 0 is valid; a negative number alone means an unknown name, and the member is assigned
    // after this test so that a failure changes nothing.
    if (model < 0) return -1;
    evalModel_ = model;
    return 0;
}

void DareFlexConfig::copy(const DareFlexConfig& other) {
    if (&other == this) return;
    evalModel_ = other.evalModel_;
    minValue_ = other.minValue_;
    maxDist_ = other.maxDist_;
    numCands_ = other.numCands_;
    flags_ = other.flags_;
    numRegions_ = other.numRegions_;
    pessimism_ = other.pessimism_;
    extraWeight_ = other.extraWeight_;
    contextField_ = other.contextField_;
    contextDefaultMode_ = other.contextDefaultMode_;
    // The texts are duplicated into this object's arena because other's copies belong to other's
    // arena and may go away with it.
    contextFieldName_ = arena_.strdup(other.contextFieldName_);
    contextDefaultString_ = arena_.strdup(other.contextDefaultString_);
}

// Keywords are compared with case. value has to be a real text for the keywords after EVAL_MODEL,
// since it goes straight into strcmp and atoi.
int DareFlexConfig::configure_option(const char* keyword, const char* value, AceReporter* rep) {
    if (std::strcmp(keyword, "COMMENT") == 0) return 0;
    if (std::strcmp(keyword, "EVAL_MODEL") == 0) {
        if (set_eval_model(value) < 0)
            return ace_check_failed(__FILE__, __LINE__, "set_eval_model(value)", -1, -1);
        return 0;
    }
    // Just the exact text "0" switches a flag off; "1", "yes" and even "00" switch it on.
    const bool on = std::strcmp(value, "0") != 0;
    if (std::strcmp(keyword, "USE_DUPLICATES") == 0) {
        // The flag is stored as written, so "1" makes do_dedup() return false, the reverse of the
        // argument set_dedup takes.
        set_flag(FLAG_USE_DUPLICATES, on);
        return 0;
    }
    if (std::strcmp(keyword, "REGION_DETECT") == 0) {
        set_flag(FLAG_REGION_DETECT, on);
        return 0;
    }
    if (std::strcmp(keyword, "COMPLETION") == 0) {
        set_flag(FLAG_COMPLETION, on);
        return 0;
    }
    if (std::strcmp(keyword, "EXTRA_WEIGHT") == 0) {
        // atoi takes the leading number, so "12x" gives 12, and a text without one gives 0.
        extraWeight_ = std::atoi(value);
        return 0;
    }
    if (std::strcmp(keyword, "PESSIMISM") == 0) {
        pessimism_ = std::atoi(value);
        return 0;
    }
    if (std::strcmp(keyword, "FIELDS") == 0 || std::strcmp(keyword, "FF_FIELDS") == 0 ||
        std::strcmp(keyword, "CONTEXT") == 0) {
        // The comparison is exact: a block with anything between its braces, even a blank, gets
        // the warning and -1.
        if (std::strcmp(value, "{}") == 0) return 0;  // an empty block sets nothing
        AceReporter::warning(rep, "FlexForm field block '%s' cannot be read by this configuration", keyword);
        return -1;
    }
    AceReporter::warning(rep, "Invalid keyword '%s' in config string for FlexForm Config", keyword);
    return -1;
}

int DareFlexConfig::configure(AceInput* input, const DastBase* /*base*/, const char* const* /*fieldnames*/,
                              AceReporter* rep) {
    if (!input) return -1;
    // Chosen before the lambda captures rep, so the block reader and configure_option report to
    // the same place.
    if (!rep) rep = AceReporter::use_default();
    return dare_read_config_block(input, "FLEX_CONFIG", rep, false, true, [&](const DareConfigLine& line) {
        // A refused keyword has already been reported by the time this check fails, except a bad
        // evaluation model, which configure_option passes to ace_check_failed itself.
        if (configure_option(line.keyword, line.value, rep) < 0)
            return ace_check_failed(__FILE__, __LINE__,
                                    "configure_option(keyword, value, input, base, fieldnames, rep)", -1, -1);
        return 0;
    });
}
