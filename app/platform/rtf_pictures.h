// Pictures of an RTF document (\pict): the size they are shown at and the
// image shown.
//
// PNG and JPEG data (\pngblip, \jpegblip) are decoded; the other kinds
// (Windows and Mac metafiles, device-independent bitmaps) are shown as a
// placeholder of the picture's size, so that the text flows around them as it
// was written.  Sizes come from \picwgoal and \pichgoal (twips), else from
// \picw and \pich (pixels of a bitmap, hundredths of a millimetre of a
// metafile), else from the decoded image, scaled by \picscalex and \picscaley.
#pragma once

#include <cstdint>

#include <QByteArray>
#include <QImage>
#include <QSize>

namespace rtf_detail {

enum class TPictureKind : uint8_t { Unknown, Png, Jpeg, Metafile, Bitmap };

struct TPictureProps {
  TPictureKind kind = TPictureKind::Unknown;
  int width = 0;       // \picw
  int height = 0;      // \pich
  int goalWidth = 0;   // \picwgoal, twips
  int goalHeight = 0;  // \pichgoal, twips
  int scaleX = 100;    // \picscalex, per cent
  int scaleY = 100;    // \picscaley, per cent
};

// Pictures larger than this on either side are shown scaled down to it.
constexpr int kMaxPictureSide = 2048;

// True for the kinds the reader decodes.
inline bool IsDecodable(TPictureKind kind) { return kind == TPictureKind::Png || kind == TPictureKind::Jpeg; }

// The size the picture is shown at, in pixels (96 per inch), at least 1 x 1 and
// at most kMaxPictureSide on each side; `natural` is the decoded image's own
// size, or an empty size.
QSize DisplaySize(const TPictureProps& props, QSize natural);

// A picture's data decoded at the size it is shown at.  `image` is null when
// the data do not decode (or are no image of the kind named), when the
// picture would take more than `maxPixels` pixels before scaling, or when only
// its size is asked for (`decode` false: its header is read); `size` is then
// the size its placeholder takes.
struct TDecodedPicture {
  QImage image;
  QSize size;
};
TDecodedPicture DecodePicture(const QByteArray& data, const TPictureProps& props, int64_t maxPixels, bool decode);

// A framed, crossed grey box that stands for a picture the reader does not
// show.  It is drawn small and scaled to the picture's size when shown.
QImage PicturePlaceholder(const QSize& size);

}  // namespace rtf_detail
