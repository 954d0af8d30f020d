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

int manager_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    int timeout = 0;
    return zan_dast_init<DastSessionManager>(
        self, "DastSessionManager",
        "Create a session manager for managing session templates and live sessions.", args, kwargs,
        [&](ZanArgs& a) { timeout = a.get_int("timeout", "session timeout in seconds (0 = no timeout)", 0); },
        [&](ZanArgs&) { return new DastSessionManager(timeout); });
}

// Before the manager goes: no session of it at work, every view stale. Any
// other object (the probe for the usage texts passes None) goes on to the
// call, which answers "?" and checks its object itself.
PyObject* before_delete(PyObject* self) {
    const ZanTypeInfo* info = ZanModule<DastSessionManager>::info;
    if (!info || Py_TYPE(self) != info->type) {
        return self;
    }
    // A call using the manager (or a session it lent) is running: the delete
    // is refused before anything changes (waiting would never end when that
    // call is the one below a callback on this thread).
    if (!zan_may_release(self, nullptr)) {
        return nullptr;
    }
    DastSessionManager* m = wait_idle(self, any_busy);
    if (m) {
        lent().erase(m);
        zan_bump_generation(self);
    }
    return self;
}

PyObject* manager_delete(PyObject* self, PyObject* args, PyObject* kwargs) {
    if (!before_delete(self)) {
        return nullptr;
    }
    return zan_dast_delete("DastSessionManager.delete", "Destructor of C++ object of type DastSessionManager",
                           self, args, kwargs);
}

PyObject* manager_enter(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zan_dast_enter("DastSessionManager.__enter__", self, args, kwargs);
}

PyObject* manager_exit(PyObject* self, PyObject* args, PyObject* kwargs) {
    if (!before_delete(self)) {
        return nullptr;
    }
    return zan_dast_exit("DastSessionManager.__exit__", self, args, kwargs);
}

PyObject* manager_clean_all_templates(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zan_method<DastSessionManager>(
        "DastSessionManager.clean_all_templates", "Remove all registered session templates.", self, args,
        kwargs, [self](ZanArgs& a, DastSessionManager* m) {
            templates_change(self, m);  // bases from get_base may go with their templates
            return a.int_result(m->clean_all_templates());
        });
}

PyObject* manager_configure_template(PyObject* self, PyObject* args, PyObject* kwargs) {
    DastSessionManager* m = nullptr;
    DastBase* base = nullptr;
    const char *name = nullptr, *config = nullptr;
    AceReporter* rep = nullptr;
    bool force = false;
    return zan_call(
        "DastSessionManager.configure_template",
        "Create or update a template from a base and optional config string.", args, kwargs,
        [&](ZanArgs& a) {
            m = zan_self<DastSessionManager>(a, self);
            base = zan_get_object<DastBase>(a, "base", "base recall object");
            name = a.get_str("name", "template name");
            config = a.get_opt_str("config", "optional session config string", nullptr);
            rep = zan_get_opt_object<AceReporter>(a, "rep", "optional reporter");
            force = a.get_kw_flag("force", nullptr);
        },
        [&](ZanArgs& a) {
            if (force && m->get_template(name)) {
                templates_change(self, m);  // the replaced template's base view
            }
            return a.int_result(m->configure_template(base, name, config, rep, force ? 1 : 0));
        });
}

// The manager keeps whatever it is given, also when it refuses the name: a
// taken name without force is refused here, and the object keeps its session.
PyObject* manager_add_template(PyObject* self, PyObject* args, PyObject* kwargs) {
    DastSessionManager* m = nullptr;
    const char* name = nullptr;
    ZanTakenObject<DastSession> session;
    bool force = false;
    return zan_call(
        "DastSessionManager.add_template", "Register an existing session as template.", args, kwargs,
        [&](ZanArgs& a) {
            m = zan_self<DastSessionManager>(a, self);
            name = a.get_str("name", "template name");
            session = zan_get_taken<DastSession>(a, "session", "session object to store as template");
            force = a.get_kw_flag("force", nullptr);
        },
        [&](ZanArgs& a) -> PyObject* {
            if (ZanBusy::holds(static_cast<DastSession*>(session.kernel))) {
                return in_use();
            }
            if (m->get_template(name)) {
                if (!force) {
                    return a.int_result(-1);
                }
                templates_change(self, m);  // the replaced template's base view
            }
            DastSession* s = session.take(a);
            if (!s) {
                return nullptr;
            }
            return a.int_result(m->add_template(name, s, 1));
        });
}

PyObject* manager_get_base(PyObject* self, PyObject* args, PyObject* kwargs) {
    DastSessionManager* m = nullptr;
    const char* name = nullptr;
    return zan_call(
        "DastSessionManager.get_base", "Get base object of a template.", args, kwargs,
        [&](ZanArgs& a) {
            m = zan_self<DastSessionManager>(a, self);
            name = a.get_str("type_name", "template name");
        },
        [&](ZanArgs& a) { return zan_optional_borrowed(a, m->get_base(name), self); });
}

PyObject* manager_create_session(PyObject* self, PyObject* args, PyObject* kwargs) {
    DastSessionManager* m = nullptr;
    const char* name = nullptr;
    int mark_auto = 0;
    return zan_call(
        "DastSessionManager.create_session",
        "Create a managed session from template. Returns session id\nor a negative number in case of an "
        "error.",
        args, kwargs,
        [&](ZanArgs& a) {
            m = zan_self<DastSessionManager>(a, self);
            name = a.get_str("type_name", "template name");
            mark_auto = a.get_req_int("mark_auto", "whether to mark session as auto");
        },
        [&](ZanArgs&) {
            const int id = m->create_session(name, mark_auto, AceReporter::use_default());
            if (id > 0) {
                enter_live(self, m, m->get_session(id), true);
            }
            return zan_plain_int(id);
        });
}

PyObject* manager_destroy_session(PyObject* self, PyObject* args, PyObject* kwargs) {
    const ZanIntParam params[] = {{"session_id", "session id"}};
    return zan_int_method<DastSessionManager>(
        "DastSessionManager.destroy_session", "Destroy managed session by id.", self, args, kwargs, params,
        [self](ZanArgs& a, DastSessionManager*, const int* v) -> PyObject* {
            const int id = v[0];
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
            return zan_plain_int(m->destroy_session(v[0]));
        });
}

PyObject* manager_get_session(PyObject* self, PyObject* args, PyObject* kwargs) {
    const ZanIntParam params[] = {{"session_id", "session id"}};
    return zan_int_method<DastSessionManager>("DastSessionManager.get_session", "Get managed session by id.",
                                              self, args, kwargs, params,
                                              [self](ZanArgs& a, DastSessionManager* m, const int* v) {
                                                  DastSession* s = m->get_session(v[0]);
                                                  enter_live(self, m, s, false);
                                                  return zan_optional_borrowed(a, s, self);
                                              });
}

PyObject* manager_get_template_names(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zan_method<DastSessionManager>(
        "DastSessionManager.get_template_names", "Get list of all template names.", self, args, kwargs,
        [](ZanArgs& a, DastSessionManager* m) -> PyObject* {
            const std::vector<std::string>& names = m->get_template_names();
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
        });
}

ZanMethodNode nodes[] = {
    {nullptr, "delete", manager_delete, 3, nullptr, "None"},
    {nullptr, "clean_all_templates", manager_clean_all_templates, 3, nullptr, "int"},
    {nullptr, "configure_template", manager_configure_template, 3, nullptr, "int"},
    {nullptr, "add_template", manager_add_template, 3, nullptr, "int"},
    {nullptr, "get_base", manager_get_base, 3, nullptr, "DastBase | None"},
    {nullptr, "create_session", manager_create_session, 3, nullptr, "int"},
    {nullptr, "destroy_session", manager_destroy_session, 3, nullptr, "int"},
    {nullptr, "get_session", manager_get_session, 3, nullptr, "DastSession | None"},
    {nullptr, "get_template_names", manager_get_template_names, 3, nullptr, "list[str]"},
    {nullptr, "__enter__", manager_enter, 3, nullptr, "SELF"},
    {nullptr, "__exit__", manager_exit, 3, nullptr, "None"},
};
const int registered = zan_register_type("DastSessionManager", nodes, manager_init);
const int link_checked = zan_register_link_check(zan_type_info("DastSessionManager"), lent_view_live);

}  // namespace
