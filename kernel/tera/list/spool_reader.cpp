// TeraSpoolReader: entries of an inner reader kept in a mapped spool file.
#include "tera/list/spool_reader.h"

#include <cerrno>
#include <cstring>

TeraSpoolReader::TeraSpoolReader(TeraReader* inner, const char* path)
    : inner_(inner), path_(path ? path : "") {
    // No file is created in this case, so ok() stays false and next and rewind return -1 before
    // they touch inner_.
    if (!inner_ || path_.empty()) {
        error_ = EINVAL;
        return;
    }
    error_ = file_.create(path_.c_str());
}

// The scratch file unmaps, closes and removes itself.
TeraSpoolReader::~TeraSpoolReader() = default;

// Clearing the offsets along with the map makes entry() refuse every number, so nothing can reach
// the released memory. Callers set the state to PASS_THROUGH themselves.
void TeraSpoolReader::unmap() {
    file_.unmap();
    map_ = nullptr;
    mapped_ = 0;
    offsets_.clear();
    offsets_.shrink_to_fit();
}

namespace {

// The entry stored at offset of a map of size bytes: 1, or -1 when it does
// not end inside the map.
int read_stored(const char* map, int64_t size, int64_t offset, const char** string, size_t* length,
                unsigned* info) {
    // An entry takes at least 5 bytes, 4 for the info and 1 for the closing 0. The check also
    // keeps the length given to memchr at 1 or more.
    if (!map || offset < 0 || size - offset <= 4) {
        return -1;
    }
    const char* p = map + offset;
    const void* end = std::memchr(p + 4, 0, static_cast<size_t>(size - offset - 4));
    if (!end) {
        return -1;
    }
    unsigned value = 0;
    for (int i = 0; i < 4; i++) {
        // The cast to unsigned char prevents sign extension: a byte 0x80 would otherwise set all
        // the higher bits too. The bytes 2a 01 00 00 give 0x12a.
        value |= static_cast<unsigned>(static_cast<unsigned char>(p[i])) << (8 * i);
    }
    *string = p + 4;
    *length = static_cast<size_t>(static_cast<const char*>(end) - (p + 4));
    *info = value;
    return 1;
}

}  // namespace

// Leaves the reading position alone and sets the outputs only on success. In the storing pass,
// just the entries stored so far have an offset.
int TeraSpoolReader::entry(int64_t i, char** string, unsigned* info, AceAttach* arena) const {
    if (!arena || i < 0 || i >= static_cast<int64_t>(offsets_.size()) ||
        (state_ != STORE && state_ != REPLAY)) {
        return -1;
    }
    const char* s = nullptr;
    size_t n = 0;
    unsigned value = 0;
    if (read_stored(map_, mapped_, offsets_[static_cast<size_t>(i)], &s, &n, &value) < 0) {
        return -1;
    }
    // The copy belongs to the arena and stays valid when the spool is unmapped.
    char* copy = static_cast<char*>(arena->malloc(static_cast<int64_t>(n) + 1));
    if (!copy) {
        return -1;
    }
    std::memcpy(copy, s, n);
    copy[n] = 0;
    if (string) {
        *string = copy;
    }
    if (info) {
        *info = value;
    }
    return 1;
}

int TeraSpoolWordsReader::get(char** string, int* index, AceAttach* arena, int64_t i) {
    unsigned info = 0;
    if (spool_->entry(i, string, &info, arena) < 0) {
        return -1;
    }
    if (index) {
        *index = static_cast<int>(info);
    }
    return 1;
}

int TeraSpoolWordsReader::next(char** string, int* index) {
    char* s = nullptr;
    unsigned info = 0;
    // The end (0) and errors both become -1 here. The locals are needed because the spool's next
    // writes string and info without a null check, while this method accepts null for either.
    if (spool_->next(&s, &info, nullptr) != 1) {
        return -1;
    }
    if (string) {
        *string = s;
    }
    if (index) {
        *index = static_cast<int>(info);
    }
    return 1;
}

bool TeraSpoolReader::store(const char* string, unsigned info, int64_t location) {
    const size_t n = std::strlen(string);
    if (entries_ == 0) {
        // The first entry fixes the distance between location and entry number, and replay
        // computes locations from it. With locations 3, 4, 7 the distance is 3, 3, then 5, so the
        // third entry is refused.
        delta_ = location;
    } else if (location - entries_ != delta_) {
        return false;
    }
    // Compares with the room left in the map, which was sized by the first pass; a longer second
    // pass is refused before anything is written.
    if (offset_ < 0 || static_cast<int64_t>(n) + 5 > mapped_ - offset_) {
        return false;
    }
    char* p = map_ + offset_;
    offsets_.push_back(offset_);
    for (int i = 0; i < 4; i++) {
        p[i] = static_cast<char>((info >> (8 * i)) & 0xff);
    }
    // Copies the closing 0 byte as well, since read_stored finds the end of the string by it.
    std::memcpy(p + 4, string, n + 1);
    offset_ += static_cast<int64_t>(n) + 5;
    return true;
}

int TeraSpoolReader::next(char** string, unsigned* info, int64_t* location) {
    if (!ok()) {
        return -1;
    }
    if (state_ == REPLAY) {
        if (offset_ >= mapped_) {
            return 0;
        }
        const char* p = nullptr;
        size_t n = 0;
        unsigned value = 0;
        if (read_stored(map_, mapped_, offset_, &p, &n, &value) < 0) {
            return -1;
        }
        // The caller gets a copy it may change without altering the stored entry.
        current_.assign(p, n);
        offset_ += static_cast<int64_t>(n) + 5;
        *string = current_.data();
        *info = value;
        if (location) {
            *location = entries_ + delta_;
        }
        entries_++;
        return 1;
    }
    char* s = nullptr;
    unsigned value = 0;
    int64_t where = 0;
    const int r = inner_->next(&s, &value, &where);
    if (r == 0) {
        // rewind trusts a pass's counts only when this is set; an error leaves it false.
        ended_ = true;
        return 0;
    }
    if (r < 0) {
        return r;
    }
    const char* text = s ? s : "";
    if (state_ == COUNT) {
        // Must match what store() uses per entry: "ab" and "cde" take 7 + 8 = 15 bytes.
        bytes_ += static_cast<int64_t>(std::strlen(text)) + 5;
    } else if (state_ == STORE && !store(text, value, where)) {
        // The inner reader changed its mind: read it on every pass.
        state_ = PASS_THROUGH;
        unmap();
    }
    entries_++;
    current_.assign(text);
    *string = current_.data();
    *info = value;
    if (location) {
        *location = where;
    }
    return 1;
}

int TeraSpoolReader::rewind() {
    if (!ok()) {
        return -1;
    }
    // Both values are saved before the reset, as the cases below judge the finished pass by them.
    const bool complete = ended_;
    const int64_t counted = entries_;
    ended_ = false;
    entries_ = 0;
    switch (state_) {
        case COUNT:
            if (complete) {
                total_ = counted;
                // Set first, so a failed mapping simply leaves the inner reader in use on every
                // pass.
                state_ = PASS_THROUGH;
                // Each entry adds at least 5 bytes, so 0 means there were no entries. Replay then
                // ends at once, with offset_ and mapped_ both 0.
                if (bytes_ == 0) {
                    state_ = REPLAY;  // nothing to keep
                    offset_ = 0;
                    return 0;
                }
                if (char* m = file_.map(bytes_)) {
                    map_ = m;
                    mapped_ = bytes_;
                    offset_ = 0;
                    state_ = STORE;
                }
            } else {
                bytes_ = 0;  // count again from the start
            }
            break;
        case STORE:
            // Replay needs a pass that reached the end with the same number of entries and filled
            // the map exactly.
            if (complete && counted == total_ && offset_ == mapped_) {
                state_ = REPLAY;
                offset_ = 0;
                return 0;
            }
            state_ = PASS_THROUGH;
            unmap();
            break;
        case REPLAY:
            offset_ = 0;
            return 0;
        case PASS_THROUGH:
            break;
    }
    return inner_->rewind();
}

int64_t TeraSpoolReader::size() {
    // A known count wins even if the spool was given up. It can differ from the inner reader's
    // size, which may be a last location rather than a count.
    return total_ >= 0 ? total_ : inner_ ? inner_->size() : TERA_READER_UNKNOWN_SIZE;
}
