#include "host/draw/animation.h"

#include <gif_lib.h>
#include <libimagequant.h>
#include <zlib.h>

#include <dlfcn.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "host/base/host_error.h"
#include "host/draw/pixel_region.h"
#include "host/output/output_file.h"

namespace qel::host {
namespace {

bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

void require_size(const Raster& first, const Raster& frame, const std::string& path, int index) {
    if (frame.width != first.width || frame.height != first.height)
        throw HostError(path + ": frame " + std::to_string(index) + " is " + std::to_string(frame.width) + " x " +
                        std::to_string(frame.height) + ", but the animation is " + std::to_string(first.width) + " x " +
                        std::to_string(first.height));
}

// The smallest box holding every pixel that differs between two frames of one size.
PixelBox changed_box(const Raster& before, const Raster& after) {
    PixelBox box{after.width, after.height, 0, 0};
    const size_t row_bytes = size_t(after.width) * 4;
    for (int y = 0; y < after.height; ++y) {
        const uint8_t* a = before.rgba.data() + size_t(y) * row_bytes;
        const uint8_t* b = after.rgba.data() + size_t(y) * row_bytes;
        if (std::memcmp(a, b, row_bytes) == 0) continue;
        int left = 0, right = after.width;
        while (std::memcmp(a + size_t(left) * 4, b + size_t(left) * 4, 4) == 0) ++left;
        while (std::memcmp(a + size_t(right - 1) * 4, b + size_t(right - 1) * 4, 4) == 0) --right;
        box = {std::min(box.left, left), std::min(box.top, y), std::max(box.right, right), y + 1};
    }
    return box.empty() ? PixelBox{} : box;
}

// ---- numbered PNG frames ---------------------------------------------------------------

class PngFrames : public AnimationWriter {
public:
    explicit PngFrames(const std::string& dir) : folder_(dir, is_frame_name) {}
    void add_frame(const Raster& frame) override {
        OutputFile file = folder_.file(frame_name(count_++));
        file.write(encode_png(frame));
        file.commit();
    }
    int finish() override {
        if (count_ == 0) throw HostError(folder_.path() + ": an animation needs at least one frame");
        folder_.commit();
        return count_;
    }

    static std::string frame_name(int index) {
        char name[32];
        std::snprintf(name, sizeof name, "frame_%04d.png", index);
        return name;
    }
    // The names this writer gives: frame_ and four or more digits, .png.
    static bool is_frame_name(const std::string& name) {
        const std::string head = "frame_", tail = ".png";
        if (name.size() < head.size() + 4 + tail.size() || name.compare(0, head.size(), head) != 0 || !ends_with(name, tail))
            return false;
        for (size_t i = head.size(); i < name.size() - tail.size(); ++i)
            if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
        return true;
    }

private:
    OutputFolder folder_;
    int count_ = 0;
};

// ---- animated PNG ----------------------------------------------------------------------

void put_be32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift : {24, 16, 8, 0}) out.push_back(uint8_t(v >> shift));
}
void put_be16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

// Each frame after the first holds only the box that changed since the frame before,
// replacing that box's pixels (blend "source"): a pixel that turns transparent is written
// transparent like any other, so nothing needs clearing. A frame where nothing changed
// adds its time to the frame before, which is written only when the next one is known.
class AnimatedPng : public AnimationWriter {
public:
    AnimatedPng(const std::string& path, int fps, const ApngEncoding& encoding)
        : path_(path), fps_(fps), encoding_(encoding), out_(path) {
        static const uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
        out_.write(signature, sizeof signature);
    }

    void add_frame(const Raster& frame) override {
        if (count_ == 0) {
            std::vector<uint8_t> ihdr;
            put_be32(ihdr, uint32_t(frame.width));
            put_be32(ihdr, uint32_t(frame.height));
            ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, filter 0, no interlace
            chunk("IHDR", ihdr);
            actl_offset_ = out_.size();
            chunk("acTL", actl(0));  // the frame count is filled in by finish()
            pending_ = {PixelBox{0, 0, frame.width, frame.height}, compress_rows(frame, {0, 0, frame.width, frame.height}), 1};
            shown_ = frame;
            ++count_;
            return;
        }
        require_size(shown_, frame, path_, count_);
        const PixelBox box = changed_box(shown_, frame);
        if (box.empty()) {
            ++pending_.frames;
        } else {
            write_pending();
            pending_ = {box, compress_rows(frame, box), 1};
            shown_ = frame;
        }
        ++count_;
    }

    int finish() override {
        if (count_ == 0) throw HostError(path_ + ": an animation needs at least one frame");
        write_pending();
        chunk("IEND", {});
        const std::vector<uint8_t> counted = chunk_bytes("acTL", actl(uint32_t(written_)));
        out_.overwrite(actl_offset_, counted.data(), counted.size());
        out_.commit();
        return count_;
    }

private:
    struct Pending {
        PixelBox box;
        std::vector<uint8_t> data;  // deflated rows of the box
        int frames = 0;             // how many frames' time it stands for
    };

    void write_pending() {
        std::vector<uint8_t> fctl;
        put_be32(fctl, sequence_++);
        put_be32(fctl, uint32_t(pending_.box.width()));
        put_be32(fctl, uint32_t(pending_.box.height()));
        put_be32(fctl, uint32_t(pending_.box.left));
        put_be32(fctl, uint32_t(pending_.box.top));
        put_be16(fctl, uint16_t(pending_.frames));  // delay frames / fps seconds
        put_be16(fctl, uint16_t(fps_));
        fctl.push_back(0);  // dispose: none, the next frame draws over this one
        fctl.push_back(0);  // blend: source, the box's pixels replaced, transparency included
        chunk("fcTL", fctl);
        if (written_ == 0) {
            chunk("IDAT", pending_.data);
        } else {
            std::vector<uint8_t> fdat;
            put_be32(fdat, sequence_++);
            fdat.insert(fdat.end(), pending_.data.begin(), pending_.data.end());
            chunk("fdAT", fdat);
        }
        ++written_;
    }

    static std::vector<uint8_t> actl(uint32_t frames) {
        std::vector<uint8_t> body;
        put_be32(body, frames);
        put_be32(body, 0);  // loop forever
        return body;
    }

    std::vector<uint8_t> compress_rows(const Raster& frame, const PixelBox& box) {
        const size_t row = size_t(box.width()) * 4;
        std::vector<uint8_t> raw;
        raw.reserve((row + 1) * size_t(box.height()));
        for (int y = box.top; y < box.bottom; ++y) {
            const uint8_t* pixels = frame.at(box.left, y);
            raw.push_back(uint8_t(encoding_.filter));
            if (encoding_.filter == kPngFilterUp && y > box.top) {
                const uint8_t* above = frame.at(box.left, y - 1);
                for (size_t i = 0; i < row; ++i) raw.push_back(uint8_t(pixels[i] - above[i]));
            } else {  // none, or "up" on the first row, where the row above counts as zero
                raw.insert(raw.end(), pixels, pixels + row);
            }
        }
        uLongf size = compressBound(uLong(raw.size()));
        std::vector<uint8_t> packed(size);
        if (compress2(packed.data(), &size, raw.data(), uLong(raw.size()), encoding_.level) != Z_OK)
            throw HostError(path_ + ": zlib could not compress frame " + std::to_string(count_));
        packed.resize(size);
        return packed;
    }

    void chunk(const char* type, const std::vector<uint8_t>& body) { out_.write(chunk_bytes(type, body)); }
    static std::vector<uint8_t> chunk_bytes(const char* type, const std::vector<uint8_t>& body) {
        std::vector<uint8_t> bytes;
        put_be32(bytes, uint32_t(body.size()));
        bytes.insert(bytes.end(), type, type + 4);
        bytes.insert(bytes.end(), body.begin(), body.end());
        put_be32(bytes, uint32_t(crc32(0, bytes.data() + 4, uInt(bytes.size() - 4))));
        return bytes;
    }

    std::string path_;
    int fps_;
    ApngEncoding encoding_;
    OutputFile out_;
    uint64_t actl_offset_ = 0;
    Raster shown_;  // the last frame that was not the same as the one before it
    Pending pending_;
    uint32_t sequence_ = 0;
    int count_ = 0;    // frames added
    int written_ = 0;  // frames in the file
};

// ---- GIF -------------------------------------------------------------------------------

// Each frame after the first holds only the box that changed, quantised on its own (256
// colours by libimagequant, pixels under half opacity transparent), and leaves what it
// does not change in place (disposal "none"); within the box, pixels that did not change
// are written as the transparent index too, so they keep what is shown. GIF cannot turn a
// shown pixel transparent by drawing over it: a transparent index keeps what is beneath.
// So each frame is held back until the next is known; when the next one clears pixels
// that this one leaves opaque, this frame's box grows to cover them and its disposal
// becomes "restore to background" (a clear canvas), and the next frame repaints that
// whole box. A frame where nothing changed adds its time to the one before.
// libimagequant spreads its work over OpenMP threads. On a box of a few thousand pixels,
// starting and waiting for them costs many times what they save, and far more on a busy
// machine (a 3-second sweep: 0.13 s of work on one thread, 1.4 s with a thread per core
// spinning). The thread count is the OpenMP runtime's, which libimagequant loads; it is
// looked up rather than linked so that a libimagequant built without OpenMP works too.
void quantise_on_this_thread_only() {
    using SetThreadCount = void (*)(int);
    static const auto set_thread_count = reinterpret_cast<SetThreadCount>(dlsym(RTLD_DEFAULT, "omp_set_num_threads"));
    if (set_thread_count) set_thread_count(1);
}

class Gif : public AnimationWriter {
public:
    Gif(const std::string& path, int fps) : path_(path), fps_(fps), out_(path) {
        quantise_on_this_thread_only();
        // libgif writes through put_bytes, so every write is checked by OutputFile.
        int error = 0;
        gif_ = EGifOpen(this, put_bytes, &error);
        if (!gif_) throw HostError(path_ + ": cannot start the GIF: " + GifErrorString(error));
        EGifSetGifVersion(gif_, true);
    }
    ~Gif() override {
        if (gif_) {
            write_error_ = "abandoned";  // no more bytes: the unfinished file is removed by out_
            EGifCloseFile(gif_, nullptr);
        }
    }

    void add_frame(const Raster& frame) override {
        if (count_ == 0) {
            check(EGifPutScreenDesc(gif_, frame.width, frame.height, 8, 0, nullptr), "screen descriptor");
            static const GifByteType loop_name[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
            static const GifByteType loop_forever[] = {1, 0, 0};
            check(EGifPutExtensionLeader(gif_, APPLICATION_EXT_FUNC_CODE), "loop extension");
            check(EGifPutExtensionBlock(gif_, sizeof loop_name, loop_name), "loop extension");
            check(EGifPutExtensionBlock(gif_, sizeof loop_forever, loop_forever), "loop extension");
            check(EGifPutExtensionTrailer(gif_), "loop extension");
            pending_ = {PixelBox{0, 0, frame.width, frame.height}, false, false, delay(0)};
            shown_ = frame;
            ++count_;
            return;
        }
        require_size(shown_, frame, path_, count_);
        const PixelBox changed = changed_box(shown_, frame);
        if (changed.empty()) {
            pending_.delay += delay(count_++);
            return;
        }
        // Pixels this frame clears that the pending one leaves opaque.
        PixelBox cleared{};
        for (int y = changed.top; y < changed.bottom; ++y)
            for (int x = changed.left; x < changed.right; ++x)
                if (opaque(shown_.at(x, y)) && !opaque(frame.at(x, y))) cleared = cleared.unite({x, y, x + 1, y + 1});
        PixelBox box = changed;
        bool repaint = false;
        if (!cleared.empty()) {
            pending_.box = pending_.box.unite(cleared);
            pending_.dispose_to_background = true;
            box = box.unite(pending_.box);  // cleared after the pending frame: paint it all again
            repaint = true;
        }
        write_pending(shown_);
        before_ = std::move(shown_);
        shown_ = frame;
        pending_ = {box, repaint, false, delay(count_++)};
    }

    int finish() override {
        if (count_ == 0) throw HostError(path_ + ": an animation needs at least one frame");
        write_pending(shown_);
        int error = 0;
        GifFileType* gif = gif_;
        gif_ = nullptr;
        if (EGifCloseFile(gif, &error) != GIF_OK) throw_write_error("end", error);
        out_.commit();
        return count_;
    }

private:
    // A frame decided on but not yet written: its box, whether every pixel of it is
    // painted (after a frame disposed to background, or the first frame) or unchanged
    // ones keep what is shown, its disposal, and its time in centiseconds.
    struct Pending {
        PixelBox box;
        bool paint_all = true;
        bool dispose_to_background = false;
        int delay = 0;
    };

    static bool opaque(const uint8_t* rgba) { return rgba[3] >= 128; }

    // Centisecond delays that add up to the true time of the frames so far.
    int delay(int index) const {
        return int(std::lround((index + 1) * 100.0 / fps_) - std::lround(index * 100.0 / fps_));
    }

    // Writes the pending frame, which shows `frame`; before_ is what was shown under it.
    void write_pending(const Raster& frame) {
        const PixelBox& box = pending_.box;
        const bool paint_all = pending_.paint_all || written_ == 0;
        std::vector<uint8_t> indices;
        std::vector<GifColorType> colours;
        quantize(frame, box, indices, colours);
        if (!paint_all)
            for (int y = box.top; y < box.bottom; ++y)
                for (int x = box.left; x < box.right; ++x)
                    if (std::memcmp(frame.at(x, y), before_.at(x, y), 4) == 0)
                        indices[size_t(y - box.top) * box.width() + (x - box.left)] = kTransparent;

        GraphicsControlBlock control{};
        control.DisposalMode = pending_.dispose_to_background ? DISPOSE_BACKGROUND : DISPOSE_DO_NOT;
        control.DelayTime = pending_.delay;
        control.TransparentColor = kTransparent;
        GifByteType extension[4];
        EGifGCBToExtension(&control, extension);
        check(EGifPutExtension(gif_, GRAPHICS_EXT_FUNC_CODE, 4, extension), "graphics control");

        ColorMapObject* map = GifMakeMapObject(256, colours.data());
        if (!map) throw HostError(path_ + ": out of memory for a colour map");
        const int put = EGifPutImageDesc(gif_, box.left, box.top, box.width(), box.height(), false, map);
        GifFreeMapObject(map);
        check(put, "image descriptor");
        for (int y = 0; y < box.height(); ++y)
            check(EGifPutLine(gif_, indices.data() + size_t(y) * box.width(), box.width()), "pixels");
        ++written_;
    }

    static int put_bytes(GifFileType* gif, const GifByteType* bytes, int size) {
        auto* self = static_cast<Gif*>(gif->UserData);
        if (!self->write_error_.empty()) return 0;
        try {
            self->out_.write(bytes, size_t(size));
        } catch (const HostError& e) {  // not through libgif's C frames: kept and thrown by check()
            self->write_error_ = e.what();
            return 0;
        }
        return size;
    }

    void check(int result, const char* what) {
        if (result != GIF_OK) throw_write_error(what, gif_->Error);
    }
    [[noreturn]] void throw_write_error(const char* what, int error) {
        if (!write_error_.empty()) throw HostError(write_error_);
        throw HostError(path_ + ": cannot write the GIF (" + std::string(what) + ", frame " + std::to_string(count_) +
                        "): " + GifErrorString(error));
    }

    // The box's pixels in at most 255 colours by libimagequant; index 255 stands for
    // transparency, and every pixel under half opacity gets it.
    void quantize(const Raster& frame, const PixelBox& box, std::vector<uint8_t>& indices,
                  std::vector<GifColorType>& colours) {
        std::vector<const unsigned char*> rows;
        for (int y = box.top; y < box.bottom; ++y) rows.push_back(frame.at(box.left, y));
        liq_attr* attr = liq_attr_create();
        liq_set_speed(attr, 6);
        liq_set_max_colors(attr, 255);
        liq_image* image = liq_image_create_rgba_rows(attr, const_cast<void**>(reinterpret_cast<const void* const*>(rows.data())),
                                                      box.width(), box.height(), 0);
        liq_result* result = nullptr;
        if (!image || liq_image_quantize(image, attr, &result) != LIQ_OK) {
            if (image) liq_image_destroy(image);
            liq_attr_destroy(attr);
            throw HostError(path_ + ": libimagequant could not reduce frame " + std::to_string(count_) + " to 256 colours");
        }
        liq_set_dithering_level(result, 0.5f);
        indices.assign(size_t(box.width()) * box.height(), 0);
        liq_write_remapped_image(result, image, indices.data(), indices.size());
        const liq_palette* palette = liq_get_palette(result);
        colours.assign(256, GifColorType{0, 0, 0});
        for (unsigned i = 0; i < palette->count; ++i)
            colours[i] = GifColorType{palette->entries[i].r, palette->entries[i].g, palette->entries[i].b};
        for (size_t i = 0; i < indices.size(); ++i) {
            const int y = int(i) / box.width(), x = int(i) % box.width();
            if (!opaque(frame.at(box.left + x, box.top + y))) indices[i] = kTransparent;
        }
        liq_result_destroy(result);
        liq_image_destroy(image);
        liq_attr_destroy(attr);
    }

    static constexpr uint8_t kTransparent = 255;

    std::string path_;
    int fps_;
    OutputFile out_;
    std::string write_error_;
    GifFileType* gif_ = nullptr;
    Raster shown_;   // the last frame that changed anything: what the pending frame shows
    Raster before_;  // the one shown before it
    Pending pending_;
    int count_ = 0;    // frames added
    int written_ = 0;  // frames in the file
};

}  // namespace

AnimationFormat animation_format_for(const std::string& path) {
    if (path == "-") return AnimationFormat::gif;  // a stream: GIF needs no count filled in at the end
    if (ends_with(path, "/") || std::filesystem::is_directory(path)) return AnimationFormat::png_frames;
    const std::string extension = lower_case_extension(path);
    if (extension == ".gif") return AnimationFormat::gif;
    if (extension == ".png" || extension == ".apng") return AnimationFormat::apng;
    throw HostError(path + ": cannot write " + (extension.empty() ? "a file without an extension" : "'" + extension + "' files") +
                    " as an animation: name a .gif or .png file, a folder ending in / for numbered PNG frames, or - for a GIF on standard output");
}

std::unique_ptr<AnimationWriter> open_animation(const std::string& path, int frames_per_second) {
    switch (animation_format_for(path)) {
    case AnimationFormat::gif: return std::make_unique<Gif>(path, frames_per_second);
    case AnimationFormat::apng: return std::make_unique<AnimatedPng>(path, frames_per_second, kApngEncoding);
    default: return std::make_unique<PngFrames>(path);
    }
}

const ApngEncoding kApngEncoding{kPngFilterNone, 6};

std::unique_ptr<AnimationWriter> open_animated_png(const std::string& path, int frames_per_second,
                                                  const ApngEncoding& encoding) {
    return std::make_unique<AnimatedPng>(path, frames_per_second, encoding);
}

}  // namespace qel::host
