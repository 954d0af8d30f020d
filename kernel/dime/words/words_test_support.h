// Helpers of the words-room tests: the record ids of a graph with their best
// quality and string, a snapshot activated on a method, and a stored method
// read back.
#pragma once

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ace/core/test_support.h"
#include "ace/io/file.h"
#include "dast/method/dast_magic_constructor.h"
#include "dast/method/dast_method.h"
#include "dime/value/method_test_support.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"

// info -> the strings of the candidates holding it.
inline std::map<unsigned, std::set<std::string>> qv_graph_strings(const TeraScanGraph* g) {
    std::map<unsigned, std::set<std::string>> out;
    dime_test_each_cand(g, [&](const TeraCandGroup&, const TeraCand& c, const unsigned* v, int n) {
        for (int k = 0; k < n; ++k) out[v[k]].insert(c.string ? c.string : "");
    });
    return out;
}

// A snapshot of the method's instant state, active while the object lives.
class QvActiveSnapshot {
  public:
    explicit QvActiveSnapshot(AceSnapshotInterface* m) : m_(m), cells_(m->snapshot_size() + 1) {
        int* cursor = cells_.data();
        created_ = m_->create_snapshot(&cursor);
        cursor = cells_.data();
        activated_ = m_->activate_snapshot(&cursor);
    }
    ~QvActiveSnapshot() {
        m_->release_snapshot();
        int* cursor = cells_.data();
        m_->clean_snapshot(&cursor);
    }
    QvActiveSnapshot(const QvActiveSnapshot&) = delete;
    QvActiveSnapshot& operator=(const QvActiveSnapshot&) = delete;
    bool ok() const { return created_ >= 0 && activated_ >= 0; }

  private:
    AceSnapshotInterface* m_;
    std::vector<int> cells_;
    int created_ = -1, activated_ = -1;
};

// Saves a method with its type code in front.
inline int qv_save_method(DastBaseMethod& m, const std::string& file) {
    return dime_test_store(m, file);
}

// The method stored in file, made by the registry from its type code (null
// on failure).
inline std::unique_ptr<DastBaseMethod> qv_load_method(const std::string& file, bool mapped, AceFile* in) {
    return dime_test_load(file, mapped, in);
}

// The stored bytes with the recall options' magic damaged, written to broken,
// do not load, and the reporter holds the report of the magic's read.
inline void qv_expect_recall_magic_refused(std::string bytes, const char* magic, const std::string& broken,
                                           const AceCollectReporter& reports) {
    ASSERT_TRUE(dime_test_damage_magic(&bytes, magic));
    std::ofstream(broken, std::ios::binary) << bytes;
    AceFile in;
    EXPECT_EQ(qv_load_method(broken, false, &in), nullptr);
    EXPECT_TRUE(reports.has(std::string("version = file->get_magic(\"") + magic + "\")"));
}
