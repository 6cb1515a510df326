// The portable ciphers: AES and the hexadecimal string cipher, single DES with the client's key
// text rules, MD5, and the checksum-framed DES format. OpenSSL's libcrypto is the independent
// implementation they are compared with; published known answers pin both down.

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/aes.h"
#include "common/hex.h"
#include "worker/cipher/des.h"
#include "worker/cipher/framed_cipher.h"
#include "worker/cipher/md5.h"
#include "worker/invoker/start_rules.h"

namespace nelto {
namespace {

// ---- helpers independent of the code under test ---------------------------------------------

std::string Hex(std::string_view bytes) {
    // Upper-case hex of every byte, high nibble first. It is written here so the expected texts
    // never depend on HexUpper, which is itself under test.
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0f];
    }
    return out;
}

// Reads pairs of hex digits in either case and skips spaces between pairs, so cipher text can be
// written in spaced 16-digit groups. A character that is not a hex digit throws.
std::string Bytes(std::string_view hex) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        throw std::invalid_argument("not a hexadecimal digit");
    };
    std::string out;
    std::size_t i = 0;
    while (i < hex.size()) {
        if (hex[i] == ' ') {
            ++i;
            continue;
        }
        out += static_cast<char>(nibble(hex[i]) * 16 + nibble(hex[i + 1]));
        i += 2;
    }
    return out;
}

// The fixed seeds in the tests make every run draw the same bytes, so a failing key or plain text
// can be reproduced from the message.
std::string RandomBytes(std::mt19937& rng, std::size_t n) {
    std::uniform_int_distribution<int> byte(0, 255);
    std::string out(n, '\0');
    for (auto& ch : out) ch = static_cast<char>(byte(rng));
    return out;
}

// True for an empty text. Lower-case letters fail, which is what the result checks rely on.
bool IsUpperHex(std::string_view text) {
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

const std::uint8_t* U8(std::string_view s) {
    return reinterpret_cast<const std::uint8_t*>(s.data());
}

// One 16-byte block through the Aes class under test. The key's length alone picks AES-128, -192
// or -256, and other lengths throw as AesTest shows.
std::string AesBlock(std::string_view key, std::string_view block16) {
    const Aes aes(std::span<const std::uint8_t>(U8(key), key.size()));
    std::uint8_t out[16];
    aes.EncryptBlock(U8(block16), out);
    return std::string(reinterpret_cast<const char*>(out), 16);
}

// Runs exactly eight bytes through TDes::EncryptBytes.
std::string DesEncrypt8(const TDes& des, std::string_view block8) {
    std::uint8_t out[8];
    des.EncryptBytes(U8(block8), out);
    return std::string(reinterpret_cast<const char*>(out), 8);
}

// Runs exactly eight bytes through TDes::DecryptBytes.
std::string DesDecrypt8(const TDes& des, std::string_view block8) {
    std::uint8_t out[8];
    des.DecryptBytes(U8(block8), out);
    return std::string(reinterpret_cast<const char*>(out), 8);
}

// Packs eight bytes into four 16-bit units, the first byte of each pair as the high byte: bytes 01
// 23 give the unit 0x0123.
DesBlock UnitsOf(std::string_view block8) {
    DesBlock units{};
    for (int i = 0; i < 4; ++i) {
        units[i] = static_cast<std::uint16_t>((static_cast<unsigned char>(block8[2 * i]) << 8) |
                                              static_cast<unsigned char>(block8[2 * i + 1]));
    }
    return units;
}

// ---- OpenSSL --------------------------------------------------------------------------------

struct Providers {
    // Handle of the legacy provider; null when it could not be loaded.
    OSSL_PROVIDER* legacy = nullptr;
    // Handle of the default provider; null when it could not be loaded.
    OSSL_PROVIDER* standard = nullptr;
};

// Loaded once and kept for the whole run: loading any provider explicitly stops the default one
// from being loaded implicitly, so both are loaded here.
const Providers& LoadProviders() {
    // A function-local static, so the providers are loaded once and the handles live until the
    // program ends.
    static const Providers providers = [] {
        Providers p;
        p.legacy = OSSL_PROVIDER_load(nullptr, "legacy");
        p.standard = OSSL_PROVIDER_load(nullptr, "default");
        return p;
    }();
    return providers;
}

// Deleter that lets std::unique_ptr free fetched ciphers with EVP_CIPHER_free.
struct CipherFree {
    void operator()(EVP_CIPHER* c) const { EVP_CIPHER_free(c); }
};
// Deleter that lets std::unique_ptr free cipher contexts with EVP_CIPHER_CTX_free.
struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherPtr = std::unique_ptr<EVP_CIPHER, CipherFree>;

// Providers are loaded first so that DES-ECB, offered only by the legacy provider, can be fetched.
// A null result reaches the DES tests, which report it with kNoLegacy.
CipherPtr FetchCipher(const char* name) {
    LoadProviders();
    return CipherPtr(EVP_CIPHER_fetch(nullptr, name, nullptr));
}

// Any key size other than 16 or 24 picks AES-256. A 20-byte key therefore fetches AES-256, and
// EvpEcbCipher then throws on the length mismatch.
CipherPtr AesEcbCipher(std::size_t keyBytes) {
    const char* name = keyBytes == 16   ? "AES-128-ECB"
                       : keyBytes == 24 ? "AES-192-ECB"
                                        : "AES-256-ECB";
    auto cipher = FetchCipher(name);
    if (!cipher) throw std::runtime_error(std::string("OpenSSL has no ") + name);
    return cipher;
}

// ECB by OpenSSL in either direction; without pkcs7 the data must be whole blocks.
std::string EvpEcbCipher(const EVP_CIPHER* cipher, std::string_view key, std::string_view data, bool pkcs7,
                         bool encrypt) {
    // The key length is checked first, so a key shorter than the cipher expects throws instead of
    // being read past its end.
    if (EVP_CIPHER_get_key_length(cipher) != static_cast<int>(key.size())) {
        throw std::invalid_argument("key length does not fit the OpenSSL cipher");
    }
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    // Padding is set after the init. With padding off, EVP_CipherFinal_ex fails when the data is
    // not whole blocks, and that failure becomes the runtime_error below.
    if (!ctx || EVP_CipherInit_ex2(ctx.get(), cipher, U8(key), nullptr, encrypt ? 1 : 0, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), pkcs7 ? 1 : 0) != 1) {
        throw std::runtime_error("OpenSSL cipher set-up failed");
    }
    // The 32 spare bytes leave room for the extra padding block that PKCS#7 encipherment adds; one
    // AES block needs 16.
    std::string out(data.size() + 32, '\0');
    auto* buffer = reinterpret_cast<unsigned char*>(out.data());
    int n1 = 0;
    int n2 = 0;
    static const unsigned char kNothing = 0;
    // With empty data a non-null pointer is still passed, so a zero-length update never receives a
    // null buffer.
    if (EVP_CipherUpdate(ctx.get(), buffer, &n1, data.empty() ? &kNothing : U8(data),
                         static_cast<int>(data.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), buffer + n1, &n2) != 1) {
        throw std::runtime_error(encrypt ? "OpenSSL encipherment failed" : "OpenSSL decipherment failed");
    }
    // Keeps only the bytes written. A 16-byte plain text with PKCS#7 gives n1 = 16 and n2 = 16, 32
    // bytes in all.
    out.resize(static_cast<std::size_t>(n1 + n2));
    return out;
}

std::string EvpEcb(const EVP_CIPHER* cipher, std::string_view key, std::string_view data, bool pkcs7) {
    return EvpEcbCipher(cipher, key, data, pkcs7, true);
}

// ECB decipherment by OpenSSL of whole blocks.
std::string EvpEcbDecrypt(const EVP_CIPHER* cipher, std::string_view key, std::string_view data) {
    return EvpEcbCipher(cipher, key, data, false, false);
}

std::string EvpAesEcb(std::string_view key, std::string_view data, bool pkcs7) {
    const auto cipher = AesEcbCipher(key.size());
    return EvpEcb(cipher.get(), key, data, pkcs7);
}

std::string EvpMd5(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    LoadProviders();
    // A digest of any size but 16 bytes counts as a failure, like a failed call.
    if (EVP_Digest(data.data(), data.size(), digest, &size, EVP_md5(), nullptr) != 1 ||
        size != 16) {
        throw std::runtime_error("OpenSSL MD5 failed");
    }
    return std::string(reinterpret_cast<const char*>(digest), size);
}

// Message shown when DES-ECB cannot be fetched. It names the provider module and the
// OPENSSL_MODULES variable needed to run the DES comparisons.
constexpr char kNoLegacy[] =
    "OpenSSL's legacy provider could not be loaded (OSSL_PROVIDER_load(nullptr, \"legacy\") "
    "failed, or DES-ECB is not offered): single DES cannot be compared. Install the legacy "
    "module (ossl-modules/legacy.so) or set OPENSSL_MODULES to its folder.";

// ---- 1. comparison with OpenSSL -------------------------------------------------------------

TEST(OpenSslComparison, AesBlockMatchesEvpEcbForAllKeySizes) {
    std::mt19937 rng(20240611);
    for (const std::size_t keyBytes : {16u, 24u, 32u}) {
        const auto cipher = AesEcbCipher(keyBytes);
        for (int i = 0; i < 300; ++i) {
            const std::string key = RandomBytes(rng, keyBytes);
            const std::string plain = RandomBytes(rng, 16);
            // ASSERT stops at the first mismatch, so only one failing key and block is printed
            // rather than hundreds.
            ASSERT_EQ(Hex(AesBlock(key, plain)), Hex(EvpEcb(cipher.get(), key, plain, false)))
                << "AES-" << keyBytes * 8 << " key " << Hex(key) << " plain " << Hex(plain);
        }
    }
}

TEST(OpenSslComparison, DesBlockMatchesEvpDesEcb) {
    const auto& providers = LoadProviders();
    // Both providers are checked, so a missing default provider is reported on its own rather than
    // as a missing DES cipher.
    ASSERT_NE(providers.legacy, nullptr) << kNoLegacy;
    ASSERT_NE(providers.standard, nullptr) << "OpenSSL's default provider could not be loaded";
    const auto cipher = FetchCipher("DES-ECB");
    ASSERT_NE(cipher, nullptr) << kNoLegacy;

    std::mt19937 rng(4631);
    for (int i = 0; i < 400; ++i) {
        const std::string key = RandomBytes(rng, 8);
        const std::string plain = RandomBytes(rng, 8);
        // KeyTextFromBytes widens each raw key byte to one UTF-16 unit, so TDes derives the same
        // eight key bytes OpenSSL is given.
        const TDes des(KeyTextFromBytes(key));
        const std::string expected = EvpEcb(cipher.get(), key, plain, false);
        ASSERT_EQ(Hex(DesEncrypt8(des, plain)), Hex(expected))
            << "key " << Hex(key) << " plain " << Hex(plain);
        // Deciphering is checked on OpenSSL's cipher text, so each direction is checked against
        // OpenSSL's result.
        ASSERT_EQ(Hex(DesDecrypt8(des, expected)), Hex(plain)) << "key " << Hex(key);
    }
}

// Whole buffers in both directions, so deciphering is compared on blocks no encipherment of ours
// produced, under many keys.
TEST(OpenSslComparison, DesConvertOfRandomBuffersMatchesEvpDesEcbBothWays) {
    const auto cipher = FetchCipher("DES-ECB");
    ASSERT_NE(cipher, nullptr) << kNoLegacy;
    std::mt19937 rng(7406);
    for (int i = 0; i < 64; ++i) {
        const std::string key = RandomBytes(rng, 8);
        // 2048 bytes are 256 whole blocks. Any random block is valid ECB cipher text, so
        // deciphering is compared on data neither side produced.
        const std::string data = RandomBytes(rng, 2048);
        const TDes des(KeyTextFromBytes(key));
        ASSERT_EQ(Hex(DesConvert(des, DesMode::Decrypt, data)),
                  Hex(EvpEcbDecrypt(cipher.get(), key, data)))
            << "key " << Hex(key);
        ASSERT_EQ(Hex(DesConvert(des, DesMode::Encrypt, data)),
                  Hex(EvpEcb(cipher.get(), key, data, false)))
            << "key " << Hex(key);
    }
}

// Key texts of every kind of length and every tail length of 1..7 bytes, in both directions.
TEST(OpenSslComparison, DesConvertMatchesEvpDesEcbForKeyTextsAndTails) {
    const auto cipher = FetchCipher("DES-ECB");
    ASSERT_NE(cipher, nullptr) << kNoLegacy;
    struct Case {
        std::u16string keyText;
        std::string keyBytes;
    };
    const Case kCases[] = {
        {u"", "????????"},
        {u"k", "k???????"},
        {u"abcdefg", "abcdefg?"},
        {u"Hwqt47Mx", "Hwqt47Mx"},
        {u"abcdefghi", "abcdefgh"},
        {u"Hwqt47MxBRaZnu", "Hwqt47Mx"},
        {u"\u5BC6\u94A5ab", std::string("\xC6\xA5") + "ab????"},
        {u"\u0141\u4E42\u00FF\uFF00ab\u0263xyz", std::string("\x41\x42\xFF\x00", 4) + "abcx"},
    };
    std::mt19937 rng(4715);
    for (const auto& c : kCases) {
        const TDes des(c.keyText);
        // Zero blocks with a tail means the whole input is shorter than eight bytes and must come
        // back unchanged.
        for (const std::size_t blocks : {0u, 1u, 2u, 33u}) {
            for (std::size_t tail = 0; tail < 8; ++tail) {
                const std::string data = RandomBytes(rng, blocks * 8 + tail);
                const std::string whole = data.substr(0, blocks * 8);
                const std::string rest = data.substr(blocks * 8);
                // The expected text is OpenSSL's ECB over the whole blocks followed by the
                // untouched tail bytes, in both directions.
                EXPECT_EQ(Hex(DesConvert(des, DesMode::Encrypt, data)),
                          Hex(EvpEcb(cipher.get(), c.keyBytes, whole, false) + rest))
                    << "key " << Hex(c.keyBytes) << " blocks " << blocks << " tail " << tail;
                EXPECT_EQ(Hex(DesConvert(des, DesMode::Decrypt, data)),
                          Hex(EvpEcbDecrypt(cipher.get(), c.keyBytes, whole) + rest))
                    << "key " << Hex(c.keyBytes) << " blocks " << blocks << " tail " << tail;
            }
        }
    }
}

TEST(OpenSslComparison, Md5MatchesEvpMd5ForLengths0To300) {
    std::mt19937 rng(1321);
    // Every length from 0 to 300 crosses MD5's 64-byte block and the 56-byte padding boundary
    // several times. 1000, 4096 and 4099 add long inputs that are whole and not whole blocks.
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 300; ++n) lengths.push_back(n);
    for (const std::size_t n : {1000u, 4096u, 4099u}) lengths.push_back(n);
    for (const std::size_t n : lengths) {
        const std::string data = RandomBytes(rng, n);
        const std::string expected = EvpMd5(data);
        const auto digest = Md5(data);
        ASSERT_EQ(Hex(std::string_view(reinterpret_cast<const char*>(digest.data()), 16)),
                  Hex(expected))
            << "length " << n;
        // Md5HexUpper must match the upper-case hex of the same digest.
        ASSERT_EQ(Md5HexUpper(data), Hex(expected)) << "length " << n;
    }
}

// The key as EncryptStringToHex uses it: cut to, or filled with zero bytes up to, the size.
std::string EffectiveKey(std::string_view key, std::size_t size) {
    // For size 16, "abc" becomes "abc" followed by 13 zero bytes, and a 40-byte key keeps its
    // first 16 bytes.
    std::string k(key.substr(0, size));
    k.resize(size, '\0');
    return k;
}

// Indexed by selector: 0 gives 16 key bytes, 1 gives 24 and 2 gives 32.
constexpr std::size_t kKeySizes[] = {16, 24, 32};

TEST(OpenSslComparison, EncryptStringToHexWithoutHeaderMatchesEcbWithPkcs7) {
    std::mt19937 rng(197);
    std::uniform_int_distribution<std::size_t> plainLength(1, 100);
    std::uniform_int_distribution<std::size_t> keyLength(0, 40);
    for (int i = 0; i < 300; ++i) {
        // The selector cycles through 0, 1 and 2, so each AES key size gets 100 random cases.
        const int selector = i % 3;
        const std::string plain = RandomBytes(rng, plainLength(rng));
        const std::string key = RandomBytes(rng, keyLength(rng));
        const std::string expected =
            Hex(EvpAesEcb(EffectiveKey(key, kKeySizes[selector]), plain, true));
        ASSERT_EQ(EncryptStringToHex(plain, key, true, selector), expected)
            << "selector " << selector << " key " << Hex(key) << " plain " << Hex(plain);
    }
}

TEST(OpenSslComparison, EncryptStringToHexWithHeaderIsLengthThenZeroFilledEcb) {
    std::mt19937 rng(81);
    std::uniform_int_distribution<std::size_t> plainLength(1, 100);
    std::uniform_int_distribution<std::size_t> keyLength(0, 40);
    for (int i = 0; i < 300; ++i) {
        const int selector = i % 3;
        const std::string plain = RandomBytes(rng, plainLength(rng));
        const std::string key = RandomBytes(rng, keyLength(rng));
        std::string header;
        // The header is the plain length as eight bytes, low byte first: 37 becomes 25 00 00 00 00
        // 00 00 00.
        for (int b = 0; b < 8; ++b) header += static_cast<char>((plain.size() >> (8 * b)) & 0xff);
        std::string filled = plain;
        // Rounds up to a multiple of 16 with zero bytes and adds no block when the length is
        // already whole: 16 stays 16 and 37 becomes 48.
        filled.resize((plain.size() + 15) / 16 * 16, '\0');
        const std::string expected =
            Hex(header) + Hex(EvpAesEcb(EffectiveKey(key, kKeySizes[selector]), filled, false));
        ASSERT_EQ(EncryptStringToHex(plain, key, false, selector), expected)
            << "selector " << selector << " key " << Hex(key) << " plain " << Hex(plain);
    }
}

// The client's start token: the length header, then the plain text zero-filled and enciphered
// under the start key, as an independent implementation reads it back.
TEST(OpenSslComparison, StartTokenDeciphersToItsPlainText) {
    // A plain text built from a fixed number is turned into a token, and the token is then read
    // back with OpenSSL alone.
    const std::string plain = StartTokenPlain(1717214400);
    const std::string token = StartTokenFromPlain(plain);
    std::string bytes;
    // The token is read as pairs of hex digits back into bytes.
    for (std::size_t i = 0; i + 1 < token.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(token.substr(i, 2), nullptr, 16));
    }
    ASSERT_GT(bytes.size(), 8u);
    // Only the first header byte is compared, which covers the length while the plain text is
    // shorter than 256 bytes.
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), plain.size());
    const auto cipher = AesEcbCipher(16);
    // The eight header bytes are skipped, and the remaining blocks are deciphered under the start
    // key zero-filled to 16 bytes.
    const std::string deciphered = EvpEcbDecrypt(cipher.get(), EffectiveKey("mw31kq9;", 16), bytes.substr(8));
    EXPECT_EQ(deciphered.substr(0, plain.size()), plain);
    // Everything after the plain text must be zero fill, with no PKCS#7 bytes.
    EXPECT_EQ(deciphered.find_first_not_of('\0', plain.size()), std::string::npos);
}

// PKCS#7 proper would give one block of sixteen 16s; this function enciphers nothing instead.
TEST(EncryptStringToHexTest, EmptyPlainWithPkcs7GivesEmptyText) {
    // The result is checked for keys of zero, one and 32 bytes under every valid selector.
    for (const char* key : {"", "k", "0123456789abcdef0123456789abcdef"}) {
        for (const int selector : {0, 1, 2}) {
            EXPECT_EQ(EncryptStringToHex("", key, true, selector), "")
                << "key \"" << key << "\" selector " << selector;
        }
    }
}

// ---- 2. published known answers -------------------------------------------------------------

struct DesAnswer {
    // Name of the table a case comes from, printed with any failure.
    const char* table;
    // The key as 16 hex digits.
    const char* key;
    // The plain block as 16 hex digits.
    const char* plain;
    // The expected cipher block as upper-case hex, compared directly with Hex's output.
    const char* cipher;
};

// NIST SP 800-17, tables of the variable plaintext, variable key, permutation and
// substitution known answer tests.
constexpr DesAnswer kNistDes[] = {
    {"variable plaintext", "0101010101010101", "8000000000000000", "95F8A5E5DD31D900"},
    {"variable plaintext", "0101010101010101", "4000000000000000", "DD7F121CA5015619"},
    {"variable plaintext", "0101010101010101", "2000000000000000", "2E8653104F3834EA"},
    {"variable plaintext", "0101010101010101", "1000000000000000", "4BD388FF6CD81D4F"},
    {"variable plaintext", "0101010101010101", "0800000000000000", "20B9E767B2FB1456"},
    {"variable plaintext", "0101010101010101", "0000000000000001", "166B40B44ABA4BD6"},
    {"variable key", "8001010101010101", "0000000000000000", "95A8D72813DAA94D"},
    {"variable key", "4001010101010101", "0000000000000000", "0EEC1487DD8C26D5"},
    {"variable key", "2001010101010101", "0000000000000000", "7AD16FFB79C45926"},
    {"variable key", "1001010101010101", "0000000000000000", "D3746294CA6A6CF3"},
    {"variable key", "0180010101010101", "0000000000000000", "2055123350C00858"},
    {"permutation", "1046913489980131", "0000000000000000", "88D55E54F54C97B4"},
    {"permutation", "1007103489988020", "0000000000000000", "0C0CC00C83EA48FD"},
    {"substitution", "7CA110454A1A6E57", "01A1D6D039776742", "690F5B0D9A26939B"},
    {"substitution", "0131D9619DC1376E", "5CD54CA83DEF57DA", "7A389D10354BD271"},
    {"substitution", "07A1133E4A0B2686", "0248D43806F67172", "868EBB51CAB4599A"},
    {"substitution", "3849674C2602319E", "51454B582DDF440A", "7178876E01F19B2A"},
    {"substitution", "04B915BA43FEB5B6", "42FD443059577FA2", "AF37FB421F8C4095"},
};

TEST(KnownAnswers, DesNistSp800_17) {
    for (const auto& c : kNistDes) {
        // The key's bytes are widened to a key text, as any TDes key from raw bytes must be. Each
        // case is then checked in both directions.
        const TDes des(KeyTextFromBytes(Bytes(c.key)));
        EXPECT_EQ(Hex(DesEncrypt8(des, Bytes(c.plain))), c.cipher)
            << c.table << ": key " << c.key << " plain " << c.plain;
        EXPECT_EQ(Hex(DesDecrypt8(des, Bytes(c.cipher))), c.plain)
            << c.table << ": key " << c.key << " cipher " << c.cipher;
    }
}

TEST(KnownAnswers, DesFips81EcbExample) {
    const TDes des(KeyTextFromBytes(Bytes("0123456789ABCDEF")));
    const std::string plain = "Now is the time for all ";
    ASSERT_EQ(plain.size(), 24u);
    // Three blocks enciphered independently under ECB; the 24-byte text needs no tail handling.
    EXPECT_EQ(Hex(DesConvert(des, DesMode::Encrypt, plain)),
              "3FA40E8A984D4815"
              "6A271787AB8883F9"
              "893D51EC4B563B53");
    // The spaced hex is read through Bytes' space skipping, and the result must give back the
    // sentence exactly.
    EXPECT_EQ(DesConvert(des, DesMode::Decrypt,
                         Bytes("3FA40E8A984D4815 6A271787AB8883F9 893D51EC4B563B53")),
              plain);
}

TEST(KnownAnswers, AesFips197AppendixC) {
    struct Case {
        const char* name;
        const char* key;
        const char* cipher;
    };
    constexpr Case kCases[] = {
        {"C.1 AES-128", "000102030405060708090a0b0c0d0e0f", "69C4E0D86A7B0430D8CDB78070B4C55A"},
        {"C.2 AES-192", "000102030405060708090a0b0c0d0e0f1011121314151617",
         "DDA97CA4864CDFE06EAF70A0EC0D7191"},
        {"C.3 AES-256", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
         "8EA2B7CA516745BFEAFC49904B496089"},
    };
    // The same plain block is used under all three keys, so only the key size changes the expected
    // cipher text.
    const std::string plain = Bytes("00112233445566778899aabbccddeeff");
    for (const auto& c : kCases) {
        EXPECT_EQ(Hex(AesBlock(Bytes(c.key), plain)), c.cipher) << c.name;
    }
}

TEST(KnownAnswers, Md5Rfc1321TestSuite) {
    struct Case {
        const char* text;
        const char* digest;
    };
    constexpr Case kCases[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"a", "0CC175B9C0F1B6A831C399E269772661"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "D174AB98D277D9F5A5611C2C9F419D9F"},
        {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
         "0",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
    };
    // Both the digest bytes and Md5HexUpper are checked against each published text.
    for (const auto& c : kCases) {
        EXPECT_EQ(Md5HexUpper(c.text), c.digest) << "MD5(\"" << c.text << "\")";
        const auto digest = Md5(c.text);
        EXPECT_EQ(Hex(std::string_view(reinterpret_cast<const char*>(digest.data()), 16)), c.digest)
            << "MD5(\"" << c.text << "\")";
    }
}

// ---- 3. DES block layout --------------------------------------------------------------------

TEST(DesBlockLayout, EncryptBlockOnUnitsEqualsEncryptBytesHighByteFirst) {
    std::mt19937 rng(46);
    for (int i = 0; i < 200; ++i) {
        const TDes des(KeyTextFromBytes(RandomBytes(rng, 8)));
        const std::string plain = RandomBytes(rng, 8);
        // Equal results show that a DesBlock holds the eight bytes as high-byte-first pairs, in
        // both directions.
        EXPECT_EQ(des.EncryptBlock(UnitsOf(plain)), UnitsOf(DesEncrypt8(des, plain)))
            << "plain " << Hex(plain);
        EXPECT_EQ(des.DecryptBlock(UnitsOf(plain)), UnitsOf(DesDecrypt8(des, plain)))
            << "cipher " << Hex(plain);
    }
}

TEST(DesBlockLayout, FipsExampleThroughUnits) {
    const TDes des(KeyTextFromBytes(Bytes("0123456789ABCDEF")));
    // "Now is t": 'N' 'o' make the first unit 0x4E6F.
    const DesBlock plain{0x4E6F, 0x7720, 0x6973, 0x2074};
    // The first cipher block of the sentence example above, packed into units the same way.
    const DesBlock cipher{0x3FA4, 0x0E8A, 0x984D, 0x4815};
    EXPECT_EQ(des.EncryptBlock(plain), cipher);
    EXPECT_EQ(des.DecryptBlock(cipher), plain);
}

TEST(DesBlockLayout, DecryptBlockInvertsEncryptBlock) {
    std::mt19937 rng(64);
    std::uniform_int_distribution<int> unit(0, 0xffff);
    for (int i = 0; i < 200; ++i) {
        const TDes des(KeyTextFromBytes(RandomBytes(rng, 8)));
        DesBlock block{};
        for (auto& u : block) u = static_cast<std::uint16_t>(unit(rng));
        const DesBlock enciphered = des.EncryptBlock(block);
        // A random block enciphering to itself is so unlikely over 200 cases that a match points
        // to a cipher that changes nothing.
        EXPECT_NE(enciphered, block);
        EXPECT_EQ(des.DecryptBlock(enciphered), block);
        // Decipher then encipher must also give the block back, so each direction is the other's
        // inverse.
        EXPECT_EQ(des.EncryptBlock(des.DecryptBlock(block)), block);
    }
}

// ---- 4. key text handling -------------------------------------------------------------------

TEST(TSubKeyTest, KeyBytesArePaddedOrCutLowBytes) {
    struct Case {
        std::u16string text;
        std::u16string padded;
        std::uint64_t bits;
    };
    const Case kCases[] = {
        {u"abcdefgh", u"abcdefgh", 0x6162636465666768},
        {u"abcdefghijklmnop", u"abcdefgh", 0x6162636465666768},
        {u"abc", u"abc?????", 0x6162633F3F3F3F3F},
        {u"", u"????????", 0x3F3F3F3F3F3F3F3F},
        {u"\u5BC6\u94A5", u"\u5BC6\u94A5??????", 0xC6A53F3F3F3F3F3F},
        {u"\u0141\u4E42\u00FF\uFF00ab\u0263xy", u"\u0141\u4E42\u00FF\uFF00ab\u0263x",
         0x4142FF0061626378},
        {u"Hwqt47MxBRaZnu", u"Hwqt47Mx", 0x4877717434374D78},
    };
    for (const auto& c : kCases) {
        const TSubKey key(c.text);
        EXPECT_EQ(key.KeyText(), c.text);
        EXPECT_EQ(key.PaddedKeyText(), c.padded);
        EXPECT_EQ(key.KeyBits(), c.bits) << std::hex << "got " << key.KeyBits();
    }
}

TEST(TSubKeyTest, KeyTextsThatActAlike) {
    struct Case {
        const char* why;
        std::u16string a;
        std::u16string b;
        bool same;
    };
    // Two texts act alike when their padded low bytes match apart from each byte's low bit. 'a'
    // (0x61) and '`' (0x60) differ only in that bit, so "abcdefgh" and "`cbedgfi" give the same
    // round keys.
    const Case kCases[] = {
        {"longer texts sharing the first eight", u"abcdefgh1", u"abcdefgh2XYZ", true},
        {"long text and its first eight", u"Hwqt47MxBRaZnu", u"Hwqt47Mx", true},
        {"short text is filled with '?'", u"abc", u"abc?????", true},
        {"empty text is all '?'", u"", u"????????", true},
        {"only the low byte of a unit counts", u"\u0161\u0262c", u"abc", true},
        {"the eighth character counts", u"abcdefgh", u"abcdefgj", false},
        {"the low bit of each key byte is parity", u"abcdefgh", u"`cbedgfi", true},
        {"filling is not with zero", u"abc", std::u16string(u"abc\0\0\0\0\0", 8), false},
        {"filling is not with spaces", u"abc", u"abc     ", false},
        {"case counts", u"ABCDEFGH", u"abcdefgh", false},
    };
    // One fixed plain block for every pair, so equal keys must give equal cipher text.
    const std::string plain = "\x01\x23\x45\x67\x89\xAB\xCD\xEF";
    for (const auto& c : kCases) {
        const TSubKey ka(c.a);
        const TSubKey kb(c.b);
        const TDes da(c.a);
        const TDes db(c.b);
        // Keys are compared both through the round keys and through the cipher text they produce.
        if (c.same) {
            EXPECT_EQ(ka.RoundKeys(), kb.RoundKeys()) << c.why;
            EXPECT_EQ(Hex(DesEncrypt8(da, plain)), Hex(DesEncrypt8(db, plain))) << c.why;
        } else {
            EXPECT_NE(ka.RoundKeys(), kb.RoundKeys()) << c.why;
            EXPECT_NE(Hex(DesEncrypt8(da, plain)), Hex(DesEncrypt8(db, plain))) << c.why;
        }
    }
}

// The much-reproduced worked example of the key schedule (key 133457799BBCDFF1).
TEST(TSubKeyTest, RoundKeysOfWorkedExample) {
    // The widened bytes must give KeyBits as the same 64-bit value, read high byte first.
    const std::u16string text = KeyTextFromBytes(Bytes("133457799BBCDFF1"));
    const TSubKey key(text);
    EXPECT_EQ(key.KeyBits(), 0x133457799BBCDFF1u);
    EXPECT_EQ(key.RoundKeys()[0], 0x1B02EFFC7072u);
    EXPECT_EQ(key.RoundKeys()[15], 0xCB3D8B0E17F5u);
    // Each round key fits in 48 bits, so the top 16 bits of every 64-bit value are zero.
    for (const auto k : key.RoundKeys()) EXPECT_EQ(k >> 48, 0u) << "round keys are 48 bits";
    const TDes des(text);
    EXPECT_EQ(Hex(DesEncrypt8(des, Bytes("0123456789ABCDEF"))), "85E813540F0AB405");
}

TEST(TSubKeyTest, KeyTextFromBytesWidensEachByte) {
    EXPECT_EQ(KeyTextFromBytes(""), u"");
    // Each byte is widened without sign extension: 0xFF becomes U+00FF, not U+FFFF, and the NUL
    // byte is kept.
    EXPECT_EQ(KeyTextFromBytes(std::string("a\0\x80\xFF", 4)),
              std::u16string(u"a\u0000\u0080\u00FF", 4));
}

// ---- 5. EncryptStringToHex edge cases -------------------------------------------------------

TEST(EncryptStringToHexTest, EdgeCases) {
    const std::string key40 = "0123456789abcdefghijKLMNOPQRSTUVWXYZ!@#$";
    const std::string p16 = "Sixteen bytes!!!";
    // 37 bytes, ending in non-ASCII bytes, so neither the plain text nor its padding is a whole
    // block.
    std::string p37 = "thirty-seven bytes of plain text \xB0\xA1\xC4\xE3";
    ASSERT_EQ(p16.size(), 16u);
    ASSERT_EQ(p37.size(), 37u);
    const std::string p300(300, 'q');
    const std::string k16 = key40.substr(0, 16);
    const std::string z = std::string(1, '\0');

    struct Case {
        const char* name;
        std::string plain;
        std::string key;
        bool noHeader;
        int selector;
        // Hex digits expected before the blocks: the 16-digit little-endian length, or "" without
        // a header.
        const char* header;     // expected leading hex digits
        // Key for OpenSSL to encipher the expected blocks; empty means no blocks are expected.
        std::string blockKey;   // key of the expected blocks, empty when none
        // Bytes already padded as the function must pad them, so OpenSSL enciphers them without
        // padding.
        std::string blocks;     // bytes the expected blocks encipher
        // Total hex digits: 16 for a header plus 32 per block.
        std::size_t hexDigits;  // total size of the result
    };
    // A selector outside 0 to 2 enciphers nothing: with a header only the length is written, and
    // without one the result is empty. A 300-byte plain text has the header 2C 01 ..., and 304
    // bytes make 19 blocks.
    const Case kCases[] = {
        {"empty plain, header", "", key40, false, 0, "0000000000000000", "", "", 16},
        {"empty plain, header, 256-bit", "", key40, false, 2, "0000000000000000", "", "", 16},
        {"empty plain, no header", "", key40, true, 0, "", "", "", 0},
        {"16 bytes, header: one block", p16, key40, false, 0, "1000000000000000", k16, p16,
         16 + 32},
        {"16 bytes, no header: data block and a block of sixteen 0x10", p16, key40, true, 0, "",
         k16, p16 + std::string(16, '\x10'), 64},
        {"37 bytes, header: last block filled with zeros", p37, key40, false, 0, "2500000000000000",
         k16, p37 + std::string(11, '\0'), 16 + 96},
        {"37 bytes, no header: PKCS#7 with eleven 0x0B", p37, key40, true, 0, "", k16,
         p37 + std::string(11, '\x0B'), 96},
        {"1 byte, no header, 192-bit", "x", key40, true, 1, "", key40.substr(0, 24),
         "x" + std::string(15, '\x0F'), 32},
        {"300 bytes, header is little-endian", p300, key40, false, 2, "2C01000000000000",
         key40.substr(0, 32), p300 + std::string(4, '\0'), 16 + 19 * 32},
        {"8-char key, selector 0: 8 zero bytes follow", p16, "8charKey", true, 0, "",
         "8charKey" + std::string(8, '\0'), p16 + std::string(16, '\x10'), 64},
        {"8-char key, selector 2: 24 zero bytes follow", "abc", "8charKey", false, 2,
         "0300000000000000", "8charKey" + std::string(24, '\0'), "abc" + std::string(13, '\0'),
         16 + 32},
        {"empty key is all zero bytes", "abc", "", true, 1, "", std::string(24, '\0'),
         "abc" + std::string(13, '\x0D'), 32},
        {"key with a zero byte inside is kept whole", "abc", "ab" + z + "cd", true, 0, "",
         "ab" + z + "cd" + std::string(11, '\0'), "abc" + std::string(13, '\x0D'), 32},
        {"long key cut to 16", "abc", key40, true, 0, "", key40.substr(0, 16),
         "abc" + std::string(13, '\x0D'), 32},
        {"long key cut to 24", "abc", key40, true, 1, "", key40.substr(0, 24),
         "abc" + std::string(13, '\x0D'), 32},
        {"long key cut to 32", "abc", key40, true, 2, "", key40.substr(0, 32),
         "abc" + std::string(13, '\x0D'), 32},
        {"selector 3, header: header only", "hello", key40, false, 3, "0500000000000000", "", "",
         16},
        {"selector -1, header: header only", "hello", key40, false, -1, "0500000000000000", "", "",
         16},
        {"selector 3, no header: empty", "hello", key40, true, 3, "", "", "", 0},
        {"selector -1, no header: empty", "hello", key40, true, -1, "", "", "", 0},
    };
    for (const auto& c : kCases) {
        const std::string got = EncryptStringToHex(c.plain, c.key, c.noHeader, c.selector);
        std::string expected = c.header;
        // Expected blocks come from OpenSSL's ECB without padding over the bytes the case already
        // padded.
        if (!c.blockKey.empty()) expected += Hex(EvpAesEcb(c.blockKey, c.blocks, false));
        EXPECT_EQ(got, expected) << c.name;
        EXPECT_EQ(got.size(), c.hexDigits) << c.name;
        // Every result, even an empty one, must consist only of upper-case hex digits.
        EXPECT_TRUE(IsUpperHex(got)) << c.name << ": " << got;
    }
}

TEST(EncryptStringToHexTest, FullPaddingBlockIsAesOfSixteenTens) {
    const std::string key = "padding-key-0123";
    const std::string plain = "ABCDEFGHIJKLMNOP";
    // A 16-byte plain text without a header gains a whole block of padding.
    const std::string got = EncryptStringToHex(plain, key, true, kAes128);
    ASSERT_EQ(got.size(), 64u);
    // Both halves are compared block by block with the Aes class, apart from OpenSSL.
    EXPECT_EQ(got.substr(0, 32), Hex(AesBlock(key, plain)));
    EXPECT_EQ(got.substr(32), Hex(AesBlock(key, std::string(16, '\x10'))));
}

TEST(EncryptStringToHexTest, EcbGivesEqualBlocksForEqualPlainBlocks) {
    const std::string x = "same block here!";
    const std::string y = "other block.....";
    // Blocks x, y and x: ECB must give equal cipher blocks for the first and third.
    const std::string plain = x + y + x;
    for (const bool noHeader : {false, true}) {
        for (const int selector : {0, 1, 2}) {
            const std::string got = EncryptStringToHex(plain, "ecb", noHeader, selector);
            // The 16 header digits are skipped. Without a header, 48 bytes gain a fourth padding
            // block; with a header they stay three blocks.
            const std::size_t start = noHeader ? 0 : 16;
            ASSERT_EQ(got.size(), start + (noHeader ? 4 : 3) * 32u);
            EXPECT_EQ(got.substr(start, 32), got.substr(start + 64, 32));
            EXPECT_NE(got.substr(start, 32), got.substr(start + 32, 32));
        }
    }
}

TEST(HexUpperTest, TwoUpperCaseDigitsPerByte) {
    struct Case {
        std::string bytes;
        const char* hex;
    };
    const Case kCases[] = {
        {"", ""},
        {std::string(1, '\0'), "00"},
        {"\x0A\xBC\xDE\xF0", "0ABCDEF0"},
        {"\xFF\x7F\x80\x01", "FF7F8001"},
        {"az", "617A"},
    };
    // HexUpper writes two upper-case digits per byte, keeps leading zeros and writes nothing for
    // an empty input.
    for (const auto& c : kCases) EXPECT_EQ(HexUpper(c.bytes), c.hex) << c.hex;
}

TEST(AesTest, RejectsKeySizesOtherThan16_24_32) {
    // Every key size that is not an AES size throws invalid_argument, including 0 and 64.
    for (const std::size_t n : {0u, 8u, 15u, 17u, 20u, 23u, 25u, 31u, 33u, 64u}) {
        const std::vector<std::uint8_t> key(n, 0x11);
        EXPECT_THROW(Aes{std::span<const std::uint8_t>(key)}, std::invalid_argument)
            << n << " bytes";
    }
    for (const std::size_t n : {16u, 24u, 32u}) {
        const std::vector<std::uint8_t> key(n, 0x11);
        EXPECT_NO_THROW(Aes{std::span<const std::uint8_t>(key)}) << n << " bytes";
    }
}

// ---- 6. the framed format -------------------------------------------------------------------

// Plain content as the client's files hold it: ASCII, line ends and GBK double-byte characters.
std::string GbkishText(std::mt19937& rng, std::size_t n) {
    // About four in ten draws give an ASCII character, one in ten a CRLF and five in ten a
    // double-byte pair. The lead byte is 0x81 to 0xFE and the trail byte 0x40 to 0xFE, with 0x7F
    // moved to 0x80.
    std::uniform_int_distribution<int> kind(0, 9);
    std::uniform_int_distribution<int> ascii(0x20, 0x7E);
    std::uniform_int_distribution<int> lead(0x81, 0xFE);
    std::uniform_int_distribution<int> trail(0x40, 0xFE);
    std::string out;
    while (out.size() < n) {
        const int k = kind(rng);
        if (k < 4) {
            out += static_cast<char>(ascii(rng));
        } else if (k == 4) {
            out += "\r\n";
        } else {
            out += static_cast<char>(lead(rng));
            int t = trail(rng);
            if (t == 0x7F) t = 0x80;
            out += static_cast<char>(t);
        }
    }
    // Cuts to exactly n bytes, even when that splits the last pair or CRLF, so the lengths tested
    // are exact.
    out.resize(n);
    return out;
}

TEST(FramedCipherTest, DesConvertEnciphersWholeBlocksAndKeepsTheTail) {
    const auto cipher = FetchCipher("DES-ECB");
    ASSERT_NE(cipher, nullptr) << kNoLegacy;
    // The eight bytes OpenSSL needs to match TDes built from kClientFileKey: its first eight
    // characters.
    const std::string keyBytes = "Hwqt47Mx";
    const TDes des(KeyTextFromBytes(kClientFileKey));
    std::mt19937 rng(8);
    for (const std::size_t n : {0u, 1u, 5u, 7u, 8u, 9u, 12u, 15u, 16u, 17u, 23u, 24u, 31u, 100u}) {
        const std::string plain = GbkishText(rng, n);
        // n rounded down to a multiple of eight: 23 gives 16 whole-block bytes and a tail of 7.
        const std::size_t whole = n / 8 * 8;
        const std::string body = DesConvert(des, DesMode::Encrypt, plain);
        // No padding is added: the body is as long as the plain text.
        ASSERT_EQ(body.size(), n);
        EXPECT_EQ(Hex(body.substr(0, whole)),
                  Hex(EvpEcb(cipher.get(), keyBytes, plain.substr(0, whole), false)))
            << "length " << n;
        EXPECT_EQ(body.substr(whole), plain.substr(whole)) << "length " << n;
        // Only checked when there is a whole block; shorter inputs pass through unchanged.
        if (whole > 0) {
            EXPECT_NE(body.substr(0, whole), plain.substr(0, whole)) << "length " << n;
        }
        EXPECT_EQ(DesConvert(des, DesMode::Decrypt, body), plain) << "length " << n;
    }
}

TEST(FramedCipherTest, PlainShorterThanEightIsNotEnciphered) {
    for (std::size_t n = 0; n < 8; ++n) {
        // std::string(ptr, n) takes the first n of the seven literal bytes. Below eight bytes
        // nothing is enciphered, so the frame is the upper-case MD5 of the plain text and then the
        // plain text itself.
        const std::string plain = std::string("\xB2\xE2\xCA\xD4xyz", n);
        EXPECT_EQ(EncryptFramedText(plain, kClientFileKey), Md5HexUpper(plain) + plain) << n;
    }
    // One byte more and the first eight are enciphered.
    const std::string nine = "\xB2\xE2\xCA\xD4xyz!?";
    const std::string framed = EncryptFramedText(nine, kClientFileKey);
    // 32 checksum digits plus 9 body bytes: one enciphered block and a one-byte tail.
    ASSERT_EQ(framed.size(), 32u + 9u);
    EXPECT_NE(framed.substr(32, 8), nine.substr(0, 8));
    EXPECT_EQ(framed.substr(40), "?");
}

TEST(FramedCipherTest, FrameBodyIsUpperCaseMd5ThenBody) {
    // The checksum is the MD5 of the body in 32 upper-case digits; an empty body leaves only the
    // checksum.
    EXPECT_EQ(FrameBody(""), "D41D8CD98F00B204E9800998ECF8427E");
    EXPECT_EQ(FrameBody("abc"), "900150983CD24FB0D6963F7D28E17F72abc");
    const std::string binary("\x00\xFF\x10", 3);
    // Embedded NUL and high bytes are kept in the body and covered by the checksum.
    EXPECT_EQ(FrameBody(binary), Hex(EvpMd5(binary)) + binary);
}

TEST(FramedCipherTest, EncryptFramedTextMatchesOpenSslDes) {
    const auto cipher = FetchCipher("DES-ECB");
    ASSERT_NE(cipher, nullptr) << kNoLegacy;
    struct Case {
        const char* keyText;  // UTF-8
        std::string keyBytes;
    };
    // Key texts are UTF-8 and are reduced to low bytes the same way: "密钥ab" gives C6, A5, 'a', 'b'
    // and four '?'.
    const Case kCases[] = {
        {kClientFileKey, "Hwqt47Mx"},
        {"abc", "abc?????"},
        {"", "????????"},
        {"密钥ab", std::string("\xC6\xA5") + "ab????"},
    };
    std::mt19937 rng(14);
    for (const auto& c : kCases) {
        const std::string plain = GbkishText(rng, 45);
        const std::string framed = EncryptFramedText(plain, c.keyText);
        // 45 bytes make five whole blocks and a five-byte tail. The checksum covers this
        // enciphered body, not the plain text.
        const std::string body =
            EvpEcb(cipher.get(), c.keyBytes, plain.substr(0, 40), false) + plain.substr(40);
        EXPECT_EQ(framed, Hex(EvpMd5(body)) + body) << "key " << c.keyText;
    }
}

TEST(FramedCipherTest, RoundTripOfGbkText) {
    std::mt19937 rng(936);
    std::uniform_int_distribution<std::size_t> length(0, 300);
    const char* const keys[] = {kClientFileKey, "", "abc", "长一点的中文密钥文本"};
    for (int i = 0; i < 200; ++i) {
        const char* key = keys[i % 4];
        const std::string plain = GbkishText(rng, length(rng));
        const std::string framed = EncryptFramedText(plain, key);
        // The frame is always the body plus 32 digits, for every length from 0 to 300.
        ASSERT_EQ(framed.size(), plain.size() + 32);
        ASSERT_TRUE(IsUpperHex(framed.substr(0, 32)));
        // Starts as "untouched", so the check proves the output was overwritten.
        std::string back = "untouched";
        ASSERT_EQ(DecryptFramedText(framed, key, back), kCipherOk) << "key " << key;
        ASSERT_EQ(back, plain) << "key " << key << " length " << plain.size();
    }
}

TEST(FramedCipherTest, ChecksumOfEmptyBodyDecryptsToEmpty) {
    std::string plain = "untouched";
    // Exactly the checksum of an empty body decrypts to an empty text with kCipherOk.
    EXPECT_EQ(DecryptFramedText("D41D8CD98F00B204E9800998ECF8427E", kClientFileKey, plain),
              kCipherOk);
    EXPECT_EQ(plain, "");
}

TEST(FramedCipherTest, BadFramesGiveChecksumCode) {
    std::mt19937 rng(2);
    // 29 bytes make three whole blocks and a five-byte tail, so the frame is 61 bytes. Position 32
    // is the first body byte, 45 falls inside the second block and 60 is the last tail byte.
    const std::string plain = GbkishText(rng, 29);
    const std::string good = EncryptFramedText(plain, kClientFileKey);
    ASSERT_EQ(good.size(), 61u);
    auto withByte = [&](std::size_t pos, char xorMask) {
        std::string s = good;
        s[pos] = static_cast<char>(s[pos] ^ xorMask);
        return s;
    };
    // Lower-cases only the checksum digits. The check compares case-sensitively, so this frame
    // must fail.
    std::string lower = good;
    for (std::size_t i = 0; i < 32; ++i) {
        if (lower[i] >= 'A' && lower[i] <= 'F') lower[i] = static_cast<char>(lower[i] - 'A' + 'a');
    }
    // A checksum with no letters would not change, and that case would test nothing.
    ASSERT_NE(lower, good) << "the checksum should hold a letter";

    struct Case {
        const char* name;
        std::string framed;
    };
    const Case kCases[] = {
        {"lower-case checksum", lower},
        {"first body byte changed", withByte(32, 0x01)},
        {"body byte in a block changed", withByte(45, 0x40)},
        {"tail byte changed", withByte(60, 0x02)},
        {"checksum digit changed", (good[0] == '0' ? "1" : "0") + good.substr(1)},
        {"body byte missing", good.substr(0, 60)},
        {"byte added", good + "x"},
        {"checksum of another body", FrameBody("other body").substr(0, 32) + good.substr(32)},
        {"empty text", ""},
        {"shorter than 32", good.substr(0, 31)},
        {"part of the empty checksum", "D41D8CD98F"},
        {"empty checksum in lower case", "d41d8cd98f00b204e9800998ecf8427e"},
    };
    for (const auto& c : kCases) {
        std::string out = "untouched";
        EXPECT_EQ(DecryptFramedText(c.framed, kClientFileKey, out), kDecryptChecksum) << c.name;
        // On any failure the output must keep its earlier value.
        EXPECT_EQ(out, "untouched") << c.name;
    }
    std::string out;
    EXPECT_EQ(DecryptFramedText(good, kClientFileKey, out), kCipherOk);
    EXPECT_EQ(out, plain);
}

// The checksum covers the body, so another key passes the check and gives other content.
TEST(FramedCipherTest, WrongKeyPassesChecksumButGivesOtherPlain) {
    const std::string plain = "content of sixteen+3";
    const std::string framed = EncryptFramedText(plain, kClientFileKey);
    std::string out;
    // The key differs only in its eighth character. The two whole blocks of the 20-byte text
    // decipher differently, while the four tail bytes, never enciphered, still match.
    ASSERT_EQ(DecryptFramedText(framed, "Hwqt47Mz", out), kCipherOk);
    EXPECT_NE(out.substr(0, 16), plain.substr(0, 16));
    EXPECT_EQ(out.substr(16), plain.substr(16));
    // Characters after the eighth are ignored, so this key deciphers the text exactly.
    ASSERT_EQ(DecryptFramedText(framed, "Hwqt47MxANYTHING", out), kCipherOk);
    EXPECT_EQ(out, plain) << "only the first eight key characters count";
}

TEST(FramedCipherTest, ErrorTextOfEveryCode) {
    struct Case {
        int code;
        const char* text;
    };
    constexpr Case kCases[] = {
        {kDecryptNoSource, "没有传入解密源文件数据。"},
        {kDecryptChecksum, "解密源文件时校验码检查不一致。"},
        {kDecryptFailed, "解密源文件时失败。"},
        {kDecryptEmptyOutput, "解密源文件时失败，解密输出数据为空。"},
        {kDecryptError, "解密源文件时出现错误。"},
        {kDecryptException, ""},
        {kDecryptUnexpected, "解密源文件失败。"},
        {kEncryptNoSource, "没有传入加密源文件数据。"},
        {kEncryptFailed, "加密源文件时失败。"},
        {kEncryptEmptyOutput, "加密源文件时失败，加密输出数据为空。"},
        {kEncryptReadBack, "加密源文件时失败，加密输出数据读取错误。"},
        {kEncryptException, "加密源文件时出现错误。"},
        {kEncryptUnexpected, "加密源文件过程中出现错误。"},
        {kCipherOk, ""},
        {7, ""},
        {10, ""},
        {16, ""},
        {-2, ""},
    };
    // CipherErrorText gives "" for kCipherOk, for kDecryptException and for any number outside the
    // table.
    for (const auto& c : kCases) EXPECT_EQ(CipherErrorText(c.code), c.text) << "code " << c.code;
    // The enumerators carry the numbers of the table.
    constexpr std::array<std::pair<int, int>, 14> kNumbers = {{
        {kCipherOk, 0}, {kDecryptNoSource, 1}, {kDecryptChecksum, 2}, {kDecryptFailed, 3},
        {kDecryptEmptyOutput, 4}, {kDecryptError, 5}, {kDecryptException, 6},
        {kDecryptUnexpected, -1}, {kEncryptNoSource, 11}, {kEncryptFailed, 12},
        {kEncryptEmptyOutput, 13}, {kEncryptReadBack, 14}, {kEncryptException, 15},
        {kEncryptUnexpected, -11},
    }};
    // Each enumerator must equal its number, so values stored or sent as plain integers keep their
    // meaning.
    for (const auto& [value, number] : kNumbers) EXPECT_EQ(value, number);
}

}  // namespace
}  // namespace nelto
