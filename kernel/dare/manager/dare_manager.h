// DastSessionManager: the named session templates of a loaded data set and
// the live sessions made from them.
//
//   DastSessionManager m(30);                   // time-out of 30 s for reports
//   m.add_template("persons", session, 0);      // owns session from now on
//   int id = m.create_session("persons", 0, rep);   // a clone, found by id
//   DastSession* s = m.get_session(id);         // refreshes its last use
//   m.destroy_timedout_sessions(600000);        // sweep of sessions idle > 10 min
//
// Templates are kept sorted by byte-wise name; the default template is the
// first one added since construction or since clean_all_templates, and stays
// the same template when others are inserted before it. A live session is a
// clone of a template; it does not depend on the template after cloning.
//
// Session ids are positive 31-bit values drawn from the kernel's random
// source, drawn again on a clash with a live session: callers may rely on
// uniqueness among live sessions only, never on an order or a range. The
// manager itself does no owner check; a host that serves several clients binds
// sessions to their clients at its boundary.
//
// Idle times come from a monotonic clock (immune to clock steps). The time-out
// given at construction only marks idle sessions in reports; sessions are
// swept only when a caller asks (destroy_timedout_sessions).
//
// Report and sweep lines show each session's summary, whose queries are masked
// unless the trace switch TIME_ANALYSIS_QUERY_STRINGS is set.
//
// The manager takes no locks: calls on one manager must not overlap.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

class AceReporter;
class DareSessionExternal;
class DastBase;
class DastBaseRecall;
class DastSession;

class DastSessionManager {
  public:
    // The millisecond clock of idle times (monotonic).
    using Clock = std::function<int64_t()>;
    // A source of candidate session ids: one 32-bit value per call, or a
    // negative value when none can be drawn.
    using IdSource = std::function<int64_t()>;

    // An empty manager; timeout in seconds (0: none) only marks sessions in
    // reports.
    explicit DastSessionManager(int timeout);
    // Deletes every live session, then the templates from the last to the
    // first, and releases the external-object map.
    ~DastSessionManager();
    DastSessionManager(const DastSessionManager&) = delete;
    DastSessionManager& operator=(const DastSessionManager&) = delete;

    // ---- Templates ----

    // Adds session (owned by the manager from now on, also when refused) as
    // the template name. The number of templates; -1 for a null name or
    // session, or when a template of that name exists and replace is 0 (the
    // session is then deleted and nothing changes). A replaced template is
    // deleted; the default template stays the same.
    int add_template(const char* name, DastSession* session, int replace);
    // A session on base (not instant-aware) configured with text, added as
    // add_template does. The number of templates; -1 when the configuration
    // fails (reported through rep) or add_template refuses: no session is
    // kept then. An absent or empty text throws AceException ("No session
    // configuration given"); an exception of the configuration (a RUNTIME
    // value that is no number) passes on, the session deleted.
    int configure_template(DastBaseRecall* base, const char* name, const char* text, AceReporter* rep,
                           int replace);
    // Deletes every template (last to first); no default. Live sessions stay.
    // 0.
    int clean_all_templates();
    // The template names in byte order.
    const std::vector<std::string>& get_template_names() const { return names_; }
    int get_num_templates() const { return int(names_.size()); }
    // The default template's name; null without templates.
    const char* get_default_template() const;
    // The template of that name; null when there is none.
    DastSession* get_template(const char* name) const;
    // The base of a template as its sessions see it: with one template that
    // one whatever the name, else the template of that name; null without.
    DastBaseRecall* get_base_recall(const char* name) const;
    // The same when it is a plain base; null otherwise.
    DastBase* get_base(const char* name) const;
    // Every template's configuration takes map (the old one released, map
    // retained); the manager keeps one reference and gives the map to every
    // session it creates from then on (null: none). 0.
    int set_external_objects(DareSessionExternal* map);

    // ---- Live sessions ----

    // A clone of a template as a new live session (time section
    // "CREATE_SESSION"). "", "new" and "default" name the default template;
    // a name with '.' is cut into at most three parts at '.', a first part
    // "", "new" or "default" becomes the default template's name and the
    // other parts are lower-cased ("default.MAIN" names "<default>.main").
    // The new session's id; -1 without templates ("Cannot instantiate
    // session template '%s': no sessions configured"), -2 for an unknown
    // template ("... template could not be found"), -3 when the template
    // cannot be cloned or no id can be drawn; messages to the default
    // reporter.
    int create_session(const char* name, int autoFlag, AceReporter* rep);
    // The live session of id, which becomes the most recently used (time
    // section "GET_SESSION"); null for an unknown id.
    DastSession* get_session(int id);
    // Deletes the live session of id. 0; -1 for an unknown id.
    int destroy_session(int id);
    // Deletes, from the least recently used on, every live session idle for
    // longer than limitMs milliseconds; nothing for a limit of 0 or less.
    // Under the trace switch PRINT_TIMEDOUT_SESSIONS each destroyed session
    // is reported (see the .cpp) and a closing count follows. 0.
    int destroy_timedout_sessions(int limitMs);
    // The manager's report through rep (see the .cpp for the lines). 0.
    int report(AceReporter* rep) const;
    int get_num_sessions() const { return int(ring_.size()); }
    // Sessions created so far (never goes down).
    int get_total_sessions() const { return totalSessions_; }
    int get_timeout() const { return timeout_; }
    // The template name and auto flag a live session was made with; null and
    // -1 for an unknown id.
    const char* get_session_template(int id) const;
    int get_session_auto(int id) const;
    // The template name of a live session, or the name of a template; null
    // for a session that is neither.
    const char* get_template_name(const DastSession* session) const;

    // ---- Test and host hooks ----

    // Replaces the idle-time clock (milliseconds, monotonic); null restores
    // the default.
    void set_clock(Clock clock);
    // Replaces the id source; null restores the kernel's random source.
    void set_id_source(IdSource source);

  private:
    struct Live {
        int id;                    // unique among live sessions
        int64_t lastUse;           // clock reading of the last create/get
        DastSession* session;      // owned
        std::string templateName;  // the template it was cloned from
        int autoFlag;              // as given to create_session
    };
    using Ring = std::list<Live>;  // most recently used first

    // The template index of name; -1 when absent.
    int find_template(const std::string& name) const;
    // The template name create_session looks up for a requested name.
    std::string resolve_name(const char* name) const;
    // A fresh id not used by a live session; -1 when the source fails.
    int draw_id();
    int64_t now() const;
    // Idle whole seconds of a live session at time t.
    static int idle_seconds(const Live& live, int64_t t) { return int((t - live.lastUse) / 1000); }
    // The '-' or '+' mark of an idle time in whole seconds.
    char mark(int idleSeconds) const { return idleSeconds > timeout_ ? '-' : '+'; }
    // Removes the session at it from the ring and the id map and deletes it.
    void destroy(Ring::iterator it);

    std::vector<std::string> names_;                // template names, byte order
    std::vector<DastSession*> templates_;           // owned, parallel to names_
    int defaultIndex_ = -1;                         // default template; -1 none
    int timeout_;                                   // seconds; only marks report lines
    int totalSessions_ = 0;                         // sessions created so far
    Ring ring_;                                     // live sessions by last use
    std::unordered_map<int, Ring::iterator> byId_;  // live sessions by id
    Clock clock_;                                   // null: the monotonic wall clock
    IdSource idSource_;                             // null: the kernel's random source
    DareSessionExternal* external_ = nullptr;       // one reference; given to new sessions
};
