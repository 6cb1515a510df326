#pragma once
// Where the portable device's local mirror of a product lives, relative to a drive root.
// Portable: no windows.h.

#include <string>

namespace nelto {

// "ZRMLocalMirror\{digest}\", digest = the 32 lower-case hexadecimal digits of the MD5 of
// product + zone + main (product + zone when main is empty), taken over the codes' bytes.
std::string ZRMMirrorRelative(const std::string& product, const std::string& zone, const std::string& main);

}  // namespace nelto
