#include "dare/manager/dare_instant_diff.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <shared_mutex>
#include <string>
#include <vector>

#include "ace/core/reporter.h"
#include "ace/core/timer.h"
#include "ace/core/tracer.h"
#include "dast/base/dast_base.h"

namespace {

bool verbose() {
    return ACE_TRACE("INSTANT_UPDATE_VERBOSE") != 0;
}

// Forwards every message to the next reporter and collects those whose kind
// begins with 'w' (warnings and errors) as "warning\t%s\n" lines.
class CollectWarnings : public AceReporter {
  public:
    CollectWarnings(AceReporter* next, DareDiffResult* out) : next_(next), out_(out) {}
    int write(const char* text) override { return write(text, ""); }
    int write(const char* text, const char* kind) override {
        if (kind && kind[0] == 'w') {
            std::string t = text ? text : "";
            while (!t.empty() && t.back() == '\n') t.pop_back();
            out_->warningText += "warning\t" + t + "\n";
            ++out_->warnings;
        }
        return AceReporter::deliver(next_, text, kind);
    }

  private:
    AceReporter* next_;
    DareDiffResult* out_;
};

// The block id of a line: the C library's reading of an unsigned decimal
// number; 0 for an empty id or text that does not start with one.
uint64_t read_block_id(const std::string& text) {
    if (text.empty()) return 0;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (end == text.c_str() || errno == ERANGE) return 0;
    // strtoull takes a sign; a negative id is no id.
    if (text.find('-') < size_t(end - text.c_str())) return 0;
    return v;
}

}  // namespace

int dare_apply_diff_text(DastBaseRecall* base, const char* text, size_t length, DareDiffResult* out,
                         AceReporter* rep) {
    if (!base) return DARE_DIFF_NO_BASE;
    if (!base->has_instant_extension()) return DARE_DIFF_NO_EXTENSION;
    if (!base->check_instant_validity()) return DARE_DIFF_INVALID_DATA;
    if (!text || length == 0 || !out) return DARE_DIFF_EMPTY;

    *out = DareDiffResult();
    CollectWarnings collect(rep ? rep : AceReporter::use_default(), out);
    const int64_t started = ace_clock_cpu();
    // No search of this process runs while lines are half applied.
    DastInstantLock* lock = base->get_instant_lock();
    std::unique_lock<DastInstantLock> hold;
    if (lock) hold = std::unique_lock<DastInstantLock>(*lock);

    // One writer: another process holding the writer lock, or a snapshot
    // environment that cannot be opened, lets nothing be applied.
    if (base->take_writer_lock(&collect) < 0 || base->set_open_snapshot_environment() < 0) {
        AceReporter::warning(&collect, "Not able to open snapshot!");
        out->bytesUsed = uint64_t(base->get_instant_memory_used());
        return DARE_DIFF_FIRST_FAILED;
    }

    // The lines, each without its LF and one CR before it.
    std::vector<std::string> lines;
    for (size_t at = 0; at <= length;) {
        const void* lf = std::memchr(text + at, '\n', length - at);
        size_t end = lf ? size_t(static_cast<const char*>(lf) - text) : length;
        size_t stop = end;
        if (lf && stop > at && text[stop - 1] == '\r') --stop;
        lines.emplace_back(text + at, stop - at);
        if (!lf) break;
        at = end + 1;
    }
    if (verbose())
        AceReporter::printf(&collect, "[IU_VERBOSE] Received %d line(s) to apply\n", int(lines.size()));

    const int fields = base->get_num_fields();
    int code = 0;
    std::vector<std::string> parts;
    std::vector<const char*> values;
    for (size_t index = 0; index < lines.size(); ++index) {
        const std::string& line = lines[index];
        if (verbose()) AceReporter::printf(&collect, "[IU_VERBOSE] Line %d: %s\n", int(index), line.c_str());
        if (line.empty()) continue;
        // At most 65 parts: text after the 64th TAB is dropped.
        parts.clear();
        for (size_t at = 0;;) {
            const size_t tab = line.find('\t', at);
            parts.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
            if (tab == std::string::npos || parts.size() == 65) break;
            at = tab + 1;
        }
        if (int(parts.size()) - 1 != fields) {
            AceReporter::warning(
                &collect,
                "Couldn't insert record to shared memory: number of fields (%d) differs to base (%d)",
                int(parts.size()) - 1, fields);
            code = DARE_DIFF_FIELD_COUNT;
            continue;
        }
        if (base->get_instant_memory_free() < DastBase::INSTANT_MIN_FREE) {
            code = DARE_DIFF_MEMORY_FULL;
            break;
        }
        const uint64_t block = read_block_id(parts[0]);
        if (verbose() && !parts[0].empty())
            AceReporter::printf(&collect, "[IU_VERBOSE] Line %d: Block id %llu\n", int(index),
                                (unsigned long long)block);
        if (block == 0) {
            AceReporter::warning(&collect, "Couldn't insert record to shared memory: invalid block id '%s'",
                                 parts[0].c_str());
            code = DARE_DIFF_BAD_BLOCK_ID;
            continue;
        }
        values.clear();
        for (size_t k = 1; k < parts.size(); ++k) values.push_back(parts[k].c_str());
        const int rc = base->apply_instant_diff(values.data(), int64_t(block), &collect);
        if (rc < 0) {
            AceReporter::warning(&collect, "Couldn't insert record to shared memory: internal error code %d",
                                 rc);
            code = out->applied == 0 ? DARE_DIFF_FIRST_FAILED : DARE_DIFF_LATER_FAILED;
            break;
        }
        ++out->applied;
    }
    // What was inserted before a stop becomes visible too.
    base->create_and_publish_snapshot();
    if (verbose())
        AceReporter::printf(&collect, "[IU_VERBOSE] Applied %d of %d instant updates\n", out->applied,
                            int(lines.size()));
    const int64_t spent = (ace_clock_cpu() - started) / 10;
    out->microseconds = spent > 0 ? int(spent > 0x7FFFFFFF ? 0x7FFFFFFF : spent) : 0;
    out->bytesUsed = uint64_t(base->get_instant_memory_used());
    return code;
}
