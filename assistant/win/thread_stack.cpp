#include "assistant/win/thread_stack.h"

#include <windows.h>

#include <cstdint>

namespace nelto {

namespace {

constexpr std::uintptr_t kPage = 4096;
// Left untouched below the current frame: the frames of the call that releases the rest.
constexpr std::uintptr_t kMargin = 4 * kPage;

// The lowest committed page of the calling thread's stack.
std::uintptr_t StackLimit() {
    // The compiler's reading of the thread block through the segment register trips its own
    // bounds check.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
    const auto* tib = reinterpret_cast<const NT_TIB*>(NtCurrentTeb());
#pragma GCC diagnostic pop
    return reinterpret_cast<std::uintptr_t>(tib->StackLimit);
}

}  // namespace

void ReleaseUnusedStack() {
    volatile char here = 0;
    const std::uintptr_t frame = reinterpret_cast<std::uintptr_t>(&here) & ~(kPage - 1);
    const std::uintptr_t low = StackLimit();
    if (frame < low + kMargin + kPage) return;
    // MEM_RESET keeps the pages committed and their protection; only their contents may go.
    VirtualAlloc(reinterpret_cast<void*>(low), frame - kMargin - low, MEM_RESET, PAGE_READWRITE);
}

}  // namespace nelto
