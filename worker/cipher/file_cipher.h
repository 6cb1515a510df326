#pragma once
// The client's framed DES files on disk. Paths are UTF-8; contents are bytes (the client keeps
// GBK text in them). All functions run on the calling thread and never throw.

#include <windows.h>

#include <string>
#include <string_view>

#include "worker/cipher/framed_cipher.h"

// windows.h maps EncryptFile/DecryptFile to the encrypting-file-system API (EncryptFileA/W). It
// is included above, and its include guard keeps a later #include <windows.h> from defining the
// macros again, so the names below stay ours whatever the includer's order. Code that wants the
// system functions calls EncryptFileW/DecryptFileW by their full names.
#undef EncryptFile
#undef DecryptFile

namespace nelto {

// One conversion job, from file to file or on text held in memory.
class TFileDES {
public:
    static constexpr DesMode kEncryptMode = DesMode::Encrypt;
    static constexpr DesMode kDecryptMode = DesMode::Decrypt;

    // File job: prepares the destination at once (a fresh empty file); Ready() is false when the
    // source is missing or the destination cannot be prepared.
    TFileDES(std::string sourcePath, DesMode mode, std::string keyText, std::string destPath);
    // Text job: prepares nothing.
    TFileDES(std::string keyText, DesMode mode);

    bool Ready() const { return ready_; }

    // Each does nothing and gives false in the wrong mode or when not ready.
    [[nodiscard]] bool EncryptFile();
    [[nodiscard]] bool DecryptFile();
    [[nodiscard]] bool DecryptText(std::string_view body, std::string& plain);

private:
    [[nodiscard]] bool ConvertFile(DesMode wantedMode);

    bool ready_ = true;
    std::string sourcePath_;
    std::string keyText_;
    std::string destPath_;
    DesMode mode_ = kDecryptMode;
};

// Framed file from a plain file; result code 0 or 11..15, -11. The destination is replaced as a
// whole: a failure leaves the file that was there intact. The raw body passes through a temporary
// file of this call alone in the program's "Temp\" folder, removed again on every path.
[[nodiscard]] int FileEncrypt(const std::string& source, const std::string& dest, std::string_view keyText);
// Plain file from a framed file; result code 0..6 or -1. The body passes through a temporary file of
// this call alone ("...tmpSour.app" in the program's "Temp\" folder), removed again on every path;
// a body that cannot be written there is code 3.
[[nodiscard]] int FileDecrypt(const std::string& source, const std::string& dest, std::string_view keyText);

[[nodiscard]] bool DESEncryptFile(const std::string& source, const std::string& dest, std::string_view keyText,
                                  bool deleteSource);
[[nodiscard]] bool DESDecryptFile(const std::string& source, const std::string& dest, std::string_view keyText,
                                  bool deleteSource);

// True if the file existed and was read whole.
[[nodiscard]] bool LoadFileToString(const std::string& path, std::string& bytes);
// False for empty bytes (nothing is written). Creates missing folders, clears attributes.
[[nodiscard]] bool SaveStringToFile(const std::string& path, std::string_view bytes);

// Creates a new file folder + "<process id>_<number>" + suffix that no other call, thread or
// running process is given, holding content (written through the handle that created it, so
// nobody else can put anything there first), and returns its path; empty when none could be
// created or written (nothing is left then).
[[nodiscard]] std::string CreateUniqueFile(const std::string& folder, std::string_view suffix,
                                           std::string_view content = {});

// Removes a file when the scope ends (nothing for an empty path).
class ScopedFileRemoval {
public:
    explicit ScopedFileRemoval(std::string path) : path_(std::move(path)) {}
    ~ScopedFileRemoval();
    ScopedFileRemoval(const ScopedFileRemoval&) = delete;
    ScopedFileRemoval& operator=(const ScopedFileRemoval&) = delete;

private:
    std::string path_;
};

// The local time as 17 digits "yyyymmddhhnnsszzz", for temporary file names.
std::string LocalStamp17();

}  // namespace nelto
