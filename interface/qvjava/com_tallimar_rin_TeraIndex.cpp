// The natives of TeraIndex: string tables built from a text file or a
// String[], saved to and read from object files and byte arrays. Every
// native is a row of natives.list.
#include "com_tallimar_rin_TeraIndex.h"

#include "ace/core/reporter.h"
#include "rin/convert.h"
#include "rin/rin.h"
#include "rin_classes.h"
#include "rin_natives.h"
#include "tera/list/index.h"

#include "rin_rows_TeraIndex.inc"
