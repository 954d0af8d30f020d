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
#include "ace/instant/file_map_mem.h"
#include "ace/io/owner_file.h"
#include "dast/base/dast_base.h"
#include "dast/instant/dast_instant_base_extension.h"
#include "dast/multi/dast_multi_base.h"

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

// The bases that own instant memories: a multi base's two, else the base.
std::vector<DastBase*> instant_parts(DastBaseRecall* base) {
    if (auto* multi = dynamic_cast<DastMultiBase*>(base)) return {multi->get_main(), multi->get_incremental()};
    if (auto* plain = dynamic_cast<DastBase*>(base)) return {plain};
    return {};
}

// The writer lock file of a base's memory (the one take_writer_lock takes).
std::string writer_lock_path(DastBase* part) {
    return std::string(part->get_instant_memory()->name()) + "#0.qvs.lock";
}

// Rolls one base's memory back to its last publication and publishes: the
// number of records rolled back, or -1.
int64_t roll_back(DastBase* part, AceReporter* rep) {
    DastInstantBaseExt* ext = part->get_instant_base_ext();
    if (!ext || part->set_open_snapshot_environment() < 0) return -1;
    // The last publication's cells (a publication that a killed writer left
    // half written was never raised and is not taken).
    AceSnapshot* published = part->retrieve_snapshot();
    if (!published) return -1;
    const bool cells = published->num >= 2;
    const uint32_t records = cells ? uint32_t(published->items[0]) : 0;
    const uint32_t deleted = cells ? uint32_t(published->items[1]) : 0;
    // The rows of the records taken since, mended before they are published
    // (as deleted records).
    const bool fields = cells && part->roll_back_fields(published, ext->taken_end()) == 0;
    part->decrement_snapshot_ref(published);
    if (!fields || part->set_open_snapshot_environment() < 0) return -1;
    const int64_t n = ext->roll_back(records, deleted, part->is_deletions_only());
    if (n < 0 || part->create_and_publish_snapshot() < 0) return -1;
    AceReporter::warning(rep,
                         "Instant update: rolled back %lld unpublished record(s) of '%s#0.qvs' that a writer "
                         "applied but never published",
                         static_cast<long long>(n), part->get_instant_memory()->name());
    return n;
}

// A memory that fails the validity check. When no writer holds the writer
// lock, the last one stopped (was killed) between applying its lines and
// publishing them: this writer takes the lock and rolls those lines back
// (they were never committed). 0 when the memory is valid then; else the
// code to return.
int recover_invalid(DastBaseRecall* base, AceReporter* rep) {
    AceReporter* to = rep ? rep : AceReporter::follow_default();
    const std::vector<DastBase*> parts = instant_parts(base);
    bool held = false;
    for (DastBase* part : parts) {
        if (!part || !part->get_instant_memory()) return DARE_DIFF_NO_EXTENSION;
        // A lock of its own conflicts with every other holder, this
        // process's base objects included.
        AceFileLock probe;
        if (probe.acquire(writer_lock_path(part).c_str()) != 0) held = true;
    }
    if (held) {
        // A writer at work between its lines and their publication, or this
        // very base object with lines it has not published.
        if (base->take_writer_lock(to) < 0) return DARE_DIFF_FIRST_FAILED;
        AceReporter::warning(to,
                             "Instant update: the shared memory holds lines this writer applied but never "
                             "published; nothing applied");
        return DARE_DIFF_INVALID_DATA;
    }
    if (base->take_writer_lock(to) < 0) return DARE_DIFF_FIRST_FAILED;
    DastInstantLock* lock = base->get_instant_lock();
    std::unique_lock<DastInstantLock> hold;
    if (lock) hold = std::unique_lock<DastInstantLock>(*lock);
    bool failed = parts.empty();
    for (DastBase* part : parts)
        if (!failed && !part->check_instant_validity()) failed = roll_back(part, to) < 0;
    if (failed || !base->check_instant_validity()) {
        AceReporter::warning(to,
                             "Instant update: the shared memory fails the validity check and cannot be "
                             "rolled back; nothing applied");
        return DARE_DIFF_INVALID_DATA;
    }
    return 0;
}

}  // namespace

void (*dare_diff_before_publish_hook)() = nullptr;

int dare_apply_diff_text(DastBaseRecall* base, const char* text, size_t length, DareDiffResult* out,
                         AceReporter* rep) {
    if (!base) return DARE_DIFF_NO_BASE;
    if (!base->has_instant_extension()) return DARE_DIFF_NO_EXTENSION;
    if (!base->check_instant_validity()) {
        const int rc = recover_invalid(base, rep);
        if (rc != 0) return rc;
    }
    if (!text || length == 0 || !out) return DARE_DIFF_EMPTY;

    *out = DareDiffResult();
    CollectWarnings collect(rep ? rep : AceReporter::follow_default(), out);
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
    if (dare_diff_before_publish_hook) dare_diff_before_publish_hook();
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
