#include "uFSError.h"
