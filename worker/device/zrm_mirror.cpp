#include "worker/device/zrm_mirror.h"

#include <cctype>

#include "worker/cipher/md5.h"

namespace nelto {

std::string ZRMMirrorRelative(const std::string& product, const std::string& zone, const std::string& main) {
    std::string digest = Md5HexUpper(product + zone + main);
    for (char& c : digest) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return "ZRMLocalMirror\\{" + digest + "}\\";
}

}  // namespace nelto
