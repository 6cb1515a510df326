// The guard around calls into the client's libraries, on the architecture this build is for.
#include "worker/frame/seh_guard.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <stdexcept>

namespace nelto {
namespace {

constexpr DWORD kRaised = 0xE0C1A002;

void Returns(void* context) { *static_cast<int*>(context) = 7; }
void Raises(void*) { RaiseException(kRaised, 0, 0, nullptr); }
void RaisesNonContinuable(void*) { RaiseException(kRaised, EXCEPTION_NONCONTINUABLE, 0, nullptr); }
void WritesThroughNull(void*) {
    volatile int* volatile target = nullptr;
    *target = 1;
}
void DividesByZero(void* context) {
    // Both volatile: GCC turns 1 / x into a comparison.
    volatile int numerator = 1000;
    volatile int zero = 0;
    *static_cast<int*>(context) = numerator / zero;
}

// A callee that handles its own structured exception: its handler is innermost.
void HandlesItsOwnException(void* context) {
    DWORD code = 0;
    const bool completed = CallGuarded(&Raises, nullptr, code);
    *static_cast<DWORD*>(context) = completed ? 0 : code;
}

// A callee that throws and catches a C++ exception: on x64 that is a structured exception too.
void CatchesItsOwnThrow(void* context) {
    try {
        throw std::runtime_error("inside");
    } catch (const std::runtime_error&) {
        *static_cast<int*>(context) = 1;
    }
}

TEST(CallGuarded, ReportsWhatLeavesTheCallee) {
    struct Case { const char* name; void (*fn)(void*); bool completed; DWORD code; };
    const Case cases[] = {
        {"returns", &Returns, true, 0},
        {"RaiseException", &Raises, false, kRaised},
        {"non-continuable", &RaisesNonContinuable, false, kRaised},
        {"access violation", &WritesThroughNull, false, static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION)},
        {"integer division by zero", &DividesByZero, false, static_cast<DWORD>(EXCEPTION_INT_DIVIDE_BY_ZERO)},
    };
    for (const Case& c : cases) {
        int value = 0;
        DWORD code = 0;
        EXPECT_EQ(CallGuarded(c.fn, &value, code), c.completed) << c.name;
        EXPECT_EQ(code, c.code) << c.name;
    }
}

TEST(CallGuarded, ExceptionsTheCalleeHandlesItselfNeverReachIt) {
    DWORD inner = 0;
    DWORD code = 0;
    EXPECT_TRUE(CallGuarded(&HandlesItsOwnException, &inner, code));
    EXPECT_EQ(inner, kRaised);
    EXPECT_EQ(code, 0u);
    int caught = 0;
    EXPECT_TRUE(CallGuarded(&CatchesItsOwnThrow, &caught, code));
    EXPECT_EQ(caught, 1);
}

// Many faults in a row leave the thread as it was: the guard keeps working, the thread's own
// exception handling too, and on x86 the handler chain is where it was.
TEST(CallGuarded, LeavesTheThreadIntact) {
#if defined(__i386__)
    const DWORD chain = __readfsdword(0);
#endif
    for (int i = 0; i < 500; ++i) {
        DWORD code = 0;
        ASSERT_FALSE(CallGuarded(i % 2 ? &WritesThroughNull : &Raises, nullptr, code)) << i;
    }
#if defined(__i386__)
    EXPECT_EQ(__readfsdword(0), chain);
#endif
    EXPECT_THROW(throw std::logic_error("after"), std::logic_error);
    int value = 0;
    DWORD code = 0;
    EXPECT_TRUE(CallGuarded(&Returns, &value, code));
    EXPECT_EQ(value, 7);
}

}  // namespace
}  // namespace nelto
