// The natives of DastWrapAliasGenerator and DastAliasGenResult: an alias
// generator used by its registered name, and the Java face of a result list
// to which aliases are added.
#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "com_tallimar_rin_DastAliasGenResult.h"
#include "com_tallimar_rin_DastWrapAliasGenerator.h"
#include "dast/alias/dast_alias_generator.h"
#include "rin/rin.h"
#include "rin_classes.h"
#include "rin_natives.h"

namespace {

// Nothing to forward to before a successful init.
int generate(DastWrapAliasGenerator* g, const char* text, DastAliasGenResult* r) {
    if (!g->wrapped) {
        throw AceException("No alias generator", "'%s' was not initialized", g->name);
    }
    return g->generate_aliases(text, r, AceReporter::use_default());
}

// The text lives in the frame's scratch: a result without a generator to
// copy it into would keep a dangling pointer.
int add_alias(DastAliasGenResult* r, const char* alias, int penalty) {
    if (!r->owner) {
        throw AceException("Alias result has no generator to keep its texts");
    }
    return r->add_alias(alias, penalty);
}

}  // namespace

#include "rin_rows_DastAliasGenResult.inc"
#include "rin_rows_DastWrapAliasGenerator.inc"
