// Automata: build, store, inspect and search (TeraAuto).
#include "kol/command.h"
#include "kol/kol.h"
#include "kol_not_built.h"

KolModule kol_auto = {0, nullptr, __FILE__, nullptr};

KOL_GROUP_COMMANDS(kol_auto, "kol_auto");
KOL_NOT_BUILT(kol_auto, "TeraAuto");
KOL_NOT_BUILT(kol_auto, "~TeraAuto");
KOL_NOT_BUILT(kol_auto, "TeraAuto::complete");
KOL_NOT_BUILT(kol_auto, "TeraAuto::decompose");
KOL_NOT_BUILT(kol_auto, "TeraAuto::dump");
KOL_NOT_BUILT(kol_auto, "TeraAuto::exact");
KOL_NOT_BUILT(kol_auto, "TeraAuto::factory");
KOL_NOT_BUILT(kol_auto, "TeraAuto::get_capacity");
KOL_NOT_BUILT(kol_auto, "TeraAuto::get_entry");
KOL_NOT_BUILT(kol_auto, "TeraAuto::get_infos");
KOL_NOT_BUILT(kol_auto, "TeraAuto::get_num_paths");
KOL_NOT_BUILT(kol_auto, "TeraAuto::get_string");
KOL_NOT_BUILT(kol_auto, "TeraAuto::get_tera_map");
KOL_NOT_BUILT(kol_auto, "TeraAuto::ident");
KOL_NOT_BUILT(kol_auto, "TeraAuto::interval");
KOL_NOT_BUILT(kol_auto, "TeraAuto::load");
KOL_NOT_BUILT(kol_auto, "TeraAuto::make");
KOL_NOT_BUILT(kol_auto, "TeraAuto::memory");
KOL_NOT_BUILT(kol_auto, "TeraAuto::print");
KOL_NOT_BUILT(kol_auto, "TeraAuto::recall");
KOL_NOT_BUILT(kol_auto, "TeraAuto::scan");
KOL_NOT_BUILT(kol_auto, "TeraAuto::scan_list");
