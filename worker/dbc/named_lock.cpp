/*
 * Builds per-file mutex names that every spelling of a path maps to, by canonicalising the path,
 * upper-casing it and hashing it.
 */
#include "worker/dbc/named_lock.h"

#include "common/win/fs.h"
#include "common/win/unicode.h"
#include "worker/cipher/md5.h"

namespace nelto {

std::string UpperCanonicalPath(const std::string& path) {
    const std::string canonical = CanonicalPath(path);
    std::wstring upper = Widen(canonical.empty() ? path : canonical);
    // Upper-cased as UTF-16, so non-ASCII letters fold as well.
    CharUpperBuffW(upper.data(), static_cast<DWORD>(upper.size()));
    return Narrow(upper);
}

std::wstring PathMutexName(const std::string& step, const std::string& path) {
    return Widen("Local\\Nelto." + step + "." + Md5HexUpper(UpperCanonicalPath(path)));
}

}  // namespace nelto
