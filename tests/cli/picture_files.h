// picture_files.h - reading back what gauge-host writes: PNG pictures, animated PNGs and
// GIFs, decoded to straight RGBA so tests can compare frames pixel by pixel.
#ifndef QEL_TESTS_CLI_PICTURE_FILES_H
#define QEL_TESTS_CLI_PICTURE_FILES_H

#include <cstdint>
#include <string>
#include <vector>

namespace qel::test {

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;
    const uint8_t* at(int x, int y) const { return &rgba[(size_t(y) * width + x) * 4]; }
    bool operator==(const Picture&) const = default;
};

Picture read_png(const std::string& path);  // throws std::runtime_error

struct Animation {
    int declared_frames = 0;          // acTL in an APNG, the image count in a GIF
    std::vector<double> delays;       // seconds, per frame
    std::vector<Picture> frames;
};

// Checks the chunk order, sequence numbers and CRCs; throws std::runtime_error.
Animation read_apng(const std::string& path);
Animation read_gif(const std::string& path);

}  // namespace qel::test

#endif
