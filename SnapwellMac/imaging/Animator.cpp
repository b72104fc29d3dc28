#include "imaging/Animator.h"

#include "imaging/ImageWorkers.h"

#include "imaging/ImageIOUtil.h"

#include "Platform/AtomicFile.h"

#include <QImageReader>
#include <QRect>

#include <gif_lib.h>
#include <libimagequant.h>
#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace Snapwell::Animator {

namespace {

// Measured as the best time for the quality on booth frames (speed 4 is 3× slower for no visible gain).
constexpr int kQuantizeSpeed = 8;
// GIF palettes hold at most 256 colours.
constexpr int kMaxColours = 256;
// From this many pixels on, a frame's palette is made from every other pixel of every other row: a
// quarter of the work, and on a photograph the same palette.
constexpr qint64 kSampledFrom = 512 * 512;
// GIF stores sizes and delays in 16 bits.
constexpr qint64 kMaxGIFSide = 65535;
constexpr qint64 kMaxDelayCentiseconds = 65535;
// GIF has one fully transparent colour; anything at least half opaque is drawn opaque.
constexpr int kOpaqueAlpha = 128;

// A poses GIF plays its shots within this many seconds, at most this many pixels on a side.
constexpr double kPosesDuration = 3.0;
constexpr qint64 kPosesMaxPixel = 900;

// GIFs come from paired devices: bounds on what we read and on what decoding may allocate.
constexpr qsizetype kMaxGIFBytes = 32 * 1024 * 1024;
constexpr int kMaxScreenSide = 4096;
constexpr qint64 kMaxFrames = 300;
// Covers a 42-frame boomerang of 900 × 600 three times over; 256 MiB of frames at most.
constexpr qint64 kMaxDecodedPixels = 64 * 1024 * 1024;
// Bytes around the image data: the header, screen and loop records and the trailer of a file, the
// control and image records of a frame (with the packed data's terminator); generous.
constexpr qsizetype kFileOverhead = 64;
constexpr qsizetype kFrameOverhead = 32;
// Players show frames without a delay at 10 per second, and treat shorter delays as 1/50 s.
constexpr double kDefaultDelay = 0.1;
constexpr double kMinDelay = 0.02;

int delayCentiseconds(double delay) {
    if (!(delay > 0)) {
        return 0;
    }
    const double centiseconds = delay * 100.0;
    if (centiseconds >= static_cast<double>(kMaxDelayCentiseconds)) {
        return static_cast<int>(kMaxDelayCentiseconds);
    }
    return static_cast<int>(std::lround(centiseconds));
}

// The frame as written: scaled so its longer side is at most maxPixel; unchanged when that would
// leave a side of zero pixels.
QImage fitted(const QImage& frame, qint64 maxPixel) {
    const qint64 longest = std::max(frame.width(), frame.height());
    if (maxPixel >= longest) {
        return frame;
    }
    const double scale = static_cast<double>(maxPixel) / static_cast<double>(longest);
    const auto width = static_cast<qint64>(scale * frame.width());
    const auto height = static_cast<qint64>(scale * frame.height());
    if (width < 1 || height < 1) {
        return frame;
    }
    QImage scaled = frame.scaled(static_cast<int>(width), static_cast<int>(height), Qt::IgnoreAspectRatio,
                                 Qt::SmoothTransformation);
    return scaled.isNull() ? frame : scaled;
}

struct LiqDeleter {
    void operator()(liq_attr* attr) const { liq_attr_destroy(attr); }
    void operator()(liq_image* image) const { liq_image_destroy(image); }
    void operator()(liq_result* result) const { liq_result_destroy(result); }
};

// One frame reduced to a palette of its own, at its place on the screen.
struct IndexedFrame {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    std::vector<GifColorType> colours;
    int transparent = NO_TRANSPARENT_COLOR;
    // The indices as GIF image data: LZW codes in sub-blocks, without the terminating empty block.
    std::vector<GifByteType> packed;
};

// GIF's LZW, as giflib writes it (a clear code first, codes widening as the table grows, a clear when
// it is full), but with the table in a small open-addressed hash whose entries go stale by generation
// instead of being wiped, and run inside each frame's own job rather than one frame after another.
class LZWPacker {
public:
    explicit LZWPacker(int minCodeSize)
        : m_minCodeSize(minCodeSize), m_clear(1 << minCodeSize), m_end(m_clear + 1), m_slots(kSlots, Slot{}) {
        reset();
    }

    std::vector<GifByteType> pack(const std::vector<GifPixelType>& pixels) {
        put(m_clear);
        if (pixels.empty()) {
            put(m_end);
            return finish();
        }
        int prefix = pixels[0];
        for (size_t i = 1; i < pixels.size(); ++i) {
            const int pixel = pixels[i];
            const auto key = static_cast<uint32_t>(prefix << 8 | pixel);
            uint32_t slot = hash(key);
            while (m_slots[slot].generation == m_generation && m_slots[slot].key != key) {
                slot = (slot + 1) & (kSlots - 1);
            }
            if (m_slots[slot].generation == m_generation) {
                prefix = m_slots[slot].code;
                continue;
            }
            put(prefix);
            prefix = pixel;
            if (m_next >= kLastCode) {
                put(m_clear);
                reset();
            } else {
                m_slots[slot] = Slot{key, static_cast<uint16_t>(m_next++), m_generation};
            }
        }
        put(prefix);
        put(m_end);
        return finish();
    }

private:
    // GIF codes have at most 12 bits; giflib clears the table when the next code would be the last.
    static constexpr int kLastCode = 4095;
    static constexpr int kMaxBits = 12;
    // Twice the codes a table holds, so that probes stay short.
    static constexpr uint32_t kSlots = 8192;
    static constexpr size_t kSubBlock = 255;

    struct Slot {
        uint32_t key = 0;
        uint16_t code = 0;
        uint32_t generation = 0;
    };

    static uint32_t hash(uint32_t key) { return (key * 2654435761u) >> (32 - 13); }

    void reset() {
        ++m_generation;
        m_next = m_end + 1;
        m_bits = m_minCodeSize + 1;
    }

    void put(int code) {
        m_buffer |= static_cast<uint64_t>(code) << m_buffered;
        m_buffered += m_bits;
        while (m_buffered >= 8) {
            byte(static_cast<GifByteType>(m_buffer & 0xff));
            m_buffer >>= 8;
            m_buffered -= 8;
        }
        if (m_next >= (1 << m_bits) && m_bits < kMaxBits) {
            ++m_bits;
        }
    }

    void byte(GifByteType value) {
        if (m_inBlock == kSubBlock || m_out.empty()) {
            m_out.push_back(0);
            m_blockStart = m_out.size() - 1;
            m_inBlock = 0;
        }
        m_out.push_back(value);
        m_out[m_blockStart] = static_cast<GifByteType>(++m_inBlock);
    }

    std::vector<GifByteType> finish() {
        if (m_buffered > 0) {
            byte(static_cast<GifByteType>(m_buffer & 0xff));
        }
        m_buffer = 0;
        m_buffered = 0;
        return std::move(m_out);
    }

    int m_minCodeSize;
    int m_clear;
    int m_end;
    int m_next = 0;
    int m_bits = 0;
    uint32_t m_generation = 0;
    std::vector<Slot> m_slots;
    uint64_t m_buffer = 0;
    int m_buffered = 0;
    std::vector<GifByteType> m_out;
    size_t m_blockStart = 0;
    size_t m_inBlock = 0;
};

// The LZW code size giflib announces for a colour table: its bits per index, at least 2.
int minCodeSize(size_t tableSize) {
    int bits = 1;
    while ((size_t{1} << bits) < tableSize) {
        ++bits;
    }
    return std::max(bits, 2);
}

// The quantizer's working space: each channel through its gamma curve (its internal gamma over an
// image's default gamma), colours compared by squared distance. Frames are remapped in that same space
// so that they look as the quantizer's own remapping would draw them.
constexpr double kWorkingGamma = 0.5499 / 0.45455;
// Floyd–Steinberg at full strength, as the quantizer does it: errors pass on at 15/16 so that small
// ones do not build up; a dithered colour may overshoot the gamut by a tenth, which avoids flat bands
// where every channel would clip; errors beyond this squared size are damped, so that a lone pixel
// cannot flare up in a flat area.
constexpr float kDitherStrength = 15.0f / 16.0f;
constexpr float kGamutSlack = 0.1f;
constexpr float kLargeError = 16.0f / 256.0f;
// Errors below this are invisible: such areas stay flat, which also keeps the file small.
constexpr float kInvisibleError = 2.0f / 256.0f / 256.0f;
// Red, green, blue and an unused zero, worked on in one register where the processor can.
using Colour = float __attribute__((vector_size(16)));

float dot(const Colour& x) {
    const Colour square = x * x;
    return square[0] + square[1] + square[2];
}

float distance(const Colour& x, const Colour& y) {
    return dot(x - y);
}

// The exact nearest of at most 256 colours, through two grids over the dithered gamut: a cell of the
// fine grid lists the few colours that may be nearest somewhere in it, picked from its coarse cell's
// list, which is picked from all colours. Lists are made the first time a cell is used, so a frame
// pays only for the colours it has; a fine list is kept four colours side by side, compared at once.
class NearestColour {
public:
    explicit NearestColour(std::vector<Colour> colours)
        : m_colours(std::move(colours)),
          m_coarse(static_cast<size_t>(kCoarseCells * kCoarseCells * kCoarseCells)),
          m_fine(static_cast<size_t>(kFineCells * kFineCells * kFineCells)) {
        m_all.resize(m_colours.size());
        for (size_t i = 0; i < m_all.size(); ++i) {
            m_all[i] = static_cast<uint8_t>(i);
        }
    }

    // The index of the colour nearest to `colour`.
    int find(const Colour& colour) {
        const Colour position = (colour - kLow) * kFinePerUnit;
        // Written so that NaN fails too.
        if (!(position[0] >= 0 && position[1] >= 0 && position[2] >= 0 && position[0] < kFineCells &&
              position[1] < kFineCells && position[2] < kFineCells)) {
            return nearestAmong(colour, m_all.data(), m_all.size());
        }
        const std::array<int, 3> cell{static_cast<int>(position[0]), static_cast<int>(position[1]),
                                      static_cast<int>(position[2])};
        uint32_t& entry =
            m_fine[static_cast<size_t>((cell[0] * kFineCells + cell[1]) * kFineCells + cell[2])];
        if (entry == kUnlisted) {
            entry = listFine(cell);
        }
        if (entry & kOnly) {
            return static_cast<int>(entry & 0xff);
        }
        return nearestIn(m_lists[entry - 1], colour);
    }

    const Colour& operator[](int index) const { return m_colours[static_cast<size_t>(index)]; }

private:
    static constexpr float kLow = -kGamutSlack;
    static constexpr float kSpan = 1.0f + 2 * kGamutSlack;
    // Four fine cells to a coarse cell along each side.
    static constexpr int kCoarseCells = 16;
    static constexpr int kFineCells = 64;
    static constexpr float kFinePerUnit = kFineCells / kSpan;
    // A fine cell's entry: not listed yet; the one colour nearest everywhere in it; or else one past its
    // list's place in `m_lists`.
    static constexpr uint32_t kUnlisted = 0;
    static constexpr uint32_t kOnly = 0x80000000u;
    // A fine cell with a longer list uses its coarse cell's, which bounds the memory lists take.
    static constexpr size_t kMaxFineList = 8;

    using Lanes = int32_t __attribute__((vector_size(16)));
    // Four colours, one per lane; a short list repeats its first colour.
    struct Block {
        Colour red;
        Colour green;
        Colour blue;
        Lanes index;
    };
    struct List {
        uint32_t first = 0;
        uint32_t blocks = 0;
    };
    struct Coarse {
        bool listed = false;
        std::vector<uint8_t> colours;
        std::optional<uint32_t> asList;
    };

    struct Box {
        Colour centre;
        float half = 0;
    };

    static Box box(const std::array<int, 3>& cell, int cells) {
        const float side = kSpan / static_cast<float>(cells);
        const auto middle = [side](int index) {
            return kLow + (static_cast<float>(index) + 0.5f) * side;
        };
        return {Colour{middle(cell[0]), middle(cell[1]), middle(cell[2]), 0}, side / 2};
    }

    int nearestAmong(const Colour& colour, const uint8_t* indices, size_t count) const {
        int best = indices[0];
        float bestDistance = distance(colour, m_colours[indices[0]]);
        for (size_t k = 1; k < count; ++k) {
            const float d = distance(colour, m_colours[indices[k]]);
            if (d < bestDistance) {
                bestDistance = d;
                best = indices[k];
            }
        }
        return best;
    }

    // Distances are compared as their bit patterns (non-negative floats order as integers do) with the
    // colour's index in the lowest bits, so that the nearest comes out of one minimum; the few bits
    // given up only part colours within a hundred-thousandth of each other's distance.
    int nearestIn(const List& list, const Colour& colour) const {
        const Colour red = Colour{} + colour[0];
        const Colour green = Colour{} + colour[1];
        const Colour blue = Colour{} + colour[2];
        Lanes best = Lanes{} + std::numeric_limits<int32_t>::max();
        for (uint32_t i = list.first; i < list.first + list.blocks; ++i) {
            const Block& block = m_blocks[i];
            const Colour r = block.red - red;
            const Colour g = block.green - green;
            const Colour b = block.blue - blue;
            const Colour d = r * r + g * g + b * b;
            Lanes key;
            std::memcpy(&key, &d, sizeof key);
            key = (key & ~0xff) | block.index;
            best = key < best ? key : best;
        }
        const Lanes half = __builtin_shufflevector(best, best, 2, 3, 0, 1);
        best = half < best ? half : best;
        const Lanes quarter = __builtin_shufflevector(best, best, 1, 0, 3, 2);
        best = quarter < best ? quarter : best;
        return best[0] & 0xff;
    }

    // Those of `from` that may be nearest somewhere in the box; returns how many were written to `into`.
    // A colour is left out when one of the two colours nearest the box's centre is nearer than it
    // everywhere in the box: the points nearer to the one than to the other form a half-space, which
    // holds the box when it holds the box's farthest corner along the line between them.
    size_t within(const Box& box, const uint8_t* from, size_t count, uint8_t* into) const {
        std::array<int, 2> closest{-1, -1};
        std::array<float, 2> closestDistance{std::numeric_limits<float>::max(),
                                             std::numeric_limits<float>::max()};
        for (size_t k = 0; k < count; ++k) {
            const float d = distance(m_colours[from[k]], box.centre);
            if (d < closestDistance[0]) {
                closest = {from[k], closest[0]};
                closestDistance = {d, closestDistance[0]};
            } else if (d < closestDistance[1]) {
                closest[1] = from[k];
                closestDistance[1] = d;
            }
        }
        const auto beatenBy = [this, &box](const Colour& colour, int other) {
            if (other < 0) {
                return false;
            }
            const Colour& winner = m_colours[static_cast<size_t>(other)];
            const Colour towards = colour - winner;
            const Colour along = towards * box.centre;
            const float farthest =
                along[0] + along[1] + along[2] +
                box.half * (std::abs(towards[0]) + std::abs(towards[1]) + std::abs(towards[2]));
            // Half the difference of the squared lengths, less a margin for rounding.
            return farthest < (dot(colour) - dot(winner)) / 2 - 1e-6f;
        };
        size_t kept = 0;
        for (size_t k = 0; k < count; ++k) {
            const int index = from[k];
            const Colour& colour = m_colours[index];
            if ((index != closest[0] && beatenBy(colour, closest[0])) ||
                (index != closest[1] && beatenBy(colour, closest[1]))) {
                continue;
            }
            into[kept++] = from[k];
        }
        return kept;
    }

    uint32_t store(const uint8_t* colours, size_t count) {
        const auto first = static_cast<uint32_t>(m_blocks.size());
        for (size_t at = 0; at < count; at += 4) {
            Block block{};
            for (size_t lane = 0; lane < 4; ++lane) {
                const uint8_t index = colours[at + lane < count ? at + lane : 0];
                const Colour& colour = m_colours[index];
                block.red[lane] = colour[0];
                block.green[lane] = colour[1];
                block.blue[lane] = colour[2];
                block.index[lane] = index;
            }
            m_blocks.push_back(block);
        }
        m_lists.push_back({first, static_cast<uint32_t>(m_blocks.size()) - first});
        return static_cast<uint32_t>(m_lists.size());
    }

    uint32_t listFine(const std::array<int, 3>& cell) {
        constexpr int ratio = kFineCells / kCoarseCells;
        const std::array<int, 3> coarseCell{cell[0] / ratio, cell[1] / ratio, cell[2] / ratio};
        Coarse& coarse = m_coarse[static_cast<size_t>(
            (coarseCell[0] * kCoarseCells + coarseCell[1]) * kCoarseCells + coarseCell[2])];
        std::array<uint8_t, 256> kept{};
        if (!coarse.listed) {
            const size_t count =
                within(box(coarseCell, kCoarseCells), m_all.data(), m_all.size(), kept.data());
            coarse.colours.assign(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(count));
            coarse.listed = true;
        }
        const size_t count =
            within(box(cell, kFineCells), coarse.colours.data(), coarse.colours.size(), kept.data());
        if (count == 1) {
            return kOnly | kept[0];
        }
        if (count <= kMaxFineList) {
            return store(kept.data(), count);
        }
        if (!coarse.asList) {
            coarse.asList = store(coarse.colours.data(), coarse.colours.size());
        }
        return *coarse.asList;
    }

    std::vector<Colour> m_colours;
    std::vector<uint8_t> m_all;
    std::vector<Coarse> m_coarse;
    std::vector<uint32_t> m_fine;
    std::vector<List> m_lists;
    std::vector<Block> m_blocks;
};

// A frame's pixels as they are written: below half opacity fully transparent, otherwise opaque in their
// own colour. Read straight from the frame, so that no converted copy of it is made.
struct Pixels {
    // Format_RGB32, Format_ARGB32 or Format_ARGB32_Premultiplied.
    QImage image;
    // Every this many rows and columns are what the quantizer sees.
    int sampleStep = 1;

    liq_color written(QRgb pixel) const {
        if (qAlpha(pixel) < kOpaqueAlpha) {
            return {0, 0, 0, 0};
        }
        if (image.format() == QImage::Format_ARGB32_Premultiplied) {
            pixel = qUnpremultiply(pixel);
        }
        return {static_cast<unsigned char>(qRed(pixel)), static_cast<unsigned char>(qGreen(pixel)),
                static_cast<unsigned char>(qBlue(pixel)), 255};
    }

    int sampledWidth() const { return (image.width() + sampleStep - 1) / sampleStep; }
    int sampledHeight() const { return (image.height() + sampleStep - 1) / sampleStep; }

    static void sampledRow(liq_color out[], int row, int width, void* pixels) {
        const auto& self = *static_cast<const Pixels*>(pixels);
        const auto* line = reinterpret_cast<const QRgb*>(self.image.constScanLine(row * self.sampleStep));
        for (int x = 0; x < width; ++x) {
            out[x] = self.written(line[x * self.sampleStep]);
        }
    }
};

// The pixel moved by the error carried to it, within the gamut's slack; left alone when the error is
// too small to see.
Colour dithered(const Colour& pixel, const Colour& carried) {
    const Colour step = carried * kDitherStrength;
    const float size = dot(step);
    if (size < kInvisibleError) {
        return pixel;
    }
    const Colour moved = pixel + step;
    // Large errors are damped; a channel that would leave the gamut's slack shortens the whole step.
    const float damping = size > kLargeError ? 0.8f : 1.0f;
    float ratio = damping;
    for (int i = 0; i < 3; ++i) {
        if (moved[i] > 1.0f + kGamutSlack) {
            ratio = std::min(ratio, damping * (1.0f + kGamutSlack - pixel[i]) / step[i]);
        } else if (moved[i] < -kGamutSlack) {
            ratio = std::min(ratio, damping * (-kGamutSlack - pixel[i]) / step[i]);
        }
    }
    return ratio == 1.0f ? moved : pixel + step * ratio;
}

// Palette indices for a frame (see `Pixels`), dithered in serpentine rows. Transparent pixels take the
// transparent entry and pass the error on; the others take the nearest opaque entry.
std::vector<GifPixelType> remap(const Pixels& frame, const liq_palette& palette, int transparent) {
    // Each channel's curve in its own lane, so that a pixel is three lookups added up.
    std::array<std::array<Colour, 256>, 3> curves{};
    for (size_t i = 0; i < 256; ++i) {
        const auto value = static_cast<float>(std::pow(static_cast<double>(i) / 255.0, kWorkingGamma));
        curves[0][i] = Colour{value, 0, 0, 0};
        curves[1][i] = Colour{0, value, 0, 0};
        curves[2][i] = Colour{0, 0, value, 0};
    }
    const auto toColour = [&curves](int red, int green, int blue) {
        return curves[0][static_cast<size_t>(red)] + curves[1][static_cast<size_t>(green)] +
               curves[2][static_cast<size_t>(blue)];
    };
    std::vector<Colour> opaque;
    std::vector<GifPixelType> entryOf;
    for (unsigned int i = 0; i < palette.count; ++i) {
        const liq_color& entry = palette.entries[i];
        if (entry.a >= kOpaqueAlpha) {
            opaque.push_back(toColour(entry.r, entry.g, entry.b));
            entryOf.push_back(static_cast<GifPixelType>(i));
        }
    }
    const int width = frame.image.width();
    const int height = frame.image.height();
    std::vector<GifPixelType> indices(static_cast<size_t>(width) * static_cast<size_t>(height));
    if (opaque.empty()) {
        std::fill(indices.begin(), indices.end(), static_cast<GifPixelType>(std::max(transparent, 0)));
        return indices;
    }
    NearestColour nearest(std::move(opaque));

    // Errors carried to this row and the next, one slot of margin on either side.
    std::vector<Colour> here(static_cast<size_t>(width) + 2);
    std::vector<Colour> below(here.size());
    for (int y = 0; y < height; ++y) {
        std::fill(below.begin(), below.end(), Colour{});
        const bool forward = y % 2 == 0;
        const auto* line = reinterpret_cast<const QRgb*>(frame.image.constScanLine(y));
        GifPixelType* out = indices.data() + static_cast<size_t>(y) * static_cast<size_t>(width);
        for (int i = 0; i < width; ++i) {
            const int x = forward ? i : width - 1 - i;
            // Most pixels are opaque and need no unpremultiplying.
            const liq_color source = qAlpha(line[x]) == 255
                                         ? liq_color{static_cast<unsigned char>(qRed(line[x])),
                                                     static_cast<unsigned char>(qGreen(line[x])),
                                                     static_cast<unsigned char>(qBlue(line[x])), 255}
                                         : frame.written(line[x]);
            const bool isOpaque = source.a != 0;
            const auto slot = static_cast<size_t>(x) + 1;
            const Colour wanted =
                dithered(isOpaque ? toColour(source.r, source.g, source.b) : Colour{}, here[slot]);
            Colour error = wanted;
            if (!isOpaque && transparent != NO_TRANSPARENT_COLOR) {
                out[x] = static_cast<GifPixelType>(transparent);
            } else {
                const int match = nearest.find(wanted);
                out[x] = entryOf[static_cast<size_t>(match)];
                error -= nearest[match];
            }
            if (dot(error) > kLargeError) {
                error *= 0.75f;
            }
            const size_t ahead = forward ? slot + 1 : slot - 1;
            const size_t behind = forward ? slot - 1 : slot + 1;
            here[ahead] += error * (7.0f / 16.0f);
            below[ahead] = error * (1.0f / 16.0f);
            below[slot] += error * (5.0f / 16.0f);
            below[behind] += error * (3.0f / 16.0f);
        }
        std::swap(here, below);
    }
    return indices;
}

std::optional<IndexedFrame> quantize(const QImage& frame) {
    Pixels pixels{frame};
    const QImage::Format format = frame.format();
    if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32 &&
        format != QImage::Format_ARGB32_Premultiplied) {
        pixels.image = frame.convertToFormat(QImage::Format_ARGB32);
    }
    if (pixels.image.isNull()) {
        return std::nullopt;
    }
    const int width = pixels.image.width();
    const int height = pixels.image.height();
    if (qint64{width} * height >= kSampledFrom) {
        pixels.sampleStep = 2;
    }

    const std::unique_ptr<liq_attr, LiqDeleter> attr(liq_attr_create());
    if (!attr || liq_set_speed(attr.get(), kQuantizeSpeed) != LIQ_OK ||
        liq_set_max_colors(attr.get(), kMaxColours) != LIQ_OK) {
        return std::nullopt;
    }
    const std::unique_ptr<liq_image, LiqDeleter> image(liq_image_create_custom(
        attr.get(), &Pixels::sampledRow, &pixels, pixels.sampledWidth(), pixels.sampledHeight(), 0));
    if (!image) {
        return std::nullopt;
    }
    liq_result* rawResult = nullptr;
    if (liq_image_quantize(image.get(), attr.get(), &rawResult) != LIQ_OK || !rawResult) {
        return std::nullopt;
    }
    const std::unique_ptr<liq_result, LiqDeleter> result(rawResult);
    const liq_palette* palette = liq_get_palette(result.get());
    if (!palette || palette->count == 0 || palette->count > kMaxColours) {
        return std::nullopt;
    }

    IndexedFrame out;
    out.width = width;
    out.height = height;
    // GIF colour tables come in powers of two, at least two entries.
    size_t tableSize = 2;
    while (tableSize < palette->count) {
        tableSize *= 2;
    }
    out.colours.assign(tableSize, GifColorType{0, 0, 0});
    for (unsigned int i = 0; i < palette->count; ++i) {
        const liq_color& colour = palette->entries[i];
        out.colours[i] = GifColorType{colour.r, colour.g, colour.b};
        if (colour.a < kOpaqueAlpha && out.transparent == NO_TRANSPARENT_COLOR) {
            out.transparent = static_cast<int>(i);
        }
    }
    // Our own remapping: the quantizer's costs several times as much for the same picture.
    out.packed = LZWPacker(minCodeSize(out.colours.size())).pack(remap(pixels, *palette, out.transparent));
    return out;
}

// libimagequant spreads one frame over OpenMP threads, which gains nothing at this speed and
// stalls badly on a busy machine; frames are quantized side by side instead, each on one thread.
std::optional<IndexedFrame> quantizeOnOneThread(const QImage& frame) {
    const int previous = omp_get_max_threads();
    omp_set_num_threads(1);
    std::optional<IndexedFrame> indexed = quantize(frame);
    omp_set_num_threads(previous);
    return indexed;
}

int appendToBuffer(GifFileType* gif, const GifByteType* data, int length) {
    static_cast<QByteArray*>(gif->UserData)->append(reinterpret_cast<const char*>(data), length);
    return length;
}

struct EncoderCloser {
    void operator()(GifFileType* gif) const { EGifCloseFile(gif, nullptr); }
};

bool putLoopForever(GifFileType* gif) {
    static const char application[] = "NETSCAPE2.0";
    // Sub-block 1: the loop count, little-endian; 0 repeats forever.
    const GifByteType loop[3] = {1, 0, 0};
    return EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
           EGifPutExtensionBlock(gif, 11, application) == GIF_OK &&
           EGifPutExtensionBlock(gif, 3, loop) == GIF_OK && EGifPutExtensionTrailer(gif) == GIF_OK;
}

bool putFrame(GifFileType* gif, const IndexedFrame& frame, int centiseconds, int disposal) {
    GraphicsControlBlock control{};
    control.DisposalMode = disposal;
    control.UserInputFlag = false;
    control.DelayTime = centiseconds;
    control.TransparentColor = frame.transparent;
    GifByteType extension[4];
    EGifGCBToExtension(&control, extension);
    if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension) != GIF_OK) {
        return false;
    }
    ColorMapObject* map = GifMakeMapObject(static_cast<int>(frame.colours.size()), frame.colours.data());
    if (!map) {
        return false;
    }
    // The descriptor keeps its own copy of the map.
    const bool described =
        EGifPutImageDesc(gif, frame.left, frame.top, frame.width, frame.height, false, map) == GIF_OK;
    GifFreeMapObject(map);
    if (!described) {
        return false;
    }
    // The descriptor announced the code size; the packed data follows as it is.
    for (size_t at = 0; at < frame.packed.size(); at += size_t{frame.packed[at]} + 1) {
        const GifByteType* block = frame.packed.data() + at;
        if ((at == 0 ? EGifPutCode(gif, 0, block) : EGifPutCodeNext(gif, block)) != GIF_OK) {
            return false;
        }
    }
    return EGifPutCodeNext(gif, nullptr) == GIF_OK;
}

// What one frame adds to the screen.
struct FramePlan {
    // The pixels to store: the whole frame, or the part that changed with what did not transparent.
    QImage pixels;
    QPoint at;
    // Drawn over the frame before, which must then stay on the screen.
    bool overPrevious = false;
};

bool isOpaque(const QImage& frame) {
    if (frame.format() == QImage::Format_RGB32) {
        return true;
    }
    for (int y = 0; y < frame.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(frame.constScanLine(y));
        // One pass that the compiler can run over several pixels at once.
        QRgb all = ~QRgb{0};
        for (int x = 0; x < frame.width(); ++x) {
            all &= line[x];
        }
        if (qAlpha(all) != 255) {
            return false;
        }
    }
    return true;
}

// Finds what changed visibly in each frame of a run of opaque, screen-sized frames, so that only that
// is stored. Sensor noise makes nearly every pixel differ from one frame to the next, so changes are
// judged over blocks of pixels, where noise averages out. Each frame is compared with the pixels last
// stored at each place rather than with the frame before: a slow change adds up until it shows
// instead of slipping through a little at a time.
class ChangeFinder {
public:
    explicit ChangeFinder(const QImage& first)
        : m_width(first.width()), m_height(first.height()), m_across((m_width + kBlock - 1) / kBlock),
          m_down((m_height + kBlock - 1) / kBlock), m_stored(first) {}

    // `frame` has the first frame's size and is opaque, in a 32-bit format.
    FramePlan next(const QImage& frame) {
        const std::vector<Block> blocks = compare(frame);
        // A shift of the whole picture's colour (the camera adjusting its exposure) is too small to
        // see in any one block, but shows as patches where some blocks cross the line and others not.
        std::array<qint64, 3> drift{};
        qint64 still = 0;
        for (const Block& block : blocks) {
            if (!block.changed) {
                for (size_t c = 0; c < 3; ++c) {
                    drift[c] += block.sum[c];
                }
                still += block.pixels;
            }
        }
        const bool drifted = std::any_of(drift.begin(), drift.end(),
                                         [still](qint64 sum) { return std::abs(sum) > kDriftStep * still; });
        if (still == 0 || drifted) {
            m_stored = frame;
            return FramePlan{frame, QPoint(0, 0), false};
        }

        QRect area;
        for (int by = 0; by < m_down; ++by) {
            for (int bx = 0; bx < m_across; ++bx) {
                if (blocks[index(bx, by)].changed) {
                    area |= blockRect(bx, by);
                }
            }
        }
        if (area.isEmpty()) {
            // Nothing to draw; the frame still takes its place in the animation.
            QImage nothing(1, 1, QImage::Format_ARGB32);
            nothing.fill(Qt::transparent);
            return FramePlan{nothing, QPoint(0, 0), true};
        }
        QImage pixels(area.size(), QImage::Format_ARGB32);
        if (pixels.isNull()) {
            return FramePlan{frame, QPoint(0, 0), false};
        }
        pixels.fill(Qt::transparent);
        for (int by = area.top() / kBlock; by * kBlock <= area.bottom(); ++by) {
            for (int bx = area.left() / kBlock; bx * kBlock <= area.right(); ++bx) {
                if (!blocks[index(bx, by)].changed) {
                    continue;
                }
                const QRect block = blockRect(bx, by);
                const auto bytes = static_cast<size_t>(block.width()) * sizeof(QRgb);
                for (int y = block.top(); y <= block.bottom(); ++y) {
                    const auto* from = reinterpret_cast<const QRgb*>(frame.constScanLine(y)) + block.left();
                    std::memcpy(reinterpret_cast<QRgb*>(pixels.scanLine(y - area.top())) + block.left() -
                                    area.left(),
                                from, bytes);
                    std::memcpy(reinterpret_cast<QRgb*>(m_stored.scanLine(y)) + block.left(), from, bytes);
                }
            }
        }
        return FramePlan{pixels, area.topLeft(), true};
    }

private:
    // A block is 8 × 8 pixels. It changed when its mean colour moved by more than kMeanStep in a
    // channel (about five times what camera noise moves the mean of 64 pixels), or when a 2 × 2 corner
    // of it moved by more than kSpotStep on average (an edge or a fine texture that moves without
    // moving the mean; a single pixel counts from four times that). A block left as it was is off by
    // less than that, which does not show through noise, a 256-colour palette and its dither; as each
    // block is judged against what it shows, the edge of a change needs no margin around it.
    static constexpr int kBlock = 8;
    static constexpr int kMeanStep = 3;
    static constexpr int kSpotStep = 16;
    // A whole picture whose unchanged part moved by this much on average is stored whole.
    static constexpr double kDriftStep = 1.5;

    struct Block {
        std::array<int, 3> sum{};
        int pixels = 0;
        bool changed = false;
    };

    size_t index(int bx, int by) const {
        return static_cast<size_t>(by) * static_cast<size_t>(m_across) + bx;
    }

    QRect blockRect(int bx, int by) const {
        return QRect(bx * kBlock, by * kBlock, std::min(kBlock, m_width - bx * kBlock),
                     std::min(kBlock, m_height - by * kBlock));
    }

    // Per block, the signed differences per channel from what is stored, added up; `changed` as above.
    std::vector<Block> compare(const QImage& frame) const {
        std::vector<Block> blocks(static_cast<size_t>(m_across) * static_cast<size_t>(m_down));
        for (int y = 0; y < m_height; y += 2) {
            const int below = std::min(y + 1, m_height - 1);
            const Rows rows{reinterpret_cast<const QRgb*>(frame.constScanLine(y)),
                            reinterpret_cast<const QRgb*>(frame.constScanLine(below)),
                            reinterpret_cast<const QRgb*>(m_stored.constScanLine(y)),
                            reinterpret_cast<const QRgb*>(m_stored.constScanLine(below))};
            Block* row = blocks.data() + static_cast<size_t>(y / kBlock) * static_cast<size_t>(m_across);
            const int pixelRows = below > y ? 2 : 1;
            int x = 0;
            if (pixelRows == 2) {
                for (; x + kBlock <= m_width; x += kBlock) {
                    addBlockWide(row[x / kBlock], rows, x);
                }
            }
            for (; x < m_width; x += 2) {
                add(row[x / kBlock], rows, x, std::min(x + 1, m_width - 1), pixelRows);
            }
        }
        for (int by = 0; by < m_down; ++by) {
            for (int bx = 0; bx < m_across; ++bx) {
                Block& block = blocks[index(bx, by)];
                const QRect area = blockRect(bx, by);
                block.pixels = area.width() * area.height();
                const int mean = kMeanStep * block.pixels;
                block.changed =
                    block.changed || std::any_of(block.sum.begin(), block.sum.end(),
                                                 [mean](int sum) { return std::abs(sum) > mean; });
            }
        }
        return blocks;
    }

    struct Rows {
        const QRgb* now;
        const QRgb* nowBelow;
        const QRgb* before;
        const QRgb* beforeBelow;
    };

    // `add` for the four quads of two full rows across one block, from column `x`, side by side.
    static void addBlockWide(Block& block, const Rows& rows, int x) {
        using Eight = uint32_t __attribute__((vector_size(32)));
        using Four = uint32_t __attribute__((vector_size(16)));
        using Signed = int32_t __attribute__((vector_size(16)));
        Eight now = {};
        Eight nowBelow = {};
        Eight before = {};
        Eight beforeBelow = {};
        std::memcpy(&now, rows.now + x, sizeof now);
        std::memcpy(&nowBelow, rows.nowBelow + x, sizeof nowBelow);
        std::memcpy(&before, rows.before + x, sizeof before);
        std::memcpy(&beforeBelow, rows.beforeBelow + x, sizeof beforeBelow);
        // Column pairs added in two halves of a word per channel pair, kept above zero by an offset
        // of the largest difference, so that no half borrows from the other.
        constexpr uint32_t kLanes = 0x00ff00ffu;
        constexpr uint32_t kPairOffset = 2 * 255;
        const Eight redBlue = (now & kLanes) + (nowBelow & kLanes) + (kPairOffset << 16 | kPairOffset) -
                              (before & kLanes) - (beforeBelow & kLanes);
        const Eight green = ((now >> 8) & 0xffu) + ((nowBelow >> 8) & 0xffu) + kPairOffset -
                            ((before >> 8) & 0xffu) - ((beforeBelow >> 8) & 0xffu);
        const Four quadRedBlue = __builtin_shufflevector(redBlue, redBlue, 0, 2, 4, 6) +
                                 __builtin_shufflevector(redBlue, redBlue, 1, 3, 5, 7);
        const Four quadGreen = __builtin_shufflevector(green, green, 0, 2, 4, 6) +
                               __builtin_shufflevector(green, green, 1, 3, 5, 7);
        constexpr int32_t kQuadOffset = 2 * static_cast<int32_t>(kPairOffset);
        const std::array<Signed, 3> quads{__builtin_convertvector(quadRedBlue >> 16, Signed) - kQuadOffset,
                                          __builtin_convertvector(quadGreen, Signed) - kQuadOffset,
                                          __builtin_convertvector(quadRedBlue & 0xffffu, Signed) -
                                              kQuadOffset};
        for (size_t c = 0; c < 3; ++c) {
            const Signed& quad = quads[c];
            block.sum[c] += quad[0] + quad[1] + quad[2] + quad[3];
            const Signed magnitude = quad < 0 ? -quad : quad;
            block.changed = block.changed || magnitude[0] > 4 * kSpotStep || magnitude[1] > 4 * kSpotStep ||
                            magnitude[2] > 4 * kSpotStep || magnitude[3] > 4 * kSpotStep;
        }
    }

    // Adds the 2 × 2 quad at column `x` to its block; at an odd right or bottom edge the quad repeats
    // its last column or row, which weighs the edge pixels double but keeps one path for all quads.
    static void add(Block& block, const Rows& rows, int x, int right, int pixelRows) {
        // Red and blue of the four pixels added up in the two halves of a word, alpha and green
        // likewise: two additions a pixel instead of unpacking each channel.
        constexpr uint32_t kLanes = 0x00ff00ffu;
        const auto redBlue = [](QRgb a, QRgb b, QRgb c, QRgb d) {
            return (a & kLanes) + (b & kLanes) + (c & kLanes) + (d & kLanes);
        };
        const auto green = [](QRgb a, QRgb b, QRgb c, QRgb d) {
            return ((a >> 8) & 0xffu) + ((b >> 8) & 0xffu) + ((c >> 8) & 0xffu) + ((d >> 8) & 0xffu);
        };
        const uint32_t nowRB = redBlue(rows.now[x], rows.now[right], rows.nowBelow[x], rows.nowBelow[right]);
        const uint32_t beforeRB =
            redBlue(rows.before[x], rows.before[right], rows.beforeBelow[x], rows.beforeBelow[right]);
        const std::array<int, 3> quad{
            static_cast<int>(nowRB >> 16) - static_cast<int>(beforeRB >> 16),
            static_cast<int>(green(rows.now[x], rows.now[right], rows.nowBelow[x], rows.nowBelow[right])) -
                static_cast<int>(
                    green(rows.before[x], rows.before[right], rows.beforeBelow[x], rows.beforeBelow[right])),
            static_cast<int>(nowRB & 0xffffu) - static_cast<int>(beforeRB & 0xffffu)};
        // A repeated edge pixel is counted twice; the block's sum takes it once.
        const int weight = (right > x ? 2 : 1) * pixelRows;
        for (size_t c = 0; c < 3; ++c) {
            block.changed = block.changed || std::abs(quad[c]) > 4 * kSpotStep;
            block.sum[c] += weight == 4 ? quad[c] : quad[c] * weight / 4;
        }
    }

    int m_width;
    int m_height;
    int m_across;
    int m_down;
    // What the screen shows at each place, before the palette: the frame that last stored it. Shares
    // the frames' pixels until a frame stores only part of itself.
    QImage m_stored;
};

// The frames as they are stored, one after the other. Where a frame fills the screen and is opaque like
// the one before, only what changed is stored, drawn over what is shown; any other frame is stored
// whole and starts from a clear screen.
class FramePlanner {
public:
    explicit FramePlanner(QSize screen) : m_screen(screen) {}

    FramePlan next(const QImage& given) {
        const QImage::Format format = given.format();
        const QImage frame = format == QImage::Format_RGB32 || format == QImage::Format_ARGB32 ||
                                     format == QImage::Format_ARGB32_Premultiplied
                                 ? given
                                 : given.convertToFormat(QImage::Format_ARGB32);
        if (frame.size() != m_screen || !isOpaque(frame)) {
            m_changes.reset();
            return FramePlan{frame, QPoint(0, 0), false};
        }
        if (!m_changes) {
            m_changes.emplace(frame);
            return FramePlan{frame, QPoint(0, 0), false};
        }
        return m_changes->next(frame);
    }

private:
    QSize m_screen;
    std::optional<ChangeFinder> m_changes;
};

// The file for frames reduced to their palettes, on a screen of `screen`.
std::optional<QByteArray> packFile(QSize screen, const std::vector<FramePlan>& plans,
                                   const std::vector<std::optional<IndexedFrame>>& indexed,
                                   int centiseconds) {
    qsizetype size = kFileOverhead;
    for (const std::optional<IndexedFrame>& frame : indexed) {
        if (!frame) {
            return std::nullopt;
        }
        size += static_cast<qsizetype>(frame->packed.size() + 3 * frame->colours.size()) + kFrameOverhead;
    }
    // Grown once: fresh memory is slow to come by, and a growing buffer would be copied over and over.
    QByteArray bytes;
    bytes.reserve(size);
    int error = 0;
    std::unique_ptr<GifFileType, EncoderCloser> gif(EGifOpen(&bytes, appendToBuffer, &error));
    if (!gif) {
        return std::nullopt;
    }
    EGifSetGifVersion(gif.get(), true);
    // No global colour map: every frame carries the palette made for it.
    if (EGifPutScreenDesc(gif.get(), screen.width(), screen.height(), 8, 0, nullptr) != GIF_OK ||
        !putLoopForever(gif.get())) {
        return std::nullopt;
    }
    for (size_t i = 0; i < indexed.size(); ++i) {
        // A frame stays on the screen under the next when that one holds only what changed; otherwise
        // the screen is cleared, as frames may differ in size or hold transparency.
        const bool underNext = i + 1 < plans.size() && plans[i + 1].overPrevious;
        if (!putFrame(gif.get(), *indexed[i], centiseconds,
                      underNext ? DISPOSE_DO_NOT : DISPOSE_BACKGROUND)) {
            return std::nullopt;
        }
    }
    if (EGifCloseFile(gif.release(), &error) != GIF_OK) {
        return std::nullopt;
    }
    return bytes;
}

std::optional<QByteArray> encodeGIF(const QList<QImage>& frames, int centiseconds);

} // namespace

// Each frame is planned as it comes (planning goes frame by frame) and then reduced and packed into its
// own place: results handed back through a future would be copied. The workers take the frames as they
// are planned; the owner packs those none has taken when it finishes, instead of waiting.
struct GIFWriter::Encoder {
    // Without a screen, frames are planned on the first frame's size as the screen, which is the
    // largest unless a later frame is larger.
    Encoder(qsizetype capacity, int delay, std::optional<QSize> screen)
        : centiseconds(delay), given(screen), plans(static_cast<size_t>(std::max<qsizetype>(capacity, 0))),
          indexed(plans.size()), packing(static_cast<qsizetype>(plans.size()), [this](qsizetype item) {
              const auto i = static_cast<size_t>(item);
              // An item past the frames added is finished without work.
              if (plans[i].pixels.isNull()) {
                  return;
              }
              indexed[i] = quantizeOnOneThread(plans[i].pixels);
              if (indexed[i]) {
                  indexed[i]->left = plans[i].at.x();
                  indexed[i]->top = plans[i].at.y();
              }
          }) {}

    bool add(const QImage& frame) {
        if (frame.isNull() || added == plans.size()) {
            return false;
        }
        if (!planner) {
            planner.emplace(given.value_or(frame.size()));
        }
        largest = largest.expandedTo(frame.size());
        frames.append(frame);
        plans[added] = planner->next(frame);
        packing.offer(static_cast<qsizetype>(added));
        ++added;
        return true;
    }

    std::optional<QByteArray> finish() {
        packing.finish();
        if (added == 0 || largest.width() > kMaxGIFSide || largest.height() > kMaxGIFSide) {
            return std::nullopt;
        }
        if (!given && largest != frames.first().size()) {
            // Planned on too small a screen: planned again on the whole one.
            return encodeGIF(frames, centiseconds);
        }
        plans.resize(added);
        indexed.resize(added);
        return packFile(largest, plans, indexed, centiseconds);
    }

    const int centiseconds;
    const std::optional<QSize> given;
    QList<QImage> frames;
    QSize largest{0, 0};
    size_t added = 0;
    std::optional<FramePlanner> planner;
    std::vector<FramePlan> plans;
    std::vector<std::optional<IndexedFrame>> indexed;
    // Last, so that it finishes its items (which refer to the members above) before they go.
    SharedWork packing;
};

namespace {

std::optional<QByteArray> encodeGIF(const QList<QImage>& frames, int centiseconds) {
    QSize screen(0, 0);
    for (const QImage& frame : frames) {
        screen = screen.expandedTo(frame.size());
    }
    if (screen.width() > kMaxGIFSide || screen.height() > kMaxGIFSide) {
        return std::nullopt;
    }
    GIFWriter::Encoder encoder(frames.size(), centiseconds, screen);
    for (const QImage& frame : frames) {
        encoder.add(frame);
    }
    return encoder.finish();
}

// Decodes a shot no larger than its thumbnail needs (the JPEG decoder scales in the DCT).
std::optional<QImage> readShot(const QString& path, qint64 maxPixel) {
    QImageReader reader(path);
    reader.setAutoTransform(false);
    const QSize stored = reader.size();
    const qint64 longest = std::max(stored.width(), stored.height());
    if (stored.isValid() && maxPixel < longest) {
        const double scale = static_cast<double>(maxPixel) / static_cast<double>(longest);
        const auto width = static_cast<int>(scale * stored.width());
        const auto height = static_cast<int>(scale * stored.height());
        if (width >= 1 && height >= 1) {
            reader.setScaledSize(QSize(width, height));
        }
    }
    const QImage image = reader.read();
    if (image.isNull()) {
        return std::nullopt;
    }
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

struct ByteSource {
    const QByteArray& bytes;
    qsizetype position = 0;
};

int readFromBuffer(GifFileType* gif, GifByteType* into, int length) {
    auto* source = static_cast<ByteSource*>(gif->UserData);
    const qsizetype count = std::min<qsizetype>(length, source->bytes.size() - source->position);
    if (count <= 0) {
        return 0;
    }
    std::memcpy(into, source->bytes.constData() + source->position, static_cast<size_t>(count));
    source->position += count;
    return static_cast<int>(count);
}

struct DecoderCloser {
    void operator()(GifFileType* gif) const { DGifCloseFile(gif, nullptr); }
};

// Reads past an image's data without decoding it.
bool skipImageData(GifFileType* gif) {
    int codeSize = 0;
    GifByteType* block = nullptr;
    if (DGifGetCode(gif, &codeSize, &block) != GIF_OK) {
        return false;
    }
    while (block) {
        if (DGifGetCodeNext(gif, &block) != GIF_OK) {
            return false;
        }
    }
    return true;
}

// Row numbers in the order an interlaced image stores them.
std::vector<int> rowOrder(int height, bool interlaced) {
    std::vector<int> order;
    order.reserve(static_cast<size_t>(height));
    if (!interlaced) {
        for (int y = 0; y < height; ++y) {
            order.push_back(y);
        }
        return order;
    }
    constexpr int starts[] = {0, 4, 2, 1};
    constexpr int steps[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
        for (int y = starts[pass]; y < height; y += steps[pass]) {
            order.push_back(y);
        }
    }
    return order;
}

enum class FrameOutcome { drawn, skipped, broken };

// Draws one image's pixels over the canvas, leaving its transparent colour and out-of-palette
// indices untouched and clipping it to the screen.
FrameOutcome drawFrame(GifFileType* gif, const GraphicsControlBlock& control, QImage& canvas) {
    const GifImageDesc& desc = gif->Image;
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (!map || desc.Width < 1 || desc.Height < 1) {
        return skipImageData(gif) ? FrameOutcome::skipped : FrameOutcome::broken;
    }
    std::vector<GifPixelType> line(static_cast<size_t>(desc.Width));
    for (const int row : rowOrder(desc.Height, desc.Interlace)) {
        if (DGifGetLine(gif, line.data(), desc.Width) != GIF_OK) {
            return FrameOutcome::broken;
        }
        const int y = desc.Top + row;
        if (y < 0 || y >= canvas.height()) {
            continue;
        }
        auto* pixels = reinterpret_cast<QRgb*>(canvas.scanLine(y));
        for (int i = 0; i < desc.Width; ++i) {
            const int x = desc.Left + i;
            const int index = line[static_cast<size_t>(i)];
            if (x < 0 || x >= canvas.width() || index == control.TransparentColor ||
                index >= map->ColorCount) {
                continue;
            }
            const GifColorType& colour = map->Colors[index];
            pixels[x] = qRgb(colour.Red, colour.Green, colour.Blue);
        }
    }
    return FrameOutcome::drawn;
}

void clearArea(QImage& canvas, const GifImageDesc& desc) {
    const QRect area = QRect(desc.Left, desc.Top, desc.Width, desc.Height).intersected(canvas.rect());
    for (int y = area.top(); y <= area.bottom(); ++y) {
        auto* pixels = reinterpret_cast<QRgb*>(canvas.scanLine(y));
        std::fill(pixels + area.left(), pixels + area.right() + 1, QRgb{0});
    }
}

// A first pass over the records, skipping the pixel data, so that a GIF beyond the bounds is
// refused before anything large is allocated. A damaged stream ends the count where decoding
// will stop too.
bool withinBounds(const QByteArray& bytes) {
    if (bytes.isEmpty() || bytes.size() > kMaxGIFBytes) {
        return false;
    }
    ByteSource source{bytes};
    int error = 0;
    const std::unique_ptr<GifFileType, DecoderCloser> gif(DGifOpen(&source, readFromBuffer, &error));
    if (!gif || gif->SWidth < 1 || gif->SHeight < 1 || gif->SWidth > kMaxScreenSide ||
        gif->SHeight > kMaxScreenSide) {
        return false;
    }
    const qint64 screenPixels = static_cast<qint64>(gif->SWidth) * gif->SHeight;
    qint64 images = 0;
    qint64 imagePixels = 0;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &type) != GIF_OK) {
            return true;
        }
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif.get(), &code, &block) != GIF_OK) {
                return true;
            }
            while (block) {
                if (DGifGetExtensionNext(gif.get(), &block) != GIF_OK) {
                    return true;
                }
            }
        } else if (type == IMAGE_DESC_RECORD_TYPE) {
            if (DGifGetImageDesc(gif.get()) != GIF_OK) {
                return true;
            }
            const GifImageDesc& desc = gif->Image;
            ++images;
            imagePixels += static_cast<qint64>(desc.Width) * desc.Height;
            // Every frame becomes a full screen; every image's pixels are decoded.
            if (images > kMaxFrames || desc.Width > kMaxScreenSide || desc.Height > kMaxScreenSide ||
                images * screenPixels > kMaxDecodedPixels || imagePixels > kMaxDecodedPixels) {
                return false;
            }
            if (!skipImageData(gif.get())) {
                return true;
            }
        } else {
            return true;
        }
    }
}

} // namespace

QList<QImage> boomerang(const QList<QImage>& frames) {
    if (frames.size() < 3) {
        return frames;
    }
    QList<QImage> sequence = frames;
    sequence.reserve(2 * frames.size() - 2);
    for (qsizetype i = frames.size() - 2; i >= 1; --i) {
        sequence.append(frames[i]);
    }
    return sequence;
}

GIFWriter::GIFWriter(qsizetype capacity, double delay, qint64 maxPixel)
    : m_maxPixel(maxPixel),
      m_encoder(std::make_unique<Encoder>(capacity, delayCentiseconds(delay), std::nullopt)) {}

GIFWriter::~GIFWriter() = default;

bool GIFWriter::add(const QImage& frame) {
    return !frame.isNull() && m_encoder->add(fitted(frame, m_maxPixel));
}

bool GIFWriter::reduceOne() {
    return m_encoder->packing.runOffered();
}

bool GIFWriter::finish(const QString& to) {
    const std::optional<QByteArray> bytes = m_encoder->finish();
    // Encoded in memory first, so the file is never seen half-written and gets the usual
    // permissions (giflib's own file writer makes it private to the owner).
    return bytes && !Platform::writeFileAtomically(to, *bytes).has_value();
}

bool writeGIF(const QList<QImage>& frames, double delay, qint64 maxPixel, const QString& to) {
    if (frames.isEmpty()) {
        return false;
    }
    QList<QImage> written;
    written.reserve(frames.size());
    for (const QImage& frame : frames) {
        if (frame.isNull()) {
            return false;
        }
        written.append(fitted(frame, maxPixel));
    }
    const std::optional<QByteArray> bytes = encodeGIF(written, delayCentiseconds(delay));
    if (!bytes) {
        return false;
    }
    // Encoded in memory first, so the file is never seen half-written and gets the usual
    // permissions (giflib's own file writer makes it private to the owner).
    return !Platform::writeFileAtomically(to, *bytes).has_value();
}

bool writePosesGIF(const QStringList& shots, const QString& to) {
    if (shots.size() < 2) {
        return false;
    }
    QList<QImage> frames;
    std::optional<double> aspect;
    for (const QString& shot : shots) {
        const std::optional<QImage> image = readShot(shot, kPosesMaxPixel);
        if (!image) {
            continue;
        }
        const QImage frame = ImageIOUtil::thumbnail(*image, kPosesMaxPixel).value_or(*image);
        if (!aspect) {
            aspect = static_cast<double>(frame.width()) / std::max(1.0, static_cast<double>(frame.height()));
            frames.append(frame);
        } else {
            frames.append(ImageIOUtil::centerCrop(frame, *aspect));
        }
    }
    if (frames.size() < 2) {
        return false;
    }
    return writeGIF(frames, kPosesDuration / static_cast<double>(frames.size()), kPosesMaxPixel, to);
}

std::optional<DecodedGIF> decodeGIF(const QByteArray& bytes) {
    if (!withinBounds(bytes)) {
        return std::nullopt;
    }
    ByteSource source{bytes};
    int error = 0;
    const std::unique_ptr<GifFileType, DecoderCloser> gif(DGifOpen(&source, readFromBuffer, &error));
    if (!gif) {
        return std::nullopt;
    }
    const int screenWidth = gif->SWidth;
    const int screenHeight = gif->SHeight;
    QImage canvas(screenWidth, screenHeight, QImage::Format_ARGB32_Premultiplied);
    if (canvas.isNull()) {
        return std::nullopt;
    }
    canvas.fill(Qt::transparent);

    DecodedGIF result;
    std::optional<double> firstDelay;
    // The control block that applies to the next image, when one came before it.
    constexpr GraphicsControlBlock noControl{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
    GraphicsControlBlock pendingControl = noControl;
    bool hasPendingControl = false;
    // A damaged or truncated stream ends the animation; the frames before it are kept.
    for (bool reading = true; reading;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &type) != GIF_OK) {
            break;
        }
        switch (type) {
        case EXTENSION_RECORD_TYPE: {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif.get(), &code, &block) != GIF_OK) {
                reading = false;
                break;
            }
            GraphicsControlBlock control = noControl;
            if (code == GRAPHICS_EXT_FUNC_CODE && block &&
                DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) {
                pendingControl = control;
                hasPendingControl = true;
            }
            while (block && reading) {
                reading = DGifGetExtensionNext(gif.get(), &block) == GIF_OK;
            }
            break;
        }
        case IMAGE_DESC_RECORD_TYPE: {
            if (DGifGetImageDesc(gif.get()) != GIF_OK) {
                reading = false;
                break;
            }
            const GifImageDesc& desc = gif->Image;
            const GraphicsControlBlock control = hasPendingControl ? pendingControl : noControl;
            if (!firstDelay) {
                firstDelay = hasPendingControl ? control.DelayTime / 100.0 : kDefaultDelay;
            }
            hasPendingControl = false;

            // Shares the pixels until the frame is drawn over them.
            std::optional<QImage> before;
            if (control.DisposalMode == DISPOSE_PREVIOUS) {
                before = canvas;
            }
            const FrameOutcome outcome = drawFrame(gif.get(), control, canvas);
            if (outcome == FrameOutcome::broken) {
                reading = false;
                break;
            }
            if (outcome == FrameOutcome::drawn) {
                result.frames.append(canvas);
            }
            if (control.DisposalMode == DISPOSE_BACKGROUND) {
                clearArea(canvas, desc);
            } else if (before) {
                canvas = *before;
            }
            break;
        }
        default:
            reading = false;
            break;
        }
    }
    if (result.frames.isEmpty()) {
        return std::nullopt;
    }
    result.delay = std::max(kMinDelay, firstDelay.value_or(kDefaultDelay));
    return result;
}

} // namespace Snapwell::Animator
