// The instant update of a base: loading and creating its extension in the
// shared memory, the snapshot protocol (publishing, retrieving, reference
// counts, activation and blending), the writer lock and the validity check.
// Applying lines and transferring records are in
// dast/count/dast_base_instant_diff.cpp.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "ace/core/thread.h"
#include "ace/core/time_analysis.h"
#include "ace/core/tracer.h"
#include "ace/instant/file_map_mem.h"
#include "dast/base/dast_base.h"
#include "dast/base/dast_base_field.h"
#include "dast/base/dast_detector.h"
#include "dast/base/dast_instant_field_extension.h"
#include "dast/instant/dast_instant_base_extension.h"
#include "dast/method/dast_method.h"

namespace {

// Keeps a base and its shared-memory extension in step with the writers of that memory. Building
// or attaching the extension fixes snapshotLength and the order of the parts, and that order then
// serves for creating, activating and cleaning snapshots alike. A writer collects the cells of the
// parts and publishes them under the writer lock. A reader retrieves a counted copy, activates it
// under the exclusive instant lock and gives its reference back when done. appliedSign records
// which snapshot the parts currently show, while snapshotMutex_ guards currentSnapshot and the
// list of snapshots still to be cleaned.
bool verbose() {
    return ACE_TRACE("INSTANT_UPDATE_VERBOSE") != 0;
}

const char* yes_no(bool v) {
    return v ? "true" : "false";
}

// The cells of a snapshot as text (decimal, single blanks).
std::string cells_text(const AceSnapshot* s) {
    std::string t;
    if (!s) return t;
    for (unsigned i = 0; i < s->num; ++i) {
        if (i) t += ' ';
        // The cell is shown as unsigned, so a cell of -1 prints as 4294967295.
        t += std::to_string(unsigned(s->items[i]));
    }
    return t;
}

}  // namespace

// ---------------------------------------------------------------------------
// The instant lock

// The thread's shared holds, each with the number of its nested takes (a
// search and the searches of its host callbacks), are kept by ace_shared_hold;
// a worker of a search holds the lock as the search does (AceLentScope).
bool DastInstantLock::held_shared_here() const {
    return ace_shared_hold(this) != nullptr;
}

// Every take holds the thread's messages back until its release
// (AceReporter::hold_messages): a holder's message to a host's reporter would
// wait for the host's lock, which a thread waiting for this lock may hold.
// A take that waits lets the host's lock go meanwhile (AceHostLockGone): a
// holder's other host callbacks (a transformation of a search) wait for it.
void DastInstantLock::lock() {
    // A nested take by the owner only counts up: with depth_ at 1 it becomes 2, and the lock is
    // let go at the second unlock. Methods here rely on this, as activate_instant holds the lock
    // while apply_instant_range takes it again.
    if (owned_here()) {
        ++depth_;
        AceReporter::hold_messages();
        return;
    }
    // The thread's own shared hold would never end while it waits.
    if (held_shared_here())
        throw AceException("Base in use",
                           "a search on this thread holds the base, which this call must hold alone");
    // Made before the guard: the host's lock is taken back after the mutex
    // is let go, on every path.
    AceHostLockGone host;
    std::unique_lock<std::mutex> guard(mutex_);
    // Counted before the wait begins. lock_shared refuses new readers while this is above 0, so a
    // steady stream of searches cannot keep a writer out for ever.
    ++writersWaiting_;
    if (writing_ || readers_ > 0) {
        // A holder's host callback may wait for the host's lock.
        guard.unlock();
        host.let_go();
        // The state may have changed while the mutex was open. That does no harm, since the wait
        // below tests its condition afresh under the mutex.
        guard.lock();
    }
    // Serving meanwhile: the holder's threads may hand plug-in calls to this one.
    ace_cv_wait_serving(changed_, guard, [this] { return !writing_ && readers_ == 0; });
    --writersWaiting_;
    writing_ = true;
    // The owner is stored only once the lock is really held, because owned_here decides from it
    // whether a take is nested. The release ordering pairs with a reader that looks at owner_
    // without the mutex.
    owner_.store(std::this_thread::get_id(), std::memory_order_release);
    depth_ = 1;
    // The mutex is opened before the host's lock is taken back. Waiting for the host's lock with
    // the mutex held would block the threads that need the mutex to release this lock.
    guard.unlock();
    host.take_back();
    AceReporter::hold_messages();
}

void DastInstantLock::unlock() {
    // Only the owner changes depth_ while the lock is held, so the count needs no mutex. A nested
    // release ends here, with its own share of the held messages given back.
    if (--depth_ > 0) {
        AceReporter::release_messages();
        return;
    }
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // The owner is cleared while the mutex is still held, before another thread can see
        // writing_ false and store itself. Cleared later, it could wipe out the next owner's
        // entry.
        owner_.store(std::thread::id(), std::memory_order_release);
        writing_ = false;
    }
    // Readers and writers wait on the same condition variable with different conditions, so all
    // are woken and each tests its own.
    changed_.notify_all();
    AceReporter::release_messages();
}

void DastInstantLock::lock_shared() {
    // A shared take by the exclusive owner counts as one more nested exclusive take. Waiting for
    // writing_ to turn false would mean waiting for itself. readers_ stays untouched, and
    // unlock_shared takes the same branch to undo it.
    if (owned_here()) {
        ++depth_;
        AceReporter::hold_messages();
        return;
    }
    // Again on a thread that holds it shared, or on a worker of such a
    // thread: a waiting exclusive taker waits for this very hold, so the
    // take does not wait for it.
    if (AceSharedHold* h = ace_shared_hold(this)) {
        ++h->depth;
        AceReporter::hold_messages();
        return;
    }
    // Room for the record first: once taken, the record is made without fail.
    ace_shared_hold_reserve();
    AceHostLockGone host;
    std::unique_lock<std::mutex> guard(mutex_);
    if (writing_ || writersWaiting_ > 0) {
        guard.unlock();
        host.let_go();
        guard.lock();
    }
    // A waiting writer blocks new readers as much as an active one does. With one reader inside
    // and one writer waiting, a second thread's shared take waits until that writer has come and
    // gone.
    ace_cv_wait_serving(changed_, guard, [this] { return !writing_ && writersWaiting_ == 0; });
    // readers_ counts threads with a hold of their own, not takes: nested takes raise the depth in
    // the thread's record instead, and a worker with a lent hold adds nothing here.
    ++readers_;
    ace_shared_hold_add(this);
    guard.unlock();
    host.take_back();
    AceReporter::hold_messages();
}

void DastInstantLock::unlock_shared() {
    if (owned_here()) {
        // The depth is lowered without a test for 0, so this path never lets the lock go. Shared
        // takes nested in an exclusive hold must therefore end before the last unlock of that
        // hold.
        --depth_;
        AceReporter::release_messages();
        return;
    }
    // A hold lent by the thread that started this one is that thread's to
    // give back: only the takes nested in it end here.
    AceSharedHold* hold = ace_shared_hold(this);
    if (hold && (hold->depth > 1 || hold->lent)) {
        // A lent hold at depth 1 is left as it is. At depth 2 it falls to 1, like a hold of the
        // thread's own, and readers_ does not change in either case.
        if (hold->depth > 1) --hold->depth;
        AceReporter::release_messages();
        return;
    }
    if (hold) ace_shared_hold_remove(this);
    bool last = false;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // The count falls under the mutex, so a writer testing its condition cannot miss the
        // change. The wake-up is needed only at 0, since a writer cannot enter while a reader
        // remains.
        last = --readers_ == 0;
    }
    if (last) changed_.notify_all();
    AceReporter::release_messages();
}

// ---------------------------------------------------------------------------
// Loading and building the extension

int DastBase::get_num_records() const {
    // With the extension on, the count follows the highest record id: a last id of 9 gives 10.
    // With deletions only no records are added, so the stored count stands.
    if (instantEnabled && instBaseExt && !deletionsOnly) return int(instBaseExt->last_record_id()) + 1;
    return numRecords;
}

// The first call maps the memory, makes the extension objects and then attaches to the memory's
// contents or creates them. A later call finds mapMem set and only switches the extension on, so
// its path and deletions_only have no effect.
int DastBase::load_instant_extension(const char* path, bool deletions_only) {
    if (verbose())
        AceReporter::printf(nullptr, "[IU_VERBOSE] Load instant extension for base %p. Deletions only: %s\n",
                            (void*)this, yes_no(deletionsOnly));
    if (!path || !*path) return ace_check_failed(__FILE__, __LINE__, "path", 0, -1);
    if (!mapMem) {
        deletionsOnly = deletions_only;
        mapMem = std::make_unique<AceFileMapMem>(path, INSTANT_INITIAL_UNITS);
        // The extension objects must exist before the next step, since both instant_ext_load and
        // instant_ext_create work through them. This step also needs deletionsOnly set, as it
        // decides whether fields and detectors get one.
        if (instant_extend(mapMem.get(), 0, 0) < 0) return -1;
        if (mapMem->existing) {
            // Error messages are forced on for the attach alone, and the former setting is put
            // back before the result is tested, so a failing load restores it too.
            const int before = get_trace_flag("VERBOSE_ERRORS");
            AceTracer::set("VERBOSE_ERRORS", 1);
            const int rc = instant_ext_load();
            AceTracer::set("VERBOSE_ERRORS", before);
            if (rc < 0) return ace_check_failed(__FILE__, __LINE__, "instant_ext_load()", rc, -1);
        } else {
            instant_ext_create();
        }
        // Closing the chain comes after all parts have made or attached their items. A failure
        // here means that the memory holds another number of items than this base expects.
        const int rc = mapMem->close_item_chain();
        if (rc < 0) {
            AceReporter::warning(
                AceReporter::follow_default(),
                "Shared memory structure incompatibility (different number of sub-structures).\n");
            return rc;
        }
        // instant_ext_create returns nothing, so a creation that stopped early shows itself by the
        // missing snapshot buffer.
        if (!snapShare) return -1;
    }
    if (set_instant_enabled(true) < 0)
        return ace_check_failed(__FILE__, __LINE__, "set_instant_enabled(true)", -1, -1);
    return 0;
}

// Makes the extension objects of the base and, unless deletionsOnly is set, of its fields and
// detectors. Their contents come later, from instant_ext_create or instant_ext_load.
int DastBase::instant_extend(AceFileMapMem* mem, unsigned, int) {
    if (verbose())
        AceReporter::printf(nullptr, "[IU_VERBOSE] Create Instant RAM structure for base %p\n", (void*)this);
    if (!mem) return ace_check_failed(__FILE__, __LINE__, "mem", 0, -1);
    instBaseExt = std::make_unique<DastInstantBaseExt>(mem, uint32_t(numRecords));
    if (!deletionsOnly) {
        for (int i = 0; i < numFields; ++i)
            if (fieldComp[i]->instant_extend(mem, unsigned(numRecords), 0) < 0)
                return ace_check_failed(__FILE__, __LINE__, "fieldComp[i]->instant_extend(mem)", i, -1);
        for (int d = 0; d < numDetectors; ++d) {
            DastDetector* det = detectorArray[d];
            // Instant detector ids continue behind the stored entries.
            unsigned first = 1;
            if (const DastDetectorEntry* last = det->get_entry(det->get_num_entries() - 1)) {
                const int field = last->fieldIndex;
                const int entries = field >= 0 && field < numFields ? fieldComp[field]->numEntries : 0;
                // If the last entry has idOffset 100 and its field has 50 entries, stored ids end
                // at 149 and the instant ones begin at 150. An entry that names no field adds 0,
                // and a detector without a last entry starts at 1.
                first = unsigned(last->idOffset + entries);
            }
            if (det->instant_extend(mem, first, 0) < 0)
                return ace_check_failed(__FILE__, __LINE__, "detector->instant_extend(mem)", d, -1);
            if (det->get_method() && det->get_method()->has_instant_ext()) {
                // The mask has one bit for each field, so the loop stops at 64, where a shift
                // would no longer be defined. Each field named by it learns of the detector that
                // draws on it.
                const uint64_t mask = get_detector_fields(d);
                for (int i = 0; i < numFields && i < 64; ++i)
                    if (mask >> i & 1) fieldComp[i]->add_instant_detector(det);
            }
        }
    }
    if (verbose())
        AceReporter::printf(nullptr, "[IU_VERBOSE] Finished creating Instant RAM structure for base %p\n",
                            (void*)this);
    return 0;
}

// Lays out new shared memory in the order base, snapshot buffer, fields, detectors.
// instant_ext_load attaches in the same order, so a change here must be made there as well.
void DastBase::instant_ext_create() {
    if (!instBaseExt || !mapMem) return;
    if (verbose())
        AceReporter::printf(nullptr, "[IU_VERBOSE] Start creating instant extension for base %p\n",
                            (void*)this);
    // The length is fixed here for the life of the extension: the shared buffer is made with it,
    // and snapshots of another length are turned away later.
    snapshotLength = snapshot_size();
    if (instBaseExt->instant_ext_create() < 0) {
        ace_check_failed(__FILE__, __LINE__, "instBaseExt->instant_ext_create()", -1, -1);
        return;
    }
    snapShare = ace_snapshot_item_create(mapMem.get(), snapshotLength);
    // Nothing is applied yet. Sign 0 differs from that of the first published snapshot, which is
    // 1, so the first apply_instant_range does activate.
    currentSnapshot = nullptr;
    appliedSign = 0;
    if (!deletionsOnly) {
        for (int i = 0; i < numFields; ++i) fieldComp[i]->instant_ext_create();
        for (int d = 0; d < numDetectors; ++d) detectorArray[d]->instant_ext_create();
    }
    if (!snapShare) return;
    // The creator publishes snapshot 1 before any other process can attach
    // (it holds the memory's creation lock until the chain is closed).
    AceSnapshot first(snapshotLength);
    int* cursor = first.items;
    // The parts write their cells through the cursor, which moves along the buffer. They must have
    // created their own items by now, as the cells describe those.
    create_snapshot(&cursor);
    ace_snapshot_publish(snapShare, snapshotLength, first.items);
    if (verbose())
        AceReporter::printf(nullptr, "[IU_VERBOSE] Finished creating instant extension for base %p\n",
                            (void*)this);
}

// The counterpart of instant_ext_create for memory that another base has set up: it attaches and
// publishes nothing. The parts show no snapshot until one is retrieved and applied.
int DastBase::instant_ext_load() {
    if (!instBaseExt || !mapMem) return -1;
    if (verbose())
        AceReporter::printf(nullptr, "[IU_VERBOSE] Load existing instant extension for base %p\n",
                            (void*)this);
    if (instBaseExt->load() < 0) return ace_check_failed(__FILE__, __LINE__, "instBaseExt->load()", -1, -1);
    snapshotLength = snapshot_size();
    // The buffer is attached with the size computed from this base's own parts, so both sides must
    // have the same fields and detectors.
    snapShare = mapMem->attach_item<SnapshotSharedItem>(SnapshotSharedItem::bytes(snapshotLength));
    if (!snapShare)
        return ace_check_failed(__FILE__, __LINE__,
                                "snapMan.snapShare = mapMem->attach_item<SnapshotSharedItem>()", 0, -1);
    currentSnapshot = nullptr;
    appliedSign = 0;
    if (!deletionsOnly) {
        for (int i = 0; i < numFields; ++i)
            if (fieldComp[i]->instant_ext_load() < 0)
                return ace_check_failed(__FILE__, __LINE__, "base_field->instant_ext_load()", i, -1);
        for (int d = 0; d < numDetectors; ++d)
            if (detectorArray[d]->instant_ext_load() < 0)
                return ace_check_failed(__FILE__, __LINE__, "detector->instant_ext_load()", d, -1);
    }
    if (verbose()) {
        AceReporter::printf(nullptr, "[IU_VERBOSE] Attached snapshot buffer with sign %u for base %p\n",
                            ace_shared_load(&snapShare->sign), (void*)this);
        AceReporter::printf(nullptr, "[IU_VERBOSE] Finished loading existing instant extension for base %p\n",
                            (void*)this);
    }
    return 0;
}

int DastBase::set_instant_enabled(bool value) {
    if (verbose())
        AceReporter::printf(nullptr, "[IU_VERBOSE] Set instant enabled to %s for base %p\n", yes_no(value),
                            (void*)this);
    // Switching on needs the extension objects. Switching off is possible without them at this
    // level and is still passed on to the parts.
    if (value && !instBaseExt) {
        AceReporter::warning(AceReporter::follow_default(), "Base has no instant extension.\n");
        return -1;
    }
    instantEnabled = value;
    if (!deletionsOnly) {
        for (int i = 0; i < numFields; ++i)
            if (fieldComp[i]->set_instant_enabled(value) < 0)
                return ace_check_failed(__FILE__, __LINE__, "fieldComp[i]->set_instant_enabled(value)", i,
                                        -1);
        for (int d = 0; d < numDetectors; ++d)
            if (detectorArray[d]->set_instant_enabled(value) < 0)
                return ace_check_failed(__FILE__, __LINE__, "detectorArray[i]->set_instant_enabled(value)", d,
                                        -1);
    }
    return 0;
}

// Passes the first visible instant record id on to the parts. With deletionsOnly the fields and
// detectors have no extension, so there is nothing to limit.
int DastBase::set_from_limit(unsigned id) {
    if (deletionsOnly) return 0;
    for (int i = 0; i < numFields; ++i) {
        if (verbose())
            AceReporter::printf(nullptr, "[IU_VERBOSE] Blend DastBaseField '%s'\n", get_field_name(i));
        fieldComp[i]->set_from_limit(id);
    }
    for (int d = 0; d < numDetectors; ++d) detectorArray[d]->set_from_limit(id);
    return 0;
}

// ---------------------------------------------------------------------------
// Snapshot cells

int DastBase::parts_snapshot(int** cursor, int mode) {
    // Runs one snapshot step over all fields and then all detectors: mode 0 creates, 1 activates,
    // and any other cleans. The parts share one cursor and each moves it past its own cells, so
    // the order must be the same in all modes.
    if (deletionsOnly) return 0;
    int sum = 0;
    auto run = [&](AceSnapshotInterface* part) {
        const int n = mode == 0
                          ? part->create_snapshot(cursor)
                          : (mode == 1 ? part->activate_snapshot(cursor) : part->clean_snapshot(cursor));
        // A failure sticks: results 3, -1 and 4 leave the sum at -1. The later parts are still
        // run.
        if (n < 0 || sum < 0) {
            sum = -1;
            return;
        }
        sum += n;
    };
    for (int i = 0; i < numFields; ++i) run(fieldComp[i]);
    for (int d = 0; d < numDetectors; ++d) run(detectorArray[d]);
    return sum;
}

// Sums the cells of the base and its parts. It must cover the same parts as create_snapshot,
// because create_and_publish_snapshot compares the two lengths before it publishes.
unsigned DastBase::snapshot_size() {
    if (!instBaseExt) return 0;
    unsigned n = instBaseExt->snapshot_size();
    if (!deletionsOnly) {
        for (int i = 0; i < numFields; ++i) n += fieldComp[i]->snapshot_size();
        for (int d = 0; d < numDetectors; ++d) n += detectorArray[d]->snapshot_size();
    }
    if (verbose())
        AceReporter::printf(nullptr, "[IU_VERBOSE] Finished determining snapshot length for base %p: %u\n",
                            (void*)this, n);
    return n;
}

// Writes the base's cells first and then those of the parts. Returns the number of cells, or -1 if
// either half failed; without an extension it is 0.
int DastBase::create_snapshot(int** cursor) {
    if (!instBaseExt) return 0;
    const int n = instBaseExt->create_snapshot(cursor);
    const int m = parts_snapshot(cursor, 0);
    return n < 0 || m < 0 ? -1 : n + m;
}

// Reads the cells in the order in which create_snapshot wrote them. apply_instant_range calls it
// with the instant lock held, since it changes what searches see.
int DastBase::activate_snapshot(int** cursor) {
    if (!instBaseExt || !cursor) return 0;
    AceTimeSection section("ACTIVATE_SNAPSHOT_BASE");
    const int n = instBaseExt->activate_snapshot(cursor);
    const int m = parts_snapshot(cursor, 1);
    return n < 0 || m < 0 ? -1 : n + m;
}

int DastBase::clean_snapshot(int** cursor) {
    if (!instBaseExt || !cursor) return 0;
    const int n = instBaseExt->clean_snapshot(cursor);
    const int m = parts_snapshot(cursor, 2);
    return n < 0 || m < 0 ? -1 : n + m;
}

int DastBase::release_snapshot() {
    if (!instBaseExt) return 0;
    // The exclusive hold keeps searches out while the parts give up their state. The cleaning
    // further down may take the lock again on this thread, which only nests.
    std::unique_lock<DastInstantLock> hold(instantLock_);
    if (verbose())
        AceReporter::printf(nullptr, "[IU_VERBOSE] Releasing snapshot %u on base %p\n", appliedSign,
                            (void*)this);
    AceSnapshot* current = nullptr;
    {
        std::lock_guard<std::mutex> guard(snapshotMutex_);
        // The pointer is taken out under the mutex, so a thread in retrieve_snapshot sees either
        // the old snapshot or none. Its reference is given back outside, because
        // decrement_snapshot_ref can lock the same mutex.
        current = currentSnapshot;
        currentSnapshot = nullptr;
    }
    decrement_snapshot_ref(current);
    // This value marks that no snapshot is applied, so the next apply_instant_range activates even
    // if it gets the snapshot that was just released.
    appliedSign = 0xFFFFFFFFu;
    if (instBaseExt->release_snapshot() < 0)
        return ace_check_failed(__FILE__, __LINE__, "instBaseExt->release_snapshot()", -1, -1);
    if (!deletionsOnly) {
        for (int i = 0; i < numFields; ++i)
            if (fieldComp[i]->release_snapshot() < 0)
                return ace_check_failed(__FILE__, __LINE__, "base_field->release_snapshot()", i, -1);
        for (int d = 0; d < numDetectors; ++d)
            if (detectorArray[d]->release_snapshot() < 0)
                return ace_check_failed(__FILE__, __LINE__, "detector->release_snapshot()", d, -1);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Publishing and retrieving

uint32_t DastBase::get_published_signature() const {
    // Without a shared buffer the signature reads 0, a value below that of the first published
    // snapshot.
    return snapShare ? ace_shared_load(&snapShare->sign) : 0;
}

int DastBase::write_snapshot(AceSnapshot* snapshot) {
    if (!snapShare || !snapshot || snapshot->num != snapshotLength) return -1;
    // The writer lock is taken on the first write and kept afterwards, until drop_writer_lock.
    // Later writes find it held and go straight on.
    if (take_writer_lock(nullptr) < 0) return -1;
    const unsigned s = ace_snapshot_publish(snapShare, snapshotLength, snapshot->items);
    if (verbose())
        AceReporter::printf(nullptr, "[IU_VERBOSE] Wrote snapshot %u on base %p to shared memory: %s\n", s,
                            (void*)this, cells_text(snapshot).c_str());
    return 0;
}

int DastBase::create_and_publish_snapshot() {
    if (!instBaseExt || !snapShare) return -1;
    AceTimeSection section("CREATE_AND_PUBLISH_SNAPSHOT");
    // The cells are gathered in a local snapshot and published in one step, so readers do not meet
    // a half-written set.
    AceSnapshot local(snapshotLength);
    int* cursor = local.items;
    const int n = create_snapshot(&cursor);
    if (n != int(snapshotLength)) {
        // A snapshot of another length would make every reader misread the
        // cells of the parts behind the difference: not published.
        AceReporter::warning(AceReporter::follow_default(),
                             "Base %p expected snapshot of length %u but created snapshot of length %d\n",
                             (void*)this, snapshotLength, n);
        return -1;
    }
    if (verbose())
        AceReporter::printf(nullptr, "[IU_VERBOSE] Base %p created new snapshot of length %d\n", (void*)this,
                            n);
    return write_snapshot(&local);
}

int DastBase::roll_back_fields(const AceSnapshot* published, uint32_t taken_end) {
    // Brings the fields' extensions back to the state that the given snapshot describes, for
    // records that were added but not published. The snapshot must have this base's length, or the
    // offsets below would point to the wrong cells.
    if (!instBaseExt || !published || published->num != snapshotLength) return -1;
    if (deletionsOnly) return 0;
    // The cells in the order create_snapshot writes them: the base's, then
    // each field's (its extension's three first), then the detectors'.
    unsigned at = instBaseExt->snapshot_size();
    for (int i = 0; i < numFields; ++i) {
        DastBaseField* field = fieldComp[i];
        const unsigned size = field->snapshot_size();
        if (at + size > published->num) return -1;
        DastInstantFieldExt* ext = field->get_instant_ext();
        // Cells 1 and 2 of the field's part are the targets of the rollback. With 2 base cells and
        // fields of 5 and 4 cells, the first field starts at 2 and reads cells 3 and 4, the second
        // starts at 7 and reads 8 and 9.
        if (ext && size >= 3 &&
            ext->roll_back(uint32_t(published->items[at + 1]), uint32_t(published->items[at + 2]), taken_end) < 0)
            return ace_check_failed(__FILE__, __LINE__, "ext->roll_back()", i, -1);
        // Advances by the field's whole size, also when it has no extension to roll back, so that
        // the next field starts at its own cells.
        at += size;
    }
    return 0;
}

AceSnapshot* DastBase::retrieve_snapshot() {
    // Returns the newest published snapshot with one reference added for the caller, who gives it
    // back through decrement_snapshot_ref. The result is null if there is no extension.
    if (!instBaseExt || !snapShare) {
        if (verbose())
            AceReporter::printf(
                nullptr,
                "[IU_VERBOSE] Not able to retrieve a snapshot for base %p since there is no base "
                "extension\n",
                (void*)this);
        return nullptr;
    }
    AceSnapshot* dropped = nullptr;
    AceSnapshot* result = nullptr;
    {
        std::lock_guard<std::mutex> guard(snapshotMutex_);
        const uint32_t n = ace_shared_load(&snapShare->sign);
        // The copy is renewed only if the published sign has moved on. With sign 7 kept and 7
        // published, callers share one object; with 8 published, a new copy replaces it.
        if (!currentSnapshot || currentSnapshot->sign != n) {
            dropped = currentSnapshot;
            // Copied under the sequence check: never a torn buffer.
            currentSnapshot = ace_snapshot_take(snapShare, snapshotLength);
        }
        result = currentSnapshot;
        // The caller's reference is added under the mutex. Otherwise another thread could replace
        // the snapshot and drop its last reference before this one is counted.
        result->incr_ref();
    }
    // The base's own reference to the replaced snapshot goes after the mutex is open, since the
    // cleaning takes the instant lock and then this mutex. Sessions still using that snapshot keep
    // it alive.
    decrement_snapshot_ref(dropped);
    if (verbose())
        AceReporter::printf(nullptr, "[IU_VERBOSE] Finished retrieving snapshot %u for base %p: %s\n",
                            result->sign, (void*)this, cells_text(result).c_str());
    return result;
}

AceSnapshot* DastBase::increment_snapshot_ref(AceSnapshot* snapshot) {
    if (!snapshot) return snapshot;
    if (instBaseExt) snapshot->incr_ref();
    return snapshot;
}

void DastBase::decrement_snapshot_ref(AceSnapshot* snapshot) {
    if (!instBaseExt || !snapshot) return;
    // Only the call that brings the count to 0 goes on, so a snapshot is cleaned and deleted once.
    if (snapshot->decr_ref() > 0) return;
    // The last reference let go under a search of this thread (a session
    // deleted by a host callback of the search): the cleaning's exclusive
    // hold would wait for that search, so the snapshot waits for the next
    // cleaning instead.
    if (instantLock_.held_shared_here()) {
        std::lock_guard<std::mutex> guard(snapshotMutex_);
        unusedSnapshots_.push_back(snapshot);
        return;
    }
    clean_unused_snapshots(snapshot);
}

void DastBase::clean_unused_snapshots(AceSnapshot* snapshot) {
    // Cleans and deletes the given snapshot, whose last reference is gone, together with those put
    // aside earlier. With null it deals with the latter alone.
    std::vector<AceSnapshot*> left;
    auto clean = [this](AceSnapshot* s) {
        // The parts still show this snapshot. Marking it as no longer applied makes the next
        // apply_instant_range activate again instead of relying on state that is about to be
        // cleaned.
        if (appliedSign == s->sign) {
            if (verbose())
                AceReporter::printf(nullptr, "[IU_VERBOSE] Invalidate last applied snapshot signature %u\n",
                                    s->sign);
            appliedSign = 0xFFFFFFFFu;
        }
        int* cursor = s->items;
        clean_snapshot(&cursor);
    };
    if (!snapshot) {
        std::lock_guard<std::mutex> guard(snapshotMutex_);
        // With nothing to clean, the call ends before the exclusive lock, which would have to wait
        // for running searches.
        if (unusedSnapshots_.empty()) return;
    }
    {
        std::unique_lock<DastInstantLock> hold(instantLock_);
        {
            std::lock_guard<std::mutex> guard(snapshotMutex_);
            // The list is emptied by a swap, so the mutex is held only briefly and snapshots put
            // aside meanwhile wait for the next cleaning. The instant lock comes first and the
            // mutex second, the order that release_snapshot also keeps.
            left.swap(unusedSnapshots_);
        }
        for (AceSnapshot* s : left) clean(s);
        if (snapshot) clean(snapshot);
    }
    // The snapshots are deleted after the lock is let go: no part needs their cells any more, and
    // searches need not wait for it.
    for (AceSnapshot* s : left) delete s;
    delete snapshot;
}

int DastBase::activate_instant(bool enabled, AceSnapshot* snapshot, uint64_t to_block_id) {
    if (verbose())
        AceReporter::printf(nullptr,
                            "[IU_VERBOSE] Start activating snapshot %p for base %p with instant enabled %s\n",
                            (void*)snapshot, (void*)this, yes_no(enabled));
    // One hold spans both steps, so no search runs between the new range and the switch. A range
    // that cannot be applied returns before the enabled state is touched.
    std::unique_lock<DastInstantLock> hold(instantLock_);
    if (enabled && snapshot && apply_instant_range(snapshot, to_block_id) < 0)
        return ace_check_failed(__FILE__, __LINE__, "apply_instant_range(snapshot, to_block_id)", -1, -1);
    if (enabled != instantEnabled && set_instant_enabled(enabled) < 0)
        return ace_check_failed(__FILE__, __LINE__, "set_instant_enabled(enabled)", -1, -1);
    return 0;
}

int DastBase::apply_instant_range(AceSnapshot* snapshot, uint64_t to_block_id) {
    AceTimeSection section("APPLY_INSTANT_RANGE");
    if (!instBaseExt || !snapshot) return -1;
    std::unique_lock<DastInstantLock> hold(instantLock_);
    // Activation is skipped when the parts already show this snapshot. With appliedSign 4, a
    // snapshot of sign 5 is activated, and a second call with it only blends.
    if (appliedSign != snapshot->sign) {
        if (verbose())
            AceReporter::printf(nullptr,
                                "[IU_VERBOSE] Activate new snapshot since applied snapshot %u differs to new "
                                "snapshot %u for base %p\n",
                                appliedSign, snapshot->sign, (void*)this);
        int* cursor = snapshot->items;
        if (activate_snapshot(&cursor) < 0) return -1;
        // The sign is recorded only after a successful activation, so a failed one is tried again
        // at the next call.
        appliedSign = snapshot->sign;
    }
    // Blending runs on each call, even for an unchanged snapshot, because two callers may use the
    // same snapshot with different block ids.
    const uint32_t from = instBaseExt->blend(int64_t(to_block_id));
    if (verbose())
        AceReporter::printf(nullptr,
                            "[IU_VERBOSE] Set from record id to %u according to block id %u for base %p\n",
                            from, unsigned(to_block_id), (void*)this);
    set_from_limit(from);
    return 0;
}

int DastBase::set_open_snapshot_environment() {
    AceTimeSection section("SET_OPEN_SNAPSHOT_EVNVIRONMENT");
    if (set_instant_enabled(true) < 0)
        return ace_check_failed(__FILE__, __LINE__, "set_instant_enabled(true)", -1, -1);
    // Releasing after switching on leaves the extension enabled with no snapshot applied. The base
    // then starts without the view of an earlier one.
    if (release_snapshot() < 0) return ace_check_failed(__FILE__, __LINE__, "release_snapshot()", -1, -1);
    return 0;
}

bool DastBase::check_instant_validity() {
    if (!instBaseExt || !snapShare) return false;
    // Collects the cells of the parts as they are now and compares them with the published ones,
    // without publishing. A length other than snapshotLength already counts as invalid.
    AceSnapshot now(snapshot_size());
    int* cursor = now.items;
    const int n = create_snapshot(&cursor);
    if (n != int(snapshotLength)) return false;
    const bool valid = ace_snapshot_is_current(snapShare, snapshotLength, now.items) == 1;
    if (verbose())
        AceReporter::printf(nullptr, "[IU_VERBOSE] Finished Instant validity check for base %p: %s\n",
                            (void*)this, valid ? "valid" : "error");
    return valid;
}

AceFileMapMem* DastBase::take_instant_memory() {
    if (!mapMem) return nullptr;
    // Marks the memory as filled, the state in which load_instant_extension attaches instead of
    // creating. The base keeps ownership, so the pointer is valid only as long as its mapMem.
    mapMem->existing = 1;
    return mapMem.get();
}

DastInfoList DastBase::get_instant_deletions(AceAttach* arena) {
    // An empty list comes back while the extension is off, even if deletions are recorded in it.
    if (!instantEnabled || !instBaseExt) return {};
    return instBaseExt->get_deleted_records(arena);
}

int64_t DastBase::get_instant_memory_used() const {
    // Units become bytes by the shift: 5000 units at a shift of 3 are 40000 bytes. The cast comes
    // first, so that large counts do not overflow 32 bits.
    return mapMem ? int64_t(mapMem->used()) << mapMem->unit_shift() : 0;
}

int64_t DastBase::get_instant_memory_free() const {
    if (!mapMem) return 0;
    // The offsets run up to 2^32 - 1 units less the first segment's size.
    const int64_t units = int64_t(0xFFFFFFFFu) - int64_t(mapMem->base_units()) - int64_t(mapMem->used());
    // The subtraction is made in 64 bits, so a full memory gives 0 or less instead of wrapping
    // round to a huge number. Anything not above 0 is reported as 0.
    return units > 0 ? units << mapMem->unit_shift() : 0;
}

// ---------------------------------------------------------------------------
// The writer lock

int DastBase::take_writer_lock(AceReporter* rep) {
    // Taking the lock twice is harmless, but it is not counted: a single drop_writer_lock releases
    // it, however often it was asked for.
    if (writerLock_.held()) return 0;
    if (!mapMem) return -1;
    const std::string path = std::string(mapMem->name()) + "#0.qvs.lock";
    const int taken = writerLock_.acquire(path.c_str());
    // The result -1 stands for a lock file that could not be opened, and other negative values for
    // a lock held elsewhere. Both return -1 here and differ only in the warning.
    if (taken == -1) {
        AceReporter::warning(rep ? rep : AceReporter::follow_default(),
                             "Instant update: cannot open the writer lock '%s'", path.c_str());
        return -1;
    }
    if (taken < 0) {
        AceReporter::warning(rep ? rep : AceReporter::follow_default(),
                             "Instant update: another process writes to '%s#0.qvs'", mapMem->name());
        return -1;
    }
    return 0;
}

void DastBase::drop_writer_lock() {
    writerLock_.release();
}
