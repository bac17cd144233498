// The one line on a terminal's standard error that shows how far a run has got.
#pragma once

#include <chrono>
#include <cstddef>
#include <ostream>
#include <string>

namespace ostrevo {

class ProgressLine
{
  public:
    // Draws nothing at all unless `enabled`. `columns` is the terminal's width; the line stays
    // shorter, so that it never wraps and can be redrawn in place.
    ProgressLine(std::ostream& err, bool enabled, int columns, size_t total);

    // Draws "[{position}/{total}] {name} ({elapsed})" over the previous line.
    void show(size_t position, const std::string& name);

    // Removes the line, so that other output can go where it stood.
    void clear();

  private:
    std::ostream& err_;
    const bool enabled_;
    const int columns_;
    const size_t total_;
    const std::chrono::steady_clock::time_point start_;
    bool drawn_ = false;
};

// "m:ss", or "h:mm:ss" from an hour on.
std::string elapsed_text(std::chrono::seconds elapsed);

}  // namespace ostrevo
