// The switch strategy: classification, build, stored form, recall with the
// pattern index, detection, compare queries and instant update.
#include "dime/strategy/switch_strategy.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/magic.h"
#include "ace/core/reporter.h"
#include "ace/core/string_list.h"
#include "ace/core/thread.h"
#include "ace/core/time_analysis.h"
#include "ace/core/tracer.h"
#include "ace/io/file.h"
#include "ace/io/input.h"
#include "dast/method/dast_magic_constructor.h"
#include "dime/strategy/side_file.h"
#include "tera/compare/eval.h"
#include "tera/edit/edit.h"
#include "tera/list/reader.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"
#include "tera/text/map.h"
#include "tera/transform/transform.h"

namespace {

// One node per base class, so that the strategy can be produced from its magic as a method and as
// a detector.
MagicConstructor<DastBaseMethod>::Node switchMethodNode(dime_new<DimeSwitchStrategy, DastBaseMethod>);
MagicConstructor<DastDetectorInterface>::Node switchDetectorNode(
    dime_new<DimeSwitchStrategy, DastDetectorInterface>);

// The mask with the lowest n bits set, for example 7 for n = 3. The case of 32 is apart because
// shifting a 32-bit value by 32 is undefined in C++.
uint32_t all_bits(int n) {
    return n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1u;
}

// The work item of one part of the parallel recall.
struct SubScanWorker {
    // Points into the query string held by scan, which stays unchanged until the parallel call has
    // returned.
    const char* query = nullptr;
    const DimeSwitchStrategy* strategy = nullptr;
    int mode = 0;
    uint32_t mask = 0;
};

}  // namespace

// ---- SwitchQuery ----

SwitchQuery::SwitchQuery(int count, TeraQuery** subQueries, TeraTransform* const* trans, uint32_t m)
    : DimeSubQueries(count),
      transforms(trans),
      mask(m) {
    // Without an array the queries stay unset; scan and eval pass null here and add them one at a
    // time with set_sub_query.
    if (subQueries)
        for (int i = 0; i < n; i++) subs[i] = subQueries[i];
}

// The rating is the best one among the sub-queries chosen by the mask, or 0 if none applies. With
// mask 5 sub-queries 0 and 2 are asked. The bias that scan adds to a record's quality has no part
// in it.
int SwitchQuery::eval(const char* s) {
    int best = 0;
    AceAttach tmp;
    for (int i = 0; i < n; i++) {
        if (!(mask & (1u << i)) || !subs[i]) continue;
        const int q = dime_rate_alternative(subs[i], transforms ? transforms[i] : nullptr, s, &tmp);
        if (q > best) best = q;
    }
    return best;
}

// ---- Construction ----

DimeSwitchStrategy::DimeSwitchStrategy() : classTable(std::make_unique<AceBigTree<int64_t>>()) {
    // With these defaults sub_index sends a class value below 255 to sub-method 0 and a value from
    // 255 up to the last one.
    for (int& t : thresholds) t = 255;
}

// Takes over the sub-methods, the transformations and classFunc, whether it succeeds or not; the
// map and the two strings are copied and stay with the caller.
DimeSwitchStrategy* DimeSwitchStrategy::create(int count, DastBaseMethod** subs, const int* th,
                                               TeraTransform** trans, const char* classFile,
                                               TeraTransform* classFunc, bool useBias, const TeraMap* map,
                                               const char* aliases) {
    // The sub-method masks are 32 bits wide.
    if (count < 0 || count > MAX_SUB_METHODS || (count > 0 && !subs)) {
        ace_check_failed(__FILE__, __LINE__, "num_methods <= 32", count, -1);
        // The refusal frees what was handed over, so the caller has the same duty in both
        // outcomes. The pointer arrays themselves are not freed.
        for (int i = 0; subs && i < count; i++) delete subs[i];
        for (int i = 0; trans && i < count; i++) delete trans[i];
        delete classFunc;
        return nullptr;
    }
    DimeSwitchStrategy* s = new DimeSwitchStrategy;
    s->n = count;
    for (int i = 0; i < count; i++) {
        s->subMethods[i] = subs[i];
        s->thresholds[i] = th ? th[i] : 255;
        s->strTransforms[i] = trans ? trans[i] : nullptr;
    }
    if (useBias) s->flags |= FLAG_BIAS;
    // The flag depends on the array being given, not on its entries, so single transformations may
    // be null.
    if (trans) s->flags |= FLAG_TRANSFORMS;
    if (map) {
        s->patternMap = new TeraMap(map);
        s->flags |= FLAG_PATTERN_MAP;
    }
    s->classificationFile = classFile ? s->lat.strdup(classFile, -1) : nullptr;
    s->classificationFunc = classFunc;
    s->patternAliases = aliases ? s->lat.strdup(aliases, -1) : nullptr;
    return s;
}

DimeSwitchStrategy::~DimeSwitchStrategy() {
    free_parts();
}

// Frees the owned parts and leaves the object fit for another read; both the destructor and clean
// use it. Pointers are set to null after each delete, so a second call does no harm. The count n
// and the thresholds stay.
void DimeSwitchStrategy::free_parts() {
    // Goes first because the extension was created with patternMap, which is deleted further down.
    instExt.reset();
    instantEnabled = false;
    for (int i = 0; i < MAX_SUB_METHODS; i++) {
        delete subMethods[i];
        subMethods[i] = nullptr;
        delete strTransforms[i];
        strTransforms[i] = nullptr;
    }
    classTable = std::make_unique<AceBigTree<int64_t>>();
    delete classificationFunc;
    classificationFunc = nullptr;
    delete patternMap;
    patternMap = nullptr;
    delete patternIndex;
    patternIndex = nullptr;
    // These strings and the bias bytes were obtained through lat, so they are dropped by clearing
    // the pointers, not by delete, before lat is emptied.
    classificationFile = nullptr;
    patternAliases = nullptr;
    biasArray = nullptr;
    biasSize = 0;
    lat.free_all();
}

int DimeSwitchStrategy::clean() {
    free_parts();
    // The index is gone, and save and pattern_recall go by this flag to tell whether there is one.
    flags &= ~FLAG_PATTERN_INDEX;
    return 0;
}

int DimeSwitchStrategy::configure_recall_options(const char* options) {
    return recallOpts.configure(options, AceReporter::follow_default());
}

int DimeSwitchStrategy::reconfigure(const DastBaseMethod* other) {
    // A missing method or one of another type is no error: nothing changes and the result is 0.
    if (!other || other->magic() != magic()) return 0;
    const DimeSwitchStrategy* src = dynamic_cast<const DimeSwitchStrategy*>(other);
    if (!src) return ACE_FAILED("src = dynamic_cast<const DimeSwitchStrategy*> (method)", 0);
    // Sub-methods are paired by position, which makes sense only when both strategies have the
    // same number of them.
    if (src->n == n)
        for (int i = 0; i < n; i++)
            if (subMethods[i] && src->subMethods[i]) subMethods[i]->reconfigure(src->subMethods[i]);
    flags = src->flags;
    recallOpts.copy(src->recallOpts);
    return 0;
}

// ---- Classification ----

int64_t DimeSwitchStrategy::table_value(const char* s) {
    // A text missing from the table has class 0, the same as one listed with 0; null is looked up
    // as the empty string.
    const int64_t* v = classTable->find(s ? s : "");
    return v ? *v : 0;
}

// The function has the last word: with both a file and a function its value replaces the one from
// the table. With neither the class is 0. Build and instant update both classify through here, so
// a text gets the same class in each.
int64_t DimeSwitchStrategy::class_value(const char* s) {
    int64_t v = 0;
    if (classificationFile) v = table_value(s);
    if (classificationFunc) v = classificationFunc->eval(s ? s : "");
    return v;
}

// Each threshold is the lowest class value of its sub-method, in ascending order. With thresholds
// 0, 10 and 20 the value 9 gives 0, 10 gives 1 and 25 gives 2. Values below the first threshold
// also go to sub-method 0.
int DimeSwitchStrategy::sub_index(int64_t v) const {
    if (n <= 1 || v < thresholds[0] || v < thresholds[1]) return 0;
    for (int i = 1; i < n; i++)
        if (thresholds[i] <= v && (i == n - 1 || v < thresholds[i + 1])) return i;
    return n - 1;
}

const char* DimeSwitchStrategy::sub_text(int i, const char* s, AceAttach* arena) const {
    // Build, recall and instant update all pass their text through here, so entries and queries
    // are transformed alike. Only the first alternative is used. The result may be s itself or lie
    // in arena, so both must outlive its use.
    if (!(flags & FLAG_TRANSFORMS)) return s;
    return dime_first_alternative(strTransforms[i], s, arena);
}

// ---- Build ----

int DimeSwitchStrategy::make(TeraReader* reader, int field_type, AceReporter* rep, const char* filename) {
    // Splits the values into one text file per sub-method, gathers the bias bytes and the pattern
    // masks in the same pass, then builds the pattern index and at last the sub-methods. Returns
    // the sum of the sub-methods' counts, or a negative code.
    if (!reader) return ACE_FAILED("reader", 0);
    if (!filename) return ACE_FAILED("filename", 0);
    // Warnings need a target even without a reporter, so they go to out; progress goes to rep,
    // which may be null.
    AceReporter* out = rep ? rep : AceReporter::follow_default();
    AceReporter::ptotal(rep, 100, "");
    if (!classificationFile && !classificationFunc)
        AceReporter::warning(out, "%s",
                             "No classification file or function given. All entries will be places in the "
                             "first sub-method.\n");
    // 2. The classification table.
    AceReporter::psect(rep, 10, "Reading Classification File");
    if (classificationFile) {
        // Opening or reading the file can throw, so the whole table is read inside the block and
        // an exception ends the build with -1.
        try {
            AceFileInput input(classificationFile, 100000, 1);
            TeraStandardReader classes(&input, 10);
            char* s = nullptr;
            unsigned value = 0;
            int rc;
            // The number of each entry is the class and its text the key. A positive return means
            // an entry, 0 the end and a negative one an error, which is checked after the loop.
            while ((rc = classes.next(&s, &value, nullptr)) > 0) {
                if (!s || !*s) continue;
                int64_t* slot = classTable->insert(s);
                // A slot other than 0 was filled by an earlier entry. The build goes on after the
                // warning, and the last class given wins.
                if (*slot != 0)
                    AceReporter::warning(out, "Classification for %s specified multiple times\n", s);
                *slot = value;
            }
            if (rc < 0) return ACE_FAILED("classification_reader.next()", rc);
        } catch (const AceException& e) {
            e.print(out);
            return ACE_FAILED("AceFileInput input(classification_file, 100000, 1)", -1);
        }
    }
    AceReporter::pstop(rep, "Reading Classification File");
    // 3. The sub-methods' text lists.
    AceReporter::psect(rep, 15, "Preparing for writing of files");
    // Lives until the end of make, because step 9 reads the files back by the names kept here.
    DimeSubLists lists(n, filename);
    for (int i = 0; i < n; i++)
        if (!lists.open(i, out)) return -1;
    AceReporter::pstop(rep, "Preparing for writing of files");
    // 4.-5. One pass over the values.
    std::vector<std::pair<unsigned, uint8_t>> biasQueue;
    // The bytes wait in a queue, as the size of the array is known only when the highest info has
    // been seen.
    if (flags & FLAG_BIAS) biasQueue.reserve(1000);
    int64_t maxInfo = -1;
    AceBigTree<int64_t> patterns;
    AceReporter::psect(rep, 45, "Writing tera files");
    const int written = lists.write_entries(reader, out, [&](char* s, unsigned info) {
        const int64_t v = class_value(s);
        if (flags & FLAG_BIAS) {
            // Counts values without a bias too, so the array reaches up to the highest info of the
            // build and scan can tell built records from instant ones.
            if (int64_t(info) > maxInfo) maxInfo = info;
            if (const uint8_t b = bias_byte(v)) biasQueue.emplace_back(info, b);
        }
        const int i = sub_index(v);
        AceAttach tmp;
        if (n > 0) tera_write_entry(lists.files[i], info, sub_text(i, s, &tmp));
        if (patternMap && s) {
            // The pattern is made from the original text, not from the transformed one. Its mask
            // collects a bit for each sub-method that holds such a value: found in sub-methods 0
            // and 2 it becomes 1 | 4 = 5.
            char* pattern = patternMap->normalize(s, 1, &tmp);
            if (pattern) *patterns.insert(pattern) |= int64_t(1) << i;
        }
    });
    if (written < 0) return written;
    AceReporter::pstop(rep, "Writing tera files");
    AceReporter::psect(rep, 50, "Closing files");
    // The files must be closed before the sub-methods are built from them, or buffered entries
    // could be missing.
    lists.close();
    AceReporter::pstop(rep, "Closing files");
    // 7. The bias array, sized in 64 bits: an info of 2^31 or more is refused.
    AceReporter::psect(rep, 55, "Generating bias array");
    biasArray = nullptr;
    biasSize = 0;
    if (flags & FLAG_BIAS) {
        const int64_t size = maxInfo + 1;
        if (size >= MAX_BIAS_SIZE) return ACE_FAILED("bias_size = max_info + 1 < 2^31", size);
        if (size > 0) {
            // Zeroed memory, since 0 means no bias and the queue holds only the other values. The
            // bytes belong to lat.
            uint8_t* bytes = static_cast<uint8_t*>(lat.calloc(size));
            if (!bytes) return ACE_FAILED("bias_array = lat.calloc(bias_size)", size);
            for (const auto& [f, b] : biasQueue) bytes[f] = b;
            biasArray = bytes;
            biasSize = uint32_t(size);
        }
    }
    AceReporter::pstop(rep, "Generating bias array");
    // 8. The pattern index.
    if (patternMap) {
        AceReporter::psect(rep, 60, "Building pattern index");
        std::unique_ptr<TeraAliasFileReader> aliases;
        // Both sides of each alias get a pattern of their own, classified as if they were values,
        // so the index knows a sub-method for either wording.
        if (patternAliases) {
            aliases = std::make_unique<TeraAliasFileReader>(patternAliases);
            char* to = nullptr;
            char* alias = nullptr;
            int penalty = 0;
            int64_t location = 0;
            while (aliases->next_alias(&to, &alias, &penalty, &location) > 0) {
                if (!to || !*to || !alias || !*alias) {
                    AceReporter::warning(out, "Skipping line %lld of alias definition due to wrong format\n",
                                         static_cast<long long>(location));
                    // A malformed line costs only itself: the build goes on with the next one.
                    continue;
                }
                for (const char* text : {to, alias}) {
                    AceAttach tmp;
                    char* pattern = patternMap->normalize(text, 1, &tmp);
                    if (pattern) *patterns.insert(pattern) |= int64_t(1) << sub_index(class_value(text));
                }
            }
            // The loop above has used up the reader, and the index build below reads the same
            // aliases once more.
            aliases->rewind();
        }
        AceAttach tmp;
        const char* patternName = ace_set_extension(filename, "pattern.tera", &tmp);
        if (!patternName) patternName = filename;
        FILE* pf = dime_open_side_file(patternName);
        if (!pf) {
            AceReporter::printf(out, "Can't open %s\n", patternName);
            return -1;
        }
        try {
            // The mask is written in the place of the record number. The infos of the pattern
            // index are therefore sets of sub-methods, which pattern_recall joins with OR.
            patterns.for_each([&](const char* key, int64_t* mask) -> long long {
                if (*mask) tera_write_entry(pf, uint32_t(*mask), key);
                return 0;
            });
        } catch (const AceException& e) {
            std::fclose(pf);
            e.print(out);
            return ACE_FAILED("tera_write_entry(pattern_file, mask, pattern)", -1);
        }
        // Closed before the file is opened again for reading below, so that the buffered entries
        // are on disk.
        std::fclose(pf);
        delete patternIndex;
        patternIndex = new TeraEdit;
        // Stays cleared until the new index is complete, so a failure on the way leaves no flag
        // without an index.
        flags &= ~FLAG_PATTERN_INDEX;
        int rc = patternIndex->init(patternMap, nullptr);
        if (rc >= 0) {
            try {
                AceFileInput input(patternName, 1000, 1);
                TeraStandardReader patternReader(&input, 16);
                rc = patternIndex->make(&patternReader, patternMap, 2, 1000, 0, 0, rep, aliases.get());
            } catch (const AceException& e) {
                e.print(out);
                rc = -1;
            }
        }
        if (rc < 0) {
            delete patternIndex;
            patternIndex = nullptr;
            return ACE_FAILED(
                "patternIndex->make(&pattern_reader, patternMap, 2, 1000, 0, 0, rep, alias_reader)", rc);
        }
        flags |= FLAG_PATTERN_INDEX;
        AceReporter::pstop(rep, "Building pattern index");
    }
    // 9. The sub-methods.
    AceReporter::psect(rep, 100, "Building sub methods");
    AceReporter::ptotal(rep, n, "");
    int total = 0;
    for (int i = 0; i < n; i++) {
        AceReporter::psect(rep, i + 1, "Building sub method");
        // An empty slot counts as a failure, as its share of the values would not be searchable. A
        // failure stops the build at that sub-method.
        const int num = subMethods[i] ? subMethods[i]->make_from_file(lists.names[i].c_str(), field_type, rep) : -1;
        AceReporter::pstop(rep, "Building sub method");
        if (num < 0) return ACE_FAILED("num = subMethods[i]->make(tera_filenames[i], sub_options, rep)", num);
        total += num;
    }
    AceReporter::pstop(rep, "Building sub methods");
    return total;
}

// ---- Stored form ----

int DimeSwitchStrategy::save(AceFile* file) {
    if (!file) return ACE_FAILED("file", 0);
    // The flags come first because read uses them to decide which of the later parts to expect.
    // Any change of the order here has to be made in read as well.
    file->put_int(int32_t(flags));
    if (recallOpts.save(file) < 0) return ACE_FAILED("recallOpts.save(file)", -1);
    file->put_int(n);
    // An empty array is stored as size 0 without bytes, and read then skips it.
    const bool bias = (flags & FLAG_BIAS) && biasSize > 0;
    file->put_int(int32_t(bias ? biasSize : 0));
    if (n > 0) file->put_arr(int64_t(n) * 4, thresholds, 4);
    if (bias) file->put_arr(biasSize, biasArray, 1);
    file->put_string(classificationFile);
    // This byte tells read whether a stored function follows.
    file->put_char(classificationFunc ? 1 : 0);
    if (classificationFunc && classificationFunc->magic_save(file) < 0) {
        ACE_FAILED("classificationFunc->magic_save(file)", -1);
        return ACE_FAILED("classifyObject.save(file)", -1);
    }
    // The count precedes the pairs, as read_table has no end mark to look for.
    file->put_int(classTable->count_entries());
    classTable->for_each([&](const char* key, int64_t* value) -> long long {
        file->put_string(key);
        file->put_int64(*value);
        return 0;
    });
    if (flags & FLAG_TRANSFORMS) {
        if (dime_save_transforms(file, strTransforms, n) < 0) return -1;
    }
    file->scan_part("Pattern structures");
    if ((flags & FLAG_PATTERN_MAP) && patternMap && patternMap->save(file) < 0)
        return ACE_FAILED("patternMap->save(file)", -1);
    if ((flags & FLAG_PATTERN_INDEX) && patternIndex && patternIndex->save_with_magic(file) < 0)
        return ACE_FAILED("patternIndex->save(file)", -1);
    if (file->put_string(patternAliases) < 0) return ACE_FAILED("file->put_string(patternAliases)", -1);
    file->scan_part("Sub index");
    return dime_save_sub_methods(file, subMethods, n);
}

int DimeSwitchStrategy::read_table(AceFile* file) {
    const int32_t count = file->get_int();
    // Each entry needs at least a length and a 64-bit value.
    const int64_t left = file->get_size() - file->get_position();
    if (count < 0 || int64_t(count) * 12 > left) return ACE_FAILED("table_size <= bytes left / 12", count);
    for (int32_t k = 0; k < count; k++) {
        AceAttach tmp;
        char* key = file->get_string_attach(&tmp);
        const int64_t value = file->get_int64();
        *classTable->insert(key ? key : "") = value;
    }
    return 0;
}

int DimeSwitchStrategy::read(AceFile* file) {
    if (!file) return ACE_FAILED("file", 0);
    // Whatever the object held before is freed first. Parts read before a failure stay owned by
    // the object, and the next clean or the destructor frees them.
    clean();
    try {
        flags = uint32_t(file->get_int());
        if (recallOpts.read(file) < 0) return ACE_FAILED("recallOpts.read(file)", -1);
        const int32_t count = file->get_int();
        // Checked before n is set, since thresholds and the sub-method array have a fixed size.
        if (count < 0 || count > MAX_SUB_METHODS) return ACE_FAILED("num_methods <= 32", count);
        n = count;
        const uint32_t size = uint32_t(file->get_int());
        if (n > 0) {
            const int* th = static_cast<const int*>(file->get_arr_attach(int64_t(n) * 4, &lat, 4));
            // Copied into the object's own array, unlike the bias bytes below, which may stay in
            // the file.
            std::memcpy(thresholds, th, size_t(n) * 4);
        }
        if ((flags & FLAG_BIAS) && size > 0) {
            if (int64_t(size) >= MAX_BIAS_SIZE || int64_t(size) > file->get_size() - file->get_position())
                return ACE_FAILED("bias_size <= bytes left", size);
            // A mapped file's bytes are used in place.
            biasArray = static_cast<const uint8_t*>(file->get_arr_attach(size, &lat, 1));
            biasSize = size;
        }
        classificationFile = file->get_string_attach(&lat);
        if (file->get_char()) {
            // The function comes back through its own magic, so its concrete type need not be
            // known here.
            classificationFunc = TeraTransform::load(file);
            if (!classificationFunc) return ACE_FAILED("classificationFunc = TeraTransform::load(file)", -1);
        }
        if (read_table(file) < 0) return -1;
        if (flags & FLAG_TRANSFORMS) {
            if (dime_read_transforms(file, strTransforms, n) < 0) return -1;
        }
        if (flags & FLAG_PATTERN_MAP) {
            patternMap = new TeraMap;
            if (patternMap->read(file) < 0) return ACE_FAILED("patternMap->read(file)", -1);
        }
        if (flags & FLAG_PATTERN_INDEX) {
            patternIndex = new TeraEdit;
            if (patternIndex->read(file) < 0) {
                // Without the flag pattern_recall does not search the half-read index.
                flags &= ~FLAG_PATTERN_INDEX;
                return ACE_FAILED("patternIndex->read(file)", -1);
            }
        }
        patternAliases = file->get_string_attach(&lat);
        if (dime_read_sub_methods(file, subMethods, n, "subMethods[i] = MagicConstructor::produce(code)") < 0)
            return -1;
    } catch (const AceException& e) {
        // Exceptions thrown by the file calls above end here and become the usual -1.
        e.print(AceReporter::follow_default());
        return ACE_FAILED("switchStrategy.read(file)", -1);
    }
    return 0;
}

// ---- Recall ----

const DimeSwitchRecallOptions& DimeSwitchStrategy::options_of(int mode) const {
    // The modes detect0 to detect9 use the process-wide records and ignore this strategy's own
    // options; every other mode uses recallOpts.
    const DimeSwitchRecallOptions* record = dime_switch_detect_options(mode);
    return record ? *record : recallOpts;
}

uint32_t DimeSwitchStrategy::pattern_recall(const DimeSwitchRecallOptions& o, std::string* q,
                                            AceReporter* rep) {
    // Returns the sub-methods to ask as a bit mask and may shorten *q to the part a pattern
    // covers. Without an index nothing can be ruled out, so all are asked; a failed index recall
    // gives 0 and none is asked.
    if (!(flags & FLAG_PATTERN_INDEX) || !patternIndex) return all_bits(n);
    time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "%s", "Pattern index");
    const DimePrimaryRecallOptions& p = o.primaryOptions;
    TeraResult r(q->c_str(), p.min_value, p.num_cands, p.max_dist, nullptr);
    if (patternIndex->get_num_entries() > 0 &&
        patternIndex->recall(&r, o.pattern_mode, o.pattern_model, 0, 0, 2, 100, rep) < 0) {
        ACE_FAILED("patternIndex->recall(&result, mode, model, 0, 0, 2, 100, rep)", -1);
        return 0;
    }
    // Patterns added since the build are searched with the same limits and merged before the
    // sorting, so an instant pattern can be the best one. If this recall fails, the built patterns
    // still count.
    if (instantEnabled && instExt) {
        std::unique_ptr<TeraResult> inst(TeraResult::copy_settings(q->c_str(), &r));
        if (instExt->recall(inst.get(), o.pattern_mode, o.pattern_model, 2, 100, rep) >= 0)
            r.absorb(inst.get());
    }
    // The loop below relies on the best candidate coming first, because it may stop after one.
    r.high_first();
    const uint32_t all = all_bits(n);
    uint32_t mask = 0;
    for (const TeraCandGroup* g = r.best_group(); g; g = g->next) {
        for (const TeraCand* c = g->head; c; c = c->next) {
            const unsigned* infos = nullptr;
            const int k = c->get_infos(&infos);
            // The infos are masks, not record numbers: candidates with 1 and 4 together select
            // sub-methods 0 and 2.
            for (int j = 0; j < k; j++) mask |= infos[j];
            if (o.localize_pattern && patternMap) {
                // The part of the query that the best pattern covers.
                int from = -1, to = -1;
                if (patternMap->find_token_range(q->c_str(), dime_cand_text(c->string), &from, &to) > 0) {
                    AceAttach tmp;
                    char* inside = nullptr;
                    if (patternMap->localize(q->c_str(), from, to, &tmp, 0, nullptr, &inside, nullptr) >= 0 &&
                        inside)
                        *q = inside;
                }
            }
            // Both options end the search after the first candidate, even if others have the same
            // quality. For localize_pattern this also means that the query is cut at most once. A
            // full mask ends it too, as further patterns could add nothing.
            if (o.best_pattern_only || o.localize_pattern || (mask & all) == all) return mask & all;
        }
    }
    return mask & all;
}

int DimeSwitchStrategy::recall_threads() const {
    // Sub-methods or transformations that must stay on one thread keep the
    // recall serial.
    if (!thread_safe()) return 1;
    // The number comes from a trace setting, so it can be changed without touching the strategy.
    return ACE_TRACE("NUM_THREADS_SWITCH_RECALL");
}

// Chooses the sub-methods by the pattern recall, asks them in parallel and merges their candidates
// into one new result owned by the caller. When no sub-method is chosen, as in mode EMPTY, the
// result is empty but still carries a query.
TeraResult* DimeSwitchStrategy::scan(int mode, const char* query, AceReporter* rep) {
    time_analysis_open("SWITCH_RECALL", 0, ACE_TA_WALL, 1);
    AceTimeSectionEnd section(1);
    const DimeSwitchRecallOptions& o = options_of(mode);
    std::string q = query ? query : "";
    const uint32_t mask = mode == DastOptions::EMPTY ? 0 : pattern_recall(o, &q, rep);
    // Must follow options_of and the pattern recall, which need the mode of the caller. The modes
    // detect0 to detect9 are passed on to the sub-methods as they are.
    if (mode == DastOptions::DETECT) mode = o.sub_mode;
    TeraResult* results[MAX_SUB_METHODS] = {};
    if (mask != 0 && n > 0) {
        time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "%s", "Main recalls");
        const char* text = q.c_str();
        const int callMode = mode;
        try {
            // Each task writes only its own slot of results, so the slots need no lock.
            AceParallel<DastBaseMethod*, TeraResult*, SubScanWorker>::map(
                subMethods, results, n,
                [&](SubScanWorker& w) {
                    w.query = text;
                    w.strategy = this;
                    w.mode = callMode;
                    w.mask = mask;
                },
                nullptr,
                [](DastBaseMethod*& sub, TeraResult*& out, SubScanWorker& w, int64_t i) {
                    out = nullptr;
                    if (!(w.mask & (1u << i)) || w.mode == DastOptions::EMPTY || !sub) return;
                    AceAttach tmp;
                    const char* subQuery = w.strategy->sub_text(int(i), w.query, &tmp);
                    // The workers get the null reporter instead of rep, so they do not report into
                    // it from several threads.
                    TeraScanGraph* g = sub->lookup(subQuery, w.mode, AceReporter::null());
                    if (!g) return;
                    // The result is detached first, as releasing the graph would otherwise take it
                    // along.
                    if (g->num_nodes > 0 && g->nodes[0].edges) out = g->nodes[0].edges->detach_result();
                    TeraScanGraph::release(g);
                },
                recall_threads(), nullptr);
        } catch (const std::exception&) {
            // The failure is reported and the recall goes on with the results that are already
            // there.
            ACE_FAILED("AceParallel::map(subMethods, results, n)", -1);
        }
    }
    // The combined limits are the loosest of the parts: with minimum qualities 100 and 150 and 10
    // and 50 wanted candidates they become 100 and 50. Results that are missing do not count.
    int minValue = 255, limit = 1;
    bool artificial = false;
    for (int i = 0; i < n; i++)
        if (results[i]) {
            if (results[i]->min_value < minValue) minValue = results[i]->min_value;
            if (results[i]->num_cands_wanted > limit) limit = results[i]->num_cands_wanted;
            if (results[i]->flags & TeraResult::FLAG_ARTIFICIAL) artificial = true;
        }
    TeraResult* combined = new TeraResult(q.c_str(), minValue, limit, 255, nullptr);
    if (artificial) combined->flags |= TeraResult::FLAG_ARTIFICIAL;
    // Starts without sub-queries; the loop below adds those of the results that exist, and
    // SwitchQuery::eval skips the gaps.
    SwitchQuery* sq = new SwitchQuery(n, nullptr, strTransforms, mask);
    combined->set_query(sq, true);
    if (mask != 0) {
        time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "%s", "Combine results");
        const bool instantBias = instantEnabled && instExt;
        for (int i = 0; i < n; i++) {
            TeraResult* r = results[i];
            if (!(mask & (1u << i)) || !r) continue;
            // The candidates' texts may lie in the arena of r. The combined result takes it over,
            // so they survive the deletion of r at the end.
            combined->adopt_arena(r);
            // Retained because r gives up its own hold on the query when it is deleted.
            if (r->query) sq->set_sub_query(i, r->query->retain());
            for (const TeraCandGroup* g = r->groups; g; g = g->next) {
                for (const TeraCand* c = g->head; c; c = c->next) {
                    const unsigned* infos = nullptr;
                    const int k = c->get_infos(&infos);
                    // A candidate without infos is dropped, since the bias below is looked up by
                    // the first one.
                    if (k <= 0) continue;
                    int quality = g->quality;
                    if (flags & FLAG_BIAS) {
                        int b = 0;
                        // The first info stands for the whole candidate. With a biasSize of 100,
                        // info 99 is read from the array and info 100 from the instant extension
                        // if that is enabled; otherwise there is no bias.
                        if (infos[0] < biasSize)
                            b = biasArray[infos[0]];
                        else if (instantBias)
                            b = instExt->get_bias(infos[0]);
                        if (b) quality = biased(quality, b);
                    }
                    // Tested after the bias, which may have moved the quality across the limit.
                    if (!combined->accept_quality(quality)) continue;
                    const char* s = dime_cand_text(c->string);
                    combined->add(quality, TeraCand::create(s, k, const_cast<unsigned*>(infos)));
                    if (i > 0) sq->add_string(s, i);
                }
            }
        }
    }
    for (TeraResult* r : results) delete r;
    return combined;
}

TeraScanGraph* DimeSwitchStrategy::lookup(const char* query, int mode, AceReporter* rep) {
    // These two modes skip the pattern recall and the transformations: each sub-method present
    // gets the query as it is and the graphs are merged. A sub-method without a graph is passed
    // over; only when none delivers one is it a failure.
    if (mode == DastOptions::FS_DETECT || mode == DastOptions::FS_COMPLETE) {
        time_analysis_open("SWITCH_STRATEGY_DETECT", 0, ACE_TA_WALL, 1);
        AceTimeSectionEnd section(1);
        TeraScanGraph* graph = nullptr;
        for (int i = 0; i < n; i++) {
            TeraScanGraph* g = subMethods[i] ? subMethods[i]->lookup(query, mode, rep) : nullptr;
            if (!g) continue;
            if (!graph)
                graph = g;
            else
                graph->merge_positions(g);
        }
        if (!graph)
            return static_cast<TeraScanGraph*>(
                ace_check_failed_ptr(__FILE__, __LINE__, "graph = detect(mode, query, rep)", 0, nullptr));
        return graph;
    }
    return DIME_RESULT_GRAPH(scan(mode, query, rep), query, "result = scan(mode, query, rep)", nullptr);
}

// Picks the sub-methods by the same pattern recall as scan, so a text is rated against the ones a
// recall would ask.
TeraQuery* DimeSwitchStrategy::eval(int mode, const char* query, AceReporter* rep) {
    const DimeSwitchRecallOptions& o = options_of(mode);
    std::string q = query ? query : "";
    const uint32_t mask = pattern_recall(o, &q, rep);
    SwitchQuery* sq = new SwitchQuery(n, nullptr, strTransforms, mask);
    for (int i = 0; i < n; i++)
        if ((mask & (1u << i)) && subMethods[i])
            sq->set_sub_query(i, subMethods[i]->eval(o.sub_mode, q.c_str(), rep));
    return sq;
}

// The record number does not tell which sub-method holds the record, so they are asked in turn and
// the first answer counts. Null means that none knows it.
const char* DimeSwitchStrategy::show(unsigned base_id, AceAttach* arena) {
    for (int i = 0; i < n; i++)
        if (const char* s = subMethods[i] ? subMethods[i]->show(base_id, arena) : nullptr) return s;
    return nullptr;
}

// The first map that a sub-method offers wins; the pattern map, which may be null, is the last
// resort.
const TeraMap* DimeSwitchStrategy::get_tera_map() const {
    for (int i = 0; i < n; i++)
        if (const TeraMap* m = subMethods[i] ? subMethods[i]->get_tera_map() : nullptr) return m;
    return patternMap;
}

// One part tied to a single thread is enough for false, and recall_threads then keeps scan serial.
bool DimeSwitchStrategy::thread_safe() const {
    if (classificationFunc && !classificationFunc->is_thread_safe()) return false;
    for (int i = 0; i < n; i++) {
        if (strTransforms[i] && !strTransforms[i]->is_thread_safe()) return false;
        if (subMethods[i] && !subMethods[i]->thread_safe()) return false;
    }
    return true;
}

int DimeSwitchStrategy::set_from_limit(unsigned base_id) {
    for (int i = 0; i < n; i++)
        if (subMethods[i]) subMethods[i]->set_from_limit(base_id);
    return 0;
}

// ---- Instant update ----

bool DimeSwitchStrategy::has_instant_ext() {
    // An empty slot counts as a sub-method without the ability. The instant methods below use the
    // pointers unchecked, so this answer should be asked for first.
    for (int i = 0; i < n; i++)
        if (!subMethods[i] || !subMethods[i]->has_instant_ext()) return false;
    return true;
}

int DimeSwitchStrategy::instant_extend(AceFileMapMem* mem, unsigned first_base_id, int field_type) {
    if (!mem) return ACE_FAILED("mem", 0);
    // The sub-methods take their share of mem before the strategy's own extension does; creating
    // and loading keep to the same order. A failure returns before instExt is replaced.
    for (int i = 0; i < n; i++)
        if (subMethods[i]->instant_extend(mem, first_base_id, field_type) < 0)
            return ACE_FAILED("subMethods[i]->instant_extend(mem, first_base_id, options)", i);
    instExt = std::make_unique<DimeSwitchStrategyExtension>(mem, patternMap, patternIndex != nullptr,
                                                            first_base_id, (flags & FLAG_BIAS) != 0);
    return 0;
}

// Expects instant_extend to have run, which prepares the extensions that are created here.
void DimeSwitchStrategy::instant_ext_create() {
    for (int i = 0; i < n; i++) subMethods[i]->instant_ext_create();
    if (instExt) instExt->create();
}

int DimeSwitchStrategy::instant_ext_load() {
    for (int i = 0; i < n; i++)
        if (subMethods[i]->instant_ext_load() < 0) return ACE_FAILED("subMethods[i]->instant_ext_load()", i);
    // Without instant_extend there is nothing to load the strategy's own part into, so that is an
    // error, whereas instant_ext_create merely skips it.
    if (!instExt) return ACE_FAILED("instExt", 0);
    if (instExt->load() < 0) return ACE_FAILED("instExt->load()", -1);
    return 0;
}

int DimeSwitchStrategy::set_instant_enabled(bool value) {
    // A refusal returns here, before any sub-method has been switched.
    if (dime_switch_instant(value, instExt != nullptr, &instantEnabled, "Switch strategy has no instant extension.\n", DimeNotice::WARNING) < 0) return -1;
    for (int i = 0; i < n; i++)
        if (subMethods[i]->set_instant_enabled(value) < 0)
            return ACE_FAILED("subMethods[i]->set_instant_enabled(value)", i);
    return 0;
}

int DimeSwitchStrategy::add_instant_item(unsigned base_id, const char* text, AceReporter* rep) {
    if (!instExt) return ACE_FAILED("instExt", 0);
    // With no sub-methods there is no place for the value; the call still counts as done.
    if (n == 0) return static_cast<int>(base_id);
    // The same classification as in make, so a new value lands where a full build would have put
    // it.
    const int64_t v = class_value(text);
    const int i = sub_index(v);
    AceAttach tmp;
    // A value its sub-method cannot take is reported as not inserted.
    if (subMethods[i]->add_instant_item(base_id, sub_text(i, text, &tmp), rep) < 0)
        return ACE_FAILED("subMethods[i]->add_instant_item(base_id, text, rep)", i);
    if (patternIndex && text) {
        // Checks whether the built index already leads this text to sub-method i. The minimum of
        // 255 and the EXACT mode let through only full matches.
        TeraResult found(text, 255, 3, 255, nullptr);
        bool routed = false;
        if (patternIndex->get_num_entries() > 0 &&
            patternIndex->recall(&found, TeraEval::EXACT, TeraEval::MAXIMUM, 0, 0, 0, 50, rep) >= 0)
            for (const TeraCandGroup* g = found.groups; g && !routed; g = g->next)
                for (const TeraCand* c = g->head; c && !routed; c = c->next) {
                    const unsigned* infos = nullptr;
                    const int k = c->get_infos(&infos);
                    // Any pattern found with bit i is enough. For i = 2 the mask 5 contains 4 and
                    // counts, while 3 does not.
                    for (int j = 0; j < k; j++)
                        if (infos[j] & (1u << i)) routed = true;
                }
        // Without this entry pattern_recall could leave out sub-method i, and the new value would
        // not be found.
        if (!routed) {
            char* pattern = patternMap ? patternMap->normalize(text, 1, &tmp) : nullptr;
            if (pattern && *pattern && instExt->insert_pattern(pattern, i) < 0)
                return ACE_FAILED("instExt->insert_pattern(pattern, i)", i);
        }
    }
    // A refused bias is tolerated for numbers below the first instant one and is an error from
    // there on.
    if ((flags & FLAG_BIAS) && instExt->set_bias(base_id, bias_byte(v)) < 0 &&
        base_id >= instExt->get_first_base_id())
        return ACE_FAILED("instExt->set_bias(base_id, byte)", base_id);
    return static_cast<int>(base_id);
}

int DimeSwitchStrategy::release_snapshot() {
    // Stops at the first failure, so the sub-methods after it and the extension keep their
    // snapshots.
    for (int i = 0; i < n; i++)
        if (subMethods[i]->release_snapshot() < 0) return ACE_FAILED("subMethods[i]->release_snapshot()", i);
    if (instExt && instExt->release_snapshot() < 0) return ACE_FAILED("instExt->release_snapshot()", -1);
    return 0;
}

