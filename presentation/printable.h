// Text from outside (file names, entry names, and the messages and failure texts that hold them)
// made safe to show on one line: a control character would end the line, so that a crafted name
// could print a line of its own, or drive the terminal. The command line prints it so, and the
// window shows it so.
#pragma once

#include <string>
#include <string_view>

namespace ostrevo {

// `text` with each control character written as an escape: "\n", "\r", "\t", or "\x" and two
// hex digits (an escape is "\x1b"). Everything else stays, UTF-8 included.
std::string printable(std::string_view text);

}  // namespace ostrevo
