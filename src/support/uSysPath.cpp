#include "uSysPath.h"
