#pragma once
// Nine-patch pictures without drawing: the examination of the marker ring of a picture, the
// stretching of its marked segments to a drawing size and the list of copies (source area into
// destination area) that rebuild the drawable picture, also for one block of a vertical strip of
// equal blocks. Portable: no windows.h.
//
// The marker ring: the first row (from the top) that is not transparent between its ends marks
// the horizontal segments, the first such column the vertical ones; opaque pixels mark stretchable
// segments, transparent pixels fixed ones, other alpha values neither open nor close a segment.
// The last row and column carry the padding (text) markers. A picture whose top-left pixel is not
// transparent, that is smaller than 3 x 3, or whose marker lines give no segment of any length is
// not a nine-patch picture.

#include <cstdint>
#include <vector>

namespace nelto {

// Read access to a picture's pixels as 32-bit ARGB values (alpha in the top byte).
class NinePatchPixels {
public:
    virtual ~NinePatchPixels() = default;
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    virtual std::uint32_t Pixel(int x, int y) const = 0;  // 0 <= x < Width(), 0 <= y < Height()
};

// One segment of a marker line: pixels cx0 up to (not including) cy.
struct TNinePatchSize {
    std::int32_t cx0 = 0;
    std::int32_t cy = 0;
    bool Stretch = false;
    friend bool operator==(const TNinePatchSize&, const TNinePatchSize&) = default;
};

// A rectangle as the picture class keeps it: the picture area of a W x H picture is 0,0 to
// W - 1,H - 1, and its width is Right - Left.
struct NinePatchRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
    bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
    friend bool operator==(const NinePatchRect&, const NinePatchRect&) = default;
};

// What the marker ring says.
struct NinePatchExam {
    bool ninePatch = false;
    int startX = 0;  // the column carrying the vertical markers
    int startY = 0;  // the row carrying the horizontal markers
    std::vector<TNinePatchSize> widths;
    std::vector<TNinePatchSize> heights;
    int fixedWidth = 0;   // total width of the fixed horizontal segments
    int fixedHeight = 0;  // total height of the fixed vertical segments
    NinePatchRect textRect;  // padding markers in picture coordinates; all 0 when there are none
};

// Examines the marker ring. clipEdge is the edge correction added to segment lengths (0 in use).
NinePatchExam ExamineNinePatch(const NinePatchPixels& pixels, int clipEdge = 0);

// Drawing sizes beyond this many pixels a side draw nothing: they are damage, not a window.
inline constexpr int kMaxNinePatchSide = 16384;

// One copy of the rebuild: the source area of the picture into the destination area of the
// rebuilt picture (pixels, x, y, width, height).
struct NinePatchCopy {
    int srcX = 0, srcY = 0, srcWidth = 0, srcHeight = 0;
    int dstX = 0, dstY = 0, dstWidth = 0, dstHeight = 0;
    friend bool operator==(const NinePatchCopy&, const NinePatchCopy&) = default;
};

// The rebuilt picture for a drawing rectangle.
struct NinePatchPlan {
    int width = 0;   // 0 x 0: nothing is drawn
    int height = 0;
    std::vector<TNinePatchSize> scaleWidths;   // the segments' positions in drawing coordinates
    std::vector<TNinePatchSize> scaleHeights;
    int fixedHeight = 0;                        // the fixed height with the blocks taken into account
    NinePatchRect textRect;                     // the padding area in drawing coordinates
    std::vector<NinePatchCopy> copies;          // only copies with an area inside both pictures
};

// Rounds halves to the even neighbour; clamped to the int range.
int RoundHalfEven(double value);

// Stretches the examined picture (pictureWidth x pictureHeight) from its picture area imageRect
// to drawRect and lists the copies that rebuild block blockIdx (from 1; clamped to 1 ..
// blockCount) of a strip of blockCount equal blocks (0 counts as 1). A drawing size of 0 or less,
// or above kMaxNinePatchSide, gives an empty plan; so does a picture that is no nine-patch picture.
NinePatchPlan PlanNinePatch(const NinePatchExam& exam, int pictureWidth, int pictureHeight,
                            const NinePatchRect& imageRect, const NinePatchRect& drawRect, int blockCount,
                            int blockIdx, int clipEdge = 0);

}  // namespace nelto
