/*
 * Decodes PNG, animated PNG and GIF files into RGBA pictures held in memory. Still pictures go
 * through libpng, while the animated PNG reader walks the chunks itself, so that it can check
 * them, and inflates each frame with zlib. The GIF reader leaves decoding to giflib and does the
 * compositing here. Both animation readers draw each frame onto one running canvas and store a
 * copy of it with the frame's delay. The tick function then spreads those copies over a fixed
 * clock, which lets animations with different frame timing be compared picture by picture.
 */
#include "picture_files.h"

#include <gif_lib.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "run_gauge_host.h"

namespace qel::test {
namespace {

// Each byte is widened before its shift, so a first byte of 0x80 or more does not run into the
// sign bit of an int. Bytes 00 00 01 2c give 300.
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

// A frame's rows, each with filter 0 (none) or 2 (up, the row above counting as zero
// for the first), to straight RGBA.
Picture inflate_frame(const std::vector<uint8_t>& packed, int width, int height) {
    // One filter byte precedes each row's pixels: a width of 2 makes rows of 9 bytes.
    const size_t row = size_t(width) * 4 + 1;
    std::vector<uint8_t> raw(row * height);
    // Goes in as the buffer's capacity and comes back as the number of bytes written. Too much
    // data makes uncompress fail; too little shows up as a size that differs from the buffer's.
    uLongf size = uLongf(raw.size());
    if (uncompress(raw.data(), &size, packed.data(), uLong(packed.size())) != Z_OK || size != raw.size())
        throw std::runtime_error("frame data does not inflate to " + std::to_string(raw.size()) + " bytes");
    Picture p{width, height, {}};
    for (int y = 0; y < height; ++y) {
        const uint8_t filter = raw[row * y];
        if (filter != 0 && filter != 2) throw std::runtime_error("row filter " + std::to_string(filter) + " (expected 0 or 2)");
        for (size_t i = 1; i < row; ++i) {
            // The row above is read from the decoded output, not from raw, because the up filter
            // adds to finished values. That output has no filter bytes, hence the stride of row -
            // 1 and the offset i - 1. The sum wraps at 256: 250 + 10 is stored as 4.
            const uint8_t above = filter == 2 && y > 0 ? p.rgba[(size_t(y) - 1) * (row - 1) + i - 1] : 0;
            p.rgba.push_back(uint8_t(raw[row * y + i] + above));
        }
    }
    return p;
}

// Puts `part` at (left, top) of `canvas`: replacing its pixels, or only where the part is
// not transparent.
void place(Picture& canvas, const Picture& part, int left, int top, bool over_transparent) {
    // The copy below indexes the canvas unchecked, so the whole part has to fit before a pixel is
    // written.
    if (left < 0 || top < 0 || left + part.width > canvas.width || top + part.height > canvas.height)
        throw std::runtime_error("a frame of " + std::to_string(part.width) + " x " + std::to_string(part.height) + " at " +
                                 std::to_string(left) + ", " + std::to_string(top) + " lies outside the canvas");
    for (int y = 0; y < part.height; ++y)
        for (int x = 0; x < part.width; ++x) {
            const uint8_t* from = part.at(x, y);
            // Skipping leaves what earlier frames drew. Pixels that are copied replace all four
            // channels; nothing is blended.
            if (over_transparent && from[3] == 0) continue;
            std::copy(from, from + 4, &canvas.rgba[(size_t(top + y) * canvas.width + left + x) * 4]);
        }
}

// Checks no bounds itself: the caller must have had the same box accepted by place() first.
void clear_box(Picture& canvas, int left, int top, int width, int height) {
    for (int y = top; y < top + height; ++y)
        std::fill_n(&canvas.rgba[(size_t(y) * canvas.width + left) * 4], size_t(width) * 4, uint8_t(0));
}

}  // namespace

Picture read_png(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) throw std::runtime_error(path + ": " + image.message);
    // Has to be set before the buffer is sized, since PNG_IMAGE_SIZE depends on the format. It
    // also makes libpng convert whatever the file stores to four 8-bit channels.
    image.format = PNG_FORMAT_RGBA;
    Picture p{int(image.width), int(image.height), std::vector<uint8_t>(PNG_IMAGE_SIZE(image))};
    if (!png_image_finish_read(&image, nullptr, p.rgba.data(), 0, nullptr)) throw std::runtime_error(path + ": " + image.message);
    return p;
}

Animation read_apng(const std::string& path) {
    const std::vector<uint8_t> b = read_file(path);
    static const uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (b.size() < 8 || !std::equal(signature, signature + 8, b.begin())) throw std::runtime_error(path + ": no PNG signature");
    Animation a;
    int width = 0, height = 0;
    // Frame controls and fdAT chunks share one count, while IDAT carries no number: fcTL 0, IDAT,
    // fcTL 1, fdAT 2, fcTL 3.
    uint32_t next_sequence = 0;
    std::vector<uint8_t> data;
    bool frame_open = false, ended = false;
    Picture canvas;
    struct {
        int width, height, left, top, dispose, blend;
    } frame{};
    // A frame's data may be split over several chunks, so it is decoded only once the next fcTL or
    // IEND shows that it is complete. With no frame open, as at the first fcTL, this does nothing.
    auto close_frame = [&] {
        if (!frame_open) return;
        if (canvas.rgba.empty()) canvas = Picture{width, height, std::vector<uint8_t>(size_t(width) * height * 4, 0)};
        // With blend "source" and dispose "none", a plain overwrite is the whole compositing step
        // and the canvas carries over unchanged to the next frame. Other values are refused
        // because they would need more than that.
        if (frame.blend != 0) throw std::runtime_error("blend " + std::to_string(frame.blend) + " (expected 0, source)");
        if (frame.dispose != 0) throw std::runtime_error("dispose " + std::to_string(frame.dispose) + " (expected 0, none)");
        place(canvas, inflate_frame(data, frame.width, frame.height), frame.left, frame.top, false);
        a.frames.push_back(canvas);
        data.clear();
        frame_open = false;
    };
    for (size_t at = 8; at < b.size() && !ended;) {
        // A chunk has 12 bytes besides its body: length, type and CRC, four each.
        if (at + 12 > b.size()) throw std::runtime_error("chunk header past the end");
        const uint32_t length = be32(&b[at]);
        const std::string type(b.begin() + long(at + 4), b.begin() + long(at + 8));
        if (at + 12 + length > b.size()) throw std::runtime_error(type + " chunk runs past the end");
        const uint8_t* body = &b[at + 8];
        // The CRC covers the type and the body but not the length field, so it starts at offset 4
        // and runs over length + 4 bytes.
        if (uint32_t(crc32(0, &b[at + 4], length + 4)) != be32(body + length)) throw std::runtime_error(type + " CRC is wrong");
        if (type == "IHDR") {
            width = int(be32(body));
            height = int(be32(body + 4));
        } else if (type == "acTL") {
            a.declared_frames = int(be32(body));
        } else if (type == "fcTL") {
            // Must come before the frame fields are overwritten below, because the pending data
            // still needs the previous frame's size and position.
            close_frame();
            if (be32(body) != next_sequence++) throw std::runtime_error("fcTL out of sequence");
            a.delays.push_back(double(be16(body + 20)) / be16(body + 22));
            frame = {int(be32(body + 4)), int(be32(body + 8)), int(be32(body + 12)), int(be32(body + 16)), body[24], body[25]};
            // The previous frame has just been stored, so an empty list here means this is the
            // first fcTL.
            if (a.frames.empty() && (frame.left != 0 || frame.top != 0 || frame.width != width || frame.height != height))
                throw std::runtime_error("the first frame does not cover the image");
            frame_open = true;
        } else if (type == "IDAT" || type == "fdAT") {
            if (type == "fdAT" && be32(body) != next_sequence++) throw std::runtime_error("fdAT out of sequence");
            // An fdAT body starts with its sequence number; dropping those four bytes leaves the
            // same kind of zlib data as in IDAT.
            const size_t skip = type == "fdAT" ? 4 : 0;
            data.insert(data.end(), body + skip, body + length);
        } else if (type == "IEND") {
            close_frame();
            ended = true;
        }
        at += 12 + length;
    }
    if (!ended) throw std::runtime_error(path + ": no IEND chunk");
    return a;
}

Animation read_gif(const std::string& path) {
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    if (!gif) throw std::runtime_error(path + ": " + GifErrorString(error));
    if (DGifSlurp(gif) != GIF_OK) {
        // Copied out before the close, which frees the structure that holds the error code.
        std::string message = GifErrorString(gif->Error);
        DGifCloseFile(gif, &error);
        throw std::runtime_error(path + ": " + message);
    }
    Animation a;
    a.declared_frames = gif->ImageCount;
    // As a browser shows it: the background is transparent, a transparent index keeps what
    // is beneath, and "restore to background" clears the frame's box before the next.
    Picture canvas{gif->SWidth, gif->SHeight, std::vector<uint8_t>(size_t(gif->SWidth) * gif->SHeight * 4, 0)};
    for (int i = 0; i < gif->ImageCount; ++i) {
        GraphicsControlBlock control{};
        // For a frame without a control extension, giflib fills in no delay, no disposal and a
        // transparent index of -1, which no pixel matches.
        DGifSavedExtensionToGCB(gif, i, &control);
        a.delays.push_back(control.DelayTime / 100.0);
        const SavedImage& image = gif->SavedImages[i];
        // A frame's own colour table takes precedence over the file's shared one.
        const ColorMapObject* map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
        Picture p{image.ImageDesc.Width, image.ImageDesc.Height, {}};
        for (int k = 0; k < p.width * p.height; ++k) {
            const int index = image.RasterBits[k];
            const GifColorType c = map->Colors[index];
            p.rgba.insert(p.rgba.end(), {c.Red, c.Green, c.Blue, uint8_t(index == control.TransparentColor ? 0 : 255)});
        }
        place(canvas, p, image.ImageDesc.Left, image.ImageDesc.Top, true);
        // Stored before disposal, which affects what the next frame is drawn on and not how this
        // one looks.
        a.frames.push_back(canvas);
        if (control.DisposalMode == DISPOSE_BACKGROUND)
            clear_box(canvas, image.ImageDesc.Left, image.ImageDesc.Top, p.width, p.height);
        else if (control.DisposalMode != DISPOSE_DO_NOT && control.DisposalMode != DISPOSAL_UNSPECIFIED)
            throw std::runtime_error("disposal " + std::to_string(control.DisposalMode) + " of frame " + std::to_string(i));
    }
    DGifCloseFile(gif, &error);
    return a;
}

std::vector<Picture> frames_at_ticks(const Animation& animation, int ticks_per_second, bool centiseconds) {
    std::vector<Picture> out;
    double start = 0;
    for (size_t i = 0; i < animation.frames.size(); ++i) {
        const double end = start + animation.delays[i];
        // Tick k starts at k / rate seconds (in whole centiseconds for a GIF).
        for (;;) {
            // The number of pictures so far is also the index of the next tick. It carries on
            // across frames, so a frame too short to contain a tick's start adds no picture.
            const double k = double(out.size());
            // At 18 ticks a second, tick 1 starts at 0.0556 s, or at 0.06 s when rounded to
            // centiseconds.
            const double at = centiseconds ? std::round(k * 100.0 / ticks_per_second) / 100.0 : k / ticks_per_second;
            // A tick that starts exactly at a frame's end belongs to the next frame. The tolerance
            // absorbs the rounding error of summed delays, which could otherwise show the old
            // frame for one tick too many.
            if (at >= end - 1e-9) break;
            out.push_back(animation.frames[i]);
        }
        start = end;
    }
    return out;
}

}  // namespace qel::test
