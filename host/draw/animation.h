// animation.h - writing a series of frames as an animation, frame by frame.
//
// The format follows the output name: "NAME.gif" is a looping GIF (libgif; each frame
// reduced to 256 colours with libimagequant, pixels under half opacity transparent);
// "NAME.png" is an animated PNG (acTL / fcTL / IDAT / fdAT chunks written here around
// zlib-compressed RGBA rows). In both, a frame after the first holds only the box that
// changed, and a frame that changes nothing lengthens the one before (animation.cpp says
// how each format turns a pixel transparent); a name ending in "/" or naming an existing
// folder gets numbered PNG frames, frame_0000.png onwards.
// Frames may come one at a time (a long sweep never holds them all), and all must have
// the first frame's size. Frame timing is exact in APNG (1/fps s) and spread over the
// GIF's centisecond delays so that the total time stays right.
// The extension is read in any case (".GIF"); "-" is a GIF on standard output; any other
// name is refused before anything is written. Every file goes through OutputFile (and the
// folder through OutputFolder): nothing appears under the final name until finish(), and
// an animation abandoned before it (an exception, a signal) leaves what was there before.
// A folder is refused if it holds files other than frame_NNNN.png; its earlier frames
// are replaced by the new ones at finish().
// Errors (cannot write, frames of another size) are HostError naming the file.
#ifndef QEL_HOST_ANIMATION_H
#define QEL_HOST_ANIMATION_H

#include <memory>
#include <string>

#include "host/draw/renderer.h"

namespace qel::host {

enum class AnimationFormat { gif, apng, png_frames };

// Throws HostError for a name that is none of the three.
AnimationFormat animation_format_for(const std::string& path);

class AnimationWriter {
public:
    virtual ~AnimationWriter() = default;
    virtual void add_frame(const Raster& frame) = 0;
    // Completes the file; no frame may follow. Returns the number of frames written.
    virtual int finish() = 0;
};

std::unique_ptr<AnimationWriter> open_animation(const std::string& path, int frames_per_second);

// How an animated PNG's frames are packed: the PNG row filter (0 none, 2 up) and zlib's
// level. kApngEncoding is what open_animation uses, chosen by measuring sweeps of these
// gauges (bench/encoders.cpp); open_animated_png lets the figures try others.
struct ApngEncoding {
    int filter;
    int level;
};
inline constexpr int kPngFilterNone = 0, kPngFilterUp = 2;
extern const ApngEncoding kApngEncoding;
std::unique_ptr<AnimationWriter> open_animated_png(const std::string& path, int frames_per_second,
                                                  const ApngEncoding& encoding);

}  // namespace qel::host

#endif
