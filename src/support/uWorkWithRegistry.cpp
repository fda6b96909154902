#include "uWorkWithRegistry.h"
