// plumeria-cli picture: the picture the options dialog shows for a time, written as PNG.
#include <cstdio>
#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "CliCommands.h"
#include "PictureCommand.h"
#include "decoder/FFDecode.h"
#include "options/ClipCheck.h"
#include "options/ClipPreview.h"
#include "options_parsing/FFUtils.h"
#include "runtime/AVPtr.h"
#include "runtime/Bitmap.h"
#include "runtime/RuntimeUtils.h"

namespace cli {

namespace {

// Closes the file on each early return; the success path releases it and closes it itself.
struct TFileClose {
  void operator()(FILE* A) const { std::fclose(A); }
};

}  // namespace

bool WritePng(const TBitmap& ABitmap, const std::string& AFileName, std::string& AError) {
  // 24-bit bitmaps give 3 bytes per pixel and 32-bit ones give 4; any other depth is refused
  // below.
  const int Bytes = ABitmap.BitsPerPixel() / 8;
  if (ABitmap.Empty() || (Bytes != 3 && Bytes != 4)) {
    AError = "no 24- or 32-bit picture to write";
    return false;
  }
  const AVCodec* Png = avcodec_find_encoder(AV_CODEC_ID_PNG);
  if (!Png) {
    AError = "the codec library has no PNG encoder";
    return false;
  }
  av::TCodecContextPtr Ctx = av::MakeCodecContext(Png);
  av::TFramePtr Frame = av::MakeFrame();
  av::TPacketPtr Packet = av::MakePacket();
  if (!Ctx || !Frame || !Packet) {
    AError = ErrorText("PNG encoder", AVERROR(ENOMEM));
    return false;
  }
  Ctx->width = ABitmap.Width();
  Ctx->height = ABitmap.Height();
  Ctx->pix_fmt = AV_PIX_FMT_RGB24;
  // Opening a video encoder needs a time base; for a single picture its value has no effect.
  Ctx->time_base = AVRational{1, 25};
  int R = avcodec_open2(Ctx.get(), Png, nullptr);
  if (R < 0) {
    AError = ErrorText("PNG encoder", R);
    return false;
  }
  Frame->width = Ctx->width;
  Frame->height = Ctx->height;
  Frame->format = AV_PIX_FMT_RGB24;
  if ((R = av_frame_get_buffer(Frame.get(), 0)) < 0) {
    AError = ErrorText("PNG encoder", R);
    return false;
  }
  // The bitmap's rows hold blue, green, red (and a fourth byte at 32 bits).
  for (int Y = 0; Y < ABitmap.Height(); ++Y) {
    const uint8_t* In = ABitmap.ScanLine(Y);
    // Rows are addressed through linesize, which may be larger than width times 3.
    uint8_t* Out = Frame->data[0] + static_cast<ptrdiff_t>(Y) * Frame->linesize[0];
    // In advances by the bitmap's pixel size, so a 32-bit pixel's fourth byte is skipped. The byte
    // order is reversed into RGB.
    for (int X = 0; X < ABitmap.Width(); ++X, In += Bytes, Out += 3) {
      Out[0] = In[2];
      Out[1] = In[1];
      Out[2] = In[0];
    }
  }
  // The frame is sent and then a null flush, so the encoder finishes and its one packet can be
  // received.
  if ((R = avcodec_send_frame(Ctx.get(), Frame.get())) < 0 ||
      (R = avcodec_send_frame(Ctx.get(), nullptr)) < 0 ||
      (R = avcodec_receive_packet(Ctx.get(), Packet.get())) < 0) {
    AError = ErrorText("PNG encoder", R);
    return false;
  }
  std::unique_ptr<FILE, TFileClose> File(std::fopen(AFileName.c_str(), "wb"));
  if (!File) {
    AError = "cannot write " + AFileName;
    return false;
  }
  if (std::fwrite(Packet->data, 1, static_cast<size_t>(Packet->size), File.get()) !=
          static_cast<size_t>(Packet->size) ||
      std::fclose(File.release()) != 0) {
    AError = "cannot write " + AFileName;
    return false;
  }
  return true;
}

int Picture(const TCliArgs& AArgs, const TCliOutput& AOutput) {
  const std::string& Source = AArgs.Files.at(0);
  TFFDecoder Decoder;
  if (!Decoder.LoadAVLib("")) {
    AOutput.Err << Decoder.LastErrMsg() << "\n";
    return kExitFailed;
  }
  if (!Decoder.LoadFile(Source)) {
    AOutput.Err << "Cannot load " << Source << ": " << Decoder.LastErrMsg() << "\n";
    return kExitFailed;
  }
  if (Decoder.FirstVideoStreamIndex() < 0) {
    AOutput.Err << Source << " has no video stream\n";
    return kExitFailed;
  }
  const int64_t Duration = Decoder.FileStreamInfo().Duration;
  // A duration of -1 means the length is unknown, and then the requested time is not checked
  // against it.
  if (Duration != -1 && AArgs.PictureTime > Duration) {
    AOutput.Err << "--at " << ClipLengthText(AArgs.PictureTime) << " lies past the end of "
                << Source << " (" << ClipLengthText(Duration) << ")\n";
    return kExitFailed;
  }
  // The dialog's path: the seek, the decoding up to the time, the RGB conversion.
  if (!SeekToPicture(Decoder, Decoder.FirstVideoStreamIndex(), AArgs.PictureTime)) {
    AOutput.Err << "No picture at " << ClipLengthText(AArgs.PictureTime) << " in " << Source << ": "
                << Decoder.LastErrMsg() << "\n";
    return kExitFailed;
  }
  TBitmap Bitmap;
  std::string Error;
  if (!Decoder.CopyToBitmap(Bitmap)) {
    AOutput.Err << Decoder.LastErrMsg() << "\n";
    return kExitFailed;
  }
  if (!WritePng(Bitmap, AArgs.OutputFile, Error)) {
    AOutput.Err << Error << "\n";
    return kExitFailed;
  }
  // The picture's own time: the first at or after the one asked for.
  const int64_t PTS = Decoder.FrameInfo().PTS;
  AOutput.Out << ClockText(PTS, true) << " "
              << AArgs.OutputFile << "\n";
  return kExitOk;
}

}  // namespace cli
