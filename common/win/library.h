#pragma once
// Libraries loaded from a folder that is not ours (the client's, the device's, the maker's
// updater): one way to load them, by full path.

#include <windows.h>

#include <string>

#include "common/win/handles.h"

namespace nelto {

// How a library is loaded: LoadLibraryExW, or a stand-in in tests.
using LibraryLoadFn = HMODULE(WINAPI*)(LPCWSTR path, HANDLE reserved, DWORD flags);

struct LoadedLibrary {
    UniqueModule module;
    DWORD error = 0;             // GetLastError of the failed load; 0 when loaded
    bool alteredSearch = false;  // the loader knew no LOAD_LIBRARY_SEARCH_* flags (see below)
};

// Loads the library at path (a full path) so that its own dependencies resolve from its folder, the
// program's and the system's, never from the current folder or PATH: LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR
// | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS. A loader that does not know those flags (Windows 7 without its
// loader update) answers ERROR_INVALID_PARAMETER; the load is then made once more with
// LOAD_WITH_ALTERED_SEARCH_PATH, which with a full path also looks in the library's folder first.
LoadedLibrary LoadLibraryByPath(const std::string& path, LibraryLoadFn load = &LoadLibraryExW);

}  // namespace nelto
