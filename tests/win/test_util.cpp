/*
 * Helpers shared by the Windows tests: scratch folders, whole-file reads and writes, a process
 * runner that captures output, directory links, and guards that change registry values, INI files
 * or drive letters for one scope. Each guard's constructor records or sets state and its
 * destructor undoes it, so a guard must live exactly as long as the test that needs it. Drive
 * mapping relies on Wine: the Unix path comes from Wine's export in kernel32, and the drive is
 * defined through Wine's mount manager device. Failures go to gtest through ADD_FAILURE or EXPECT,
 * not exceptions, so callers go on after a failed step.
 */
#include "tests/win/test_util.h"

#include <windows.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <vector>

#include "common/json_util.h"
#include "common/win/fs.h"
#include "common/win/handles.h"
#include "common/win/unicode.h"

namespace nelto::test {

// The name joins process id, tick count and a process-wide counter, so folders made in the same
// millisecond, or by parallel test programs, differ: e.g. "nelto_test_1234_98765_0\". The trailing
// backslash lets callers append names. Any leftover with that name is removed before the folder is
// created.
ScratchFolder::ScratchFolder() {
    static std::atomic<int> counter{0};
    wchar_t temp[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH, temp);
    path_ = Narrow(temp) + "nelto_test_" + std::to_string(GetCurrentProcessId()) + "_" +
            std::to_string(GetTickCount()) + "_" + std::to_string(counter++) + "\\";
    RemoveTree(path_);
    if (!ForceDirectories(path_)) ADD_FAILURE() << "cannot create " << path_;
}

// Removes the folder and everything left in it.
ScratchFolder::~ScratchFolder() { RemoveTree(path_); }

// Depth first: each entry's attributes are reset to normal so read-only items can go, subfolders
// are emptied and removed before their parent, and errors are ignored. A path that does not exist
// finds nothing, and only the final RemoveDirectoryW is tried.
void RemoveTree(const std::string& path) {
    std::wstring folder = Widen(path);
    // Ensures a separator, so the "*" pattern and child names append directly.
    if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
    WIN32_FIND_DATAW data;
    UniqueFind find(FindFirstFileW((folder + L"*").c_str(), &data));
    if (find) {
        do {
            const std::wstring name = data.cFileName;
            // Skips the self and parent entries, which would otherwise recurse forever or climb
            // out of the tree.
            if (name == L"." || name == L"..") continue;
            const std::wstring full = folder + name;
            SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(Narrow(full));
            } else {
                DeleteFileW(full.c_str());
            }
        } while (FindNextFileW(find.get(), &data));
    }
    // Closes the search handle before the folder itself is removed, so nothing here keeps it open.
    find.reset();
    RemoveDirectoryW(folder.c_str());
}

// Binary mode keeps bytes unchanged, with no newline translation. A file that cannot be opened
// yields an empty string.
std::string ReadBytes(const std::string& path) {
    std::ifstream in(Widen(path).c_str(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Truncates, so the file holds exactly these bytes afterwards.
void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(Widen(path).c_str(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

namespace {
constexpr wchar_t kNeltoKey[] = L"Software\\Tarvesk\\Nelto";
constexpr wchar_t kUsageServer[] = L"UsageServer";
}  // namespace

// Remembers the value as it is now in old_, then writes the requested one; the destructor writes
// old_ back. A missing key, a failed read or a type other than REG_SZ leave old_ unset, so the
// destructor deletes the value.
ScopedUsageServer::ScopedUsageServer(const std::optional<std::string>& value) {
    UniqueKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kNeltoKey, 0, KEY_QUERY_VALUE, key.put()) == ERROR_SUCCESS) {
        wchar_t text[1024] = {};
        // One wchar_t is held back so the text stays terminated even if the stored string lacks a
        // null. The 1024-element buffer takes at most 2046 bytes, which is 1023 characters, and
        // the last element stays zero.
        DWORD size = sizeof text - sizeof(wchar_t);
        DWORD type = 0;
        if (RegQueryValueExW(key.get(), kUsageServer, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) ==
                ERROR_SUCCESS &&
            type == REG_SZ) {
            old_ = Narrow(text);
        }
    }
    Write(value);
}

ScopedUsageServer::~ScopedUsageServer() { Write(old_); }

// An empty optional deletes the value. Otherwise the value is written as REG_SZ with its
// terminating null, (n+1)*2 bytes, e.g. "abc" is 8 bytes. Writing under HKLM needs rights the test
// process must have.
void ScopedUsageServer::Write(const std::optional<std::string>& value) {
    UniqueKey key;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kNeltoKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.put(), nullptr) !=
        ERROR_SUCCESS) {
        ADD_FAILURE() << "cannot open HKLM\\Software\\Tarvesk\\Nelto";
        return;
    }
    if (!value) {
        RegDeleteValueW(key.get(), kUsageServer);
        return;
    }
    const std::wstring text = Widen(*value);
    EXPECT_EQ(RegSetValueExW(key.get(), kUsageServer, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
}

// Runs a command line and collects its standard output and standard error from one pipe, together
// with its exit code. Only the write end is inherited. The parent drops its own copy of that end
// after the start, so the child's copies are the only writers left.
ProcessResult RunProcess(const std::string& commandLine, const std::string& folder) {
    ProcessResult result;
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE readRaw = nullptr;
    HANDLE writeRaw = nullptr;
    if (!CreatePipe(&readRaw, &writeRaw, &sa, 0)) {
        ADD_FAILURE() << "CreatePipe failed";
        return result;
    }
    UniqueHandle readEnd(readRaw);
    UniqueHandle writeEnd(writeRaw);
    // The read end must not be inherited, or the child would hold both ends of its own pipe.
    SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = writeEnd.get();
    si.hStdError = writeEnd.get();
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION pi{};
    std::wstring cmd = Widen(commandLine);
    const std::wstring dir = Widen(folder);
    // Wine now and then fails a start with ERROR_INTERNAL_ERROR when its server is busy (seen on a
    // loaded machine); that says nothing of the program started, so the start is tried again.
    BOOL started = FALSE;
    DWORD error = 0;
    // At most three attempts, 200 ms apart. Only ERROR_INTERNAL_ERROR is retried, and any other
    // error ends the loop at once.
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
        if (attempt > 0) Sleep(200);
        // Inheritance is on so the child receives the standard handles. An empty folder passes
        // null, and the child then starts in this program's current folder.
        started = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                 dir.empty() ? nullptr : dir.c_str(), &si, &pi);
        error = started ? 0 : GetLastError();
        if (!started && error != ERROR_INTERNAL_ERROR) break;
    }
    if (!started) {
        ADD_FAILURE() << "cannot start " << commandLine << ": " << error;
        return result;
    }
    UniqueHandle process(pi.hProcess);
    UniqueHandle thread(pi.hThread);
    writeEnd.reset();
    // Read while the program runs, then what is left: programs it started may keep the pipe
    // open long after it ended, so the end of the pipe is not waited for.
    char buffer[4096];
    // PeekNamedPipe is checked first, so ReadFile only runs when bytes are waiting and never
    // blocks.
    auto drain = [&] {
        DWORD available = 0;
        DWORD read = 0;
        while (PeekNamedPipe(readEnd.get(), nullptr, 0, nullptr, &available, nullptr) && available > 0 &&
               ReadFile(readEnd.get(), buffer, sizeof buffer, &read, nullptr) && read > 0) {
            result.output.append(buffer, read);
        }
    };
    while (WaitForSingleObject(process.get(), 20) == WAIT_TIMEOUT) drain();
    drain();
    GetExitCodeProcess(process.get(), &result.exitCode);
    return result;
}

// Reads the demo scenario next to the test program and merges the overrides over it with update.
// It writes the result beside the folder and runs client_install.exe with the scenario file and
// the folder. The folder must end with a separator, which substr drops: "C:\t\x\" gives the file
// "C:\t\x.scenario.json" and passes "C:\t\x".
void InstallStandInClient(const std::string& folder, const std::string& overridesJson) {
    Json scenario = Json::parse(ReadBytes(ProgramFolder() + "client-demo-scenario.json"));
    scenario.update(Json::parse(overridesJson));
    const std::string file = ExtractFilePath(folder.substr(0, folder.size() - 1)) +
                             ExtractFileName(folder.substr(0, folder.size() - 1)) + ".scenario.json";
    WriteBytes(file, scenario.dump());
    const ProcessResult result = RunProcess("\"" + ProgramFolder() + "client_install.exe\" \"" + file + "\" \"" +
                                            folder.substr(0, folder.size() - 1) + "\"");
    ASSERT_EQ(result.exitCode, 0u) << result.output;
}

namespace {

bool MakeJunction(const std::string& link, const std::string& target) {
    if (!CreateDirectoryW(Widen(link).c_str(), nullptr)) return false;
    UniqueFile handle(CreateFileW(Widen(link).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle) return false;
    const std::wstring substitute = L"\\??\\" + Widen(target);
    const std::wstring print = Widen(target);
    const std::size_t pathBytes = (substitute.size() + 1 + print.size() + 1) * sizeof(wchar_t);
    // ReparseTag, ReparseDataLength, Reserved, then four USHORT offsets/lengths and the paths.
    std::vector<unsigned char> buffer(8 + 8 + pathBytes, 0);
    // Stores a 16-bit value low byte first, as the buffer's little-endian fields need.
    auto put16 = [&](std::size_t at, std::size_t value) {
        buffer[at] = static_cast<unsigned char>(value & 0xFF);
        buffer[at + 1] = static_cast<unsigned char>(value >> 8);
    };
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    memcpy(buffer.data(), &tag, 4);
    put16(4, 8 + pathBytes);
    put16(8, 0);
    put16(10, substitute.size() * sizeof(wchar_t));
    put16(12, (substitute.size() + 1) * sizeof(wchar_t));
    put16(14, print.size() * sizeof(wchar_t));
    memcpy(buffer.data() + 16, substitute.c_str(), substitute.size() * sizeof(wchar_t));
    memcpy(buffer.data() + 16 + (substitute.size() + 1) * sizeof(wchar_t), print.c_str(),
           print.size() * sizeof(wchar_t));
    DWORD returned = 0;
    return DeviceIoControl(handle.get(), FSCTL_SET_REPARSE_POINT, buffer.data(), static_cast<DWORD>(buffer.size()),
                           nullptr, 0, &returned, nullptr) != FALSE;
}

// A link counts only if it carries the reparse attribute and the probe file can be reached through
// it, which shows that it resolves.
bool IsWorkingLink(const std::string& link, const std::string& probe) {
    const DWORD attributes = GetFileAttributesW(Widen(link).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
           FileExists(link + "\\" + probe);
}

// Wine's mount manager interface (its ddk/mountmgr.h, layout of Wine 6 and later); the mingw copy
// of that header still has an older layout.
constexpr DWORD kMountManagerType = 0x6D;
// The control code is built from the device type, function 32, buffered transfer and read/write
// access.
constexpr DWORD kDefineUnixDrive =
    CTL_CODE(kMountManagerType, 32, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);
// Header of the define-drive request. Strings follow it in the same buffer and are found by byte
// offsets from its start; an offset of zero means no string.
struct UnixDrive {
    ULONG size;
    ULONG type;
    ULONG fsType;
    DWORD serial;
    ULONGLONG unixDevice;
    WCHAR letter;
    USHORT mountPointOffset;
    USHORT deviceOffset;
    USHORT labelOffset;
};

// type DRIVE_NO_ROOT_DIR removes the drive.
bool DefineUnixDrive(wchar_t letter, ULONG type, const std::string& unixPath) {
    UniqueFile manager(CreateFileW(L"\\\\.\\MountPointManager", GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!manager) return false;
    std::vector<char> buffer(sizeof(UnixDrive) + unixPath.size() + 1, '\0');
    UnixDrive drive{};
    drive.size = static_cast<ULONG>(buffer.size());
    drive.type = type;
    drive.letter = static_cast<WCHAR>(letter - L'A' + L'a');
    if (!unixPath.empty()) drive.mountPointOffset = sizeof(UnixDrive);
    memcpy(buffer.data(), &drive, sizeof drive);
    memcpy(buffer.data() + sizeof drive, unixPath.c_str(), unixPath.size() + 1);
    DWORD returned = 0;
    return DeviceIoControl(manager.get(), kDefineUnixDrive, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr,
                           0, &returned, nullptr) != FALSE;
}

// The Unix path of a Windows path, through Wine's own export.
std::string UnixFileName(const std::string& path) {
    using Fn = char*(__cdecl*)(const wchar_t*);
    // Only Wine's kernel32 has this export. Without it the empty result tells the caller that no
    // Unix path is known.
    const auto fn = ProcAddress<Fn>(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name");
    if (!fn) return {};
    char* name = fn(Widen(path).c_str());
    if (!name) return {};
    std::string result = name;
    // The returned string is copied and then released on the process heap.
    HeapFree(GetProcessHeap(), 0, name);
    return result;
}

}  // namespace

// Tries a junction first. If that cannot be made or does not resolve, the folder left behind is
// removed and a directory symbolic link is tried, allowed without privilege. Success in either
// case needs the probe to be visible through the link.
bool MakeDirectoryLink(const std::string& link, const std::string& target, const std::string& probe) {
    if (MakeJunction(link, target) && IsWorkingLink(link, probe)) return true;
    RemoveDirectoryW(Widen(link).c_str());
    return CreateSymbolicLinkW(Widen(link).c_str(), Widen(target).c_str(),
                               SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
           IsWorkingLink(link, probe);
}

ScopedDrive::ScopedDrive(const std::string& folder, DriveKind kind, char letter) {
    const std::string unixPath = UnixFileName(folder);
    if (unixPath.empty()) {
        ADD_FAILURE() << "no Unix path for " << folder << " (not running under Wine?)";
        return;
    }
    // The kind picks the drive type; any kind other than Removable or CdRom becomes a network
    // drive.
    const ULONG type = kind == DriveKind::Removable ? DRIVE_REMOVABLE
                       : kind == DriveKind::CdRom   ? DRIVE_CDROM
                                                    : DRIVE_REMOTE;
    // Without a requested letter, the first free letter from N to Y is used; with one, only that
    // letter is tried. The bit for a letter is its distance from 'A': 'N' is bit 13. On any
    // failure root_ stays empty, so the destructor does nothing.
    const DWORD used = GetLogicalDrives();
    const wchar_t first = letter ? static_cast<wchar_t>(letter) : L'N';
    const wchar_t last = letter ? static_cast<wchar_t>(letter) : L'Y';
    for (wchar_t candidate = first; candidate <= last; ++candidate) {
        if (used & (1u << (candidate - L'A'))) continue;
        if (!DefineUnixDrive(candidate, type, unixPath)) {
            ADD_FAILURE() << "Wine's mount manager did not define a drive of type " << type;
            return;
        }
        // Kept in the form "N:\"; the destructor takes its first character to remove the drive.
        root_ = Narrow(std::wstring{candidate, L':', L'\\'});
        return;
    }
    ADD_FAILURE() << "no free drive letter";
}

ScopedDrive::~ScopedDrive() {
    // Redefining the letter with DRIVE_NO_ROOT_DIR and no path removes the drive.
    if (!root_.empty() && !DefineUnixDrive(Widen(root_)[0], DRIVE_NO_ROOT_DIR, {})) {
        ADD_FAILURE() << "drive " << root_ << " not removed";
    }
}

namespace {

// Per-user installation keys that Clear deletes, so each test starts without any.
constexpr const char* kInstallationKeys[] = {
    "SOFTWARE\\Tarvesk\\KvPortal_DS3.0",    "SOFTWARE\\Tarvesk\\KvPortal3.0",
    "SOFTWARE\\Tarvesk\\KvPortalSZ_GS3.0",  "SOFTWARE\\Tarvesk\\KvPortalGD_GS3.0",
    "SOFTWARE\\Tarvesk\\KvPortalXJ_GS3.0",  "SOFTWARE\\Tarvesk\\KvPortalXM_DS3.0",
};

}  // namespace

// Both INI files sit under the system drive root.
std::string ScopedLocatingState::CompanyIni() { return SystemDriveRoot() + "Tarvesk\\Common\\RODUDCompany.ini"; }
std::string ScopedLocatingState::QVCompanyIni() { return SystemDriveRoot() + "Tarvesk\\Common\\QVCompany.ini"; }

// Deletes both INI files and every listed HKCU key tree. A file that is missing is skipped, and
// the result of RegDeleteTreeW is ignored, so an absent key is no error.
void ScopedLocatingState::Clear() {
    for (const std::string& file : {CompanyIni(), QVCompanyIni()}) {
        if (FileExists(file) && !DeleteFileUtf8(file)) ADD_FAILURE() << "cannot delete " << file;
    }
    for (const char* key : kInstallationKeys) RegDeleteTreeW(HKEY_CURRENT_USER, Widen(key).c_str());
}

// Saves the content of each INI file that exists, then clears everything. had_ and saved_ are
// indexed like the files array: 0 for the company file, 1 for the other.
ScopedLocatingState::ScopedLocatingState() {
    const std::string files[] = {CompanyIni(), QVCompanyIni()};
    for (int i = 0; i < 2; ++i) {
        had_[i] = FileExists(files[i]);
        if (had_[i]) saved_[i] = ReadBytes(files[i]);
    }
    Clear();
}

// Clears whatever the test wrote, then writes back only the files that existed before.
ScopedLocatingState::~ScopedLocatingState() {
    Clear();
    const std::string files[] = {CompanyIni(), QVCompanyIni()};
    for (int i = 0; i < 2; ++i) {
        if (had_[i]) WriteBytes(files[i], saved_[i]);
    }
}

// Creates the file's folder first, then writes one key into the given section.
void ScopedLocatingState::WriteIni(const std::string& file, const std::string& section, const std::string& key,
                                   const std::string& value) {
    if (!ForceDirectories(ExtractFilePath(file)) ||
        !WritePrivateProfileStringW(Widen(section).c_str(), Widen(key).c_str(), Widen(value).c_str(),
                                    Widen(file).c_str())) {
        ADD_FAILURE() << "cannot write [" << section << "] " << key << " of " << file;
    }
}

// Creates the key if needed and writes the value as REG_SZ, including its terminating null.
void ScopedLocatingState::WriteRegistry(const std::string& key, const std::string& name, const std::string& value) {
    UniqueKey handle;
    const std::wstring data = Widen(value);
    if (RegCreateKeyExW(HKEY_CURRENT_USER, Widen(key).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, handle.put(),
                        nullptr) != ERROR_SUCCESS ||
        RegSetValueExW(handle.get(), Widen(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                       static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))) != ERROR_SUCCESS) {
        ADD_FAILURE() << "cannot set HKCU\\" << key << " " << name;
    }
}

}  // namespace nelto::test
