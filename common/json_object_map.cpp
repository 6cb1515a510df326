/*
 * Hashes JSON object keys with SipHash under a key made once per process. KeyOfProcess makes that
 * key on first use, from std::random_device or, when that throws, from the steady clock and a
 * stack address. JsonKeyHash passes the key and the key text to SipHash, which runs SipState's
 * rounds over little-endian words built by Word.
 */
#include "common/json_object_map.h"

#include <chrono>
#include <random>

namespace nelto {
namespace {

std::uint64_t Rotl(std::uint64_t x, int bits) { return (x << bits) | (x >> (64 - bits)); }

struct SipState {
    std::uint64_t v0, v1, v2, v3;
    void Rounds(int n) {
        for (int i = 0; i < n; ++i) {
            v0 += v1;
            v1 = Rotl(v1, 13);
            v1 ^= v0;
            v0 = Rotl(v0, 32);
            v2 += v3;
            v3 = Rotl(v3, 16);
            v3 ^= v2;
            v0 += v3;
            v3 = Rotl(v3, 21);
            v3 ^= v0;
            v2 += v1;
            v1 = Rotl(v1, 17);
            v1 ^= v2;
            v2 = Rotl(v2, 32);
        }
    }
};

// Little-endian word of up to 8 bytes.
std::uint64_t Word(const char* bytes, std::size_t n) {
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < n; ++i) word |= std::uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
    return word;
}

struct ProcessKey {
    std::uint64_t k0, k1;
};

const ProcessKey& KeyOfProcess() {
    // A function-local static is initialised once, even when first calls run at the same time, so
    // every hash in the process uses the same key.
    static const ProcessKey key = [] {
        try {
            std::random_device device;
            const auto draw = [&device] { return (std::uint64_t{device()} << 32) ^ device(); };
            const std::uint64_t k0 = draw();
            return ProcessKey{k0, draw()};
        } catch (...) {
            // No source of randomness: the clock and where this process has its stack.
            int here = 0;
            const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
            return ProcessKey{now, static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&here))};
        }
    }();
    return key;
}

}  // namespace

std::uint64_t SipHash(std::uint64_t k0, std::uint64_t k1, std::string_view data, int c, int d) {
    SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
               k1 ^ 0x7465646279746573ULL};
    // Rounds down to whole 8-byte words: for 11 bytes whole is 8, and the 3 bytes left go into the
    // last word.
    const std::size_t whole = data.size() / 8 * 8;
    for (std::size_t i = 0; i < whole; i += 8) {
        const std::uint64_t m = Word(data.data() + i, 8);
        s.v3 ^= m;
        s.Rounds(c);
        s.v0 ^= m;
    }
    // The top byte of the last word holds the length modulo 256; with 0 to 7 bytes left, Word
    // fills only the low bytes.
    const std::uint64_t last = (std::uint64_t{data.size()} << 56) | Word(data.data() + whole, data.size() - whole);
    s.v3 ^= last;
    s.Rounds(c);
    s.v0 ^= last;
    s.v2 ^= 0xff;
    s.Rounds(d);
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::size_t JsonKeyHash::operator()(std::string_view key) const noexcept {
    const ProcessKey& k = KeyOfProcess();
    // On a 32-bit build only the low 32 bits of the hash are kept.
    return static_cast<std::size_t>(SipHash(k.k0, k.k1, key));
}

}  // namespace nelto
