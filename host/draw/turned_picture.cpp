#include "host/draw/turned_picture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "host/base/host_error.h"

namespace qel::host {
namespace {

// Fixed point with 24 fraction bits: a canvas coordinate times a coefficient stays far
// inside 64 bits for any 32-bit coordinate, and the error over a canvas of 16384 pixels
// is a thousandth of a pixel, well below the 7-bit weights read from it.
constexpr int kFractionBits = 24;
constexpr int64_t kOne = int64_t(1) << kFractionBits;
constexpr int kWeightBits = 7;
constexpr uint32_t kWeightOne = 1u << kWeightBits;

int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    if (a % b != 0 && ((a < 0) != (b < 0))) --q;
    return q;
}
int64_t ceil_div(int64_t a, int64_t b) { return -floor_div(-a, b); }

// The columns x (of all integers) with low <= start + x * step <= high, as [first, end).
void columns_within(int64_t start, int64_t step, int64_t low, int64_t high, int64_t& first, int64_t& end) {
    if (step == 0) {
        if (start < low || start > high) first = end = 0;
        return;
    }
    int64_t a = ceil_div((step > 0 ? low : high) - start, step);
    int64_t b = floor_div((step > 0 ? high : low) - start, step) + 1;
    first = std::max(first, a);
    end = std::min(end, b);
}

constexpr int kDropBits = kFractionBits - kWeightBits;

#if defined(__SSE2__)
// The mean of the four quarters' bilinear samples around picture position (x, y): each
// sample the four pixels around it weighted in 1/128ths each way, rounded down, then
// the mean of the four rounded to nearest. Two pixels' channels side by side in 16-bit
// lanes: a channel times a 7-bit weight fits, and one more weight fits in 32 bits.
uint32_t mean_of_quarters(const BorderedPicture& picture, int64_t x, int64_t y, const int64_t (&qx)[4],
                          const int64_t (&qy)[4]) {
    const __m128i zero = _mm_setzero_si128();
    __m128i sum = zero;
    for (int i = 0; i < 4; ++i) {
        const int64_t sx = x + qx[i], sy = y + qy[i];
        const uint32_t* top = picture.pixels.data() + picture.index(sx >> kFractionBits, sy >> kFractionBits);
        const __m128i upper = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(top)), zero);
        const __m128i lower = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(top + picture.pitch)), zero);
        const int fx = int(sx >> kDropBits) & int(kWeightOne - 1), fy = int(sy >> kDropBits) & int(kWeightOne - 1);
        // Down first: left and right columns, each channel in kWeightOne-ths.
        const __m128i down = _mm_add_epi16(_mm_mullo_epi16(upper, _mm_set1_epi16(short(kWeightOne - fy))),
                                           _mm_mullo_epi16(lower, _mm_set1_epi16(short(fy))));
        // Then across: each channel's left and right side by side, weighted and summed.
        const __m128i pairs = _mm_unpacklo_epi16(down, _mm_srli_si128(down, 8));
        const __m128i across = _mm_madd_epi16(pairs, _mm_set1_epi32(fx << 16 | int(kWeightOne - fx)));
        sum = _mm_add_epi32(sum, _mm_srli_epi32(across, 2 * kWeightBits));
    }
    sum = _mm_srli_epi32(_mm_add_epi32(sum, _mm_set1_epi32(2)), 2);
    return uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(sum, zero), zero)));
}
#else
// The same in plain integers: two channels of a pixel in the low bytes of two 32-bit
// lanes, so that a channel times a 14-bit weight, summed over four pixels, stays within
// its lane.
uint64_t lanes(uint32_t two_channels) {
    const uint64_t v = two_channels & 0x00ff00ffu;
    return (v | (v << 16)) & 0x000000ff000000ffull;
}
uint32_t from_lanes(uint64_t v) { return uint32_t(v & 0xff) | uint32_t((v >> 16) & 0xff0000); }

uint32_t mean_of_quarters(const BorderedPicture& picture, int64_t x, int64_t y, const int64_t (&qx)[4],
                          const int64_t (&qy)[4]) {
    uint64_t rb = 0, ag = 0;
    for (int i = 0; i < 4; ++i) {
        const int64_t sx = x + qx[i], sy = y + qy[i];
        const uint32_t* top = picture.pixels.data() + picture.index(sx >> kFractionBits, sy >> kFractionBits);
        const uint32_t tl = top[0], tr = top[1], bl = top[picture.pitch], br = top[picture.pitch + 1];
        const uint32_t fx = uint32_t(sx >> kDropBits) & (kWeightOne - 1), fy = uint32_t(sy >> kDropBits) & (kWeightOne - 1);
        const uint32_t w_tl = (kWeightOne - fx) * (kWeightOne - fy), w_tr = fx * (kWeightOne - fy),
                       w_bl = (kWeightOne - fx) * fy, w_br = fx * fy;
        constexpr uint64_t kChannels = 0x000000ff000000ffull;
        rb += ((lanes(tl) * w_tl + lanes(tr) * w_tr + lanes(bl) * w_bl + lanes(br) * w_br) >> (2 * kWeightBits)) & kChannels;
        ag += ((lanes(tl >> 8) * w_tl + lanes(tr >> 8) * w_tr + lanes(bl >> 8) * w_bl + lanes(br >> 8) * w_br) >>
               (2 * kWeightBits)) & kChannels;
    }
    constexpr uint64_t kHalfOfFour = 0x0000000200000002ull;
    return from_lanes((rb + kHalfOfFour) >> 2) | from_lanes((ag + kHalfOfFour) >> 2) << 8;
}
#endif

// Premultiplied source over destination, each channel d * (255 - source alpha) / 255
// rounded to nearest. A premultiplied channel is at most its alpha, so the sums stay
// within their bytes.
uint32_t over(uint32_t s, uint32_t d) {
    const uint32_t ia = 255 - (s >> 24);
    uint32_t rb = (d & 0x00ff00ffu) * ia + 0x00800080u;
    rb = ((rb + ((rb >> 8) & 0x00ff00ffu)) >> 8) & 0x00ff00ffu;
    uint32_t ag = ((d >> 8) & 0x00ff00ffu) * ia + 0x00800080u;
    ag = (ag + ((ag >> 8) & 0x00ff00ffu)) & 0xff00ff00u;
    return s + (rb | ag);
}

}  // namespace

BorderedPicture::BorderedPicture(int w, int h, const unsigned char* rows, int stride)
    : width(w), height(h), pitch(size_t(w) + 2 * kBorder),
      pixels(pitch * (size_t(h) + 2 * kBorder), 0), uniform(pixels.size(), 0) {
    for (int y = 0; y < h; ++y) std::memcpy(&pixels[index(0, y)], rows + size_t(y) * stride, size_t(w) * 4);
    // Runs of three equal pixels along each row, then three such runs of one colour down.
    const size_t rows_total = size_t(h) + 2 * kBorder;
    std::vector<uint8_t> run(pixels.size(), 0);
    for (size_t y = 0; y < rows_total; ++y)
        for (size_t x = 0; x + 2 < pitch; ++x) {
            const uint32_t* p = &pixels[y * pitch + x];
            run[y * pitch + x] = p[0] == p[1] && p[0] == p[2];
        }
    for (int64_t y = -1; y <= h; ++y)
        for (int64_t x = -1; x <= w; ++x) {
            const size_t from = index(x - 1, y - 1);
            bool same = true;
            for (size_t r = 0; r < 3 && same; ++r)
                same = run[from + r * pitch] && pixels[from + r * pitch] == pixels[from];
            uniform[index(x, y)] = same;
        }
}

TurnedPicture::TurnedPicture(const BorderedPicture& picture, const DrawItem& item) : picture_(picture) {
    // A canvas pixel c maps to the picture point R(-turn) (c - position) + anchor, the
    // turn clockwise on the canvas (rows run down) from the blade's rightward rest.
    if (!std::isfinite(item.direction)) throw HostError("a needle's direction is not a finite number");
    const double turn = (item.direction - 90.0) * M_PI / 180.0;
    const int64_t c = std::llround(std::cos(turn) * double(kOne)), s = std::llround(std::sin(turn) * double(kOne));
    const int64_t px = item.position.x, py = item.position.y;
    dx_dcx_ = c, dx_dcy_ = s;
    dy_dcx_ = -s, dy_dcy_ = c;
    x0_ = int64_t(item.anchor.x) * kOne - c * px - s * py;
    y0_ = int64_t(item.anchor.y) * kOne + s * px - c * py;
    // The quarters' centres, a quarter pixel each way along the canvas's rows and columns.
    for (int i = 0; i < 4; ++i) {
        const int64_t along = (i & 1) ? 1 : -1, down = (i & 2) ? 1 : -1;
        quarter_x_[i] = (along * dx_dcx_ + down * dx_dcy_) / 4;
        quarter_y_[i] = (along * dy_dcx_ + down * dy_dcy_) / 4;
    }
}

// A sample's quarter offsets reach at most 0.36 of a pixel; a centre farther than that
// outside (-1, size) reads only clear pixels.
constexpr int64_t kReach = 3 * kOne / 8;

void TurnedPicture::columns_of_row(int y, const PixelBox& box, int& first, int& end) const {
    int64_t a = box.left, b = box.right;
    columns_within(x0_ + dx_dcy_ * y, dx_dcx_, -kOne - kReach, int64_t(picture_.width) * kOne + kReach - 1, a, b);
    columns_within(y0_ + dy_dcy_ * y, dy_dcx_, -kOne - kReach, int64_t(picture_.height) * kOne + kReach - 1, a, b);
    first = int(a);
    end = int(std::max(a, b));
}

void TurnedPicture::paint_over(const CanvasPixels& canvas, const PixelBox& box) const {
    const uint32_t* pixels = picture_.pixels.data();
    const uint8_t* uniform = picture_.uniform.data();
    for (int y = box.top; y < box.bottom; ++y) {
        int first, end;
        columns_of_row(y, box, first, end);
        if (first >= end) continue;
        uint32_t* out = canvas.row(y);
        int64_t sx = x0_ + dx_dcy_ * y + dx_dcx_ * first, sy = y0_ + dy_dcy_ * y + dy_dcx_ * first;
        for (int x = first; x < end; ++x, sx += dx_dcx_, sy += dy_dcx_) {
            // The samples lie within 0.36 of a pixel of the centre, so they read only the
            // 3 x 3 pixels around the pixel nearest to it.
            const size_t at = picture_.index((sx + kOne / 2) >> kFractionBits, (sy + kOne / 2) >> kFractionBits);
            uint32_t src;
            if (uniform[at]) {
                src = pixels[at];  // every sample reads this one colour
            } else {
                src = mean_of_quarters(picture_, sx, sy, quarter_x_, quarter_y_);
            }
            if (src == 0) continue;
            out[x] = (src >> 24) == 255 ? src : over(src, out[x]);
        }
    }
}

}  // namespace qel::host
