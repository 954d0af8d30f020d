/*
 * Turns the counts held by a worker into candidates of a result, either one per value or one per
 * group of neighbouring values. Grouping is tried first when it is asked for, and single
 * candidates are made if it yields no group. For single candidates the creator and the worker call
 * each other: the creator starts the worker's walk, and the worker hands each value back to the
 * creator's add. Groups are folded with the worker's own combine rule, so a minimum or maximum
 * stays one across a group. Strings and ids go into the result's arena and so outlive the worker.
 */
#include "dast/count/dast_count_cands.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "ace/core/time_analysis.h"
#include "dast/base/dast_base_field.h"
#include "dast/count/dast_count.h"
#include "dast/count/dast_count_worker.h"
#include "tera/result/result.h"

// A candidate with one inline info.
static TeraCand* single_cand(const char* string, uint32_t info) {
    unsigned v = info;
    return TeraCand::create(string, 1, &v);
}

// Negative counts are skipped. The first other count is taken as it is, because folding it into a
// start value of 0 would spoil a minimum.
void CountFold::add(int c) {
    if (c < 0) return;
    if (!any) {
        acc = c;
        any = true;
    } else {
        acc = worker->combine(acc, c);
    }
}

// Rounds down to 1, 2 or 5 times a power of ten: 7 gives 5, 18 gives 10, 47 gives 20. Inputs of 1
// or less give 1, so group_equidistant can divide by the step.
int count_round_step(int s) {
    int p = 1;
    while (s > 9) {
        s /= 10;
        p *= 10;
    }
    if (s > 4) return 5 * p;
    if (s > 1) return 2 * p;
    return p;
}

// Keeps the m values with the highest counts while holding no more than m entries. With m 2 and
// the counts 5, 1, 7, 1 the heap first holds values 0 and 1, then value 2 replaces value 1, and
// the answer is (2, 7), (0, 5).
std::vector<std::pair<int, int>> count_frequent_values(FullCountWorker* worker, int m) {
    // A min-heap on count: the root is the weakest kept value.
    std::vector<std::pair<int, int>> heap;  // (value, count)
    if (m <= 0) return heap;
    auto less = [&](size_t a, size_t b) { return heap[a].second < heap[b].second; };
    auto sift_up = [&](size_t i) {
        while (i > 0) {
            size_t parent = (i - 1) / 2;
            if (!less(i, parent)) break;
            std::swap(heap[i], heap[parent]);
            i = parent;
        }
    };
    auto sift_down = [&](size_t i) {
        for (;;) {
            size_t l = 2 * i + 1, r = l + 1, best = i;
            if (l < heap.size() && less(l, best)) best = l;
            if (r < heap.size() && less(r, best)) best = r;
            if (best == i) return;
            std::swap(heap[i], heap[best]);
            i = best;
        }
    };
    const int n = worker->num_values();
    for (int v = 0; v < n; ++v) {
        const int c = worker->get_count(v);
        if (c < 0) continue;
        if (int(heap.size()) < m) {
            heap.emplace_back(v, c);
            // A value that merely equals the weakest kept count does not displace it, so ties
            // favour what is already in the heap.
            sift_up(heap.size() - 1);
        } else if (c > heap[0].second) {
            heap[0] = {v, c};
            sift_down(0);
        }
    }
    // Ends the heap order and puts the values in descending number, the order in which the dense
    // worker walks them too.
    std::sort(heap.begin(), heap.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    return heap;
}

CountCandCreator::CountCandCreator(TeraResult* result, DastBaseField* field, FullCountWorker* worker,
                                   const CountOptions* options, bool collect)
    : result_(result), field_(field), worker_(worker), options_(options), collect_(collect) {
    if (collect_) collected_.reserve(100);
}

// Returns 0 only when the result refuses the value's quality. A blank that is suppressed also
// returns 1, so the workers' tallies include it.
int CountCandCreator::add(int value, int count) {
    const int q = worker_->quality(value);
    if (!result_->accept_quality(q)) return 0;
    const bool noBlank = (options_->flags & COUNT_DISABLE_BLANK) != 0;
    const char* s = worker_->value_string(value, &result_->arena);
    if (!s) {
        if (noBlank) return 1;
        s = "";
    }
    if (!*s && noBlank) return 1;
    uint32_t* ids = nullptr;
    const int n = worker_->get_records(value, &ids, &result_->arena);
    // When collecting, the value adds just its number here; make_cands turns the list into one
    // candidate at the end.
    if (collect_) {
        collected_.push_back(uint32_t(value));
        return 1;
    }
    const char* copy = result_->arena.strdup(s);
    TeraCand* c;
    // The infos are the value number if asked for, else the record ids the worker kept, else the
    // bare count as a single info.
    if (options_->flags & COUNT_VALUE_INFOS)
        c = single_cand(copy, uint32_t(value));
    else if (n > 0)
        c = TeraCand::create(copy, n, ids);
    else
        c = single_cand(copy, uint32_t(count));
    result_->add(q, c);
    return 1;
}

void CountCandCreator::add_group(const char* label, int count) {
    result_->add(255, single_cand(result_->arena.strdup(label), uint32_t(count)));
}

// Null is returned just for a missing string under COUNT_DISABLE_BLANK; the grouping code turns it
// into an empty label, so a group is not lost over it.
const char* CountCandCreator::label_of(int pos, AceAttach* arena) {
    const char* s = worker_->value_string(pos, arena);
    if (!s) return (options_->flags & COUNT_DISABLE_BLANK) ? nullptr : "";
    return s;
}

// Returns the grouping's answer if groups were made, else the number of counted values, even when
// the frequency filter lets fewer of them through.
int CountCandCreator::make_cands() {
    int ret = worker_->num_counted();
    if (options_->flags & COUNT_GROUP) {
        int g;
        {
            AceTimeSection section("GROUPING");
            g = group();
        }
        // Groups were added one by one at quality 255: put them in the
        // order they were made.
        if (TeraCandGroup* first = result_->groups) {
            TeraCand* rev = nullptr;
            for (TeraCand* c = first->head; c;) {
                TeraCand* next = c->next;
                c->next = rev;
                rev = c;
                c = next;
            }
            first->head = rev;
        }
        if (g >= 1) ret = g;
        // Without a group the code goes on to single candidates, so a failed grouping still gives
        // an answer.
        if (g > 0 && result_->groups) return ret;
    }
    AceTimeSection section("CREATE_SINGLE_CANDS");
    time_analysis_log("Build Candidates", 0, ACE_TA_WALL, 0);
    const int m = result_->biggest_group;
    // The heap is needed only if more values were counted than the result takes; otherwise the
    // worker walks its own values and no selection is made.
    if (m < worker_->num_counted()) {
        std::vector<std::pair<int, int>> top;
        {
            AceTimeSection filter("FILTER_INFREQUENT_CAND");
            AceTimeSection heap("BUILD_FREQUENCY_HEAP");
            top = count_frequent_values(worker_, m);
        }
        AceTimeSection fill("FILL_COUNT_RESULT");
        for (auto& [value, count] : top) add(value, count);
    } else {
        AceTimeSection fill("FILL_COUNT_RESULT");
        worker_->create_cands(this);
    }
    // The numbers are copied into the result's arena because the vector dies with the creator.
    if (!collected_.empty()) {
        auto* ids = static_cast<uint32_t*>(result_->arena.malloc(int64_t(collected_.size()) * 4));
        std::memcpy(ids, collected_.data(), collected_.size() * 4);
        result_->add(255, TeraCand::create(result_->arena.strdup("COMBINED"), int(collected_.size()), ids));
        result_->flags |= TeraResult::FLAG_ARTIFICIAL;
    }
    return ret;
}

// ---------------------------------------------------------------------------
// Workers' create_cands

int DenseCountWorker::create_cands(CountCandCreator* creator) {
    int made = 0;
    // Walks downwards, so that candidates are added in the same order as those from
    // count_frequent_values.
    for (int v = n_ - 1; v >= 0; --v) {
        const int c = get_count(v);
        if (!is_valid(c)) continue;
        made += creator->add(v, c);
    }
    return made;
}

// Visits just the values that have a counter, in the order of the container, so the cost does not
// depend on the field's size.
int SparseCountWorker::create_cands(CountCandCreator* creator) {
    int made = 0;
    for (auto& [value, counter] : counters_) made += creator->add(value, get_count(value)) == 1;
    return made;
}

int InstantGroupWorker::create_cands(CountCandCreator* creator) {
    int made = 0;
    for (int p = int(positions_.size()) - 1; p >= 0; --p) {
        const int c = get_count(p);
        if (!is_valid(c)) continue;
        made += creator->add(p, c);
    }
    return made;
}

// ---------------------------------------------------------------------------
// Grouping

int CountCandCreator::group() {
    FullCountWorker* w = worker_;
    const int n = w->num_values();
    const int d = w->num_counted();
    const int t = w->total();
    const int k = result_->num_cands_wanted;
    const bool numeric = field_ && field_->is_numeric();
    const uint32_t flags = options_->flags;
    // Collapsing goes first and is tried only if the field has more values than the result takes.
    // A zero answer means it made nothing, and the other ways get their turn.
    if ((flags & COUNT_COLLAPSE_NUMERIC) && numeric && n > result_->biggest_group) {
        const int rc = group_collapse();
        if (rc != 0) return rc;
    }
    if (options_->numLabels > 0) return group_ranges();
    // c is the number of groups aimed at and f the count each should reach. Enforced groups keep
    // the wanted number as it is, however thin the groups become.
    int c = k;
    int f = c > 0 ? t / c : 0;
    if (!(flags & COUNT_ENFORCE_GROUPS)) {
        // Starts from the wanted number, held to half the values but at least 3, and halves it
        // until a group averages more than 2 counts and there are more counted values than groups.
        // With n 100, k 20, d 15 and t 90 it tries 20, fails because 15 is not above 20, and
        // settles on c 10 and f 9. Below 3 groups it gives up.
        c = std::max(3, std::min(n / 2, k));
        for (;;) {
            f = t / c;
            if (f > 2 && d > c) break;
            c /= 2;
            if (c < 3) return 0;
        }
    }
    if (c <= 0) return 0;
    // String labels need shortening to tell groups apart, so fields that are not numeric have
    // their own way.
    if (!numeric) return group_strings(f, c, (flags & COUNT_UTF8) != 0);
    // Equidistant steps need at least three groups (a low, a middle and a
    // high one); fewer fall back to homogeneous numeric grouping.
    if ((flags & COUNT_EQUIDISTANT) && c >= 3) return group_equidistant(f, c);
    return group_numeric(f, c);
}

// Spreads d counted values over k groups by carrying a remainder, so that group sizes differ by at
// most one when k is at most d. With d 10 and k 4, s runs 4, 8, 12 and closes a group of three,
// goes on from 2 with 6, 10 and closes a group of two, and so on: 3, 2, 3, 2. The label is the
// first value of the group. The return value is a yes or no, not the number of groups.
int CountCandCreator::group_collapse() {
    FullCountWorker* w = worker_;
    const int n = w->num_values();
    const int d = w->num_counted();
    const int k = result_->num_cands_wanted;
    if (result_->num_cands() >= d) return 0;
    AceAttach scratch;
    int64_t s = 0;
    std::string label;
    CountFold sum(w);
    bool open = false;
    for (int p = 0; p < n; ++p) {
        const int c = w->get_count(p);
        if (c <= 0) continue;
        // s drops below k just after a group closed, and is 0 at the start, so this is the first
        // value of a group.
        if (s < k) {
            const char* l = label_of(p, &scratch);
            label = l ? l : "";
        }
        s += k;
        sum.add(c);
        open = true;
        if (s >= d) {
            add_group(label.c_str(), sum.value());
            s -= d;
            sum = CountFold(w);
            open = false;
        }
    }
    if (open && sum.any) add_group(label.c_str(), sum.value());
    return 1;
}

// Finds each label's positions by two binary searches, which needs the value numbers to be sorted
// in the order of the field's compare_strings. Then it folds the counts in between.
int CountCandCreator::group_ranges() {
    FullCountWorker* w = worker_;
    const int n = w->num_values();
    AceAttach scratch;
    int start = 0, made = 0;
    auto cmp = [&](int pos, const std::string& text, int prefix) {
        const char* s = w->value_string(pos, &scratch);
        return field_->compare_strings(s ? s : "", text.c_str(), prefix);
    };
    for (int i = 0; i < options_->numLabels; ++i) {
        const std::string label = options_->labels[i];
        const size_t dash = label.find('-');
        const std::string lo = dash == std::string::npos ? label : label.substr(0, dash);
        const std::string hi = dash == std::string::npos ? label : label.substr(dash + 1);
        const bool closes = (options_->labelMask >> i) & 1;
        // The first position not below lo.
        int a = start, b = n;
        while (a < b) {
            int mid = a + (b - a) / 2;
            if (cmp(mid, lo, 0) < 0)
                a = mid + 1;
            else
                b = mid;
        }
        const int first = a;
        // One past the last position not above hi.
        b = n;
        // This search begins at first, so last cannot fall below it and a label whose upper bound
        // lies under its lower one yields an empty run.
        while (a < b) {
            int mid = a + (b - a) / 2;
            if (cmp(mid, hi, closes ? 1 : 0) <= 0)
                a = mid + 1;
            else
                b = mid;
        }
        const int last = a;
        CountFold sum(w);
        for (int p = first; p < last; ++p) {
            const int c = w->get_count(p);
            if (c > 0) sum.add(c);
        }
        if (w->is_valid(sum.value())) {
            add_group(label.c_str(), sum.value());
            ++made;
        }
        // Inside a piece the next label starts behind this one, so for "1-5-9" the value 5 counts
        // in "1-5" and not again in "5-9". After a closing label the search starts over, since the
        // next piece may lie anywhere.
        start = closes ? 0 : last;
    }
    return made;
}

// Closes a group as soon as its plain count passes f, then spreads what is left over the groups
// left. For the counts 8, 8, 4, 5, 5 with c 3 and f 10 the first group closes at 16, f becomes 14
// / 2 = 7, the second closes at 9, and the last 5 form the third.
int CountCandCreator::group_numeric(int f, int c) {
    FullCountWorker* w = worker_;
    const int n = w->num_values();
    const bool removeEmpty = (options_->flags & COUNT_REMOVE_EMPTY) != 0;
    AceAttach scratch;
    int64_t remaining = w->total();
    int left = c;
    std::string lower;
    CountFold sum(w);
    // Group sizes are measured by plain addition even if the shown value is a minimum or maximum,
    // which says nothing about how full a group is.
    int64_t plain = 0;
    int lastWithCount = -1;
    auto make = [&](const std::string& upper) {
        if (!removeEmpty || w->is_valid(sum.value())) add_group((lower + "-" + upper).c_str(), sum.value());
        --left;
        remaining -= plain;
        if (left > 0) f = int(std::max<int64_t>(remaining / left, 2));
        sum = CountFold(w);
        plain = 0;
    };
    for (int p = 0; p < n; ++p) {
        const int cnt = w->get_count(p);
        if (cnt < 1) continue;
        lastWithCount = p;
        if (!sum.any) {
            const char* l = label_of(p, &scratch);
            lower = l ? l : "";
        }
        sum.add(cnt);
        plain += cnt;
        if (plain > f) {
            const char* u = label_of(p, &scratch);
            make(u ? u : "");
        }
    }
    if (plain > 0 && lastWithCount >= 0) {
        const char* u = label_of(lastWithCount, &scratch);
        make(u ? u : "");
    }
    return c - left;
}

// Cuts about f counts off each end and divides the value numbers between the cuts into equal round
// steps. With L 13, U 87 and c 6 the step is 74 / 4 = 18, rounded to 10; L becomes 10 and U 90,
// giving "<" at 10, eight groups of ten, and ">" at 90 if positions remain. The steps are in value
// numbers, and the labels show the values found there.
int CountCandCreator::group_equidistant(int f, int c) {
    FullCountWorker* w = worker_;
    const int n = w->num_values();
    AceAttach scratch;
    auto str = [&](int p) {
        const char* s = p >= 0 && p < n ? label_of(p, &scratch) : nullptr;
        return std::string(s ? s : "");
    };
    // Lower cut.
    int L = 0;
    {
        int64_t sum = 0;
        for (int p = 0; p < n; ++p) {
            const int cnt = w->get_count(p);
            if (cnt >= 0) sum += cnt;
            if (sum >= f) {
                int q = p;
                while (q < n && w->get_count(q) < 0) ++q;
                L = q;
                break;
            }
        }
    }
    // Upper cut.
    int U = 0;
    {
        int64_t sum = 0;
        for (int p = n - 1; p >= 0; --p) {
            const int cnt = w->get_count(p);
            if (cnt >= 0) sum += cnt;
            if (sum >= f) {
                U = p - 1;
                while (U > 0 && w->get_count(U - 1) < 0) --U;
                break;
            }
        }
    }
    if (U < L) U = L;
    // The low and high groups are taken off c. The caller lets c through from 3 up, so the divisor
    // is at least 1.
    const int step = count_round_step((U - L) / (c - 2));
    U = U + step - U % step;
    L = L - L % step;
    int made = 0;
    auto fold = [&](int from, int to) {
        CountFold sum(w);
        for (int p = std::max(from, 0); p < std::min(to, n); ++p) sum.add(w->get_count(p));
        return sum.value();
    };
    add_group(("<" + str(L)).c_str(), fold(0, L));
    ++made;
    int p = L;
    // The bound n matters because U was rounded up and may lie past the last value.
    for (; p < U && p < n; p += step) {
        add_group((str(p) + "-" + str(p + step)).c_str(), fold(p, p + step));
        ++made;
    }
    if (p < n) {
        add_group((">" + str(p)).c_str(), fold(p, n));
        ++made;
    }
    return made;
}

// The length of the common prefix of a and b, in bytes or whole UTF-8
// characters (returned in bytes either way).
static size_t common_prefix(const std::string& a, const std::string& b, bool utf8) {
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    // If the strings part inside a character, the length goes back to that character's first byte.
    // For two letters C3 A9 and C3 A8 one byte agrees, and the answer is 0.
    if (utf8)
        while (i > 0 && i < a.size() && (uint8_t(a[i]) & 0xC0) == 0x80) --i;
    return i;
}

// s cut one character (or byte) past len, never longer than s.
static std::string cut_after(const std::string& s, size_t len, bool utf8) {
    // Takes one byte past the prefix and then, for UTF-8, the rest of that character, so a label
    // does not end in half a character.
    size_t end = std::min(len + 1, s.size());
    if (utf8)
        while (end < s.size() && (uint8_t(s[end]) & 0xC0) == 0x80) ++end;
    return s.substr(0, end);
}

// Makes groups of about the target count, but moves each boundary to where neighbouring strings
// differ early, so that labels are short. A scan from p remembers the cheapest boundary seen, the
// group is closed there, and the next scan starts at that position. Since a boundary lies behind
// p, the loop moves forward each time.
int CountCandCreator::group_strings(int f, int c, bool utf8) {
    FullCountWorker* w = worker_;
    const int n = w->num_values();
    const bool removeEmpty = (options_->flags & COUNT_REMOVE_EMPTY) != 0;
    AceAttach scratch;
    auto str = [&](int p) {
        const char* s = label_of(p, &scratch);
        return std::string(s ? s : "");
    };
    // Starting at 1 guarantees a predecessor for the first label, which is cut to the shortest
    // text that differs from it: "banana" after "apple" becomes "b".
    int start = 1;
    while (start < n && w->get_count(start) < 0) ++start;
    if (start >= n) return 0;
    int made = 0, left = c;
    int64_t remaining = w->total();
    double target = f;
    const double f0 = std::max(f, 1);
    std::string lower = cut_after(str(start), common_prefix(str(start), str(start - 1), utf8), utf8);
    int p = start;
    while (p < n) {
        // One group from p on.
        int64_t sum = 0;
        CountFold combined(w);
        std::string last;
        double bestCost = 1.5e17;
        int bestPos = -1;
        int64_t bestSum = 0;
        int bestCombined = 0;
        std::string bestUpper, bestNextLower;
        int q = p;
        // With one group left no boundary is looked for, and the scan runs to the end.
        bool restOnly = left <= 1;
        for (; q < n; ++q) {
            const int cnt = w->get_count(q);
            const std::string s = str(q);
            if (q > p && (cnt >= 0) && !restOnly && sum > 0) {
                const size_t prefix = common_prefix(s, last, utf8);
                const double diff = target - double(sum);
                // The cost weighs the distance from the target against the length of the shared
                // prefix. With target and f0 both 100, a sum of 100 with 3 shared bytes costs 4,
                // while a sum of 150 with none costs 1.25 and wins.
                const double cost = (diff * diff / (f0 * f0) + 1.0) * double(prefix + 1);
                if (cost < bestCost) {
                    bestCost = cost;
                    bestPos = q;
                    bestSum = sum;
                    bestCombined = combined.value();
                    // The upper label has to differ from the next group's first value and from
                    // this group's lower label, so the longer of both prefixes counts. With lower
                    // "b", last "carbon" and next "cat" it is "car", and the next lower label is
                    // "cat".
                    size_t up = std::max(prefix, common_prefix(last, lower, utf8));
                    bestUpper = cut_after(last, up, utf8);
                    bestNextLower = cut_after(s, prefix, utf8);
                }
            }
            if (cnt >= 0) {
                sum += cnt;
                combined.add(cnt);
                last = s;
            }
            // Far past the target the squared distance keeps growing, so the scan stops once a
            // boundary is known.
            if (!restOnly && bestPos >= 0 && double(sum) > target + f0) break;
        }
        // If the scan reaches the end first, the rest is taken whole, even if a boundary had been
        // noted.
        if (q >= n || bestPos < 0 || restOnly) {
            // The rest forms the last group.
            if (sum > 0) {
                const std::string upper = cut_after(last, common_prefix(last, lower, utf8), utf8);
                if (!removeEmpty || w->is_valid(combined.value())) {
                    add_group((lower + "-" + upper).c_str(), combined.value());
                    ++made;
                }
            }
            break;
        }
        if (!removeEmpty || w->is_valid(bestCombined)) {
            add_group((lower + "-" + bestUpper).c_str(), bestCombined);
            ++made;
        }
        --left;
        // The target follows what is left, so a group that came out too big or too small is evened
        // out over the later ones.
        remaining -= bestSum;
        if (remaining <= 0) break;
        target = left > 0 ? double(remaining) / left : double(remaining);
        lower = bestNextLower;
        p = bestPos;
    }
    return made;
}
