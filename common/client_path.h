#pragma once
// Client folders arrive in web requests. Before any file-system call on one, its text must name a
// folder on a local drive: IsClientFolderText here (portable, no windows.h), then the drive type in
// IsLocalClientFolder (common/win/client_folder.h), which is the one check every caller uses.

#include <cstddef>
#include <string_view>

namespace nelto {

// "X:\..." or "X:/...": UNC ("\\server\share"), "\\?\" and "\\.\" device paths and relative paths
// fail. Only the start of the text: a part of IsClientFolderText, never enough on its own.
[[nodiscard]] constexpr bool IsLocalDrivePath(std::string_view path) {
    if (path.size() < 3) return false;
    const char drive = path[0];
    const bool letter = (drive >= 'A' && drive <= 'Z') || (drive >= 'a' && drive <= 'z');
    return letter && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
}

// The whole text (UTF-8) of a client folder: a local absolute drive path without control
// characters (C0, DEL, C1) and without '"', '<', '>', '|', '?', '*' or a ':' after the drive.
// A JSON "\u0000" survives into std::string, but GetFileAttributesW, ShellExecuteExW and
// LoadLibraryExW stop at it: the checked text and the used one would differ.
[[nodiscard]] constexpr bool IsClientFolderText(std::string_view path) {
    if (!IsLocalDrivePath(path)) return false;
    for (std::size_t i = 2; i < path.size(); ++i) {
        const auto c = static_cast<unsigned char>(path[i]);
        if (c < 0x20 || c == 0x7F) return false;
        switch (c) {
            case '"': case '<': case '>': case '|': case '?': case '*': case ':':
                return false;
            default:
                break;
        }
        // U+0080..U+009F are C2 80..C2 9F in UTF-8.
        if (c == 0xC2 && i + 1 < path.size() && static_cast<unsigned char>(path[i + 1]) <= 0x9F) return false;
    }
    return true;
}

}  // namespace nelto
