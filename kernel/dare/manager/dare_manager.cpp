/*
 * Keeps named session templates and hands out live sessions cloned from them under random ids. The
 * templates lie in two parallel vectors sorted by name, with an index marking the default one.
 * Live sessions lie in a list ordered by last use, and a map leads from each id to its place in
 * that list. Creating or fetching a session puts it at the front, so the time-out pass can work
 * from the back and stop at the first session still in time. Templates must be added before a
 * session can be created.
 */
#include "dare/manager/dare_manager.h"

#include <algorithm>

#include "ace/core/exception.h"
#include "ace/core/free_hook.h"
#include "ace/core/mem.h"
#include "ace/core/platform.h"
#include "ace/core/reporter.h"
#include "ace/core/string_list.h"
#include "ace/core/time_analysis.h"
#include "ace/core/timer.h"
#include "ace/core/tracer.h"
#include "dare/session/dare_session.h"
#include "dare/session/dare_session_external.h"
#include "dast/base/dast_base.h"

namespace {

// Whether a requested name (or first name part) means the default template.
bool names_default(const std::string& name) {
    // The comparison is exact and respects case, so "New" is looked up as an ordinary template
    // name.
    return name.empty() || name == "new" || name == "default";
}

}  // namespace

namespace {
// Frees a session the manager may have handed out: hosts forget it first.
void free_session(DastSession* session) {
    // The hook runs while the object still exists; after the delete its address could already
    // belong to something else.
    ace_object_freed(session);
    delete session;
}
}  // namespace

DastSessionManager::DastSessionManager(int timeout) : timeout_(timeout) {}

DastSessionManager::~DastSessionManager() {
    while (!ring_.empty()) destroy(ring_.begin());
    clean_all_templates();
    // Released last, since the sessions and templates freed above were given this map.
    if (external_) external_->release();
}

// ---- Templates ----

int DastSessionManager::find_template(const std::string& name) const {
    // Binary search, which holds only as long as names_ stays sorted. The index found is valid for
    // templates_ too.
    auto it = std::lower_bound(names_.begin(), names_.end(), name);
    return it != names_.end() && *it == name ? int(it - names_.begin()) : -1;
}

// Takes over session whatever the outcome: a call that is refused frees it, so the caller must not
// use or free it after a -1. On success the result is the number of templates, not the position of
// the new one.
int DastSessionManager::add_template(const char* name, DastSession* session, int replace) {
    if (!name || !session) {
        free_session(session);
        return -1;
    }
    const std::string key(name);
    auto it = std::lower_bound(names_.begin(), names_.end(), key);
    const int at = int(it - names_.begin());
    if (it != names_.end() && *it == key) {
        if (!replace) {
            free_session(session);
            return -1;
        }
        // A replacement keeps its position, so the names and the default index need no change.
        // Sessions already cloned from the old template stay in the ring.
        free_session(templates_[size_t(at)]);
        templates_[size_t(at)] = session;
        return int(names_.size());
    }
    // Both vectors get their new element at the same position, which keeps them parallel. The
    // position was computed beforehand because the insert makes the iterator invalid.
    names_.insert(it, key);
    templates_.insert(templates_.begin() + at, session);
    // The first template becomes the default. If "b" is the default at 0 and "a" is added, "a"
    // goes to 0, "b" moves to 1 and the index follows to 1; adding "c" at 2 then leaves it at 1.
    if (defaultIndex_ < 0) {
        defaultIndex_ = at;
    } else if (at <= defaultIndex_) {
        ++defaultIndex_;  // the default template stays the same template
    }
    return int(names_.size());
}

int DastSessionManager::configure_template(DastBaseRecall* base, const char* name, const char* text,
                                           AceReporter* rep, int replace) {
    if (!text || !*text) throw AceException("No session configuration given");
    auto* session = new DastSession(base, false);
    // A configuration that fails must not become a served template.
    int rc;
    try {
        rc = session->config_session(text, rep);
    } catch (...) {
        // Plain delete is enough here and below, because the session has not been handed to anyone
        // yet. The exception then goes on to the caller.
        delete session;
        throw;
    }
    if (rc != 0) {
        delete session;
        return -1;
    }
    return add_template(name, session, replace);
}

int DastSessionManager::clean_all_templates() {
    // Only templates are freed; live sessions stay in the ring with their ids. The default index
    // is reset, so the next template added becomes the default.
    for (size_t i = templates_.size(); i-- > 0;) free_session(templates_[i]);
    templates_.clear();
    names_.clear();
    defaultIndex_ = -1;
    return 0;
}

const char* DastSessionManager::get_default_template() const {
    // The text belongs to names_, so the pointer holds only until a template is added or the
    // templates are cleaned.
    return defaultIndex_ >= 0 ? names_[size_t(defaultIndex_)].c_str() : nullptr;
}

DastSession* DastSessionManager::get_template(const char* name) const {
    const int at = name ? find_template(name) : -1;
    return at >= 0 ? templates_[size_t(at)] : nullptr;
}

DastBaseRecall* DastSessionManager::get_base_recall(const char* name) const {
    if (templates_.empty()) return nullptr;
    // With a single template the name is not looked at, so null or an unknown name still finds its
    // base. With two or more the name must match exactly, and "default" gets no special treatment.
    const DastSession* t = templates_.size() == 1 ? templates_[0] : get_template(name);
    return t ? t->get_base() : nullptr;
}

DastBase* DastSessionManager::get_base(const char* name) const {
    // Gives null both when no template was found and when its base is of another kind than
    // DastBase.
    return dynamic_cast<DastBase*>(get_base_recall(name));
}

int DastSessionManager::set_external_objects(DareSessionExternal* map) {
    for (DastSession* t : templates_) t->config().set_external_objects(map);
    // The new map is retained before the old one is released, so passing the current map again
    // cannot drop its last reference in between. Sessions already live are not given the new map.
    if (map) map->retain();
    if (external_) external_->release();
    external_ = map;
    return 0;
}

// ---- Live sessions ----

std::string DastSessionManager::resolve_name(const char* name) const {
    std::string requested = name ? name : "";
    const size_t first = requested.find('.');
    // A name without a dot is returned as it is, even "new" or an empty one; create_session maps
    // those to the default itself.
    if (first == std::string::npos) return requested;
    // At most three parts: the text from a third '.' on is dropped.
    const size_t second = requested.find('.', first + 1);
    const size_t third = second == std::string::npos ? std::string::npos : requested.find('.', second + 1);
    std::string head = requested.substr(0, first);
    if (names_default(head) && defaultIndex_ >= 0) head = names_[size_t(defaultIndex_)];
    // With "shop" as the default, "new.DE.Prices.x" has dots at 3, 6 and 13. The tail is the 10
    // characters from 3 on, ".DE.Prices", and the result is "shop.de.prices". The head keeps its
    // case.
    std::string tail =
        requested.substr(first, third == std::string::npos ? std::string::npos : third - first);
    ace_to_lower(tail.data());  // the second and third parts
    return head + tail;
}

int DastSessionManager::draw_id() {
    // Enough draws that a clash-only failure is impossible in practice.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        int64_t value;
        if (idSource_) {
            value = idSource_();
        } else {
            uint32_t bits = 0;
            value = vesk_random_bytes(&bits, sizeof bits) == 0 ? int64_t(bits) : -1;
        }
        // A negative value means that the source failed, which ends the drawing at once without
        // further attempts.
        if (value < 0) return -1;
        // Masking to 31 bits keeps the id from being negative: 0x80000005 becomes 5. Zero and ids
        // of live sessions are drawn again, so negative results stay free to mean failure.
        const int id = int(uint32_t(value) & 0x7fffffffu);
        if (id > 0 && byId_.find(id) == byId_.end()) return id;
    }
    return -1;
}

int64_t DastSessionManager::now() const {
    // Milliseconds, the unit of limitMs: at 1,000,000 ticks a second, 2,500,000 ticks are divided
    // by 1000 and give 2500.
    return clock_ ? clock_() : ace_clock_wall() / (ace_clock_frequency() / 1000);
}

void DastSessionManager::set_clock(Clock clock) {
    clock_ = std::move(clock);
}

void DastSessionManager::set_id_source(IdSource source) {
    idSource_ = std::move(source);
}

// Gives the new id, or -1 without any template, -2 for an unknown name and -3 when no id or no
// copy could be had. The warnings go to the default reporter; rep is only passed on to the
// cloning.
int DastSessionManager::create_session(const char* name, int autoFlag, AceReporter* rep) {
    AceTimeSection section("CREATE_SESSION");
    AceReporter* errors = AceReporter::follow_default();
    if (templates_.empty()) {
        AceReporter::warning(errors, "Cannot instantiate session template '%s': no sessions configured",
                             name ? name : "");
        return -1;
    }
    const std::string wanted = resolve_name(name);
    // A dotted name must match a template as a whole after resolving: ".de" with the default
    // "shop" needs a template named "shop.de" and does not fall back to "shop".
    const int at = names_default(wanted) ? defaultIndex_ : find_template(wanted);
    if (at < 0) {
        AceReporter::warning(errors, "Cannot instantiate session template '%s': template could not be found",
                             wanted.c_str());
        return -2;
    }
    // Drawn before the cloning, so that a failure leaves no session to clean up.
    const int id = draw_id();
    if (id < 0) {
        AceReporter::warning(errors, "Cannot instantiate session template '%s': no session id available",
                             wanted.c_str());
        return -3;
    }
    DastSession* session = templates_[size_t(at)]->clone(false, rep);
    if (!session) {
        AceReporter::warning(errors, "Cannot instantiate session template '%s': template could not be copied",
                             wanted.c_str());
        return -3;
    }
    // A clone is configured afresh from the template's texts and has no
    // external objects: it takes the map that the templates were given.
    if (external_) session->config().set_external_objects(external_);
    // The name of the template found, not the one asked for: a session requested as "new" carries
    // the default template's name.
    session->set_name(names_[size_t(at)].c_str());
    session->set_auto(autoFlag);
    ++totalSessions_;
    // The new session enters at the front with the current time, which keeps the ring sorted by
    // last use.
    ring_.push_front(Live{id, now(), session, names_[size_t(at)], autoFlag});
    byId_[id] = ring_.begin();
    return id;
}

DastSession* DastSessionManager::get_session(int id) {
    AceTimeSection section("GET_SESSION");
    auto found = byId_.find(id);
    if (found == byId_.end()) return nullptr;
    Ring::iterator it = found->second;
    // Fetching counts as use and restarts the idle time. Time and position must change together,
    // because the time-out pass trusts the order of the ring.
    it->lastUse = now();
    ring_.splice(ring_.begin(), ring_, it);  // iterators stay valid
    return it->session;
}

void DastSessionManager::destroy(Ring::iterator it) {
    DastSession* session = it->session;
    // The id is read from the list element, so the map entry goes first and the element after it.
    // The session is freed last, when the manager no longer refers to it.
    byId_.erase(it->id);
    ring_.erase(it);
    free_session(session);
}

int DastSessionManager::destroy_session(int id) {
    auto found = byId_.find(id);
    if (found == byId_.end()) return -1;
    destroy(found->second);
    return 0;
}

const char* DastSessionManager::get_session_template(int id) const {
    auto found = byId_.find(id);
    // Reading the name does not count as use, so it does not put off the time-out.
    return found == byId_.end() ? nullptr : found->second->templateName.c_str();
}

const char* DastSessionManager::get_template_name(const DastSession* session) const {
    if (!session) return nullptr;
    // Searches by address, first the live sessions and then the templates. The pointer is only
    // compared, so an address the manager does not hold simply gives null.
    for (const Live& live : ring_)
        if (live.session == session) return live.templateName.c_str();
    for (size_t i = 0; i < templates_.size(); ++i)
        if (templates_[i] == session) return names_[i].c_str();
    return nullptr;
}

int DastSessionManager::get_session_auto(int id) const {
    auto found = byId_.find(id);
    return found == byId_.end() ? -1 : found->second->autoFlag;
}

// Under PRINT_TIMEDOUT_SESSIONS every destroyed session is reported as
// "Destroying timed out session\t<id>\tname\t<template>\tage\t<idle s>\t
// history\t<steps>\t<-|+>\t<summary>\n", and a closing line "Destroyed %d
// sessions. Current number of sessions: %d\n" follows when any was destroyed.
int DastSessionManager::destroy_timedout_sessions(int limitMs) {
    if (limitMs <= 0 || ring_.empty()) return 0;
    AceReporter* out = AceReporter::follow_default();
    const bool print = ACE_TRACE("PRINT_TIMEDOUT_SESSIONS") != 0;
    // One time for the whole pass, so every session is measured against the same moment however
    // long the destroying takes.
    const int64_t t = now();
    int destroyed = 0;
    while (!ring_.empty()) {
        Ring::iterator oldest = std::prev(ring_.end());
        // The back of the ring was idle longest, so the first session within the limit ends the
        // pass. With a limit of 1000, one idle for exactly 1000 ms stays and one idle for 1001 ms
        // goes.
        if (t - oldest->lastUse <= int64_t(limitMs)) break;
        if (print) {
            // The summary is built with this arena, so it is printed before the block ends.
            AceAttach arena;
            const int idle = idle_seconds(*oldest, t);
            const char* summary = oldest->session->get_summary(&arena);
            AceReporter::printf(out,
                                "Destroying timed out session\t%d\tname\t%s\tage\t%d\thistory\t%d\t%c\t%s\n",
                                oldest->id, oldest->templateName.c_str(), idle,
                                oldest->session->get_history_count(), mark(idle), summary ? summary : "");
        }
        // Only after the report, which still reads the list element and the session.
        destroy(oldest);
        ++destroyed;
    }
    if (destroyed > 0 && print) {
        AceReporter::printf(out, "Destroyed %d sessions. Current number of sessions: %d\n", destroyed,
                            get_num_sessions());
    }
    // The result is 0 however many sessions were destroyed.
    return 0;
}

// The report: "#SessionManager:\n", "TIMEOUT\t%d\tseconds\n",
// "NUM_SESSIONS\t%d\n", "TOTAL_SESSIONS\t%d\n", "NUM_TEMPLATES\t%d\n", one
// "TEMPLATE\t%s\n" per template in name order, then one
// "SESSION\t%d\tage\t%d\thistory\t%d\t%c\t%s\n" per live session from the most
// recently used on (id, idle seconds, history steps, '-' when idle beyond the
// time-out else '+', summary), each as one message.
int DastSessionManager::report(AceReporter* rep) const {
    AceReporter::printf(rep, "#SessionManager:\n");
    AceReporter::printf(rep, "TIMEOUT\t%d\tseconds\n", timeout_);
    AceReporter::printf(rep, "NUM_SESSIONS\t%d\n", get_num_sessions());
    // Counts the sessions created so far; destroying one does not lower it, unlike the number of
    // live sessions above.
    AceReporter::printf(rep, "TOTAL_SESSIONS\t%d\n", totalSessions_);
    AceReporter::printf(rep, "NUM_TEMPLATES\t%d\n", get_num_templates());
    for (const std::string& name : names_) AceReporter::printf(rep, "TEMPLATE\t%s\n", name.c_str());
    const int64_t t = now();
    for (const Live& live : ring_) {
        // A new arena for each session, so the summaries do not pile up while a long ring is
        // reported.
        AceAttach arena;
        const int idle = idle_seconds(live, t);
        const char* summary = live.session->get_summary(&arena);
        AceReporter::printf(rep, "SESSION\t%d\tage\t%d\thistory\t%d\t%c\t%s\n", live.id, idle,
                            live.session->get_history_count(), mark(idle), summary ? summary : "");
    }
    return 0;
}
