// The natives of TeraTransform: a text transformation made by the registry
// from its description, applied to strings and turning strings into numbers.
// A description is configuration: it may name a scripted transformation that
// runs user code. Every native is a row of natives.list.
#include "com_tallimar_rin_TeraTransform.h"
#include "rin/rin.h"
#include "rin_classes.h"
#include "rin_natives.h"
#include "tera/transform/transform.h"

#include "rin_rows_TeraTransform.inc"
