// The group of results and their suggestions, candidates, statuses and
// teasers. Its commands are in kol_result_read.cpp (reading, the
// constructor and the destructors) and kol_result_edit.cpp (editing,
// teasers and the clean-up of part handles).
#include "kol/kol.h"

KolModule kol_session_result = {0, nullptr, __FILE__, nullptr};

KOL_GROUP_COMMANDS(kol_session_result, "kol_session_result");
