// A unit below the user interface that must be caught: it reaches Qt through its header.
#include "uReachesQt.h"
