#include "common/win/client_folder.h"

#include <windows.h>

#include <string_view>

#include "common/client_path.h"

namespace nelto {
namespace {

// Substitutions onto substitutions end here.
constexpr int kMaxSubstitutions = 4;

bool IsDriveLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

bool IsLocalDrive(wchar_t letter, int depth) {
    const wchar_t root[] = {letter, L':', L'\\', L'\0'};
    switch (GetDriveTypeW(root)) {
        case DRIVE_FIXED:
        case DRIVE_REMOVABLE:
        case DRIVE_CDROM:
            break;
        default:
            return false;
    }
    // A drive made by "subst" or DefineDosDevice names its target as "\??\C:\folder" or
    // "\??\UNC\server\share"; Windows may report such a drive with the type of the drive it
    // hangs on, so the target itself must lead to a local drive.
    const wchar_t device[] = {letter, L':', L'\0'};
    wchar_t target[1024] = {};
    if (QueryDosDeviceW(device, target, static_cast<DWORD>(std::size(target))) == 0) return false;
    std::wstring_view name(target);
    constexpr std::wstring_view kLinkPrefix = L"\\??\\";
    if (!name.starts_with(kLinkPrefix)) return true;  // a volume device: its type was asked above
    name.remove_prefix(kLinkPrefix.size());
    if (depth < kMaxSubstitutions && name.size() >= 3 && IsDriveLetter(name[0]) && name[1] == L':' &&
        name[2] == L'\\') {
        return IsLocalDrive(name[0], depth + 1);
    }
    return false;
}

}  // namespace

bool IsLocalClientFolder(const std::string& folder) {
    if (!IsClientFolderText(folder)) return false;
    return IsLocalDrive(static_cast<wchar_t>(folder[0]), 0);
}

}  // namespace nelto
