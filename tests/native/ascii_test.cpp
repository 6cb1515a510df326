/*
 * Checks that UpperAscii raises only a to z and leaves all other bytes unchanged.
 */
#include "common/ascii.h"

#include <gtest/gtest.h>

#include <string>

namespace nelto {
namespace {

TEST(DBManagerRules_UpperAscii, OnlyAsciiLetters) {
    EXPECT_EQ(UpperAscii("91440300abcXyz-ä张"), "91440300ABCXYZ-ä张");
}

}  // namespace
}  // namespace nelto
