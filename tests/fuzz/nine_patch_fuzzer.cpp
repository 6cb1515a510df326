// Nine-patch examination and rebuild plans on synthetic pictures: no crash, and every copy of a
// plan reads inside the picture and draws a non-empty area that meets the rebuilt picture.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "assistant/widgets/nine_patch_rules.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

class Bytes {
public:
    Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t Next() { return at_ < size_ ? data_[at_++] : 0; }
    int Signed16() { return static_cast<std::int16_t>(Next() | (Next() << 8)); }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

class Picture : public nelto::NinePatchPixels {
public:
    Picture(int w, int h) : w_(w), h_(h), pixels_(static_cast<std::size_t>(w) * h) {}
    int Width() const override { return w_; }
    int Height() const override { return h_; }
    std::uint32_t Pixel(int x, int y) const override {
        FUZZ_CHECK(x >= 0 && x < w_ && y >= 0 && y < h_);
        return pixels_[static_cast<std::size_t>(y) * w_ + x];
    }
    std::vector<std::uint32_t>& pixels() { return pixels_; }

private:
    int w_, h_;
    std::vector<std::uint32_t> pixels_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Input: width, height (1 .. 40 each), block count, block index, the drawing rectangle's four
    // edges (16 bits each, relative to the picture area for most inputs), then one byte per pixel:
    // alpha 0, 255 or 128 by its value modulo 3, colour from the byte.
    Bytes in(data, size);
    const int w = 1 + in.Next() % 40;
    const int h = 1 + in.Next() % 40;
    const int blocks = in.Next() % 6;
    const int blockIdx = static_cast<std::int8_t>(in.Next());
    const std::uint8_t mode = in.Next();
    const int l = in.Signed16(), t = in.Signed16(), r = in.Signed16(), b = in.Signed16();
    Picture picture(w, h);
    for (std::uint32_t& p : picture.pixels()) {
        const std::uint8_t v = in.Next();
        const std::uint32_t alpha = v % 3 == 0 ? 0 : v % 3 == 1 ? 0xFF : 0x80;
        p = alpha << 24 | v * 0x010101u;
    }
    const nelto::NinePatchExam exam = nelto::ExamineNinePatch(picture);
    if (exam.ninePatch) {
        for (const auto* line : {&exam.widths, &exam.heights}) {
            FUZZ_CHECK(!line->empty());
            for (const nelto::TNinePatchSize& s : *line) FUZZ_CHECK(s.cx0 >= 1 && s.cy >= s.cx0);
        }
        FUZZ_CHECK(exam.widths.back().cy == w - 2 && exam.heights.back().cy == h - 2);
        FUZZ_CHECK(exam.fixedWidth >= 0 && exam.fixedWidth <= w - 3);
    }
    const nelto::NinePatchRect image{1, 1, w - 2, h - 2};
    // Mostly small changes of the picture area, sometimes the raw edges.
    const nelto::NinePatchRect draw = mode % 2 ? nelto::NinePatchRect{l, t, r, b}
                                               : nelto::NinePatchRect{1 + l % 8, 1 + t % 8, w - 2 + r % 64, h - 2 + b % 64};
    const nelto::NinePatchPlan plan = nelto::PlanNinePatch(exam, w, h, image, draw, blocks, blockIdx);
    if (plan.width == 0 || plan.height == 0) {
        FUZZ_CHECK(plan.copies.empty());
        return 0;
    }
    FUZZ_CHECK(exam.ninePatch);
    FUZZ_CHECK(plan.width > 0 && plan.width <= nelto::kMaxNinePatchSide);
    FUZZ_CHECK(plan.height > 0 && plan.height <= nelto::kMaxNinePatchSide);
    FUZZ_CHECK(plan.copies.size() <= exam.widths.size() * exam.heights.size());
    for (const nelto::NinePatchCopy& c : plan.copies) {
        FUZZ_CHECK(c.srcX >= 0 && c.srcY >= 0 && c.srcWidth > 0 && c.srcHeight > 0);
        FUZZ_CHECK(c.srcX + c.srcWidth <= w && c.srcY + c.srcHeight <= h);
        FUZZ_CHECK(c.dstWidth > 0 && c.dstHeight > 0);
        FUZZ_CHECK(c.dstX < plan.width && c.dstY < plan.height && c.dstX + c.dstWidth > 0 && c.dstY + c.dstHeight > 0);
    }
    return 0;
}
