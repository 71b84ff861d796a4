#include "filters/Filters.h"
