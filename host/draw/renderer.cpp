#include "host/draw/renderer.h"

#include <cairo.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <unordered_map>

#include "host/format/host_error.h"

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

// Pixel centres: the anchor pixel's centre lands on the position pixel's centre.
void turn(cairo_t* cr, const DrawItem& item) {
    cairo_translate(cr, item.position.x + 0.5, item.position.y + 0.5);
    cairo_rotate(cr, (item.direction - 90.0) * M_PI / 180.0);
    cairo_translate(cr, -(item.anchor.x + 0.5), -(item.anchor.y + 0.5));
}

void draw_item(cairo_t* cr, const DrawItem& item, cairo_surface_t* picture) {
    cairo_save(cr);
    if (item.rotated) {
        turn(cr, item);
        cairo_set_source_surface(cr, picture, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
    } else {
        cairo_set_source_surface(cr, picture, item.position.x - item.anchor.x, item.position.y - item.anchor.y);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    }
    cairo_paint(cr);
    cairo_restore(cr);
}

// A needle turned once and kept while it stands still. Bilinear sampling of a turned
// picture is the dearest part of a frame, and a needle at rest is drawn the same frame
// after frame. It is drawn, exactly as draw_item would onto the canvas, onto a clear
// layer of the canvas's size (so under the very same transformation); painting a
// premultiplied pixel over clear ones leaves that pixel, so the layer holds the samples
// themselves, and painting the layer's box over the canvas then gives the bytes the
// direct paint gives.
struct TurnedLayer {
    uint32_t bitmap_id = 0;
    qel::PIXPOINT position{}, anchor{};
    double direction = 0;
    Surface layer;
    int left = 0, top = 0, right = 0, bottom = 0;  // the box the turned picture may touch

    // Whether the kept layer, of a canvas width x height, already holds this item.
    bool shows(const DrawItem& item, int width, int height) const {
        return layer && cairo_image_surface_get_width(layer.get()) == width &&
               cairo_image_surface_get_height(layer.get()) == height && item.bitmap_id == bitmap_id && item.position.x == position.x &&
               item.position.y == position.y && item.anchor.x == anchor.x && item.anchor.y == anchor.y &&
               std::bit_cast<uint64_t>(item.direction) == std::bit_cast<uint64_t>(direction);
    }

    void turn_onto_layer(const DrawItem& item, cairo_surface_t* picture, int width, int height) {
        if (!layer || cairo_image_surface_get_width(layer.get()) != width ||
            cairo_image_surface_get_height(layer.get()) != height) {
            layer = new_surface(width, height);  // clear on creation
        } else if (left < right && top < bottom) {  // clear what the last turn drew
            cairo_surface_flush(layer.get());
            unsigned char* data = cairo_image_surface_get_data(layer.get());
            const int stride = cairo_image_surface_get_stride(layer.get());
            for (int y = top; y < bottom; ++y) std::memset(data + size_t(y) * stride + size_t(left) * 4, 0, size_t(right - left) * 4);
            cairo_surface_mark_dirty(layer.get());
        }
        bitmap_id = item.bitmap_id, position = item.position, anchor = item.anchor, direction = item.direction;
        Context cr(cairo_create(layer.get()));
        draw_item(cr.get(), item, picture);
        // The box: the picture's rectangle with a pixel around it for the bilinear fringe,
        // turned, and another pixel around that to be sure.
        const double w = cairo_image_surface_get_width(picture), h = cairo_image_surface_get_height(picture);
        double xs[4] = {-1, w + 1, w + 1, -1}, ys[4] = {-1, -1, h + 1, h + 1};
        turn(cr.get(), item);
        for (int i = 0; i < 4; ++i) cairo_user_to_device(cr.get(), &xs[i], &ys[i]);
        left = int(std::clamp(std::floor(*std::min_element(xs, xs + 4)) - 1, 0.0, double(width)));
        right = int(std::clamp(std::ceil(*std::max_element(xs, xs + 4)) + 1, 0.0, double(width)));
        top = int(std::clamp(std::floor(*std::min_element(ys, ys + 4)) - 1, 0.0, double(height)));
        bottom = int(std::clamp(std::ceil(*std::max_element(ys, ys + 4)) + 1, 0.0, double(height)));
        if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS)
            throw HostError(std::string("drawing failed: ") + cairo_status_to_string(cairo_status(cr.get())));
    }

    void paint(cairo_t* cr) const {
        if (left >= right || top >= bottom) return;
        cairo_save(cr);
        cairo_set_source_surface(cr, layer.get(), 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
        cairo_rectangle(cr, left, top, right - left, bottom - top);
        cairo_fill(cr);
        cairo_restore(cr);
    }
};

}  // namespace

struct FrameRenderer::Cairo {
    std::unordered_map<uint32_t, Surface> pictures;  // premultiplied, by bitmap id
    std::unordered_map<uint32_t, TurnedLayer> turned;  // by needle element
    Surface canvas;                                  // the root picture's size
    Surface scaled;                                  // the asked width, when that differs
    cairo_surface_t* last = nullptr;                 // the one the last frame ended in

    cairo_surface_t* picture(const PictureLookup& lookup, uint32_t id) {
        auto it = pictures.find(id);
        if (it == pictures.end()) it = pictures.emplace(id, surface_from_bitmap(lookup(id))).first;
        return it->second.get();
    }
};

namespace {

// A kept surface of the given size, made anew only when the size changes.
cairo_surface_t* sized(Surface& s, int width, int height) {
    if (!s || cairo_image_surface_get_width(s.get()) != width || cairo_image_surface_get_height(s.get()) != height)
        s = new_surface(width, height);
    return s.get();
}

void clear(cairo_surface_t* s) {
    cairo_surface_flush(s);
    std::memset(cairo_image_surface_get_data(s), 0,
                size_t(cairo_image_surface_get_stride(s)) * cairo_image_surface_get_height(s));
    cairo_surface_mark_dirty(s);
}

CanvasView view_of(cairo_surface_t* s) {
    cairo_surface_flush(s);
    return {cairo_image_surface_get_width(s), cairo_image_surface_get_height(s), cairo_image_surface_get_stride(s),
            cairo_image_surface_get_data(s)};
}

}  // namespace

FrameRenderer::FrameRenderer(PictureLookup pictures) : pictures_(std::move(pictures)), cairo_(std::make_unique<Cairo>()) {}
FrameRenderer::~FrameRenderer() = default;

CanvasView FrameRenderer::draw(const DrawList& list, const RenderOptions& options) {
    cairo_->last = nullptr;
    cairo_surface_t* root = cairo_->picture(pictures_, list.root_bitmap_id);
    const int root_width = cairo_image_surface_get_width(root), root_height = cairo_image_surface_get_height(root);
    cairo_surface_t* canvas = sized(cairo_->canvas, root_width, root_height);

    // A frame starts on a clear canvas. When it starts with the root picture itself,
    // unrotated and covering the canvas exactly, painting that over clear pixels leaves
    // the picture's own pixels (premultiplied OVER onto zero is the source): copy them.
    size_t first = 0;
    const DrawItem* lead = list.items.empty() ? nullptr : &list.items.front();
    if (!options.background_rgb && lead && lead->bitmap_id == list.root_bitmap_id && !lead->rotated &&
        lead->position.x == lead->anchor.x && lead->position.y == lead->anchor.y) {
        cairo_surface_flush(root);
        cairo_surface_flush(canvas);
        const int stride = cairo_image_surface_get_stride(canvas);  // same size and format: same stride
        std::memcpy(cairo_image_surface_get_data(canvas), cairo_image_surface_get_data(root),
                    size_t(stride) * root_height);
        cairo_surface_mark_dirty(canvas);
        first = 1;
    } else {
        clear(canvas);
    }
    {
        Context cr(cairo_create(canvas));
        if (options.background_rgb) {
            uint32_t c = *options.background_rgb;
            cairo_set_source_rgb(cr.get(), ((c >> 16) & 0xff) / 255.0, ((c >> 8) & 0xff) / 255.0, (c & 0xff) / 255.0);
            cairo_paint(cr.get());
        }
        for (size_t i = first; i < list.items.size(); ++i) {
            const DrawItem& item = list.items[i];
            cairo_surface_t* picture = cairo_->picture(pictures_, item.bitmap_id);
            if (!item.rotated) {
                draw_item(cr.get(), item, picture);
                continue;
            }
            TurnedLayer& turned = cairo_->turned[item.element];
            if (!turned.shows(item, root_width, root_height)) turned.turn_onto_layer(item, picture, root_width, root_height);
            turned.paint(cr.get());
        }
        if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS)
            throw HostError(std::string("drawing failed: ") + cairo_status_to_string(cairo_status(cr.get())));
    }
    if (options.width <= 0 || options.width == root_width) {
        cairo_->last = canvas;
        return view_of(canvas);
    }

    double scale = double(options.width) / root_width;
    int height = std::max(1, int(std::lround(root_height * scale)));
    cairo_surface_t* scaled = sized(cairo_->scaled, options.width, height);
    {
        // The padded source covers the whole surface, and painting over clear pixels
        // leaves the source's own: replacing them gives the same bytes without clearing.
        Context cr(cairo_create(scaled));
        cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
        cairo_scale(cr.get(), scale, double(height) / root_height);
        cairo_set_source_surface(cr.get(), canvas, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr.get()), CAIRO_FILTER_GOOD);
        cairo_pattern_set_extend(cairo_get_source(cr.get()), CAIRO_EXTEND_PAD);
        cairo_paint(cr.get());
        if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS)
            throw HostError(std::string("scaling failed: ") + cairo_status_to_string(cairo_status(cr.get())));
    }
    cairo_->last = scaled;
    return view_of(scaled);
}

CanvasView FrameRenderer::canvas() const {
    if (!cairo_->last) throw HostError("no frame has been drawn");
    return view_of(cairo_->last);
}

Raster FrameRenderer::to_raster() const {
    if (!cairo_->last) throw HostError("no frame has been drawn");
    return raster_from_surface(cairo_->last);
}

Raster render(const DrawList& list, const PictureLookup& pictures, const RenderOptions& options) {
    FrameRenderer renderer(pictures);
    renderer.draw(list, options);
    return renderer.to_raster();
}

std::vector<uint8_t> encode_png(const Raster& raster) {
    Surface s = new_surface(raster.width, raster.height);
    cairo_surface_flush(s.get());
    unsigned char* data = cairo_image_surface_get_data(s.get());
    int stride = cairo_image_surface_get_stride(s.get());
    for (int y = 0; y < raster.height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(data + size_t(y) * stride);
        for (int x = 0; x < raster.width; ++x) {
            const uint8_t* p = raster.at(x, y);
            uint32_t a = p[3];
            auto premultiply = [a](uint32_t c) { return (c * a + 127) / 255; };
            row[x] = (a << 24) | (premultiply(p[0]) << 16) | (premultiply(p[1]) << 8) | premultiply(p[2]);
        }
    }
    cairo_surface_mark_dirty(s.get());
    std::vector<uint8_t> bytes;
    auto append = [](void* closure, const unsigned char* chunk, unsigned int length) {
        auto* out = static_cast<std::vector<uint8_t>*>(closure);
        out->insert(out->end(), chunk, chunk + length);
        return CAIRO_STATUS_SUCCESS;
    };
    cairo_status_t status = cairo_surface_write_to_png_stream(s.get(), append, &bytes);
    if (status != CAIRO_STATUS_SUCCESS)
        throw HostError(std::string("PNG encoding failed: ") + cairo_status_to_string(status));
    return bytes;
}

void write_png(const Raster& raster, const std::string& path) {
    std::vector<uint8_t> bytes = encode_png(raster);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) throw HostError("cannot write PNG file '" + path + "'");
}

}  // namespace qel::host
