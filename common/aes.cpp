/*
 * Expands an AES key into round words and enciphers single 16-byte blocks with it, then builds the
 * hexadecimal string cipher on that block cipher. The constructor fills roundKeys_ once and
 * EncryptBlock only reads them, so one Aes can encipher any number of blocks. Middle rounds run
 * through four lookup tables built at compile time from kSBox, and only the last round reads kSBox
 * directly. EncryptStringToHex pads or cuts the key to the chosen size, enciphers each 16-byte
 * block of the text on its own, and hex-encodes header and cipher blocks together.
 */
#include "common/aes.h"

#include <stdexcept>

#include "common/hex.h"

namespace nelto {
namespace {

constexpr std::array<std::uint8_t, 256> kSBox = {
    0x63, 0x7c, 0x77, 0x7b, 0xf2, 0x6b, 0x6f, 0xc5, 0x30, 0x01, 0x67, 0x2b, 0xfe, 0xd7, 0xab, 0x76,
    0xca, 0x82, 0xc9, 0x7d, 0xfa, 0x59, 0x47, 0xf0, 0xad, 0xd4, 0xa2, 0xaf, 0x9c, 0xa4, 0x72, 0xc0,
    0xb7, 0xfd, 0x93, 0x26, 0x36, 0x3f, 0xf7, 0xcc, 0x34, 0xa5, 0xe5, 0xf1, 0x71, 0xd8, 0x31, 0x15,
    0x04, 0xc7, 0x23, 0xc3, 0x18, 0x96, 0x05, 0x9a, 0x07, 0x12, 0x80, 0xe2, 0xeb, 0x27, 0xb2, 0x75,
    0x09, 0x83, 0x2c, 0x1a, 0x1b, 0x6e, 0x5a, 0xa0, 0x52, 0x3b, 0xd6, 0xb3, 0x29, 0xe3, 0x2f, 0x84,
    0x53, 0xd1, 0x00, 0xed, 0x20, 0xfc, 0xb1, 0x5b, 0x6a, 0xcb, 0xbe, 0x39, 0x4a, 0x4c, 0x58, 0xcf,
    0xd0, 0xef, 0xaa, 0xfb, 0x43, 0x4d, 0x33, 0x85, 0x45, 0xf9, 0x02, 0x7f, 0x50, 0x3c, 0x9f, 0xa8,
    0x51, 0xa3, 0x40, 0x8f, 0x92, 0x9d, 0x38, 0xf5, 0xbc, 0xb6, 0xda, 0x21, 0x10, 0xff, 0xf3, 0xd2,
    0xcd, 0x0c, 0x13, 0xec, 0x5f, 0x97, 0x44, 0x17, 0xc4, 0xa7, 0x7e, 0x3d, 0x64, 0x5d, 0x19, 0x73,
    0x60, 0x81, 0x4f, 0xdc, 0x22, 0x2a, 0x90, 0x88, 0x46, 0xee, 0xb8, 0x14, 0xde, 0x5e, 0x0b, 0xdb,
    0xe0, 0x32, 0x3a, 0x0a, 0x49, 0x06, 0x24, 0x5c, 0xc2, 0xd3, 0xac, 0x62, 0x91, 0x95, 0xe4, 0x79,
    0xe7, 0xc8, 0x37, 0x6d, 0x8d, 0xd5, 0x4e, 0xa9, 0x6c, 0x56, 0xf4, 0xea, 0x65, 0x7a, 0xae, 0x08,
    0xba, 0x78, 0x25, 0x2e, 0x1c, 0xa6, 0xb4, 0xc6, 0xe8, 0xdd, 0x74, 0x1f, 0x4b, 0xbd, 0x8b, 0x8a,
    0x70, 0x3e, 0xb5, 0x66, 0x48, 0x03, 0xf6, 0x0e, 0x61, 0x35, 0x57, 0xb9, 0x86, 0xc1, 0x1d, 0x9e,
    0xe1, 0xf8, 0x98, 0x11, 0x69, 0xd9, 0x8e, 0x94, 0x9b, 0x1e, 0x87, 0xe9, 0xce, 0x55, 0x28, 0xdf,
    0x8c, 0xa1, 0x89, 0x0d, 0xbf, 0xe6, 0x42, 0x68, 0x41, 0x99, 0x2d, 0x0f, 0xb0, 0x54, 0xbb, 0x16,
};

constexpr std::uint8_t Xtime(std::uint8_t x) {
    // Multiplication by 2 in GF(2^8): a left shift, reduced by 0x1b when the top bit falls out.
    // Xtime(0x57) is 0xae and Xtime(0x80) is 0x1b.
    return static_cast<std::uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1b : 0x00));
}

std::uint32_t SubWord(std::uint32_t w) {
    return (std::uint32_t{kSBox[w >> 24]} << 24) | (std::uint32_t{kSBox[(w >> 16) & 0xff]} << 16) |
           (std::uint32_t{kSBox[(w >> 8) & 0xff]} << 8) | std::uint32_t{kSBox[w & 0xff]};
}

std::uint32_t RotWord(std::uint32_t w) { return (w << 8) | (w >> 24); }

// A middle round on column words (row 0 in the high byte) as four table lookups per column: entry
// x of table r is what input byte x in row r contributes to its output column after SubBytes and
// MixColumns, i.e. S(x) times the column (2, 1, 1, 3) rotated down by r rows. ShiftRows is the
// choice of which column each row's byte is taken from. Computed at compile time from kSBox.
using RoundTables = std::array<std::array<std::uint32_t, 256>, 4>;

constexpr RoundTables MakeRoundTables() {
    RoundTables t{};
    for (unsigned x = 0; x < 256; ++x) {
        const std::uint8_t s = kSBox[x];
        const std::uint8_t s2 = Xtime(s);
        const auto s3 = static_cast<std::uint8_t>(s2 ^ s);
        // The column contributed by row 0, from high to low byte: 2·S(x), S(x), S(x), 3·S(x). 3·S
        // is computed as 2·S xor S.
        const std::uint32_t w = (std::uint32_t{s2} << 24) | (std::uint32_t{s} << 16) |
                                (std::uint32_t{s} << 8) | std::uint32_t{s3};
        t[0][x] = w;
        // Tables 1 to 3 hold the same word rotated right by 8, 16 and 24 bits, which moves the
        // coefficients down one row each time.
        t[1][x] = (w >> 8) | (w << 24);
        t[2][x] = (w >> 16) | (w << 16);
        t[3][x] = (w >> 24) | (w << 8);
    }
    return t;
}

constexpr RoundTables kRoundTables = MakeRoundTables();

std::uint32_t LoadWord(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

void StoreWord(std::uint32_t w, std::uint8_t* p) {
    p[0] = static_cast<std::uint8_t>(w >> 24);
    p[1] = static_cast<std::uint8_t>(w >> 16);
    p[2] = static_cast<std::uint8_t>(w >> 8);
    p[3] = static_cast<std::uint8_t>(w);
}

}  // namespace

Aes::Aes(std::span<const std::uint8_t> key) {
    // nk is computed before the size check but used only after the check passes.
    const int nk = static_cast<int>(key.size() / 4);
    if (key.size() != 16 && key.size() != 24 && key.size() != 32) {
        throw std::invalid_argument("AES key must be 16, 24 or 32 bytes");
    }
    // Keys of 16, 24 and 32 bytes give nk of 4, 6 and 8. That means 10, 12 or 14 rounds and 44, 52
    // or 60 round words; 60 is the size of roundKeys_.
    rounds_ = nk + 6;
    const int total = 4 * (rounds_ + 1);
    for (int i = 0; i < nk; ++i) {
        roundKeys_[i] = (std::uint32_t{key[4 * i]} << 24) | (std::uint32_t{key[4 * i + 1]} << 16) |
                        (std::uint32_t{key[4 * i + 2]} << 8) | std::uint32_t{key[4 * i + 3]};
    }
    std::uint8_t rcon = 1;
    // Each new word is the word nk places back xored with the previous word, which is transformed
    // at every nk-th position.
    for (int i = nk; i < total; ++i) {
        std::uint32_t temp = roundKeys_[i - 1];
        if (i % nk == 0) {
            // rcon doubles in GF(2^8) at each use: 1, 2, 4, … 0x80, then 0x1b, 0x36.
            temp = SubWord(RotWord(temp)) ^ (std::uint32_t{rcon} << 24);
            rcon = Xtime(rcon);
        } else if (nk > 6 && i % nk == 4) {
            temp = SubWord(temp);
        }
        roundKeys_[i] = roundKeys_[i - nk] ^ temp;
    }
}

void Aes::EncryptBlock(const std::uint8_t in[16], std::uint8_t out[16]) const {
    // State as four column words; row r of output column c comes from input column (c + r) % 4.
    const std::uint32_t* key = roundKeys_.data();
    // Round 0 is only the xor with the key.
    std::uint32_t s0 = LoadWord(in) ^ key[0];
    std::uint32_t s1 = LoadWord(in + 4) ^ key[1];
    std::uint32_t s2 = LoadWord(in + 8) ^ key[2];
    std::uint32_t s3 = LoadWord(in + 12) ^ key[3];
    auto column = [](std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
        const auto& t = kRoundTables;
        return t[0][a >> 24] ^ t[1][(b >> 16) & 0xff] ^ t[2][(c >> 8) & 0xff] ^ t[3][d & 0xff];
    };
    // This runs rounds_ − 1 full rounds, and key moves on four words each time. After the loop and
    // the step below, key points at the last round key, at word 4·rounds_.
    for (int round = 1; round < rounds_; ++round) {
        key += 4;
        // Row r of new column c is taken from column (c + r) % 4. That is ShiftRows, done through
        // the order of the arguments.
        const std::uint32_t n0 = column(s0, s1, s2, s3) ^ key[0];
        const std::uint32_t n1 = column(s1, s2, s3, s0) ^ key[1];
        const std::uint32_t n2 = column(s2, s3, s0, s1) ^ key[2];
        const std::uint32_t n3 = column(s3, s0, s1, s2) ^ key[3];
        s0 = n0;
        s1 = n1;
        s2 = n2;
        s3 = n3;
    }
    // The last round has no MixColumns: plain S-box bytes.
    key += 4;
    auto lastColumn = [](std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
        return (std::uint32_t{kSBox[a >> 24]} << 24) |
               (std::uint32_t{kSBox[(b >> 16) & 0xff]} << 16) |
               (std::uint32_t{kSBox[(c >> 8) & 0xff]} << 8) | std::uint32_t{kSBox[d & 0xff]};
    };
    // Words are stored high byte first, so the output bytes are in the same column-major order as
    // the input.
    StoreWord(lastColumn(s0, s1, s2, s3) ^ key[0], out);
    StoreWord(lastColumn(s1, s2, s3, s0) ^ key[1], out + 4);
    StoreWord(lastColumn(s2, s3, s0, s1) ^ key[2], out + 8);
    StoreWord(lastColumn(s3, s0, s1, s2) ^ key[3], out + 12);
}

std::string EncryptStringToHex(std::string_view plain, std::string_view key, bool noLengthHeader,
                               int keySize) {
    std::string cipher;
    // Room for the header, the whole blocks and one more block for the tail or the padding.
    cipher.reserve(8 + plain.size() / 16 * 16 + 16);
    if (!noLengthHeader) {
        std::uint64_t length = plain.size();
        // The header is the length, least significant byte first, and it is not enciphered. A
        // length of 20 gives 14 00 00 00 00 00 00 00.
        for (int i = 0; i < 8; ++i) {
            cipher += static_cast<char>(length & 0xff);
            length >>= 8;
        }
    }
    std::size_t keyBytes = 0;
    switch (keySize) {
        case kAes128: keyBytes = 16; break;
        case kAes192: keyBytes = 24; break;
        case kAes256: keyBytes = 32; break;
        // An unknown selector returns here, before any block, with the header alone or an empty
        // text.
        default: return HexUpper(cipher);
    }
    std::array<std::uint8_t, 32> keyBuffer{};
    // A shorter key leaves zero bytes after it; a longer one is cut at keyBytes.
    for (std::size_t i = 0; i < keyBytes && i < key.size(); ++i) {
        keyBuffer[i] = static_cast<std::uint8_t>(key[i]);
    }
    const Aes aes(std::span<const std::uint8_t>(keyBuffer.data(), keyBytes));

    auto encryptAppend = [&](const std::uint8_t block[16]) {
        std::uint8_t out[16];
        aes.EncryptBlock(block, out);
        cipher.append(reinterpret_cast<const char*>(out), 16);
    };
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(plain.data());
    std::size_t pos = 0;
    // Each whole block is enciphered on its own, with no chaining between blocks.
    for (; pos + 16 <= plain.size(); pos += 16) encryptAppend(bytes + pos);
    std::uint8_t block[16];
    const std::size_t rest = plain.size() - pos;
    // A tail block is written for any remainder, and in padding mode also for a remainder of 0,
    // where fill is 16 and the block is all 16s. In header mode, 20 plain bytes give the header,
    // one whole block and a block of 4 bytes plus 12 zeros: 40 bytes, or 80 hex characters. In
    // padding mode, 16 plain bytes give two blocks, or 64 hex characters.
    if (!plain.empty() && (noLengthHeader || rest != 0)) {
        const auto fill = noLengthHeader ? static_cast<std::uint8_t>(16 - rest) : std::uint8_t{0};
        for (std::size_t i = 0; i < 16; ++i) {
            block[i] = i < rest ? static_cast<std::uint8_t>(plain[pos + i]) : fill;
        }
        encryptAppend(block);
    }
    return HexUpper(cipher);
}

}  // namespace nelto
