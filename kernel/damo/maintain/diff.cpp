// Difference files: reading them into the entry tree, the update of the
// parts, the remaining lines and the delete files.
#include "damo/maintain/diff.h"

#include <climits>
#include <cstring>
#include <filesystem>

#include "ace/core/exception.h"
#include "ace/core/string_list.h"
#include "ace/io/file.h"
#include "ace/io/input.h"
#include "ace/io/owner_file.h"
#include "damo/input/input.h"

namespace {

// Bytes of the read buffer of difference files and data parts.
constexpr int64_t kDiffBuffer = 100000;
// Lines between two progress positions while reading a difference file.
constexpr int64_t kProgressLines = 10000;

// The first two texts are each both printed through the reporter and thrown, so sharing one
// constant keeps the two wordings equal.
const char* const kNoParts = "No input/output files configured in DamoDiff::update";
const char* const kWriteFailed = "Cannot write record to file in applying diffs";
const char* const kSameFile = "Output file is an input file in FileIO::insert";

// Writes a line to out; a failed write is reported and thrown with the
// update's message.
void put(AceFile* out, const char* text, AceReporter* reporter) {
    // An AceException from the write is replaced by one with the fixed text, so a caller of update
    // sees the same message whichever output failed.
    try {
        out->put_line(text);
    } catch (const AceException&) {
        AceReporter::print(reporter, kWriteFailed);
        throw AceException(kWriteFailed);
    }
}

}  // namespace

int dif_key_compare(const DifKey* a, const DifKey* b) {
    // Two null keys are equal; otherwise the null one sorts first.
    if (!a || !b) return a ? 1 : (b ? -1 : 0);
    const int n = a->count < b->count ? a->count : b->count;
    for (int i = 0; i < n; ++i) {
        // A null value compares like an empty string, which matches make_key storing "" for a
        // field that the line does not have.
        const int c = std::strcmp(a->values[i] ? a->values[i] : "", b->values[i] ? b->values[i] : "");
        if (c) return c;
    }
    // With equal leading values the shorter key comes first: ("a") sorts before ("a", "b").
    return a->count - b->count;
}

bool damo_same_file(const char* a, const char* b) {
    if (!a || !b) return false;
    AceFileFacts fa, fb;
    // Device and inode decide only when both files can be examined; this also catches hard links
    // and symlinks, whose names differ.
    if (AceOwnerFile::facts(a, &fa) == 0 && AceOwnerFile::facts(b, &fb) == 0)
        return fa.device == fb.device && fa.inode == fb.inode;
    // A file still to be made: the same place by name.
    std::error_code e1, e2;
    // weakly_canonical resolves the part of a path that exists and normalizes the rest, so two
    // spellings of a file not yet made still match. The error_code overloads do not throw; an
    // unresolvable path counts as different.
    const auto pa = std::filesystem::weakly_canonical(a, e1), pb = std::filesystem::weakly_canonical(b, e2);
    return !e1 && !e2 && pa == pb;
}

// ---- Outputs ----

DamoOutputSet::DamoOutputSet() = default;

DamoOutputSet::~DamoOutputSet() {
    discard();
}

AceFile* DamoOutputSet::create(const char* path) {
    auto file = std::make_unique<AceFile>();
    // The file joins the set only once it is built. The set keeps ownership, and the returned
    // pointer survives growth of the vector because each AceFile has its own allocation; it is
    // valid until commit or discard.
    if (!path || file->build(path, nullptr) != 0) return nullptr;
    files_.push_back(std::move(file));
    return files_.back().get();
}

void DamoOutputSet::commit() {
    try {
        // Files are closed in the order they were created. Both the normal and the failing path
        // empty the set, so the destructor then finds nothing to discard.
        for (auto& f : files_) f->close();
    } catch (...) {
        discard();
        throw;
    }
    files_.clear();
}

void DamoOutputSet::discard() {
    for (auto& f : files_) f->discard();
    files_.clear();
}

// ---- Parts ----

FileIO::~FileIO() = default;

bool FileIO::holds(const char* path) const {
    // Both sides of every part are checked, since a new output may overwrite neither a file still
    // being read nor another output.
    for (const Part& p : parts_)
        if (damo_same_file(path, p.inName.c_str()) || damo_same_file(path, p.outName.c_str())) return true;
    for (const std::string& c : claimed_)
        if (damo_same_file(path, c.c_str())) return true;
    return false;
}

int FileIO::insert(const char* data_in, const char* data_out) {
    if (count() >= MAX_PARTS)
        throw AceException("Maximum number of file parts exceeded in FileIO::insert", "Maximum=%d",
                           MAX_PARTS);
    if (!data_in)
        throw AceException("Couldn't open input file in FileIO constructor", "File name: '%s'", "(null)");
    if (!data_out)
        throw AceException("Couldn't open output file in FileIO constructor", "File name: '%s'", "(null)");
    // The input first: a missing one leaves every output alone.
    auto reader = std::make_unique<AceFileInput>(data_in, kDiffBuffer, 0);
    // The whole check runs before create, so a refused pair adds no output to the set. An input
    // that is already a part is refused too; reading it twice would copy its records twice.
    if (damo_same_file(data_in, data_out) || holds(data_out) || holds(data_in))
        throw AceException(kSameFile, "File name: '%s'", data_out);
    AceFile* out = outputs_->create(data_out);
    if (!out)
        throw AceException("Couldn't open output file in FileIO constructor", "File name: '%s'", data_out);
    parts_.push_back(Part{std::move(reader), out, data_in, data_out});
    return 0;
}

// ---- DamoDiff ----

DamoDiff::DamoDiff(const int* id_list, int count, int num_fields, int purge, int implicit_delete)
    : numFields(num_fields), implicitDelete(implicit_delete), purge(purge) {
    if (num_fields < 1)
        throw AceException("Number of fields must be positive in DamoDiff", "Fields %d", num_fields);
    // A line is split into up to two parts more than the fields, counted in an int.
    if (num_fields > INT_MAX - 2)
        throw AceException("Number of fields too large in DamoDiff", "Fields %d", num_fields);
    // A null list is accepted with a count of 0. Each key then has no values and all keys compare
    // equal, so every difference line falls into one entry.
    if (count < 0 || (count > 0 && !id_list))
        throw AceException("Id field out of range in DamoDiff", "Count %d", count);
    idMask.assign(size_t(num_fields), false);
    for (int i = 0; i < count; ++i) {
        if (id_list[i] < 0 || id_list[i] >= num_fields)
            throw AceException("Id field out of range in DamoDiff", "Id field %d, fields %d", id_list[i],
                               num_fields);
        // idList keeps the given order, which becomes the order of values in a key and in the
        // delete files; idMask answers membership by field position.
        idList.push_back(id_list[i]);
        idMask[size_t(id_list[i])] = true;
    }
}

DamoDiff::~DamoDiff() {
    outputs_.discard();
    // The entry texts are allocated in store_entry and owned by the tree's slots, so they are
    // deleted here; the keys live in the arenas and are not freed one by one.
    entries.for_each([](DifKey*, std::string** text) {
        delete *text;
        return 0LL;
    });
}

const char* DamoDiff::field_at(const DiffStructure* diff, int i) {
    // For the deletion line "<del>", "a", "b", position 0 gives "a". An insertion whose first
    // field happens to be "<del>" is not shifted, because is_delete is false.
    const int shift = diff->num_fields > 0 && std::strcmp(diff->fields[0], DAMO_DELETE_MARK) == 0 ? 1 : 0;
    // Only a deletion line is one field wider than its record.
    const int at = i + (diff->is_delete ? shift : 0);
    return at >= 0 && at < diff->num_fields ? diff->fields[at] : nullptr;
}

DifKey* DamoDiff::make_key(DiffStructure* diff) {
    // The key, its value pointers and the values in one block, so that a
    // comparison touches one place.
    const int n = get_id_count();
    // Header, pointer array and terminated values are summed first. With 8-byte pointers the
    // values "ab" and "" need 16 + 2 * 8 + 3 + 1 = 36 bytes.
    int64_t size = int64_t(sizeof(DifKey)) + int64_t(sizeof(char*)) * (n > 0 ? n : 1);
    for (int k = 0; k < n; ++k) {
        const char* v = field_at(diff, idList[size_t(k)]);
        size += int64_t(v ? std::strlen(v) : 0) + 1;
    }
    char* block = static_cast<char*>(keyBlocks.alloc(size));
    // Keys that the block arena does not take come from the general arena; both belong to the
    // object, so the key outlives the line it was made from.
    if (!block) block = static_cast<char*>(keyArena.malloc(size));
    auto* key = reinterpret_cast<DifKey*>(block);
    key->count = n;
    // The pointers follow the header directly, where they are aligned; the characters come last
    // because they need no alignment.
    key->values = reinterpret_cast<char**>(block + sizeof(DifKey));
    char* at = block + sizeof(DifKey) + sizeof(char*) * size_t(n > 0 ? n : 1);
    for (int k = 0; k < n; ++k) {
        const char* v = field_at(diff, idList[size_t(k)]);
        const size_t len = v ? std::strlen(v) : 0;
        // The values are copied because add_diff reuses its line buffer for the next line while
        // the tree still holds the key.
        if (len) std::memcpy(at, v, len);
        at[len] = 0;
        key->values[k] = at;
        at += len + 1;
    }
    diff->key = key;
    return key;
}

void DamoDiff::store_entry(DiffStructure* diff) {
    // A null slot means that the key is new. An existing empty string is different: it records a
    // deletion.
    std::string** slot = entries.insert(diff->key);
    const bool existed = *slot != nullptr;
    if (!existed) *slot = new std::string();
    std::string& text = **slot;
    if (diff->is_delete) {
        // Clearing also removes lines inserted earlier for this key, by this or a previous
        // difference file, so the order of the add_diff calls matters.
        text.clear();
    } else if (implicitDelete || !existed) {
        text = diff->line;
    } else {
        // Without implicitDelete, lines accumulate: inserting A and B gives "A\nB", deleting then
        // gives "", and inserting C gives "\nC". The leading line feed keeps the deletion visible
        // to update and write_remaining.
        text += '\n';
        text += diff->line;
    }
}

const std::string* DamoDiff::entry_text(const DifKey* key) const {
    std::string** slot = entries.find(const_cast<DifKey*>(key));
    return slot ? *slot : nullptr;
}

std::string DamoDiff::key_line(const DifKey* key) const {
    std::string line;
    for (int k = 0; k < key->count; ++k) {
        if (k) line += '\t';
        line += key->values[k] ? key->values[k] : "";
    }
    return line;
}

void DamoDiff::process_diff(DiffStructure* diff, AceReporter*) {
    // The key must exist before store_entry, which looks up the entry through diff->key.
    make_key(diff);
    store_entry(diff);
}

AceFile* DamoDiff::open_del_file(const char* file, const char* condition) {
    // A null name, a file already in use and a failed creation all end in the same exception with
    // the caller's text.
    AceFile* out = file && !files_.holds(file) ? outputs_.create(file) : nullptr;
    if (!out) throw AceException(condition, "File name: '%s'", file ? file : "(null)");
    // Claiming the name stops a later part or the other delete file from using the same file.
    files_.claim(file);
    return out;
}

int DamoDiff::set_del_file(const char* file) {
    if (delFile) return 1;
    delFile = open_del_file(file, "Couldn't open delete output file in FileIO constructor");
    return 0;
}

int DamoDiff::set_explicit_del_file(const char* file) {
    if (explicitDelFile) return 1;
    explicitDelFile = open_del_file(file, "Couldn't open explicit delete output file in FileIO constructor");
    return 0;
}

int DamoDiff::add_diff(const char* diff, AceReporter* reporter) {
    if (!diff) throw AceException("Diff name is null in add_diff\n");
    // An update uses the object up: later differences would never be applied.
    if (updated) throw AceException("DamoDiff has been updated already: no difference can be added");
    AceFileInput in(diff, kDiffBuffer, 0);
    const int64_t kb = in.get_size_kb();
    AceReporter::ptotal(reporter, kb < 1 ? 1 : kb, "Reading difference file");
    // One slot more than the fields holds the "<del>" mark, and a second one lets a line that is
    // too wide even for a deletion be told apart.
    std::vector<char*> fields(size_t(numFields) + 2);
    std::string copy;
    char* line = nullptr;
    int64_t len, lines = 0, bytes = 0;
    while ((len = in.read_line(&line, nullptr)) >= 0) {
        const int64_t index = lines++;
        bytes += len + 1;
        if (lines % kProgressLines == 0) AceReporter::pset(reporter, bytes / 1024, "");
        // The split works on a copy so that line stays whole for store_entry. The field pointers
        // refer to this copy and are good for one iteration only.
        copy.assign(line, size_t(len));
        const int n = ace_split(copy.data(), '\t', fields.data(), numFields + 2);
        DiffStructure d{fields.data(), n, false, line, nullptr};
        if (n == numFields + 1 && std::strcmp(fields[0], DAMO_DELETE_MARK) == 0) {
            d.is_delete = true;
        } else if (n != numFields) {
            AceReporter::warning(reporter,
                                 "Ignored record %lld in dif file %s: %d fields instead of %d expected\n",
                                 static_cast<long long>(index), diff, n, numFields);
            continue;
        } else {
            // The line starts as a deletion, and the first filled field outside the key revokes
            // that. With three fields and id field 0, "k\t\t" deletes k while "k\t\tx" inserts. If
            // every field is an id field, each unmarked line of the right width is a deletion.
            d.is_delete = true;
            for (int i = 0; i < n && d.is_delete; ++i)
                if (!idMask[size_t(i)] && fields[size_t(i)][0]) d.is_delete = false;
        }
        process_diff(&d, reporter);
    }
    AceReporter::printf(reporter, "Added %lld difference lines from file '%s'\n",
                        static_cast<long long>(lines), diff);
    return 0;
}

void DamoDiff::write_cyclic(const char* text) {
    // The part advances before the write: from 0 with three parts the lines go to 1, 2, 0, 1 and
    // so on; a single part takes them all. At least one part must exist, which update checks.
    currentPart = (currentPart + 1) % files_.count();
    put(files_.output(currentPart), text, nullptr);
}

namespace {

// Calls take on every piece of an entry text cut at its line feeds (k line
// feeds give k + 1 pieces; an empty piece stands for a deletion).
template <class Take>
void for_each_piece(const std::string& text, Take take) {
    // "A\nB" yields "A" and "B"; "\nC" yields an empty piece and then "C". An empty text still
    // yields one empty piece, which is how a plain deletion reaches the delete files.
    for (size_t at = 0;;) {
        const size_t end = text.find('\n', at);
        take(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) return;
        at = end + 1;
    }
}

}  // namespace

int DamoDiff::write_remaining(AceReporter* reporter) {
    int count = 0;
    entries.for_each([&](DifKey* key, std::string** slot) {
        const std::string keyText = key_line(key);
        for_each_piece(**slot, [&](const std::string& piece) {
            if (piece.empty()) {
                // An explicit deletion goes into both delete files, if they are set.
                if (explicitDelFile) put(explicitDelFile, keyText.c_str(), reporter);
                if (delFile) put(delFile, keyText.c_str(), reporter);
            } else {
                // Under implicitDelete store_entry keeps a single line for each key, so a replaced
                // key is written here once.
                if (implicitDelete && delFile) put(delFile, keyText.c_str(), reporter);
                write_cyclic(piece.c_str());
            }
            count++;
        });
        return 0LL;
    });
    return count;
}

int DamoDiff::write_remaining_purged(AceReporter*) {
    int count = 0;
    entries.for_each([&](DifKey*, std::string** slot) {
        for_each_piece(**slot, [&](const std::string& piece) {
            // Deletions are skipped and not counted; they have already taken effect because update
            // did not copy their records. The result is the number of lines added to the parts.
            if (piece.empty()) return;
            write_cyclic(piece.c_str());
            count++;
        });
        return 0LL;
    });
    return count;
}

int DamoDiff::update(AceReporter* reporter) {
    if (updated) {
        AceReporter::warning(reporter, "DamoDiff::update has already been run on this object");
        return -1;
    }
    // This is checked before updated is set, so after this exception parts can still be added and
    // update called again.
    if (files_.count() == 0) {
        AceReporter::print(reporter, kNoParts);
        throw AceException(kNoParts);
    }
    // Set before the work begins, so a failed run also uses up the object: its inputs are partly
    // read and its outputs discarded.
    updated = true;
    try {
        int64_t total = 0;
        for (int p = 0; p < files_.count(); ++p) total += files_.input(p)->get_size_kb();
        AceReporter::ptotal(reporter, total, "");
        std::vector<char*> fields(size_t(numFields) + 1);
        std::vector<char*> values(idList.size() + 1);
        std::string copy;
        int64_t dropped = 0, bytes = 0;
        for (int p = currentPart; p < files_.count(); ++p) {
            AceFileInput* in = files_.input(p);
            AceFile* out = files_.output(p);
            char* line = nullptr;
            int64_t len, lines = 0;
            while ((len = in->read_line(&line, nullptr)) >= 0) {
                const int64_t index = lines++;
                bytes += len + 1;
                copy.assign(line, size_t(len));
                const int n = ace_split(copy.data(), '\t', fields.data(), numFields + 1);
                // A record of the wrong width is not copied to the output. Each one is printed,
                // and their total is warned of after the last part.
                if (n != numFields) {
                    AceReporter::printf(
                        reporter,
                        "Wrong number of fields found in record %lld when applying diffs (found "
                        "%d, expected %d)",
                        static_cast<long long>(index), n, numFields);
                    dropped++;
                    continue;
                }
                for (size_t k = 0; k < idList.size(); ++k) values[k] = fields[size_t(idList[k])];
                // This key only borrows pointers into copy for the lookup, so no arena memory is
                // used per data record.
                DifKey key{values.data(), get_id_count()};
                std::string** text = entries.find(&key);
                // The record goes if its key was deleted (text "" or a leading line feed) or if
                // implicitDelete is set. For an entry "A\nB" without implicitDelete the old record
                // stays and A and B are added beside it. The entry is kept, so every record with
                // that key is treated alike.
                const bool drop = text && (implicitDelete || (*text)->empty() || (**text)[0] == '\n');
                if (!drop) put(out, line, reporter);
                AceReporter::ppset(reporter, bytes / 1024, "");
            }
            AceReporter::printf(reporter, "Updated %lld lines from input '%s' to output '%s'\n",
                                static_cast<long long>(lines), files_.input_name(p), files_.output_name(p));
        }
        if (dropped)
            AceReporter::warning(reporter, "Dropped %lld records of a wrong width when applying diffs\n",
                                 static_cast<long long>(dropped));
        currentPart = 0;
        // This runs after all parts are copied, so added lines follow the copied records in each
        // part.
        const int remaining = purge ? write_remaining_purged(reporter) : write_remaining(reporter);
        AceReporter::printf(reporter, "Processed %d remaining difference lines\n", remaining);
        // Targets are replaced only here, after the last write; an exception before this point
        // leads to discard.
        outputs_.commit();
    } catch (...) {
        outputs_.discard();
        throw;
    }
    return 0;
}
