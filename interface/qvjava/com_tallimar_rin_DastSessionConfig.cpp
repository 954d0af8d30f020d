// The natives of DastSession that configure a session: the configuration
// text (given or read from a file), the globals and limits, logic, sort
// order, transformations, script function, abstraction, the names a session
// carries, its external text structures and the two name lookups.
//
// Settings that are refused change nothing: setGlobals checks its length and
// every weight before it sets anything, setResultType refuses a negative type
// before storing it. A configuration text replaces the fields and logic a
// running search works with, so configure and configSession run alone (rows
// marked alone): refused from a callback of a call on the session.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "com_tallimar_rin_DastSession.h"
#include "dare/session/dare_multi_query.h"
#include "dare/session/dare_session.h"
#include "dast/method/dast_options.h"
#include "rin/convert.h"
#include "rin/rin.h"
#include "rin_classes.h"
#include "rin_natives.h"
#include "tera/auto/auto.h"
#include "tera/edit/edit.h"
#include "tera/list/index.h"
#include "tera/multi/multi.h"
#include "tera/transform/transform.h"

namespace {

// The largest configuration file configure reads.
constexpr long long kMaxConfigFile = 64LL << 20;

// The limit setters: a negative value drops the session's own value, so the
// getter answers with the active combination's again; that is no failure,
// and -1 comes back without an exception.
int limit(int value) {
    return value < 0 ? -1 : value;
}

// Reads a regular file of at most kMaxConfigFile bytes into the frame's
// scratch, zero-terminated; null when it cannot be read whole. It is opened
// without blocking, so a pipe or a device is refused instead of waited on.
const char* read_config_file(RinCallFrame& frame, const char* path) {
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxConfigFile) {
        close(fd);
        return nullptr;
    }
    const size_t size = static_cast<size_t>(st.st_size);
    auto* text = static_cast<char*>(frame.scratch.malloc(static_cast<int64_t>(size) + 1));
    size_t got = 0;
    while (got < size) {
        const ssize_t n = read(fd, text + got, size - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            close(fd);
            return nullptr;
        }
        if (n == 0) {
            break;  // a file that shrank meanwhile is read as it is now
        }
        got += static_cast<size_t>(n);
    }
    close(fd);
    text[got] = '\0';  // by the count read
    return text;
}

int configure_from(RinCallFrame& frame, DastSession* s, const char* path) {
    const char* text = read_config_file(frame, path);
    return text ? s->config_session(text, nullptr) : -1;
}

int config_text(DastSession* s, const char* text, AceReporter* reporter) {
    const int rc = s->config_session(text, reporter);
    return rc < 0 ? rc : 0;
}

// Everything is checked before anything changes.
int set_globals(DastSession* s, int minConf, int maxDist, int numSuggs, int resultType, int n, const int* w) {
    if (!w) {
        throw RIN_API_ERROR();
    }
    if (n != s->num_fields()) {
        return -1;
    }
    for (int i = 0; i < n; ++i) {
        if (w[i] < 0 || w[i] > 255) {
            return -1;
        }
    }
    if (minConf >= 0) s->set_min_conf(minConf);
    if (maxDist >= 0) s->set_max_dist(maxDist);
    if (numSuggs >= 0) s->set_num_suggs(numSuggs);
    if (resultType >= 0) s->set_result_type(resultType);
    for (int i = 0; i < n; ++i) {
        s->set_field_weight(i, w[i]);
    }
    return 0;
}

int set_sort_order(DastSession* s, const char* order) {
    if (!*order) {
        return -1;
    }
    s->drop_cached_result();
    return s->set_sort_order(order);
}

const char* non_empty(const char* text) {
    return text && *text ? text : nullptr;
}

// The kernel counts the names in 8 bits: more than 255 are refused.
int set_abstraction(RinCallFrame& frame, DastSession* s, int n, char** names) {
    if (n > 255) {
        return -1;
    }
    rin_require_elements(frame, names, n, "fields");
    return s->set_abstraction(names, n);
}

// A transformation for a field: "" removes the field's one; a description
// that no transformation takes is refused (-1) and the field keeps its own.
// Transformation descriptions are configuration, not end-user input: a
// description may select a scripted transformation that runs user code.
int set_transform(DastSession* s, const char* field, const char* spec,
                  int (DastSession::*set)(const char*, TeraTransform*)) {
    std::unique_ptr<TeraTransform> t;
    if (*spec) {
        t.reset(TeraTransform::factory(spec));
        if (!t) {
            AceReporter::warning(AceReporter::use_default(), "Unknown transformation: %s\n", spec);
            return -1;
        }
    }
    return (s->*set)(field, t.release());  // an unknown field deletes the transformation
}

// The external text structure registered under the identifier, when it is of
// class K: an entry of another class is never handed out as K. The session's
// external map keeps the object.
template <class K>
K* external(DastSession* s, const char* id, const char* type) {
    AceWrap* w = s->config().get_external_ref(id, type);
    return w ? dynamic_cast<K*>(w) : nullptr;
}

}  // namespace

#include "rin_rows_DastSession_config.inc"
