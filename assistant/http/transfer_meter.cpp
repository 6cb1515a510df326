#include "assistant/http/transfer_meter.h"

#include <cmath>

namespace nelto {
namespace {

// To the nearest integer, halves to the even one.
std::int64_t Rounded(double value) { return static_cast<std::int64_t>(std::nearbyint(value)); }

}  // namespace

void TransferMeter::BeforeRead(std::uint32_t tick) {
    if (windowOpen_) return;
    windowOpen_ = true;
    windowStart_ = tick;
    windowBytes_ = 0;
}

bool TransferMeter::Received(std::uint32_t bytes, std::uint32_t tick) {
    total_ += bytes;
    windowBytes_ += bytes;
    const std::uint32_t elapsed = tick - windowStart_;  // wraps with the counter
    if (elapsed >= 1000) {
        speed_ = Rounded(static_cast<double>(windowBytes_) / elapsed * 1000);
        const std::int64_t remaining =
            static_cast<std::int64_t>(contentLength_) - static_cast<std::int64_t>(startSize_) -
            static_cast<std::int64_t>(total_);
        leftTime_ = contentLength_ == 0 || remaining < 0
                        ? -1
                        : Rounded(static_cast<double>(remaining) / static_cast<double>(windowBytes_) * elapsed);
        windowOpen_ = false;
    }
    return elapsed > 500;
}

}  // namespace nelto
