// QuorvaneLdbFile: the exported face of an ldb list.
#include <new>

#include "dare/manager/dare_ldb_file.h"
#include "qvcpp/quorvane.h"

// When memory runs out, this leaves ldb_ null instead of throwing, which is why the methods below
// test it.
QuorvaneLdbFile::QuorvaneLdbFile() : ldb_(new (std::nothrow) DareLdbFile) {}

// Defaulted here, where DareLdbFile is a complete type, as deleting the held object requires.
QuorvaneLdbFile::~QuorvaneLdbFile() = default;
QuorvaneLdbFile::QuorvaneLdbFile(QuorvaneLdbFile&& other) noexcept = default;
QuorvaneLdbFile& QuorvaneLdbFile::operator=(QuorvaneLdbFile&& other) noexcept = default;

int QuorvaneLdbFile::read_from_file(const char* name, const char* first_dir, const char* second_dir) {
    if (!ldb_ || !name) return -1;
    return ldb_->read_from_file(name, first_dir, second_dir);
}

const char* QuorvaneLdbFile::get_ldb() const {
    return ldb_ ? ldb_->get_ldb() : nullptr;
}

const char* QuorvaneLdbFile::get_main_qvd() const {
    return ldb_ ? ldb_->get_main_qvd() : nullptr;
}

// Here -1 means that there is no list object, unlike 0 for a list without such files.
int QuorvaneLdbFile::get_num_sss_files() const {
    return ldb_ ? ldb_->get_num_sss_files() : -1;
}

const char* QuorvaneLdbFile::get_sss_file(int i) const {
    return ldb_ ? ldb_->get_sss_file(i) : nullptr;
}

int QuorvaneLdbFile::get_num_sss_dependencies() const {
    return ldb_ ? ldb_->get_num_sss_dependencies() : -1;
}

const char* const* QuorvaneLdbFile::get_sss_dependencies() const {
    return ldb_ ? ldb_->get_sss_dependencies() : nullptr;
}

int QuorvaneLdbFile::get_file_list(const char* const** files) {
    if (!ldb_ || !files) return -1;
    // The local is needed because files points to const entries and cannot be passed on as it is.
    // After an early -1, *files keeps its old value.
    const char** list = nullptr;
    const int n = ldb_->get_file_list(&list);
    *files = list;
    return n;
}
