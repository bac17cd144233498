#include "engine/package.h"
