// Session fields: construction, copies and their configuration block.
#include "dare/session/dare_session_field.h"

#include <strings.h>
#include <cstdlib>
#include <cstring>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "ace/core/string_list.h"
#include "ace/io/input.h"
#include "dare/result/dare_field.h"
#include "dare/session/dare_config_text.h"
#include "dast/base/dast_base.h"
#include "dast/base/dast_base_field.h"
#include "tera/transform/transform.h"

namespace {

AceReporter* field_reporter_or_default(AceReporter* rep) {
    return rep ? rep : AceReporter::follow_default();
}

// A decimal number of a value: the leading digits count, none give 0.
int number_of(const char* value) {
    // "12abc" gives 12 and "abc" gives 0, so a switch written as a word such as "yes" reads as
    // off.
    return int(std::strtol(value, nullptr, 10));
}

}  // namespace

// ---- Evaluation entries ----

DareFieldConfig::DareFieldConfig(int id_, DastBaseFieldRecall* field, DareSessionField* owner_,
                                 int numRecords_)
    : id(id_), baseField(field), owner(owner_), numRecords(numRecords_) {
    // A new entry starts with the identity shape and gets its table at once, so it is usable even
    // when no configuration block follows.
    rescaleConfig.shape = TeraRescale::IDENTITY;
    rescaleConfig.threshold = 190;
    rebuild_shape();
}

// The copy belongs to the session field passed in, not to the owner of the source. The base field
// pointer is shared, but the table is rebuilt from the copied settings, because each entry deletes
// its own table in the destructor.
DareFieldConfig::DareFieldConfig(const DareFieldConfig& other, DareSessionField* owner_)
    : id(other.id),
      baseField(other.baseField),
      owner(owner_),
      defaultValue(other.defaultValue),
      weight(other.weight),
      numRecords(other.numRecords) {
    rescaleConfig.copy_from(other.rescaleConfig);
    if (other.rescaleShape) rebuild_shape();
}

DareFieldConfig::~DareFieldConfig() {
    delete rescaleShape;
}

// Keeps a private copy of exactly 256 values, so the caller's array may go away afterwards; null
// clears the custom values. The table itself is not touched: rebuild_shape must run before the new
// values show in it.
void DareFieldConfig::set_custom(const int32_t* values) {
    rescaleConfig.custom = nullptr;
    if (!values) return;
    auto* copy = static_cast<int32_t*>(rescaleConfig.arena.malloc(256 * int64_t(sizeof(int32_t))));
    std::memcpy(copy, values, 256 * sizeof(int32_t));
    rescaleConfig.custom = copy;
}

int DareFieldConfig::rebuild_shape() {
    return dare_rebuild_rescale(rescaleConfig, rescaleShape);
}

// ---- Session fields ----

DareSessionField::DareSessionField(const char* name, int arrayId) : arrayId_(arrayId) {
    // Checked before any entry is allocated: the destructor does not run for a constructor that
    // throws, so an entry made earlier would leak.
    if (arrayId < 0 || arrayId >= MAX_FIELDS)
        throw AceException("Field index out of range", "Array-ID: %i", arrayId);
    name_ = arena_.strdup(name ? name : "");
    // Entry 0 stands for the session field itself and exists for the whole life of the object,
    // which is why other methods use fields_[0] unchecked. Its id is -1 until set_base_field; free
    // search entries follow from index 1.
    fields_.push_back(new DareFieldConfig(-1, nullptr, this, 0));
}

// Makes a deep copy: the transforms are cloned and the entries newly made, since both objects
// delete their own. The query text and mode are not carried over.
DareSessionField::DareSessionField(const DareSessionField& other)
    : arrayId_(other.arrayId_),
      baseId_(other.baseId_),
      baseField_(other.baseField_),
      evalType_(other.evalType_),
      aliasDisplay_(other.aliasDisplay_),
      optionFlags_(other.optionFlags_),
      stateFlags_(other.stateFlags_),
      reserved_(other.reserved_) {
    name_ = arena_.strdup(other.name_);
    if (other.queryTransform_) queryTransform_ = other.queryTransform_->clone();
    if (other.suggTransform_) suggTransform_ = other.suggTransform_->clone();
    flexConfig_.copy(other.flexConfig_);
    for (const DareFieldConfig* f : other.fields_) fields_.push_back(new DareFieldConfig(*f, this));
}

DareSessionField::~DareSessionField() {
    for (DareFieldConfig* f : fields_) delete f;
    delete queryTransform_;
    delete suggTransform_;
}

// The base field is held twice, in the session field and in entry 0, and both must change
// together. Free search entries keep their own base fields.
void DareSessionField::set_base_field(int id, DastBaseFieldRecall* field) {
    baseId_ = id;
    baseField_ = field;
    fields_[0]->id = id;
    fields_[0]->baseField = field;
}

// Takes ownership of t. Setting the pointer already held must not delete it, or the field would
// keep a dangling one; null just drops the old transform.
void DareSessionField::set_query_transform(TeraTransform* t) {
    if (t != queryTransform_) delete queryTransform_;
    queryTransform_ = t;
}

void DareSessionField::set_sugg_transform(TeraTransform* t) {
    if (t != suggTransform_) delete suggTransform_;
    suggTransform_ = t;
}

// The text is copied into the arena, so the caller keeps its own string. Null clears the query,
// while the mode is stored either way.
void DareSessionField::set_query(const char* text, int mode) {
    query_ = text ? arena_.strdup(text) : nullptr;
    mode_ = mode;
}

DareFieldConfig* DareSessionField::get_free_search_field(int id) const {
    // Starts at 1 to pass over entry 0: a field's own base field is not a free search field, even
    // when the id matches.
    for (size_t i = 1; i < fields_.size(); ++i)
        if (fields_[i]->id == id) return fields_[i];
    return nullptr;
}

int DareSessionField::alias_display_of(const char* name) {
    static const char* const kNames[] = {"ALL", "FIRST", "BEST", "NONE", "EVERYTHING", "HIT"};
    if (!name) return ALIAS_UNKNOWN;
    // The result is the position in kNames plus one, so "best" at index 2 gives 3. Reordering the
    // names would change the values returned.
    for (int i = 0; i < 6; ++i)
        if (strcasecmp(name, kNames[i]) == 0) return i + 1;
    return ALIAS_UNKNOWN;
}

// Unlike the alias names, these are matched with their exact case. Two types have a second
// spelling: NEVER equals PRIMARY_ONLY and ALWAYS equals ON_DEMAND. Null and unknown names give -1.
int DareSessionField::eval_type_of(const char* value) {
    if (!value) return -1;
    if (!std::strcmp(value, "PRIMARY_ONLY") || !std::strcmp(value, "NEVER")) return PRIMARY_ONLY;
    if (!std::strcmp(value, "ON_DEMAND") || !std::strcmp(value, "ALWAYS")) return ON_DEMAND;
    if (!std::strcmp(value, "CACHED")) return CACHED;
    if (!std::strcmp(value, "SECONDARY_ONLY")) return SECONDARY_ONLY;
    return -1;
}

int DareSessionField::set_field_rescale(int threshold) {
    DareFieldConfig* dyn_field = get_dare_field(0);
    if (!dyn_field) return ace_check_failed(__FILE__, __LINE__, "dyn_field = get_dare_field(0)", 0, -1);
    // Starts from the settings in force, so that only the threshold differs in the change handed
    // on.
    DareRescaleChange next = dare_rescale_of(dyn_field->rescaleConfig);
    next.threshold = threshold;
    return dare_change_rescale(dyn_field->rescaleConfig, dyn_field->rescaleShape, next);
}

// Feeds each line of the block to config_field, then builds the rescale tables, and checks the
// single word option last. That check has to wait for the end, because DETECT_SINGLE may stand
// before the BUILD_FIELD line it depends on.
int DareSessionField::config_session_field(AceInput* input, const DastBaseRecall* base, AceReporter* rep) {
    if (!input) return -1;
    rep = field_reporter_or_default(rep);
    int rc = dare_read_config_block(input, name_, rep, false, false, [&](const DareConfigLine& line) {
        if (config_field(line.keyword, line.value, input, base, rep) < 0)
            return ace_check_failed(__FILE__, __LINE__, "config_field(keyword, value, input, base, rep)", -1,
                                    -1);
        return 0;
    });
    // The tables follow the settings read; a table that cannot be made is
    // reported and leaves its entry without one.
    for (DareFieldConfig* f : fields_) f->rebuild_shape();
    // A read error is returned only after the tables were rebuilt, so they match whatever settings
    // were taken before the failing line.
    if (rc < 0) return rc;
    return check_single_detection(rep);
}

int DareSessionField::check_single_detection(AceReporter* rep) const {
    // Single words are looked up only in a field of the BASIC feature set
    // that keeps its strings in its method's index; on any other field the
    // lookup gives nothing at search time, so the option is refused here,
    // where the mistake can be named.
    if (!has_option(DETECT_SINGLE) || !baseField_) return 0;
    // The reason text doubles as the verdict: null means the base field allows the option.
    const char* why = baseField_->single_detection_refusal();
    if (!why) return 0;
    const char* base = baseField_->get_name();
    AceReporter::warning(
        rep,
        "Session field '%s' cannot detect single words (DETECT_SINGLE) on build field '%s': "
        "%s; single words are only detected on a field of the BASIC feature set with INDEXED "
        "string storage",
        name_, base ? base : "", why);
    return -1;
}

int DareSessionField::config_field(const char* keyword, const char* value, AceInput* input,
                                   const DastBaseRecall* base, AceReporter* rep) {
    rep = field_reporter_or_default(rep);
    if (!keyword) return -1;
    // An empty block counts as an empty value, so "PENALTY {}" sets 0 and "BUILD_FIELD {}" changes
    // nothing.
    if (!value || std::strcmp(value, "{}") == 0) value = "";
    auto is = [keyword](const char* name) { return std::strcmp(keyword, name) == 0; };
    DareFieldConfig* entry = fields_[0];
    TeraRescaleDescription& rescale = entry->rescaleConfig;
    const char* encoding = base ? base->get_encoding() : nullptr;

    if (is("BUILD_FIELD")) {
        if (!*value) return 0;
        int index = base ? base->get_field_index(value) : -1;
        if (index < 0) {
            AceReporter::warning(
                rep,
                "Cannot set build field '%s' for session field '%s': Build field does not exist "
                "in data base",
                value, name_);
            return -1;
        }
        set_base_field(index, base->get_field_recall(index));
    } else if (is("COMMENT")) {
        // A braced comment may run over further lines of the input; unless they are consumed here,
        // they would be read as keywords of this block.
        return value[0] == '{' ? dare_skip_braced_block(value, input) : 0;
    } else if (is("SHAPE")) {
        // Only recorded here. config_session_field builds the table after the last line, so SHAPE,
        // RESCALE and PENALTY may come in any order.
        rescale.shape = TeraRescale::get_shape_type(value);
    } else if (is("CUSTOM")) {
        if (TeraRescale::create_shape(&rescale, value) < 0)
            return ace_check_failed(__FILE__, __LINE__, "TeraRescale::create_shape(&rescaleConfig, value)",
                                    -1, -1);
    } else if (is("QUERY_NORM")) {
        set_query_transform(TeraTransform::factory(value, encoding));
    } else if (is("SUGG_NORM")) {
        set_sugg_transform(TeraTransform::factory(value, encoding));
    } else if (is("RESCALE")) {
        rescale.threshold = number_of(value);
    } else if (is("REEVAL")) {
        int type = eval_type_of(value);
        // An unknown type is only reported: the old type stays and the block goes on, whereas an
        // unknown build field ends in -1.
        if (type < 0)
            AceReporter::warning(rep, "Cannot set evaluation type '%s' for field '%s': eval type is unknown",
                                 value, name_);
        else
            evalType_ = type;
    } else if (is("PENALTY")) {
        rescale.offset = number_of(value);
    } else if (is("KEEP_PERFECT")) {
        rescale.keepPerfect = number_of(value);
    } else if (is("NO_SELECT")) {
        set_option(NO_SELECT, number_of(value) != 0);
    } else if (is("SHOW_ALIAS")) {
        aliasDisplay_ = alias_display_of(value);
    } else if (is("CONTROL_CANDS")) {
        // Any value other than exactly "VALUES" clears the option.
        set_option(CONTROL_CANDS, std::strcmp(value, "VALUES") == 0);
    } else if (is("USE_DISPLAY")) {
        set_option(USE_DISPLAY, number_of(value) != 0);
    } else if (is("FORCE_EXACT")) {
        set_option(FORCE_EXACT, number_of(value) != 0);
    } else if (is("DEF_VALUE")) {
        int v = number_of(value);
        // Values outside 1 to 255 are dropped without a message, not clamped: 300 leaves the
        // earlier default in place.
        if (v >= 1 && v <= 255) entry->defaultValue = short(v);
    } else if (is("DETECT_SINGLE")) {
        set_option(DETECT_SINGLE, number_of(value) != 0);
    } else if (is("FS_FIELDS")) {
        return configure_free_search(input, base, rep);
    } else if (is("FLEX_CONFIG")) {
        // The cast gives null when there is no base or when the base is not a DastFieldLookup.
        const auto* lookup = dynamic_cast<const DastFieldLookup*>(base);
        if (flexConfig_.configure(input, lookup, nullptr, rep) < 0)
            return ace_check_failed(__FILE__, __LINE__,
                                    "fieldConf.flexConfig.configure(input, base, nullptr, rep)", -1, -1);
    } else if (is("MIN_CONF")) {
        flexConfig_.set_min_value(number_of(value));
    } else if (is("MAX_DIST")) {
        flexConfig_.set_max_dist(number_of(value));
    } else if (is("NUM_CANDS")) {
        flexConfig_.set_num_cands(number_of(value));
    } else {
        AceReporter::warning(rep, "Illegal keyword '%s' in session field (%s) configuration string", keyword,
                             name_);
        return -1;
    }
    return 0;
}

// Entry 0 must survive, so deletion starts at 1 and the list shrinks to one element.
void DareSessionField::drop_free_search() {
    for (size_t i = 1; i < fields_.size(); ++i) delete fields_[i];
    fields_.resize(1);
}

int DareSessionField::configure_free_search(AceInput* input, const DastBaseRecall* base, AceReporter* rep) {
    // A second FS_FIELDS block, or one after set_fs_fields, is refused; the existing entries stay
    // as they are.
    if (fields_.size() > 1) return -1;
    int rc = dare_read_config_block(input, "FS_FIELDS", rep, true, false, [&](const DareConfigLine& line) {
        int index = base ? base->get_field_index(line.keyword) : -1;
        if (index < 0) {
            AceReporter::warning(
                rep, "Cannot configure free search field: Index Field '%s' not found in the base.",
                line.keyword);
            return -1;
        }
        auto* f = new DareFieldConfig(index, base->get_field_recall(index), this, base->get_num_records());
        // Added before its own block is read, so that drop_free_search also deletes this entry if
        // that block fails.
        fields_.push_back(f);
        if (configure_free_search_field(f, line.keyword, input, rep) < 0)
            return ace_check_failed(__FILE__, __LINE__,
                                    "configure_free_search_field(fs_fields[num_fs_fields], input, rep)", -1,
                                    -1);
        return 0;
    });
    // All or nothing: if the third field fails, the first two go as well, and free search can be
    // configured again.
    if (rc < 0) drop_free_search();
    return rc;
}

// Reads the nested block of one free search field from the same input. It knows just three
// keywords, and the values reach the table when config_session_field rebuilds all entries.
int DareSessionField::configure_free_search_field(DareFieldConfig* f, const char* bfname, AceInput* input,
                                                  AceReporter* rep) {
    return dare_read_config_block(input, bfname, rep, false, false, [&](const DareConfigLine& line) {
        if (std::strcmp(line.keyword, "PENALTY") == 0) {
            f->rescaleConfig.offset = number_of(line.value);
        } else if (std::strcmp(line.keyword, "THRESHOLD") == 0) {
            f->rescaleConfig.threshold = number_of(line.value);
        } else if (std::strcmp(line.keyword, "SHAPE") == 0) {
            f->rescaleConfig.shape = TeraRescale::get_shape_type(line.value);
        } else {
            AceReporter::warning(
                rep,
                "Unknown free search keyword '%s' in session template for free search field '%s' "
                "on session field %s\n",
                line.keyword, bfname, name_);
            return -1;
        }
        return 0;
    });
}

// Sets the free search fields from plain names, each entry keeping the default rescaling of its
// constructor. Returns n, or -1 when fields are already present or an argument is unusable.
int DareSessionField::set_fs_fields(const char* const* names, int n, const DastBaseRecall* base) {
    if (fields_.size() > 1 || !names || n < 0 || !base) return -1;
    for (int i = 0; i < n; ++i) {
        int bfid = base->get_field_index(names[i]);
        if (bfid < 0) {
            // One unknown name undoes the whole call: entries added for earlier names are deleted
            // too.
            drop_free_search();
            return ace_check_failed(__FILE__, __LINE__, "bfid = base->get_field_index(fs_fields[i])", bfid,
                                    -1);
        }
        fields_.push_back(
            new DareFieldConfig(bfid, base->get_field_recall(bfid), this, base->get_num_records()));
    }
    return n;
}
