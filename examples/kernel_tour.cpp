// A short tour of the kernel's base layer: scratch arenas, the reporter,
// trace switches, ordered maps and the string builder.
#include <cstdio>
#include <string>
#include <vector>

#include "ace/core/avl.h"
#include "ace/core/mem.h"
#include "ace/core/reporter.h"
#include "ace/core/string_list.h"
#include "ace/core/tracer.h"

#include "example_cli.h"

// Walks through the base layer in one straight run, each step printing its result through the
// default reporter. Argument parsing comes first and can end the program; the allocator is then
// set up before the arena, map and string list are used. The allocator's figures come last, once
// the arena has been emptied.
int main(int argc, char** argv) {
    std::vector<std::string> args;
    const int rc = example_parse_args(argc, argv, "kernel_tour", "",
                                      "Shows the base layer at work: arenas, maps, traces, string lists, timers.\n",
                                      0, &args, nullptr);
    // A result of zero or more is the exit code; only a negative one lets the tour go on.
    if (rc >= 0) return rc;
    ace_alloc_init(2000);  // pooled small blocks for this thread
    AceReporter* out = AceReporter::use_default();

    AceAttach arena;  // everything a call allocates goes here
    const char* words[] = {"Müller", "Meier", "Maier", "Mayer", "Meyer"};
    char* joined = ace_join(5, words, ',', &arena);
    AceReporter::info(out, "five names joined in a scratch arena: %s\n", joined);

    AceReporter::info(out, "the names counted in an AVL map, in byte order:\n");
    AVLTree<const char*, int> counts;
    // The five spellings differ, so each count ends at 1; "Müller" is listed last, as its UTF-8
    // "ü" starts with a byte above any ASCII letter.
    for (const char* w : words) ++*counts.insert_copy_key(w);
    counts.for_each([&](const char* key, int& n) {
        AceReporter::printf(out, "  %-8s %d\n", key, n);
        return 0;
    });

    AceTracer::set("DEMO_VERBOSE", 3);
    AceReporter::info(out, "trace switch DEMO_VERBOSE, set to 3, reads %d\n", ACE_TRACE("DEMO_VERBOSE"));

    AceStringList list(0);
    for (int i = 0; i < 3; ++i) list.printf("line %d; ", i);
    AceReporter::info(out, "three lines appended to a string builder: %s\n", list.get());

    // The joined text lives in this arena, so it must not be read from here on.
    arena.free_all();
    AceReporter::info(out,
                      "the allocator of this thread, after the arena was freed: one HEAD line per pool "
                      "(block size, blocks in use, most in use at once), the blocks taken from the "
                      "system, the chunks in use:\n");
    ace_alloc_show(out);
    return 0;
}
