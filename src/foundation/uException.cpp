#include "uException.h"
