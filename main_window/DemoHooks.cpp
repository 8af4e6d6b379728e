#include "DemoHooks.h"

#include <QFont>
#include <QPainter>
#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace {

int BytesPerPixel(const TBitmap& ABitmap) {
  switch (ABitmap.BitsPerPixel()) {
    case 8:
      return 1;
    case 15:
    case 16:
      return 2;
    case 24:
      return 3;
    case 32:
      return 4;
    default:
      throw std::runtime_error("unsupported pixel format");
  }
}

// The picture's own pixels as an image Qt can paint on, without a copy (8 bits: none exists).
QImage::Format ImageFormat(int ABitsPerPixel) {
  switch (ABitsPerPixel) {
    case 15:
      return QImage::Format_RGB555;
    case 16:
      return QImage::Format_RGB16;
    case 24:
      return QImage::Format_BGR888;
    case 32:
      return QImage::Format_RGB32;
    default:
      return QImage::Format_Invalid;
  }
}

// The font at a frame: white 12 pt bold underlined from frame 1, red 16 pt from 250, white
// again from 350, plain from 450.
QFont HookFont(int AFrameNumber, QColor& AColor) {
  // The platform's sans-serif family in place of the original font.
  QFont font(QStringLiteral("Sans Serif"));
  font.setStyleHint(QFont::SansSerif);
  font.setPointSize(AFrameNumber >= 250 ? 16 : 12);
  const bool plain = AFrameNumber >= 450;
  font.setBold(!plain);
  font.setUnderline(!plain);
  AColor = AFrameNumber >= 250 && AFrameNumber < 350 ? Qt::red : Qt::white;
  return font;
}

void Paint(QImage& AImage, int AFrameNumber, const QString& AText, const QImage* AIcon) {
  // 96 dpi, the original's screen resolution, so point sizes give the same pixel sizes.
  AImage.setDotsPerMeterX(3780);
  AImage.setDotsPerMeterY(3780);
  QPainter painter(&AImage);
  QColor color;
  painter.setFont(HookFont(AFrameNumber, color));
  painter.setPen(color);
  painter.drawText(QRect(10, 10, std::max(0, AImage.width() - 10), AImage.height()),
                   Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, AText);
  // Placed by its device-independent size: an icon made for a scaled screen has more pixels.
  if (AIcon && !AIcon->isNull()) {
    const QSizeF size = AIcon->deviceIndependentSize();
    painter.drawImage(
        QRectF(QPointF(AImage.width() - size.width() - 10, AImage.height() - size.height() - 10),
               size),
        *AIcon);
  }
}

uint8_t Index332(QRgb APixel) {
  const int r = (qRed(APixel) * 7 + 127) / 255;
  const int g = (qGreen(APixel) * 7 + 127) / 255;
  const int b = (qBlue(APixel) * 3 + 127) / 255;
  return static_cast<uint8_t>(r | (g << 3) | (b << 6));
}

std::string FormatNumber(const std::string& AFormat, long long AValue) {
  // The catalog's texts carry one "%d"; replaced as text, so no other "%" is ever interpreted.
  std::string text = AFormat;
  const auto pos = text.find("%d");
  if (pos != std::string::npos) text.replace(pos, 2, std::to_string(AValue));
  return text;
}

}  // namespace

void FlipVertical(TBitmap& ABitmap) {
  BytesPerPixel(ABitmap);
  const int rowBytes = ABitmap.Stride();
  std::vector<uint8_t> row(rowBytes);
  for (int r = 0, s = ABitmap.Height() - 1; r < s; ++r, --s) {
    std::memcpy(row.data(), ABitmap.ScanLine(r), rowBytes);
    std::memcpy(ABitmap.ScanLine(r), ABitmap.ScanLine(s), rowBytes);
    std::memcpy(ABitmap.ScanLine(s), row.data(), rowBytes);
  }
}

void FlipHorizontal(TBitmap& ABitmap) {
  const int bpp = BytesPerPixel(ABitmap);
  uint8_t pixel[4];
  for (int r = 0; r < ABitmap.Height(); ++r) {
    uint8_t* line = ABitmap.ScanLine(r);
    for (int x = 0, y = ABitmap.Width() - 1; x < y; ++x, --y) {
      std::memcpy(pixel, line + x * bpp, bpp);
      std::memcpy(line + x * bpp, line + y * bpp, bpp);
      std::memcpy(line + y * bpp, pixel, bpp);
    }
  }
}

void DrawHookText(TBitmap& ABitmap, int AFrameNumber, const QString& AText, const QImage* AIcon) {
  BytesPerPixel(ABitmap);
  if (ABitmap.Empty()) return;
  if (ABitmap.BitsPerPixel() != 8) {
    QImage image(ABitmap.Bits(), ABitmap.Width(), ABitmap.Height(), ABitmap.Stride(),
                 ImageFormat(ABitmap.BitsPerPixel()));
    Paint(image, AFrameNumber, AText, AIcon);
    return;
  }
  // Qt cannot paint on palette pictures: paint a true-colour copy and take the 3-3-2 values back.
  QImage image(ABitmap.Width(), ABitmap.Height(), QImage::Format_RGB32);
  const uint32_t* palette = ABitmap.Palette();
  for (int y = 0; y < ABitmap.Height(); ++y) {
    const uint8_t* src = ABitmap.ScanLine(y);
    QRgb* dst = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < ABitmap.Width(); ++x) dst[x] = 0xff000000u | palette[src[x]];
  }
  Paint(image, AFrameNumber, AText, AIcon);
  for (int y = 0; y < ABitmap.Height(); ++y) {
    const QRgb* src = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    uint8_t* dst = ABitmap.ScanLine(y);
    for (int x = 0; x < ABitmap.Width(); ++x) dst[x] = Index332(src[x]);
  }
}

void VideoDemoHook(THookInfo& AInfo, const THookTexts& ATexts, const QImage& AIcon) {
  const int n = AInfo.FrameNumber;
  if (n >= 550) {
    AInfo.StopHook = true;
    return;
  }
  if (n >= 100 && n < 150) {
    AInfo.Update = false;
    return;
  }
  if (!AInfo.Bitmap) return;
  TBitmap& bitmap = *AInfo.Bitmap;
  if (n < 100) {
    DrawHookText(bitmap, n, QString::fromStdString(FormatNumber(ATexts.FrameNumber, n)));
  } else if (n < 250) {
    DrawHookText(bitmap, n, QString::fromStdString(FormatNumber(ATexts.TimeStamp, AInfo.PTS)));
  } else if (n < 350) {
    DrawHookText(bitmap, n, QString::fromStdString(ATexts.TextImage), &AIcon);
  } else if (n < 450) {
    FlipVertical(bitmap);
    DrawHookText(bitmap, n, QString::fromStdString(ATexts.ReverseVertical));
  } else {
    FlipHorizontal(bitmap);
    DrawHookText(bitmap, n, QString::fromStdString(ATexts.ReverseHorizontal));
  }
}

bool AudioDemoHook(int64_t APTS, AVFrame* AFrame, int AChannels, AVSampleFormat ASampleFormat) {
  if (!AFrame || AChannels <= 1) return false;
  // Odd five-second periods silence the odd channels, even periods the even ones.
  const int first = (APTS / 5000000) % 2 != 0 ? 1 : 0;
  if (ASampleFormat == AV_SAMPLE_FMT_S16) {
    int16_t* samples = reinterpret_cast<int16_t*>(AFrame->data[0]);
    for (int s = 0; s < AFrame->nb_samples; ++s)
      for (int c = first; c < AChannels; c += 2) samples[s * AChannels + c] = 0;
    return true;
  }
  if (ASampleFormat == AV_SAMPLE_FMT_S16P) {
    for (int c = first; c < AChannels; c += 2)
      if (AFrame->extended_data[c]) std::memset(AFrame->extended_data[c], 0, AFrame->linesize[0]);
    return true;
  }
  return false;
}
