// The client's checksum-framed DES text: any bytes either decipher with a documented code or are
// refused with one, and what deciphers enciphers back to the same bytes. Any bytes as plain text
// survive enciphering and deciphering.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tests/fuzz/fuzz_check.h"
#include "worker/cipher/framed_cipher.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    std::string plain;
    const int code = nelto::DecryptFramedText(bytes, nelto::kClientFileKey, plain);
    FUZZ_CHECK(code == nelto::kCipherOk || code == nelto::kDecryptChecksum || code == nelto::kDecryptFailed ||
               code == nelto::kDecryptException || code == nelto::kDecryptUnexpected);
    if (code == nelto::kCipherOk) {
        FUZZ_CHECK(nelto::EncryptFramedText(plain, nelto::kClientFileKey) == bytes);
    } else {
        FUZZ_CHECK(plain.empty());
        FUZZ_CHECK(!nelto::CipherErrorText(code).empty());
    }

    const std::string framed = nelto::EncryptFramedText(bytes, nelto::kClientFileKey);
    FUZZ_CHECK(framed.size() == bytes.size() + 32);
    std::string back;
    FUZZ_CHECK(nelto::DecryptFramedText(framed, nelto::kClientFileKey, back) == nelto::kCipherOk);
    FUZZ_CHECK(back == bytes);
    return 0;
}
