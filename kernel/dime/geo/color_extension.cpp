/*
 * Stores each distinct colour once as an item and links records to items in both directions.
 * Adding a record finds or appends its colour, then sets the record's item and enters the record
 * in the item's list. Recall rates every stored colour and lists the records that still point to
 * it, while display goes from record to item to colour. The in-memory map from colour to item is
 * rebuilt on load, and adding relies on it to avoid storing a colour twice.
 */
#include "dime/geo/color_extension.h"

#include "ace/core/exception.h"
#include "dime/geo/color.h"
#include "tera/result/result.h"

namespace {

// Largest step a base id may take past the array's end.
constexpr unsigned kMaxBaseGap = 1u << 20;

// Elements per page of the colour array.
constexpr unsigned kColoursPerPage = 1024;

}  // namespace

DimeColorMethodExt::DimeColorMethodExt(AceFileMapMem* mem, unsigned first)
    : firstId(first),
      baseIdByMethodId(mem, 0),
      methodIdByBaseId(mem, "ARRAL", 1024, -1),
      colorArray(mem, "ARRAL", kColoursPerPage, -1) {}

int DimeColorMethodExt::open_parts(DimeOpen how) {
    return DIME_OPEN_PARTS(how, {&baseIdByMethodId, "baseIdByMethodId.create()", "baseIdByMethodId.load()"},
                           {&methodIdByBaseId, "methodIdByBaseId.create()", "methodIdByBaseId.load()"},
                           {&colorArray, "colorArray.create()", "colorArray.load()"});
}

int DimeColorMethodExt::load() {
    if (open_parts(DimeOpen::LOAD) < 0) return -1;
    // Load and recall visit every colour up to the stored count. Colours are
    // appended, each stored before the count that covers it, so the page of
    // the last one exists; a count past the pages is damage (refused, not
    // walked up to 2^32 times).
    const unsigned n = colorArray.count();
    // Page numbers come from the last index, not the count: 1024 colours end on page 0 and 1025 on
    // page 1.
    if (n > 0 && !colorArray.get_slot((n - 1) / kColoursPerPage, false))
        return ACE_FAILED("colorArray's last page exists", n);
    colourItems.clear();
    for (unsigned i = 0; i < n; i++)
        colourItems[static_cast<uint32_t>(colorArray.get(i))] = static_cast<int32_t>(i);
    return 0;
}

// Ids below firstId are refused before the subtraction, which would wrap around in unsigned
// arithmetic. A negative result means the record has no item.
int32_t DimeColorMethodExt::item_of(unsigned base_id) {
    if (base_id < firstId) return -1;
    return methodIdByBaseId.get(base_id - firstId);
}

int DimeColorMethodExt::add(unsigned base_id, uint32_t colour) {
    if (base_id < firstId) return ACE_FAILED("base_id >= firstId", base_id);
    // Keeps a stray large id from stretching the array: with 10 entries present, offsets up to 10
    // + 1048576 are accepted.
    if (base_id - firstId > methodIdByBaseId.count() + kMaxBaseGap)
        return ACE_FAILED("base_id - firstId within the gap", base_id);
    // The tag is forced to 1 so that equal components share an item whichever way the colour was
    // given. It also keeps a key from ever being -1, the value recall and show take as no colour.
    const uint32_t key = (colour & 0xFFFFFF00u) | 1u;
    int32_t item;
    auto found = colourItems.find(key);
    if (found != colourItems.end()) {
        item = found->second;
    } else {
        const unsigned at = colorArray.append(static_cast<int32_t>(key));
        if (at == ACE_NO_OFFSET) return ACE_FAILED("colorArray.append(key)", -1);
        item = static_cast<int32_t>(at);
        colourItems[key] = item;
    }
    // Setting the item overwrites an earlier one, but the record stays in its former item's list;
    // recall filters such leftovers out.
    if (methodIdByBaseId.set(base_id - firstId, item) < 0)
        return ACE_FAILED("methodIdByBaseId.set(base_id - firstId, item)", -1);
    if (baseIdByMethodId.add_info(static_cast<unsigned>(item), base_id) < 0)
        return ACE_FAILED("baseIdByMethodId.add_info(item, base_id)", -1);
    return static_cast<int>(base_id);
}

// The query colour must be in the same space as the stored ones, because components are compared
// without conversion.
int DimeColorMethodExt::recall(TeraResult* result, uint32_t qcolor, double sigma, int hit_radius,
                               int lum_weight, int space) {
    const unsigned n = colorArray.count();
    for (unsigned i = 0; i < n; i++) {
        const int32_t colour = colorArray.get(i);
        if (colour == -1) continue;
        const uint32_t c = static_cast<uint32_t>(colour);
        const int q = dime_color_quality(qcolor, c, space, lum_weight, sigma, hit_radius);
        if (!result->accept_quality(q)) continue;
        unsigned* infos = nullptr;
        const int count = baseIdByMethodId.get_infos(i, &infos, &result->arena, nullptr);
        if (count <= 0) continue;
        // A record given another colour later is no longer this item's.
        int kept = 0;
        // Compacts the list in place, which works because kept never runs ahead of k. If 7 in
        // {4,7,9} now has another colour, {4,9} remains.
        for (int k = 0; k < count; k++)
            if (item_of(infos[k]) == static_cast<int32_t>(i)) infos[kept++] = infos[k];
        if (kept == 0) continue;
        TeraCand* cand = new TeraCand();
        TeraCand::init_list(cand, kept, infos, dime_color_text(c, space, &result->arena));
        result->add(q, cand);
    }
    return 0;
}

// Returns null for a record without an item or colour; otherwise the text lives in lat.
const char* DimeColorMethodExt::show(unsigned base_id, AceAttach* lat, int space) {
    const int32_t item = item_of(base_id);
    if (item < 0) return nullptr;
    const int32_t colour = colorArray.get(static_cast<unsigned>(item));
    if (colour == -1) return nullptr;
    return dime_color_text(static_cast<uint32_t>(colour), space, lat);
}

int DimeColorMethodExt::release_snapshot() {
    if (baseIdByMethodId.release_snapshot() < 0) return ACE_FAILED("baseIdByMethodId.release_snapshot()", -1);
    return 0;
}
