// The instant extensions of a base shared between processes: a writer
// creates the base's, fields' and detector's items in their fixed order and
// publishes a snapshot after every record; readers attach in the same order.
// An independent python3 reader walks the item chain of the segment file; a
// writer killed at seeded moments leaves exactly its published records.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ace/core/mem.h"
#include "ace/core/test_support.h"
#include "ace/instant/file_map_mem.h"
#include "dast/alias/dast_alias_config.h"
#include "dast/base/dast_base_field.h"
#include "dast/base/dast_instant_field_extension.h"
#include "dast/instant/dast_detector_extension.h"
#include "dast/instant/dast_instant_base_extension.h"
#include "dast/method/dast_field_flags.h"
#include "dast/method/dast_storage_type.h"

namespace dast_instant_process_test {

using Flags = DastFieldFlags;

constexpr unsigned kUnits = 1u << 18;
constexpr uint32_t kFirstRecord = 10;
const char* const kNames[] = {"anna", "bert", "carl", "dora", "emil", "fritz", "gina"};

// The seeded values of instant record i (0-based).
std::string value0(int i) {
    std::string v = kNames[i % 7];
    if (i % 4 == 0) v += "|u" + std::to_string(i);
    return v;
}
std::string value1(int i) {
    return "blk" + std::to_string(i / 3);
}
// Record i deletes the record written two steps before it.
bool deletes(int i) {
    return i % 5 == 4;
}

std::unique_ptr<DastBaseField> field(const char* name, uint32_t flags, bool aliases) {
    auto f = std::make_unique<DastBaseField>();
    f->set_name(name);
    f->fieldType = flags | DastStorageType::ORIGINAL;
    f->numRows = int(kFirstRecord);
    f->numValues = f->numEntries = 1;
    if (aliases) f->aliasGenerator = new DastAliasGeneratorConfig("builtin", "none", "", nullptr, nullptr);
    return f;
}

// One process's view of the base's extension: the base part, the published
// snapshots, an ADVANCED field with aliases, a BASIC interval field and a
// detector, in their order.
struct Instant {
    explicit Instant(const std::string& name, bool swapFields = false)
        : mem(name.c_str(), kUnits),
          base(&mem, kFirstRecord),
          names(field("names", Flags::ADVANCED_FEATURES, true)),
          blocks(field("blocks", Flags::BASIC_FEATURES | Flags::INTERVAL | Flags::SORTED, false)),
          detector(&mem, 50) {
        order = {names.get(), blocks.get()};
        if (swapFields) std::swap(order[0], order[1]);
        for (DastBaseField* f : order) f->instant_extend(&mem, kFirstRecord, 0);
        cells = base.snapshot_size() + names->snapshot_size() + blocks->snapshot_size();
    }
    // Creates (new arena) or attaches the items; 0 or -1.
    int open() {
        if (!mem.existing) {
            if (base.instant_ext_create() < 0) return -1;
            snap = ace_snapshot_item_create(&mem, cells);
            for (DastBaseField* f : order) f->instant_ext_create();
            if (detector.instant_ext_create() < 0) return -1;
        } else {
            if (base.load() < 0) return -1;
            snap = mem.attach_item<SnapshotSharedItem>(SnapshotSharedItem::bytes(cells));
            if (!snap) return -1;
            for (DastBaseField* f : order)
                if (f->instant_ext_load() < 0) return -1;
            if (detector.load() < 0) return -1;
        }
        return mem.close_item_chain();
    }
    std::vector<int> gather() {
        std::vector<int> v(cells);
        int* cursor = v.data();
        base.create_snapshot(&cursor);
        names->create_snapshot(&cursor);
        blocks->create_snapshot(&cursor);
        return v;
    }
    void publish() {
        std::vector<int> v = gather();
        ace_snapshot_publish(snap, cells, v.data());
    }
    // Activates the last published snapshot; its record end.
    uint32_t activate() {
        std::vector<int> v(cells);
        ace_snapshot_read(snap, cells, v.data());
        int* cursor = v.data();
        base.activate_snapshot(&cursor);
        names->activate_snapshot(&cursor);
        blocks->activate_snapshot(&cursor);
        return base.toRecordId;
    }
    // Writes the seeded record i through every part.
    void write(int i) {
        uint32_t r = base.take_record_id();
        base.add_block(1 + i / 3, r, base.num_deleted());
        if (deletes(i)) base.delete_record(r - 2);
        names->insert_instant(r, value0(i).c_str(), nullptr);
        DastInstantFieldExt* e = names->get_instant_ext();
        e->add_alias(r, (std::string(kNames[i % 7]) + "y").c_str(), 1, nullptr);
        blocks->insert_instant(r, value1(i).c_str(), nullptr);
        detector.append(e->first_base_id(r), unsigned(i % 2));
    }
    AceFileMapMem mem;
    DastInstantBaseExt base;
    std::unique_ptr<DastBaseField> names, blocks;
    DastInstantDetectExt detector;
    std::vector<DastBaseField*> order;
    unsigned cells = 0;
    SnapshotSharedItem* snap = nullptr;
};

class InstantProcessTest : public AceTempDirTest {
  protected:
    void SetUp() override {
        AceTempDirTest::SetUp();
        name_ = path("base");
    }
    std::vector<std::string> chain(const std::string& file, int* status) {
        return qv_run_lines({"python3", qv_data_path("dast/instant_chain.py"), file}, status);
    }
    std::string name_;
};

// The chain of items in creation order, as the python reader names them.
std::vector<std::string> expected_chain() {
    const std::vector<std::string> index = {"ARRAR ARRAC", "ARRAR ARRAL", "ARRAR ARRAE", "TREER",
                                            "IDXSH",       "ARRAR ARRAQ", "STRER"};
    const std::vector<std::string> multi = {"ARRAR ARRAM", "ARRAR ARRAL"};
    std::vector<std::string> c = {"BCNTR", "ARRAR ARRAJ", "ARRAR ARRAL", "ARRAR ARRAE", "TREER", "SNAPB"};
    auto add = [&](const std::vector<std::string>& part) { c.insert(c.end(), part.begin(), part.end()); };
    add(index);  // names: string index, baseToEntry, entryToBase
    add(multi);
    add(multi);
    add({"BIDCN", "HDLSS"});
    add(index);  // alias set with its penalty lists, aliasArray, artificialAlias
    add(multi);
    add(multi);
    add(multi);
    add(index);  // blocks: string index, entryToAlias, aliasToEntry, recordToEntry, entryToRecord
    add({"ARRAR ARRAL", "ARRAR ARRAL", "ARRAR ARRAL", "ARRAR ARRAL", "BIDCN", "HDLSS"});
    add({"ARRAR ARRAL", "ARRAR ARRAT"});  // detector
    return c;
}

// The signature (and array type) of each line, without counts.
std::vector<std::string> shapes(const std::vector<std::string>& lines, std::string* counter) {
    std::vector<std::string> out;
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        if (l.rfind("BCNTR", 0) == 0) *counter = l.substr(l.find('=') + 1);
        out.push_back(
            l.substr(0, l.rfind(" count=") != std::string::npos ? l.rfind(" count=") : l.find(' ')));
    }
    return out;
}

TEST_F(InstantProcessTest, PythonReaderWalksTheItemChain) {
    Instant writer(name_);
    ASSERT_EQ(writer.open(), 0);
    const std::string segment = name_ + "#0.qvs";
    for (int i = 0; i < 3; ++i) {
        writer.write(i);
        writer.publish();
        int status = -1;
        std::vector<std::string> lines = chain(segment, &status);
        ASSERT_EQ(status, 0) << "python3 failed or is missing";
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0].rfind("MEMAN", 0), 0u);
        std::string counter;
        EXPECT_EQ(shapes(lines, &counter), expected_chain());
        EXPECT_EQ(counter, std::to_string(kFirstRecord + i));
    }
    // A damaged link and a damaged tree root, each in a copy of the segment.
    std::string bytes = read_file(segment);
    const auto* header = reinterpret_cast<const AceFileMapHeader*>(bytes.data());
    uint32_t first = header->next;
    std::string badLink = bytes;
    uint32_t far = 0x00FFFFFF;
    std::memcpy(&badLink[first * 4], &far, 4);
    write_file(path("link.qvs"), badLink);
    int status = -1;
    std::vector<std::string> lines = chain(path("link.qvs"), &status);
    EXPECT_EQ(status, 2);
    EXPECT_TRUE(!lines.empty() && lines.back().rfind("refused:", 0) == 0);
    // The deletion tree's root item is the fifth item: point it past its nodes.
    uint32_t at = first;
    for (int k = 0; k < 4; ++k) std::memcpy(&at, &bytes[at * 4], 4);
    std::string badRoot = bytes;
    uint32_t node = 1000;
    std::memcpy(&badRoot[at * 4 + 8], &node, 4);
    write_file(path("root.qvs"), badRoot);
    lines = chain(path("root.qvs"), &status);
    EXPECT_EQ(status, 2);
    EXPECT_TRUE(!lines.empty() && lines.back().find("tree root") != std::string::npos);
}

TEST_F(InstantProcessTest, AttachingInAnotherOrderFails) {
    {
        Instant writer(name_);
        ASSERT_EQ(writer.open(), 0);
        writer.write(0);
        writer.publish();
    }
    Instant reader(name_, true);  // the fields the other way round
    EXPECT_EQ(reader.open(), -1);
    EXPECT_TRUE(defaults_.has("Unexpected shared memory item signature.") ||
                defaults_.has("Unexpected shared memory array type signature."));
    EXPECT_TRUE(defaults_.has("instFieldExt->load()"));
}

// Every published record with its values, strings, base ids and deletions,
// and nothing of the records written after the last publication.
void check_published(Instant* reader, int* published) {
    uint32_t end = reader->activate();
    ASSERT_NE(end, ACE_NO_OFFSET);
    ASSERT_GE(end, kFirstRecord);
    int p = int(end - kFirstRecord);
    *published = p;
    DastInstantFieldExt* names = reader->names->get_instant_ext();
    DastInstantFieldExt* blocks = reader->blocks->get_instant_ext();
    EXPECT_EQ(reader->base.last_record_id(), end - 1);
    EXPECT_EQ(names->record_end(), end);
    EXPECT_EQ(blocks->record_end(), end);
    AceAttach arena;
    std::set<uint32_t> deleted;
    for (int i = 0; i < p; ++i) {
        uint32_t r = kFirstRecord + uint32_t(i);
        SCOPED_TRACE(i);
        ASSERT_EQ(names->get_entry_string(r, &arena), value0(i));
        ASSERT_EQ(blocks->get_entry_string(blocks->entry_of_record(r), &arena), value1(i));
        EXPECT_EQ(names->count_base_ids(r, true), i % 4 == 0 ? 2 : 1);
        EXPECT_GE(names->find_string(kNames[i % 7]), 0);
        if (i % 4 == 0) {
            EXPECT_GE(names->find_string(("u" + std::to_string(i)).c_str()), 0);
        }
        EXPECT_EQ(reader->detector.detectToBase->get(uint32_t(i)), names->first_base_id(r));
        if (deletes(i)) deleted.insert(r - 2);
    }
    // Strings first written after the publication are not there.
    for (int i = p; i < p + 8; ++i) {
        if (i % 4 == 0) {
            EXPECT_EQ(names->find_string(("u" + std::to_string(i)).c_str()), -1) << i;
        }
    }
    const uint32_t* ids = nullptr;
    int n = reader->base.get_deleted_records(&arena).expand_ids(&ids, &arena);
    EXPECT_EQ(std::vector<uint32_t>(ids, ids + std::max(n, 0)),
              std::vector<uint32_t>(deleted.begin(), deleted.end()));
}

TEST_F(InstantProcessTest, KilledWriterLeavesItsPublishedRecords) {
    std::mt19937 random(64);
    for (int moment = 0; moment < 20; ++moment) {
        SCOPED_TRACE(moment);
        const std::string name = path(("kill" + std::to_string(moment)).c_str());
        const int records = 1 + int(random() % 60);
        const unsigned pause = random() % 3000;
        int pipeFd[2];
        ASSERT_EQ(pipe(pipeFd), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(pipeFd[0]);
            Instant writer(name);
            if (writer.open() < 0) _exit(3);
            for (int i = 0; i < 100000; ++i) {
                writer.write(i);
                writer.publish();
                if (i + 1 == records) {
                    char c = 1;
                    if (::write(pipeFd[1], &c, 1) != 1) _exit(4);
                }
            }
            _exit(0);
        }
        close(pipeFd[1]);
        char c = 0;
        ASSERT_EQ(read(pipeFd[0], &c, 1), 1);
        usleep(pause);
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        close(pipeFd[0]);
        ASSERT_TRUE(WIFSIGNALED(status));

        int published = 0;
        {
            Instant reader(name);
            ASSERT_EQ(reader.open(), 0);
            check_published(&reader, &published);
            EXPECT_GE(published, records);
        }
        // A new writer continues from the live counters.
        {
            Instant writer(name);
            ASSERT_EQ(writer.open(), 0);
            uint32_t next = writer.base.last_record_id() + 1;
            ASSERT_GE(next, kFirstRecord + uint32_t(published));
            // Records the killed writer wrote after its last publication
            // stay written; the new writer publishes them with its own.
            int i = int(next - kFirstRecord);
            writer.write(i);
            writer.publish();
        }
        Instant reader(name);
        ASSERT_EQ(reader.open(), 0);
        uint32_t end = reader.activate();
        DastInstantFieldExt* names = reader.names->get_instant_ext();
        AceAttach arena;
        EXPECT_EQ(names->get_entry_string(end - 1, &arena), value0(int(end - 1 - kFirstRecord)));
    }
}

}  // namespace dast_instant_process_test
