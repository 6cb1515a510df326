#pragma once
// The rules of the database configuration rewrite that need no platform: where a database path
// goes under a new base folder, the names of the temporary copy and of the rewrite's lock, and
// the masking of passwords in logged configuration text. Portable: no windows.h. Texts are UTF-8.

#include <string>
#include <string_view>

namespace nelto {

// The last two components of a drive path ("D:\A\RODUD\DB\rodud.db" gives "\DB\rodud.db"),
// taken after doubled backslashes became single ones and '/' became '\'. A path that is not of the
// form "X:\..." or "X:/..." (longer than three characters), or has fewer than two separators, is
// its own tail.
std::string ExtractPathTail(std::string_view path);

// baseFolder without one trailing backslash, then the tail with a leading backslash; empty for an
// empty tail.
std::string BuildNewPath(std::string_view baseFolder, std::string_view tail);

// Element names whose text is a password: any name that contains "PASSWORD" in any case
// ("PASSWORD", "JET_OLEDB_PASSWORD", ...).
bool IsPasswordElementName(std::string_view name);

// The XML text with the content of every password element replaced by kPasswordMask (empty and
// self-closing ones stay as they are). For log lines only; the text is not validated: markup it
// does not understand is copied, and an unterminated password element is masked to the end.
std::string MaskPasswordTexts(std::string_view xml);
inline constexpr char kPasswordMask[] = "******";

// The deciphered copy beside the .dbc: its path with the extension replaced by "._tmpDest" +
// stamp (17 digits of local time) + its own extension + n.
std::string DbcTempPath(std::string_view dbcPath, std::string_view stamp17, unsigned n);

// The name of the named mutex that serialises rewrites of one .dbc across processes, from the
// file's canonical full path already upper-cased: "Local\Nelto.DBC." + 32 hexadecimal MD5 digits.
std::string DbcLockName(std::string_view upperCanonicalPath);

}  // namespace nelto
