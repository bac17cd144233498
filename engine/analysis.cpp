#include "engine/repair_engine.h"
