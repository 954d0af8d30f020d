// A short tour of the kernel's base layer: scratch arenas, the reporter,
// trace switches, ordered maps and the string builder.
#include <cstdio>

#include "ace/avl.h"
#include "ace/mem.h"
#include "ace/reporter.h"
#include "ace/string_list.h"
#include "ace/tracer.h"

int main(int argc, char** argv) {
    ace_alloc_init(2000);  // pooled small blocks for this thread
    AceReporter* out = AceReporter::use_default();

    AceAttach arena;  // everything a call allocates goes here
    const char* words[] = {"Müller", "Meier", "Maier", "Mayer", "Meyer"};
    char* joined = ace_join(5, words, ',', &arena);
    AceReporter::info(out, "joined in a scratch arena: %s\n", joined);

    AVLTree<const char*, int> counts;
    for (const char* w : words) ++*counts.insert_copy_key(w);
    counts.for_each([&](const char* key, int& n) {
        AceReporter::printf(out, "  %-8s %d\n", key, n);
        return 0;
    });

    AceTracer::set("DEMO_VERBOSE", 3);
    AceReporter::info(out, "trace switch DEMO_VERBOSE reads %d\n", ACE_TRACE("DEMO_VERBOSE"));

    AceStringList list(0);
    for (int i = 0; i < 3; ++i) list.printf("line %d; ", i);
    AceReporter::info(out, "string builder: %s\n", list.get());

    arena.free_all();
    ace_alloc_show(out);
    (void)argc;
    (void)argv;
    return 0;
}
