// The process-wide detect settings table.
#include "dast/method/dast_detect_settings.h"

#include "tera/compare/eval.h"

namespace {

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

EditDetectSetting* table() {
    static EditDetectSetting records[DastDetectSettings::NUM_RECORDS] = {
        kInitial[0], kInitial[1], kInitial[2], kInitial[3], kInitial[4],
        kInitial[5], kInitial[6], kInitial[7], kInitial[8], kInitial[9]};
    return records;
}

EditDetectSetting* at(int index) {
    return index >= 0 && index < DastDetectSettings::NUM_RECORDS ? &table()[index] : nullptr;
}

void fill_if_set(int* place, int value) {
    if (place && value != -1) *place = value;
}

}  // namespace

int DastDetectSettings::get(int callMode, int* mode, int* model, int* min_value, int* max_dist,
                            int* num_cands, int* transpose, int* phonetics) {
    const int index = callMode - 6;
    const EditDetectSetting* r = at(index);
    if (!r) return -1;
    if (mode) *mode = r->mode;
    if (model) *model = r->model;
    fill_if_set(min_value, r->min_value);
    fill_if_set(max_dist, r->max_dist);
    fill_if_set(num_cands, r->num_cands);
    fill_if_set(transpose, r->transpose);
    fill_if_set(phonetics, r->phonetics);
    return index;
}

int DastDetectSettings::set_algorithm(int index, const char* modeName, const char* modelName) {
    EditDetectSetting* r = at(index);
    if (!r || (!modeName && !modelName)) return -1;
    int model = -1;
    if (modelName) {
        model = TeraEval::get_enum_model(modelName);
        if (model < 0) return -1;
    }
    if (modeName) {
        int defaultModel = -1;
        const int mode = TeraEval::get_enum_mode(modeName, &defaultModel);
        r->mode = mode;
        r->model = modelName ? model : defaultModel;
    } else {
        r->model = model;
    }
    return 0;
}

int DastDetectSettings::set_algorithm_enum(int index, int mode, int model) {
    EditDetectSetting* r = at(index);
    if (!r) return -1;
    r->mode = mode;
    r->model = model;
    return 0;
}

int DastDetectSettings::set_min(int index, int value) {
    EditDetectSetting* r = at(index);
    if (!r || value >= 256) return -1;
    r->min_value = value;
    return 0;
}

int DastDetectSettings::set_dist(int index, int value) {
    EditDetectSetting* r = at(index);
    if (!r || value >= 256) return -1;
    r->max_dist = value;
    return 0;
}

int DastDetectSettings::set_cands(int index, int value) {
    EditDetectSetting* r = at(index);
    if (!r) return -1;
    r->num_cands = value;
    return 0;
}

int DastDetectSettings::set_transpose(int index, int value) {
    EditDetectSetting* r = at(index);
    if (!r) return -1;
    r->transpose = value != 0;
    return 0;
}

int DastDetectSettings::set_phonetics(int index, int value) {
    EditDetectSetting* r = at(index);
    if (!r) return -1;
    r->phonetics = value != 0;
    return 0;
}

const EditDetectSetting* DastDetectSettings::record(int index) {
    return at(index);
}

void DastDetectSettings::reset() {
    for (int i = 0; i < NUM_RECORDS; ++i) table()[i] = kInitial[i];
}
