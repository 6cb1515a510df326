/*
 * Checks that IsLocalClientFolder accepts only folders on local drives. A scratch folder, a
 * not-yet-created subfolder and the system drive root pass. UNC paths, a mapped network drive, a
 * letter substituted onto a UNC target, strings with NUL, CR LF or pipe characters, and the empty
 * string all fail.
 */
#include "common/win/client_folder.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "common/win/fs.h"
#include "common/win/unicode.h"
#include "tests/win/test_util.h"

namespace nelto {
namespace {

using namespace std::string_literals;

// A drive letter substituted onto a share, for the lifetime of the object.
class ScopedSubstitution {
public:
    // device_ holds the letter followed by a colon, e.g. Y:.
    ScopedSubstitution(wchar_t letter, const std::wstring& target) : device_{letter, L':'}, target_(target) {
        // DDD_RAW_TARGET_PATH hands the target over as an NT path. defined_ records success, so
        // the destructor removes only a definition this object made.
        defined_ = DefineDosDeviceW(DDD_RAW_TARGET_PATH, device_.c_str(), target_.c_str()) != FALSE;
    }
    ~ScopedSubstitution() {
        if (defined_) {
            // The exact-match flag removes the letter only while it still leads to target_, so a
            // definition of the same letter made elsewhere is left alone.
            DefineDosDeviceW(DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE, device_.c_str(),
                             target_.c_str());
        }
    }
    ScopedSubstitution(const ScopedSubstitution&) = delete;
    ScopedSubstitution& operator=(const ScopedSubstitution&) = delete;
    bool defined() const { return defined_; }

private:
    std::wstring device_;
    std::wstring target_;
    bool defined_ = false;
};

wchar_t FreeLetter() {
    const DWORD used = GetLogicalDrives();
    // Scans from Y down to N, twelve letters. Bit letter - 'A' of GetLogicalDrives is set for a
    // letter in use; Y, for instance, is bit 24.
    for (wchar_t letter = L'Y'; letter >= L'N'; --letter) {
        if (!(used & (1u << (letter - L'A')))) return letter;
    }
    // Zero means every letter from N to Y is taken, which the caller asserts against.
    return 0;
}

TEST(IsLocalClientFolder, OnlyFoldersOnLocalDrives) {
    test::ScratchFolder share;
    ASSERT_TRUE(ForceDirectories(share / "KvPortal"));
    test::ScopedNetworkDrive network(share.path());
    ASSERT_FALSE(network.root().empty());
    ASSERT_EQ(GetDriveTypeW(Widen(network.root()).c_str()), static_cast<UINT>(DRIVE_REMOTE));
    ASSERT_TRUE(DirectoryExists(network.root() + "KvPortal\\")) << "the network drive leads to the folder";

    const wchar_t substituted = FreeLetter();
    ASSERT_NE(substituted, 0);
    // Through the UNC prefix of the NT namespace the letter looks like a drive root but leads to a
    // network path.
    ScopedSubstitution onShare(substituted, L"\\??\\UNC\\server\\share");
    ASSERT_TRUE(onShare.defined());
    const std::string substitutedRoot = Narrow(std::wstring{substituted, L':', L'\\'});

    test::ScratchFolder local;
    struct Case { std::string folder; bool ok; };
    // The s suffix keeps the embedded NUL of x.bat\0 inside the std::string instead of ending the
    // literal there.
    const Case cases[] = {
        {local.path(), true},
        {SystemDriveRoot(), true},
        {local.path() + "not there yet\\", true},  // only the drive is asked
        {local.path() + "x.bat\0"s, false},
        {local.path() + "a\r\nb\\", false},
        {local.path() + "a|b\\", false},
        {"\\\\server\\share\\KvPortal\\", false},
        {network.root(), false},
        {network.root() + "KvPortal\\", false},
        {substitutedRoot + "KvPortal\\", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsLocalClientFolder(c.folder), c.ok) << c.folder;
}

}  // namespace
}  // namespace nelto
