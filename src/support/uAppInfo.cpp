#include "uAppInfo.h"
