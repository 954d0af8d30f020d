// The process-wide detect settings table. Every value is a relaxed atomic
// cell: a script may change a slot while other threads search with it, and
// each reader then sees either the old or the new value of each setting.
#include "dast/method/dast_detect_settings.h"

#include <atomic>

#include "tera/compare/eval.h"

namespace {

// Holds the starting records of a process-wide table that maps call modes 6 to 15 to evaluation
// settings. Setters change single cells of a slot chosen by index, while readers copy a whole slot
// and then hand out its values. Because the cells are separate atomics, a copy taken during a
// change may pair a new mode with an old model. The values are positional and follow the member
// order of EditDetectSetting.
constexpr EditDetectSetting kInitial[DastDetectSettings::NUM_RECORDS] = {
    {TeraEval::SEQ, TeraEval::MAXIMUM, -1, -1, -1, 1, 1},
    {TeraEval::BLOCK, TeraEval::PARTIAL, -1, -1, -1, 1, 1},
    {TeraEval::MID, TeraEval::PARTIAL, -1, -1, -1, 1, 1},
    {TeraEval::EXTEND, TeraEval::LONG, -1, -1, -1, 1, 1},
    {TeraEval::CLOSE, TeraEval::LONG, -1, -1, -1, 1, 1},
    {TeraEval::FACTOR, TeraEval::SHORT, -1, -1, -1, 1, 1},
    {TeraEval::SUFFIX, TeraEval::SHORT, -1, -1, -1, 1, 1},
    {TeraEval::POSITION, TeraEval::MAXIMUM, -1, -1, -1, 1, 1},
    {TeraEval::SUBSET, TeraEval::QUERY, -1, -1, -1, 1, 1},
    {TeraEval::SUPERSET, TeraEval::ENTRY, -1, -1, -1, 1, 1}};

// One slot: the seven values of EditDetectSetting in their order.
struct Slot {
    // Atomic one by one, not as a group: there is no moment at which all seven change together.
    std::atomic<int> mode, model, min_value, max_dist, num_cands, transpose, phonetics;

    void store(const EditDetectSetting& s) {
        set(mode, s.mode);
        set(model, s.model);
        set(min_value, s.min_value);
        set(max_dist, s.max_dist);
        set(num_cands, s.num_cands);
        set(transpose, s.transpose);
        set(phonetics, s.phonetics);
    }
    EditDetectSetting load() const {
        return {get(mode),      get(model),     get(min_value), get(max_dist),
                get(num_cands), get(transpose), get(phonetics)};
    }
    // Relaxed order is enough because a cell publishes nothing but its own number; no other memory
    // depends on having seen it.
    static void set(std::atomic<int>& cell, int value) { cell.store(value, std::memory_order_relaxed); }
    static int get(const std::atomic<int>& cell) { return cell.load(std::memory_order_relaxed); }
};

// The static initializer runs once, on first use, even when several threads arrive together, and
// the slots are filled before the pointer is handed out. Callers thus never see an unfilled table.
Slot* table() {
    static Slot* records = [] {
        static Slot slots[DastDetectSettings::NUM_RECORDS];
        for (int i = 0; i < DastDetectSettings::NUM_RECORDS; ++i) slots[i].store(kInitial[i]);
        return slots;
    }();
    return records;
}

// The one bounds check for the public calls that take an index or a call mode; they turn its null
// into -1 or an empty optional.
Slot* at(int index) {
    return index >= 0 && index < DastDetectSettings::NUM_RECORDS ? &table()[index] : nullptr;
}

// -1 means not set, so the caller's default survives: a place holding 7 stays 7 until a minimum is
// stored.
void fill_if_set(int* place, int value) {
    if (place && value != -1) *place = value;
}

}  // namespace

int DastDetectSettings::get(int callMode, int* mode, int* model, int* min_value, int* max_dist,
                            int* num_cands, int* transpose, int* phonetics) {
    // Call mode 6 gives slot 0 and 15 gives slot 9; 5 and 16 become -1 and 10, which the bounds
    // check rejects.
    const int index = callMode - 6;
    const Slot* slot = at(index);
    if (!slot) return -1;
    const EditDetectSetting r = slot->load();
    if (mode) *mode = r.mode;
    if (model) *model = r.model;
    fill_if_set(min_value, r.min_value);
    fill_if_set(max_dist, r.max_dist);
    fill_if_set(num_cands, r.num_cands);
    fill_if_set(transpose, r.transpose);
    fill_if_set(phonetics, r.phonetics);
    return index;
}

int DastDetectSettings::set_algorithm(int index, const char* modeName, const char* modelName) {
    Slot* r = at(index);
    if (!r || (!modeName && !modelName)) return -1;
    int model = -1;
    if (modelName) {
        // The model name is resolved before anything is stored, so an unknown one leaves the mode
        // unchanged as well.
        model = TeraEval::get_enum_model(modelName);
        if (model < 0) return -1;
    }
    if (modeName) {
        int defaultModel = -1;
        const int mode = TeraEval::get_enum_mode(modeName, &defaultModel);
        Slot::set(r->mode, mode);
        // A named model wins over the mode's default. Mode and model are two stores, so a
        // concurrent reader may briefly see the new mode with the former model.
        Slot::set(r->model, modelName ? model : defaultModel);
    } else {
        Slot::set(r->model, model);
    }
    return 0;
}

int DastDetectSettings::set_algorithm_enum(int index, int mode, int model) {
    Slot* r = at(index);
    if (!r) return -1;
    Slot::set(r->mode, mode);
    Slot::set(r->model, model);
    return 0;
}

int DastDetectSettings::set_min(int index, int value) {
    Slot* r = at(index);
    // 255 is the largest value accepted; -1 passes and unsets the limit.
    if (!r || value >= 256) return -1;
    Slot::set(r->min_value, value);
    return 0;
}

int DastDetectSettings::set_dist(int index, int value) {
    Slot* r = at(index);
    if (!r || value >= 256) return -1;
    Slot::set(r->max_dist, value);
    return 0;
}

int DastDetectSettings::set_cands(int index, int value) {
    Slot* r = at(index);
    if (!r) return -1;
    Slot::set(r->num_cands, value);
    return 0;
}

int DastDetectSettings::set_transpose(int index, int value) {
    Slot* r = at(index);
    if (!r) return -1;
    // Reduced to 0 or 1, so the cell never holds the -1 that would make get skip it.
    Slot::set(r->transpose, value != 0);
    return 0;
}

int DastDetectSettings::set_phonetics(int index, int value) {
    Slot* r = at(index);
    if (!r) return -1;
    Slot::set(r->phonetics, value != 0);
    return 0;
}

std::optional<EditDetectSetting> DastDetectSettings::record(int index) {
    const Slot* slot = at(index);
    if (!slot) return std::nullopt;
    return slot->load();
}

void DastDetectSettings::reset() {
    // Restores slot by slot, so a search running meanwhile may find some records reset and others
    // not yet.
    for (int i = 0; i < NUM_RECORDS; ++i) table()[i].store(kInitial[i]);
}
