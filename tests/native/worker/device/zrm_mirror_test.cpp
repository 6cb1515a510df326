/*
 * Checks that ZRMMirrorRelative joins the product, zone and main codes with no separator and takes
 * the MD5 digest of that text in lowercase hex. The result is placed in braces under
 * ZRMLocalMirror, with backslash separators and a trailing backslash.
 */
#include "worker/device/zrm_mirror.h"

#include <gtest/gtest.h>

namespace nelto {
namespace {

struct MirrorCase {
    const char* product;
    const char* zone;
    const char* main;
    const char* relative;
};

// Digests of the concatenated codes, worked out independently (md5sum of the key's bytes).
TEST(ZRMMirrorRelative, DigestOfTheConcatenatedCodes) {
    const MirrorCase cases[] = {
        {"", "", "", "ZRMLocalMirror\\{d41d8cd98f00b204e9800998ecf8427e}\\"},
        {"a", "bc", "", "ZRMLocalMirror\\{900150983cd24fb0d6963f7d28e17f72}\\"},
        {"a", "b", "c", "ZRMLocalMirror\\{900150983cd24fb0d6963f7d28e17f72}\\"},
        {"07040100030000", "130013", "", "ZRMLocalMirror\\{14e392bb2a0d1fab29fc85c4315c09b0}\\"},
        {"07040100030000", "130013", "03350100030000", "ZRMLocalMirror\\{7fa7a8a2fd1f753146f2d24fd71380f0}\\"},
    };
    // Because the codes are joined with no separator, a|bc and a|b|c hash the same text abc and
    // map to the same folder.
    for (const auto& c : cases) {
        EXPECT_EQ(ZRMMirrorRelative(c.product, c.zone, c.main), c.relative)
            << c.product << "|" << c.zone << "|" << c.main;
    }
}

}  // namespace
}  // namespace nelto
