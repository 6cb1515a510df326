/*
 * Reads a nine-patch picture's marker lines into segments and turns them into a drawing plan
 * without touching any drawing API. ExamineNinePatch finds the marker row and column, walks them
 * with WalkMarkers and the padding edges with WalkPadding, and produces a NinePatchExam.
 * PlanNinePatch takes that exam and scales the stretch segments to the drawing rectangle. It lays
 * out the segment positions, maps the padding rectangle through MapCoordinate and emits one copy
 * per pair of horizontal and vertical segments. A picture strip of several equal blocks is handled
 * by shifting source rows to the chosen block and shortening the last vertical segment.
 */
#include "assistant/widgets/nine_patch_rules.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace nelto {

namespace {

// More segments than this on one marker line is damage, not artwork: such a picture would need
// segments x segments copies to rebuild.
constexpr std::size_t kMaxSegments = 256;

// Only alpha is tested: alpha 0 is a fixed marker, alpha 255 a stretch marker, and any other alpha
// counts as neither.
bool Transparent(std::uint32_t argb) { return (argb >> 24) == 0; }
bool Marked(std::uint32_t argb) { return (argb >> 24) == 0xFF; }

// The walk over one marker line: positions first .. last of the line, pixel(i) giving the pixel
// at position i. Adds the segments to out and returns the total length of the fixed ones.
template <typename PixelAt>
int WalkMarkers(int first, int last, PixelAt pixel, int clipEdge, std::vector<TNinePatchSize>& out) {
    // Each segment runs from start to the position where the opposite marker appears. For
    // positions 1..5 with T M M T T and clipEdge 0, the walk gives {1,2,fixed}, {2,4,stretch} and
    // {4,5,fixed}, and returns a fixed length of 2.
    int fixed = 0;
    bool stretchOpen = false;
    bool fixedOpen = false;
    int start = 0;
    for (int i = first; i <= last; ++i) {
        const std::uint32_t p = pixel(i);
        if (Transparent(p)) {
            if (stretchOpen) {
                out.push_back({start, i - clipEdge, true});
                stretchOpen = false;
            }
            if (!fixedOpen) {
                fixedOpen = true;
                start = i;
            }
        } else if (Marked(p)) {
            if (fixedOpen) {
                out.push_back({start, i - clipEdge, false});
                fixed += i - start;
                fixedOpen = false;
            }
            if (!stretchOpen) {
                stretchOpen = true;
                start = i;
            }
        }
    }
    // A segment still open at the end closes at last rather than last + 1; the fixed length adds
    // clipEdge to make up for that.
    if (fixedOpen) {
        out.push_back({start, last, false});
        fixed += last + clipEdge - start;
    }
    if (stretchOpen) out.push_back({start, last, true});
    return fixed;
}

// Padding markers of one line: the first marked position starts the area, the first transparent
// one after it ends it (else the line's last position does). False when there is no marked one.
template <typename PixelAt>
bool WalkPadding(int first, int last, PixelAt pixel, int clipEdge, int& from, int& to) {
    // Only the first marked run counts. For positions 1..6 reading T M M T M T, from = 2 and to =
    // 4 - clipEdge; the later mark at 5 is ignored.
    for (int i = first; i <= last; ++i) {
        if (!Marked(pixel(i))) continue;
        from = i;
        to = last;
        for (int k = i + 1; k <= last; ++k) {
            if (Transparent(pixel(k))) {
                to = k - clipEdge;
                break;
            }
        }
        return true;
    }
    return false;
}

// Accepts a line only if it has between 1 and kMaxSegments segments and at least one of them has a
// positive length.
bool Usable(const std::vector<TNinePatchSize>& segments) {
    if (segments.empty() || segments.size() > kMaxSegments) return false;
    return std::any_of(segments.begin(), segments.end(), [](const TNinePatchSize& s) { return s.cy > s.cx0; });
}

// Keeps values within a quarter of the int range, so a sum of two clamped values still fits in
// int.
int Clamp(long long v) { return static_cast<int>(std::clamp<long long>(v, INT_MIN / 4, INT_MAX / 4)); }

// Where coordinate v of the picture lands in the drawing: linearly inside its segment.
int MapCoordinate(int v, const std::vector<TNinePatchSize>& from, const std::vector<TNinePatchSize>& to) {
    for (std::size_t i = 0; i < from.size() && i < to.size(); ++i) {
        const TNinePatchSize& s = from[i];
        // Segment ends are inclusive here, so a coordinate on a shared boundary maps through the
        // earlier segment.
        if (v < s.cx0 || v > s.cy) continue;
        const long long length = static_cast<long long>(s.cy) - s.cx0;
        const long long scaled = static_cast<long long>(to[i].cy) - to[i].cx0;
        // A zero-length source segment maps every coordinate in it to the target segment's start
        // and avoids a division by zero.
        if (length <= 0) return to[i].cx0;
        // The offset is scaled linearly: source segment 10..20 mapped to 10..40 sends v = 15 to 10
        // + 5 × 30 / 10 = 25.
        return Clamp(to[i].cx0 + RoundHalfEven(static_cast<double>(v - s.cx0) * static_cast<double>(scaled) /
                                               static_cast<double>(length)));
    }
    if (from.empty() || to.empty()) return v;
    // Coordinates before the first segment go to its mapped start; coordinates past all segments
    // go to the end of the last segment that has a counterpart in to.
    return v < from.front().cx0 ? to.front().cx0 : to[std::min(from.size(), to.size()) - 1].cy;
}

}  // namespace

int RoundHalfEven(double value) {
    // NaN gives 0, and values beyond the int range saturate before the cast, so the conversion
    // never overflows.
    if (std::isnan(value)) return 0;
    if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
    const double floor = std::floor(value);
    const double diff = value - floor;
    double result = floor;
    if (diff > 0.5) {
        result = floor + 1;
    } else if (diff == 0.5) {
        // Exact halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2 (floor
        // -3 is odd, so -3 + 1).
        result = std::fmod(floor, 2.0) == 0 ? floor : floor + 1;
    }
    return static_cast<int>(result);
}

NinePatchExam ExamineNinePatch(const NinePatchPixels& pixels, int clipEdge) {
    NinePatchExam exam;
    const int w = pixels.Width();
    const int h = pixels.Height();
    if (w < 3 || h < 3) return exam;
    // exam is returned with ninePatch false on every early exit, so callers only need to test that
    // flag.
    if (!Transparent(pixels.Pixel(0, 0))) return exam;

    // The horizontal marker row: the first row not transparent between its ends.
    int row = -1;
    // Each row is searched between its end pixels, so corner pixels never decide which row carries
    // the markers; the last row may be chosen if no earlier row is marked.
    for (int y = 0; y < h && row < 0; ++y) {
        for (int x = 1; x <= w - 2; ++x) {
            if (!Transparent(pixels.Pixel(x, y))) {
                row = y;
                break;
            }
        }
    }
    if (row < 0) return exam;
    exam.startY = row;
    // Segment positions are line positions from 1, not yet shifted by startX; PlanNinePatch does
    // that shift.
    exam.fixedWidth = WalkMarkers(1, w - 2, [&](int x) { return pixels.Pixel(x, row); }, clipEdge, exam.widths);

    int column = -1;
    for (int x = 0; x < w && column < 0; ++x) {
        for (int y = 1; y <= h - 2; ++y) {
            if (!Transparent(pixels.Pixel(x, y))) {
                column = x;
                break;
            }
        }
    }
    if (column < 0) return exam;
    exam.startX = column;
    exam.fixedHeight =
        WalkMarkers(1, h - 2, [&](int y) { return pixels.Pixel(column, y); }, clipEdge, exam.heights);
    // The padding markers are read only for lines that passed this check; a missing or empty
    // padding area leaves textRect all zero.
    if (!Usable(exam.widths) || !Usable(exam.heights)) return exam;

    NinePatchRect text;
    const bool across =
        WalkPadding(1, w - 2, [&](int x) { return pixels.Pixel(x, h - 1); }, clipEdge, text.Left, text.Right);
    const bool down =
        WalkPadding(1, h - 2, [&](int y) { return pixels.Pixel(w - 1, y); }, clipEdge, text.Top, text.Bottom);
    if (across && down && !text.IsEmpty()) exam.textRect = text;
    exam.ninePatch = true;
    return exam;
}

NinePatchPlan PlanNinePatch(const NinePatchExam& exam, int pictureWidth, int pictureHeight,
                            const NinePatchRect& imageRect, const NinePatchRect& drawRect, int blockCount,
                            int blockIdx, int clipEdge) {
    NinePatchPlan plan;
    // Returning the default plan leaves width and height 0, which means nothing is drawn.
    if (!exam.ninePatch || exam.widths.empty() || exam.heights.empty()) return plan;
    const int blocks = std::max(1, blockCount);
    // Widths follow NinePatchRect's Right - Left convention, with clipEdge added as the edge
    // correction.
    const long long dw = static_cast<long long>(drawRect.Right) + clipEdge - drawRect.Left;
    const long long dh = static_cast<long long>(drawRect.Bottom) + clipEdge - drawRect.Top;
    const long long iw = static_cast<long long>(imageRect.Right) + clipEdge - imageRect.Left;
    const long long ih = static_cast<long long>(imageRect.Bottom) + clipEdge - imageRect.Top;
    if (dw <= 0 || dh <= 0 || dw > kMaxNinePatchSide || dh > kMaxNinePatchSide) return plan;
    // The drawing height is divided among the blocks, and the rebuilt picture is one block tall; a
    // height smaller than the block count gives an empty plan.
    const long long bitmapHeight = dh / blocks;
    if (bitmapHeight <= 0) return plan;

    const long long blockHeight = (static_cast<long long>(pictureHeight) - 2) / blocks;
    long long fixedHeight = exam.fixedHeight;
    // With blocks, the fixed height covers the whole strip, so the other blocks' rows are taken
    // off it: exam.fixedHeight 50, blockHeight 20 and 3 blocks give 50 + 1 - 40 = 11.
    if (blocks > 1) fixedHeight += 1 - blockHeight * (blocks - 1);
    const long long fixedWidth = exam.fixedWidth;

    double sw = 1;
    // Stretch scale: image width 30, fixed 10 and drawing width 50 give sw = (50 - 10) / (30 - 10)
    // = 2, so each stretch segment doubles; if the drawing is no wider than the fixed part, sw
    // stays 1.
    if (fixedWidth < iw && fixedWidth < dw) sw = static_cast<double>(dw - fixedWidth) / static_cast<double>(iw - fixedWidth);
    double sh = 1;
    if (fixedHeight < ih && fixedHeight < dh) {
        if (blocks == 1) {
            sh = static_cast<double>(dh - fixedHeight) / static_cast<double>(ih - fixedHeight);
        } else {
            // For a strip, numerator and denominator use per-block heights; sh stays 1 unless both
            // are positive.
            const double numerator = (static_cast<double>(drawRect.Bottom) - 2) / blocks + clipEdge - fixedHeight;
            const double denominator = static_cast<double>(imageRect.Bottom) / blocks + clipEdge - fixedHeight;
            if (denominator > 0 && numerator > 0) sh = numerator / denominator;
        }
    }

    // The segments shifted by the other marker line's position, as the rebuild reads them.
    std::vector<TNinePatchSize> widths = exam.widths;
    for (TNinePatchSize& s : widths) {
        s.cx0 += exam.startX;
        s.cy += exam.startX;
    }
    std::vector<TNinePatchSize> heights = exam.heights;
    for (TNinePatchSize& s : heights) {
        s.cx0 += exam.startY;
        s.cy += exam.startY;
    }

    long long end = 0;
    for (std::size_t i = 0; i < widths.size(); ++i) {
        const TNinePatchSize& s = widths[i];
        // Segments are laid end to end from drawRect.Left; fixed segments keep their picture
        // length, and stretch segments are scaled by sw and rounded half to even.
        const long long start = i == 0 ? drawRect.Left : end + clipEdge;
        end = s.Stretch ? start + RoundHalfEven((static_cast<double>(s.cy) + clipEdge - s.cx0) * sw) - clipEdge
                        : start + s.cy - s.cx0;
        if (end < start) end = start;
        plan.scaleWidths.push_back({Clamp(start), Clamp(end), s.Stretch});
    }
    // The last segment is forced to end at drawRect.Right, so rounding drift from earlier segments
    // ends up in it.
    plan.scaleWidths.back().cy = drawRect.Right;
    for (std::size_t j = 0; j < heights.size(); ++j) {
        const TNinePatchSize& s = heights[j];
        // The first vertical segment starts at drawRect.Top, so end left over from the horizontal
        // loop is never read here.
        const long long start = j == 0 ? drawRect.Top : end + clipEdge;
        if (s.Stretch) {
            // If the fixed height fills the drawing height, stretch rows collapse to zero height.
            end = fixedHeight < dh ? start + RoundHalfEven((static_cast<double>(s.cy) + clipEdge - s.cx0) * sh - clipEdge)
                                   : start;
        } else {
            end = start + s.cy - s.cx0;
        }
        if (end < start) end = start;
        plan.scaleHeights.push_back({Clamp(start), Clamp(end), s.Stretch});
    }
    plan.scaleHeights.back().cy = drawRect.Bottom;
    plan.fixedHeight = Clamp(fixedHeight);

    if (!exam.textRect.IsEmpty()) {
        // The text rectangle is mapped with the exam's segments (line positions, not shifted by
        // startX or startY) against the laid-out drawing segments.
        plan.textRect = {MapCoordinate(exam.textRect.Left, exam.widths, plan.scaleWidths),
                         MapCoordinate(exam.textRect.Top, exam.heights, plan.scaleHeights),
                         MapCoordinate(exam.textRect.Right, exam.widths, plan.scaleWidths),
                         MapCoordinate(exam.textRect.Bottom, exam.heights, plan.scaleHeights)};
    }

    plan.width = static_cast<int>(dw);
    plan.height = static_cast<int>(bitmapHeight);
    // blockIdx counts from 1, and a value outside 1..blocks is pulled to the nearest end.
    const long long block = std::clamp(blockIdx, 1, blocks);
    const long long lastShorter = blockHeight * (blocks - 1);
    const long long lastDrawShorter = ((static_cast<long long>(drawRect.Bottom) - 2) / blocks) * (blocks - 1);
    for (std::size_t i = 0; i < widths.size(); ++i) {
        for (std::size_t j = 0; j < heights.size(); ++j) {
            long long srcX = widths[i].cx0;
            // Source rows are moved down by whole blocks to reach the chosen block.
            long long srcY = blockHeight * (block - 1) + heights[j].cx0;
            long long srcW = static_cast<long long>(widths[i].cy) - widths[i].cx0;
            long long srcH = static_cast<long long>(heights[j].cy) - heights[j].cx0;
            const long long dstX = static_cast<long long>(plan.scaleWidths[i].cx0) - drawRect.Left;
            const long long dstY = static_cast<long long>(plan.scaleHeights[j].cx0) - drawRect.Top;
            const long long dstW = static_cast<long long>(plan.scaleWidths[i].cy) - plan.scaleWidths[i].cx0;
            long long dstH = static_cast<long long>(plan.scaleHeights[j].cy) - plan.scaleHeights[j].cx0;
            // In a strip, the last vertical segment spans the rest of the strip in both pictures,
            // so it is cut back by the other blocks' heights.
            if (blocks > 1 && j + 1 == heights.size()) {
                srcH -= lastShorter;
                dstH -= lastDrawShorter;
            }
            // Only what lies inside the picture is read, and only what lands in the rebuilt
            // picture is drawn.
            const long long x0 = std::max(srcX, 0LL), y0 = std::max(srcY, 0LL);
            const long long x1 = std::min(srcX + srcW, static_cast<long long>(pictureWidth));
            const long long y1 = std::min(srcY + srcH, static_cast<long long>(pictureHeight));
            if (x1 <= x0 || y1 <= y0 || dstW <= 0 || dstH <= 0) continue;
            // A copy is skipped only when its destination lies wholly outside the rebuilt picture;
            // partly covered destinations are kept as they are.
            if (dstX >= plan.width || dstY >= plan.height || dstX + dstW <= 0 || dstY + dstH <= 0) continue;
            srcX = x0;
            srcY = y0;
            srcW = x1 - x0;
            srcH = y1 - y0;
            plan.copies.push_back({static_cast<int>(srcX), static_cast<int>(srcY), static_cast<int>(srcW),
                                   static_cast<int>(srcH), static_cast<int>(dstX), static_cast<int>(dstY),
                                   static_cast<int>(dstW), static_cast<int>(dstH)});
        }
    }
    return plan;
}

}  // namespace nelto
