#include "host/draw/animation.h"

#include <gif_lib.h>
#include <libimagequant.h>
#include <zlib.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "host/format/host_error.h"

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

// ---- numbered PNG frames ---------------------------------------------------------------

class PngFrames : public AnimationWriter {
public:
    explicit PngFrames(std::string dir) : dir_(std::move(dir)) {
        std::error_code error;
        std::filesystem::create_directories(dir_, error);
        if (error) throw HostError("cannot create frame folder '" + dir_ + "': " + error.message());
    }
    void add_frame(const Raster& frame) override {
        char name[32];
        std::snprintf(name, sizeof name, "frame_%04d.png", count_++);
        write_png(frame, (std::filesystem::path(dir_) / name).string());
    }
    int finish() override { return count_; }

private:
    std::string dir_;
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

class AnimatedPng : public AnimationWriter {
public:
    AnimatedPng(std::string path, int fps) : path_(std::move(path)), fps_(fps), out_(path_, std::ios::binary) {
        if (!out_) throw HostError("cannot write animated PNG '" + path_ + "'");
        static const uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
        out_.write(reinterpret_cast<const char*>(signature), sizeof signature);
    }

    void add_frame(const Raster& frame) override {
        if (count_ == 0) {
            first_ = Raster{frame.width, frame.height, {}};
            std::vector<uint8_t> ihdr;
            put_be32(ihdr, uint32_t(frame.width));
            put_be32(ihdr, uint32_t(frame.height));
            ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, filter 0, no interlace
            chunk("IHDR", ihdr);
            actl_offset_ = out_.tellp();
            chunk("acTL", actl(0));  // the frame count is filled in by finish()
        }
        require_size(first_, frame, path_, count_);
        std::vector<uint8_t> fctl;
        put_be32(fctl, sequence_++);
        put_be32(fctl, uint32_t(frame.width));
        put_be32(fctl, uint32_t(frame.height));
        put_be32(fctl, 0);
        put_be32(fctl, 0);
        put_be16(fctl, 1);               // delay 1/fps seconds
        put_be16(fctl, uint16_t(fps_));
        fctl.push_back(0);               // dispose: none (the next frame replaces it whole)
        fctl.push_back(0);               // blend: source, so transparency is the frame's own
        chunk("fcTL", fctl);
        std::vector<uint8_t> data = compress_rows(frame);
        if (count_ == 0) {
            chunk("IDAT", data);
        } else {
            std::vector<uint8_t> fdat;
            put_be32(fdat, sequence_++);
            fdat.insert(fdat.end(), data.begin(), data.end());
            chunk("fdAT", fdat);
        }
        ++count_;
    }

    int finish() override {
        if (count_ == 0) throw HostError(path_ + ": an animation needs at least one frame");
        chunk("IEND", {});
        out_.seekp(actl_offset_);
        chunk("acTL", actl(uint32_t(count_)));
        out_.close();
        if (!out_) throw HostError("cannot write animated PNG '" + path_ + "'");
        return count_;
    }

private:
    static std::vector<uint8_t> actl(uint32_t frames) {
        std::vector<uint8_t> body;
        put_be32(body, frames);
        put_be32(body, 0);  // loop forever
        return body;
    }

    std::vector<uint8_t> compress_rows(const Raster& frame) {
        const size_t row = size_t(frame.width) * 4;
        std::vector<uint8_t> raw;
        raw.reserve((row + 1) * size_t(frame.height));
        for (int y = 0; y < frame.height; ++y) {
            raw.push_back(0);  // filter: none
            raw.insert(raw.end(), frame.rgba.begin() + long(row * size_t(y)), frame.rgba.begin() + long(row * size_t(y + 1)));
        }
        uLongf size = compressBound(uLong(raw.size()));
        std::vector<uint8_t> packed(size);
        if (compress2(packed.data(), &size, raw.data(), uLong(raw.size()), 9) != Z_OK)
            throw HostError(path_ + ": zlib could not compress frame " + std::to_string(count_));
        packed.resize(size);
        return packed;
    }

    void chunk(const char* type, const std::vector<uint8_t>& body) {
        std::vector<uint8_t> bytes;
        put_be32(bytes, uint32_t(body.size()));
        bytes.insert(bytes.end(), type, type + 4);
        bytes.insert(bytes.end(), body.begin(), body.end());
        put_be32(bytes, uint32_t(crc32(0, bytes.data() + 4, uInt(bytes.size() - 4))));
        out_.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    std::string path_;
    int fps_;
    std::ofstream out_;
    std::streampos actl_offset_ = 0;
    Raster first_;
    uint32_t sequence_ = 0;
    int count_ = 0;
};

// ---- GIF -------------------------------------------------------------------------------

class Gif : public AnimationWriter {
public:
    Gif(std::string path, int fps) : path_(std::move(path)), fps_(fps) {
        // Opened here rather than by libgif, which would create the file readable by its owner only.
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (fd < 0) throw HostError("cannot write GIF '" + path_ + "': " + std::strerror(errno));
        int error = 0;
        gif_ = EGifOpenFileHandle(fd, &error);
        if (!gif_) {
            ::close(fd);
            throw HostError("cannot write GIF '" + path_ + "': " + GifErrorString(error));
        }
        EGifSetGifVersion(gif_, true);
    }
    ~Gif() override {
        if (gif_) EGifCloseFile(gif_, nullptr);
    }

    void add_frame(const Raster& frame) override {
        if (count_ == 0) {
            first_ = Raster{frame.width, frame.height, {}};
            check(EGifPutScreenDesc(gif_, frame.width, frame.height, 8, 0, nullptr), "screen descriptor");
            static const GifByteType loop_name[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
            static const GifByteType loop_forever[] = {1, 0, 0};
            check(EGifPutExtensionLeader(gif_, APPLICATION_EXT_FUNC_CODE), "loop extension");
            check(EGifPutExtensionBlock(gif_, sizeof loop_name, loop_name), "loop extension");
            check(EGifPutExtensionBlock(gif_, sizeof loop_forever, loop_forever), "loop extension");
            check(EGifPutExtensionTrailer(gif_), "loop extension");
        }
        require_size(first_, frame, path_, count_);

        std::vector<uint8_t> indices;
        std::vector<GifColorType> colours;
        int transparent = quantize(frame, indices, colours);

        // Centisecond delays that add up to the true time of the frames so far.
        const int delay = int(std::lround((count_ + 1) * 100.0 / fps_) - std::lround(count_ * 100.0 / fps_));
        GraphicsControlBlock control{};
        control.DisposalMode = DISPOSE_BACKGROUND;  // clear, so transparent parts stay transparent
        control.DelayTime = delay;
        control.TransparentColor = transparent;
        GifByteType extension[4];
        EGifGCBToExtension(&control, extension);
        check(EGifPutExtension(gif_, GRAPHICS_EXT_FUNC_CODE, 4, extension), "graphics control");

        ColorMapObject* map = GifMakeMapObject(256, colours.data());
        if (!map) throw HostError(path_ + ": out of memory for a colour map");
        const int put = EGifPutImageDesc(gif_, 0, 0, frame.width, frame.height, false, map);
        GifFreeMapObject(map);
        check(put, "image descriptor");
        for (int y = 0; y < frame.height; ++y)
            check(EGifPutLine(gif_, indices.data() + size_t(y) * frame.width, frame.width), "pixels");
        ++count_;
    }

    int finish() override {
        if (count_ == 0) throw HostError(path_ + ": an animation needs at least one frame");
        int error = 0;
        GifFileType* gif = gif_;
        gif_ = nullptr;
        if (EGifCloseFile(gif, &error) != GIF_OK) throw HostError("cannot finish GIF '" + path_ + "': " + GifErrorString(error));
        return count_;
    }

private:
    void check(int result, const char* what) {
        if (result != GIF_OK)
            throw HostError("cannot write GIF '" + path_ + "' (" + what + ", frame " + std::to_string(count_) +
                            "): " + GifErrorString(gif_->Error));
    }

    // 256 colours by libimagequant; returns the one index that stands for transparency,
    // or -1 when the frame has no transparent pixel.
    int quantize(const Raster& frame, std::vector<uint8_t>& indices, std::vector<GifColorType>& colours) {
        liq_attr* attr = liq_attr_create();
        liq_set_speed(attr, 5);
        liq_image* image = liq_image_create_rgba(attr, frame.rgba.data(), frame.width, frame.height, 0);
        liq_result* result = nullptr;
        if (!image || liq_image_quantize(image, attr, &result) != LIQ_OK) {
            if (image) liq_image_destroy(image);
            liq_attr_destroy(attr);
            throw HostError(path_ + ": libimagequant could not reduce frame " + std::to_string(count_) + " to 256 colours");
        }
        liq_set_dithering_level(result, 0.5f);
        indices.assign(size_t(frame.width) * frame.height, 0);
        liq_write_remapped_image(result, image, indices.data(), indices.size());
        const liq_palette* palette = liq_get_palette(result);
        colours.assign(256, GifColorType{0, 0, 0});
        int transparent = -1;
        for (unsigned i = 0; i < palette->count; ++i) {
            colours[i] = GifColorType{palette->entries[i].r, palette->entries[i].g, palette->entries[i].b};
            if (palette->entries[i].a < 128 && transparent < 0) transparent = int(i);
        }
        if (transparent >= 0)
            for (uint8_t& index : indices)
                if (palette->entries[index].a < 128) index = uint8_t(transparent);
        liq_result_destroy(result);
        liq_image_destroy(image);
        liq_attr_destroy(attr);
        return transparent;
    }

    std::string path_;
    int fps_;
    GifFileType* gif_ = nullptr;
    Raster first_;
    int count_ = 0;
};

}  // namespace

AnimationFormat animation_format_for(const std::string& path) {
    if (ends_with(path, "/") || std::filesystem::is_directory(path)) return AnimationFormat::png_frames;
    if (ends_with(path, ".gif")) return AnimationFormat::gif;
    if (ends_with(path, ".png")) return AnimationFormat::apng;
    throw HostError("cannot tell the animation format of '" + path +
                    "': name a .gif or .png file, or a folder ending in / for numbered PNG frames");
}

std::unique_ptr<AnimationWriter> open_animation(const std::string& path, int frames_per_second) {
    switch (animation_format_for(path)) {
    case AnimationFormat::gif: return std::make_unique<Gif>(path, frames_per_second);
    case AnimationFormat::apng: return std::make_unique<AnimatedPng>(path, frames_per_second);
    default: return std::make_unique<PngFrames>(path);
    }
}

}  // namespace qel::host
