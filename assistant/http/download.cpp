// Downloads into a file through a temporary file beside it, continuing a broken transfer when the
// server still has the same version of the file.

#include <windows.h>
#include <wininet.h>

#include <exception>
#include <new>

#include "assistant/http/http_text.h"
#include "assistant/http/transfer_meter.h"
#include "assistant/http/http_client_impl.h"
#include "common/exchange.h"
#include "common/win/fs.h"
#include "common/win/ini_file.h"
#include "common/win/unicode.h"

namespace nelto {
namespace {

// Section of the download configuration file that holds the length and validators of the server's
// answer, so a later run can tell whether the temporary file still belongs to the same version.
const char kSectionName[] = "server";

// How a download ended; the interface gives the number.
enum class DownloadResult { Done = 0, Cancelled = 1, Failed = -1 };

// Copies the server's Last-Modified fields unchanged into a FILETIME, with no time-zone
// conversion, as GetLocalFileLastModified reads them back. A time written here therefore compares
// equal in IsUpToDate on the next run. A zero time, or fields SystemTimeToFileTime refuses (month
// 13, say), give false, and the file's time is then left alone.
bool ToFileTime(const HttpDateTime& time, FILETIME& fileTime) {
    if (time.IsZero()) return false;
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(time.Year);
    st.wMonth = static_cast<WORD>(time.Month);
    st.wDay = static_cast<WORD>(time.Day);
    st.wHour = static_cast<WORD>(time.Hour);
    st.wMinute = static_cast<WORD>(time.Minute);
    st.wSecond = static_cast<WORD>(time.Second);
    return SystemTimeToFileTime(&st, &fileTime) != FALSE;
}

// A missing configuration file leaves Exists false, which IsValidPartialDownload never accepts. A
// missing ContentLen reads as "0", which never equals the decimal text of a stated (nonzero)
// server length.
SavedDownloadInfo ReadSaved(const std::string& sdc) {
    SavedDownloadInfo saved;
    saved.Exists = FastFileExists(sdc);
    if (!saved.Exists) return saved;
    saved.ContentLen = IniReadString(sdc, kSectionName, "ContentLen", "0");
    saved.LastModified = IniReadString(sdc, kSectionName, "LastModified");
    saved.ETag = IniReadString(sdc, kSectionName, "ETag");
    return saved;
}

// Written before the transfer starts, so an interrupted download leaves a record of the version
// its temporary file came from.
void WriteSaved(const std::string& sdc, const ServerFileInfo& server) {
    (void)IniWriteString(sdc, kSectionName, "ContentLen", std::to_string(server.ContentLen));
    (void)IniWriteString(sdc, kSectionName, "LastModified", FormatLastModified(server.LastModified));
    // Reading takes away one pair of enclosing quotes; the tag keeps its own.
    (void)IniWriteString(sdc, kSectionName, "ETag", "\"" + server.ETag + "\"");
}

// With a system error code the text is prefix, ":" and the system's message; with code 0 there is
// no message to add, so the text is just prefix and "!".
std::string WithSystemMessage(const char* prefix, DWORD code) {
    return code ? std::string(prefix) + ":" + SysErrorMessage(code) : std::string(prefix) + "!";
}

}  // namespace

// Gives 0 when the attributes cannot be read, so a missing file and an empty one look alike;
// callers that care test existence separately. For example, high part 1 and low part 0 give
// 4294967296.
std::int64_t GetLocalFileSize(const std::string& file) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(Widen(file).c_str(), GetFileExInfoStandard, &data)) return 0;
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
}

// On failure gives the zero time, which IsUpToDate never matches because it requires a stated,
// nonzero server time.
HttpDateTime GetLocalFileLastModified(const std::string& file) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    SYSTEMTIME st{};
    if (!GetFileAttributesExW(Widen(file).c_str(), GetFileExInfoStandard, &data) ||
        !FileTimeToSystemTime(&data.ftLastWriteTime, &st))
        return {};
    return {st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
}

std::string CreateGUID() { return NewGuidText(); }

// Any readable attributes count, so a directory of that name is reported as existing too.
bool FastFileExists(const std::string& file) {
    return GetFileAttributesW(Widen(file).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string THttpClient::GetTempDownloadFile(const std::string& downloadFile) { return downloadFile + ".tmp"; }

std::string THttpClient::GetDownloadConfigFile(const std::string& downloadFile) {
    return ChangeFileExt(downloadFile, ".sdc");
}

// While a temporary file exists its size is the progress so far; otherwise the finished target's
// size, or 0 when neither exists.
std::int64_t THttpClient::GetDownloadFileSize(const std::string& downloadFile) {
    const std::string tmp = GetTempDownloadFile(downloadFile);
    return GetLocalFileSize(FastFileExists(tmp) ? tmp : downloadFile);
}

// Removes the target, its temporary file and that file's configuration file; deletion failures are
// ignored, and the result is true in every case.
bool THttpClient::DeleteDownloadFile(const std::string& fileName) {
    const std::string tmp = GetTempDownloadFile(fileName);
    for (const std::string& file : {fileName, tmp, GetDownloadConfigFile(tmp)}) {
        if (FastFileExists(file)) (void)DeleteFileUtf8(file);
    }
    return true;
}

// Returns 0 when done, 1 when cancelled and -1 on failure. result starts as Failed, so any early
// return from run that sets nothing else reports failure.
int THttpClient::DownloadFile(const std::string& url, const std::string& fileName, const TDownloadNotifyEvent& notify,
                              void* param, IHttpHeader* headers) {
    DownloadResult result = DownloadResult::Failed;
    // Cleared before every callback; the callback sets it to ask for a stop.
    bool abort = false;
    // startSize counts bytes kept in the temporary file from earlier, and received counts bytes
    // written by this call; the final report gives their sum.
    std::uint64_t startSize = 0;
    std::uint64_t received = 0;
    ServerFileInfo server;

    // StatusText points into text, so it is valid only during the callback. Because the notify
    // check returns first, FLastError takes failure texts only when a callback exists. Result
    // carries the current outcome, so the dsComplete report states the final one.
    const auto Notify = [&](TFileTranState state, const std::string& text, std::uint64_t count, std::uint64_t work,
                            std::int64_t speed = 0, std::int64_t leftTime = 0) {
        abort = false;
        if (!notify) return;
        if (state == TFileTranState::dsFail || state == TFileTranState::dsError) FLastError = text;
        THttpDownloadInfo info;
        info.Flag = 1;
        info.State = state;
        info.WorkCount = static_cast<std::int64_t>(work);
        info.Count = static_cast<std::int64_t>(count);
        info.Param = param;
        info.StatusText = text.c_str();
        info.LeftTime = leftTime;
        info.LeftTimeStr.Assign(TimeUnitStr(leftTime));
        info.Speed = speed;
        info.SpeedStr.Assign(BytesUnitStr(static_cast<double>(speed)));
        info.Result = static_cast<std::int32_t>(result);
        notify(info, abort);
    };
    // Reports a failure without touching result, which stays Failed unless set earlier.
    const auto Fail = [&](const std::string& text) { Notify(TFileTranState::dsFail, text, 0, 0); };

    if (fileName.empty()) {
        Fail("下载保存路径为空！");
        return -1;
    }
    const std::string tmp = GetTempDownloadFile(fileName);
    const std::string sdc = GetDownloadConfigFile(tmp);
    // Declared outside run so the cleanup after it can still reach the handles run leaves open.
    InternetSession session;
    UniqueInternet hRequest;
    UniqueFile out;
    bool tmpComplete = false;  // the temporary file holds the whole file and goes into place

    const auto run = [&]() {
        const std::string folder = ExtractFilePath(tmp);
        if (!folder.empty()) (void)ForceDirectories(folder);
        // A stop requested in this callback is honoured only after the connection is made, with
        // result still Failed.
        Notify(TFileTranState::dsBefore, "", 0, 0);
        std::string objectName = EncodeURI(url);
        std::string message;
        if (!_CreateInternetConnect(objectName, session, message)) {
            Fail(message);
            return;
        }
        if (abort) return;

        // With resuming on, a HEAD request first learns the server's length and validators, so the
        // target and the temporary file can be checked before any data moves.
        bool needResume = false;
        if (FResumeBrokenTransfer) {
            DWORD code = 0;
            UniqueInternet head = OpenRequest(session, "HEAD");
            // The error code is captured immediately, before later calls overwrite it.
            if (!head) code = ::GetLastError();
            if (!head || !BuildRequetHeaders(head.get(), nullptr, false, 0) ||
                !TryHttpSendRequest(head.get(), FDownloadRequestTimes, nullptr, session.https, &code)) {
                Fail(WithSystemMessage("获取下载包信息失败", code));
                return;
            }
            server = QueryServerFileInfo(head.get());
            head.reset();
            // An unstated length (0) never exceeds the limit here; the read loop also checks the
            // bytes actually received.
            if (ExceedsLimit(server.ContentLen, FMaxDownloadSize)) {
                Fail("超过下载文件大小限制！");
                return;
            }
            // The target already matches the server, so nothing is fetched; tmpComplete stays
            // false, so nothing is moved.
            if (IsUpToDate(FastFileExists(fileName), static_cast<std::uint64_t>(GetLocalFileSize(fileName)),
                           GetLocalFileLastModified(fileName), server)) {
                result = DownloadResult::Done;
                return;
            }
            bool handled = false;
            // A hook may take over the decision. Of the values it may change, the code uses the
            // address, startSize, the length and needResume. Only a changed address needs a new
            // connection, and handled skips the built-in partial check below.
            if (FOnResumeBrokenTransfer) {
                std::string hookUrl = url, hookFile = fileName;
                std::uint64_t contentLen = server.ContentLen;
                FOnResumeBrokenTransfer(this, hookUrl, hookFile, param, "GET", headers, startSize, contentLen,
                                        needResume, handled);
                server.ContentLen = contentLen;
                if (handled && hookUrl != url) {
                    // Another address: a connection of its own.
                    objectName = EncodeURI(hookUrl);
                    if (!_CreateInternetConnect(objectName, session, message)) {
                        Fail(message);
                        return;
                    }
                }
            }
            // The temporary file is continued only when the server stated a length and the saved
            // record matches this answer. For example, with 1000 bytes stated, a 1000-byte file is
            // complete and moved into place without a GET, a 400-byte one continues from 400, and
            // a 1200-byte one restarts.
            if (!handled && server.ContentLen != 0 && FastFileExists(tmp) &&
                IsValidPartialDownload(ReadSaved(sdc), server)) {
                const auto partial = static_cast<std::uint64_t>(GetLocalFileSize(tmp));
                switch (ClassifyPartial(partial, server.ContentLen)) {
                case PartialState::Complete:
                    startSize = partial;
                    tmpComplete = true;
                    result = DownloadResult::Done;
                    return;
                case PartialState::Continue:
                    startSize = partial;
                    needResume = true;
                    break;
                case PartialState::Restart:
                    break;
                }
            }
            // Not resuming means starting from an empty temporary file.
            WriteSaved(sdc, server);
            if (!needResume) {
                startSize = 0;
                (void)DeleteFileUtf8(tmp);
            }
        } else {
            // Without resuming no configuration file is kept, so a stale one cannot approve a
            // later partial file.
            startSize = 0;
            if (FastFileExists(sdc)) (void)DeleteFileUtf8(sdc);
        }

        // If-Range makes the server send the whole file (200) when the version has changed,
        // instead of a range of a different version.
        const std::string ifRange = needResume ? IfRangeValidator(server.ETag, server.LastModified) : std::string();
        hRequest = OpenRequest(session, "GET");
        if (!hRequest || !BuildRequetHeaders(hRequest.get(), headers, needResume, startSize, ifRange)) {
            Fail("组织请求头失败！");
            return;
        }
        DWORD code = 0;
        if (!TryHttpSendRequest(hRequest.get(), FDownloadRequestTimes, nullptr, session.https, &code)) {
            if (FLastError.empty()) FLastError = WithSystemMessage("发送下载请求失败", code);
            Fail(FLastError);
            return;
        }
        if (needResume) {
            switch (CheckRangeAnswer(QueryStatusCode(hRequest.get()), QueryHeader(hRequest.get(), L"Content-Range"),
                                     startSize, server.ContentLen)) {
            case RangeAnswer::Append:
                break;
            case RangeAnswer::Restart:  // the server sends the whole file
                needResume = false;
                startSize = 0;
                break;
            case RangeAnswer::Reject:
                Fail("服务器返回的续传范围与本地文件不一致！");
                return;
            }
        }

        // SetEndOfFile cuts off anything past startSize, so the data appends exactly where the
        // range begins. The error code is saved before the handle closes and then restored, for
        // the GetLastError used when reporting the failure.
        if (needResume) {
            out.reset(CreateFileW(Widen(tmp).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
            LARGE_INTEGER at;
            at.QuadPart = static_cast<LONGLONG>(startSize);
            if (out && (!SetFilePointerEx(out.get(), at, nullptr, FILE_BEGIN) || !SetEndOfFile(out.get()))) {
                code = ::GetLastError();
                out.reset();
                SetLastError(code);
            }
        } else {
            // The GET answer replaces what HEAD said. When they differ, the record is rewritten so
            // it describes the bytes actually being written.
            const ServerFileInfo answer = QueryServerFileInfo(hRequest.get());
            if (FResumeBrokenTransfer && !(answer.ContentLen == server.ContentLen &&
                                           answer.LastModified == server.LastModified && answer.ETag == server.ETag)) {
                WriteSaved(sdc, answer);
            }
            server = answer;
            if (ExceedsLimit(server.ContentLen, FMaxDownloadSize)) {
                Fail("超过下载文件大小限制！");
                return;
            }
            // An unchanged target needs no write. Otherwise an old temporary file is deleted, and
            // CREATE_ALWAYS starts it empty in either case.
            if (FastFileExists(fileName)) {
                if (server.ContentLen != 0 &&
                    IsUpToDate(true, static_cast<std::uint64_t>(GetLocalFileSize(fileName)),
                               GetLocalFileLastModified(fileName), server)) {
                    result = DownloadResult::Done;
                    return;
                }
                (void)DeleteFileUtf8(tmp);
            }
            out.reset(CreateFileW(Widen(tmp).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
        }
        if (!out) {
            Fail(WithSystemMessage("创建下载文件失败", ::GetLastError()));
            return;
        }

        // A size of zero or less, or a failed allocation, ends the download before any read.
        std::vector<std::uint8_t> buffer;
        if (FDownloadBufferSize <= 0) {
            Fail("创建缓冲区失败!");
            return;
        }
        try {
            buffer.resize(static_cast<std::size_t>(FDownloadBufferSize));
        } catch (const std::bad_alloc&) {
            Fail(WithSystemMessage("创建缓冲区失败", ERROR_NOT_ENOUGH_MEMORY));
            return;
        }
        // The first report shows the bytes already present; a stop requested here returns
        // Cancelled.
        Notify(TFileTranState::dsExecuting, "", server.ContentLen, startSize);
        if (abort) {
            result = DownloadResult::Cancelled;
            return;
        }
        // Received tells whether a progress report is due, so the callback runs only then, not on
        // every read.
        TransferMeter meter(server.ContentLen, startSize);
        for (;;) {
            meter.BeforeRead(GetTickCount());
            DWORD read = 0;
            if (!InternetReadFile(hRequest.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read)) {
                Fail(WithSystemMessage("从网络读取文件失败", ::GetLastError()));
                return;
            }
            // A successful read of 0 bytes marks the end of the data.
            if (read == 0) break;
            // The check counts earlier bytes too. With a limit of 1000, startSize 600, received
            // 300 and a 200-byte read, 1100 exceeds the limit, and it fails before writing.
            if (ExceedsLimit(startSize + received + read, FMaxDownloadSize)) {
                Fail("超过下载文件大小限制！");
                return;
            }
            DWORD written = 0;
            // A short write that sets no error code is reported as a full disk.
            if (!WriteFile(out.get(), buffer.data(), read, &written, nullptr) || written != read) {
                Fail("写文件失败:" + SysErrorMessage(written != read && ::GetLastError() == 0 ? ERROR_DISK_FULL
                                                                                             : ::GetLastError()));
                return;
            }
            received += read;
            if (meter.Received(read, GetTickCount())) {
                Notify(TFileTranState::dsExecuting, "", server.ContentLen, meter.WorkCount(), meter.Speed(),
                       meter.LeftTime());
                if (abort) {
                    result = DownloadResult::Cancelled;
                    return;
                }
            }
        }
        // A final report after the loop, whether or not the meter asked for one.
        Notify(TFileTranState::dsExecuting, "", server.ContentLen, meter.WorkCount(), meter.Speed(), meter.LeftTime());
        LARGE_INTEGER size{};
        // When a length was stated the file must have exactly that size; a shorter file is
        // reported as a failure and is not moved into place.
        if (server.ContentLen != 0 &&
            (!GetFileSizeEx(out.get(), &size) || static_cast<std::uint64_t>(size.QuadPart) != server.ContentLen)) {
            Fail("下载文件与服务器上记录的大小不一致，请重试!");
            return;
        }
        result = DownloadResult::Done;
        tmpComplete = true;
        if (FastFileExists(sdc)) (void)DeleteFileUtf8(sdc);
    };

    // Exceptions from run become a dsError report, itself guarded since the callback may throw;
    // result keeps whatever run had set.
    try {
        run();
    } catch (const std::exception& e) {
        try {
            Notify(TFileTranState::dsError, e.what(), 0, 0);
        } catch (...) {
        }
    } catch (...) {
        try {
            Notify(TFileTranState::dsError, "[THttpClient.DownloadFile]", 0, 0);
        } catch (...) {
        }
    }

    try {
        FILETIME lastWrite;
        // The temporary file gets the server's time only when it is whole, so the next IsUpToDate
        // check finds the target current.
        const bool haveTime =
            result == DownloadResult::Done && tmpComplete && ToFileTime(server.LastModified, lastWrite);
        if (out) {
            if (haveTime) SetFileTime(out.get(), nullptr, nullptr, &lastWrite);
            out.reset();
        } else if (haveTime) {
            UniqueFile file(CreateFileW(Widen(tmp).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
            if (file) SetFileTime(file.get(), nullptr, nullptr, &lastWrite);
        }
        hRequest.reset();
        // The target is replaced only by a whole temporary file; a failed move turns the result
        // into Failed.
        if (result == DownloadResult::Done && tmpComplete && FastFileExists(tmp)) {
            if (!MoveFileExW(Widen(tmp).c_str(), Widen(fileName).c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
                const DWORD code = ::GetLastError();
                result = DownloadResult::Failed;
                Fail("替换[" + fileName + "]文件失败:" + SysErrorMessage(code));
            }
        }
        // Without resuming a temporary file is of no later use, except after a cancel.
        if (!FResumeBrokenTransfer && result != DownloadResult::Cancelled && FastFileExists(tmp)) {
            (void)DeleteFileUtf8(tmp);
        }
        // The closing report is sent after failures too, with Result telling the outcome.
        Notify(TFileTranState::dsComplete, "", server.ContentLen, startSize + received);
    } catch (...) {
    }
    hRequest.reset();
    // Replacing the session with an empty one closes the connection before returning.
    session = InternetSession();
    return static_cast<int>(result);
}

}  // namespace nelto
