#pragma once
// Helpers of the Windows tests: scratch folders, raw file bytes, starting programs.

#include <optional>
#include <string>

#include "common/win/fs.h"

namespace nelto::test {

// A fresh empty folder (UTF-8 path with trailing backslash) removed again by the destructor.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + name; }

private:
    std::string path_;
};

std::string ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::string& bytes);
// Folder of the running test program, with trailing backslash.
using nelto::ProgramFolder;

struct ProcessResult {
    unsigned long exitCode = 0;
    std::string output;  // raw bytes of standard output
};
// Runs a command line (UTF-8) and waits for it, capturing standard output.
ProcessResult RunProcess(const std::string& commandLine, const std::string& folder = {});

// Installs a stand-in withholding client into folder (with trailing backslash) from the demo
// scenario with the given keys replaced; fails the test when the installer fails.
void InstallStandInClient(const std::string& folder, const std::string& overridesJson = "{}");

// Removes a folder and everything in it.
void RemoveTree(const std::string& path);

// The usage server the plug-in reads, as the installer writes it (HKLM\Software\Tarvesk\Nelto
// "UsageServer", this program's view), set to value (removed for nullopt) for the scope; the
// former value (or its absence) comes back afterwards.
class ScopedUsageServer {
public:
    explicit ScopedUsageServer(const std::optional<std::string>& value);
    ~ScopedUsageServer();
    ScopedUsageServer(const ScopedUsageServer&) = delete;
    ScopedUsageServer& operator=(const ScopedUsageServer&) = delete;

private:
    static void Write(const std::optional<std::string>& value);
    std::optional<std::string> old_;
};

// Makes link a link to the folder target: a junction (FSCTL_SET_REPARSE_POINT) where the system
// makes them, else a directory symbolic link (CreateSymbolicLinkW). True only when the link
// reports FILE_ATTRIBUTE_REPARSE_POINT and leads to the target's content (probe: a file name in
// the target that must be seen through the link).
bool MakeDirectoryLink(const std::string& link, const std::string& target, const std::string& probe);

// What a scoped drive looks like to GetDriveTypeW.
enum class DriveKind { Removable, CdRom, Network };

// A drive letter of the given kind (Wine's "floppy", "cdrom" or "network" type) leading to an
// existing folder, for the lifetime of the object. Made through Wine's mount manager, which
// writes the drive's symbolic link in the prefix's dosdevices folder and its type under
// HKLM\Software\Wine\Drives (the type is read from there only when the manager starts), and
// takes both away again. The letter is the first free one from N: on, or the one asked for
// (0: any). root() is "" when the drive could not be made (the test has failed then).
class ScopedDrive {
public:
    ScopedDrive(const std::string& folder, DriveKind kind, char letter = 0);
    ~ScopedDrive();
    ScopedDrive(const ScopedDrive&) = delete;
    ScopedDrive& operator=(const ScopedDrive&) = delete;
    // "N:\" and so on.
    const std::string& root() const { return root_; }

private:
    std::string root_;
};

// A drive that Wine reports as a network drive (GetDriveTypeW: DRIVE_REMOTE).
class ScopedNetworkDrive : public ScopedDrive {
public:
    explicit ScopedNetworkDrive(const std::string& folder) : ScopedDrive(folder, DriveKind::Network) {}
};

// The maker's company files ("<system drive>\\Tarvesk\\Common\\RODUDCompany.ini" and
// "QVCompany.ini") and the client's installation keys under HKCU\\SOFTWARE\\Tarvesk: absent while
// the object lives (what was there is put back afterwards), so a test writes exactly the ones it
// means.
class ScopedLocatingState {
public:
    ScopedLocatingState();
    ~ScopedLocatingState();
    ScopedLocatingState(const ScopedLocatingState&) = delete;
    ScopedLocatingState& operator=(const ScopedLocatingState&) = delete;
    static std::string CompanyIni();
    static std::string QVCompanyIni();
    // Writes one INI key (UTF-8) and one registry text value; a test failure when it cannot.
    static void WriteIni(const std::string& file, const std::string& section, const std::string& key,
                         const std::string& value);
    static void WriteRegistry(const std::string& key, const std::string& name, const std::string& value);
    // Removes the files and keys.
    static void Clear();

private:
    std::string saved_[2];
    bool had_[2] = {false, false};
};

}  // namespace nelto::test
