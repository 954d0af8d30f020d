// A test-only JNI library: hands a result filled in C++ to Java the way the
// session natives do (rin_return_object), for the tests of the result parts.
// Loaded by ResultFixture with System.load; never part of libqvjava.so.
#include <jni.h>

#include <climits>

#include "dare/result/dast_result.h"
#include "rin/rin.h"
#include "rin_classes.h"

extern "C" {

// A result of 3 fields: suggestion 0 holds "a", "b", "c" (quality 200, record
// id 7, field info "i1" on field 1, field qualities 10, 20, 30); suggestion 1
// is blank. Field 0 has the candidates "x" (3 hits, quality 90) and "y" (4
// hits, quality 80); its status holds the query "q" with 12 records, mode 4
// and best quality 90. Field 1's status has mode -1 and field 2's mode 18.
JNIEXPORT jobject JNICALL Java_com_tallimar_rin_ResultFixture_filled(JNIEnv* env, jclass) {
    RinCallFrame frame(env, "ResultFixture", "filled");
    return rin_guard(frame, jobject(nullptr), [&] {
        auto* r = new DastResult(3, 0, 255, INT_MAX);
        DastSuggestion suggs[2];
        const char* texts[3] = {"a", "b", "c"};
        suggs[0].record = new DastRecord(texts, 3, false);
        suggs[0].record->set_quality(200);
        suggs[0].record->set_field_info(1, "i1");
        for (int i = 0; i < 3; i++) {
            suggs[0].record->set_field_quality(i, 10 * (i + 1));
        }
        suggs[0].recordId = 7;
        suggs[1].record = new DastRecord(3);
        r->set_suggs(2, suggs);
        DastCandidate cands[2];
        cands[0].rep = r->copy_text("x");
        cands[0].hits = 3;
        cands[0].quality = 90;
        cands[0].status = DastCandidate::IN_CONTEXT;
        cands[1].rep = r->copy_text("y");
        cands[1].hits = 4;
        cands[1].quality = 80;
        r->set_cands(0, 2, cands, true);
        DastStatus* s = r->get_field_status(0);
        s->string = r->copy_text("q");
        s->numRecords = 12;
        s->mode = 4;
        s->best = 90;
        s->status = DastStatus::GREEN;
        r->get_field_status(1)->mode = -1;
        r->get_field_status(2)->mode = 18;
        return rin_return_object(frame, r, RIN_PACKAGE "DastResult");
    });
}

// A result of 2 fields with one blank candidate on each and the focus on
// field (a session may set a focus outside the fields, -1 for none).
JNIEXPORT jobject JNICALL Java_com_tallimar_rin_ResultFixture_focused(JNIEnv* env, jclass, jint field) {
    RinCallFrame frame(env, "ResultFixture", "focused");
    return rin_guard(frame, jobject(nullptr), [&] {
        auto* r = new DastResult(2, 0, 255, INT_MAX);
        r->add_cands(0, 1);
        r->add_cands(1, 1);
        r->set_curr_field(field);
        return rin_return_object(frame, r, RIN_PACKAGE "DastResult");
    });
}

// The number of living wrappers that own their kernel object.
JNIEXPORT jint JNICALL Java_com_tallimar_rin_ResultFixture_liveOwned(JNIEnv*, jclass) {
    return rin_live_owned.load();
}

}  // extern "C"
