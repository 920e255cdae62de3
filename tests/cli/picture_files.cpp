#include "picture_files.h"

#include <gif_lib.h>
#include <png.h>
#include <zlib.h>

#include <stdexcept>

#include "run_gauge_host.h"

namespace qel::test {
namespace {

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

Picture inflate_frame(const std::vector<uint8_t>& packed, int width, int height) {
    const size_t row = size_t(width) * 4 + 1;
    std::vector<uint8_t> raw(row * height);
    uLongf size = uLongf(raw.size());
    if (uncompress(raw.data(), &size, packed.data(), uLong(packed.size())) != Z_OK || size != raw.size())
        throw std::runtime_error("frame data does not inflate to " + std::to_string(raw.size()) + " bytes");
    Picture p{width, height, {}};
    for (int y = 0; y < height; ++y) {
        if (raw[row * y] != 0) throw std::runtime_error("row filter " + std::to_string(raw[row * y]) + " (expected 0)");
        p.rgba.insert(p.rgba.end(), raw.begin() + long(row * y + 1), raw.begin() + long(row * (y + 1)));
    }
    return p;
}

}  // namespace

Picture read_png(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) throw std::runtime_error(path + ": " + image.message);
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
    uint32_t next_sequence = 0;
    std::vector<uint8_t> data;
    bool frame_open = false, ended = false;
    auto close_frame = [&] {
        if (frame_open) a.frames.push_back(inflate_frame(data, width, height));
        data.clear();
        frame_open = false;
    };
    for (size_t at = 8; at < b.size() && !ended;) {
        if (at + 12 > b.size()) throw std::runtime_error("chunk header past the end");
        const uint32_t length = be32(&b[at]);
        const std::string type(b.begin() + long(at + 4), b.begin() + long(at + 8));
        if (at + 12 + length > b.size()) throw std::runtime_error(type + " chunk runs past the end");
        const uint8_t* body = &b[at + 8];
        if (uint32_t(crc32(0, &b[at + 4], length + 4)) != be32(body + length)) throw std::runtime_error(type + " CRC is wrong");
        if (type == "IHDR") {
            width = int(be32(body));
            height = int(be32(body + 4));
        } else if (type == "acTL") {
            a.declared_frames = int(be32(body));
        } else if (type == "fcTL") {
            close_frame();
            if (be32(body) != next_sequence++) throw std::runtime_error("fcTL out of sequence");
            a.delays.push_back(double(be16(body + 20)) / be16(body + 22));
            frame_open = true;
        } else if (type == "IDAT" || type == "fdAT") {
            if (type == "fdAT" && be32(body) != next_sequence++) throw std::runtime_error("fdAT out of sequence");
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
        std::string message = GifErrorString(gif->Error);
        DGifCloseFile(gif, &error);
        throw std::runtime_error(path + ": " + message);
    }
    Animation a;
    a.declared_frames = gif->ImageCount;
    for (int i = 0; i < gif->ImageCount; ++i) {
        GraphicsControlBlock control{};
        DGifSavedExtensionToGCB(gif, i, &control);
        a.delays.push_back(control.DelayTime / 100.0);
        const SavedImage& image = gif->SavedImages[i];
        const ColorMapObject* map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
        Picture p{image.ImageDesc.Width, image.ImageDesc.Height, {}};
        for (int k = 0; k < p.width * p.height; ++k) {
            const int index = image.RasterBits[k];
            const GifColorType c = map->Colors[index];
            p.rgba.insert(p.rgba.end(), {c.Red, c.Green, c.Blue, uint8_t(index == control.TransparentColor ? 0 : 255)});
        }
        a.frames.push_back(std::move(p));
    }
    DGifCloseFile(gif, &error);
    return a;
}

}  // namespace qel::test
