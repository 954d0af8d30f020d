// DastBase: storage and access files. The base file and the access files of
// fields and detectors written and loaded (mapped in load modes 1 to 3),
// access structures and detector indexes built, the text dump of all
// records, the stored size of a field's method, collation compares, the
// implicit-delete flag and the instant-update memory.
//
// A load reads into a new kernel base and swaps it in only on success, so a
// failed load leaves the base as it was.
#include <cstdio>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "ace/core/string_list.h"
#include "ace/io/file.h"
#include "dast/method/dast_method.h"
#include "qvzan/dast_base_work.h"
#include "qvzan/zan_rows.h"

namespace dast_base_store_py {
namespace {

// The name failed checks of this file give as their source.
constexpr const char* SOURCE = "zan_base";

PyObject* refused(ZanArgs& a) {
    return a.int_result(-1);
}

bool in_range(int i, int n) {
    return i >= 0 && i < n;
}

// An optional file name the kernel operation needs after all.
PyObject* no_filename(const char* method) {
    return zan_base_value_error("%s needs a 'filename'", method);
}

PyObject* load(ZanArgs& a, ZanIn& in) {
    DastBase* b = zan_base_of(in);
    PyObject* self = in.self_object;
    ZanObject* z = reinterpret_cast<ZanObject*>(self);
    // A borrowed base belongs to its holder, which would keep the old one.
    if (!z->deleter || dast_base_refuse_shared(b, nullptr, "load the base") < 0) {
        return refused(a);
    }
    // The old base is released below: not while another call reads it.
    if (!zan_may_release(self, &a)) {
        return nullptr;
    }
    DastBase* loaded = new DastBase;
    int64_t rc = zan_base_unlocked(
        b, [&] { return int64_t(loaded->load(in[0].s, int(in[1].i), AceReporter::use_default())); });
    if (rc >= 0 && !dast_base_same_layout(b, loaded)) {
        rc = ace_check_failed(SOURCE, __LINE__, "the loaded base has the fields of this one", -1, -1);
    }
    if (rc < 0) {
        DastBaseRecall::release(loaded);
        return zan_wide_code(a, rc);
    }
    z->kernel = loaded;
    DastBaseRecall::release(b);
    zan_bump_generation(self);
    return zan_wide_code(a, rc);
}

PyObject* make_all_access(ZanArgs& a, ZanIn& in) {
    DastBase* b = zan_base_of(in);
    if (dast_base_refuse_shared(b, zan_slot_reporter(in[0]), "make access structures") < 0) {
        return refused(a);
    }
    return a.int_result(zan_base_unlocked(b, [&] { return b->make_all_access(zan_slot_reporter(in[0])); }));
}

// make_access and make_detector: one index and a reporter.
PyObject* make_index(ZanArgs& a, ZanIn& in, bool detector) {
    DastBase* b = zan_base_of(in);
    AceReporter* r = zan_slot_reporter(in[1]);
    if (dast_base_refuse_shared(b, r, "make access structures") < 0) {
        return refused(a);
    }
    const int i = int(in[0].i);
    return a.int_result(detector ? b->make_detector(i, r) : b->make_access(i, r));
}

// dump_access and dump_detector: nothing to write outside the fields or
// detectors.
PyObject* dump_part(ZanArgs& a, ZanIn& in, bool detector) {
    DastBase* b = zan_base_of(in);
    const int i = int(in[0].i);
    if (!in[1].s) {
        return no_filename(detector ? "dump_detector" : "dump_access");
    }
    if (!in_range(i, detector ? b->get_num_detectors() : b->get_num_fields())) {
        return zan_wide_code(a, 0);
    }
    return zan_wide_code(a, detector ? b->dump_detector(i, in[1].s, zan_slot_reporter(in[2]))
                                     : b->dump_access(i, in[1].s, zan_slot_reporter(in[2])));
}

// load_field_access and load_detector_access: a name, a file and a mode.
PyObject* named_load(ZanArgs& a, ZanIn& in, bool detector) {
    DastBase* b = zan_base_of(in);
    if (dast_base_refuse_shared(b, nullptr, "load an access file") < 0) {
        return zan_wide_code(a, -1);
    }
    AceReporter* r = AceReporter::use_default();
    const int map = int(in[2].i);
    return zan_wide_code(a, detector ? b->load_detector_access(in[0].s, in[1].s, map, r)
                                     : b->load_field_access(in[0].s, in[1].s, map, r));
}

PyObject* load_detector(ZanArgs& a, ZanIn& in) {
    DastBase* b = zan_base_of(in);
    const int idx = int(in[0].i);
    if (!in[1].s) {
        return no_filename("load_detector");
    }
    if (!in_range(idx, b->get_num_detectors())) {
        return zan_wide_code(a, 0);
    }
    if (dast_base_refuse_shared(b, nullptr, "load a detector") < 0) {
        return zan_wide_code(a, -1);
    }
    return zan_wide_code(a, b->load_detector(idx, in[1].s, int(in[2].i), AceReporter::use_default()));
}

PyObject* compare_collation(ZanArgs&, ZanIn& in) {
    DastBase* b = zan_base_of(in);
    const int idx = int(in[0].i);
    if (!in_range(idx, b->get_num_fields())) {
        return zan_base_value_error("'idx' must be a field index from 0 to %d, got %d",
                                    b->get_num_fields() - 1, idx);
    }
    return zan_plain_int(b->compare_collation(idx, in[1].s, in[2].s));
}

// Writes text with "\" , TAB and LF as "\\", "\t" and "\n", so that every
// record stays one line of as many columns as the header. False when a
// write fails.
bool put_escaped(FILE* f, const char* text) {
    for (const char* p = text; p && *p; p++) {
        const char* escape = *p == '\\' ? "\\\\" : *p == '\t' ? "\\t" : *p == '\n' ? "\\n" : nullptr;
        if (escape ? fputs(escape, f) < 0 : fputc(*p, f) == EOF) {
            return false;
        }
    }
    return true;
}

// One line of n values separated by TAB.
bool put_line(FILE* f, int n, const char* const* values) {
    for (int i = 0; i < n; i++) {
        if ((i > 0 && fputc('\t', f) == EOF) || !put_escaped(f, values[i])) {
            return false;
        }
    }
    return fputc('\n', f) != EOF;
}

int rv_base_dump(DastBase* b, const char* name) {
    FILE* f = AceFile::open(name, "wb");
    if (!f) {
        return -1;
    }
    const int n = b->get_num_fields();
    AceAttach arena;
    auto* values = static_cast<const char**>(arena.malloc(int64_t(sizeof(char*)) * (n > 0 ? n : 1)));
    auto* lengths = static_cast<int*>(arena.malloc(int64_t(sizeof(int)) * (n > 0 ? n : 1)));
    for (int i = 0; i < n; i++) {
        values[i] = b->get_field_name(i);
    }
    bool ok = put_line(f, n, values);
    const int count = b->get_num_records();
    for (int r = 1; ok && r < count; r++) {
        AceAttach line;  // one record's strings at a time
        for (int i = 0; i < n; i++) {
            values[i] = nullptr;
        }
        b->get_record(uint32_t(r), lengths, values, &line);
        ok = put_line(f, n, values);
    }
    // A full disk shows at the latest when the buffered rest is written.
    const bool closed = fclose(f) == 0;
    return ok && closed ? 0 : -1;
}

// The bytes a field's method takes in an access file: its type code and
// what it saves, counted without writing. 0 (after a check report) on any
// failure.
int64_t field_index_size(DastBase* b, int idx) {
    AceFile file;
    int rc = file.scan();
    if (rc < 0) {
        return ace_check_failed(SOURCE, __LINE__, "file.scan()", rc, 0);
    }
    DastBaseMethod* method = b->get_method(idx);
    if (!method) {
        return ace_check_failed(SOURCE, __LINE__, "method = obj->get_method(idx)", -1, 0);
    }
    rc = file.put_int(method->magic());
    if (rc < 0) {
        return ace_check_failed(SOURCE, __LINE__, "file.put_int(method->magic())", rc, 0);
    }
    rc = method->save(&file);
    if (rc < 0) {
        return ace_check_failed(SOURCE, __LINE__, "method->save(&file)", rc, 0);
    }
    return file.get_position();
}

#include "dast_base_store_rows.inc"

}  // namespace
}  // namespace dast_base_store_py
