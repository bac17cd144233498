#include "engine/relationships.h"
