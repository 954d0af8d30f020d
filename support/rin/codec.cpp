/*
 * Converts between UTF-16 and UTF-8 in plain loops that share no state and allocate nothing. The
 * encoder and its length function both draw code points from next_unit_point, so a buffer sized by
 * the one fits the output of the other. The decoder counts and writes in a single pass, which lets
 * the same function serve to measure a text first and to fill a buffer afterwards.
 */
#include "rin/codec.h"

#include "tera/text/utf8.h"

namespace {

// The next code point of the units at src[*i..len), advancing *i.
uint32_t next_unit_point(const uint16_t* src, int64_t len, int64_t* i) {
    uint32_t u = src[(*i)++];
    if (u >= 0xD800 && u <= 0xDBFF) {
        if (*i < len && src[*i] >= 0xDC00 && src[*i] <= 0xDFFF) {
            uint32_t low = src[(*i)++];
            // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            return 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
        }
        // Only the high surrogate has been consumed here; the unit after it is read by the next
        // call.
        return 0xFFFD;
    }
    return u;
}

}  // namespace

int64_t rin_utf16_utf8_length(const uint16_t* src, int64_t len) {
    if (!src) {
        return 0;
    }
    int64_t total = 0;
    for (int64_t i = 0; i < len;) {
        total += utf8_code_len(static_cast<int>(next_unit_point(src, len, &i)));
    }
    return total;
}

int64_t rin_utf16_to_utf8(const uint16_t* src, int64_t len, char* buf, int64_t capacity) {
    if (!src || !buf) {
        return 0;
    }
    char* out = buf;
    int64_t total = 0;
    for (int64_t i = 0; i < len;) {
        uint32_t cp = next_unit_point(src, len, &i);
        total += utf8_code_len(static_cast<int>(cp));
        // total already includes the code point that does not fit, so the result is taken from out
        // instead. Three 3-byte characters with capacity 8 stop at total 9 with 6 bytes written.
        if (total > capacity) {
            break;
        }
        out += utf8_encode(static_cast<int>(cp), out);
    }
    *out = 0;
    return out - buf;
}

int64_t rin_utf8_to_utf16(const char* src, int64_t len, uint16_t* buf, int64_t capacity) {
    if (!src) {
        if (buf) {
            buf[0] = 0;
        }
        return 0;
    }
    const auto* s = reinterpret_cast<const unsigned char*>(src);
    int64_t units = 0;
    int64_t written = 0;
    bool full = false;
    // Counts every code point but stops writing for good at the first that does not fit, so no
    // later, shorter one lands after a gap. Two surrogate pairs with capacity 3 write 2 units and
    // count 4.
    auto emit = [&](uint32_t cp) {
        int n = cp > 0xFFFF ? 2 : 1;
        units += n;
        if (full || !buf || units > capacity) {
            full = true;
            return;
        }
        if (n == 2) {
            buf[written++] = static_cast<uint16_t>(0xD800 | (((cp - 0x10000) >> 10) & 0x3FF));
            buf[written++] = static_cast<uint16_t>(0xDC00 | (cp & 0x3FF));
        } else {
            buf[written++] = static_cast<uint16_t>(cp);
        }
    };
    int64_t i = 0;
    while (i < len) {
        unsigned lead = s[i];
        if (lead < 0x80) {
            emit(lead);
            i++;
            continue;
        }
        if (lead < 0xC0 || lead >= 0xF8) {  // stray continuation byte, or no lead at all
            i++;
            continue;
        }
        int more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
        // Keeps the payload bits of the lead: 5, 4 or 3 of them for 1, 2 or 3 following bytes. E4
        // BA AC goes 0x4, 0x13A, 0x4EAC.
        uint32_t cp = lead & (0x3F >> more);
        // The allowed range of the second byte rules out overlong forms and
        // code points above U+10FFFF; C0 80 is the one overlong form kept.
        unsigned lo = 0x80, hi = 0xBF;
        bool bad_lead = false;
        if (lead == 0xC0 || lead == 0xC1) {
            hi = lead == 0xC0 ? 0x80 : 0x7F;  // C1 admits nothing
            bad_lead = lead == 0xC1;
        } else if (lead == 0xE0) {
            lo = 0xA0;
        } else if (lead == 0xF0) {
            lo = 0x90;
        } else if (lead == 0xF4) {
            hi = 0x8F;
        } else if (lead > 0xF4) {
            bad_lead = true;
        }
        int64_t j = i + 1;
        bool ok = !bad_lead;
        for (int k = 0; ok && k < more; k++, j++) {
            if (j >= len) {
                goto done;  // cut short by the end of the source
            }
            unsigned b = s[j];
            unsigned bl = k == 0 ? lo : 0x80, bh = k == 0 ? hi : 0xBF;
            if (b < bl || b > bh) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (b & 0x3F);
        }
        if (!ok) {
            emit(0xFFFD);
            // After a bad second byte j is i + 1, so the loop still moves on. E0 80 AF 41 gives
            // one U+FFFD, then 80 and AF are skipped as stray bytes and 41 is kept.
            i = bad_lead ? i + 1 : j;  // reread the byte that broke the sequence
            continue;
        }
        emit(cp);
        i = j;
    }
done:
    if (buf) {
        buf[written] = 0;
    }
    return units;
}
