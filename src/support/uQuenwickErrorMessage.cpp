#include "uQuenwickErrorMessage.h"
