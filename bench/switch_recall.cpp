// Recall speed of the switch strategy over four edit sub-methods: generated
// values of 4 to 13 letters, classed by length (thresholds 0, 6, 8, 10), and
// misspelt queries (one edit each), recalled serially and with the trace
// switch NUM_THREADS_SWITCH_RECALL at 2 and 4. The threaded results must
// equal the serial ones.
//
//   bench_switch_recall [--values N] [--queries Q]
//
// Prints "switch_recall serial_qps=... thr2_qps=... thr4_qps=... same=1".
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ace/core/magic.h"
#include "ace/core/tracer.h"
#include "dast/method/dast_options.h"
#include "dime/edit/edit_method.h"
#include "dime/strategy/switch_strategy.h"
#include "tera/list/reader.h"
#include "tera/result/result.h"
#include "tera/text/map.h"
#include "tera/text/map_config.h"
#include "tera/transform/transform.h"

namespace {

// Class of a value: its length.
class LengthClass : public TeraTransform {
  public:
    // The text goes into the caller's arena unchanged, so the class comes from eval() alone; a
    // null text stays null.
    char* code(const char* text, AceAttach* arena) override {
        return text ? arena->strdup(text, -1) : nullptr;
    }
    int eval(const char* text) override { return text ? int(std::strlen(text)) : 0; }
    int magic() const override { return ace_str_to_magic("LENCL"); }
    TeraTransform* create(const char*, const char*) const override { return nullptr; }
    TeraTransform* clone() const override { return new LengthClass; }
    // The class has no fields, so eval() calls from several threads share no state.
    bool is_thread_safe() const override { return true; }
};

using Cands = std::set<std::pair<std::string, int>>;

// Flattens a result into pairs of string and group quality. As a set it drops order and repeats,
// so two recalls compare equal when they found the same strings at the same qualities, in whatever
// order the groups or candidates were linked.
Cands cands_of(const TeraResult* r) {
    Cands out;
    for (const TeraCandGroup* g = r->groups; g; g = g->next)
        for (const TeraCand* c = g->head; c; c = c->next) out.emplace(c->string ? c->string : "", g->quality);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    long values = 1000000, queries = 2000;
    // Options are read in pairs, so an unknown pair is skipped and a last option without a value
    // is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--values")) values = std::atol(argv[i + 1]);
        if (!std::strcmp(argv[i], "--queries")) queries = std::atol(argv[i + 1]);
    }
    // The fixed seed repeats the same values and queries from run to run. Values are drawn before
    // queries from this one generator, so another --values count also changes the queries.
    std::mt19937 rng(62);
    std::vector<std::pair<std::string, unsigned>> entries;
    entries.reserve(size_t(values));
    for (long k = 0; k < values; k++) {
        // A draw of 27 gives 4 + 7 = 11 letters; the remainder 0 to 9 keeps lengths within 4 to
        // 13.
        std::string w(4 + rng() % 10, 'a');
        for (char& c : w) c = char('a' + rng() % 26);
        entries.emplace_back(std::move(w), unsigned(k + 1));
    }
    std::vector<std::string> qs;
    for (long k = 0; k < queries; k++) {
        std::string w = entries[rng() % entries.size()].first;
        // Replacing a letter keeps the length, so a query falls into the same length class as the
        // value it came from. The drawn letter can equal the old one, which leaves about one query
        // in 26 spelt correctly.
        w[rng() % w.size()] = char('a' + rng() % 26);
        qs.push_back(w);
    }
    const std::string dir =
        std::filesystem::temp_directory_path() / ("switch_recall_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    TeraMapConfig config(nullptr);
    config.set_tokens(nullptr);
    // The sub-methods are configured with this map, so it is declared before the strategy and
    // destroyed after it.
    std::unique_ptr<TeraMap> map(config.compile());
    DastBaseMethod* subs[4];
    for (DastBaseMethod*& m : subs) {
        DimeEditMethod* e = new DimeEditMethod;
        e->configure_build_options("", map.get());
        e->configure_recall_options("-min_value 200 -num_cands 20");
        m = e;
    }
    const int th[] = {0, 6, 8, 10};
    std::unique_ptr<DimeSwitchStrategy> s(
        DimeSwitchStrategy::create(4, subs, th, nullptr, nullptr, new LengthClass, false, nullptr, nullptr));
    TeraListReader reader(entries);
    const auto t0 = std::chrono::steady_clock::now();
    const int built = s->make(&reader, 0, nullptr, (dir + "/values.tera").c_str());
    const double buildSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (built < 0) {
        std::fprintf(stderr, "build failed\n");
        return 1;
    }
    std::printf("built %ld values in %.1f s\n", values, buildSeconds);
    std::vector<Cands> serial;
    double qps[3] = {0, 0, 0};
    bool same = true;
    const int threads[3] = {0, 2, 4};
    // The serial run must come first: it fills serial, and the two threaded runs compare their
    // k-th result with serial[k].
    for (int run = 0; run < 3; run++) {
        AceTracer::set("NUM_THREADS_SWITCH_RECALL", threads[run]);
        const auto start = std::chrono::steady_clock::now();
        for (size_t k = 0; k < qs.size(); k++) {
            // Turning the result into a set, storing or comparing it and freeing the result all
            // fall within the timed span, so the rates are somewhat below those of the bare
            // recall.
            std::unique_ptr<TeraResult> r(s->scan(DastOptions::APPROX, qs[k].c_str(), nullptr));
            Cands c = cands_of(r.get());
            if (run == 0)
                serial.push_back(std::move(c));
            else if (c != serial[k])
                same = false;
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        qps[run] = double(qs.size()) / seconds;
    }
    AceTracer::set("NUM_THREADS_SWITCH_RECALL", 0);
    std::printf("switch_recall serial_qps=%.0f thr2_qps=%.0f thr4_qps=%.0f same=%d\n", qps[0], qps[1], qps[2],
                same ? 1 : 0);
    // The strategy is released before the directory its values file was built in is deleted.
    s.reset();
    std::filesystem::remove_all(dir);
    return same ? 0 : 1;
}
