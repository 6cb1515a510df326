/*
 * Implements the framed format in memory. DesConvert runs each whole 8-byte block through the TDes
 * engine and copies the tail unchanged. FrameBody puts the MD5 hex digits in front of a body. The
 * two text functions build the engine from the key text widened to UTF-16. DecryptFramedText
 * checks the checksum before it deciphers anything, and CipherErrorText maps each result code to
 * its message.
 */
#include "worker/cipher/framed_cipher.h"

#include <exception>

#include "common/utf.h"
#include "worker/cipher/md5.h"

namespace nelto {

std::string DesConvert(const TDes& des, DesMode mode, std::string_view in) {
    std::string out;
    out.reserve(in.size());
    std::size_t pos = 0;
    // The loop stops when fewer than 8 bytes remain. For 20 input bytes it converts the blocks at
    // 0 and 8, leaves pos at 16, and the append below copies the last 4 bytes as they are. For 5
    // bytes no block is converted and the output equals the input.
    for (; pos + 8 <= in.size(); pos += 8) {
        std::uint8_t block[8];
        std::uint8_t result[8];
        for (int i = 0; i < 8; ++i) block[i] = static_cast<std::uint8_t>(in[pos + i]);
        if (mode == DesMode::Encrypt) {
            des.EncryptBytes(block, result);
        } else {
            des.DecryptBytes(block, result);
        }
        out.append(reinterpret_cast<const char*>(result), 8);
    }
    out.append(in.substr(pos));
    return out;
}

std::string FrameBody(std::string_view body) {
    std::string framed = Md5HexUpper(body);
    framed.append(body);
    return framed;
}

std::string EncryptFramedText(std::string_view plain, std::string_view keyText) {
    const TDes des(Utf8ToUtf16(keyText));
    return FrameBody(DesConvert(des, DesMode::Encrypt, plain));
}

int DecryptFramedText(std::string_view framed, std::string_view keyText, std::string& plain) {
    try {
        // substr clamps, so a text shorter than 32 bytes is compared whole against the digits of
        // an empty body. A text of exactly 32 bytes also has an empty body.
        const std::string_view checksum = framed.substr(0, 32);
        const std::string_view body = framed.size() > 32 ? framed.substr(32) : std::string_view{};
        if (Md5HexUpper(body) != checksum) return kDecryptChecksum;
        std::string out;
        // The inner catch turns a standard exception from key setup or conversion into code 6.
        // Anything else thrown in this function reaches the outer catch as -1.
        try {
            const TDes des(Utf8ToUtf16(keyText));
            out = DesConvert(des, DesMode::Decrypt, body);
        } catch (const std::exception&) {
            return kDecryptException;
        }
        // plain is assigned only here, so on every failure code the caller's string keeps its old
        // content.
        plain = std::move(out);
        return kCipherOk;
    } catch (...) {
        return kDecryptUnexpected;
    }
}

std::string CipherErrorText(int code) {
    switch (code) {
        case kDecryptNoSource: return "没有传入解密源文件数据。";
        case kDecryptChecksum: return "解密源文件时校验码检查不一致。";
        case kDecryptFailed: return "解密源文件时失败。";
        case kDecryptEmptyOutput: return "解密源文件时失败，解密输出数据为空。";
        case kDecryptError: return "解密源文件时出现错误。";
        case kDecryptUnexpected: return "解密源文件失败。";
        case kEncryptNoSource: return "没有传入加密源文件数据。";
        case kEncryptFailed: return "加密源文件时失败。";
        case kEncryptEmptyOutput: return "加密源文件时失败，加密输出数据为空。";
        case kEncryptReadBack: return "加密源文件时失败，加密输出数据读取错误。";
        case kEncryptException: return "加密源文件时出现错误。";
        case kEncryptUnexpected: return "加密源文件过程中出现错误。";
        default: return "";
    }
}

}  // namespace nelto
