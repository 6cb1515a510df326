#pragma once
// Speed and remaining time of a download, measured over windows of at least one second, and when
// a progress notification is due. Portable: no windows.h; ticks are the system's millisecond
// counter (GetTickCount), whose wrap-around is allowed for.

#include <cstdint>

namespace nelto {

class TransferMeter {
public:
    // contentLength: the body's announced length (0 when unknown); startSize: the bytes already
    // present before this transfer (a resumed download).
    TransferMeter(std::uint64_t contentLength, std::uint64_t startSize)
        : contentLength_(contentLength), startSize_(startSize) {}

    // Before each read: opens a measuring window at tick when none is open.
    void BeforeRead(std::uint32_t tick);
    // After a read that gave bytes (more than 0) at tick, BeforeRead having come first. When the window has lasted 1000 ms or
    // more, speed and remaining time are computed from it and it is closed. True when the
    // notification is due: the window had lasted more than 500 ms.
    bool Received(std::uint32_t bytes, std::uint32_t tick);

    // Bytes per second of the last whole window; 0 before the first.
    std::int64_t Speed() const { return speed_; }
    // Milliseconds left at the last window's pace; -1 when the length is unknown or already
    // exceeded; 0 before the first window.
    std::int64_t LeftTime() const { return leftTime_; }
    // Bytes received in this transfer, and with those present before.
    std::uint64_t TransferredBytes() const { return total_; }
    std::uint64_t WorkCount() const { return startSize_ + total_; }

private:
    std::uint64_t contentLength_;
    std::uint64_t startSize_;
    std::uint64_t total_ = 0;
    bool windowOpen_ = false;
    std::uint32_t windowStart_ = 0;
    std::uint64_t windowBytes_ = 0;
    std::int64_t speed_ = 0;
    std::int64_t leftTime_ = 0;
};

}  // namespace nelto
