#include "worker/cipher/file_cipher.h"

#include <windows.h>

#include <atomic>

#include "common/format.h"
#include "common/utf.h"
#include "common/win/fs.h"
#include "common/win/handles.h"
#include "common/win/unicode.h"
#include "worker/cipher/md5.h"

namespace nelto {
namespace {

// "Temp\" beside the running program.
std::string ProgramTempFolder() { return ProgramFolder() + "Temp\\"; }


bool RunFileJob(const std::string& source, const std::string& dest, std::string_view keyText, DesMode mode) {
    TFileDES job(source, mode, std::string(keyText), dest);
    return mode == TFileDES::kEncryptMode ? job.EncryptFile() : job.DecryptFile();
}

bool DesFileConvert(const std::string& source, const std::string& dest, std::string_view keyText,
                    bool deleteSource, DesMode mode) {
    // By identity, not by spelling: a destination that is the source under another name would be
    // deleted by the job before the source is read.
    const bool same = IsSameFile(source, dest);
    if (same && !deleteSource) return false;
    // In place, the result goes back under the source's own long name: renamed to a short 8.3
    // spelling after the source is gone, it would become a new file of that literal name.
    const std::string home = same ? CanonicalPath(source) : source;
    if (home.empty()) return false;
    const std::string target = same ? ExtractFilePath(home) + "tmp_" + LocalStamp17() + "_" + ExtractFileName(home)
                                    : dest;
    if (!RunFileJob(source, target, keyText, mode)) {
        if (FileExists(target)) (void)DeleteFileUtf8(target);
        return false;
    }
    bool ok = true;
    if (deleteSource) ok = DeleteFileUtf8(source);
    if (same && ok) ok = MoveFileW(Widen(target).c_str(), Widen(home).c_str()) != FALSE;
    return ok;
}

}  // namespace

TFileDES::TFileDES(std::string sourcePath, DesMode mode, std::string keyText, std::string destPath)
    : sourcePath_(std::move(sourcePath)), keyText_(std::move(keyText)), destPath_(std::move(destPath)), mode_(mode) {
    const std::string sourceFolder = ExtractFilePath(sourcePath_);
    const std::string destFolder = ExtractFilePath(destPath_);
    // Preparing a destination that is the source itself would delete the source.
    ready_ = !sourceFolder.empty() && FileExists(sourcePath_) && !destFolder.empty() &&
             !IsSameFile(sourcePath_, destPath_);
    if (!ready_) return;
    if (FileExists(destPath_) && !DeleteFileUtf8(destPath_)) {
        ready_ = false;
        return;
    }
    // One level, as the client does it.
    if (!DirectoryExists(destFolder) && !CreateDirectoryW(Widen(destFolder).c_str(), nullptr)) {
        ready_ = false;
        return;
    }
    UniqueFile file(CreateFileW(Widen(destPath_).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    ready_ = static_cast<bool>(file);
}

TFileDES::TFileDES(std::string keyText, DesMode mode) : keyText_(std::move(keyText)), mode_(mode) {}

bool TFileDES::ConvertFile(DesMode wantedMode) {
    if (mode_ != wantedMode || !ready_) return false;
    std::string input;
    if (!LoadFileToString(sourcePath_, input)) {
        ready_ = false;
        return false;
    }
    const TDes des(Utf8ToUtf16(keyText_));
    const std::string output = DesConvert(des, mode_, input);
    UniqueFile file(CreateFileW(Widen(destPath_).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    ready_ = file && WriteAll(file.get(), output) && SetEndOfFile(file.get());
    return ready_;
}

bool TFileDES::EncryptFile() { return ConvertFile(kEncryptMode); }
bool TFileDES::DecryptFile() { return ConvertFile(kDecryptMode); }

bool TFileDES::DecryptText(std::string_view body, std::string& plain) {
    if (mode_ != kDecryptMode || !ready_) return false;
    const TDes des(Utf8ToUtf16(keyText_));
    plain = DesConvert(des, DesMode::Decrypt, body);
    return ready_;
}

bool DESEncryptFile(const std::string& source, const std::string& dest, std::string_view keyText,
                    bool deleteSource) {
    return DesFileConvert(source, dest, keyText, deleteSource, TFileDES::kEncryptMode);
}

bool DESDecryptFile(const std::string& source, const std::string& dest, std::string_view keyText,
                    bool deleteSource) {
    return DesFileConvert(source, dest, keyText, deleteSource, TFileDES::kDecryptMode);
}

bool LoadFileToString(const std::string& path, std::string& bytes) {
    try {
        if (!FileExists(path)) return false;
        UniqueFile file(CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) return false;
        LARGE_INTEGER size;
        if (!GetFileSizeEx(file.get(), &size) || size.QuadPart > 0x7fffffff) return false;
        std::string data(static_cast<std::size_t>(size.QuadPart), '\0');
        std::size_t done = 0;
        while (done < data.size()) {
            DWORD read = 0;
            if (!ReadFile(file.get(), data.data() + done, static_cast<DWORD>(data.size() - done), &read, nullptr) ||
                read == 0) {
                return false;
            }
            done += read;
        }
        bytes = std::move(data);
        return true;
    } catch (...) {
        return false;
    }
}

bool SaveStringToFile(const std::string& path, std::string_view bytes) {
    try {
        if (bytes.empty()) return false;
        const std::string folder = ExtractFilePath(path);
        if (!folder.empty()) (void)ForceDirectories(folder);
        const std::wstring wide = Widen(path);
        SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);
        UniqueFile file(CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                    nullptr));
        return file && WriteAll(file.get(), bytes);
    } catch (...) {
        return false;
    }
}

std::string CreateUniqueFile(const std::string& folder, std::string_view suffix, std::string_view content) {
    static std::atomic<unsigned> counter{0};
    const std::string prefix = folder + std::to_string(GetCurrentProcessId()) + "_";
    // A file of that name left by an ended process of the same id is skipped, not reused.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::string path = prefix + std::to_string(counter++) + std::string(suffix);
        UniqueFile file(CreateFileW(Widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                    nullptr));
        const DWORD error = GetLastError();
        if (file) {
            if (content.empty() || WriteAll(file.get(), content)) return path;
            file.reset();
            (void)DeleteFileUtf8(path);
            return {};
        }
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
    }
    return {};
}

ScopedFileRemoval::~ScopedFileRemoval() {
    try {
        if (!path_.empty() && FileExists(path_)) (void)DeleteFileUtf8(path_);
    } catch (...) {
    }
}

int FileEncrypt(const std::string& source, const std::string& dest, std::string_view keyText) {
    try {
        if (!FileExists(source)) return kEncryptNoSource;
        const std::string tempFolder = ProgramTempFolder();
        (void)ForceDirectories(tempFolder);
        // Our own name: workers of one program folder run side by side, and a shared temporary
        // would let one frame the body of another.
        const std::string tempFile = CreateUniqueFile(tempFolder, "tmpDest.app");
        if (tempFile.empty()) return kEncryptFailed;
        const ScopedFileRemoval removal(tempFile);
        try {
            if (!DESEncryptFile(source, tempFile, keyText, false)) return kEncryptFailed;
            if (!FileExists(tempFile)) return kEncryptEmptyOutput;
            std::string body;
            if (!LoadFileToString(tempFile, body)) return kEncryptReadBack;
            return ReplaceFileContent(dest, FrameBody(body)) ? kCipherOk : kEncryptReadBack;
        } catch (...) {
            return kEncryptException;
        }
    } catch (...) {
        return kEncryptUnexpected;
    }
}

int FileDecrypt(const std::string& source, const std::string& dest, std::string_view keyText) {
    try {
        if (!FileExists(source)) return kDecryptNoSource;
        const std::string tempFolder = ProgramTempFolder();
        (void)ForceDirectories(tempFolder);
        std::string framed;
        // A source that exists but cannot be read (held without read sharing, no access) is a
        // failure of its own, not an empty text with a wrong checksum.
        if (!LoadFileToString(source, framed)) return kDecryptUnexpected;
        const std::string_view all(framed);
        const std::string_view checksum = all.substr(0, 32);
        const std::string_view body = all.size() > 32 ? all.substr(32) : std::string_view{};
        if (Md5HexUpper(body) != checksum) return kDecryptChecksum;
        // Our own name, as for encipherment; an empty body is never written, so it fails here.
        const std::string tempFile = CreateUniqueFile(tempFolder, "tmpSour.app");
        const ScopedFileRemoval removal(tempFile);
        if (tempFile.empty() || !SaveStringToFile(tempFile, body)) return kDecryptFailed;
        try {
            if (!DESDecryptFile(tempFile, dest, keyText, true)) return kDecryptFailed;
            return FileExists(dest) ? kCipherOk : kDecryptEmptyOutput;
        } catch (...) {
            return kDecryptException;
        }
    } catch (...) {
        return kDecryptUnexpected;
    }
}

std::string LocalStamp17() {
    SYSTEMTIME st;
    GetLocalTime(&st);
    return FormatText("%04u%02u%02u%02u%02u%02u%03u", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond,
                      st.wMilliseconds);
}

}  // namespace nelto
