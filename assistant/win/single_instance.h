#pragma once
// One assistant per signed-in user: the named mutex that tells whether a copy runs, the search for
// a running copy that lies in another folder, and its replacement by the starting copy.

#include <windows.h>

#include <string>

#include "common/win/handles.h"

namespace nelto {

// "tarvesk.bepo.qanuvomd", exactly so.
inline constexpr wchar_t kSingleInstanceMutex[] = L"tarvesk.bepo.qanuvomd";

// The mutex of the instance that created it; kept for the whole life of the process.
extern UniqueHandle varMutex;

// Creates the mutex (initial owner requested). True when it already existed (another instance
// holds it; the handle is closed again); false when this call made it (kept in varMutex) or when
// no handle could be had.
bool IsRunning();

// The full image path of a process (UTF-8), empty when it cannot be read.
std::string GetProcessFile(DWORD processId);
// The same through a handle opened with at least PROCESS_QUERY_LIMITED_INFORMATION.
std::string GetProcessFile(HANDLE process);

// A running copy of fileName (the program's own full path, UTF-8) that lies elsewhere: a process
// of the same user and logon session with the same executable name, whose image path can be read
// and names another file. id is 0 and sfile empty when there is none.
bool FindOtherProcess(const std::string& fileName, DWORD& id, std::string& sfile);

// Ends the copy found by FindOtherProcess and moves its file out of the way: opens the process
// once, checks that its image is still sfile, terminates it (exit code 0xFFFFFFFF), waits up to
// 4000 ms for the mutex to become free (polling IsRunning every 10 ms), and only when the process
// has ended renames sfile to sfile + "DEL" and deletes that. True when the old process ended.
bool ReplaceOtherProcess(DWORD id, const std::string& sfile);

}  // namespace nelto
