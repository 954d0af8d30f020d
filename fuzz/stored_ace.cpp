// Fuzz targets of the stored types of kernel/ace: id maps, Huffman trees,
// tries, bit arrays, block indexes, object files and arena segments.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>

#include "ace/container/bit_array.h"
#include "ace/container/block_index.h"
#include "ace/container/bulk.h"
#include "ace/container/huffman.h"
#include "ace/container/id_map.h"
#include "ace/container/trie.h"
#include "ace/core/exception.h"
#include "ace/instant/file_map_mem.h"
#include "ace/instant/file_map_trie.h"
#include "ace/instant/instant_index.h"
#include "ace/io/wrap.h"
#include "fuzz_target.h"

// This file's targets and helpers, apart from those of the other targets compiled in its batch.
namespace fuzz_stored_ace {

namespace {

// An id map of a few lists (single values, longer lists, empty keys).
std::string idmap_seed(int keys, bool reverse) {
    AceBulk pool(10000);
    std::vector<AceBulk::List*> lists(static_cast<size_t>(keys), nullptr);
    unsigned value = 0;
    for (int k = 0; k < keys; k++)
        for (int i = 0; i < k % 4; i++) pool.append(&lists[static_cast<size_t>(k)], value++ * 3);
    AceIdMap map;
    map.build(static_cast<unsigned>(keys), lists.data());
    if (reverse) map.build_reverse();
    return qv_fuzz_stored([&](AceFile* f) { map.save(f); });
}

}  // namespace

QV_FUZZ_TARGET(idmap) {
    QvFuzzInput in(data, size);
    AceIdMap map;
    if (map.read(in.file()) < 0) return 0;
    // Lookups trust a loaded map: every key and value it names is in bounds.
    unsigned keys = map.numKeys < 4096 ? map.numKeys : 4096;
    for (unsigned k = 0; k < keys; k++) {
        AceIdValues v = map.get_values(k);
        for (unsigned i = 0; i < v.count; i++) map.reverse_lookup(v.values[i]);
    }
    map.get_values(0xFFFFFFFEu);
    return 0;
}

QV_FUZZ_SEEDS(idmap) {
    return {idmap_seed(10, false), idmap_seed(300, true), idmap_seed(1, true)};
}

QV_FUZZ_TARGET(huffman) {
    // A block that ends early throws, as every read of a file does; the
    // structures that hold this one catch it.
    try {
        [&] {
            QvFuzzInput in(data, size);
            HuffmanTree tree;
            if (tree.read(in.file()) < 0) return;
            int64_t at = in.file()->get_position();
            const unsigned char* rest = reinterpret_cast<const unsigned char*>(in.bytes()) + at;
            AceBitReader reader(rest, rest + (in.size() - at));
            for (int i = 0; i < 256; i++) reader.decode(&tree);
            AceBitReader backwards(rest, rest + (in.size() - at), 1);
            for (int i = 0; i < 64; i++) backwards.decode(&tree);
            tree.decode_bytes(rest, in.size() - at);
        }();
    } catch (const AceException&) {
    }
    return 0;
}

QV_FUZZ_SEEDS(huffman) {
    std::vector<std::string> seeds;
    for (int n : {1, 2, 40, 300}) {
        HuffmanStat stat;
        for (int p = 0; p < n; p++) stat.add(static_cast<uint32_t>(p * 7), 1 + p % 13);
        HuffmanTree tree;
        tree.make(&stat);
        seeds.push_back(qv_fuzz_stored([&](AceFile* f) { tree.save(f); }) + std::string(16, '\x5a'));
    }
    return seeds;
}

QV_FUZZ_TARGET(trie) {
    // A block that ends early throws, as every read of a file does; the
    // structures that hold this one catch it.
    try {
        [&] {
            QvFuzzInput in(data, size);
            AceStringTrie trie;
            if (trie.read(in.file()) < 0) return;
            for (const char* key : {"", "a", "ab", "abc", "key1", "zz"}) trie.find(key);
        }();
    } catch (const AceException&) {
    }
    return 0;
}

QV_FUZZ_SEEDS(trie) {
    AceStringTrie trie;
    for (const char* k : {"a", "ab", "abc", "abd", "key1", "key2", "b"}) trie.insert(k, "value");
    return {qv_fuzz_stored([&](AceFile* f) { trie.save_with_magic(f); })};
}

QV_FUZZ_TARGET(bit_array) {
    // A block that ends early throws, as every read of a file does; the
    // structures that hold this one catch it.
    try {
        [&] {
            QvFuzzInput in(data, size);
            AceVarBitArray cells;
            int64_t n = cells.read(in.file());
            for (int64_t i = 0; n > 0 && i < n && i < 4096; i++) cells.get(i);
            if (n > 0) cells.find(5, 0);
            AceFlagArray flags;
            int64_t m = flags.read(in.file());
            for (int64_t i = 0; m > 0 && i < m && i < 4096; i++) flags.get(i);
        }();
    } catch (const AceException&) {
    }
    return 0;
}

QV_FUZZ_SEEDS(bit_array) {
    AceVarBitArray cells(7, 100);
    for (int i = 0; i < 100; i++) cells.set(i, static_cast<uint64_t>(i));
    AceFlagArray flags;
    flags.init(130);
    for (int i = 0; i < 130; i += 3) flags.set(i, 1);
    return {qv_fuzz_stored([&](AceFile* f) {
        cells.save(f);
        flags.save(f);
    })};
}

QV_FUZZ_TARGET(block_index) {
    // A block that ends early throws, as every read of a file does; the
    // structures that hold this one catch it.
    try {
        [&] {
            QvFuzzInput in(data, size);
            AceBlockIndex index;
            if (index.read(in.file()) < 0) return;
            for (unsigned key : {0u, 1u, 5u, 100u, 1000u, 65535u, 0xFFFFFFFEu}) {
                index.get_index(key);
                index.find_nearest(key, 0);
                index.find_nearest(key, 1);
            }
            for (unsigned p = 0; p < 256; p++) index.get_key(p);
        }();
    } catch (const AceException&) {
    }
    return 0;
}

QV_FUZZ_SEEDS(block_index) {
    std::vector<std::string> seeds;
    for (int step : {1, 2, 9}) {
        AceBlockIndex index;
        for (unsigned k = 0; k < 200; k++) index.count_key(k * step + (k > 100 ? 1000 : 0));
        index.compile();
        for (unsigned k = 0; k < 200; k++) index.push(k * step + (k > 100 ? 1000 : 0));
        index.finish();
        seeds.push_back(qv_fuzz_stored([&](AceFile* f) { index.save(f); }));
    }
    return seeds;
}

// Object files: the marker, a magic, and whatever type is registered under it.
QV_FUZZ_TARGET(wrap) {
    QvFuzzInput in(data, size);
    try {
        const char* type = nullptr;
        std::unique_ptr<AceWrap> object(AceWrap::factory(in.file(), &type));
    } catch (const AceException&) {
    }
    return 0;
}

QV_FUZZ_SEEDS(wrap) {
    AceStringTrie trie;
    trie.insert("key", "value");
    return {qv_fuzz_stored([&](AceFile* f) { trie.save_with_marker(f); })};
}

// Object files a script reads itself: its ints, strings and magics in an
// order it chooses, from a stream and from a mapping. The first input byte
// picks the order of reads (two bits a read, repeated); the rest is the file.
QV_FUZZ_TARGET(object_file) {
    QvFuzzBytes bytes(data, size);
    const unsigned order = bytes.take();
    const std::string file = bytes.rest();
    const std::string path = qv_fuzz_temp_dir() + "/object_file";
    qv_fuzz_write_file(path, file);
    for (int mapped = 0; mapped < 2; mapped++) {
        AceFile f;
        if ((mapped ? f.map(path.c_str()) : f.prep(path.c_str())) != 0) continue;
        AceAttach arena;
        try {
            for (int i = 0; i < 4096 && !f.at_end(); i++) {
                switch ((order >> (2 * (i % 4))) & 3) {
                    case 0:
                        f.get_int();
                        break;
                    case 1:
                        f.get_string_attach(&arena);
                        break;
                    case 2:
                        f.get_magic("TRIE", "QVOB");
                        break;
                    default:
                        f.get_int64();
                        break;
                }
            }
        } catch (const AceException&) {
        }
        f.close();
    }
    return 0;
}

QV_FUZZ_SEEDS(object_file) {
    std::string file = qv_fuzz_stored([](AceFile* f) {
        f->put_magic("QVOB");
        f->put_int(3);
        f->put_string("alpha");
        f->put_string(nullptr);
        f->put_int64(1ll << 40);
        f->put_string("beta gamma");
    });
    // Orders: magic, int, string, string; ints only; strings only.
    return {std::string(1, '\x52') + file, std::string(1, '\x00') + file, std::string(1, '\x55') + file};
}

// ---------------------------------------------------------------------------
// Arena segments: the input is the first segment file of an instant-update
// arena holding an instant index and a trie.

namespace {

constexpr unsigned kArenaUnits = 2048;

void clear_segments(const std::string& name) {
    for (int s = 0; s < 8; s++) unlink((name + "#" + std::to_string(s) + ".qvs").c_str());
}

}  // namespace

QV_FUZZ_TARGET(arena) {
    const std::string name = qv_fuzz_temp_dir() + "/arena";
    clear_segments(name);
    qv_fuzz_write_file(name + "#0.qvs", std::string(reinterpret_cast<const char*>(data), size));
    try {
        AceFileMapMem mem(name.c_str(), kArenaUnits);
        if (!mem.existing) return 0;
        AceInstantIndex index(&mem, 100);
        AceFileMapTrie trie(&mem);
        if (index.load() == 0) {
            AceAttach scratch;
            unsigned n = index.num_entries();
            for (unsigned id = 100; id < 100 + (n < 64 ? n : 64); id++) index.get(id, &scratch);
            index.get(100 + n, &scratch);
            index.find("alpha");
            index.find("zeta");
            if (trie.load() == 0) {
                for (unsigned node = 0; node < 64; node++) {
                    trie.get_string(node, &scratch);
                    trie.get_id(node);
                    trie.get_count(node);
                }
                const char* rest = nullptr;
                trie.find("alpha", &rest);
            }
        }
    } catch (const AceException&) {
    }
    clear_segments(name);
    return 0;
}

QV_FUZZ_SEEDS(arena) {
    const std::string name = qv_fuzz_temp_dir() + "/seed";
    clear_segments(name);
    {
        AceFileMapMem mem(name.c_str(), kArenaUnits);
        AceInstantIndex index(&mem, 100);
        AceFileMapTrie trie(&mem);
        index.create();
        trie.create();
        mem.close_item_chain();
        unsigned id = 1;
        for (const char* s : {"alpha", "beta", "alphabet", "gamma", "al"}) {
            index.add(s);
            trie.insert(s, id++);
        }
    }
    std::ifstream in(name + "#0.qvs", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    clear_segments(name);
    return {bytes};
}

}  // namespace fuzz_stored_ace
