#include "uPreviewEml.h"
