// Generators of ".tera" text lists for building and testing: entries pulled
// out of the lines of a text file (tera_extract), random strings
// (tera_random_file), random strings drawn from the statistics of a template
// (tera_template_file) and random pairs drawn from two files (tera_mix_files).
//
// Every writer writes entries as "%08x\t%s\n" (tera_write_entry); an entry with
// an empty string writes no line. The random generators draw from
// tera_srand/tera_random (utf8.h), so a seed gives the same file everywhere.
#pragma once

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>

class AceReporter;

// Reads skip words, one a line (lines of up to 255 bytes; lines starting with
// "#" and empty lines ignored; trailing CR and LF removed), into words. The
// number of lines read; -1 (with a check report) when the file cannot be
// opened.
int tera_read_skip_words(const char* path, std::set<std::string>* words);

// Writes the entry whose string is word, one blank and second, cut to 255
// bytes at a character boundary. The bytes written (0 for an empty string or
// a null stream).
int tera_write_pair_entry(unsigned info, const char* word, const char* second, FILE* stream);

// Reads the lines of in (up to 4095 bytes; longer lines come in pieces). A line
// is ignored when it starts with "#" or is empty, or when lead is given and the
// line does not start with it. For every other line (counted from 1; the count
// is the info of its entries) the text after the lead, without its line end,
// goes to index (when given; a first "#" becomes "*"; " \n" is written first)
// and is split at blanks into at most 256 words; words of one byte and skip
// words are dropped. A word longer than 3 bytes becomes an entry, and a word
// and the next becomes a pair entry when the word starts with a non-zero
// number and the next is shorter than 4 bytes, or always with pairs set.
// Returns the number of processed lines plus one; -1 for a null in or out.
int tera_extract(FILE* in, FILE* out, FILE* index, const char* skip_path, int pairs, const char* lead,
                 AceReporter* reporter);

// The most bytes one call of tera_random_file, tera_template_file or
// tera_mix_files may be asked to write (4 GiB): a count whose output, at the
// longest line the call can write, passes it is a mistake and is refused by
// throwing AceException "Requested output too large" before anything is
// written.
constexpr int64_t TERA_MAX_GENERATED_BYTES = int64_t(1) << 32;

// Writes count random strings (info i for entry i) of minimum + r(maximum -
// minimum) characters (the minimum when maximum does not exceed it; at most
// 255) drawn from the character set tokens (ace_parse_char_set; the k-th
// character weighs 1000 / (k + 2)). The total number of characters; -1 for
// a negative count or minimum, an empty character set or an output that
// cannot be created; a count over the output bound throws (above).
int64_t tera_random_file(const char* path, int count, unsigned seed, int minimum, int maximum,
                         const char* tokens);

// Counts the fields (split at TAB, CR and LF) of the template's lines (up to
// 254 bytes) and writes count strings drawn from their statistics. The total
// number of characters; -1 when a file cannot be opened or nothing can be
// drawn; a count over the output bound throws (above).
int64_t tera_template_file(const char* template_path, const char* path, int count, unsigned seed);

// Writes count lines "%s %s\n": a line of the first file, a blank and a line
// of the second, each drawn with a weight that falls with its place in its
// file (the k-th line, from 1, adds 1000000 / (10 + k); repeated lines add
// up). A seed of 0 leaves the generator as it is. 0; -1 when a file yields no
// line or the output cannot be created. A missing input throws the line
// input's AceException "File not found"; a count over the output bound throws
// (above).
int tera_mix_files(const char* first, const char* second, const char* path, int count, unsigned seed);
