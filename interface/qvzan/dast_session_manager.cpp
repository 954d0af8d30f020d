// The type dast.DastSessionManager: named session templates and the live
// sessions made from them, reached by id. The manager owns every template and
// live session; Python sees them only as borrowed views (DastSession from
// get_session, DastBase from get_base) that name the manager object as their
// owner. Every call that can destroy a kernel object the manager lent
// (destroy_session, clean_all_templates, a replaced template, delete) bumps
// the manager object's generation first, so views taken before it raise
// "Stale ... object" instead of reaching a destroyed object. The manager's
// link check keeps the views that such a bump did not concern: a session
// view while its session lives (entered no later than the view was taken), a
// base view while no template changed since it was taken. So destroying one
// session leaves the views of the others (and what those lent) and the base
// views valid. A session searched on another thread (the interpreter lock
// released) is never destroyed under it: destroy_session and delete wait (the
// lock released) until its search is over.
#include <algorithm>
#include <chrono>
#include <thread>
#include <unordered_map>
#include <vector>

#include "ace/core/reporter.h"
#include "dare/manager/dare_manager.h"
#include "dast/base/dast_base.h"
#include "qvzan/dast_session.h"
#include "qvzan/zan_rows.h"

// The object of a DastSessionManager method: refused with RuntimeError
// "DastSessionManager object is in use" while a call on it (or on a session
// it lent) waits for a kernel lock with the interpreter lock let go
// (zan_install_host_lock): a template it clones meanwhile must stay.
template <>
DastSessionManager* zan_self<DastSessionManager>(ZanArgs& a, PyObject* self) {
    return static_cast<DastSessionManager*>(
        zan_idle_self(a, self, ZanModule<DastSessionManager>::info, "DastSessionManager"));
}

namespace dast_session_manager_py {
namespace {

// What the binding knows of each manager, guarded by the interpreter lock:
// the live sessions it created or lent, each with the manager object's
// generation when it was entered (what delete checks for a session at work,
// and what the link check of session views reads), and the generation of
// the last template change (read for base views).
struct Lent {
    std::unordered_map<const DastSession*, uint64_t> sessions;
    uint64_t templatesChanged = 0;
};
std::unordered_map<const DastSessionManager*, Lent>& lent() {
    static std::unordered_map<const DastSessionManager*, Lent> managers;
    return managers;
}

uint64_t generation_of(PyObject* self) {
    return reinterpret_cast<ZanObject*>(self)->generation;
}

// Enters s, a live session of the manager object self: a new one (made just
// now) in place of what its address held, else only unless it is there.
void enter_live(PyObject* self, DastSessionManager* m, const DastSession* s, bool made) {
    if (!s) {
        return;
    }
    if (made) {
        lent()[m].sessions[s] = generation_of(self);
    } else {
        lent()[m].sessions.emplace(s, generation_of(self));
    }
}

// Before templates are dropped or replaced: the base views taken so far go.
void templates_change(PyObject* self, DastSessionManager* m) {
    zan_bump_generation(self);
    lent()[m].templatesChanged = generation_of(self);
}

// A session view stays valid while its session lives and was entered no
// later than the view was taken (a session made later at the same address
// is another one); a base view while no template changed after it was taken.
bool lent_view_live(PyObject* owner, PyObject* dependant) {
    const auto* m = static_cast<const DastSessionManager*>(reinterpret_cast<ZanObject*>(owner)->kernel);
    const auto* view = reinterpret_cast<ZanObject*>(dependant);
    auto it = lent().find(m);
    if (it == lent().end()) {
        return false;
    }
    const ZanTypeInfo* session = ZanModule<DastSession>::info;
    const ZanTypeInfo* base = ZanModule<DastBase>::info;
    if (session && Py_TYPE(dependant) == session->type) {
        auto found = it->second.sessions.find(static_cast<const DastSession*>(view->kernel));
        return found != it->second.sessions.end() && found->second <= view->generation;
    }
    return base && Py_TYPE(dependant) == base->type && it->second.templatesChanged <= view->generation;
}

PyObject* in_use() {
    PyErr_SetString(zan_cache.runtime_error, "DastSession object is in use");
    return nullptr;
}

// Whether a live session of m is searched with the lock released.
bool any_busy(DastSessionManager* m) {
    auto it = lent().find(m);
    if (it == lent().end()) {
        return false;
    }
    return std::any_of(it->second.sessions.begin(), it->second.sessions.end(),
                       [](const auto& entry) { return ZanBusy::holds(entry.first); });
}

// Waits, with the interpreter lock released, while busy(manager) holds;
// the manager held afterwards (null when another thread deleted it
// meanwhile).
template <class Busy>
DastSessionManager* wait_idle(PyObject* self, Busy&& busy) {
    DastSessionManager* m = zan_held<DastSessionManager>(self);
    while (m && busy(m)) {
        {
            ZanReleased released;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        m = zan_held<DastSessionManager>(self);
    }
    return m;
}

// Before the manager goes: no session of it at work, every view stale. (A
// call using the manager or a session it lent refuses the delete before
// this: waiting would never end when that call is the one below a callback
// on this thread.)
PyObject* before_delete(PyObject* self) {
    DastSessionManager* m = wait_idle(self, any_busy);
    if (m) {
        lent().erase(m);
        zan_bump_generation(self);
    }
    return self;
}

DastSessionManager* man(ZanIn& in) {
    return in.me<DastSessionManager>();
}

PyObject* clean_all_templates(ZanArgs& a, ZanIn& in) {
    templates_change(in.self_object, man(in));  // bases from get_base may go with their templates
    return a.int_result(man(in)->clean_all_templates());
}

PyObject* configure_template(ZanArgs& a, ZanIn& in) {
    DastSessionManager* m = man(in);
    const char* name = in[1].s;
    const bool force = in[4].i != 0;
    if (force && m->get_template(name)) {
        templates_change(in.self_object, m);  // the replaced template's base view
    }
    return a.int_result(m->configure_template(static_cast<DastBase*>(in[0].p), name, in[2].s,
                                              static_cast<AceReporter*>(in[3].p), force ? 1 : 0));
}

// The manager keeps whatever it is given, also when it refuses the name: a
// taken name without force is refused here, and the object keeps its session.
PyObject* add_template(ZanArgs& a, ZanIn& in) {
    DastSessionManager* m = man(in);
    const char* name = in[0].s;
    ZanTakenObject<DastSession> session = zan_taken<DastSession>(in[1].o, in[1].p);
    if (ZanBusy::holds(static_cast<DastSession*>(session.kernel))) {
        return in_use();
    }
    if (m->get_template(name)) {
        if (!in[2].i) {
            return a.int_result(-1);
        }
        templates_change(in.self_object, m);  // the replaced template's base view
    }
    DastSession* s = session.take(a);
    if (!s) {
        return nullptr;
    }
    return a.int_result(m->add_template(name, s, 1));
}

PyObject* create_session(ZanArgs&, ZanIn& in) {
    DastSessionManager* m = man(in);
    const int id = m->create_session(in[0].s, int(in[1].i), AceReporter::use_default());
    if (id > 0) {
        enter_live(in.self_object, m, m->get_session(id), true);
    }
    return zan_plain_int(id);
}

PyObject* destroy_session(ZanArgs& a, ZanIn& in) {
    const int id = int(in[0].i);
    PyObject* self = in.self_object;
    // A session searched by the call below this callback: its search would
    // never end while this waits.
    if (DastSession* s = man(in)->get_session(id); s && ZanBusy::holds_here(s)) {
        return in_use();
    }
    DastSessionManager* m = wait_idle(self, [id](DastSessionManager* held) {
        DastSession* s = held->get_session(id);
        return s && ZanBusy::holds(s);
    });
    if (!m) {
        return a.int_result(-1);
    }
    if (DastSession* s = m->get_session(id)) {
        zan_bump_generation(self);
        lent()[m].sessions.erase(s);
    }
    return zan_plain_int(m->destroy_session(id));
}

PyObject* get_session(ZanArgs& a, ZanIn& in) {
    DastSession* s = man(in)->get_session(int(in[0].i));
    enter_live(in.self_object, man(in), s, false);
    return zan_optional_borrowed(a, s, in.self_object);
}

PyObject* get_template_names(ZanArgs& a, ZanIn& in) {
    const std::vector<std::string>& names = man(in)->get_template_names();
    PyObject* list = PyList_New(Py_ssize_t(names.size()));
    if (!list) {
        return nullptr;
    }
    for (size_t i = 0; i < names.size(); i++) {
        PyObject* text = zan_text(names[i].data(), Py_ssize_t(names[i].size()));
        if (!text) {
            Py_DECREF(list);
            return nullptr;
        }
        PyList_SetItem(list, Py_ssize_t(i), text);  // steals text
    }
    return a.list_result(list);
}

const int link_checked = zan_register_link_check(zan_type_info("DastSessionManager"), lent_view_live);

#include "dast_session_manager_rows.inc"

}  // namespace
}  // namespace dast_session_manager_py
