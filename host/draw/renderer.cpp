#include "host/draw/renderer.h"

#include <cairo.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <unordered_map>

#include "host/draw/turned_picture.h"
#include "host/base/host_error.h"
#include "host/output/output_file.h"

namespace qel::host {
namespace {

struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using Context = std::unique_ptr<cairo_t, ContextDeleter>;

Surface new_surface(int width, int height) {
    Surface s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS)
        throw HostError("cannot create a " + std::to_string(width) + "x" + std::to_string(height) + " cairo surface: " +
                        cairo_status_to_string(cairo_surface_status(s.get())));
    return s;
}

// Cairo's ARGB32 is premultiplied, native-endian 32-bit words.
static_assert(std::endian::native == std::endian::little, "the pixel conversions assume a little-endian host");
Surface surface_from_bitmap(const DecodedBitmap& bmp) {
    Surface s = new_surface(bmp.width, bmp.height);
    cairo_surface_flush(s.get());
    unsigned char* data = cairo_image_surface_get_data(s.get());
    int stride = cairo_image_surface_get_stride(s.get());
    const uint8_t* p = bmp.rgba.data();  // top row first, like the surface
    for (int y = 0; y < bmp.height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(data + size_t(y) * stride);
        for (int x = 0; x < bmp.width; ++x, p += 4)
            row[x] = p[3] == 0 ? 0 : (0xffu << 24) | (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
    }
    cairo_surface_mark_dirty(s.get());
    return s;
}

Raster raster_from_surface(cairo_surface_t* s) {
    cairo_surface_flush(s);
    Raster r;
    r.width = cairo_image_surface_get_width(s);
    r.height = cairo_image_surface_get_height(s);
    r.rgba.resize(size_t(r.width) * r.height * 4);
    const unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    // Locals for the sizes and the output, so the byte stores (which may alias anything)
    // do not force the raster's fields to be reloaded for every pixel.
    const int width = r.width, height = r.height;
    uint8_t* out = r.rgba.data();
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<const uint32_t*>(data + size_t(y) * stride);
        for (int x = 0; x < width; ++x, out += 4) {
            uint32_t px = row[x];
            uint32_t a = px >> 24;
            // Opaque and clear pixels, nearly all of a gauge, need no division; the bytes
            // are the same as the general formula gives.
            if (a == 255 || a == 0) {
                // R, G, B, A in memory order as one little-endian word.
                const uint32_t word = a ? ((px >> 16) & 0xff) | (px & 0xff00) | ((px & 0xff) << 16) | 0xff000000u : 0;
                std::memcpy(out, &word, 4);
                continue;
            }
            auto unpremultiply = [a](uint32_t c) { return (c * 255 + a / 2) / a; };
            out[0] = uint8_t(unpremultiply((px >> 16) & 0xff));
            out[1] = uint8_t(unpremultiply((px >> 8) & 0xff));
            out[2] = uint8_t(unpremultiply(px & 0xff));
            out[3] = uint8_t(a);
        }
    }
    return r;
}

// Where a turned picture lands, for its area (TurnedPicture draws it): pixel centres,
// the anchor pixel's centre on the position pixel's centre.
cairo_matrix_t turn_matrix(const DrawItem& item) {
    cairo_matrix_t m;
    cairo_matrix_init_identity(&m);
    cairo_matrix_translate(&m, item.position.x + 0.5, item.position.y + 0.5);
    cairo_matrix_rotate(&m, (item.direction - 90.0) * M_PI / 180.0);
    cairo_matrix_translate(&m, -(item.anchor.x + 0.5), -(item.anchor.y + 0.5));
    return m;
}

// Where an item may touch the canvas: its bounding box, and for a turned picture the
// bands of rows it crosses (each the columns of the turned rectangle within the band).
struct ItemArea {
    PixelBox bounds;
    std::vector<PixelBox> boxes;
};

ItemArea area_of(const DrawItem& item, cairo_surface_t* picture, int width, int height) {
    const PixelBox canvas{0, 0, width, height};
    const int w = cairo_image_surface_get_width(picture), h = cairo_image_surface_get_height(picture);
    ItemArea area;
    if (!item.rotated) {
        const int left = item.position.x - item.anchor.x, top = item.position.y - item.anchor.y;
        area.bounds = PixelBox{left, top, left + w, top + h}.intersect(canvas);
        if (!area.bounds.empty()) area.boxes.push_back(area.bounds);
        return area;
    }
    // The picture's rectangle with a pixel around it for the bilinear fringe, turned; the
    // columns of each band come from the corners in it and the edges' crossings of its
    // top and bottom, and a pixel more each way to be sure.
    const cairo_matrix_t m = turn_matrix(item);
    double xs[4] = {-1, w + 1.0, w + 1.0, -1}, ys[4] = {-1, -1, h + 1.0, h + 1.0};
    for (int i = 0; i < 4; ++i) cairo_matrix_transform_point(&m, &xs[i], &ys[i]);
    const double top = *std::min_element(ys, ys + 4), bottom = *std::max_element(ys, ys + 4);
    const int first_band = std::max(0, int(std::floor(top - 1)) / PixelRegion::kBandRows);
    const int end_row = std::min(height, int(std::ceil(bottom + 1)));
    for (int band_top = first_band * PixelRegion::kBandRows; band_top < end_row; band_top += PixelRegion::kBandRows) {
        const double y0 = band_top - 1.0, y1 = band_top + PixelRegion::kBandRows + 1.0;
        double lo = INFINITY, hi = -INFINITY;
        for (int i = 0; i < 4; ++i) {
            const int j = (i + 1) % 4;
            if (ys[i] >= y0 && ys[i] <= y1) lo = std::min(lo, xs[i]), hi = std::max(hi, xs[i]);
            for (double y : {y0, y1}) {
                if ((ys[i] - y) * (ys[j] - y) > 0 || ys[i] == ys[j]) continue;
                const double x = xs[i] + (xs[j] - xs[i]) * (y - ys[i]) / (ys[j] - ys[i]);
                lo = std::min(lo, x), hi = std::max(hi, x);
            }
        }
        if (lo > hi) continue;
        const PixelBox box = PixelBox{int(std::floor(lo)) - 1, band_top, int(std::ceil(hi)) + 1,
                                      band_top + PixelRegion::kBandRows}
                                 .intersect(canvas);
        if (box.empty()) continue;
        area.boxes.push_back(box);
        area.bounds = area.bounds.unite(box);
    }
    return area;
}

void check_drawing(cairo_t* cr, const char* what) {
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS)
        throw HostError(std::string(what) + " failed: " + cairo_status_to_string(cairo_status(cr)));
}

// Limits cr to the boxes for a scaled paint, which cairo places about the centre of the clip's
// extents: the corner pixels, painted as well (a scaled paint replaces pixels, so twice
// is as once), keep the extents those of the whole surface, and each pixel comes out as
// an unclipped paint gives it.
void clip_scaled_to(cairo_t* cr, const std::vector<PixelBox>& boxes, int width, int height) {
    for (const PixelBox& b : boxes) cairo_rectangle(cr, b.left, b.top, b.width(), b.height());
    cairo_rectangle(cr, 0, 0, 1, 1);
    cairo_rectangle(cr, width - 1, height - 1, 1, 1);
    cairo_clip(cr);
}

}  // namespace

struct FrameRenderer::Cairo {
    struct Drawn {
        DrawItem item;
        ItemArea area;
    };
    struct Picture {
        Surface surface;                            // premultiplied
        std::unique_ptr<BorderedPicture> bordered;  // the same, made for turning on first use
    };
    std::unordered_map<uint32_t, Picture> pictures;  // by bitmap id

    // The 1x canvas, the base it is restored from, and what it shows.
    Surface canvas;
    Surface base;
    bool canvas_valid = false;
    uint32_t root_id = 0;
    std::optional<uint32_t> background_rgb;
    bool lead_in_base = false;  // the list's first item is the covering root, drawn into the base
    std::vector<Drawn> drawn;   // the items drawn over the base, in order
    PixelRegion dirty;          // what this frame changes on the 1x canvas

    // The scaled canvas and whether it shows the 1x canvas as it is now.
    Surface scaled;
    bool scaled_valid = false;
    PixelRegion scaled_dirty;

    cairo_surface_t* last = nullptr;  // the one the last frame ended in
    std::vector<PixelBox> changed;    // of `last`, by the last frame

    // The stages of a frame (FrameRenderer::draw runs them in this order).
    // Makes the canvas and base the root's size and redraws the base when the root, its
    // size, the colour or the covering lead changed; true when it did (all is changed).
    bool keep_base(const DrawList& list, cairo_surface_t* root, bool lead_in_base, const std::optional<uint32_t>& background);
    // `dirty` from the items now against those drawn last; `now` becomes `drawn`.
    void find_changes(std::vector<Drawn> now, bool full, int width, int height);
    // The canvas within `boxes` (dirty's) restored from the base and every item drawn there.
    void redraw(const PictureLookup& lookup, const std::vector<PixelBox>& boxes);
    // The scaled canvas of that size brought up to the 1x canvas, where `boxes` reach.
    void rescale(const std::vector<PixelBox>& boxes, int width, int height);

    Picture& entry(const PictureLookup& lookup, uint32_t id) {
        auto it = pictures.find(id);
        if (it == pictures.end()) it = pictures.emplace(id, Picture{surface_from_bitmap(lookup(id)), nullptr}).first;
        return it->second;
    }
    cairo_surface_t* picture(const PictureLookup& lookup, uint32_t id) { return entry(lookup, id).surface.get(); }
    const BorderedPicture& bordered(const PictureLookup& lookup, uint32_t id) {
        Picture& p = entry(lookup, id);
        if (!p.bordered) {
            cairo_surface_t* s = p.surface.get();
            cairo_surface_flush(s);
            p.bordered = std::make_unique<BorderedPicture>(cairo_image_surface_get_width(s), cairo_image_surface_get_height(s),
                                                           cairo_image_surface_get_data(s), cairo_image_surface_get_stride(s));
        }
        return *p.bordered;
    }
};

namespace {

// A kept surface of the given size, made anew (clear) only when the size changes.
bool sized(Surface& s, int width, int height) {
    if (s && cairo_image_surface_get_width(s.get()) == width && cairo_image_surface_get_height(s.get()) == height)
        return false;
    s = new_surface(width, height);
    return true;
}

CanvasView view_of(cairo_surface_t* s) {
    cairo_surface_flush(s);
    return {cairo_image_surface_get_width(s), cairo_image_surface_get_height(s), cairo_image_surface_get_stride(s),
            cairo_image_surface_get_data(s)};
}

void copy_box(cairo_surface_t* from, cairo_surface_t* to, const PixelBox& box) {
    const int stride = cairo_image_surface_get_stride(to);  // same size and format: same stride
    const unsigned char* src = cairo_image_surface_get_data(from);
    unsigned char* dst = cairo_image_surface_get_data(to);
    for (int y = box.top; y < box.bottom; ++y) {
        const size_t at = size_t(y) * stride + size_t(box.left) * 4;
        std::memcpy(dst + at, src + at, size_t(box.width()) * 4);
    }
}

CanvasPixels pixels_of(cairo_surface_t* s) { return {cairo_image_surface_get_data(s), cairo_image_surface_get_stride(s)}; }

// An unturned picture laid on the canvas within `box` (inside the picture's place): its
// pixels are opaque or clear, so source over is a copy of the opaque ones.
void copy_opaque(cairo_surface_t* picture, const DrawItem& item, const CanvasPixels& canvas, const PixelBox& box) {
    const unsigned char* data = cairo_image_surface_get_data(picture);
    const int stride = cairo_image_surface_get_stride(picture);
    const int left = item.position.x - item.anchor.x, top = item.position.y - item.anchor.y;
    for (int y = box.top; y < box.bottom; ++y) {
        const uint32_t* from = reinterpret_cast<const uint32_t*>(data + size_t(y - top) * stride) + (box.left - left);
        uint32_t* to = canvas.row(y) + box.left;
        for (int i = 0; i < box.width(); ++i)
            if (from[i] >> 24) to[i] = from[i];
    }
}

// The boxes of a scaled canvas that a change of `box` on the 1x canvas reaches: the box
// widened by the filter's reach in 1x pixels (a shrinking filter averages over 1/scale
// pixels, the enlarging one over two), then scaled and rounded out.
PixelBox scaled_box(const PixelBox& box, double sx, double sy, int width, int height) {
    const int reach = int(std::ceil(std::max(1 / sx, 1 / sy))) + 2;
    return PixelBox{int(std::floor((box.left - reach) * sx)), int(std::floor((box.top - reach) * sy)),
                    int(std::ceil((box.right + reach) * sx)), int(std::ceil((box.bottom + reach) * sy))}
        .intersect({0, 0, width, height});
}

}  // namespace

FrameRenderer::FrameRenderer(PictureLookup pictures) : pictures_(std::move(pictures)), cairo_(std::make_unique<Cairo>()) {}
FrameRenderer::~FrameRenderer() = default;

namespace {

// Whether the list's first item is the root picture laid over the whole canvas unturned,
// so that it can be drawn once into the base.
bool covering_root(const DrawList& list) {
    const DrawItem* lead = list.items.empty() ? nullptr : &list.items.front();
    return lead && lead->bitmap_id == list.root_bitmap_id && !lead->rotated && lead->position.x == lead->anchor.x &&
           lead->position.y == lead->anchor.y;
}

}  // namespace

bool FrameRenderer::Cairo::keep_base(const DrawList& list, cairo_surface_t* root, bool lead_in_base,
                                     const std::optional<uint32_t>& background) {
    const int width = cairo_image_surface_get_width(root), height = cairo_image_surface_get_height(root);
    const bool new_canvas = sized(canvas, width, height);
    const bool new_base = sized(base, width, height);
    if (!new_canvas && !new_base && canvas_valid && root_id == list.root_bitmap_id && background_rgb == background &&
        this->lead_in_base == lead_in_base)
        return false;
    cairo_surface_flush(base.get());
    std::memset(cairo_image_surface_get_data(base.get()), 0, size_t(cairo_image_surface_get_stride(base.get())) * height);
    cairo_surface_mark_dirty(base.get());
    if (background) {
        Context cr(cairo_create(base.get()));
        const uint32_t c = *background;
        cairo_set_source_rgb(cr.get(), ((c >> 16) & 0xff) / 255.0, ((c >> 8) & 0xff) / 255.0, (c & 0xff) / 255.0);
        cairo_paint(cr.get());
        check_drawing(cr.get(), "drawing");
        cairo_surface_flush(base.get());
    }
    if (lead_in_base) copy_opaque(root, list.items.front(), pixels_of(base.get()), {0, 0, width, height});
    cairo_surface_mark_dirty(base.get());
    root_id = list.root_bitmap_id, background_rgb = background, this->lead_in_base = lead_in_base;
    return true;
}

void FrameRenderer::Cairo::find_changes(std::vector<Drawn> now, bool full, int width, int height) {
    dirty.reset(width, height);
    if (full) {
        dirty.add_all();
    } else {
        // Items are matched by element; one whose place in the order changed (or an element
        // listed twice) redraws everything.
        size_t next_old = 0;
        std::vector<bool> matched(drawn.size(), false);
        for (const Drawn& d : now) {
            size_t old = 0;
            while (old < drawn.size() && drawn[old].item.element != d.item.element) ++old;
            if (old == drawn.size()) {
                for (const PixelBox& b : d.area.boxes) dirty.add(b);
                continue;
            }
            if (old < next_old || matched[old]) {
                dirty.add_all();
                break;
            }
            matched[old] = true;
            next_old = old + 1;
            if (drawn[old].item == d.item) continue;
            for (const PixelBox& b : drawn[old].area.boxes) dirty.add(b);
            for (const PixelBox& b : d.area.boxes) dirty.add(b);
        }
        for (size_t old = 0; old < drawn.size(); ++old)
            if (!matched[old])
                for (const PixelBox& b : drawn[old].area.boxes) dirty.add(b);
    }
    drawn = std::move(now);
}

void FrameRenderer::Cairo::redraw(const PictureLookup& lookup, const std::vector<PixelBox>& boxes) {
    if (boxes.empty()) return;
    cairo_surface_t* to = canvas.get();
    cairo_surface_flush(to);
    for (const PixelBox& b : boxes) copy_box(base.get(), to, b);
    const CanvasPixels pixels = pixels_of(to);
    // Every pixel of an item depends only on the item and the pixel, so each item is
    // painted in just the changed boxes it reaches.
    for (const Drawn& d : drawn) {
        if (!d.area.bounds.intersects(dirty.bounds())) continue;
        if (d.item.rotated) {
            const TurnedPicture turned(bordered(lookup, d.item.bitmap_id), d.item);
            for (const PixelBox& b : boxes)
                if (b.intersects(d.area.bounds)) turned.paint_over(pixels, b.intersect(d.area.bounds));
        } else {
            cairo_surface_t* source = picture(lookup, d.item.bitmap_id);
            for (const PixelBox& b : boxes)
                if (b.intersects(d.area.bounds)) copy_opaque(source, d.item, pixels, b.intersect(d.area.bounds));
        }
    }
    cairo_surface_mark_dirty(to);
}

void FrameRenderer::Cairo::rescale(const std::vector<PixelBox>& boxes, int width, int height) {
    const double sx = double(width) / cairo_image_surface_get_width(canvas.get());
    const double sy = double(height) / cairo_image_surface_get_height(canvas.get());
    if (sized(scaled, width, height)) scaled_valid = false;
    scaled_dirty.reset(width, height);
    if (!scaled_valid)
        scaled_dirty.add_all();
    else
        for (const PixelBox& b : boxes) scaled_dirty.add(scaled_box(b, sx, sy, width, height));
    scaled_valid = false;
    changed = scaled_dirty.boxes();
    if (!changed.empty()) {
        // The padded source covers the whole surface, and painting over clear pixels
        // leaves the source's own: replacing them gives the same bytes without clearing.
        Context cr(cairo_create(scaled.get()));
        clip_scaled_to(cr.get(), changed, width, height);
        cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
        cairo_scale(cr.get(), sx, sy);
        cairo_set_source_surface(cr.get(), canvas.get(), 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr.get()), CAIRO_FILTER_GOOD);
        cairo_pattern_set_extend(cairo_get_source(cr.get()), CAIRO_EXTEND_PAD);
        cairo_paint(cr.get());
        check_drawing(cr.get(), "scaling");
        cairo_surface_flush(scaled.get());
    }
    scaled_valid = true;
}

CanvasView FrameRenderer::draw(const DrawList& list, const RenderOptions& options) {
    Cairo& k = *cairo_;
    k.last = nullptr;
    k.changed.clear();
    cairo_surface_t* root = k.picture(pictures_, list.root_bitmap_id);
    const int root_width = cairo_image_surface_get_width(root), root_height = cairo_image_surface_get_height(root);
    const bool lead_in_base = covering_root(list);

    // The base: the background colour and a covering root picture, drawn once while the
    // root, its size and the colour stay.
    const bool full = k.keep_base(list, root, lead_in_base, options.background_rgb);

    // What changed: every item that is not drawn as before, in its old and its new area.
    std::vector<Cairo::Drawn> now;
    now.reserve(list.items.size());
    for (size_t i = lead_in_base ? 1 : 0; i < list.items.size(); ++i) {
        const DrawItem& item = list.items[i];
        now.push_back({item, area_of(item, k.picture(pictures_, item.bitmap_id), root_width, root_height)});
    }
    k.find_changes(std::move(now), full, root_width, root_height);

    // Those boxes restored from the base and drawn over.
    k.canvas_valid = false;  // until the redraw has finished
    const std::vector<PixelBox> boxes = k.dirty.boxes();
    k.redraw(pictures_, boxes);
    k.canvas_valid = true;

    // At another size, the changed boxes rescaled into the kept scaled canvas.
    const int width = options.width > 0 ? options.width : root_width;
    const double scale = double(width) / root_width;
    const int height = options.height > 0 ? options.height : std::max(1, int(std::lround(root_height * scale)));
    if (width == root_width && height == root_height) {
        if (!boxes.empty()) k.scaled_valid = false;
        k.changed = boxes;
        k.last = k.canvas.get();
    } else {
        k.rescale(boxes, width, height);
        k.last = k.scaled.get();
    }
    return view_of(k.last);
}

CanvasView FrameRenderer::canvas() const {
    if (!cairo_->last) throw HostError("no frame has been drawn");
    return view_of(cairo_->last);
}

const std::vector<PixelBox>& FrameRenderer::changed() const { return cairo_->changed; }

Raster FrameRenderer::to_raster() const {
    if (!cairo_->last) throw HostError("no frame has been drawn");
    return raster_from_surface(cairo_->last);
}

Raster render(const DrawList& list, const PictureLookup& pictures, const RenderOptions& options) {
    FrameRenderer renderer(pictures);
    renderer.draw(list, options);
    return renderer.to_raster();
}

void write_png(const Raster& raster, const std::string& path) {
    OutputFile out(path);
    out.write(encode_png(raster));
    out.commit();
}

}  // namespace qel::host
