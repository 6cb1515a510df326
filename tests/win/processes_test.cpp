#include "common/win/processes.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "common/win/fs.h"

namespace nelto {
namespace {

TEST(IsProcessRunning, ThisProgramAndOneThatDoesNotRun) {
    const std::string self = ExtractFileName(ModuleFileName(nullptr));
    std::string upper = self;
    for (char& ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    EXPECT_TRUE(IsProcessRunning(self));
    EXPECT_TRUE(IsProcessRunning(upper));
    EXPECT_FALSE(IsProcessRunning("no_such_program_4711.exe"));
    EXPECT_FALSE(IsProcessRunning(""));
}

}  // namespace
}  // namespace nelto
