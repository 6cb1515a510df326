/*
 * Checks the pure state rules of an image button. PngButtonState is changed by the mouse
 * functions, ButtonEnabledChanged and SetButtonDown, and the query functions pick the picture, the
 * fallback fill and the caption font from that state. The last test covers caption placement, the
 * red dot rectangle, the fallback shape and the file names built for quick loading.
 */
#include <gtest/gtest.h>

#include <vector>

#include "assistant/widgets/png_button_rules.h"

namespace nelto {
namespace {

TEST(PngButtonRules, MouseMovesThePictureAndTheFallbackColours) {
    const PngButtonColors colours;
    PngButtonState s;
    struct Step {
        const char* what;
        void (*apply)(PngButtonState&);
        ButtonPicture picture;
        ButtonFill fill;
        ButtonFontRole font;
    };
    const Step steps[] = {
        {"start", [](PngButtonState&) {}, ButtonPicture::Normal, {0xCCCCCC, 0xF7F7F7}, ButtonFontRole::Normal},
        {"enter", ButtonMouseEnter, ButtonPicture::Hover, {0xCCCCCC, 0xFFFFFF}, ButtonFontRole::Hover},
        {"press", [](PngButtonState& b) { ButtonMousePress(b, ButtonMouse::Left); }, ButtonPicture::Down,
         {0xCCCCCC, 0xE0E0E0}, ButtonFontRole::Hit},
        {"move", ButtonMouseMove, ButtonPicture::Down, {0xCCCCCC, 0xE0E0E0}, ButtonFontRole::Hit},
        {"release", [](PngButtonState& b) { ButtonMouseRelease(b, ButtonMouse::Left); }, ButtonPicture::Hover,
         {0xCCCCCC, 0xFFFFFF}, ButtonFontRole::Hover},
        {"leave", ButtonMouseLeave, ButtonPicture::Normal, {0xCCCCCC, 0xF7F7F7}, ButtonFontRole::Normal},
        {"press outside", [](PngButtonState& b) { ButtonMousePress(b, ButtonMouse::Right); }, ButtonPicture::Down,
         {0xCCCCCC, 0xE0E0E0}, ButtonFontRole::Hit},
        {"release outside", [](PngButtonState& b) { ButtonMouseRelease(b, ButtonMouse::Right); },
         ButtonPicture::Normal, {0xCCCCCC, 0xF7F7F7}, ButtonFontRole::Normal},
    };
    // All steps share one state, so each is checked after all the earlier ones. A press gives Down
    // and Hit, which survive a move; a release returns Hover while the mouse is inside and Normal
    // after it has left. The border stays 0xCCCCCC, and only the back colour follows the state.
    for (const Step& step : steps) {
        step.apply(s);
        EXPECT_EQ(s.current, step.picture) << step.what;
        EXPECT_EQ(FallbackFill(s, colours), step.fill) << step.what;
        EXPECT_EQ(CaptionFontRole(s, true), step.font) << step.what;
    }
    // The button of the last press stays in mouseState after it is released.
    EXPECT_EQ(s.mouseState, ButtonMouse::Right);
}

TEST(PngButtonRules, DisabledUsesTheDisabledPictureAndFontButNormalColours) {
    PngButtonColors colours;
    PngButtonState s;
    // A disabled control paints the Disable picture and font, yet the fallback fill keeps the
    // normal colours.
    EXPECT_EQ(PaintPicture(s, false), ButtonPicture::Disable);
    EXPECT_EQ(CaptionFontRole(s, false), ButtonFontRole::Disable);
    EXPECT_EQ(FallbackFill(s, colours), (ButtonFill{0xCCCCCC, 0xF7F7F7}));
    // Enabling sets current to Normal, and PaintPicture then follows down.
    ButtonEnabledChanged(s, true);
    EXPECT_EQ(s.current, ButtonPicture::Normal);
    s.down = true;
    EXPECT_EQ(PaintPicture(s, true), ButtonPicture::Down);
    // The all-states setters.
    colours.SetBorderColor(0x123456);
    colours.SetBackColor(0xABCDEF);
    for (bool down : {false, true}) {
        s.down = down;
        EXPECT_EQ(FallbackFill(s, colours), (ButtonFill{0x123456, 0xABCDEF}));
    }
    EXPECT_EQ(colours.disableBack, 0xABCDEFu);
}

TEST(PngButtonRules, DownFollowsTheGroupRules) {
    const struct {
        const char* what;
        int group;
        bool allowAllUp;
        bool downBefore;
        bool set;
        bool downAfter;
        bool changed;
    } cases[] = {
        {"no group: down refused", 0, false, false, true, false, false},
        {"group: goes down", 1, false, false, true, true, true},
        {"group: already down", 1, false, true, true, true, false},
        {"group: cannot release itself", 1, false, true, false, true, false},
        {"group, all up allowed: released", 1, true, true, false, false, true},
        {"no group, down before: released", 0, true, true, false, false, true},
    };
    for (const auto& c : cases) {
        PngButtonState s;
        s.groupIndex = c.group;
        s.allowAllUp = c.allowAllUp;
        s.down = c.downBefore;
        // SetButtonDown returns the states it changed. Without a group a button cannot go down,
        // and in a group it cannot release itself unless allowAllUp is set. A changed state also
        // gets the matching picture.
        const auto changed = SetButtonDown(s, c.set, {&s});
        EXPECT_EQ(s.down, c.downAfter) << c.what;
        EXPECT_EQ(!changed.empty(), c.changed) << c.what;
        if (c.changed) {
            EXPECT_EQ(s.current, c.downAfter ? ButtonPicture::Down : ButtonPicture::Normal) << c.what;
        }
    }
}

TEST(PngButtonRules, GoingDownReleasesTheSameGroupOnly) {
    PngButtonState a, b, c, d;
    a.groupIndex = b.groupIndex = c.groupIndex = 1;
    d.groupIndex = 2;
    b.down = d.down = true;
    b.current = d.current = ButtonPicture::Down;
    const auto changed = SetButtonDown(a, true, {&b, nullptr, &a, &c, &d});
    EXPECT_TRUE(a.down);
    EXPECT_FALSE(b.down);
    EXPECT_EQ(b.current, ButtonPicture::Normal);
    EXPECT_TRUE(d.down);
    // Going down releases the other down buttons of the same group and skips nulls and other
    // groups. The list returns b, then c even though it was already up, and the button itself
    // last.
    EXPECT_EQ(changed, (std::vector<PngButtonState*>{&b, &c, &a}));
}

TEST(PngButtonRules, CaptionDotAndShape) {
    const struct {
        int cw, ch, tw, th;
        ButtonPoint at;
    } captions[] = {
        {24, 24, 10, 8, {7, 8}},
        {24, 24, 11, 9, {6, 7}},   // rounding toward zero
        {24, 24, 40, 30, {2, 2}},  // wider and taller than the control
        {24, 24, 22, 22, {2, 2}},
        {100, 20, 0, 0, {50, 10}},
        {-2147483647 - 1, 24, 2147483647, 8, {2, 8}},
    };
    // The text is centred with division rounding toward zero, so (24 - 11) / 2 = 6 and (24 - 9) /
    // 2 = 7. The origin never falls below 2, even for extreme sizes.
    for (const auto& c : captions) EXPECT_EQ(CaptionOrigin(c.cw, c.ch, c.tw, c.th), c.at) << c.tw;
    // The dot is 7 x 7 at top 3, ending 3 pixels in from the right edge: width 24 gives 14 to 21.
    EXPECT_EQ(RedDotRect(24), (ButtonRect{14, 3, 21, 10}));
    EXPECT_EQ(RedDotRect(40), (ButtonRect{30, 3, 37, 10}));
    EXPECT_EQ(FallbackShape(24, 24, 5), (ButtonRoundRect{{0, 0, 24, 24}, 5}));
    // The hover, hit and disable names append _hover, _hit and _disable to the base name; the
    // folder is joined as given, with no separator added.
    const ButtonImageFiles files = QuickLoadFileNames("C:\\p\\", "close", ".png");
    EXPECT_EQ(files.normal, "C:\\p\\close.png");
    EXPECT_EQ(files.hover, "C:\\p\\close_hover.png");
    EXPECT_EQ(files.hit, "C:\\p\\close_hit.png");
    EXPECT_EQ(files.disable, "C:\\p\\close_disable.png");
}

}  // namespace
}  // namespace nelto
