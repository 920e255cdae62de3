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
    std::vector<Picture> frames;      // the whole picture as shown after each frame
};

// Checks the chunk order, sequence numbers and CRCs; throws std::runtime_error.
Animation read_apng(const std::string& path);
Animation read_gif(const std::string& path);

// What is shown at each tick of a clock of `ticks_per_second` (a GIF's times in whole
// centiseconds), one picture per tick until the last frame's time is over.
std::vector<Picture> frames_at_ticks(const Animation& animation, int ticks_per_second, bool centiseconds);

}  // namespace qel::test

#endif
