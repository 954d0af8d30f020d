// The natives of DastBase: a base defined by field names, its fields given
// types, global aliases and the recall options of a standard method, built
// from a data file with its access files, stored, loaded or mapped, and moved
// through a Java byte[].
//
// Changes of structure (field configuration, builds, access files, loads) are
// refused while sessions or templates hold the base: they keep pointers into
// its fields. They run alone (rows marked alone): a callback of a call that
// uses the base (a dump, an access build) may not make them, as that call goes
// on with the fields afterwards. A load reads into a new base and takes its place only on
// success, so a failed load leaves the base as it was.
#include "com_tallimar_rin_DastBase.h"

#include <cfloat>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "dast/base/dast_base_host.h"
#include "dast/method/dast_magic_constructor.h"
#include "dast/method/dast_method.h"
#include "dast/method/dast_storage_type.h"
#include "rin/alias_reader.h"
#include "rin/convert.h"
#include "rin/rin.h"
#include "rin_classes.h"
#include "rin_natives.h"
#include "tera/text/map.h"

namespace {

// The name failed checks of this file give as their source.
constexpr const char* kSource = "rin_base";

// Deletes a base that no Java object took.
struct BaseDrop {
    void operator()(DastBase* b) const { DastBaseRecall::release(b); }
};
using BaseHolder = std::unique_ptr<DastBase, BaseDrop>;

// A method of a fixed kind from the method registry with its default
// options, then its build options (build_expr names the call in a failed
// check) and its recall options. Null (after the check report) when a step
// fails.
DastBaseMethod* fixed_method(const char* kind, const char* build, const TeraMap* map, const char* build_expr,
                             const char* recall, const char* recall_expr) {
    std::unique_ptr<DastBaseMethod> method(MagicConstructor<DastBaseMethod>::produce_by_name(kind));
    if (!method) {
        ace_check_failed(kSource, __LINE__, "method = MagicConstructor::produce_by_name(kind)", -1, -1);
        return nullptr;
    }
    int rc = method->configure_build_options(build, map);
    if (rc < 0) {
        ace_check_failed(kSource, __LINE__, build_expr, rc, -1);
        return nullptr;
    }
    rc = method->configure_recall_options(recall);
    if (rc < 0) {
        ace_check_failed(kSource, __LINE__, recall_expr, rc, -1);
        return nullptr;
    }
    return method.release();
}

// Appends text to out as the inside of a braced option value that the option
// parser gives back unchanged: braces are escaped with a backslash. False
// (nothing usable) for a text the parser cannot give back exactly or that
// must not reach it: a control character, or a backslash before a brace or
// at the end.
bool append_braced(std::string* out, const char* text) {
    out->push_back('{');
    for (const char* p = text; *p; p++) {
        const auto c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7f) {
            return false;
        }
        if (c == '\\' && (p[1] == 0 || p[1] == '{' || p[1] == '}' || p[1] == '\\')) {
            return false;
        }
        if (c == '{' || c == '}') {
            out->push_back('\\');
        }
        out->push_back(*p);
    }
    out->push_back('}');
    return true;
}

// change() (a change of structure, what it does for the refusal), unless
// sessions or templates hold the base: -1 then.
template <class Change>
int unshared(DastBase* b, AceReporter* rep, const char* what, Change&& change) {
    if (dast_base_refuse_shared(b, rep, what) < 0) {
        return -1;
    }
    return change();
}

// The field gets the method make() builds (null: given up), unless sessions
// or templates hold the base.
template <class Make>
int configure_field(DastBase* b, const char* name, Make&& make) {
    return unshared(b, nullptr, "configure a field", [&] { return dast_base_hand_method(b, name, make()); });
}

int configure_double(DastBase* b, const char* name) {
    return configure_field(b, name, [] {
        char build[64];
        snprintf(build, sizeof build, "-smallest %e", -DBL_MAX);
        return fixed_method("DOUBLE", build, nullptr, "method->configure_build_options(buf, nullptr)",
                            "-min_value 171", "method->configure_recall_options(\"-min_value 171\")");
    });
}

int configure_ident(DastBase* b, const char* name, const TeraMap* m, int max_edit) {
    return configure_field(b, name, [&] {
        char recall[64];
        snprintf(recall, sizeof recall, "-min_value 171 -max_edit %d", max_edit);
        return fixed_method("AUTO", "", m, "method->configure_build_options(\"\", map)", recall,
                            "method->configure_recall_options(buf)");
    });
}

int configure_integer(DastBase* b, const char* name) {
    return configure_field(b, name, [] {
        return fixed_method("DIRECT", "", nullptr, "method->configure_build_options(\"\", nullptr)",
                            "-min_value 171", "method->configure_recall_options(\"-min_value 171\")");
    });
}

int configure_phrase(DastBase* b, const char* name, const TeraMap* m, const char* seps,
                     const char* alias_file) {
    return configure_field(b, name, [&]() -> DastBaseMethod* {
        // The caller's texts are values of the option text, each in a braced
        // group it cannot leave; no file option without a file.
        std::string build = "-skip 100 -add ";
        bool ok = append_braced(&build, seps);
        if (ok && alias_file) {
            build += " -single_alias_file ";
            ok = append_braced(&build, alias_file);
        }
        if (!ok) {
            AceReporter::warning(AceReporter::use_default(),
                                 "Separators or alias file name hold a control character or a backslash "
                                 "before a brace\n");
            return nullptr;
        }
        return fixed_method("WORDS", build.c_str(), m, "method->configure_build_options(buf, map)",
                            "-min_value 171", "method->configure_recall_options(\"-min_value 171\")");
    });
}

int configure_term(DastBase* b, const char* name, const TeraMap* m) {
    return configure_field(b, name, [&] {
        return fixed_method("EDIT", "", m, "method->configure_build_options(\"\", map)", "-min_value 171",
                            "method->configure_recall_options(\"-min_value 171\")");
    });
}

int assign_internal(RinCallFrame& frame, DastBase* b, const char* name, const char* type,
                    jobjectArray aliases, const char* collation, AceReporter* rep) {
    // Read whole before anything changes: a null element refuses the call.
    std::unique_ptr<RinAliasReader> global;
    if (aliases) {
        global = std::make_unique<RinAliasReader>(frame.env, aliases);
    }
    if (dast_base_refuse_shared(b, rep, "assign a field type") < 0) {
        return -1;
    }
    // The field owns the reader from here on, whatever the result.
    const int rc = b->assign_readers(name, type, 1000, collation, global.release(), nullptr, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, -1, rep, 0);
    return rc < 0 ? rc : 0;
}

// 0 for a field outside the base (nothing to delete).
int delete_access(DastBase* b, int index) {
    if (index < 0 || index >= b->get_num_fields()) {
        return 0;
    }
    return unshared(b, nullptr, "delete access structures", [&] { return b->delete_access(index); });
}

int memory_mode_of(const char* mode) {
    if (std::strcmp(mode, "LOADED") == 0) {
        return 0;
    }
    return std::strcmp(mode, "MAPPED") == 0 ? 1 : 2;
}

// The memory mode of a DastBase$Memory constant (NPE with name for null).
int memory_mode(RinCallFrame& frame, jobject mode, const char* name) {
    return rin_required_enum(frame, rin_enum_memory, mode, name);
}

// load: reads into a new base that takes the old one's place in the wrapper.
// A borrowed base belongs to its holder, which would keep the old one.
int load_base(RinCallFrame& frame, DastBase* b, const char* file, int code) {
    RinWrap* w = frame.wrap;
    if (!w->owned.load() || dast_base_refuse_shared(b, nullptr, "load the base") < 0) {
        return -1;
    }
    BaseHolder loaded(new DastBase);
    int rc = loaded->load(file, code, AceReporter::use_default());
    if (rc >= 0 && !dast_base_same_layout(b, loaded.get())) {
        rc = ace_check_failed(kSource, __LINE__, "the loaded base has the fields of this one", -1, -1);
    }
    if (rc < 0) {
        return rc;
    }
    auto* typed = static_cast<RinTypeWrap<DastBase>*>(w);
    typed->object = loaded.release();
    DastBaseRecall::release(b);
    w->bump_generation();
    return rc;
}

}  // namespace

#include "rin_rows_DastBase.inc"
