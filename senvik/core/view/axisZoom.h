#pragma once

#include <optional>

// Zoom and pan arithmetic of one plot axis, in data units.
class AxisZoom {
public:
    struct Range {
        double lo = 0, hi = 0;
        double width() const { return hi - lo; }
        bool operator==(const Range&) const = default;
    };

    // Scales the range by `factor` (below 1 zooms in) keeping `anchor` at the same place. A result
    // narrower than a billionth of its magnitude, or a factor that is not positive, keeps the range.
    static Range zoom(Range r, double factor, double anchor);
    // Moves the range by `delta`.
    static Range pan(Range r, double delta);
    // The range between two points in either order; empty when they coincide.
    static std::optional<Range> between(double a, double b);
    // Zoom factor of a mouse wheel turn (angle in eighths of a degree, 120 per notch): each notch
    // towards the screen zooms in by 20 %.
    static double wheel_factor(int angle_delta);
};
