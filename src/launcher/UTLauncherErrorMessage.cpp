#include "UTLauncherErrorMessage.h"
