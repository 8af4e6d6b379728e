// Writes the seed corpus of decoder_fuzz: tiny clips of the containers and codecs the program
// opens most, made from lavfi test sources. Usage: decoder_fuzz_seeds <folder>
#include <cstdio>
#include <exception>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "fixtures/MediaFixtures.h"

using namespace MediaFixtures;

namespace {

// Builds the spec of a short, small clip: 32x24 frames, a GOP of 3 frames, mono and 0.3 seconds.
// An audio codec of "-" means a video-only clip, with no audio stream and an empty codec name, as
// the .m4v and h264 seeds use.
TClipSpec Tiny(const std::string& AContainer, const std::string& AVideoCodec,
               const std::string& AAudioCodec) {
  TClipSpec S;
  S.Container = AContainer;
  S.VideoCodec = AVideoCodec;
  S.AudioCodec = AAudioCodec;
  S.AudioStreams = AAudioCodec == "-" ? 0 : 1;
  if (AAudioCodec == "-") S.AudioCodec.clear();
  S.Width = 32;
  S.Height = 24;
  S.GopSize = 3;
  S.SampleRate = AAudioCodec == "mp2" ? 16000 : 8000;  // the lowest rate each encoder takes
  S.Channels = 1;
  S.Seconds = 0.3;
  return S;
}

}  // namespace

// Exits with 2 on a wrong argument count, 1 if any seed failed and 0 otherwise. Try prints each
// failure and goes on, so one encoder that cannot be opened does not stop the other seeds.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  const std::string Dir = argv[1];
  // Only errors from the libraries reach stderr while the seeds are encoded.
  av_log_set_level(AV_LOG_ERROR);
  struct TSeed {
    const char* Name;
    TClipSpec Spec;
  };
  // Without libx264 the h264.mkv seed still gets written, holding an mpeg4 stream under the same
  // file name.
  const TSeed Clips[] = {
      {"mpeg4-aac.mp4", Tiny("mp4", "mpeg4", "aac")},
      {"mpeg4-mp2.avi", Tiny("avi", "mpeg4", "mp2")},
      {"mpeg2-mp2.ts", Tiny("ts", "mpeg2video", "mp2")},
      {"mjpeg-vorbis.mkv", Tiny("mkv", "mjpeg", "libvorbis")},
      {"ffv1-pcm.nut", Tiny("nut", "ffv1", "pcm_s16le")},
      {"mpeg4.m4v", Tiny("m4v", "mpeg4", "-")},
      {"h264.mkv", Tiny("mkv", HasEncoder("libx264") ? "libx264" : "mpeg4", "-")},
  };
  int Failures = 0;
  auto Try = [&](const char* AName, auto AMake) {
    try {
      AMake(Dir + "/" + AName);
    } catch (const std::exception& E) {
      std::fprintf(stderr, "%s: %s\n", AName, E.what());
      Failures++;
    }
  };
  for (const TSeed& S : Clips) Try(S.Name, [&](const std::string& P) { MakeClip(P, S.Spec); });
  Try("tone.wav", [](const std::string& P) { MakeAudioFile(P, "wav", 0.1, 8000, 1); });
  Try("tone.flac", [](const std::string& P) { MakeAudioFile(P, "flac", 0.3, 8000, 2); });
  Try("tone.mp3", [](const std::string& P) { MakeAudioFile(P, "mp3", 0.3, 8000, 1); });
  Try("picture.png", [](const std::string& P) { MakePicture(P, 16, 16, "png"); });
  Try("picture.jpg", [](const std::string& P) { MakePicture(P, 16, 16, "mjpeg"); });
  return Failures == 0 ? 0 : 1;
}
