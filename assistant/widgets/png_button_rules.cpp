/*
 * Holds the button's state changes and layout sums without any drawing. current is the picture a
 * state shows: the mouse transitions set it, and SetButtonDown and PaintPicture override it for
 * down and disabled buttons. The Windows-side button calls these from its mouse handler, SetDown,
 * Paint and DrawCaption.
 */
#include "assistant/widgets/png_button_rules.h"

#include <algorithm>

namespace nelto {

void PngButtonColors::SetBorderColor(std::uint32_t colour) {
    normalBorder = hoverBorder = hitBorder = disableBorder = colour;
}

void PngButtonColors::SetBackColor(std::uint32_t colour) {
    normalBack = hoverBack = hitBack = disableBack = colour;
}

void ButtonMouseEnter(PngButtonState& s) {
    s.mouseIn = true;
    s.current = ButtonPicture::Hover;
}

void ButtonMouseLeave(PngButtonState& s) {
    // Clears the held flag too, so dragging off the button drops its pressed look. current becomes
    // Normal even for a down button; PaintPicture brings back Down when painting.
    s.mouseDownIng = false;
    s.mouseIn = false;
    s.current = ButtonPicture::Normal;
}

void ButtonMousePress(PngButtonState& s, ButtonMouse button) {
    s.mouseDownIng = true;
    s.mouseState = button;
    s.current = ButtonPicture::Down;
}

void ButtonMouseMove(PngButtonState& s) { s.mouseIn = true; }

void ButtonMouseRelease(PngButtonState& s, ButtonMouse button) {
    s.mouseDownIng = false;
    s.mouseState = button;
    // Returns to hover or normal by whether the mouse is still over the button.
    s.current = s.mouseIn ? ButtonPicture::Hover : ButtonPicture::Normal;
}

std::vector<PngButtonState*> SetButtonDown(PngButtonState& self, bool v,
                                           const std::vector<PngButtonState*>& siblings) {
    std::vector<PngButtonState*> changed;
    // A button without a group can never go down.
    if (self.groupIndex == 0) v = false;
    if (v == self.down) return changed;
    // A down button stays down unless allowAllUp.
    if (!v && self.down && !self.allowAllUp) return changed;
    self.down = v;
    if (v) {
        // A negative group index lets the button go down without releasing any sibling.
        if (self.groupIndex > 0) {
            for (PngButtonState* other : siblings) {
                if (!other || other->groupIndex != self.groupIndex) continue;
                // Every same-group sibling is listed, even one already up. For example, with A
                // down and B, C in group 1, downing B returns [A, C, B]. Self may be among the
                // siblings and is cleared here, so it is set down again below.
                other->down = false;
                other->current = ButtonPicture::Normal;
                if (other != &self) changed.push_back(other);
            }
        }
        self.down = true;
        self.current = ButtonPicture::Down;
    } else {
        self.current = ButtonPicture::Normal;
    }
    changed.push_back(&self);
    return changed;
}

ButtonPicture PaintPicture(PngButtonState& s, bool enabled) {
    if (!enabled) {
        s.current = ButtonPicture::Disable;
    } else if (s.down) {
        s.current = ButtonPicture::Down;
    }
    // An enabled button that is not down keeps whatever the mouse transitions chose.
    return s.current;
}

void ButtonEnabledChanged(PngButtonState& s, bool enabled) {
    // Only leaves the disabled picture; any other current value is kept.
    if (enabled && s.current == ButtonPicture::Disable) {
        s.current = s.mouseIn ? ButtonPicture::Hover : ButtonPicture::Normal;
    }
}

ButtonFill FallbackFill(const PngButtonState& s, const PngButtonColors& c) {
    if (s.down || s.mouseDownIng) return {c.hitBorder, c.hitBack};
    if (s.mouseIn) return {c.hoverBorder, c.hoverBack};
    return {c.normalBorder, c.normalBack};
}

ButtonFontRole CaptionFontRole(const PngButtonState& s, bool enabled) {
    if (!enabled) return ButtonFontRole::Disable;
    if (s.down || s.mouseDownIng) return ButtonFontRole::Hit;
    if (s.mouseIn) return ButtonFontRole::Hover;
    return ButtonFontRole::Normal;
}

ButtonPoint CaptionOrigin(int clientWidth, int clientHeight, int textWidth, int textHeight) {
    // In 64 bits: the difference of two extreme sizes must not overflow.
    const auto centre = [](int outer, int inner) {
        // For example, a client size of 100 and a text of 30 give 35. For a text wider than the
        // client, the negative result is raised to 2.
        const long long offset = (static_cast<long long>(outer) - inner) / 2;
        // The upper bound only keeps the cast back to int in range.
        return static_cast<int>(std::clamp<long long>(offset, 2, 0x7fffffff));
    };
    return {centre(clientWidth, textWidth), centre(clientHeight, textHeight)};
}

ButtonRect RedDotRect(int clientWidth) { return {clientWidth - 10, 3, clientWidth - 3, 10}; }

ButtonRoundRect FallbackShape(int width, int height, int roundOffset) {
    return {{0, 0, width, height}, roundOffset};
}

ButtonImageFiles QuickLoadFileNames(const std::string& path, const std::string& name, const std::string& ext) {
    const std::string base = path + name;
    // For example, "img/", "close" and ".png" give "img/close.png", "img/close_hover.png",
    // "img/close_hit.png" and "img/close_disable.png".
    return {base + ext, base + "_hover" + ext, base + "_hit" + ext, base + "_disable" + ext};
}

}  // namespace nelto
