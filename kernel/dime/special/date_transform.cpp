// Construction of the date transformation.
#include "dime/special/date_transform.h"

DimeDateTransform::DimeDateTransform(const TeraMap* map, const char* datesFile_)
    : datesFile(datesFile_ ? contain.strdup(datesFile_) : nullptr),
      mapConfig(map),
      stringScanner(nullptr, nullptr) {}
