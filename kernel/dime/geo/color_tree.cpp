/*
 * Builds, searches and stores an index of colours. The reader turns colour texts into packed
 * colours, and make() groups these by colour, numbers the groups in ascending order and derives
 * the points and the lists per base id from the numbered groups. recall() goes the other way: the
 * quad tree names nearby points, quadHandle gives their colour numbers, and infoHandle gives the
 * colours and base ids to rate. Neither make() nor clean() sets space, so the caller sets it
 * before a recall unless read() has loaded it. The order of the parts in save() and read_checked()
 * must stay the same.
 */
#include "dime/geo/color_tree.h"

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ace/container/bulk.h"
#include "ace/container/id_map.h"
#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "ace/io/bounded_reader.h"
#include "ace/io/file.h"
#include "dime/geo/color.h"
#include "dime/geo/geo_grid.h"
#include "dime/special/info_sort.h"
#include "tera/result/result.h"

namespace {

// Base ids of histIndex beyond which the build refuses (an id map of that
// many keys is an implausible field).
constexpr unsigned kMaxBaseId = 1u << 30;

}  // namespace

// ---- DimeColorReader ----

int DimeColorReader::next_colour(char** string, unsigned* base_id, uint32_t* packed, int64_t* location) {
    // A missing reader behaves like an empty one. Otherwise the loop goes on until a text is a
    // colour or the source reports its end (0) or an error (negative), so a run of unknown names
    // never ends the input early.
    if (!reader_) return 0;
    for (;;) {
        char* text = nullptr;
        unsigned info = 0;
        const int rc = reader_->next(&text, &info, location);
        if (rc <= 0) {
            lat_.free_all();
            return rc;
        }
        uint32_t c = 0;
        try {
            c = dime_color_lookup(text, dictionary_, space_);
        } catch (const AceException&) {
            AceReporter::printf(rep_, "%s is not a known color name, skipping.\n", text ? text : "");
            continue;
        }
        // The point text of the previous call is freed here, so a caller may use it only until it
        // asks for the next colour.
        lat_.free_all();
        // Both components are single bytes, so the longest text, "255,255", needs 8 bytes with its
        // terminator.
        char* point = static_cast<char*>(lat_.malloc(22));
        std::snprintf(point, 22, "%d,%d", dime_color_c1(c), dime_color_c2(c));
        *string = point;
        *base_id = info;
        *packed = (c & 0xFFFFFF00u) | 0xFFu;
        return 1;
    }
}

int DimeColorReader::next(char** string, unsigned* info, int64_t* location) {
    uint32_t packed = 0;
    return next_colour(string, info, &packed, location);
}

// ---- DimeColorTree ----

int DimeColorTree::clean() {
    quadTree.clear();
    delete histIndex;
    delete quadHandle;
    delete infoHandle;
    // The null pointers let clean() run again, as it does in the destructor after an explicit
    // call.
    histIndex = quadHandle = infoHandle = nullptr;
    return 0;
}

int DimeColorTree::make(DimeColorReader* reader, AceReporter* rep) {
    if (!reader) return ACE_FAILED("reader", 0);
    // Runs after the null check, so a call without a reader leaves an existing tree as it was.
    clean();
    AceReporter::printf(rep, "Building Color Tree\n");
    AceReporter::ptotal(rep, -100000, "Reading coordinates");
    AceBulk pool(100000);
    // The ordered map matters: its ascending keys become the colour numbers. The key drops the low
    // byte, so the tag plays no part in telling colours apart.
    std::map<uint32_t, AceBulk::List*> colours;  // 24-bit colour -> (packed, base id) pairs
    char* point = nullptr;
    unsigned base = 0;
    uint32_t packed = 0;
    // Goes up whenever the base id changes and serves only the progress display.
    long long records = 1;
    unsigned previous = 0, largest = 0;
    bool any = false;
    int rc;
    while ((rc = reader->next_colour(&point, &base, &packed, nullptr)) > 0) {
        // The id must be bounded before it is used, because perRecord below gets one entry for
        // every id up to the largest.
        if (base >= kMaxBaseId) return ACE_FAILED("base_id < kMaxBaseId", base);
        AceBulk::List** list = &colours[packed >> 8];
        // Colour first, then base id: the loops here and in recall() step by two and take the even
        // position as the colour and the odd one as the id.
        pool.append(list, packed);
        pool.append(list, base);
        if (base != previous) records++;
        previous = base;
        if (base > largest) largest = base;
        any = true;
        if (AceReporter::ppset(rep, records, "") < 0) return ACE_FAILED("rep->ppset(num_records)", -1);
    }
    if (rc < 0) return ACE_FAILED("reader->next(&string, &info, &location)", rc);
    AceReporter::pstop(rep, nullptr);

    const unsigned n = static_cast<unsigned>(colours.size());
    // The position in this vector is the colour number. With 0x102030 and 0x102040 as the only
    // colours, they get 0 and 1.
    std::vector<AceBulk::List*> byNumber;
    byNumber.reserve(n);
    for (auto& c : colours) byNumber.push_back(c.second);
    // This map has to be built first, since the next loop reads the groups back through it by
    // colour number. With no colours it stays allocated but unbuilt.
    infoHandle = new AceIdMap;
    if (n > 0 && infoHandle->build(n, byNumber.data(), rep) < 0) return ACE_FAILED("infoHandle->build()", -1);

    std::map<std::string, AceBulk::List*> points;  // "c1,c2" -> colour numbers
    // The flag tells a field without colours, which needs no lists, from one whose only base id is
    // 0, which needs one.
    std::vector<AceBulk::List*> perRecord(any ? largest + 1 : 0, nullptr);
    int maxC1 = 0, maxC2 = 0;
    for (unsigned t = 0; t < n; t++) {
        const AceIdValues v = infoHandle->get_values(t);
        if (v.count < 2) continue;
        // All pairs of a group share the same 24-bit colour, so the first one is enough to place
        // the point.
        const uint32_t first = v.values[0];
        if (dime_color_c1(first) > maxC1) maxC1 = dime_color_c1(first);
        if (dime_color_c2(first) > maxC2) maxC2 = dime_color_c2(first);
        char key[22];
        std::snprintf(key, sizeof key, "%d,%d", dime_color_c1(first), dime_color_c2(first));
        // Colours that differ only in the third component meet at one point: 0x102030 and 0x102040
        // both add their number to "16,32".
        pool.append(&points[key], t);
        // The shift cannot overflow: there are at most 2^24 distinct 24-bit colours, so the
        // highest number still fits above the low byte.
        for (unsigned k = 0; k + 1 < v.count; k += 2)
            pool.append(&perRecord[v.values[k + 1]], (t << 8) | 0xFFu);
    }
    // Every base id up to the largest gets its (possibly empty) list.
    histIndex = new AceIdMap;
    if (!perRecord.empty() &&
        histIndex->build(static_cast<unsigned>(perRecord.size()), perRecord.data(), rep) < 0)
        return ACE_FAILED("histIndex->build()", -1);

    // The depth follows the largest component in use and is never below 1, even when the only
    // colour is black and both maxima are 0.
    int levels = quad_levels(DimeCoord{maxC1, maxC2});
    if (levels < 1) levels = 1;
    std::vector<int64_t> codes;
    std::vector<void*> lists;
    for (auto& p : points) {
        const DimeCoord c = coord_from_text(p.first.c_str());
        // All codes need the same number of levels, or they could not be compared in the sort
        // below.
        codes.push_back(quad_code(c, levels));
        lists.push_back(p.second);
    }
    const int64_t numPoints = static_cast<int64_t>(codes.size());
    // The map held the points in text order, where "10,0" precedes "9,0". The lists are sorted
    // along with the codes, so that entry i of both still describes the same point.
    if (numPoints > 0) sort_cell_codes(codes.data(), lists.data(), numPoints);
    quadHandle = new AceIdMap;
    if (numPoints > 0) {
        std::vector<AceBulk::List*> ordered(lists.size());
        for (size_t i = 0; i < lists.size(); i++) ordered[i] = static_cast<AceBulk::List*>(lists[i]);
        if (quadHandle->build(static_cast<unsigned>(numPoints), ordered.data(), rep) < 0)
            return ACE_FAILED("quadHandle->build()", -1);
        // Built from the same sorted codes as quadHandle, so that a leaf position is also the key
        // of its colour numbers.
        if (quadTree.make(codes.data(), static_cast<int>(numPoints)) < 0)
            return ACE_FAILED("quadTree.make(codes, num_points)", -1);
    }
    return static_cast<int>(numPoints);
}

int DimeColorTree::recall(TeraResult* result, uint32_t qcolor, double sigma, int hit_radius,
                          int lum_weight) const {
    if (!result) return ACE_FAILED("result", 0);
    if (!quadHandle || !infoHandle || quadTree.numLeaves == 0) return 0;
    const DimeCoord q{dime_color_c1(qcolor), dime_color_c2(qcolor)};
    // The tree search fills a result of its own with the same settings, because its candidates are
    // points and must not appear among the caller's records.
    std::unique_ptr<TeraResult> near(TeraResult::copy_settings(result->query_text, result));
    quadTree.find(near.get(), rect_from_points(q, q), sigma, hit_radius, zeroCord, unitCord);
    for (const TeraCandGroup* g = near->groups; g; g = g->next)
        for (const TeraCand* c = g->head; c; c = c->next) {
            // Here a candidate without infos carries the point id in count, and that id is the key
            // into quadHandle.
            if (c->infos || c->count < 0) continue;
            const AceIdValues nums = quadHandle->get_values(static_cast<unsigned>(c->count));
            for (unsigned i = 0; i < nums.count; i++) {
                const AceIdValues pairs = infoHandle->get_values(nums.values[i]);
                for (unsigned k = 0; k + 1 < pairs.count; k += 2) {
                    const uint32_t colour = pairs.values[k];
                    // Rated anew from the full colour: the tree knows only two components, so
                    // colours at one point can still differ in the third.
                    const int quality =
                        dime_color_quality(qcolor, colour, space, lum_weight, sigma, hit_radius);
                    if (!result->accept_quality(quality)) continue;
                    TeraCand* cand = new TeraCand();
                    // The text is made in the arena of the caller's result, since near is gone
                    // when this function returns.
                    TeraCand::init_single(cand, pairs.values[k + 1],
                                          dime_color_text(colour, space, &result->arena));
                    result->add(quality, cand);
                }
            }
        }
    return 0;
}

int DimeColorTree::save(AceFile* file) const {
    if (!file) return ACE_FAILED("file", 0);
    // Presence bits come from the maps actually held.
    const int flags = (infoHandle ? 1 : 0) | (quadHandle ? 2 : 0) | (histIndex ? 4 : 0);
    file->put_magic(MAGIC);
    file->put_int(flags);
    file->put_int(space);
    file->put_int(count);
    if (quadTree.save(file) < 0) return ACE_FAILED("quadTree.save(file)", -1);
    // The maps follow in the order of their bits, which is the order in which read_checked()
    // expects them. With all three held, flags is 7.
    if (infoHandle && infoHandle->save(file) < 0) return ACE_FAILED("infoHandle->save(file)", -1);
    if (quadHandle && quadHandle->save(file) < 0) return ACE_FAILED("quadHandle->save(file)", -1);
    if (histIndex && histIndex->save(file) < 0) return ACE_FAILED("histIndex->save(file)", -1);
    return 0;
}

int DimeColorTree::read(AceFile* file) {
    if (!file) return ACE_FAILED("file", 0);
    clean();
    int rc;
    try {
        // Both ways of failing, a negative code and an exception, end in the clean() below, so no
        // half-read tree stays behind.
        rc = read_checked(file);
    } catch (const AceException& e) {
        e.print(AceReporter::follow_default());
        rc = ACE_FAILED("colTree.read(file)", -1);
    }
    if (rc < 0) clean();
    return rc;
}

int DimeColorTree::read_checked(AceFile* file) {
    AceBoundedReader in(file);
    if (!in.fits_at(1, 4, 4) || file->get_magic(MAGIC) != 0)
        return ACE_FAILED("file->get_magic(\"CTRE1\")", -1);
    // Kept in locals until everything has been read, so a failed read does not change space or
    // count.
    int32_t flags = 0, sp = 0, cnt = 0;
    if (!in.get_int(&flags) || !in.get_int(&sp) || !in.get_int(&cnt))
        return ACE_FAILED("file->get_int()", -1);
    if (quadTree.read(file) < 0) return ACE_FAILED("quadTree.read(file)", -1);
    AceIdMap** maps[] = {&infoHandle, &quadHandle, &histIndex};
    const char* names[] = {"infoHandle->read(file)", "quadHandle->read(file)", "histIndex->read(file)"};
    for (int i = 0; i < 3; i++) {
        // A map whose bit is not set stays null, and recall() finds nothing if one it needs is
        // absent.
        if (!(flags & (1 << i))) continue;
        *maps[i] = new AceIdMap;
        // The map already belongs to the tree at this point, so clean() in read() frees it if its
        // own read fails.
        if ((*maps[i])->read(file) < 0) return ACE_FAILED(names[i], -1);
    }
    // Every point of the tree has its colour numbers.
    if (quadTree.numLeaves > 0 &&
        (!quadHandle || quadHandle->numKeys < static_cast<unsigned>(quadTree.numLeaves)))
        return ACE_FAILED("quadHandle covers the points", quadTree.numLeaves);
    space = sp;
    count = cnt;
    return 0;
}
