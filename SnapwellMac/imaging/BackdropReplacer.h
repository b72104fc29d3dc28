#pragma once

#include <QImage>
#include <QRect>

#include <optional>

namespace Snapwell {

class PersonSegmenter;

// The virtual backdrop: cuts the people out of a shot and puts them in front of the event's backdrop
// picture. Stateless; safe on any thread (the engine runs it off the GUI thread).
namespace BackdropReplacer {

// The shot with its background replaced by `backdrop` (aspect-filled), the photo's size, in
// Format_ARGB32_Premultiplied. Nothing on any failure; a failed segmentation is logged as
// "BackdropReplacer: segmentation failed: <reason>".
std::optional<QImage> replace(const QImage& photo, const QImage& backdrop);
// The same with a given segmenter instead of the shared one.
std::optional<QImage> replace(const QImage& photo, const QImage& backdrop, const PersonSegmenter& segmenter);

// `image` scaled by the larger of the two ratios so that it just covers `rect`, centred on it and cut to
// it: the result is `rect`'s size and shows the middle of the image. A null image when either is empty.
QImage aspectFill(const QImage& image, const QRect& rect);

// The Gaussian sigma that softens the mask's edge for a photo `width` pixels wide.
double maskBlurSigma(qint64 width);

} // namespace BackdropReplacer

} // namespace Snapwell
