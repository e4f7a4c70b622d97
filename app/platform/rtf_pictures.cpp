#include "app/platform/rtf_pictures.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace rtf_detail {

namespace {

constexpr double kTwipsPerPixel = 15.0;
constexpr double kHimetricPerPixel = 2540.0 / 96.0;
constexpr int kPlaceholderSide = 96;  // the drawn placeholder's larger side before scaling
constexpr int kDefaultSide = 32;      // a picture that says nothing of its size

const char* FormatName(TPictureKind kind) { return kind == TPictureKind::Png ? "png" : "jpeg"; }

QSize Scaled(double width, double height, const TPictureProps& props) {
  width *= std::clamp(props.scaleX, 1, 10000) / 100.0;
  height *= std::clamp(props.scaleY, 1, 10000) / 100.0;
  // Too large: scaled down to fit, keeping the proportions.
  const double shrink = std::min({1.0, kMaxPictureSide / std::max(width, 1.0), kMaxPictureSide / std::max(height, 1.0)});
  const int w = std::clamp(static_cast<int>(std::lround(width * shrink)), 1, kMaxPictureSide);
  const int h = std::clamp(static_cast<int>(std::lround(height * shrink)), 1, kMaxPictureSide);
  return QSize(w, h);
}

}  // namespace

QSize DisplaySize(const TPictureProps& props, QSize natural) {
  if (props.goalWidth > 0 && props.goalHeight > 0) {
    return Scaled(props.goalWidth / kTwipsPerPixel, props.goalHeight / kTwipsPerPixel, props);
  }
  if (props.width > 0 && props.height > 0) {
    if (props.kind == TPictureKind::Metafile) {
      return Scaled(props.width / kHimetricPerPixel, props.height / kHimetricPerPixel, props);
    }
    return Scaled(props.width, props.height, props);
  }
  if (!natural.isEmpty()) return Scaled(natural.width(), natural.height(), props);
  return Scaled(kDefaultSide, kDefaultSide, props);
}

namespace {

// The data begin as the kind says (PNG's signature, JPEG's start of image):
// anything else is not handed to the image readers at all.
bool HasSignature(const QByteArray& data, TPictureKind kind) {
  if (kind == TPictureKind::Png) return data.startsWith("\x89PNG\r\n\x1a\n");
  if (kind == TPictureKind::Jpeg) return data.startsWith("\xFF\xD8\xFF");
  return false;
}

}  // namespace

TDecodedPicture DecodePicture(const QByteArray& data, const TPictureProps& props, int64_t maxPixels, bool decode) {
  TDecodedPicture picture;
  if (!HasSignature(data, props.kind)) {
    picture.size = DisplaySize(props, QSize());
    return picture;
  }
  QBuffer buffer;
  buffer.setData(data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, FormatName(props.kind));
  const QSize own = reader.size();
  const bool valid = own.isValid() && !own.isEmpty();
  picture.size = DisplaySize(props, valid ? own : QSize());
  if (!decode || !valid || static_cast<int64_t>(own.width()) * own.height() > maxPixels) return picture;
  // Decoded straight to the size shown when that is smaller: a large
  // picture costs no more memory than it takes on the screen.
  if (picture.size.width() < own.width() && picture.size.height() < own.height()) reader.setScaledSize(picture.size);
  picture.image = reader.read();
  return picture;
}

QImage PicturePlaceholder(const QSize& size) {
  const double shrink = std::min(1.0, static_cast<double>(kPlaceholderSide) / std::max(size.width(), size.height()));
  const QSize drawn(std::max(1, static_cast<int>(size.width() * shrink)),
                    std::max(1, static_cast<int>(size.height() * shrink)));
  QImage image(drawn, QImage::Format_RGB32);
  image.fill(QColor(0xF2, 0xF2, 0xF2));
  QPainter painter(&image);
  painter.setPen(QColor(0xA0, 0xA0, 0xA0));
  painter.drawRect(0, 0, drawn.width() - 1, drawn.height() - 1);
  painter.drawLine(0, 0, drawn.width() - 1, drawn.height() - 1);
  painter.drawLine(0, drawn.height() - 1, drawn.width() - 1, 0);
  return image;
}

}  // namespace rtf_detail
