/*
 * Loads a library by full path with a restricted dependency search, and retries once with the
 * older altered search only when the loader rejects those flags.
 */
#include "common/win/library.h"

#include "common/win/unicode.h"

namespace nelto {

LoadedLibrary LoadLibraryByPath(const std::string& path, LibraryLoadFn load) {
    LoadedLibrary loaded;
    const std::wstring wide = Widen(path);
    loaded.module.reset(
        load(wide.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS));
    // GetLastError is read at once, before any later call can overwrite the load's error.
    loaded.error = loaded.module ? 0 : GetLastError();
    if (!loaded.module && loaded.error == ERROR_INVALID_PARAMETER) {
        loaded.alteredSearch = true;
        loaded.module.reset(load(wide.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
        loaded.error = loaded.module ? 0 : GetLastError();
    }
    return loaded;
}

}  // namespace nelto
