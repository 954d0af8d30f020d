// Edit dictionaries: build, store, inspect and search (TeraEdit).
#include "kol/command.h"
#include "kol/kol.h"
#include "kol_not_built.h"

KolModule kol_edit = {0, nullptr, __FILE__, nullptr};

KOL_GROUP_COMMANDS(kol_edit, "kol_edit");
KOL_NOT_BUILT(kol_edit, "TeraEdit");
KOL_NOT_BUILT(kol_edit, "~TeraEdit");
KOL_NOT_BUILT(kol_edit, "TeraEdit::dump");
KOL_NOT_BUILT(kol_edit, "TeraEdit::factory");
KOL_NOT_BUILT(kol_edit, "TeraEdit::get_entry");
KOL_NOT_BUILT(kol_edit, "TeraEdit::get_info_handle");
KOL_NOT_BUILT(kol_edit, "TeraEdit::get_map_config");
KOL_NOT_BUILT(kol_edit, "TeraEdit::get_max_length");
KOL_NOT_BUILT(kol_edit, "TeraEdit::get_num_entries");
KOL_NOT_BUILT(kol_edit, "TeraEdit::get_string");
KOL_NOT_BUILT(kol_edit, "TeraEdit::get_tera_map");
KOL_NOT_BUILT(kol_edit, "TeraEdit::ident");
KOL_NOT_BUILT(kol_edit, "TeraEdit::load");
KOL_NOT_BUILT(kol_edit, "TeraEdit::make");
KOL_NOT_BUILT(kol_edit, "TeraEdit::make_options");
KOL_NOT_BUILT(kol_edit, "TeraEdit::memory");
KOL_NOT_BUILT(kol_edit, "TeraEdit::print");
KOL_NOT_BUILT(kol_edit, "TeraEdit::recall");
KOL_NOT_BUILT(kol_edit, "TeraEdit::recall_options");
KOL_NOT_BUILT(kol_edit, "TeraEdit::resolve");
KOL_NOT_BUILT(kol_edit, "TeraEdit::stats");
KOL_NOT_BUILT(kol_edit, "TeraEdit::write");
KOL_NOT_BUILT(kol_edit, "TeraEdit::write_filter");
