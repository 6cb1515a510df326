/*
 * Checks how a nine-patch picture is read and planned. ExamineNinePatch scans the one-pixel ring
 * for marker lines and returns the stretch and fixed segments, the fixed width, the marker offsets
 * and the text rectangle. PlanNinePatch takes that result together with the source and drawing
 * rectangles and a block count and index, and yields the output size, the scaled segments, the
 * text rectangle and the list of copies from source to destination. Picture is an in-memory pixel
 * grid that the tests paint from marker text.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "assistant/widgets/nine_patch_rules.h"

namespace nelto {
namespace {

constexpr std::uint32_t kClear = 0x00000000;
constexpr std::uint32_t kMark = 0xFF000000;
// Neither transparent nor opaque; the '~' mark.
constexpr std::uint32_t kHalf = 0x80000000;
constexpr std::uint32_t kFill = 0xFF3366CC;

// A picture of W x H pixels, transparent but for an opaque inside (1 .. W - 2, 1 .. H - 2), with
// marker lines written as text: '#' marked, '.' transparent, '~' half transparent.
class Picture : public NinePatchPixels {
public:
    // The ring starts transparent and the inside opaque, so a fresh picture has no markers until
    // Row or Column paints them.
    Picture(int w, int h) : w_(w), h_(h), pixels_(static_cast<std::size_t>(w) * h, kClear) {
        for (int y = 1; y < h - 1; ++y)
            for (int x = 1; x < w - 1; ++x) Set(x, y, kFill);
    }
    int Width() const override { return w_; }
    int Height() const override { return h_; }
    // Row-major: the index is y * width + x, widened to size_t before the multiply.
    std::uint32_t Pixel(int x, int y) const override { return pixels_[static_cast<std::size_t>(y) * w_ + x]; }
    void Set(int x, int y, std::uint32_t argb) { pixels_[static_cast<std::size_t>(y) * w_ + x] = argb; }
    // Positions 1 .. of row y (or of column x) from the text.
    void Row(int y, const char* marks) {
        // Text position i lands on pixel i + 1, because pixel 0 is the ring's corner.
        for (int i = 0; marks[i]; ++i) Set(i + 1, y, Code(marks[i]));
    }
    void Column(int x, const char* marks) {
        for (int i = 0; marks[i]; ++i) Set(x, i + 1, Code(marks[i]));
    }

private:
    static std::uint32_t Code(char c) { return c == '#' ? kMark : c == '~' ? kHalf : kClear; }
    int w_, h_;
    std::vector<std::uint32_t> pixels_;
};

// The picture area of a W x H nine-patch picture: the ring removed.
NinePatchRect ImageRect(int w, int h) { return {1, 1, w - 2, h - 2}; }

TEST(NinePatch, TenByTenPictureAtItsOwnRectangleIsSevenBySevenFromOneToSeven) {
    Picture p(10, 10);
    p.Row(0, "########");
    p.Column(0, "########");
    const NinePatchExam exam = ExamineNinePatch(p);
    ASSERT_TRUE(exam.ninePatch);
    // Segments are {start, end, stretch} with an exclusive end, so the fully marked row gives one
    // stretch segment spanning 7 pixels, and no pixel is fixed.
    EXPECT_EQ(exam.widths, (std::vector<TNinePatchSize>{{1, 8, true}}));
    EXPECT_EQ(exam.heights, (std::vector<TNinePatchSize>{{1, 8, true}}));
    EXPECT_EQ(exam.fixedWidth, 0);
    // Drawn at its own inside rectangle, the plan is 7 x 7 with one unscaled copy and destinations
    // relative to the drawing rectangle.
    const NinePatchPlan plan = PlanNinePatch(exam, 10, 10, ImageRect(10, 10), ImageRect(10, 10), 1, 1);
    EXPECT_EQ(plan.width, 7);
    EXPECT_EQ(plan.height, 7);
    EXPECT_EQ(plan.copies, (std::vector<NinePatchCopy>{{1, 1, 7, 7, 0, 0, 7, 7}}));
}

TEST(NinePatch, WideningStretchesOnlyTheMarkedSegment) {
    Picture p(12, 12);
    p.Row(0, "...####...");
    p.Column(0, "##########");
    const NinePatchExam exam = ExamineNinePatch(p);
    ASSERT_TRUE(exam.ninePatch);
    // Marks at positions 4 to 7 give the stretch segment {4, 8}. The plain pixels on either side
    // form fixed segments {1, 4} and {8, 10}, and fixedWidth 5 is their 3 + 2 pixels.
    EXPECT_EQ(exam.widths, (std::vector<TNinePatchSize>{{1, 4, false}, {4, 8, true}, {8, 10, false}}));
    EXPECT_EQ(exam.fixedWidth, 5);
    NinePatchRect draw = ImageRect(12, 12);
    draw.Right += 20;
    const NinePatchPlan plan = PlanNinePatch(exam, 12, 12, ImageRect(12, 12), draw, 1, 1);
    EXPECT_EQ(plan.width, 9 + 20);
    // All 20 extra pixels go to the single stretch segment, {4, 8} grows to {4, 28}, and the fixed
    // segment after it shifts by 20. The source widths 3, 4 and 2 become 3, 24 and 2, placed at 0,
    // 3 and 27.
    EXPECT_EQ(plan.scaleWidths, (std::vector<TNinePatchSize>{{1, 4, false}, {4, 28, true}, {28, 30, false}}));
    ASSERT_EQ(plan.copies.size(), 3u);
    const int widths[][2] = {{3, 3}, {4, 24}, {2, 2}};  // source, destination
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(plan.copies[i].srcWidth, widths[i][0]) << i;
        EXPECT_EQ(plan.copies[i].dstWidth, widths[i][1]) << i;
    }
    EXPECT_EQ(plan.copies[1].dstX, 3);
    EXPECT_EQ(plan.copies[2].dstX, 27);
}

TEST(NinePatch, StretchedLengthsRoundHalvesToEven) {
    const struct {
        double value;
        int rounded;
    } cases[] = {{0.5, 0}, {1.5, 2}, {2.5, 2}, {3.5, 4}, {-0.5, 0}, {-1.5, -2}, {2.4, 2}, {2.6, 3}, {7, 7}, {1e300, 2147483647}};
    for (const auto& c : cases) EXPECT_EQ(RoundHalfEven(c.value), c.rounded) << c.value;

    // Two stretch segments of 1 pixel made 2.5 pixels each: 2 and then from 3 to the edge.
    Picture p(6, 6);
    p.Row(0, "#.#.");
    p.Column(0, "####");
    const NinePatchExam exam = ExamineNinePatch(p);
    ASSERT_TRUE(exam.ninePatch);
    // Alternating marks give two stretch segments, and the closing fixed segment {4, 4} is empty.
    ASSERT_EQ(exam.widths, (std::vector<TNinePatchSize>{{1, 2, true}, {2, 3, false}, {3, 4, true}, {4, 4, false}}));
    NinePatchRect draw = ImageRect(6, 6);
    draw.Right = draw.Left + 6;  // 6 = 1 fixed + 2 x 2.5
    const NinePatchPlan plan = PlanNinePatch(exam, 6, 6, ImageRect(6, 6), draw, 1, 1);
    // The first 2.5 rounds half to even to 2, giving {1, 3}, and the second stretch segment ends
    // at 6.
    EXPECT_EQ(plan.scaleWidths[0], (TNinePatchSize{1, 3, true}));
    EXPECT_EQ(plan.scaleWidths[2], (TNinePatchSize{4, 6, true}));
}

TEST(NinePatch, HalfTransparentMarkersNeitherOpenNorClose) {
    // A half transparent pixel belongs to the segment open before it.
    Picture p(12, 12);
    p.Row(0, "..~####~..");
    p.Column(0, "~#########");
    const NinePatchExam exam = ExamineNinePatch(p);
    ASSERT_TRUE(exam.ninePatch);
    // The '~' at 3 stays in the fixed segment opened before it, and the '~' at 8 stays in the
    // stretch segment, so the stretch runs {4, 9}; fixedWidth counts 3 + 1 pixels.
    EXPECT_EQ(exam.widths, (std::vector<TNinePatchSize>{{1, 4, false}, {4, 9, true}, {9, 10, false}}));
    EXPECT_EQ(exam.fixedWidth, 3 + 1);
    // The column's half transparent first pixel opens nothing: the stretch segment starts at 2.
    EXPECT_EQ(exam.heights, (std::vector<TNinePatchSize>{{2, 10, true}}));
}

TEST(NinePatch, PicturesThatAreNoNinePatchPictures) {
    const struct {
        const char* name;
        int w, h;
        const char* row;
        const char* column;
        bool opaqueCorner;
    } cases[] = {
        {"opaque top-left pixel", 6, 6, "####", "####", true},
        {"only half transparent markers", 6, 6, "~~~~", "~~~~", false},
        {"half transparent row", 6, 6, "~~~~", "####", false},
        {"under 3 x 3", 2, 2, "", "", false},
        {"single row", 5, 1, "", "", false},
    };
    // Each case breaks one condition: an opaque corner pixel, markers that are only half
    // transparent in both lines or in the row alone, or a picture too small. The marker lines are
    // painted only when the picture has room beyond the ring.
    for (const auto& c : cases) {
        Picture p(c.w, c.h);
        if (c.h > 2) p.Row(0, c.row);
        if (c.w > 2) p.Column(0, c.column);
        if (c.opaqueCorner) p.Set(0, 0, kMark);
        EXPECT_FALSE(ExamineNinePatch(p).ninePatch) << c.name;
    }
    // A picture transparent all over has no marker line.
    Picture empty(5, 5);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) empty.Set(x, y, kClear);
    EXPECT_FALSE(ExamineNinePatch(empty).ninePatch);
    // A picture that is no nine-patch picture plans nothing.
    EXPECT_EQ(PlanNinePatch(NinePatchExam{}, 5, 5, ImageRect(5, 5), ImageRect(5, 5), 1, 1).width, 0);
}

TEST(NinePatch, MarkersOnAnInnerRowShiftTheVerticalSegments) {
    Picture p(10, 10);
    p.Row(1, "........");  // rows 0 and 1 transparent: the markers are on row 2
    p.Row(2, "..####..");
    p.Column(0, "########");
    const NinePatchExam exam = ExamineNinePatch(p);
    ASSERT_TRUE(exam.ninePatch);
    // Transparent top rows are skipped, so the row markers are found on row 2 and startY records
    // that. The copies then read the source from 1 + startY.
    EXPECT_EQ(exam.startY, 2);
    EXPECT_EQ(exam.startX, 0);
    EXPECT_EQ(exam.widths, (std::vector<TNinePatchSize>{{1, 3, false}, {3, 7, true}, {7, 8, false}}));
    const NinePatchPlan plan = PlanNinePatch(exam, 10, 10, ImageRect(10, 10), ImageRect(10, 10), 1, 1);
    ASSERT_EQ(plan.copies.size(), 3u);
    for (const NinePatchCopy& copy : plan.copies) EXPECT_EQ(copy.srcY, 1 + 2);
}

TEST(NinePatch, PaddingMarkersGiveTheTextRectangle) {
    Picture p(10, 10);
    p.Row(0, "########");
    p.Column(0, "########");
    p.Row(9, "..####..");
    p.Column(9, ".####...");
    const NinePatchExam exam = ExamineNinePatch(p);
    ASSERT_TRUE(exam.ninePatch);
    // The padding marks on the last row (positions 3 to 6) and the last column (2 to 5) give left
    // 3, right 7, top 2 and bottom 6, with exclusive ends.
    EXPECT_EQ(exam.textRect, (NinePatchRect{3, 2, 7, 6}));
    // At the picture's own rectangle the padding stays where it is.
    const NinePatchPlan same = PlanNinePatch(exam, 10, 10, ImageRect(10, 10), ImageRect(10, 10), 1, 1);
    EXPECT_EQ(same.textRect, exam.textRect);
    // Doubled (7 -> 14 on the one stretch segment 1 .. 8) it doubles from the segment's start.
    NinePatchRect draw = ImageRect(10, 10);
    draw.Right = draw.Left + 14;
    draw.Bottom = draw.Top + 14;
    // Each edge is scaled from the segment start 1: left 1 + 2 * 2 = 5, right 1 + 6 * 2 = 13, top
    // 1 + 1 * 2 = 3, bottom 1 + 5 * 2 = 11.
    EXPECT_EQ(PlanNinePatch(exam, 10, 10, ImageRect(10, 10), draw, 1, 1).textRect, (NinePatchRect{5, 3, 13, 11}));
    // No padding markers: no text rectangle.
    Picture bare(10, 10);
    bare.Row(0, "########");
    bare.Column(0, "########");
    EXPECT_TRUE(ExamineNinePatch(bare).textRect.IsEmpty());
}

TEST(NinePatch, DrawingSizesOutsideOneTo16384DrawNothing) {
    Picture p(10, 10);
    p.Row(0, "########");
    p.Column(0, "########");
    const NinePatchExam exam = ExamineNinePatch(p);
    const struct {
        NinePatchRect draw;
        bool drawn;
    } cases[] = {
        {{1, 1, 1, 8}, false},           // width 0
        {{1, 1, 8, 1}, false},           // height 0
        {{5, 1, 1, 8}, false},           // negative
        {{0, 0, 16385, 8}, false},       // beyond
        {{0, 0, 8, -2147483647}, false},  // far beyond
        {{0, 0, 16384, 16384}, true},
        {{1, 1, 2, 2}, true},
    };
    // A width or height of zero or less, or above 16384, gives an empty plan with no copies, and a
    // bottom near INT_MIN is also refused. Accepted sizes give copies with positive destination
    // sizes.
    for (const auto& c : cases) {
        const NinePatchPlan plan = PlanNinePatch(exam, 10, 10, ImageRect(10, 10), c.draw, 1, 1);
        EXPECT_EQ(plan.width > 0 && plan.height > 0, c.drawn) << c.draw.Right << "," << c.draw.Bottom;
        if (!c.drawn) {
            EXPECT_TRUE(plan.copies.empty());
        } else {
            for (const NinePatchCopy& copy : plan.copies) {
                EXPECT_GT(copy.dstWidth, 0);
                EXPECT_GT(copy.dstHeight, 0);
            }
        }
    }
}

TEST(NinePatch, BlocksOfAStripAreReadOneAtATime) {
    // Three blocks of 4 rows: rows 1..4, 5..8, 9..12 of a 6 x 14 strip.
    Picture p(6, 14);
    p.Row(0, "####");
    p.Column(0, "############");
    const NinePatchExam exam = ExamineNinePatch(p);
    ASSERT_TRUE(exam.ninePatch);
    const struct {
        int idx;
        int srcY;
    } cases[] = {{1, 1}, {2, 5}, {3, 9}, {9, 9}, {0, 1}};
    for (const auto& c : cases) {
        // With 3 blocks the height is 11 / 3 = 3. Index 0 reads like block 1 and index 9 like
        // block 3, so the index is kept within 1 to the block count.
        const NinePatchPlan plan = PlanNinePatch(exam, 6, 14, ImageRect(6, 14), ImageRect(6, 14), 3, c.idx);
        EXPECT_EQ(plan.height, 11 / 3) << c.idx;
        ASSERT_EQ(plan.copies.size(), 1u) << c.idx;
        EXPECT_EQ(plan.copies[0].srcY, c.srcY) << c.idx;
        EXPECT_EQ(plan.copies[0].srcHeight, 11 - 2 * 4) << c.idx;
    }
}

}  // namespace
}  // namespace nelto
