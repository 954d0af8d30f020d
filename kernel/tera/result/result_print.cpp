// TeraResult resolving (entry ids to record ids) and the two listings: the
// tagged, XML-like listing on a reporter and the plain listing on standard
// output.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ace/container/id_map.h"
#include "ace/core/reporter.h"
#include "ace/core/string_list.h"
#include "ace/core/time_analysis.h"
#include "ace/instant/inst_multi_info.h"
#include "tera/list/index.h"
#include "tera/result/result.h"

// ---- Resolving ----

int TeraCand::resolve(TeraCand* c, const TeraResolver& resolver, AceAttach* arena, const TeraIndex* index) {
    // Returns the number of infos the candidate ends up with, or -1 on failure. The arena is
    // demanded even when the candidate needs no memory from it.
    if (!c || !resolver || !arena) return -1;
    if (c->has_no_usable_info()) return 1;  // nothing to resolve yet
    unsigned one;
    const unsigned* ids;
    int numIds;
    // The ids to look up come in three forms: a negative count means the one id is in single, a
    // non-null infos means a list of count ids, and otherwise count itself is the entry id. After
    // this step ids and numIds cover all three.
    if (c->count < 0) {
        one = c->single;
        ids = &one;
        numIds = 1;
    } else if (c->infos) {
        // An array of count 0 names no entry at all, which is an error here and not an empty
        // answer.
        if (c->count == 0) return -1;
        ids = c->infos;
        numIds = c->count;
    } else {
        one = (unsigned)c->count;
        ids = &one;
        numIds = 1;
    }

    // A string the candidate already has is kept. This must run before the ids are replaced below,
    // because the index is keyed by entry id and not by record id.
    if (index && !c->string) {
        if (numIds == 1) {
            c->string = index->get_line(ids[0], arena);
        } else {
            // With several ids the first non-empty line wins: ids 1 and 4 with the lines "" and
            // "four" give "four". If no id has one, the string stays null.
            for (int i = 0; i < numIds; ++i) {
                const char* line = index->get_line(ids[i], arena);
                if (line && *line) {
                    c->string = line;
                    break;
                }
            }
        }
    }

    if (numIds == 1) {
        // Id 0 under a string starting with '|' is kept as the single info 0 without asking the
        // resolver. The string may have come from the index just above.
        if (ids[0] == 0 && c->string && c->string[0] == '|') {
            c->set_single(0);
            return 1;
        }
        const unsigned* values = nullptr;
        int n = resolver(ids[0], &values);
        // The resolver returns a count and points values at that many ids. A count of 0 may come
        // with a null pointer, while a positive count without an array is treated as a failure.
        if (n < 0 || (n > 0 && !values)) return -1;
        // One id needs no merging, so the resolver's list is taken as it stands, without the copy
        // and sort used below. The cast only fits the parameter type; nothing in this method
        // writes through the pointer.
        c->set_infos(n, const_cast<unsigned*>(values));
        return n;
    }

    // Starts with space for ten records per id and doubles when that runs out. The sums are
    // 64-bit, so they cannot wrap before the INT_MAX check below.
    int64_t room = (int64_t)numIds * 10;
    unsigned* work = static_cast<unsigned*>(arena->malloc(room * (int64_t)sizeof(unsigned)));
    int64_t k = 0;
    for (int i = 0; i < numIds; ++i) {
        const unsigned* values = nullptr;
        int n = resolver(ids[i], &values);
        if (n < 0 || (n > 0 && !values)) return -1;
        // A list of exactly {0} swallows everything else: the candidate becomes the single info 0,
        // what was gathered so far is dropped and the remaining ids are not looked up.
        if (n == 1 && values[0] == 0) {
            c->set_single(0);
            return 1;
        }
        // A 0 followed by other records is contradictory, so a list such as {0, 3} fails the whole
        // candidate.
        if (n > 1 && values[0] == 0) return -1;
        // The total is narrowed to int for sorting and for the candidate's count, so it has to
        // stay within that range.
        if (k + n > INT_MAX) return -1;
        if (k + n > room) {
            while (k + n > room) room *= 2;
            // With two ids room starts at 20; if 15 records are held and 30 more arrive, 45 are
            // needed and room goes through 40 to 80. The arena block is not resized: the k records
            // move to a new one.
            unsigned* grown = static_cast<unsigned*>(arena->malloc(room * (int64_t)sizeof(unsigned)));
            if (k) memcpy(grown, work, (size_t)k * sizeof(unsigned));
            work = grown;
        }
        // For n equal to 0 values may be null, and memcpy must not be given a null pointer even
        // for zero bytes.
        if (n) memcpy(work + k, values, (size_t)n * sizeof(unsigned));
        k += n;
    }
    // Ids may share records, so the joined lists are sorted and repeats dropped: {10, 12} and {12,
    // 30} become 10, 12, 30 and n is 3.
    int n = tera_sort_unique(work, (int)k);
    c->set_infos(n, work);
    return n;
}

int TeraCand::map_infos(TeraCand* c, const TeraInfoMapper& mapper, AceAttach* arena) {
    // Applies the mapper to whichever of the three forms the candidate has and returns how many
    // infos were mapped, or -1. The form itself does not change.
    if (!c || !mapper) return -1;
    if (c->count < 0) {
        c->single = mapper(c->single);
        return 1;
    }
    if (!c->infos) {
        // Here count is the entry id, so the mapped id replaces it. It must stay below 2^31,
        // because a negative count would be read as the single form.
        c->count = (int32_t)mapper((unsigned)c->count);
        return 1;
    }
    if (!arena) return -1;
    int n = c->count;
    // The mapped list goes into a new array, so anyone still holding the old one sees it
    // unchanged. The order follows the mapper: one that does not increase leaves the list
    // unsorted.
    unsigned* mapped = static_cast<unsigned*>(arena->malloc((int64_t)n * (int64_t)sizeof(unsigned)));
    for (int i = 0; i < n; ++i) mapped[i] = mapper(c->infos[i]);
    c->set_infos(n, mapped);
    return n;
}

int TeraResult::resolve_all(const TeraResolver& resolver, const TeraIndex* index) {
    // A second run would look up record ids as if they were entry ids, so it is refused before
    // anything is touched.
    if (flags & FLAG_RESOLVED) return -1;
    if (!resolver) return -1;
    AceTimeSection end("TERA_RESULT_RESOLVE", 0);
    // Every candidate is resolved into a copy first: a failing id leaves the
    // whole result as it was (unresolved), so that entry ids are never taken
    // for record ids.
    std::vector<TeraCand> resolved;
    size_t total = 0;
    // The group counts only size the reservation; the candidate lists themselves decide what is
    // resolved, so a wrong count costs a reallocation at most.
    for (const TeraCandGroup* g = groups; g; g = g->next) total += static_cast<size_t>(std::max(g->count, 0));
    resolved.reserve(total);
    for (TeraCandGroup* g = groups; g; g = g->next) {
        for (TeraCand* c = g->head; c; c = c->next) {
            // A shallow copy is enough, because resolve puts merged lists into fresh arena memory
            // and does not write into the candidate's old array.
            TeraCand copy = *c;
            if (TeraCand::resolve(&copy, resolver, &arena, index) < 0) return -1;
            resolved.push_back(copy);
        }
    }
    // Both passes walk groups and candidates in the same order, so a running index pairs each
    // candidate with its copy.
    size_t i = 0;
    for (TeraCandGroup* g = groups; g; g = g->next) {
        for (TeraCand* c = g->head; c; c = c->next) {
            // The link belongs to the list and not to the resolved data, so it is carried across
            // the assignment.
            TeraCand* next = c->next;
            *c = resolved[i++];
            c->next = next;
            // Ends up as at least the highest quality among groups with a candidate that still has
            // no usable info. It is only ever raised here.
            if (c->has_no_usable_info() && g->quality > unresolved_best) unresolved_best = g->quality;
        }
    }
    clear_summary();
    flags |= FLAG_RESOLVED;
    // Compressing has to wait until now, since it should join record ids and not entry ids.
    if (flags & FLAG_COMPRESS_MODE) compress();
    return 0;
}

int TeraResult::resolve(const AceIdMap* map, const TeraIndex* index) {
    if (!map) return -1;
    // The candidates' cells lie far apart in a large map: each one's cell,
    // then its list's offsets, asked for before the first is read, so that
    // the misses overlap.
    if (!(flags & FLAG_RESOLVED)) {
        for (int step = 0; step < 2; ++step)
            for (const TeraCandGroup* g = groups; g; g = g->next)
                for (const TeraCand* c = g->head; c; c = c->next)
                    if (c->is_unresolved()) {
                        // Only candidates whose entry id sits in count are prefetched; ids held in
                        // an array or in single are looked up without it.
                        if (step == 0)
                            map->prefetch(static_cast<unsigned>(c->count));
                        else
                            map->prefetch_list(static_cast<unsigned>(c->count));
                    }
    }
    return resolve_all([map](unsigned id, const unsigned** values) { return (int)map->get(id, values); },
                       index);
}

int TeraResult::resolve_ext(const AceIdMap* base, AceInstMultiInfo* info) {
    if (!info) return -1;
    // Each id gets its base list joined with the infos added at run time: base {10, 12} plus an
    // added 40 gives {10, 12, 40}. No index is passed, so missing strings stay missing.
    return resolve_all(
        [this, base, info](unsigned id, const unsigned** values) {
            return info->get_infos_with_base(id, base, values, &arena);
        },
        nullptr);
}

void TeraResult::add_strings(const TeraIndex* index) {
    // Useful only before resolving, while count is still an entry id. The pointer from get_line is
    // stored directly, unlike in add_string_copies.
    if (!index) return;
    for (TeraCandGroup* g = groups; g; g = g->next)
        for (TeraCand* c = g->head; c; c = c->next)
            if (!c->string && c->is_unresolved()) c->string = index->get_line((unsigned)c->count, &arena);
}

void TeraResult::add_string_copies(const TeraIndex* index) {
    if (!index) return;
    AceAttach scratch;  // a packed table's decoded lines, copied from here
    for (TeraCandGroup* g = groups; g; g = g->next)
        for (TeraCand* c = g->head; c; c = c->next)
            if (!c->string && c->is_unresolved()) {
                const char* line = index->get_line((unsigned)c->count, &scratch);
                // scratch ends with this function, so the line is duplicated into the result's own
                // arena. The string then depends on neither scratch nor the index.
                c->string = line ? arena.strdup(line) : nullptr;
            }
}

// ---- Tagged listing ----

namespace {

// Appends text as an XML attribute value: the markup characters as entities,
// tab, line feed and carriage return as character references, other control
// characters and bytes that are not UTF-8 as U+FFFD, so that no text can
// forge or break an element.
void append_escaped(AceStringList& out, const char* text) {
    // Read as unsigned so that bytes from 0x80 up compare as large values and not as negative
    // ones.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    // Start of the plain text not yet written. It is copied in one piece when an entity interrupts
    // it or the text ends.
    const unsigned char* run = p;
    auto flush = [&]() {
        if (p > run) out.append(reinterpret_cast<const char*>(run), (int)(p - run));
    };
    while (*p) {
        unsigned char b = *p;
        const char* entity = nullptr;
        int skip = 1;
        if (b == '"') {
            entity = "&quot;";
        } else if (b == '<') {
            entity = "&lt;";
        } else if (b == '>') {
            entity = "&gt;";
        } else if (b == '&') {
            entity = "&amp;";
        } else if (b == '\t') {
            entity = "&#x9;";
        } else if (b == '\n') {
            entity = "&#xA;";
        } else if (b == '\r') {
            entity = "&#xD;";
        } else if (b < 0x20 || b == 0x7F) {
            entity = "&#xFFFD;";
        } else if (b >= 0x80) {
            // A well-formed UTF-8 sequence passes; anything else is replaced
            // byte by byte.
            int len = b >= 0xC2 && b <= 0xDF   ? 2
                      : b >= 0xE0 && b <= 0xEF ? 3
                      : b >= 0xF0 && b <= 0xF4 ? 4
                                               : 0;
            // A length of 0 covers stray continuation bytes, 0xC0 and 0xC1, which could only begin
            // overlong forms, and 0xF5 and up, which lie beyond U+10FFFF.
            bool ok = len > 0;
            // The terminating zero is not a continuation byte, so a sequence cut off at the end
            // stops this loop before it reads past the string.
            for (int i = 1; ok && i < len; ++i) ok = (p[i] & 0xC0) == 0x80;
            if (ok && len >= 3) {
                unsigned char s = p[1];
                // The second byte rules out overlong forms after 0xE0 and 0xF0, and code points
                // above U+10FFFF after 0xF4.
                if (b == 0xE0) ok = s >= 0xA0;
                if (b == 0xED) ok = s < 0xA0;  // no surrogates
                if (b == 0xF0) ok = s >= 0x90;
                if (b == 0xF4) ok = s < 0x90;
            }
            if (ok) {
                p += len;
                continue;
            }
            entity = "&#xFFFD;";
        } else {
            ++p;
            continue;
        }
        flush();
        out.append(entity);
        // Only one byte is consumed, so the bytes after a bad one are judged afresh: ED A0 80
        // yields three replacements.
        p += skip;
        run = p;
    }
    flush();
}

void write_line(AceReporter* reporter, AceStringList& line) {
    // The line goes through "%s" because it may hold percent signs, as the text for a missing
    // string does.
    AceReporter::printf(reporter, "%s", line.get());
}

}  // namespace

int TeraResult::print(AceReporter* reporter, const char* source) {
    {
        AceStringList line;
        line.append("<result");
        if (source) {
            line.append(" source=\"");
            append_escaped(line, source);
            line.append("\"");
        }
        if (query_text) {
            line.append(" query=\"");
            append_escaped(line, query_text);
            line.append("\"");
        } else {
            // A missing query is written without quotes, which keeps it apart from an empty one,
            // query="".
            line.append(" query=NULL");
        }
        line.printf(" min_value=%i max_dist=%i num_cands=%i", min_value, max_dist, num_cands_wanted);
        line.printf(" is_artificial=%s is_unreliable=%s", (flags & FLAG_ARTIFICIAL) ? "true" : "false",
                    (flags & FLAG_UNRELIABLE) ? "true" : "false");
        line.append(">\n");
        write_line(reporter, line);
    }
    for (TeraCandGroup* g = groups; g; g = g->next) {
        {
            AceStringList line;
            line.printf("\t<group qual=%i num=%i>\n", g->quality, g->count);
            write_line(reporter, line);
        }
        int noInfos = 0;
        int invalid = 0;
        for (TeraCand* c = g->head; c; c = c->next) {
            AceStringList line;
            line.append("\t\t<cand string=\"");
            append_escaped(line, tera_cand_text(c->string));
            line.append("\"");
            if (c->is_unresolved()) {
                // For an unresolved candidate num is its entry id and not a number of infos.
                line.printf(" num=%i infos=", c->count);
                line.append("NULL");
                ++noInfos;
            } else {
                const unsigned* v = c->count < 0 ? &c->single : c->infos;
                int n = c->count < 0 ? 1 : c->count;
                if (n == 0) {
                    line.printf(" num=%i infos=", n);
                    line.append("{}");
                } else {
                    // e is the position of the first error, or -1. A list must rise strictly, and
                    // a 0 may only stand alone, so a longer list starting with 0 is wrong at
                    // position 0.
                    int e = n > 1 && v[0] == 0 ? 0 : -1;
                    for (int i = 1; e < 0 && i < n; ++i)
                        if (v[i] <= v[i - 1]) e = i;
                    if (e < 0) {
                        line.printf(" infos_ok=%s", "true");
                        line.printf(" num=%i infos=", n);
                        line.append("{");
                        for (int i = 0; i < n && i < 10; ++i) {
                            if (i)
                                line.printf(",%u", v[i]);
                            else
                                line.printf("%u", v[i]);
                        }
                        if (n > 10) line.append(",...");
                        line.append("}");
                    } else {
                        line.printf(" infos_ok=%s", "false");
                        line.printf(" error_pos=%i", e);
                        line.printf(" num=%i infos=", n);
                        line.append("{");
                        if (e > 5) line.append("...");
                        // Shows at most ten values around the error, from e - 5 to e + 4. With 20
                        // values and e at 8 these are positions 3 to 12, with dots on both sides.
                        for (int i = std::max(e - 5, 0); i < n && i <= e + 4; ++i) {
                            // The test is for position 0 and not for the first value shown, so a
                            // window after leading dots starts with its comma, as in "...,4".
                            if (i)
                                line.printf(",%u", v[i]);
                            else
                                line.printf("%u", v[i]);
                        }
                        if (n > e + 5) line.append(",...");
                        line.append("}");
                        ++invalid;
                    }
                }
            }
            line.append(" />\n");
            write_line(reporter, line);
        }
        // Warnings, errors and the closing tag go out as one message. A bad list is only counted
        // here; the listing continues and still returns 0.
        AceStringList line;
        if (noInfos) line.printf("\t\t<warnings num_no_string=%i num_no_infos=%i />\n", 0, noInfos);
        if (invalid) line.printf("\t\t<errors num_invalid_infos=%i />\n", invalid);
        line.append("\t</group>\n");
        write_line(reporter, line);
    }
    AceStringList tail;
    tail.append("</result>\n");
    write_line(reporter, tail);
    return 0;
}

// ---- Plain listing ----

int TeraResult::print_text(const TeraIndex* index) {
    if (query_text) printf("Query: `%s'\n", query_text);
    // Walk the groups in the reverse of their list order (best first for an
    // ascending list); the order is restored afterwards.
    std::vector<TeraCandGroup*> order;
    for (TeraCandGroup* g = groups; g; g = g->next) order.push_back(g);
    // Only the vector is reversed; the groups' own links are not touched.
    std::reverse(order.begin(), order.end());
    AceAttach scratch;
    int number = 1;
    int first = 0;
    bool firstSeen = false;
    for (TeraCandGroup* g : order) {
        if (!firstSeen) {
            // The return value is the candidate count of the first group printed, which is the
            // last in the list, or 0 when there are no groups.
            first = g->count;
            firstSeen = true;
        }
        // The number counts candidates and not lines, so a candidate with two infos prints the
        // same number twice.
        for (TeraCand* c = g->head; c; c = c->next, ++number) {
            const char* s = tera_cand_text(c->string);
            // Before resolution a candidate without info array holds its
            // entry id, which is then its one info.
            unsigned one = 0xFFFFFFFFu;
            const unsigned* v = &one;
            int n = 1;
            // Once the result is resolved, count can no longer be taken for an entry id, so the
            // infos are asked for instead.
            if (c->is_unresolved() && !(flags & FLAG_RESOLVED)) {
                one = (unsigned)c->count;
            } else {
                n = c->get_infos(&v);
                if (n == 0) {
                    // A candidate without infos still gets one line, with the info ffffffff.
                    v = &one;
                    n = 1;
                }
            }
            for (int i = 0; i < n; ++i) {
                if (index) {
                    const char* line = index->get_line(v[i], &scratch);
                    printf("%4d: Qual:%3d String:`%s' Info:`%s'\n", number, g->quality, s, line ? line : "");
                } else {
                    printf("%4d: Info:%08x Qual:%3d String:`%s'\n", number, v[i], g->quality, s);
                }
            }
        }
    }
    fflush(stdout);
    return first;
}
