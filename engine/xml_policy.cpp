#include "engine/xml_policy.h"
