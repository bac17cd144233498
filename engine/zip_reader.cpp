#include "engine/zip_reader.h"
