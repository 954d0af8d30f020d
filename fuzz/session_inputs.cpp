// Fuzz targets of the texts and files a session command reads: deletion-set
// files (read alone and as a session's context), record lists ("a-b|c|..."),
// and lists of input fields ("name|city").
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/mem.h"
#include "dare/session/dare_session.h"
#include "dast/method/dare_delset.h"
#include "dast/method/dast_info_list.h"
#include "fuzz_bases.h"

namespace {

// A session over the seed base with one session field per base field; null
// when it cannot be made.
DastSession* seed_session() {
    static DastSession* session = []() -> DastSession* {
        DastBase* base = qv_fuzz_seed_base();
        if (!base) return nullptr;
        auto* s = new DastSession(base, false);
        const std::string text = qv_fuzz_seed_session_text();
        QvQuietReporter quiet;
        if (s->config_session(text.c_str(), &quiet) < 0) {
            delete s;
            return nullptr;
        }
        return s;
    }();
    return session;
}

std::string delset_bytes(const std::vector<uint32_t>& ids) {
    const std::string path = qv_fuzz_temp_dir() + "/seed.del.bin";
    QvQuietReporter quiet;
    if (dare_write_delset(path.c_str(), ids.data(), static_cast<int>(ids.size()), &quiet) < 0) return {};
    return qv_fuzz_read_file(path);
}

}  // namespace

// ---- Deletion sets ----

QV_FUZZ_TARGET(delset) {
    const std::string path = qv_fuzz_temp_dir() + "/input.del.bin";
    qv_fuzz_write_file(path, std::string(reinterpret_cast<const char*>(data), size));
    QvQuietReporter quiet;
    AceAttach arena;
    DastInfoList list;
    if (dare_read_delset(path.c_str(), &list, &arena, &quiet) >= 0) {
        list.get_num_records();
        for (uint32_t id : {0u, 1u, 5u, 0xffffffffu}) list.contains(id);
    }
    if (DastSession* s = seed_session()) {
        s->load_delset(path.c_str(), &quiet);
        s->load_delset(nullptr, &quiet);
    }
    return 0;
}

QV_FUZZ_SEEDS(delset) {
    return {delset_bytes({}), delset_bytes({2, 5}), delset_bytes({1, 2, 3, 4, 5, 6, 7, 8}),
            // Ids descending, and a count past the file's end.
            qv_fuzz_bytes("\2\0\0\0\0\0\0\0\5\0\0\0\2\0\0\0"),
            qv_fuzz_bytes("\xff\xff\xff\x7f\0\0\0\0\1\0\0\0")};
}

// ---- Record lists ----

// The first byte chooses the limit and the base's record count; the rest is
// the list.
QV_FUZZ_TARGET(record_list) {
    static const int limits[] = {0, 1, 16, 100000};
    static const int64_t records[] = {0, 9, 100000, int64_t(1) << 40};
    QvFuzzBytes in(data, size);
    const unsigned control = in.take();
    const std::string text = in.rest();
    QvQuietReporter quiet;
    AceAttach arena;
    uint32_t* ids = nullptr;
    const int n = DastSession::parse_record_list(text.c_str(), &ids, &arena, limits[control % 4],
                                                 records[control / 4 % 4], &quiet);
    uint64_t sum = 0;
    for (int i = 0; i < n && i < 256; i++) sum += ids[i];
    (void)sum;
    return 0;
}

QV_FUZZ_SEEDS(record_list) {
    return {qv_fuzz_bytes("\1"
                          "1-3|5|7"),
            qv_fuzz_bytes("\2"
                          "8-2|4|x|-|3-|"),
            qv_fuzz_bytes("\0"
                          "1-4294967295|0-99999"),
            qv_fuzz_bytes("\x0e"
                          "1-9|1-9|1-9|1-9|1-9")};
}

// ---- Input-field lists ----

QV_FUZZ_TARGET(input_fields) {
    DastSession* s = seed_session();
    if (!s) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    QvQuietReporter quiet;
    std::vector<int> out;
    s->parse_input_fields(&out, text.c_str(), nullptr, &quiet);
    return 0;
}

QV_FUZZ_SEEDS(input_fields) {
    return {"name|city", "name||city|unknown|", "kind|house|name|city|kind", "|||"};
}
