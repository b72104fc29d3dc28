#include "imaging/DesignImage.h"

#include "Platform/BoundedImage.h"
#include "imaging/HEIFImage.h"

#include <QBuffer>
#include <QImageReader>

#include <csetjmp>
#include <cstdio>

// jpeglib.h needs FILE and size_t declared first; jerror.h names its warnings.
#include <jpeglib.h>

#include <jerror.h>

namespace Snapwell::DesignImage {

using namespace Qt::Literals::StringLiterals;

namespace {

// ---- JPEG ------------------------------------------------------------------------------------------

// libjpeg's errors for a read-through: a fatal one jumps back, warnings of damage are noted.
struct CheckErrors {
    jpeg_error_mgr manager; // first: libjpeg sees only this
    std::jmp_buf jump;
    bool damaged = false;
};

[[noreturn]] void jumpBack(j_common_ptr info) {
    std::longjmp(reinterpret_cast<CheckErrors*>(info->err)->jump, 1);
}

void noteMessage(j_common_ptr info, int level) {
    if (level >= 0) {
        return; // trace messages
    }
    switch (info->err->msg_code) {
    case JWRN_JPEG_EOF:      // the file ends early: libjpeg fills the rest grey
    case JWRN_HIT_MARKER:    // a scan ends early
    case JWRN_HUFF_BAD_CODE: // corrupt entropy-coded data
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
    case JWRN_BOGUS_PROGRESSION:
        reinterpret_cast<CheckErrors*>(info->err)->damaged = true;
        break;
    default:
        // Extraneous bytes before a marker and the like: common in whole files.
        break;
    }
}

void stayQuiet(j_common_ptr) {}

// Reads the whole JPEG through at an eighth of its size (the entropy-coded data is all read, the
// pictures made are tiny): false when it is cut short or corrupt, which Qt's reader hides by filling
// the rest of the picture grey. No C++ object lives across the jump.
bool jpegIsWhole(const QByteArray& data) {
    jpeg_decompress_struct info{};
    CheckErrors errors;
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jumpBack;
    errors.manager.emit_message = noteMessage;
    errors.manager.output_message = stayQuiet;
    jpeg_create_decompress(&info);
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(data.constData()),
                 static_cast<unsigned long>(data.size()));
    jpeg_read_header(&info, TRUE);
    info.scale_num = 1;
    info.scale_denom = 8;
    info.dct_method = JDCT_IFAST;
    info.do_fancy_upsampling = FALSE;
    info.do_block_smoothing = FALSE;
    jpeg_start_decompress(&info);
    // In the decoder's own pool: freed with it, also after a jump.
    JSAMPARRAY row = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                               info.output_width * JDIMENSION(info.output_components), 1);
    while (info.output_scanline < info.output_height) {
        jpeg_read_scanlines(&info, row, 1);
    }
    jpeg_finish_decompress(&info);
    const bool whole = !errors.damaged;
    jpeg_destroy_decompress(&info);
    return whole;
}

// ---- Pictures Qt reads -------------------------------------------------------------------------------

Decoded decodeWithQt(const QByteArray& data, qint64 maxPixel) {
    QBuffer buffer;
    buffer.setData(data);
    if (!buffer.open(QIODevice::ReadOnly)) {
        return {std::nullopt, Refusal::notImage};
    }
    Platform::raiseImageAllocationLimit();
    QImageReader reader(&buffer);
    if (!reader.canRead()) {
        return {std::nullopt, Refusal::notImage};
    }
    if (data.size() > Platform::maxImageFileBytes) {
        return {std::nullopt, Refusal::tooLarge};
    }
    const QSize stored = reader.size();
    if (!stored.isValid() || stored.isEmpty()) {
        return {std::nullopt, Refusal::damaged};
    }
    if (!Platform::imageWithinBounds(stored.width(), stored.height())) {
        return {std::nullopt, Refusal::tooLarge};
    }
    if (reader.format() == "jpeg" && !jpegIsWhole(data)) {
        return {std::nullopt, Refusal::damaged};
    }
    // The header read and is within the bounds: a picture that does not decode now is damaged.
    std::optional<QImage> image = Platform::decodeBounded(data, maxPixel);
    if (!image) {
        return {std::nullopt, Refusal::damaged};
    }
    return {std::move(image), Refusal::notImage};
}

// ---- HEIF --------------------------------------------------------------------------------------------

Decoded decodeHEIF(const QByteArray& data, qint64 maxPixel) {
    HEIFImage::Decoded decoded = HEIFImage::decode(data, maxPixel);
    if (decoded.image) {
        return {std::move(decoded.image), Refusal::notImage};
    }
    return {std::nullopt,
            decoded.failure == HEIFImage::Failure::tooLarge ? Refusal::tooLarge : Refusal::damaged};
}

} // namespace

Decoded decode(const QByteArray& data, qint64 maxPixel) {
    if (maxPixel < 1 || data.isEmpty()) {
        return {std::nullopt, Refusal::notImage};
    }
    return HEIFImage::isHEIF(data) ? decodeHEIF(data, maxPixel) : decodeWithQt(data, maxPixel);
}

bool isWhole(const QByteArray& data) {
    return !data.startsWith(QByteArrayView("\xFF\xD8")) || jpegIsWhole(data);
}

QString sentence(Refusal refusal) {
    switch (refusal) {
    case Refusal::notImage:
        return u"That file isn't an image we can use. Choose a PNG, JPEG or HEIC design."_s;
    case Refusal::damaged:
        return u"That image is damaged or incomplete (perhaps cut short while it was copied), so it can't "
               u"be used."_s;
    case Refusal::tooLarge:
        return u"That image is too large to use. Export it smaller: 3,600 px on the longer side is "
               u"plenty."_s;
    }
    return {};
}

} // namespace Snapwell::DesignImage
