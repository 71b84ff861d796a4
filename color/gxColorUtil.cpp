#include "color/gxColorUtil.h"
