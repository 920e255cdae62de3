/*
 * Times PNG, zlib and animation encoders on pixels drawn by gauge modules, and returns tables
 * together with ratios to be held against limits. A module is loaded, given its tokens, settled
 * and drawn; its last plotted list then goes through a FrameRenderer to a straight RGBA raster,
 * the common input of the encoders under test. A bare zlib encode is timed first for each picture,
 * because the later rows divide by its time and size. The sweep comparison at the end works
 * differently: it runs two host programs as commands and compares their times and file sizes.
 */
#include "bench/encoders.h"

#include <cairo.h>
#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>

#include "bench/gauge_set.h"
#include "bench/startup.h"
#include "host/draw/animation.h"
#include "host/draw/renderer.h"
#include "host/panel/gauge_module.h"

namespace qel::bench {
namespace {

using host::Raster;

// Takes the minimum because interruptions from the rest of the system can only lengthen a run.
// With runs at 0 the job is not called and the starting 1e30 comes back, so runs should be at
// least 1.
double fastest_seconds(int runs, const std::function<void()>& job) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        job();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

std::string millis(double seconds) { return fixed(seconds * 1e3, 2); }

struct Gauge {
    std::unique_ptr<host::GaugeModule> module;
    // The lookup captures the module's raw pointer, not this struct, so it stays valid when a
    // Gauge is moved, but it must not be called once the module is destroyed.
    host::PictureLookup pictures() {
        return [m = module.get()](uint32_t id) -> const host::DecodedBitmap& { return m->bitmap(id); };
    }
};

Gauge started(const std::string& path, std::initializer_list<std::pair<uint32_t, double>> tokens) {
    Gauge g{host::GaugeModule::load(path)};
    // Tokens go in before install and initialize, so the module's start-up already finds the
    // values. Drawing comes after settling, so the last_plot read by the callers shows the settled
    // state.
    for (auto [token, value] : tokens) g.module->services().set_token(token, value);
    g.module->install(0);
    g.module->initialize();
    g.module->update_until_settled();
    g.module->draw();
    return g;
}

// The bare reference: zlib level 1 over the unfiltered rows, as a PNG's IDAT would hold them.
std::vector<uint8_t> zlib_level_1(const Raster& r) {
    // A row takes one byte more than its pixels: a 2x3 picture gives 3 * (8 + 1) = 27 bytes to
    // compress.
    const size_t row = size_t(r.width) * 4;
    std::vector<uint8_t> raw;
    raw.reserve((row + 1) * r.height);
    for (int y = 0; y < r.height; ++y) {
        // Filter type 0, None, which PNG puts before a row whose bytes are stored unchanged.
        raw.push_back(0);
        raw.insert(raw.end(), r.at(0, y), r.at(0, y) + row);
    }
    // compressBound gives the worst-case size, so compress2 cannot run out of room. compress2
    // reads size as the capacity and overwrites it with the length used, which the resize below
    // then applies.
    uLongf size = compressBound(uLong(raw.size()));
    std::vector<uint8_t> packed(size);
    compress2(packed.data(), &size, raw.data(), uLong(raw.size()), 1);
    packed.resize(size);
    return packed;
}

// The writer the host used before libpng: cairo's, fed premultiplied pixels.
std::vector<uint8_t> cairo_png(const Raster& r) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, r.width, r.height);
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < r.height; ++y)
        for (int x = 0; x < r.width; ++x) {
            const uint8_t* p = r.at(x, y);
            const uint32_t a = p[3];
            // Adding 127 before dividing rounds to the nearest value: c 200 at alpha 128 gives
            // 25727 / 255 = 100.
            auto pre = [a](uint32_t c) { return (c * a + 127) / 255; };
            // ARGB32 is a native-endian 32-bit word with alpha in the top byte, so whole words are
            // written and byte order needs no care. Rows are found by stride, which cairo chooses.
            reinterpret_cast<uint32_t*>(data + size_t(y) * stride)[x] = a << 24 | pre(p[0]) << 16 | pre(p[1]) << 8 | pre(p[2]);
        }
    // Cairo must be told that the pixels were changed behind its back before it reads the surface
    // again.
    cairo_surface_mark_dirty(s);
    std::vector<uint8_t> bytes;
    cairo_surface_write_to_png_stream(
        s,
        [](void* out, const unsigned char* chunk, unsigned int length) {
            // Cairo hands over the file in pieces, so each chunk is appended to the vector passed
            // as the closure.
            auto* v = static_cast<std::vector<uint8_t>*>(out);
            v->insert(v->end(), chunk, chunk + length);
            return CAIRO_STATUS_SUCCESS;
        },
        &bytes);
    cairo_surface_destroy(s);
    return bytes;
}

struct Candidate {
    std::string name;
    host::PngEncoding encoding;
};

// Fields are row filters, deflate level and strategy. The entry equal to host::kPngEncoding in all
// three is marked as chosen in the table; if none matches, no row is marked.
const Candidate kCandidates[] = {
    {"none, level 1", {PNG_FILTER_NONE, 1, Z_DEFAULT_STRATEGY}},
    {"none, level 3", {PNG_FILTER_NONE, 3, Z_DEFAULT_STRATEGY}},
    {"none, level 1, RLE", {PNG_FILTER_NONE, 1, Z_RLE}},
    {"sub, level 3", {PNG_FILTER_SUB, 3, Z_DEFAULT_STRATEGY}},
    {"up, level 1", {PNG_FILTER_UP, 1, Z_DEFAULT_STRATEGY}},
    {"up, level 3", {PNG_FILTER_UP, 3, Z_DEFAULT_STRATEGY}},
    {"up, level 6", {PNG_FILTER_UP, 6, Z_DEFAULT_STRATEGY}},
    {"paeth, level 3", {PNG_FILTER_PAETH, 3, Z_DEFAULT_STRATEGY}},
    {"all five per row, level 6", {PNG_ALL_FILTERS, 6, Z_DEFAULT_STRATEGY}},
    {"all five per row, level 9", {PNG_ALL_FILTERS, 9, Z_DEFAULT_STRATEGY}},
};

// The process id keeps two benchmarks running at once from writing to the same file.
std::string temp_path(const std::string& name) {
    return (std::filesystem::temp_directory_path() / ("qel-bench-" + std::to_string(getpid()) + "-" + name)).string();
}

}  // namespace

EncoderFigures measure_encoders(const std::string& module_dir, const std::string& gauge_host,
                                const std::string& baseline_host, int runs) {
    EncoderFigures out;
    const std::pair<const char*, std::initializer_list<std::pair<uint32_t, double>>> pictures[] = {
        {"Qel_RPM", {{390, 2300}}}, {"Qel_Oil", {{416, 635.67}, {418, 7200}, {425, 720}}}};

    Table png({"picture", "encoder", "bytes", "ms", "time vs zlib 1", "bytes vs zlib 1"});
    for (const auto& [name, tokens] : pictures) {
        Gauge g = started(module_path(module_dir, name), tokens);
        host::FrameRenderer renderer(g.pictures());
        renderer.draw(g.module->services().last_plot());
        const Raster raster = renderer.to_raster();
        size_t zlib_bytes = 0;
        // The size is set inside the timed job, so it is known only once fastest_seconds has
        // returned; the ratios below divide by it.
        const double zlib_time = fastest_seconds(runs, [&] { zlib_bytes = zlib_level_1(raster).size(); });
        // Both ratios are against the zlib reference: 3 ms beside its 2 ms shows as 1.50.
        auto row = [&](const std::string& encoder, size_t bytes, double time) {
            png.add({name, encoder, std::to_string(bytes), millis(time), fixed(time / zlib_time, 2),
                     fixed(double(bytes) / zlib_bytes, 2)});
        };
        row("zlib level 1, no filter (reference, no PNG around it)", zlib_bytes, zlib_time);
        size_t bytes = 0;
        // The size comes from a separate call, since function arguments have no fixed evaluation
        // order and bytes might be read before the timed runs set it.
        row("cairo's writer (before)", cairo_png(raster).size(), fastest_seconds(runs, [&] { bytes = cairo_png(raster).size(); }));
        for (const Candidate& c : kCandidates) {
            const bool chosen = c.encoding.filters == host::kPngEncoding.filters && c.encoding.level == host::kPngEncoding.level &&
                                c.encoding.strategy == host::kPngEncoding.strategy;
            // Timed in a statement of its own, so bytes already holds this encoder's size when row
            // reads it.
            const double time = fastest_seconds(runs, [&] { bytes = host::encode_png(raster, c.encoding).size(); });
            row("libpng " + c.name + (chosen ? " (chosen)" : ""), bytes, time);
        }
        if (std::string(name) != "Qel_RPM") continue;
        // One render from the plotted list to PNG bytes: a fresh renderer, as `render` draws.
        const double render_time = fastest_seconds(runs, [&] {
            host::FrameRenderer fresh(g.pictures());
            fresh.draw(g.module->services().last_plot());
            bytes = host::encode_png(fresh.to_raster()).size();
        });
        row("render + encode_png (draw, straight RGBA, chosen encoder)", bytes, render_time);
        // Nothing is encoded here, so the size is given as 0 and its ratio comes out as zero too.
        row("render alone (draw, straight RGBA)", 0, fastest_seconds(runs, [&] {
                host::FrameRenderer fresh(g.pictures());
                fresh.draw(g.module->services().last_plot());
                bytes = fresh.to_raster().rgba.size();
            }));
        // 30 ms for the render against 20 ms for zlib gives 1.5, within the limit of 2.0.
        out.targets.push_back({"one render of Qel_RPM to PNG / zlib level-1 no-filter encode of its pixels",
                               render_time / zlib_time, kRenderToPngZlibRatioLimit});
    }
    out.tables.push_back(std::move(png));

    // An animated PNG's frames are changed boxes: deflate levels and the up filter on a
    // 3-second tachometer sweep, written whole.
    {
        Gauge g = started(module_path(module_dir, "Qel_RPM"), {{390, 0}});
        host::FrameRenderer renderer(g.pictures());
        // All frames are drawn and kept before the timing starts, so the figures cover encoding
        // and file writing but not drawing.
        std::vector<Raster> frames;
        const int moving = 3 * host::kUpdatesPerSecond;
        for (int i = 0; i <= moving + 4; ++i) {
            // The token climbs evenly to 6000 at i == moving, with 3000 at the halfway point; the
            // min then holds it there for the last four updates.
            g.module->services().set_token(390, 6000.0 * std::min(i, moving) / moving);
            g.module->update();
            g.module->draw();
            renderer.draw(g.module->services().last_plot());
            frames.push_back(renderer.to_raster());
        }
        Table apng({"animated PNG, 3 s tachometer sweep", "filter", "level", "bytes", "ms"});
        const std::string path = temp_path("levels.png");
        for (int filter : {host::kPngFilterNone, host::kPngFilterUp})
            for (int level : {1, 3, 6, 9}) {
                // Writing a whole animation is slow, so a third of the runs is used, but at least
                // one: 9 runs become 3, and 2 become 1.
                const double time = fastest_seconds(std::max(1, runs / 3), [&] {
                    auto w = host::open_animated_png(path, host::kUpdatesPerSecond, {filter, level});
                    for (const Raster& f : frames) w->add_frame(f);
                    // The writer is finished inside the timed job, so its closing work counts and
                    // the file is complete when its size is read below.
                    w->finish();
                });
                const bool chosen = filter == host::kApngEncoding.filter && level == host::kApngEncoding.level;
                apng.add({std::to_string(frames.size()) + " frames" + (chosen ? " (chosen)" : ""),
                          filter == host::kPngFilterUp ? "up" : "none", std::to_string(level),
                          std::to_string(std::filesystem::file_size(path)), millis(time)});
            }
        std::filesystem::remove(path);
        out.tables.push_back(std::move(apng));
    }

    if (!baseline_host.empty()) {
        Table sweeps({"3-second Qel_RPM sweep", "baseline ms", "now ms", "speed-up", "baseline bytes", "now bytes"});
        for (const char* extension : {"gif", "png"}) {
            const std::string file = temp_path(std::string("sweep.") + extension);
            // Inside this lambda host is the program's path, not the namespace. Both programs get
            // identical arguments, so the baseline must accept the same sweep command line.
            auto timed = [&](const std::string& host) {
                const std::vector<std::string> argv = {host, "sweep", module_path(module_dir, "Qel_RPM"), "--token", "390",
                                                       "--from", "0", "--to", "6000", "--seconds", "3", "-o", file};
                time_command(argv, file);  // warm the page cache
                double best = 1e30;
                // At least three timed runs: 6 runs still give 3, while 12 give 4.
                for (int i = 0; i < std::max(3, runs / 3); ++i) best = std::min(best, time_command(argv, file));
                return std::pair<double, uintmax_t>{best, std::filesystem::file_size(file)};
            };
            // Both programs write to the same file; timed reads the size before it returns, so the
            // second program cannot disturb the first one's figure.
            const auto [old_time, old_bytes] = timed(baseline_host);
            const auto [new_time, new_bytes] = timed(gauge_host);
            std::filesystem::remove(file);
            const std::string format = std::string(extension) == "gif" ? "GIF" : "APNG";
            sweeps.add({format, millis(old_time), millis(new_time), fixed(old_time / new_time, 1), std::to_string(old_bytes),
                        std::to_string(new_bytes)});
            // Old time over new, so larger is better and the last field makes the limit a minimum:
            // 900 ms against 250 ms gives 3.6, which passes 3.0.
            out.targets.push_back({"3-second sweep to " + format + ": baseline time / now", old_time / new_time,
                                   kSweepSpeedUpLimit, true});
        }
        out.tables.push_back(std::move(sweeps));
    }
    return out;
}

}  // namespace qel::bench
