/*
 * Builds a product's mirror folder path, relative to a drive root, from a lower-cased MD5 digest.
 */
#include "worker/device/zrm_mirror.h"

#include "common/ascii.h"
#include "worker/cipher/md5.h"

namespace nelto {

std::string ZRMMirrorRelative(const std::string& product, const std::string& zone, const std::string& main) {
    return "ZRMLocalMirror\\{" + LowerAscii(Md5HexUpper(product + zone + main)) + "}\\";
}

}  // namespace nelto
