#include "host/draw/error_chart.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "host/base/host_error.h"
#include "host/draw/chart_axis.h"
#include "host/draw/text.h"

namespace qel::host {
namespace {

constexpr int kPanelHeight = 200, kTop = 52, kGap = 44, kBottom = 16;
constexpr int kLeft = 70, kRight = 20;

struct Rgb {
    double r, g, b;
};
// Before and after the fit, the band of half a division, the rows' ticks, the frame.
constexpr Rgb kBefore{0.85, 0.30, 0.10}, kAfter{0.10, 0.40, 0.80}, kBand{0.86, 0.94, 0.86};
constexpr Rgb kRow{0.35, 0.35, 0.35}, kInk{0.15, 0.15, 0.15}, kGrid{0.88, 0.88, 0.88}, kPaper{1, 1, 1};

void set(cairo_t* cr, Rgb c) { cairo_set_source_rgb(cr, c.r, c.g, c.b); }

std::string label(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", std::fabs(v) < 1e-9 ? 0.0 : v);
    return text;
}

struct Frame {
    double left, top, width, height;
    double low, high, reach;  // values along, errors up to +-reach
    double x(double v) const { return left + (v - low) / (high - low) * width; }
    double y(double e) const { return top + height / 2 - e / reach * (height / 2); }
};

void draw_line(cairo_t* cr, const Frame& f, const std::vector<ErrorSample>& samples, bool after, Rgb colour) {
    set(cr, colour);
    cairo_set_line_width(cr, 1.6);
    bool pen = false;
    for (const ErrorSample& s : samples) {
        const std::optional<double>& e = after ? s.after : s.before;
        if (!e) {
            pen = false;
            continue;
        }
        const double y = f.y(std::clamp(*e, -f.reach, f.reach));
        if (pen) cairo_line_to(cr, f.x(s.value), y);
        else cairo_move_to(cr, f.x(s.value), y);
        pen = true;
    }
    cairo_stroke(cr);
    cairo_set_line_width(cr, 1);
}

void draw_panel(cairo_t* cr, const ErrorPanel& p, int top, int width) {
    use_host_font(cr, HostFont::sans_bold, 13);
    set(cr, kInk);
    show_text_at(cr, kLeft, top - 8, p.title);
    const Frame blank{kLeft + 0.5, top + 0.5, double(width - kLeft - kRight), double(kPanelHeight), 0, 1, 1};
    if (p.samples.size() < 2) {
        use_host_font(cr, HostFont::sans, 12);
        show_text_at(cr, blank.left + 10, blank.top + blank.height / 2, p.note);
        cairo_rectangle(cr, blank.left, blank.top, blank.width - 1, blank.height - 1);
        cairo_stroke(cr);
        return;
    }
    double reach = std::max(p.band * 2, 1e-9);
    for (const ErrorSample& s : p.samples)
        for (const std::optional<double>& e : {s.before, s.after})
            if (e && std::isfinite(*e)) reach = std::max(reach, std::fabs(*e) * 1.1);
    const double step = grid_step(2 * reach);
    reach = std::ceil(reach / step) * step;
    Frame f = blank;
    f.low = p.samples.front().value;
    f.high = p.samples.back().value;
    f.reach = reach;
    if (!(f.high > f.low)) f.high = f.low + 1;

    set(cr, kBand);
    cairo_rectangle(cr, f.left, f.y(p.band), f.width, f.y(-p.band) - f.y(p.band));
    cairo_fill(cr);
    use_host_font(cr, HostFont::sans, 11);
    for (double e = -reach; e <= reach + step / 2; e += step) {
        set(cr, kGrid);
        cairo_move_to(cr, f.left, std::round(f.y(e)) + 0.5);
        cairo_line_to(cr, f.left + f.width, std::round(f.y(e)) + 0.5);
        cairo_stroke(cr);
        set(cr, kInk);
        const std::string t = label(e);
        show_text_at(cr, f.left - 6 - text_width(cr, t), f.y(e) + 4, t);
    }
    const double along = grid_step(f.high - f.low);
    for (double v = std::ceil(f.low / along) * along; v <= f.high + along * 1e-9; v += along) {
        set(cr, kInk);
        const std::string t = label(v);
        show_text_at(cr, f.x(v) - text_width(cr, t) / 2, f.top + f.height + 13, t);
    }
    set(cr, kRow);
    for (double v : p.rows) {
        if (v < f.low || v > f.high) continue;
        cairo_move_to(cr, std::round(f.x(v)) + 0.5, f.top + f.height - 7);
        cairo_line_to(cr, std::round(f.x(v)) + 0.5, f.top + f.height);
        cairo_stroke(cr);
    }
    draw_line(cr, f, p.samples, false, kBefore);
    draw_line(cr, f, p.samples, true, kAfter);
    set(cr, kInk);
    cairo_rectangle(cr, f.left, f.top, f.width - 1, f.height - 1);
    cairo_stroke(cr);
}

void draw_legend(cairo_t* cr) {
    use_host_font(cr, HostFont::sans, 12);
    double x = kLeft;
    const struct {
        Rgb colour;
        const char* text;
    } keys[] = {{kBefore, "error as the table is"}, {kAfter, "error with the fitted table"}, {kBand, "half a division"}};
    for (const auto& k : keys) {
        set(cr, k.colour);
        cairo_rectangle(cr, x, 10, 18, 10);
        cairo_fill(cr);
        set(cr, kInk);
        show_text_at(cr, x + 24, 20, k.text);
        x += 24 + text_width(cr, k.text) + 24;
    }
    show_text_at(cr, kLeft, 38, "what the dial reads less the value given, in the dial's unit; ticks along the foot: the rows");
}

}  // namespace

Raster draw_error_chart(const std::vector<ErrorPanel>& panels, int width) {
    width = std::max(width, 400);
    const int height = kTop + int(panels.size()) * (kPanelHeight + kGap) + kBottom;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    set(cr, kPaper);
    cairo_paint(cr);
    cairo_set_line_width(cr, 1);
    draw_legend(cr);
    int top = kTop + 20;
    for (const ErrorPanel& p : panels) {
        draw_panel(cr, p, top, width);
        top += kPanelHeight + kGap;
    }
    const cairo_status_t status = cairo_status(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        throw HostError(std::string("drawing the error chart failed: ") + cairo_status_to_string(status));
    }
    // Opaque paper: the premultiplied words are the straight colours.
    Raster raster{width, height, std::vector<uint8_t>(size_t(width) * height * 4)};
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint32_t word;
            std::memcpy(&word, data + size_t(y) * stride + size_t(x) * 4, 4);
            uint8_t* out = &raster.rgba[(size_t(y) * width + x) * 4];
            out[0] = uint8_t(word >> 16), out[1] = uint8_t(word >> 8), out[2] = uint8_t(word), out[3] = 255;
        }
    cairo_surface_destroy(surface);
    return raster;
}

}  // namespace qel::host
