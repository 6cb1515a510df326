#pragma once
// The picture button's behaviour without drawing: which picture and which colours a state shows,
// how the mouse moves it between states, the toggle ("Down") rules of button groups and the
// geometry of its caption, its notification dot and its fallback rounded rectangle.
// Portable: no windows.h. Colours are Windows colour values (0x00BBGGRR).

#include <cstdint>
#include <string>
#include <vector>

namespace nelto {

// The four pictures of a button; `current` of the state names the one painted next.
enum class ButtonPicture { Normal, Hover, Down, Disable };

// The mouse button of the last press or release (0: none yet).
enum class ButtonMouse { None = 0, Left, Right, Middle };

// Which of the four caption fonts a state uses (Normal is the control's own font).
enum class ButtonFontRole { Normal, Hover, Hit, Disable };

struct PngButtonColors {
    std::uint32_t normalBorder = 0xCCCCCC;
    std::uint32_t hoverBorder = 0xCCCCCC;
    std::uint32_t hitBorder = 0xCCCCCC;
    std::uint32_t disableBorder = 0xCCCCCC;  // kept, never painted
    std::uint32_t normalBack = 0xF7F7F7;
    std::uint32_t hoverBack = 0xFFFFFF;
    std::uint32_t hitBack = 0xE0E0E0;
    std::uint32_t disableBack = 0xC0C0C0;  // kept, never painted

    // All four frames, or all four fills, at once.
    void SetBorderColor(std::uint32_t colour);
    void SetBackColor(std::uint32_t colour);
};

struct PngButtonState {
    ButtonMouse mouseState = ButtonMouse::None;
    std::int32_t groupIndex = 0;
    ButtonPicture current = ButtonPicture::Normal;
    bool mouseIn = false;
    bool down = false;
    bool allowAllUp = false;
    bool mouseDownIng = false;  // a mouse button is held down on the control
};

// Mouse transitions of the control.
void ButtonMouseEnter(PngButtonState& s);
void ButtonMouseLeave(PngButtonState& s);
void ButtonMousePress(PngButtonState& s, ButtonMouse button);
void ButtonMouseMove(PngButtonState& s);
void ButtonMouseRelease(PngButtonState& s, ButtonMouse button);

// Sets Down to v for self. siblings are the buttons of self's parent in the parent's order (self
// may be among them; a null entry is skipped); when self goes down in a group (index > 0), every
// sibling of the same group index is released first. Returns every button whose look changed
// (self last), empty when nothing changed.
std::vector<PngButtonState*> SetButtonDown(PngButtonState& self, bool v,
                                           const std::vector<PngButtonState*>& siblings);

// The picture painted: disabled → the disabled picture; else down → the pressed picture; else the
// current one. Painting keeps this choice in the state.
ButtonPicture PaintPicture(PngButtonState& s, bool enabled);

// A control enabled again shows its normal (or, with the mouse over it, hover) picture, not the
// disabled one its last disabled painting chose.
void ButtonEnabledChanged(PngButtonState& s, bool enabled);

// The frame and fill of the fallback rectangle: pressed (down or held) → hit colours, else hover
// (mouse in) → hover colours, else the normal ones. The disabled colours are never used.
struct ButtonFill {
    std::uint32_t border = 0;
    std::uint32_t back = 0;
    friend bool operator==(const ButtonFill&, const ButtonFill&) = default;
};
ButtonFill FallbackFill(const PngButtonState& s, const PngButtonColors& colours);

// The caption's font: disabled → disable font; else pressed (down or held) → hit font; else mouse
// in → hover font; else the control's font.
ButtonFontRole CaptionFontRole(const PngButtonState& s, bool enabled);

struct ButtonRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    friend bool operator==(const ButtonRect&, const ButtonRect&) = default;
};

// Where the caption starts: centred, never nearer than 2 pixels to the left and top edges
// (integer division rounding toward zero).
struct ButtonPoint {
    int x = 0;
    int y = 0;
    friend bool operator==(const ButtonPoint&, const ButtonPoint&) = default;
};
ButtonPoint CaptionOrigin(int clientWidth, int clientHeight, int textWidth, int textHeight);

// The red dot's bounding square (right and bottom exclusive, as GDI's ellipse takes them).
ButtonRect RedDotRect(int clientWidth);
inline constexpr std::uint32_t kRedDotColour = 0x0000FF;

// The fallback rounded rectangle: 0,0 to width,height with corners of roundOffset × roundOffset.
struct ButtonRoundRect {
    ButtonRect bounds;
    int corner = 0;
    friend bool operator==(const ButtonRoundRect&, const ButtonRoundRect&) = default;
};
ButtonRoundRect FallbackShape(int width, int height, int roundOffset);

// The picture files QuickLoadImages looks for, in the order normal, hover, hit (pressed),
// disable: path + name + ext, then the name with "_hover", "_hit" and "_disable" appended.
struct ButtonImageFiles {
    std::string normal, hover, hit, disable;
};
ButtonImageFiles QuickLoadFileNames(const std::string& path, const std::string& name, const std::string& ext);

// Caption font settings as the all-fonts setters give them.
enum ButtonFontStyle : unsigned { kFontBold = 1, kFontItalic = 2, kFontUnderline = 4, kFontStrikeOut = 8 };
struct ButtonFont {
    std::string name = "宋体";  // UTF-8
    int size = 9;              // points
    unsigned style = 0;        // ButtonFontStyle bits
    std::uint32_t color = 0;   // 0x00BBGGRR
    friend bool operator==(const ButtonFont&, const ButtonFont&) = default;
};

}  // namespace nelto
