// A host that embeds Python fills results the way a session does (record
// ids, field statuses, call modes, entries without a record), which Python
// itself cannot, and checks what the Python types make of them.
// The host uses the full Python API (PyRun_SimpleString): Python.h comes first.
#include <Python.h>
#include <gtest/gtest.h>

#include <cstdint>

#include "dare/result/dast_result.h"
#include "qvzan/embed_test_support.h"
#include "qvzan/zan.h"


namespace {

// Every test fills kernel results directly through the pointers from make, then runs a script that
// reaches the same objects by their names in __main__. The scripts delete those names last, so a
// passing test leaves no result behind.
class ResultEmbed : public QvzanSuite {
  protected:
    // A new Python DastResult of n fields, bound to name in __main__; its
    // kernel result.
    static DastResult* make(const char* name, int n) {
        // Each step runs only if the one before gave an object, so a failed lookup falls through
        // to the single null check below.
        PyObject* dast = PyObject_GetAttrString(module, "dast");
        PyObject* type = dast ? PyObject_GetAttrString(dast, "DastResult") : nullptr;
        PyObject* r = type ? PyObject_CallFunction(type, "(i)", n) : nullptr;
        Py_XDECREF(type);
        Py_XDECREF(dast);
        if (!r || PyObject_SetAttrString(PyImport_AddModule("__main__"), name, r) < 0) {
            Py_XDECREF(r);
            return nullptr;
        }
        // The attribute in __main__ now holds its own reference, so dropping this one keeps the
        // object alive. The returned kernel pointer is borrowed: it is good only until the script
        // deletes or rebinds the name, or merge or concat takes the result over.
        Py_DECREF(r);
        return static_cast<DastResult*>(reinterpret_cast<ZanObject*>(r)->kernel);
    }
};

TEST_F(ResultEmbed, MergeDropsRepeatedRecordIdsButNeverIdZero) {
    ASSERT_NE(module, nullptr);
    DastResult* r = make("r", 1);
    DastResult* other = make("other", 1);
    ASSERT_TRUE(r && other);
    // Ids 7 and 9 occur on both sides, with the better quality once here and once there, so
    // keeping always the same side's entry would fail.
    const uint32_t mine[] = {7, 0, 9}, theirs[] = {9, 0, 7, 4};
    const int mine_q[] = {90, 60, 30}, theirs_q[] = {80, 60, 50, 10};
    r->add_suggs(3, -1);
    other->add_suggs(4, -1);
    for (int i = 0; i < 3; i++) {
        r->get_sugg(i)->recordId = mine[i];
        r->get_sugg(i)->set_quality(mine_q[i]);
    }
    for (int i = 0; i < 4; i++) {
        other->get_sugg(i)->recordId = theirs[i];
        other->get_sugg(i)->set_quality(theirs_q[i]);
    }
    // Seven entries become five: 7 keeps 90 over 50, 9 keeps 80 over 30, and both entries with id
    // 0 stay. The order expected is by falling quality across both inputs. The merge consumes the
    // kernel result behind other, so that pointer is not used after this.
    const char* script =
        "assert r.merge(other) == 0\n"
        "assert [(s.get_record_id(), s.get_quality()) for s in r] == "
        "[(7, 90), (9, 80), (0, 60), (0, 60), (4, 10)], [(s.get_record_id(), s.get_quality()) for s in r]\n"
        "del r, other\n";
    // A failed assert in the script is a Python exception, which makes this call return -1.
    EXPECT_EQ(PyRun_SimpleString(script), 0);
}

TEST_F(ResultEmbed, StatusesShowTheCombinedRecordAndModeCharacters) {
    DastResult* r = make("r", 2);
    DastResult* other = make("other", 2);
    ASSERT_TRUE(r && other);
    DastStatus* s = r->get_field_status(0);
    s->status = DastStatus::ORANGE;
    s->best = 120;
    s->numRecords = 10;
    s->name = r->copy_text("city");
    s->string = r->copy_text("Bern");
    s->mode = 9;  // detect with a digit
    DastStatus* o = other->get_field_status(0);
    o->status = DastStatus::GREEN;
    o->best = 80;
    o->numRecords = 5;
    r->get_field_status(1)->mode = -1;
    // The status view is taken before concat and read after it: the edit moves the generation on,
    // yet a status must stay readable and show the joined figures, best 120 from 120 and 80,
    // records 10 + 5 = 15.
    const char* script =
        "status = r.get_field_status(0)\n"
        "assert [status.get_field_name(), status.get_string(), status.get_mode()] == ['city', 'Bern', '-']\n"
        "assert r.get_field_status(1).get_mode() == ' '\n"
        "assert r.concat(other) == 0\n"
        "assert [status.get_status(), status.best_cand(), status.num_records()] == [4, 120, 15]\n"
        "del r, other, status\n";
    EXPECT_EQ(PyRun_SimpleString(script), 0);
    DastResult* m = make("m", 1);
    ASSERT_NE(m, nullptr);
    const int modes[] = {-1, 0, 1, 2, 3, 4, 5, 6, 15, 16, 17, 18, -2};
    // One character per entry of modes, in the same order; 0, 6, 15, 18 and -2 have no character
    // of their own and fall to "-".
    const char* expected = " -#!>?<--+*--";
    for (int k = 0; k < 13; k++) {
        m->get_field_status(0)->mode = int8_t(modes[k]);
        PyObject* text = PyRun_String("m.get_field_status(0).get_mode()", Py_eval_input,
                                      PyModule_GetDict(PyImport_AddModule("__main__")), nullptr);
        ASSERT_NE(text, nullptr) << "mode " << modes[k];
        EXPECT_EQ(std::string(PyUnicode_AsUTF8AndSize(text, nullptr)), std::string(1, expected[k]))
            << "mode " << modes[k];
        // Released only after the comparison, which reads the characters owned by this object.
        Py_DECREF(text);
    }
    EXPECT_EQ(PyRun_SimpleString("del m\n"), 0);
}

TEST_F(ResultEmbed, EntryWithoutRecordAndTheLargestId) {
    DastResult* r = make("r", 2);
    ASSERT_NE(r, nullptr);
    // Both entries carry the largest 32-bit id but only the second has a record, which separates
    // errors caused by the id from those caused by the lacking record.
    DastSuggestion entries[2];
    entries[0].recordId = 4294967295u;
    entries[1].record = new DastRecord(2);
    entries[1].recordId = 4294967295u;
    ASSERT_EQ(r->set_suggs(2, entries), 2);
    // Without a record the field count is 0, so the sequence is empty and reads give defaults,
    // while edits raise. The loop variable t still holds a view that keeps the result alive, so it
    // is deleted too.
    const char* script =
        "import pytest\n"
        "s = r.get_sugg(0)\n"
        "assert len(s) == 0 and list(s) == [] and s.get_field_rep(0) == '' and s.get_field_quality(0) == -1\n"
        "for call in (s.get_record_info, lambda: s.get_field_info(0)):\n"
        "    with pytest.raises(RuntimeError, match='^Function returned no string$'):\n"
        "        call()\n"
        "for call in (s.get_quality, lambda: s.set_rep(0, 'x'), lambda: s.set_quality(5),\n"
        "             lambda: s.set_field_quality(0, 5), lambda: s.set_record_info('x'),\n"
        "             lambda: s.append_record_info('x'), lambda: s.set_field_info(0, 'x'),\n"
        "             lambda: r.get_sugg(1).copy(s)):\n"
        "    with pytest.raises(RuntimeError, match='^Function returned error code -1$'):\n"
        "        call()\n"
        "for t in (s, r.get_sugg(1)):\n"
        "    with pytest.raises(RuntimeError, match='^Function returned error code LARGE_MAX$'):\n"
        "        t.get_record_id()\n"
        "del r, s, t, call\n";
    EXPECT_EQ(PyRun_SimpleString(script), 0);
}

}  // namespace
