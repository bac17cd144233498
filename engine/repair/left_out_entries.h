// What both repairs say of an entry of the source that they leave out while they read the
// package: one whose name is unsafe to unpack, one that a later entry of its name replaces, and
// a broken one that an earlier sound entry of its name outlasts.
#pragma once

#include <string>

#include "engine/report.h"

namespace ostrevo {

// Leaves out an entry whose name is unsafe to unpack: the action and the log line
// "Pominięto wpis o niebezpiecznej nazwie: {name}".
inline void leave_out_unsafe_entry(const std::string& name, RepairReport& report, const LogCallback& log)
{
    Action action{ActionType::unsafe_entry_left_out, name, {}};
    _log(log, action_text(action));
    add_action(report, std::move(action));
}

// Says that an earlier entry of a name that stands twice was left out for a later one: the
// action "Pominięto powtórzony wpis ZIP: {name}".
inline void note_replaced_duplicate(const std::string& name, RepairReport& report)
{
    add_action(report, {ActionType::duplicate_entry_skipped, name, {}});
}

// Says that a later entry of a name that stands twice was left out, broken, for an earlier sound
// one: the action and its text as the log line.
inline void skip_broken_duplicate(const std::string& name, RepairReport& report, const LogCallback& log)
{
    Action action{ActionType::broken_duplicate_skipped, name, {}};
    _log(log, action_text(action));
    add_action(report, std::move(action));
}

}  // namespace ostrevo
