#include "uPreviewContact.h"
