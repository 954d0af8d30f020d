// The natives of DareFlexConfig: the settings of a free-form evaluation, made
// free-standing by createInstance or lent by a combination or a session field
// (those borrowed objects keep their owner's wrapper alive).
//
// Every setting and field entry is checked before it is written: a negative
// number, an index outside its table, a mode text that names no call mode and
// a word that names no relevance level are refused with -1 (raised as
// "Negative value returned" unless the native runs with its check off) and
// leave the configuration as it was.
#include "com_tallimar_rin_DareFlexConfig.h"

#include <cstring>
#include <optional>
#include <string>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "dare/session/dare_flex_config.h"
#include "dare/session/dare_session.h"
#include "dast/method/call_mode_text.h"
#include "dast/method/dast_options.h"
#include "rin/convert.h"
#include "rin/rin.h"
#include "rin_classes.h"
#include "rin_natives.h"

namespace {

constexpr const char* kFlexConfigPath = RIN_PACKAGE "DareFlexConfig";
constexpr const char* kFlexSessionPath = RIN_PACKAGE "DastSession";

// A configuration lent by a session lies inside a session field, which a
// new FIELDS section of the session's configuration deletes: it is used only
// while one of the session's fields still holds it.
bool held_by_session(RinWrap* w, const DareFlexConfig* f) {
    if (w->owned || !w->parent || std::strcmp(w->parent->class_path, kFlexSessionPath) != 0) {
        return true;
    }
    const DastSession* s = rin_object<DastSession>(w->parent);
    for (int i = 0; s && i < s->num_fields(); i++) {
        if (s->get_flex_config(i) == f) {
            return true;
        }
    }
    return false;
}

DareFlexConfig* config_of(RinCallFrame& frame, jobject jobj) {
    RinWrap* w = frame.self(jobj, kFlexConfigPath);
    DareFlexConfig* f = rin_object<DareFlexConfig>(w);
    if (!f) {
        throw RinInvalidObject{};
    }
    if (!held_by_session(w, f)) {
        throw RinStaleView{};
    }
    return f;
}

// The call mode of a mode argument (NPE with its name for null), or none
// when the text names no mode ("noop" and "none" name the mode -1 itself);
// such a text is reported with the modes there are, which the failed call
// keeps as its reason.
std::optional<int> call_mode_arg(RinCallFrame& frame, jstring mode, const char* name) {
    const char* text = frame.utf8(mode, name);
    int m = DastOptions::NOOP;
    std::string message;
    if (dast_read_call_mode(text, -1, false, &m, &message) != 0) {
        AceReporter::printf(AceReporter::use_default(), "%s\n", message.c_str());
        return std::nullopt;
    }
    return m;
}

// A word that names no level fails (the kernel reports it and keeps the level).
int form_relevance(DareFlexConfig* f, const char* name, const char* word) {
    const int r = f->set_output_relevance(name, word, AceReporter::use_default());
    return r < 0 || DareFlexConfig::relevance_of(word) < 0 ? -1 : r;
}

}  // namespace

#include "rin_rows_DareFlexConfig.inc"
