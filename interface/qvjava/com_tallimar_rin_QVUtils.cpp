// The static natives of AceThreadSafe, QVThread, QVTimeAnalysis and QVUtils:
// thread registration, time analysis, allocation checks, managed files, the
// default thread count, trace switches, logging and deferred deletion.
// Every native is a row of natives.list.
#include <cstdint>

#include "ace/core/mem.h"
#include "ace/core/reporter.h"
#include "ace/core/thread.h"
#include "ace/core/time_analysis.h"
#include "ace/core/tracer.h"
#include "ace/core/util.h"
#include "com_tallimar_rin_AceThreadSafe.h"
#include "com_tallimar_rin_QVThread.h"
#include "com_tallimar_rin_QVTimeAnalysis.h"
#include "com_tallimar_rin_QVUtils.h"
#include "dare/manager/dare_script_engine.h"
#include "rin/reporter.h"
#include "rin/rin.h"
#include "rin_natives.h"

// The time analysis entry copies its text (which lives in the frame's
// scratch) whatever copy says.
#include "rin_rows_AceThreadSafe.inc"
#include "rin_rows_QVThread.inc"
#include "rin_rows_QVTimeAnalysis.inc"
#include "rin_rows_QVUtils.inc"
