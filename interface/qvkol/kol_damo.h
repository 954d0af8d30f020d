// Shared pieces of the data-management group: the type texts of its
// handles, the words its rows share and the shape of its destructors.
#pragma once

#include "kol/command.h"
#include "kol/kol.h"
#include "kol/row.h"

extern KolModule kol_damo;

// Type texts of the handles of the group (every data input is a DamoInput,
// every difference variant a DamoDiff).
namespace damo_type {
inline constexpr const char* input = "class DamoInput * __ptr64";
inline constexpr const char* extract = "class DamoExtract * __ptr64";
inline constexpr const char* field = "class DamoField * __ptr64";
inline constexpr const char* diff = "class DamoDiff * __ptr64";
inline constexpr const char* distribute = "class DamoDistribute * __ptr64";
inline constexpr const char* statistic = "class DamoStatistic * __ptr64";
inline constexpr const char* storage = "class DamoStorage * __ptr64";
inline constexpr const char* completer = "class DamoTableCompleter * __ptr64";
inline constexpr const char* json = "class DamoJson * __ptr64";
inline constexpr const char* json_lines = "class DamoJsonLines * __ptr64";
inline constexpr const char* xml = "class DamoXml * __ptr64";
inline constexpr const char* odbc = "class DamoODBCConnection * __ptr64";
inline constexpr const char* cache = "class WriteFileCache * __ptr64";
inline constexpr const char* base = "class DastBase * __ptr64";
inline constexpr const char* engine = "class RinEngine * __ptr64";
}  // namespace damo_type

// The words of the ODBC source rows: the options "-secure_pass" and
// "-key_file", then dataSource, user, pass and sql. Their rows hide the
// words from an error's information (KOL_HIDE_WORDS).
#define DAMO_ODBC_WORDS                                                                        \
    kol::str("-secure_pass"), kol::str("-key_file"), kol::str("dataSource"), kol::str("user"), \
        kol::str("pass"), kol::str("sql")

// The first byte of a one-character argument; the NUL byte for "".
inline char damo_char(const char* s) {
    return s ? s[0] : 0;
}

// Defines "~T" (frees the object with plain delete) and "T::ident" as
// PREFIX_del and PREFIX_ident and registers both in the group.
#define DAMO_DELETE_COMMANDS(prefix, T, type) KOL_DELETE_ROWS(kol_damo, prefix, T, type)
