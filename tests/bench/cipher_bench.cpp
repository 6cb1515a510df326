// make bench, native part: our ciphers against OpenSSL on the same bytes, side by side in one run.
//   des_vs_openssl  framing with checksum and DES stream conversion, enciphering and deciphering
//                   1 MiB, as throughput relative to OpenSSL's DES-ECB enciphering and deciphering
//                   the same bytes (above 1: ours is faster)
//   aes_vs_openssl  EncryptStringToHex of 1 MiB relative to OpenSSL's AES-128-ECB plus hex
// Each figure is the ratio of the medians of 15 timed runs.
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/aes.h"
#include "tests/bench/median_time.h"
#include "worker/cipher/framed_cipher.h"

namespace {

constexpr std::size_t kBytes = 1 << 20;
constexpr int kRuns = 15;

template <typename Fn>
double MedianSeconds(Fn&& fn) {
    return nelto::bench::MedianSeconds(kRuns, fn);
}

[[noreturn]] void Fail(const char* what) { nelto::bench::Fail("cipher_bench", what); }

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct CipherFree {
    void operator()(EVP_CIPHER* c) const { EVP_CIPHER_free(c); }
};

// One pass of OpenSSL ECB over whole blocks, no padding.
std::string Ecb(const EVP_CIPHER* cipher, const std::string& key, const std::string& data, bool encrypt) {
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    std::string out(data.size() + 32, '\0');
    int n1 = 0;
    int n2 = 0;
    const auto* k = reinterpret_cast<const unsigned char*>(key.data());
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    const auto* in = reinterpret_cast<const unsigned char*>(data.data());
    if (!ctx || EVP_CipherInit_ex2(ctx.get(), cipher, k, nullptr, encrypt ? 1 : 0, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
        EVP_CipherUpdate(ctx.get(), o, &n1, in, static_cast<int>(data.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), o + n1, &n2) != 1) {
        Fail("OpenSSL cipher failed");
    }
    out.resize(static_cast<std::size_t>(n1 + n2));
    return out;
}

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out(bytes.size() * 2, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        out[2 * i] = digits[b >> 4];
        out[2 * i + 1] = digits[b & 15];
    }
    return out;
}

}  // namespace

int main() {
    // DES lives in OpenSSL's legacy provider; loading one provider explicitly stops the default
    // one from loading implicitly, so both are loaded.
    if (!OSSL_PROVIDER_load(nullptr, "legacy") || !OSSL_PROVIDER_load(nullptr, "default")) {
        Fail("OpenSSL's legacy provider could not be loaded");
    }
    std::unique_ptr<EVP_CIPHER, CipherFree> des(EVP_CIPHER_fetch(nullptr, "DES-ECB", nullptr));
    std::unique_ptr<EVP_CIPHER, CipherFree> aes(EVP_CIPHER_fetch(nullptr, "AES-128-ECB", nullptr));
    if (!des || !aes) Fail("OpenSSL has no DES-ECB or AES-128-ECB");

    std::string data(kBytes, '\0');
    unsigned state = 12345;
    for (char& c : data) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 16);
    }

    volatile std::size_t sink = 0;
    const double ours = MedianSeconds([&] {
        const std::string framed = nelto::EncryptFramedText(data, nelto::kClientFileKey);
        std::string plain;
        if (nelto::DecryptFramedText(framed, nelto::kClientFileKey, plain) != nelto::kCipherOk || plain != data) {
            Fail("our DES round trip failed");
        }
        sink = sink + plain.size();
    });
    const std::string desKey = "Hwqt47Mx";
    const double theirs = MedianSeconds([&] {
        const std::string back = Ecb(des.get(), desKey, Ecb(des.get(), desKey, data, true), false);
        if (back != data) Fail("OpenSSL DES round trip failed");
        sink = sink + back.size();
    });
    std::printf("des_vs_openssl: %.3f\n", theirs / ours);

    const std::string aesKey = "Tc8vRo2KmYw5sPz=";
    {
        std::string padded = data;
        padded.append(16, '\x10');
        if (nelto::EncryptStringToHex(data, aesKey, true, nelto::kAes128) != Hex(Ecb(aes.get(), aesKey, padded, true))) {
            Fail("our AES differs from OpenSSL's");
        }
    }
    const double oursAes = MedianSeconds([&] {
        sink = sink + nelto::EncryptStringToHex(data, aesKey, true, nelto::kAes128).size();
    });
    // The same work: PKCS#7 padding (a whole block after 1 MiB) and hexadecimal text.
    const double theirsAes = MedianSeconds([&] {
        std::string padded = data;
        padded.append(16, '\x10');
        sink = sink + Hex(Ecb(aes.get(), aesKey, padded, true)).size();
    });
    std::printf("aes_vs_openssl: %.3f\n", theirsAes / oursAes);
    return 0;
}
