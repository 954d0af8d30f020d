// Multi-word indexes and the decomposition alias finder (TeraMulti,
// TeraMultiAlias).
#include "kol/command.h"
#include "kol/kol.h"
#include "kol_not_built.h"

KolModule kol_multi = {0, nullptr, __FILE__, nullptr};

KOL_GROUP_COMMANDS(kol_multi, "kol_multi");
KOL_NOT_BUILT(kol_multi, "TeraMulti");
KOL_NOT_BUILT(kol_multi, "~TeraMulti");
KOL_NOT_BUILT(kol_multi, "TeraMulti::dump");
KOL_NOT_BUILT(kol_multi, "TeraMulti::factory");
KOL_NOT_BUILT(kol_multi, "TeraMulti::get_sep");
KOL_NOT_BUILT(kol_multi, "TeraMulti::get_tera_map");
KOL_NOT_BUILT(kol_multi, "TeraMulti::ident");
KOL_NOT_BUILT(kol_multi, "TeraMulti::load");
KOL_NOT_BUILT(kol_multi, "TeraMulti::make");
KOL_NOT_BUILT(kol_multi, "TeraMulti::memory");
KOL_NOT_BUILT(kol_multi, "TeraMulti::recall");
KOL_NOT_BUILT(kol_multi, "TeraMulti::stat");
KOL_NOT_BUILT(kol_multi, "TeraMulti::words");
KOL_NOT_BUILT(kol_multi, "TeraMulti::write");
KOL_NOT_BUILT(kol_multi, "TeraMultiAlias");
KOL_NOT_BUILT(kol_multi, "~TeraMultiAlias");
KOL_NOT_BUILT(kol_multi, "TeraMultiAlias::dump");
KOL_NOT_BUILT(kol_multi, "TeraMultiAlias::ident");
KOL_NOT_BUILT(kol_multi, "TeraMultiAlias::initialize");
KOL_NOT_BUILT(kol_multi, "TeraMultiAlias::process_entry");
