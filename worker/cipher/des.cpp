#include "worker/cipher/des.h"

#include <utility>

namespace nelto {
namespace {

// Tables of FIPS 46-3, positions counted from 1 at the most significant bit.
constexpr std::uint8_t kIP[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                                  62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                                  57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                                  61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
constexpr std::uint8_t kFP[64] = {40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
                                  38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
                                  36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
                                  34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};
constexpr std::uint8_t kE[48] = {32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
                                 12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
                                 22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};
constexpr std::uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                 2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
constexpr std::uint8_t kPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                                   10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                                   63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                                   14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
constexpr std::uint8_t kPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10,
                                   23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
                                   41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
                                   44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
constexpr std::uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
constexpr std::uint8_t kS[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,  0, 15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5,  3,  8,  4,  1,  14, 8,  13, 6, 2, 11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3,  14, 10, 0, 6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10, 3,  13, 4,  7, 15, 2,
     8,  14, 12, 0,  1,  10, 6,  9,  11, 5, 0,  14, 7,  11, 10, 4, 13, 1,  5,  8, 12, 6,
     9,  3,  2,  15, 13, 8,  10, 1,  3,  15, 4, 2,  11, 6,  7,  12, 0, 5,  14, 9},
    {10, 0,  9,  14, 6,  3, 15, 5,  1,  13, 12, 7,  11, 4,  2,  8,  13, 7,  0, 9,  3,  4,
     6,  10, 2,  8,  5,  14, 12, 11, 15, 1,  13, 6, 4,  9,  8,  15, 3,  0,  11, 1, 2,  12,
     5,  10, 14, 7,  1,  10, 13, 0, 6,  9,  8,  7, 4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3,  0, 6,  9,  10, 1,  2, 8,  5, 11, 12, 4,  15, 13, 8,  11, 5,  6,  15,
     0,  3,  4,  7,  2, 12, 1,  10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1,  3,  14,
     5,  2,  8,  4,  3, 15, 0,  6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8, 5,  3,  15, 13, 0, 14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5,  0,  15, 10, 3,  9,  8, 6,  4,  2,  1,  11, 10, 13, 7, 8,  15, 9,  12, 5,
     6,  3,  0,  14, 11, 8,  12, 7,  1, 14, 2,  13, 6,  15, 0,  9,  10, 4, 5,  3},
    {12, 1,  10, 15, 9, 2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11, 10, 15, 4,  2,  7,  12,
     9,  5,  6,  1,  13, 14, 0,  11, 3,  8,  9,  14, 15, 5,  2,  8,  12, 3,  7,  0,  4,  10,
     1,  13, 11, 6,  4,  3,  2,  12, 9,  5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0,  8,  13, 3,  12, 9,  7,  5,  10, 6,  1,  13, 0,  11, 7,  4,  9,
     1,  10, 14, 3,  5,  12, 2,  15, 8,  6,  1,  4,  11, 13, 12, 3,  7,  14, 10, 15, 6,  8,
     0,  5,  9,  2,  6,  11, 13, 8,  1,  4,  10, 7,  9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2,  8,  4,  6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,  1,  15, 13, 8,  10, 3,
     7,  4,  12, 5,  6,  11, 0,  14, 9,  2,  7,  11, 4,  1,  9,  12, 14, 2,  0,  6,  10, 13,
     15, 3,  5,  8,  2,  1,  14, 7,  4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11},
};

// Picks bits of `in` (inWidth bits wide, position 1 = most significant) in table order.
template <std::size_t N>
constexpr std::uint64_t Permute(std::uint64_t in, int inWidth, const std::uint8_t (&table)[N]) {
    std::uint64_t out = 0;
    for (std::size_t i = 0; i < N; ++i) {
        out = (out << 1) | ((in >> (inWidth - table[i])) & 1);
    }
    return out;
}

std::uint32_t Rotate28(std::uint32_t half, int n) {
    return ((half << n) | (half >> (28 - n))) & 0x0fffffff;
}

constexpr std::uint32_t RotateLeft(std::uint32_t x, int n) {
    return (x << n) | (x >> ((32 - n) & 31));
}

// The engine below works with tables computed here, at compile time, from the tables above, so
// that the bit-by-bit definition stays the only statement of the cipher.
//
// S-box b followed by P: for each six-bit input (in the order E produces it, first bit high) the
// 32-bit word P makes of the box's four output bits. A round's f is then the XOR of eight lookups.
using SpTable = std::array<std::array<std::uint32_t, 64>, 8>;

constexpr SpTable MakeSpTable() {
    SpTable sp{};
    for (int box = 0; box < 8; ++box) {
        for (unsigned six = 0; six < 64; ++six) {
            const unsigned row = ((six & 0x20) >> 4) | (six & 1);
            const unsigned col = (six >> 1) & 0x0f;
            const std::uint64_t s = std::uint64_t{kS[box][row * 16 + col]} << (28 - 4 * box);
            sp[box][six] = static_cast<std::uint32_t>(Permute(s, 32, kP));
        }
    }
    return sp;
}

constexpr SpTable kSp = MakeSpTable();

// A 64-bit permutation split by input byte: the result is the OR of the eight entries picked by
// the eight bytes of the input (byte 0 the most significant).
using ByteTable = std::array<std::array<std::uint64_t, 256>, 8>;

template <std::size_t N>
constexpr ByteTable MakeByteTable(const std::uint8_t (&table)[N]) {
    static_assert(N == 64);
    ByteTable out{};
    for (int pos = 0; pos < 8; ++pos) {
        for (unsigned value = 0; value < 256; ++value) {
            out[pos][value] = Permute(std::uint64_t{value} << (56 - 8 * pos), 64, table);
        }
    }
    return out;
}

constexpr ByteTable kIPBytes = MakeByteTable(kIP);
constexpr ByteTable kFPBytes = MakeByteTable(kFP);

std::uint64_t PermuteBytes(const ByteTable& table, std::uint64_t in) {
    std::uint64_t out = 0;
    for (int pos = 0; pos < 8; ++pos) out |= table[pos][(in >> (56 - 8 * pos)) & 0xff];
    return out;
}

// E without a bit loop. The six bits E gives box b are bits 4b .. 4b+5 of R (positions counted
// from 1, 0 standing for 32), which is rotl(R, 4b+5) & 0x3f. Rotating by 29 puts the inputs of
// boxes 0, 2, 4, 6 in the low six bits of bytes 3, 2, 1, 0; rotating by 1 does the same for boxes
// 1, 3, 5, 7. A round key is prepared as the same two words, so one XOR per word adds it.
constexpr std::uint32_t kSixBitsPerByte = 0x3f3f3f3f;

constexpr std::array<std::uint32_t, 2> SplitRoundKey(std::uint64_t roundKey) {
    std::array<std::uint32_t, 2> words{};
    for (int box = 0; box < 8; ++box) {
        const auto six = static_cast<std::uint32_t>((roundKey >> (42 - 6 * box)) & 0x3f);
        words[box & 1] |= six << (24 - 8 * (box >> 1));
    }
    return words;
}

// The rotations are E: every single bit of R lands where the table puts it.
constexpr bool RotationsAreE() {
    for (int bit = 0; bit < 32; ++bit) {
        const std::uint32_t r = 1u << bit;
        const std::uint32_t even = RotateLeft(r, 29) & kSixBitsPerByte;
        const std::uint32_t odd = RotateLeft(r, 1) & kSixBitsPerByte;
        std::uint64_t expanded = 0;
        for (int box = 0; box < 8; ++box) {
            const std::uint32_t word = box & 1 ? odd : even;
            expanded = (expanded << 6) | ((word >> (24 - 8 * (box >> 1))) & 0x3f);
        }
        if (expanded != Permute(r, 32, kE)) return false;
    }
    return true;
}
static_assert(RotationsAreE());

std::uint32_t Feistel(std::uint32_t r, std::uint32_t key0, std::uint32_t key1) {
    const std::uint32_t even = (RotateLeft(r, 29) ^ key0) & kSixBitsPerByte;
    const std::uint32_t odd = (RotateLeft(r, 1) ^ key1) & kSixBitsPerByte;
    return kSp[0][even >> 24] ^ kSp[2][(even >> 16) & 0x3f] ^ kSp[4][(even >> 8) & 0x3f] ^
           kSp[6][even & 0x3f] ^ kSp[1][odd >> 24] ^ kSp[3][(odd >> 16) & 0x3f] ^
           kSp[5][(odd >> 8) & 0x3f] ^ kSp[7][odd & 0x3f];
}

}  // namespace

std::u16string KeyTextFromBytes(const std::string& bytes) {
    std::u16string text;
    for (const char ch : bytes) text += static_cast<char16_t>(static_cast<unsigned char>(ch));
    return text;
}

TSubKey::TSubKey(std::u16string keyText) : keyText_(std::move(keyText)) {
    paddedKeyText_ = keyText_.substr(0, 8);
    paddedKeyText_.resize(8, u'?');
    for (const char16_t unit : paddedKeyText_) {
        keyBits_ = (keyBits_ << 8) | (static_cast<std::uint32_t>(unit) & 0xff);
    }
    const std::uint64_t cd = Permute(keyBits_, 64, kPC1);
    c_ = static_cast<std::uint32_t>(cd >> 28);
    d_ = static_cast<std::uint32_t>(cd & 0x0fffffff);
    std::uint32_t c = c_, d = d_;
    for (int round = 0; round < 16; ++round) {
        c = Rotate28(c, kShifts[round]);
        d = Rotate28(d, kShifts[round]);
        roundKeys_[round] = Permute((std::uint64_t{c} << 28) | d, 56, kPC2);
    }
}

TDes::TDes(std::u16string keyText) : keyText_(keyText), subKey_(std::move(keyText)) {
    const auto& keys = subKey_.RoundKeys();
    for (std::size_t round = 0; round < keys.size(); ++round) {
        const auto words = SplitRoundKey(keys[round]);
        roundWords_[2 * round] = words[0];
        roundWords_[2 * round + 1] = words[1];
    }
}

std::uint64_t TDes::Crypt(std::uint64_t block, bool decrypt) const {
    const std::uint64_t ip = PermuteBytes(kIPBytes, block);
    auto l = static_cast<std::uint32_t>(ip >> 32);
    auto r = static_cast<std::uint32_t>(ip);
    // Two rounds per step, so the halves trade places by name instead of by copy.
    if (decrypt) {
        for (int round = 15; round > 0; round -= 2) {
            l ^= Feistel(r, roundWords_[2 * round], roundWords_[2 * round + 1]);
            r ^= Feistel(l, roundWords_[2 * round - 2], roundWords_[2 * round - 1]);
        }
    } else {
        for (int round = 0; round < 16; round += 2) {
            l ^= Feistel(r, roundWords_[2 * round], roundWords_[2 * round + 1]);
            r ^= Feistel(l, roundWords_[2 * round + 2], roundWords_[2 * round + 3]);
        }
    }
    return PermuteBytes(kFPBytes, (std::uint64_t{r} << 32) | l);
}

namespace {
std::uint64_t FromUnits(const DesBlock& units) {
    std::uint64_t v = 0;
    for (const std::uint16_t u : units) v = (v << 16) | u;
    return v;
}
DesBlock ToUnits(std::uint64_t v) {
    DesBlock units{};
    for (int i = 3; i >= 0; --i) {
        units[i] = static_cast<std::uint16_t>(v & 0xffff);
        v >>= 16;
    }
    return units;
}
std::uint64_t FromBytes(const std::uint8_t in[8]) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | in[i];
    return v;
}
void ToBytes(std::uint64_t v, std::uint8_t out[8]) {
    for (int i = 7; i >= 0; --i) {
        out[i] = static_cast<std::uint8_t>(v & 0xff);
        v >>= 8;
    }
}
}  // namespace

DesBlock TDes::EncryptBlock(const DesBlock& in) const { return ToUnits(Crypt(FromUnits(in), false)); }
DesBlock TDes::DecryptBlock(const DesBlock& in) const { return ToUnits(Crypt(FromUnits(in), true)); }

void TDes::EncryptBytes(const std::uint8_t in[8], std::uint8_t out[8]) const {
    ToBytes(Crypt(FromBytes(in), false), out);
}
void TDes::DecryptBytes(const std::uint8_t in[8], std::uint8_t out[8]) const {
    ToBytes(Crypt(FromBytes(in), true), out);
}

}  // namespace nelto
