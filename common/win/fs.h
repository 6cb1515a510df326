#pragma once
// File-system helpers on UTF-8 paths (converted to UTF-16 at the call).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nelto {

[[nodiscard]] bool FileExists(const std::string& path);
[[nodiscard]] bool DirectoryExists(const std::string& path);
// Creates the folder with all missing parents; true when it exists afterwards.
[[nodiscard]] bool ForceDirectories(const std::string& path);
std::optional<std::uint64_t> FileSize(const std::string& path);
[[nodiscard]] bool DeleteFileUtf8(const std::string& path);

// The full path (GetFullPathNameW: "/" as "\", "." and ".." resolved) with the long names of the
// parts that exist (a short 8.3 name expanded); empty when the path is not valid.
std::string CanonicalPath(const std::string& path);
std::wstring CanonicalPathW(const std::wstring& path);
// Only the text resolved (GetFullPathNameW), without asking the file system; empty when the path
// is not valid.
std::wstring FullPathW(const std::wstring& path);

// Whether two paths name one file. When both exist: the same volume serial number and file index
// (so "/" for "\", "..", a short 8.3 name, another case or a hard link are all the same file).
// Otherwise: the same canonical full path (GetFullPathNameW, long names for the parts that exist),
// ignoring case. Empty paths name no file.
[[nodiscard]] bool IsSameFile(const std::string& a, const std::string& b);

// Folder part with a trailing backslash ("" when the path has none), file name, name without
// extension. Both '\' and '/' separate.
std::string ExtractFilePath(std::string_view path);
std::string ExtractFileName(std::string_view path);
std::string ChangeFileExt(std::string_view name, std::string_view ext);
std::string IncludeTrailingBackslash(std::string path);

// Writes all bytes at the file's position; false on the first failed or empty write.
[[nodiscard]] bool WriteAll(void* file, std::string_view bytes);

// Replaces path with bytes through a temporary file beside it: the old file stays whole until
// the new one is complete. Clears a read-only attribute of the old file.
[[nodiscard]] bool ReplaceFileContent(const std::string& path, std::string_view bytes);

// Full path of a module (nullptr: the running program).
std::string ModuleFileName(void* module);
// The running program's folder, with its backslash.
std::string ProgramFolder();
// The root of the drive that holds the system folder: "C:\" for a system in C:\Windows ("C:\"
// when no folder answers).
std::string SystemDriveRoot();
// The system folder (System32; SysWOW64 for 32-bit code on 64-bit Windows), with its backslash;
// empty when it does not answer.
std::string SystemFolder();

// The file's bytes when it holds at most limit of them; nothing when it cannot be read or is larger.
std::optional<std::string> ReadFileBounded(const std::string& path, std::size_t limit);

// Roots ("X:\") of the ready drives of a type (DRIVE_FIXED, DRIVE_REMOVABLE, DRIVE_CDROM) in the
// order the system lists them; "A:\" and "B:\" are never included.
std::vector<std::string> ReadyDrives(unsigned driveType);

// The file's lines (ANSI text) joined by CR LF with one after the last line; empty when it does not
// exist or cannot be read.
std::string ReadTextFile(const std::string& path);

}  // namespace nelto
