// The regular-expression and category methods and their compare queries.
#include "dime/regex/regexp_method.h"

#include <pcre.h>

#include <cstring>
#include <string>

#include "ace/core/exception.h"
#include "ace/core/magic.h"
#include "ace/core/options.h"
#include "ace/core/reporter.h"
#include "ace/io/file.h"
#include "dast/method/dast_magic_constructor.h"
#include "dast/method/dast_options.h"

namespace {

// Both nodes are built during static initialisation, which registers the two factories without an
// explicit call.
MagicConstructor<DastBaseMethod>::Node regexpNode(dime_new<DimeRegexpMethod, DastBaseMethod>);
MagicConstructor<DastBaseMethod>::Node categoryNode(dime_new<DimeCategoryMethod, DastBaseMethod>);

// The query without one leading "^" and, of the rest, one trailing "$".
std::string strip_anchors(const char* query) {
    // A null query counts as empty. One anchor goes at each end: "^^ab$" becomes "^ab". The second
    // emptiness test is needed because a lone "^" leaves nothing behind.
    std::string core = query ? query : "";
    if (!core.empty() && core.front() == '^') core.erase(0, 1);
    if (!core.empty() && core.back() == '$') core.pop_back();
    return core;
}

// The option table registered at load.
struct RegisterRegexpOptions {
    RegisterRegexpOptions() {
        register_recall_options(DimeRegexpMethod::NAME, DimeRegexpMethod::recall_parser());
    }
} registerRegexpOptions;

}  // namespace

// ---- RegexpQuery ----

RegexpQuery::RegexpQuery(int mode, const char* query, int options, AceReporter* rep, bool as_is) {
    // With as_is the text is neither stripped nor anchored. Otherwise "^ab$" becomes "^ab$" for
    // EXACT, "^ab" for COMPLETE, "ab$" for DETECT and "ab" for other modes, so anchors follow the
    // mode and not what the user typed.
    const std::string core = as_is ? std::string(query ? query : "") : strip_anchors(query);
    std::string text;
    switch (as_is ? -1 : mode) {
        case DastOptions::EXACT:
            text = "^" + core + "$";
            break;
        case DastOptions::COMPLETE:
            text = "^" + core;
            break;
        case DastOptions::DETECT:
            text = core + "$";
            break;
        default:
            text = core;
            break;
    }
    // Kept in lat because the warnings and the exception text quote it long after the constructor
    // ends.
    pattern = lat.strdup(text.c_str(), -1);
    // The result is not looked at here: after a failed compile, eval and mark see regex.ok() as
    // false and answer no match.
    regex.compile(pattern, options, rep ? rep : AceReporter::follow_default());
}

// Warns once per query; eval and mark share the flag, so a scan over many strings does not repeat
// the message.
void RegexpQuery::warn_limited(int rc) {
    if (warned) return;
    warned = true;
    AceReporter::warning(
        AceReporter::follow_default(),
        rc == DimeRegex::LIMITED
            ? "Regular expression '%s' stopped at its match limit: treated as no match\n"
            : "Regular expression '%s' met text that is not valid UTF-8: treated as no match\n",
        pattern);
}

int RegexpQuery::eval(const char* s) {
    if (!regex.ok() || !s) return 0;
    // Room for the whole match only. PCRE returns 0 when groups do not fit, which still is a
    // match, hence rc >= 0 below.
    int ovector[3];
    const int rc = regex.exec(s, (int)std::strlen(s), 0, 0, ovector, 3);
    if (rc == DimeRegex::LIMITED || rc == DimeRegex::BAD_TEXT) warn_limited(rc);
    return rc >= 0 ? 255 : 0;
}

// Returns the whole match and its groups joined by "&", in arena: "(\d+)-(\d+)" on "7-9" gives
// "7-9&7&9". Null means no match, a failed compile or null text.
const char* RegexpQuery::mark(const char* s, AceAttach* arena) {
    if (!regex.ok() || !s) return nullptr;
    // PCRE uses multiples of three, so 30 of these ints: ten pairs, the whole match and nine
    // groups.
    int ovector[32];
    const int rc = regex.exec(s, (int)std::strlen(s), 0, 0, ovector, 32);
    if (rc == PCRE_ERROR_NOMATCH) return nullptr;
    // Taken out before the general error test, so these two end as no match with a warning and not
    // as an exception.
    if (rc == DimeRegex::LIMITED || rc == DimeRegex::BAD_TEXT) {
        warn_limited(rc);
        return nullptr;
    }
    if (rc < -1)
        throw AceException("Error in regular expression execution\n",
                           "Code %d in '%s' when comparing to %s\n", rc, pattern, s);
    // A match with more groups than the vector holds yields "", which callers can tell from the
    // null of no match.
    if (rc == 0) return arena->strdup("", -1);
    std::string joined;
    for (int i = 0; i < rc; ++i) {
        if (i) joined += '&';
        // A group that took no part has offset -1 and adds no text, but its "&" stays, so
        // positions still tell the groups apart: "(a)|(b)" on "b" gives "b&&b".
        if (ovector[2 * i] >= 0) joined.append(s + ovector[2 * i], ovector[2 * i + 1] - ovector[2 * i]);
    }
    return arena->strdup(joined.c_str(), (int)joined.size());
}

// ---- CategoryQuery ----

int CategoryQuery::matched(const char* s) const {
    switch (mode) {
        case DastOptions::EXACT:
            return pattern.match_whole(s);
        case DastOptions::COMPLETE:
            return pattern.match_pattern_prefix(s);
        case DastOptions::APPROX:
            return pattern.match_common(s);
        case DastOptions::DETECT:
            return pattern.match_string_prefix(s);
        default:
            return 0;
    }
}

int CategoryQuery::eval(const char* s) {
    return matched(s) > 0 ? 255 : 0;
}

const char* CategoryQuery::mark(const char* s, AceAttach* arena) {
    // Relies on the four modes handled in matched lying between EXACT and DETECT. Outside that
    // range s itself is returned, not a copy in arena, so it lives only as long as the caller's
    // text.
    if (mode < DastOptions::EXACT || mode > DastOptions::DETECT) return s;
    const int n = s ? matched(s) : 0;
    // No match gives "" here, where RegexpQuery::mark gives null.
    return arena->strdup(n > 0 ? s : "", n);
}

// ---- DimeRegexpMethod ----

AceOptionsParser* DimeRegexpMethod::recall_parser() {
    // One parser shared by the registered option table and every method; the count test adds the
    // flag on the first call only.
    static AceOptionsParser parser;
    if (parser.get_count() == 0) parser.add_flag("ignore_case", "Ignore character case when matching");
    return &parser;
}

int DimeRegexpMethod::read(AceFile* file) {
    if (!file) return ace_check_failed(__FILE__, __LINE__, "file", 0, -1);
    // Held in locals until the marker is checked, so a wrong marker leaves the method's fields as
    // they were.
    const int res = file->get_int();
    const int opts = file->get_int();
    if (file->get_magic("RXROP") != 0) {
        ace_check_report(__FILE__, __LINE__, "file->get_magic(\"RXROP\")", -1);
        return ace_check_failed(__FILE__, __LINE__, "recallOpts.read(file)", -1, -1);
    }
    ignoreCase = file->get_char() != 0;
    reserved = res;
    compileOptions = opts;
    return 0;
}

int DimeRegexpMethod::save(AceFile* file) {
    if (!file) return ace_check_failed(__FILE__, __LINE__, "file", 0, -1);
    // The order must mirror read: reserved, compile options, marker, then the flag as one char.
    file->put_int(reserved);
    file->put_int(compileOptions);
    file->put_magic("RXROP");
    file->put_char(ignoreCase ? 1 : 0);
    return 0;
}

// Copies compile options, reserved and ignore_case of another regular-
// expression method; -1 (a check report) for another class.
int DimeRegexpMethod::reconfigure(const DastBaseMethod* other) {
    // The cast also gives null for a null other, which is then refused in the same way.
    const auto* rmethod = dynamic_cast<const DimeRegexpMethod*>(other);
    if (!rmethod)
        return ace_check_failed(__FILE__, __LINE__,
                                "rmethod = dynamic_cast<const DimeRegexpMethod*> (method)", 0, -1);
    compileOptions = rmethod->compileOptions;
    reserved = rmethod->reserved;
    ignoreCase = rmethod->ignoreCase;
    return 0;
}

// Parses options with the "REGEXP" recall table (ignore_case). 0; -1 with
// the check report "parser->parse(string, rep)".
int DimeRegexpMethod::configure_recall_options(const char* options) {
    AceOptionsParser* parser = recall_parser();
    if (parser->parse(options, AceReporter::follow_default()) < 0)
        return ace_check_failed(__FILE__, __LINE__, "parser->parse(string, rep)", -1, -1);
    // Read straight after the parse because the parser is shared; a failed parse returns earlier
    // and keeps the old value.
    ignoreCase = parser->get_flag_value("ignore_case") != 0;
    return 0;
}

// Adds UTF-8 (0x800) to the compile options; the arguments are not read.
int DimeRegexpMethod::configure_build_options(const char* options, const TeraMap* map) {
    // Or-ed in, so options from a stored method survive and a second call changes nothing. Queries
    // made earlier keep the options they were built with.
    compileOptions |= PCRE_UTF8;
    return 0;
}

TeraQuery* DimeRegexpMethod::eval(int mode, const char* query, AceReporter* rep) {
    // Case folding is added per query and not kept in compileOptions, so ignore_case can be
    // switched off again and is stored separately.
    return new RegexpQuery(mode, query, compileOptions | (ignoreCase ? PCRE_CASELESS : 0), rep);
}

// ---- DimeCategoryMethod ----

int DimeCategoryMethod::read(AceFile* file) {
    if (!file) return ace_check_failed(__FILE__, __LINE__, "file", 0, -1);
    reserved = file->get_int();
    return 0;
}

int DimeCategoryMethod::save(AceFile* file) {
    if (!file) return ace_check_failed(__FILE__, __LINE__, "file", 0, -1);
    file->put_int(reserved);
    return 0;
}

TeraQuery* DimeCategoryMethod::eval(int mode, const char* query, AceReporter* rep) {
    // In these two modes the query is a regular expression, matched without regard to case, and as
    // UTF-8 in the second. Anchors are stripped here and as_is keeps them from being put back, so
    // "^ab$" finds "ab" anywhere.
    if (mode == DastOptions::DETECT0 || mode == DastOptions::DETECT0 + 1) {
        const std::string core = strip_anchors(query);
        const int options = mode == DastOptions::DETECT0 ? PCRE_CASELESS : PCRE_CASELESS | PCRE_UTF8;
        // core ends with this block; the query stays valid because its constructor copies the
        // text.
        return new RegexpQuery(mode, core.c_str(), options, rep, true);
    }
    return new CategoryQuery(mode, query);
}
