/*
 * Builds tables of 256 entries that map a quality of 0 to 255 to a rescaled one. A shape's name is
 * turned into its number, and that number, with a threshold, an offset and, for the custom shape,
 * a list of values in the description, decides how create fills the table. For the custom shape
 * the description must hold its values before create runs, which is what create_shape provides by
 * parsing them from text. The caller owns the table object that create returns, and gets null when
 * the description is refused.
 */
#include "tera/compare/rescale.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "ace/core/reporter.h"

namespace {

// Indexed by shape number in shape_name and searched by get_shape_type, which returns the index,
// so the order must follow the shape constants.
const char* const shapeNames[TeraRescale::NUM_SHAPES] = {"IDENTITY", "MANDATORY", "OPTIONAL", "FILTER",
                                                         "NOT",      "CUSTOM",    "RESCALE"};

// Each shape is a table whose only own operation is its type.
template <int kShape>
class ShapedRescale final : public TeraRescale {
  public:
    int get_type() const override { return kShape; }
};

// A template argument must be a compile-time constant, hence one case per shape to get from the
// runtime number to the class. The caller owns the result.
TeraRescale* make_shaped(int shape) {
    switch (shape) {
        case TeraRescale::IDENTITY:
            return new ShapedRescale<TeraRescale::IDENTITY>();
        case TeraRescale::MANDATORY:
            return new ShapedRescale<TeraRescale::MANDATORY>();
        case TeraRescale::OPTIONAL:
            return new ShapedRescale<TeraRescale::OPTIONAL>();
        case TeraRescale::FILTER:
            return new ShapedRescale<TeraRescale::FILTER>();
        case TeraRescale::NOT:
            return new ShapedRescale<TeraRescale::NOT>();
        case TeraRescale::CUSTOM:
            return new ShapedRescale<TeraRescale::CUSTOM>();
        case TeraRescale::RESCALE:
            return new ShapedRescale<TeraRescale::RESCALE>();
        default:
            return nullptr;
    }
}

// Limited to 0..255; computed in 64 bits so that no offset overflows.
int32_t clamp_quality(int64_t x) {
    return static_cast<int32_t>(std::clamp<int64_t>(x, 0, 255));
}

// Limited to the int32 range (for the entries the shapes leave unclamped).
int32_t saturate(int64_t x) {
    return static_cast<int32_t>(std::clamp<int64_t>(x, INT32_MIN, INT32_MAX));
}

// Parses one value of a custom table: a decimal integer, blanks around it
// allowed, saturating at the int range. False when the field holds no number
// or anything after it.
bool parse_value(const char* begin, const char* end, int32_t* out) {
    // The copy ends the field with a null, so the check for leftover characters stops at the
    // field's end and not at the next ';'.
    std::string field(begin, end);
    const char* p = field.c_str();
    while (std::isspace(static_cast<unsigned char>(*p))) p++;
    const char* digits = p;
    if (*digits == '+' || *digits == '-') digits++;
    // Refuses an empty field, which strtoll would quietly read as 0.
    if (!std::isdigit(static_cast<unsigned char>(*digits))) return false;
    errno = 0;
    char* stop = nullptr;
    long long value = std::strtoll(p, &stop, 10);
    while (std::isspace(static_cast<unsigned char>(*stop))) stop++;
    if (*stop) return false;
    *out = saturate(value);
    return true;
}

}  // namespace

TeraRescale::TeraRescale() {
    std::memset(table, 0, sizeof table);
}

TeraRescale::~TeraRescale() = default;

int TeraRescale::get_type() const {
    return -1;
}

int TeraRescale::get_shape_type(const char* name) {
    // No name means IDENTITY, while an unknown name gives -1, which create refuses with a warning.
    if (!name || !name[0]) return IDENTITY;
    std::string upper(name);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (int i = 0; i < NUM_SHAPES; i++)
        if (upper == shapeNames[i]) return i;
    return -1;
}

const char* TeraRescale::shape_name(int shape) {
    return shape >= 0 && shape < NUM_SHAPES ? shapeNames[shape] : "UNKNOWN";
}

const char* TeraRescale::get_shape_name(const TeraRescaleDescription* description) {
    return description ? shape_name(description->shape) : "UNKNOWN";
}

int TeraRescale::create_shape(TeraRescaleDescription* description, const char* text) {
    if (!description || !text) return -1;
    // Values are gathered here first, so text that fails to parse leaves the description's earlier
    // values untouched.
    int32_t values[256];
    int count = 0;
    const char* begin = text;
    for (;;) {
        const char* end = std::strchr(begin, ';');
        if (!end) end = begin + std::strlen(begin);
        // The count is tested before parsing, so a 257th field, even the empty one after a
        // trailing ';', fails without writing past the array.
        if (count == 256 || !parse_value(begin, end, &values[count])) return -1;
        count++;
        if (!*end) break;
        begin = end + 1;
    }
    if (count != 256) return -1;
    // The array comes from the description's arena and is reused when another text is parsed.
    if (!description->custom)
        description->custom = static_cast<int32_t*>(description->arena.malloc(256 * sizeof(int32_t)));
    // Only the top is cut. Negative values stay, because create subtracts the offset before
    // clamping: -5 with offset -10 becomes 5.
    for (int i = 0; i < 256; i++) description->custom[i] = std::min<int32_t>(values[i], 255);
    return 0;
}

TeraRescale* TeraRescale::create(const TeraRescaleDescription* description, int noCheck) {
    if (!description) return nullptr;
    const int shape = description->shape;
    AceReporter* reporter = AceReporter::follow_default();
    if (shape == CUSTOM && !description->custom) {
        AceReporter::warning(reporter, "Cannot instantiate custom rescale without rescale values");
        return nullptr;
    }
    if (shape == -1) {
        AceReporter::warning(reporter, "Cannot instantiate rescale: Shape '%s' is unknown",
                             shape_name(shape));
        return nullptr;
    }
    if (shape < 0 || shape >= NUM_SHAPES) return nullptr;
    // Applies to every shape, and keeps the divisor 255 - t from going negative in RESCALE.
    if (description->threshold > 255) {
        AceReporter::warning(reporter, "Cannot instantiate rescale '%s': threshold %d is above 255",
                             shape_name(shape), description->threshold);
        return nullptr;
    }

    std::unique_ptr<TeraRescale> rescale(make_shaped(shape));
    int32_t* out = rescale->table;
    const int64_t a = description->offset;
    // A negative threshold acts as 0, so no quality falls below it.
    const int64_t t = std::max(description->threshold, 0);
    for (int64_t q = 0; q < 256; q++) {
        switch (shape) {
            case IDENTITY:
                out[q] = clamp_quality(q - a);
                break;
            // With threshold 100 and offset 20, quality 99 gives 0 and 100 gives 80.
            case MANDATORY:
                out[q] = q < t ? 0 : clamp_quality(q - a);
                break;
            // Qualities below the threshold are lifted to it: with threshold 100 and offset 20, 0
            // to 100 all give 80.
            case OPTIONAL:
                out[q] = clamp_quality((q < t ? t : q) - a);
                break;
            case FILTER:
                out[q] = q < t ? TERA_RESCALE_RULED_OUT : clamp_quality(q - a);
                break;
            // The inverse of FILTER: qualities below the threshold share one value, which may
            // exceed 255 when the offset is negative, and the rest are ruled out.
            case NOT:
                out[q] = q < t ? saturate(255 - a) : TERA_RESCALE_RULED_OUT;
                break;
            case CUSTOM:
                out[q] = clamp_quality(static_cast<int64_t>(description->custom[q]) - a);
                break;
            // Stretches the range above the threshold to 0..255: with threshold 55 and offset 0,
            // quality 155 gives 100 * 255 / 200 = 127. The threshold itself has its own branch, so
            // a threshold of 255 never divides by zero.
            case RESCALE:
                // t is at most 255 here, and q > t only when t < 255.
                if (q < t)
                    out[q] = 0;
                else if (q == t)
                    out[q] = saturate(std::max<int64_t>(-a, 0));
                else
                    out[q] = clamp_quality((q - t) * 255 / (255 - t) - a);
                break;
        }
    }
    // Done after the loop so that it overrides the shape, even where NOT has ruled out 255.
    if (description->keepPerfect) out[255] = 255;

    // A falling table only causes a warning and is still returned.
    if (!noCheck && !check_monotonicity(rescale.get()))
        AceReporter::warning(reporter,
                             "Rescale '%s' is not monotonically increasing. This may lead to unexpected "
                             "behaviour during recall",
                             shape_name(shape));
    return rescale.release();
}

int TeraRescale::check_monotonicity(const TeraRescale* rescale) {
    // Equal neighbours pass, so flat stretches count as monotonic; null counts as not monotonic.
    if (!rescale) return 0;
    for (int q = 1; q < 256; q++)
        if (rescale->table[q] < rescale->table[q - 1]) return 0;
    return 1;
}
