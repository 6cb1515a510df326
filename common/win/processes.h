#pragma once
// Walking the running processes.

#include <windows.h>
#include <tlhelp32.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace nelto {

// Calls visit(entry) for every running process until it answers true (entry: its id, parent id,
// thread count, base priority and executable file name, as a toolhelp snapshot gives them); false
// when it never did or the processes could not be listed. One query of the system's process list
// into a buffer of the size the last one needed: the probes take it at every tick, so it avoids
// the snapshot's section and the second pass of a buffer found too small. Where the query is
// refused, a toolhelp snapshot (closed on every path) lists them instead.
bool ForEachProcess(const std::function<bool(const PROCESSENTRY32W&)>& visit);

template <typename Visit>
bool AnyProcess(Visit visit) {
    return ForEachProcess(std::function<bool(const PROCESSENTRY32W&)>(std::move(visit)));
}

// Whether the process with that id runs a program of that executable file name (ignoring case),
// asked of the process itself, without a walk of the list: true or false when it could be told (an
// id of no process, or of one that has ended and only lingers through open handles, is false);
// nothing when the process would not be asked (opening refused) and only the list can tell.
std::optional<bool> ProcessRunsProgram(DWORD id, std::wstring_view exeName);

// Whether a process of that image name (or full image entry) runs, ignoring case.
bool IsProcessRunning(const std::string& imageName);

}  // namespace nelto
