// The failure that leaves the engine, from the platform seam up to the front door.
#pragma once

#include <stdexcept>

namespace ostrevo {

// A failure that leaves the engine: carries a short text the caller may show.
class EngineError : public std::runtime_error
{
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace ostrevo
