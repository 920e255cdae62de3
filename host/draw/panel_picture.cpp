#include "host/draw/panel_picture.h"

#include <cairo.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "host/draw/text.h"

namespace qel::host {

// The panel at one scale: its surface, a renderer per gauge and the last picture.
namespace {
struct PanelPictureSurface {
    int width = 0, height = 0;
    cairo_surface_t* surface = nullptr;
    ~PanelPictureSurface() {
        if (surface) cairo_surface_destroy(surface);
    }
};
}  // namespace

struct PanelPicture::Scaled : PanelPictureSurface {
    std::vector<std::unique_ptr<FrameRenderer>> renderers;
    Raster raster;
    // compose()'s pictures without an overlay, in two buffers that take turns: `latest` is
    // the last one; `older` the one before it, which lacks only `older_lacks` of it. The
    // renderers' changed boxes are all `latest` lacks while `composed_current` holds (every
    // renderer's last draw went into it).
    struct Buffer {
        explicit Buffer(Raster r) : raster(std::move(r)) {}
        Raster raster;
        std::atomic<bool> lent{false};  // a picture compose() handed out still held
    };
    std::shared_ptr<Buffer> latest, older;
    std::vector<PixelBox> older_lacks;
    bool composed_current = false;
    std::vector<PixelBox> composed_changes;
};

namespace {

// The kept surface of draw(), made on first use.
cairo_surface_t* surface_of(PanelPictureSurface& at) {
    if (!at.surface) {
        at.surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, at.width, at.height);
        if (cairo_surface_status(at.surface) != CAIRO_STATUS_SUCCESS) {
            const std::string why = cairo_status_to_string(cairo_surface_status(at.surface));
            cairo_surface_destroy(at.surface);
            at.surface = nullptr;
            throw HostError("cannot create a " + std::to_string(at.width) + "x" + std::to_string(at.height) +
                            " panel: " + why);
        }
    }
    return at.surface;
}

}  // namespace

PanelPicture::PanelPicture(Panel& panel, uint32_t background_rgb) : panel_(panel), background_rgb_(background_rgb) {
    surface_of(at_scale(1));  // a panel too large to draw fails here, before any frame
}

PanelPicture::~PanelPicture() = default;

PanelPicture::Scaled& PanelPicture::at_scale(int scale) {
    std::unique_ptr<Scaled>& kept = scaled_[scale];
    if (kept) return *kept;
    auto s = std::make_unique<Scaled>();
    s->width = panel_.width * scale;
    s->height = panel_.height * scale;
    s->renderers.resize(panel_.gauges.size());
    kept = std::move(s);
    return *kept;
}

FrameRenderer& PanelPicture::renderer(Scaled& at, size_t i) {
    std::unique_ptr<FrameRenderer>& renderer = at.renderers[i];
    if (!renderer)
        renderer = std::make_unique<FrameRenderer>(
            [this, i](uint32_t id) -> const DecodedBitmap& { return panel_.gauges[i].module->bitmap(id); });
    return *renderer;
}

namespace {

// The panel's pixels as 0xffRRGGBB words: a cairo surface's rows, or a raster's RGBA bytes.
struct SurfacePixels {
    unsigned char* data;
    int stride;
    uint32_t get(int x, int y) const { return reinterpret_cast<const uint32_t*>(data + size_t(y) * stride)[x]; }
    void set(int x, int y, uint32_t px) { reinterpret_cast<uint32_t*>(data + size_t(y) * stride)[x] = px; }
};
struct RasterPixels {
    Raster* raster;
    uint32_t get(int x, int y) const {
        const uint8_t* p = raster->at(x, y);
        return 0xff000000u | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
    void set(int x, int y, uint32_t px) {
        uint8_t* p = &raster->rgba[(size_t(y) * raster->width + x) * 4];
        p[0] = uint8_t(px >> 16), p[1] = uint8_t(px >> 8), p[2] = uint8_t(px);
    }
};

}  // namespace

bool PanelPicture::left_out(size_t gauge) const { return gauge < left_out_.size() && left_out_[gauge]; }

PixelBox PanelPicture::box_of(size_t gauge, int scale) const {
    const PanelGauge& g = panel_.gauges[gauge];
    return {g.x * scale, g.y * scale, (g.x + g.width) * scale, (g.y + g.height) * scale};
}

bool PanelPicture::draw_gauges(Scaled& at, int scale, const GaugeFailure* failed) {
    bool all_drawn = true;
    for (size_t i = 0; i < panel_.gauges.size(); ++i) {
        if (left_out(i)) continue;
        const PanelGauge& g = panel_.gauges[i];
        RenderOptions options{.width = g.width * scale, .background_rgb = std::nullopt, .height = g.height * scale};
        try {
            renderer(at, i).draw(g.module->services().last_plot(), options);
        } catch (const std::exception& e) {
            if (!failed) throw;
            (*failed)(i, e);  // nothing of it laid yet: the frame goes on without it
            leave_out(i, true);
            all_drawn = false;
        }
    }
    return all_drawn;
}

template <typename Pixels>
void PanelPicture::lay_gauges(Scaled& at, int scale, const GaugeOverlay* overlay, Pixels pixels, PixelBox within) {
    for (size_t i = 0; i < panel_.gauges.size(); ++i) {
        if (left_out(i)) continue;
        const PanelGauge& g = panel_.gauges[i];
        FrameRenderer& drawer = renderer(at, i);
        const CanvasView canvas = drawer.canvas();
        const int left = g.x * scale, top = g.y * scale;
        const PixelBox area = within.intersect({left, top, left + canvas.width, top + canvas.height});
        if (area.empty()) continue;
        const int x0 = area.left - left, y0 = area.top - top, x1 = area.right - left, y1 = area.bottom - top;
        if (!overlay) {
            // Premultiplied "over" onto the opaque panel, channel by channel.
            for (int y = y0; y < y1; ++y) {
                const uint32_t* from = canvas.row(y);
                for (int x = x0; x < x1; ++x)
                    if (from[x] >> 24) pixels.set(left + x, top + y, premultiplied_over(from[x], pixels.get(left + x, top + y)));
            }
            continue;
        }
        // The overlay is drawn on the straight picture, which is then laid "over" in straight alpha.
        Raster picture = drawer.to_raster();
        (*overlay)(picture, i, scale);
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const uint8_t* p = picture.at(x, y);
                const uint32_t a = p[3], d = pixels.get(left + x, top + y);
                uint32_t out = 0xff000000u;
                for (int c = 0; c < 3; ++c) {
                    const int shift = 16 - 8 * c;
                    out |= ((p[c] * a + ((d >> shift) & 0xff) * (255 - a) + 127) / 255) << shift;
                }
                pixels.set(left + x, top + y, out);
            }
    }
}

void PanelPicture::leave_out(size_t gauge, bool out) {
    if (left_out_.size() <= gauge) left_out_.resize(panel_.gauges.size());
    if (left_out_.at(gauge) == out) return;
    left_out_.at(gauge) = out;
    for (auto& [scale, s] : scaled_) s->composed_current = false;
}

namespace {

// The panel colour over a box of an RGBA raster.
void fill_box(Raster& raster, const PixelBox& box, uint32_t rgb) {
    const uint8_t pixel[4] = {uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb), 255};
    for (int y = box.top; y < box.bottom; ++y) {
        uint8_t* p = &raster.rgba[(size_t(y) * raster.width + box.left) * 4];
        for (int x = box.left; x < box.right; ++x, p += 4) std::memcpy(p, pixel, 4);
    }
}

}  // namespace

std::shared_ptr<const Raster> PanelPicture::compose(int scale, const GaugeOverlay* overlay, const GaugeFailure* failed) {
    scale = std::max(1, scale);
    Scaled& at = at_scale(scale);
    const PixelBox whole{0, 0, at.width, at.height};
    const auto blank = [&] { return Raster{at.width, at.height, std::vector<uint8_t>(size_t(at.width) * size_t(at.height) * 4)}; };
    const bool kept = at.composed_current && !overlay;
    const bool all_drawn = draw_gauges(at, scale, failed);
    if (overlay) {
        // The overlay's own picture, composed whole; the kept ones no longer follow the renderers.
        at.composed_current = false;
        auto raster = std::make_shared<Raster>(blank());
        fill_box(*raster, whole, background_rgb_);
        lay_gauges(at, scale, overlay, RasterPixels{raster.get()}, whole);
        at.composed_changes = {whole};
        return raster;
    }
    // The boxes the gauges' renderers changed since `latest`.
    std::vector<PixelBox> changes;
    if (kept && all_drawn && at.latest) {
        PixelRegion region;
        region.reset(at.width, at.height);
        for (size_t i = 0; i < panel_.gauges.size(); ++i) {
            if (left_out(i)) continue;
            const PixelBox box = box_of(i, scale);
            for (const PixelBox& changed : renderer(at, i).changed())
                region.add({box.left + changed.left, box.top + changed.top, box.left + changed.right, box.top + changed.bottom});
        }
        changes = region.boxes();
    } else {
        changes = {whole};
    }
    // The new picture goes into the older buffer when no caller holds it any more (what it
    // lacks laid again), so that a large panel is neither copied nor allocated each frame;
    // only while a caller still holds both does a new buffer start as a copy of the latest.
    using Buffer = Scaled::Buffer;
    const bool older_free = at.older && !at.older->lent.load(std::memory_order_acquire);
    std::shared_ptr<Buffer> target;
    std::vector<PixelBox> to_lay = changes;
    if (changes.size() == 1 && changes[0] == whole) {
        target = older_free ? at.older : std::make_shared<Buffer>(blank());
    } else if (older_free) {
        target = at.older;
        PixelRegion region;
        region.reset(at.width, at.height);
        for (const PixelBox& box : at.older_lacks) region.add(box);
        for (const PixelBox& box : changes) region.add(box);
        to_lay = region.boxes();
    } else {
        target = std::make_shared<Buffer>(at.latest->raster);
    }
    for (const PixelBox& box : to_lay) {
        fill_box(target->raster, box, background_rgb_);
        lay_gauges(at, scale, nullptr, RasterPixels{&target->raster}, box);
    }
    at.older = std::move(at.latest);
    at.latest = target;
    at.older_lacks = changes;
    at.composed_current = true;
    at.composed_changes = std::move(changes);
    // Lent until the caller's last copy goes (the release pairs with the acquire above).
    target->lent.store(true, std::memory_order_relaxed);
    return std::shared_ptr<const Raster>(&target->raster,
                                         [target](const Raster*) { target->lent.store(false, std::memory_order_release); });
}

const std::vector<PixelBox>& PanelPicture::composed_changes(int scale) {
    return at_scale(std::max(1, scale)).composed_changes;
}

void PanelPicture::module_replaced(size_t gauge) {
    for (auto& [scale, s] : scaled_) {
        s->renderers.at(gauge).reset();
        s->composed_current = false;
    }
}

const Raster& PanelPicture::draw(const std::string& caption) { return draw(PanelFrame{.caption = caption}); }

const Raster& PanelPicture::draw(const PanelFrame& frame) {
    const int scale = std::max(1, frame.scale);
    Scaled& at = at_scale(scale);
    cairo_surface_t* s = surface_of(at);
    const int width = at.width, height = at.height;
    cairo_surface_flush(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    auto panel_row = [&](int y) { return reinterpret_cast<uint32_t*>(data + size_t(y) * stride); };
    const uint32_t opaque = 0xff000000u | background_rgb_;
    for (int y = 0; y < height; ++y) std::fill_n(panel_row(y), width, opaque);
    draw_gauges(at, scale, nullptr);
    at.composed_current = false;  // the renderers drew past compose()'s kept picture
    lay_gauges(at, scale, frame.overlay, SurfacePixels{data, stride}, {0, 0, width, height});
    cairo_surface_mark_dirty(s);
    if (!frame.caption.empty()) {
        cairo_t* cr = cairo_create(s);
        const double size = std::clamp(height / 22.0, 9.0, 18.0);
        use_host_font(cr, HostFont::mono, size);
        const double text = text_width(cr, frame.caption), margin = size * 0.4;
        const double x = width - text - 2 * margin, y = height - size * 1.4 - margin;
        cairo_set_source_rgba(cr, 0, 0, 0, 0.55);
        cairo_rectangle(cr, x, y, text + 2 * margin, size * 1.4);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 0.95, 0.95, 0.95);
        show_text_at(cr, x + margin, y + size * 1.05, frame.caption);
        cairo_destroy(cr);
    }
    cairo_surface_flush(s);
    Raster& raster = at.raster;
    raster.width = width;
    raster.height = height;
    raster.rgba.resize(size_t(width) * height * 4);
    uint8_t* out = raster.rgba.data();
    for (int y = 0; y < height; ++y) {
        const uint32_t* row = panel_row(y);
        for (int x = 0; x < width; ++x, out += 4) {
            const uint32_t px = row[x];  // opaque throughout
            out[0] = uint8_t(px >> 16), out[1] = uint8_t(px >> 8), out[2] = uint8_t(px), out[3] = 255;
        }
    }
    return raster;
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

}  // namespace qel::host
