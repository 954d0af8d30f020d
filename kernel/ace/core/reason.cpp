// The last lines a thread reported while a host call runs.
#include "ace/core/reason.h"
#include "ace/core/reason_apart.h"

#include <cstring>
#include <deque>
#include <string>
#include <utility>

namespace {

// bytes is the sum of the sizes of lines, without the line ends that joining adds; joined backs
// the pointer ace_reason_text returns.
struct Kept {
    int depth = 0;
    size_t bytes = 0;
    std::deque<std::string> lines;
    std::string joined;
};

thread_local Kept kept;

// Needs at least one line. The size is taken off first, while the line still exists.
void drop_oldest() {
    kept.bytes -= kept.lines.front().size();
    kept.lines.pop_front();
}

void keep_line(const char* b, const char* e) {
    // Leading white space and carriage returns carry nothing.
    while (b < e && (*b == ' ' || *b == '\t' || *b == '\r')) ++b;
    while (e > b && (e[-1] == ' ' || e[-1] == '\t' || e[-1] == '\r')) --e;
    if (b == e) return;
    // Progress lines and configuration echoes say nothing of a failure.
    if (size_t(e - b) >= 9 && std::memcmp(b, "PROGRESS\t", 9) == 0) return;
    if (size_t(e - b) >= 10 && std::memcmp(b, "[CONFOPT] ", 10) == 0) return;
    size_t n = size_t(e - b);
    if (n > size_t(ACE_REASON_BYTES)) {
        b = e - ACE_REASON_BYTES;  // the end of a long line says most
        n = size_t(ACE_REASON_BYTES);
    }
    // Makes room before adding: with 3990 bytes kept, a line of 20 drops the oldest. As n is at
    // most the limit, an emptied list has room.
    while (!kept.lines.empty() &&
           (int(kept.lines.size()) >= ACE_REASON_LINES || kept.bytes + n > size_t(ACE_REASON_BYTES)))
        drop_oldest();
    kept.lines.emplace_back(b, n);
    kept.bytes += n;
}

}  // namespace

AceReasonScope::AceReasonScope() {
    if (kept.depth++ == 0) ace_reason_clear();
}

// The lines stay readable after the outermost scope ends; the next outermost one clears them.
AceReasonScope::~AceReasonScope() {
    --kept.depth;
}

struct AceReasonApart::Saved {
    Kept kept;
};

AceReasonApart::AceReasonApart() : saved_(new Saved{std::move(kept)}) {
    // A moved-from deque or string has no certain content, so the state is set afresh. Depth 1
    // lets ace_reason_keep accept lines even without a scope, and stops a nested scope from
    // clearing them.
    kept = Kept{};
    kept.depth = 1;
}

AceReasonApart::~AceReasonApart() {
    kept = std::move(saved_->kept);
    delete saved_;
}

int ace_reason_active() {
    return kept.depth > 0;
}

// Cuts at each line feed and at the end: "a\n" gives "a" and an empty piece, which keep_line
// drops.
void ace_reason_keep(const char* text) {
    if (kept.depth <= 0 || !text) return;
    const char* b = text;
    for (const char* p = text;; ++p) {
        if (*p == '\n' || *p == 0) {
            keep_line(b, p);
            if (*p == 0) break;
            b = p + 1;
        }
    }
}

// Leaves depth alone, so a scope that is open stays open.
void ace_reason_clear() {
    kept.lines.clear();
    kept.bytes = 0;
    kept.joined.clear();
}

const char* ace_reason_text() {
    kept.joined.clear();
    for (const std::string& line : kept.lines) {
        if (!kept.joined.empty()) kept.joined += '\n';
        kept.joined += line;
    }
    return kept.joined.c_str();
}
