#include "host/draw/animation.h"

#include <gif_lib.h>
#include <libimagequant.h>
#include <zlib.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "host/format/host_error.h"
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

class AnimatedPng : public AnimationWriter {
public:
    AnimatedPng(const std::string& path, int fps) : path_(path), fps_(fps), out_(path) {
        static const uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
        out_.write(signature, sizeof signature);
    }

    void add_frame(const Raster& frame) override {
        if (count_ == 0) {
            first_ = Raster{frame.width, frame.height, {}};
            std::vector<uint8_t> ihdr;
            put_be32(ihdr, uint32_t(frame.width));
            put_be32(ihdr, uint32_t(frame.height));
            ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, filter 0, no interlace
            chunk("IHDR", ihdr);
            actl_offset_ = out_.size();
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
        const std::vector<uint8_t> counted = chunk_bytes("acTL", actl(uint32_t(count_)));
        out_.overwrite(actl_offset_, counted.data(), counted.size());
        out_.commit();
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
    OutputFile out_;
    uint64_t actl_offset_ = 0;
    Raster first_;
    uint32_t sequence_ = 0;
    int count_ = 0;
};

// ---- GIF -------------------------------------------------------------------------------

class Gif : public AnimationWriter {
public:
    Gif(const std::string& path, int fps) : path_(path), fps_(fps), out_(path) {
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
        if (EGifCloseFile(gif, &error) != GIF_OK) throw_write_error("end", error);
        out_.commit();
        return count_;
    }

private:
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
    OutputFile out_;
    std::string write_error_;
    GifFileType* gif_ = nullptr;
    Raster first_;
    int count_ = 0;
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
    case AnimationFormat::apng: return std::make_unique<AnimatedPng>(path, frames_per_second);
    default: return std::make_unique<PngFrames>(path);
    }
}

}  // namespace qel::host
