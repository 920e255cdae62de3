#include "host/draw/panel_picture.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/draw/text.h"

namespace qel::host {

struct PanelPicture::Surface {
    cairo_surface_t* surface = nullptr;
    ~Surface() {
        if (surface) cairo_surface_destroy(surface);
    }
};

PanelPicture::PanelPicture(Panel& panel, uint32_t background_rgb)
    : panel_(panel), background_rgb_(background_rgb), surface_(std::make_unique<Surface>()) {
    for (PanelGauge& g : panel_.gauges) {
        GaugeModule* module = g.module.get();
        renderers_.push_back(std::make_unique<FrameRenderer>(
            [module](uint32_t id) -> const DecodedBitmap& { return module->bitmap(id); }));
    }
    surface_->surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, panel_.width, panel_.height);
    if (cairo_surface_status(surface_->surface) != CAIRO_STATUS_SUCCESS)
        throw HostError("cannot create a " + std::to_string(panel_.width) + "x" + std::to_string(panel_.height) +
                        " panel: " + cairo_status_to_string(cairo_surface_status(surface_->surface)));
}

PanelPicture::~PanelPicture() = default;

const Raster& PanelPicture::draw(const std::string& caption) {
    cairo_surface_t* s = surface_->surface;
    cairo_surface_flush(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    const uint32_t opaque = 0xff000000u | background_rgb_;
    for (int y = 0; y < panel_.height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(data + size_t(y) * stride);
        for (int x = 0; x < panel_.width; ++x) row[x] = opaque;
    }
    for (size_t i = 0; i < panel_.gauges.size(); ++i) {
        const PanelGauge& g = panel_.gauges[i];
        RenderOptions options{.width = g.width, .background_rgb = std::nullopt, .height = g.height};
        const CanvasView canvas = renderers_[i]->draw(g.module->services().last_plot(), options);
        // Premultiplied "over" onto the opaque panel, channel by channel.
        for (int y = 0; y < canvas.height; ++y) {
            const uint32_t* from = canvas.row(y);
            auto* to = reinterpret_cast<uint32_t*>(data + size_t(g.y + y) * stride) + g.x;
            for (int x = 0; x < canvas.width; ++x) to[x] = premultiplied_over(from[x], to[x]);
        }
    }
    cairo_surface_mark_dirty(s);
    if (!caption.empty()) {
        cairo_t* cr = cairo_create(s);
        const double size = std::clamp(panel_.height / 22.0, 9.0, 18.0);
        use_host_font(cr, HostFont::mono, size);
        const double width = text_width(cr, caption), margin = size * 0.4;
        const double x = panel_.width - width - 2 * margin, y = panel_.height - size * 1.4 - margin;
        cairo_set_source_rgba(cr, 0, 0, 0, 0.55);
        cairo_rectangle(cr, x, y, width + 2 * margin, size * 1.4);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 0.95, 0.95, 0.95);
        show_text_at(cr, x + margin, y + size * 1.05, caption);
        cairo_destroy(cr);
    }
    cairo_surface_flush(s);
    raster_.width = panel_.width;
    raster_.height = panel_.height;
    raster_.rgba.resize(size_t(panel_.width) * panel_.height * 4);
    uint8_t* out = raster_.rgba.data();
    for (int y = 0; y < panel_.height; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(data + size_t(y) * stride);
        for (int x = 0; x < panel_.width; ++x, out += 4) {
            const uint32_t px = row[x];  // opaque throughout
            out[0] = uint8_t(px >> 16), out[1] = uint8_t(px >> 8), out[2] = uint8_t(px), out[3] = 255;
        }
    }
    return raster_;
}

Raster opaque_raster(int width, int height, uint32_t rgb) {
    Raster panel{width, height, std::vector<uint8_t>(size_t(width) * size_t(height) * 4)};
    for (size_t i = 0; i < panel.rgba.size(); i += 4) {
        panel.rgba[i] = uint8_t(rgb >> 16);
        panel.rgba[i + 1] = uint8_t(rgb >> 8);
        panel.rgba[i + 2] = uint8_t(rgb);
        panel.rgba[i + 3] = 255;
    }
    return panel;
}

uint32_t premultiplied_over(uint32_t source, uint32_t opaque) {
    const uint32_t a = source >> 24;
    if (a == 0) return opaque;
    if (a == 255) return source;
    uint32_t out = 0xff000000u;
    for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t s_c = (source >> shift) & 0xff, d_c = (opaque >> shift) & 0xff;
        out |= (s_c + (d_c * (255 - a) + 127) / 255) << shift;
    }
    return out;
}

void place_canvas_over(Raster& panel, const CanvasView& canvas, int left, int top) {
    for (int y = std::max(0, -top); y < canvas.height && top + y < panel.height; ++y) {
        const uint32_t* from = canvas.row(y);
        for (int x = std::max(0, -left); x < canvas.width && left + x < panel.width; ++x) {
            if ((from[x] >> 24) == 0) continue;
            uint8_t* d = &panel.rgba[(size_t(top + y) * panel.width + left + x) * 4];
            const uint32_t out = premultiplied_over(from[x], 0xff000000u | uint32_t(d[0]) << 16 | uint32_t(d[1]) << 8 | d[2]);
            d[0] = uint8_t(out >> 16), d[1] = uint8_t(out >> 8), d[2] = uint8_t(out);
        }
    }
}

void place_over(Raster& panel, const Raster& gauge, int left, int top) {
    for (int y = std::max(0, -top); y < gauge.height && top + y < panel.height; ++y)
        for (int x = std::max(0, -left); x < gauge.width && left + x < panel.width; ++x) {
            const uint8_t* s = gauge.at(x, y);
            uint8_t* d = &panel.rgba[(size_t(top + y) * panel.width + left + x) * 4];
            const uint32_t a = s[3];
            for (int c = 0; c < 3; ++c) d[c] = uint8_t((s[c] * a + d[c] * (255 - a) + 127) / 255);
        }
}

}  // namespace qel::host
