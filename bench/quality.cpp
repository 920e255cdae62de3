/*
 * Draws two gauges at many needle directions in three ways and counts how far two of them stray
 * from the third. A loaded module is run through one draw to get its list of pictures; each frame
 * changes the directions in a copy of that list. The copy is painted whole at 1x, painted at 8x
 * and averaged down as the reference, and given to the frame renderer. Per-channel errors of the
 * first and last against the reference, gathered over all frames, become the table row and the
 * target ratios.
 */
#include "bench/quality.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>

#include "bench/gauge_set.h"
#include "host/draw/renderer.h"
#include "host/panel/gauge_module.h"

namespace qel::bench {
namespace {

using host::DrawItem;
using host::DrawList;

// Owns one cairo image surface and destroys it with itself; copying is off because two owners
// would destroy it twice. A new image surface starts fully transparent, so painting needs no clear
// first.
struct Surface {
    cairo_surface_t* s;
    explicit Surface(int w, int h) : s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h)) {}
    ~Surface() { cairo_surface_destroy(s); }
    Surface(const Surface&) = delete;
    uint32_t at(int x, int y) const {
        // Rows are found by cairo's stride in bytes, which may exceed width * 4, and only then
        // read as 32-bit words.
        return reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(s) + size_t(y) * cairo_image_surface_get_stride(s))[x];
    }
};

// The pictures premultiplied, exact black transparent, as the renderer converts them.
std::unique_ptr<Surface> picture_surface(const host::DecodedBitmap& bmp) {
    auto out = std::make_unique<Surface>(bmp.width, bmp.height);
    unsigned char* data = cairo_image_surface_get_data(out->s);
    const int stride = cairo_image_surface_get_stride(out->s);
    for (int y = 0; y < bmp.height; ++y)
        for (int x = 0; x < bmp.width; ++x) {
            const uint8_t* p = &bmp.rgba[(size_t(y) * bmp.width + x) * 4];
            // Alpha comes out as 0 or 255, so the colours need no multiplying: (10, 20, 30, 255)
            // becomes 0xff0a141e, and a pixel with alpha 0 becomes 0 whatever its colour.
            reinterpret_cast<uint32_t*>(data + size_t(y) * stride)[x] =
                p[3] == 0 ? 0 : 0xff000000u | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
        }
    // Cairo must be told that the pixels were written behind its back, or it may use stale
    // contents.
    cairo_surface_mark_dirty(out->s);
    return out;
}

// Every item painted whole over a clear canvas, `scale` times the picture's size: at 1x
// this is how the renderer before the kept canvases drew a frame; at 8x, averaged down,
// it is the reference.
void paint_list(cairo_surface_t* canvas, const DrawList& list, std::map<uint32_t, std::unique_ptr<Surface>>& pictures,
                double scale) {
    cairo_t* cr = cairo_create(canvas);
    cairo_scale(cr, scale, scale);
    for (const DrawItem& item : list.items) {
        cairo_save(cr);
        cairo_surface_t* picture = pictures.at(item.bitmap_id)->s;
        if (item.rotated) {
            // Cairo applies these to a point in reverse order: the anchor pixel's centre moves to
            // the origin, the picture turns about it, and the origin moves to the centre of the
            // position pixel. A direction of 90 leaves the picture as stored; 180 turns it a
            // quarter clockwise on screen. The halves pick pixel centres, not corners.
            cairo_translate(cr, item.position.x + 0.5, item.position.y + 0.5);
            cairo_rotate(cr, (item.direction - 90.0) * M_PI / 180.0);
            cairo_translate(cr, -(item.anchor.x + 0.5), -(item.anchor.y + 0.5));
            cairo_set_source_surface(cr, picture, 0, 0);
            cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
        } else {
            // Puts the anchor pixel on the position: position 50 with anchor 12 starts the picture
            // at 38.
            cairo_set_source_surface(cr, picture, item.position.x - item.anchor.x, item.position.y - item.anchor.y);
            cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
        }
        cairo_paint(cr);
        cairo_restore(cr);
    }
    cairo_destroy(cr);
    // Pending drawing must reach memory before the pixels are read directly.
    cairo_surface_flush(canvas);
}

// Running per-channel differences between two pictures. Index 0 is alpha, then red, green and
// blue, in the order of the table's headings: 0xff102030 against 0xff122030 adds 2 to sum[1] and
// nothing elsewhere.
struct Error {
    double sum[4] = {};
    int max[4] = {};
    long pixels = 0;
    void add(uint32_t got, uint32_t want) {
        for (int c = 0; c < 4; ++c) {
            const int d = std::abs(int((got >> (24 - 8 * c)) & 0xff) - int((want >> (24 - 8 * c)) & 0xff));
            sum[c] += d;
            max[c] = std::max(max[c], d);
        }
        ++pixels;
    }
    double mean(int c) const { return pixels ? sum[c] / pixels : 0; }
    std::string text() const {
        std::string out;
        for (int c = 0; c < 4; ++c) {
            if (c) out += ' ';
            out += fixed(mean(c), 4);
            out += '/';
            out += std::to_string(max[c]);
        }
        return out;
    }
};

}  // namespace

SectionFigures measure_quality(const std::string& module_dir) {
    SectionFigures out{Table({"gauge", "frames", "pixels", "pixels before != now", "before: mean/max A R G B",
                              "now: mean/max A R G B", "where they differ, now is"}),
                       {}};
    for (const char* name : {"Qel_RPM", "Qel_Oil"}) {
        // The module must go through install, initialize, update and draw before its last plot is
        // read, since that plot is the base for every frame below.
        auto module = host::GaugeModule::load(module_path(module_dir, name));
        module->install(0);
        module->initialize();
        module->update();
        module->draw();
        const DrawList plotted = module->services().last_plot();
        std::map<uint32_t, std::unique_ptr<Surface>> pictures;
        for (const DrawItem& item : plotted.items)
            if (!pictures.count(item.bitmap_id)) pictures[item.bitmap_id] = picture_surface(module->bitmap(item.bitmap_id));
        const host::DecodedBitmap& root = module->bitmap(plotted.root_bitmap_id);
        const int w = root.width, h = root.height;
        // One renderer serves all 97 frames, so its kept canvas passes from one needle direction
        // to the next as in real use. The callback borrows the module, which is declared earlier
        // and so outlives it.
        host::FrameRenderer renderer([&](uint32_t id) -> const host::DecodedBitmap& { return module->bitmap(id); });

        Error before, now;
        long differing = 0, nearer = 0, farther = 0;
        constexpr int kFrames = 97;
        for (int k = 0; k < kFrames; ++k) {
            DrawList list = plotted;
            int n = 0;
            for (DrawItem& item : list.items)
                if (item.rotated) item.direction = -170.0 + k * 3.517 + 41.3 * n++;  // each needle elsewhere
            Surface old_canvas(w, h), reference(w, h), big(w * 8, h * 8);
            paint_list(old_canvas.s, list, pictures, 1);
            paint_list(big.s, list, pictures, 8);
            // The 8x picture averaged over each 8 x 8 block, premultiplied, rounded.
            unsigned char* ref = cairo_image_surface_get_data(reference.s);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    uint32_t sum[4] = {};
                    for (int dy = 0; dy < 8; ++dy)
                        for (int dx = 0; dx < 8; ++dx) {
                            const uint32_t p = big.at(x * 8 + dx, y * 8 + dy);
                            for (int c = 0; c < 4; ++c) sum[c] += (p >> (24 - 8 * c)) & 0xff;
                        }
                    uint32_t avg = 0;
                    // Adding half of 64 before dividing rounds to nearest: a channel sum of 100,
                    // or 1.56 a sample, gives 2, where plain division would give 1.
                    for (int c = 0; c < 4; ++c) avg |= ((sum[c] + 32) / 64) << (24 - 8 * c);
                    reinterpret_cast<uint32_t*>(ref + size_t(y) * cairo_image_surface_get_stride(reference.s))[x] = avg;
                }
            const host::CanvasView drawn = renderer.draw(list);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    before.add(old_canvas.at(x, y), reference.at(x, y));
                    now.add(drawn.row(y)[x], reference.at(x, y));
                    const uint32_t old_pixel = old_canvas.at(x, y), new_pixel = drawn.row(y)[x], want = reference.at(x, y);
                    // Equal pixels have already gone into both error totals; only the tallies
                    // below skip them.
                    if (old_pixel == new_pixel) continue;
                    ++differing;
                    int old_error = 0, new_error = 0;
                    for (int c = 0; c < 4; ++c) {
                        old_error += std::abs(int((old_pixel >> (8 * c)) & 0xff) - int((want >> (8 * c)) & 0xff));
                        new_error += std::abs(int((new_pixel >> (8 * c)) & 0xff) - int((want >> (8 * c)) & 0xff));
                    }
                    // Ties count in neither tally, so nearer and farther together can come to less
                    // than differing.
                    nearer += new_error < old_error;
                    farther += new_error > old_error;
                }
        }
        bool no_worse = true;
        // Both totals cover the same number of pixels, so comparing sums is the same as comparing
        // means. One channel with a larger sum or maximum is enough to mark the row worse.
        for (int c = 0; c < 4; ++c) no_worse = no_worse && now.sum[c] <= before.sum[c] && now.max[c] <= before.max[c];
        const std::string verdict = differing == 0 ? "the same pixels"
                                    : std::to_string(nearer) + " nearer, " + std::to_string(farther) + " farther" +
                                          (no_worse ? "" : " (worse)");
        out.table.add({name, std::to_string(kFrames), std::to_string(long(kFrames) * w * h), std::to_string(differing),
                       before.text(), now.text(), verdict});
        // The worst channel's ratio, now against before: at most 1 is no worse. A channel
        // that both draw exactly (alpha over an opaque dial) counts as equal.
        double mean_ratio = 0, max_ratio = 0;
        for (int c = 0; c < 4; ++c) {
            // Sums of 200 before and 150 now give 0.75. With nothing before, any difference now
            // gives 1e9, which cannot meet the limit of 1, and none gives 0.
            mean_ratio = std::max(mean_ratio, before.sum[c] > 0 ? now.sum[c] / before.sum[c] : now.sum[c] > 0 ? 1e9 : 0);
            max_ratio = std::max(max_ratio, before.max[c] > 0 ? double(now.max[c]) / before.max[c] : now.max[c] > 0 ? 1e9 : 0);
        }
        out.targets.push_back({std::string(name) + " against the 8x reference: mean difference now / before", mean_ratio, 1.0});
        out.targets.push_back({std::string(name) + " against the 8x reference: largest difference now / before", max_ratio, 1.0});
    }
    return out;
}

}  // namespace qel::bench
