/*
 * Pins down, through GoogleTest tables, the exact option strings, filter chains and output file
 * names the builder makes from a TOptionModel. Each table fills a model from one of two sources,
 * applies a per-case setup, then compares BuildInputOptions, BuildOutputOptions, BuildFilterChain
 * or BuildOutputFileName with literal text. A TBuilderEnvironment of lambdas answers the processor
 * count, AAC encoder choice, file existence, AMR-NB presence, encoder limits and the info and
 * warning sinks, so those answers come from the case row. The remaining tests call the
 * encoder-limit helpers and the AAC choice against the linked libavcodec, check number text under
 * a decimal-comma locale, and check the hook switches and untouched record fields.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "EncoderLimits.h"
#include "OptionBuilder.h"
#include "OptionModel.h"
#include "fixtures/MediaFixtures.h"

namespace {

// A 640x480 video source with audio at /clips/trip.avi.
TSourceInfo VideoSource() {
  // Duration and the clip marks below are in microseconds: 20000000 is 20 s, which matches
  // ClipMilliseconds(6190999) giving 6190.
  TSourceInfo S;
  S.FileName = "/clips/trip.avi";
  S.FormatName = "avi";
  S.Duration = 20000000;
  S.StartTime = 0;
  S.FirstVideoStreamIndex = 0;
  S.FirstAudioStreamIndex = 1;
  S.VideoWidth = 640;
  S.VideoHeight = 480;
  return S;
}

// An audio-only source with no video stream index or picture size, so cases built on it expect -vn
// on the input and, for 3GP, no scale filter.
TSourceInfo AudioSource() {
  TSourceInfo S;
  S.FileName = "/music/song.wav";
  S.FormatName = "wav";
  S.Duration = 5000000;
  S.StartTime = 0;
  S.FirstAudioStreamIndex = 0;
  return S;
}

// One row of the main table: the model setup, the input and output option strings and the file
// name expected back, plus the environment answers the test's lambdas hand to the builder.
struct TBuilderCase {
  const char* Name;
  TSourceInfo Source;
  std::function<void(TOptionModel&)> Setup;
  std::string Input;
  std::string Output;
  std::string FileName;
  // Paths that FileExists reports as taken; the builder numbers the name past them, _(new), then
  // _(new_1), then _(new_2).
  std::set<std::string> Existing = {};
  // Returned by Env.ProcessorCount; with 4 the x264 cases expect -threads 4, with 1 they expect no
  // -threads at all.
  unsigned Processors = 4;
  // Returned by Env.AACEncoder and written as -c:a where a format takes the AAC choice; in the
  // expected strings only the plain aac value brings -astrict experimental with it.
  std::string AAC = "aac";
  // Returned by Env.HasAMRNBEncoder; when true, the 3GP case expects no -c:a at all.
  bool AMRNB = false;
};

// Found by GoogleTest through argument-dependent lookup, so a failing row is printed by its name
// instead of as raw bytes.
void PrintTo(const TBuilderCase& ACase, std::ostream* AOut) {
  *AOut << ACase.Name;
}

class BuilderTable : public ::testing::TestWithParam<TBuilderCase> {};

// Checks that the input file name is the source's as given, and that input options, output options
// and output name all match the row.
TEST_P(BuilderTable, GivesTheExactStringsAndName) {
  const TBuilderCase& C = GetParam();
  TOptionModel Model;
  Model.SetSource(C.Source);
  if (C.Setup) C.Setup(Model);
  TBuilderEnvironment Env;
  // These four answers come from the row, not from the machine; members left unset keep whatever
  // TBuilderEnvironment starts with.
  Env.ProcessorCount = [&C] { return C.Processors; };
  Env.AACEncoder = [&C] { return C.AAC; };
  Env.FileExists = [&C](const std::string& APath) { return C.Existing.count(APath) > 0; };
  Env.HasAMRNBEncoder = [&C] { return C.AMRNB; };

  const TOutputOptions Out = BuildOutputOptions(Model, Env);
  const TInputOptions In = BuildInputOptions(Model);
  EXPECT_EQ(In.FileName, C.Source.FileName);
  EXPECT_EQ(In.Options, C.Input);
  EXPECT_EQ(Out.Options, C.Output);
  EXPECT_EQ(Out.FileName, C.FileName);
}

// Written first in the output options of most formats when no rate is typed; rows whose format
// sets its own rates (VCD, FLAC, GIF) or uses constant quality (HEVC, VP9, AV1) expect one or both
// missing.
const std::string kBitRates = " -b:a 320k -b:v 1500k";

INSTANTIATE_TEST_SUITE_P(
    Formats, BuilderTable,
    ::testing::Values(
        TBuilderCase{"Mp3IntoFolderWithTwoTakenNames", AudioSource(),
                     [](TOptionModel& M) {
                       // Both _(new) and _(new_1) exist in /out/, so _(new_2) is expected; the
                       // folder's trailing separator is not doubled in the name.
                       M.grpFormats = fiMP3;
                       M.edtOutPath = "/out/";
                     },
                     " -vn", kBitRates + " -r 30 -sn", "/out/song_(new_2).mp3",
                     {"/out/song_(new).mp3", "/out/song_(new_1).mp3"}},
        TBuilderCase{"Mp3WithMp3Encoder", AudioSource(),
                     [](TOptionModel& M) {
                       // The expected string shows this codec item as -c:a libmp3lame, written
                       // after -r 30.
                       M.grpFormats = fiMP3;
                       M.grpAudioCodec = 4;
                     },
                     " -vn", kBitRates + " -r 30 -c:a libmp3lame -sn", "/music/song_(new).mp3"},
        TBuilderCase{"DvdPal", VideoSource(),
                     [](TOptionModel& M) {
                       // With this norm item, -target pal-dvd stands in place of -r and codec
                       // options, and the name gains _pal_dvd.
                       M.grpFormats = fiDVD;
                       M.grpNorm = 1;
                     },
                     "", kBitRates + " -target pal-dvd -sn", "/clips/trip_(new)_pal_dvd.mpg"},
        TBuilderCase{"DvdVideoRateStopsAtThePresetsMaximum", VideoSource(),
                     [](TOptionModel& M) {
                       // 12000 is above the preset's top, so -b:v 9000k is written; the frame-rate
                       // item yields no -r because -target is written instead, and the auto norm
                       // gives _auto_dvd.
                       M.grpFormats = fiDVD;
                       M.edtVideoBitRate = "12000";
                       M.grpFrameRate = 3;
                     },
                     "", " -b:a 320k -b:v 9000k -target dvd -sn", "/clips/trip_(new)_auto_dvd.mpg"},
        TBuilderCase{"DvdKeepsALowerVideoRate", VideoSource(),
                     [](TOptionModel& M) {
                       // 4000 is below the 9000 cap and is written as typed.
                       M.grpFormats = fiDVD;
                       M.edtVideoBitRate = "4000";
                     },
                     "", " -b:a 320k -b:v 4000k -target dvd -sn", "/clips/trip_(new)_auto_dvd.mpg"},
        TBuilderCase{"VcdNtsc", VideoSource(),
                     [](TOptionModel& M) {
                       // This norm item gives ntsc-vcd; VCD writes neither -b:a nor -b:v in any of
                       // its rows.
                       M.grpFormats = fiVCD;
                       M.grpNorm = 2;
                     },
                     "", " -target ntsc-vcd -sn", "/clips/trip_(new)_ntsc_vcd.mpg"},
        TBuilderCase{"VcdAuto", VideoSource(), [](TOptionModel& M) { M.grpFormats = fiVCD; }, "",
                     " -target vcd -sn", "/clips/trip_(new)_auto_vcd.mpg"},
        TBuilderCase{"VcdLeavesOutTheUsersRatesAndFrameRate", VideoSource(),
                     [](TOptionModel& M) {
                       // Of all these choices only the aspect item reaches the string, as -aspect
                       // 4:3; rates and frame rate are left to -target pal-vcd.
                       M.grpFormats = fiVCD;
                       M.grpNorm = 1;
                       M.grpFrameRate = 2;
                       M.edtAudioBitRate = "64";
                       M.edtVideoBitRate = "800";
                       M.grpAspectRatio = 1;
                     },
                     "", " -aspect 4:3 -target pal-vcd -sn", "/clips/trip_(new)_pal_vcd.mpg"},
        TBuilderCase{"ThreeGpForcesItsValues", VideoSource(),
                     [](TOptionModel& M) {
                       // 3GP writes its own -b:a 12.2k, -ac 1 and -ar 8000 after the default -b:a
                       // 320k, and the chosen 640x480 frame size becomes scale=128:96.
                       M.grpFormats = fi3GP;
                       M.grpAudioChannels = 2;
                       M.grpAudioSampleRate = 4;
                       M.cboFrameSize = 7;  // 640x480
                     },
                     "",
                     kBitRates +
                         " -b:a 12.2k -ac 1 -ar 8000 -r 30 -c:a aac -astrict experimental"
                         " -vf \"scale=128:96\" -sn",
                     "/clips/trip_(new).3gp"},
        TBuilderCase{"ThreeGpWithoutVideoHasNoScale", AudioSource(),
                     [](TOptionModel& M) { M.grpFormats = fi3GP; }, "",
                     kBitRates + " -b:a 12.2k -ac 1 -ar 8000 -r 30 -c:a aac -astrict experimental -sn",
                     "/music/song_(new).3gp"},
        TBuilderCase{"ThreeGpTakesTheAacChoiceWithoutAmrNb", AudioSource(),
                     [](TOptionModel& M) { M.grpFormats = fi3GP; }, "",
                     kBitRates + " -b:a 12.2k -ac 1 -ar 8000 -r 30 -c:a libfdk_aac -sn",
                     "/music/song_(new).3gp", {}, 4, "libfdk_aac"},
        TBuilderCase{"ThreeGpLeavesTheEncoderToTheContainerWithAmrNb", AudioSource(),
                     [](TOptionModel& M) { M.grpFormats = fi3GP; }, "",
                     kBitRates + " -b:a 12.2k -ac 1 -ar 8000 -r 30 -sn", "/music/song_(new).3gp", {},
                     4, "aac", true},
        TBuilderCase{"ThreeGpKeepsTheUsersEncoder", AudioSource(),
                     [](TOptionModel& M) {
                       // The user's codec item is kept in 3GP over the AAC choice, as -c:a
                       // libmp3lame.
                       M.grpFormats = fi3GP;
                       M.grpAudioCodec = 4;
                     },
                     "", kBitRates + " -b:a 12.2k -ac 1 -ar 8000 -r 30 -c:a libmp3lame -sn",
                     "/music/song_(new).3gp"},
        TBuilderCase{"FlvAutoRateBecomes44100", VideoSource(),
                     [](TOptionModel& M) { M.grpFormats = fiFLV; }, "",
                     kBitRates + " -ar 44100 -r 30 -sn", "/clips/trip_(new).flv"},
        TBuilderCase{"Flv8000Becomes44100", VideoSource(),
                     [](TOptionModel& M) {
                       // FLV turns the 8000 item into -ar 44100, the same as the auto item in the
                       // row above.
                       M.grpFormats = fiFLV;
                       M.grpAudioSampleRate = 1;
                     },
                     "", kBitRates + " -ar 44100 -r 30 -sn", "/clips/trip_(new).flv"},
        TBuilderCase{"SwfKeeps22050", VideoSource(),
                     [](TOptionModel& M) {
                       M.grpFormats = fiSWF;
                       // SWF keeps 22050, where FLV writes 44100 in both rows above.
                       M.grpAudioSampleRate = 3;
                     },
                     "", kBitRates + " -ar 22050 -r 30 -sn", "/clips/trip_(new).swf"},
        TBuilderCase{"PspForcesFrameRateOverUsersChoice", VideoSource(),
                     [](TOptionModel& M) {
                       // PSP writes -r 15000/1001 over the chosen item, plus -f psp, -ar 24000,
                       // the AAC choice, mpeg4 and a 320x240 scale.
                       M.grpFormats = fiPSP;
                       M.grpFrameRate = 3;
                     },
                     "",
                     kBitRates +
                         " -f psp -ar 24000 -r 15000/1001 -c:a aac -astrict experimental"
                         " -c:v mpeg4 -vf \"scale=320:240\" -sn",
                     "/clips/trip_(new)_psp.mp4"},
        TBuilderCase{"IpodKeepsUsersFrameRate", VideoSource(),
                     [](TOptionModel& M) {
                       // iPod keeps the chosen item, here -r 25, and writes the row's libfdk_aac
                       // without -astrict.
                       M.grpFormats = fiIPod;
                       M.grpFrameRate = 3;
                     },
                     "", kBitRates + " -r 25 -c:a libfdk_aac -c:v mpeg4 -vf \"scale=320:240\" -sn",
                     "/clips/trip_(new)_ipod.mp4", {}, 4, "libfdk_aac"},
        TBuilderCase{"IpodWithoutFrameRateGetsNtscFilm", VideoSource(),
                     [](TOptionModel& M) {
                       // With the frame-rate item at zero, iPod gets -r 15000/1001 instead of
                       // leaving the rate out.
                       M.grpFormats = fiIPod;
                       M.grpFrameRate = 0;
                     },
                     "",
                     kBitRates +
                         " -r 15000/1001 -c:a aac -astrict experimental -c:v mpeg4"
                         " -vf \"scale=320:240\" -sn",
                     "/clips/trip_(new)_ipod.mp4"},
        TBuilderCase{"OggOverridesEncoders", VideoSource(),
                     [](TOptionModel& M) {
                       // OGG ignores both codec items and writes libvorbis and libtheora.
                       M.grpFormats = fiOGG;
                       M.grpAudioCodec = 4;
                       M.grpVideoCodec = 3;
                     },
                     "", kBitRates + " -r 30 -c:a libvorbis -c:v libtheora -sn",
                     "/clips/trip_(new).ogg"},
        TBuilderCase{"WebmOverridesEncoders", VideoSource(),
                     [](TOptionModel& M) {
                       // WebM ignores the video item and writes -f webm with libvorbis and libvpx.
                       M.grpFormats = fiWebM;
                       M.grpVideoCodec = 1;
                     },
                     "", kBitRates + " -f webm -r 30 -c:a libvorbis -c:v libvpx -sn",
                     "/clips/trip_(new).webm"},
        TBuilderCase{"WmvOverridesEncoders", VideoSource(),
                     [](TOptionModel& M) {
                       // WMV ignores the audio item and writes wmav2 and wmv2.
                       M.grpFormats = fiWMV;
                       M.grpAudioCodec = 1;
                     },
                     "", kBitRates + " -r 30 -c:a wmav2 -c:v wmv2 -sn", "/clips/trip_(new).wmv"},
        TBuilderCase{"MkvIsX264WithThreads", VideoSource(),
                     [](TOptionModel& M) {
                       // x264 in MKV adds -threads from Env.ProcessorCount, 4 in this row.
                       M.grpFormats = fiMKV;
                       M.grpVideoCodec = 2;
                     },
                     "", kBitRates + " -r 30 -c:v libx264 -threads 4 -sn",
                     "/clips/trip_(new).mkv"},
        TBuilderCase{"X264OnOneProcessorHasNoThreads", VideoSource(),
                     [](TOptionModel& M) { M.grpVideoCodec = 3; }, "",
                     kBitRates + " -r 30 -c:v libx264 -sn", "/clips/trip_(new).avi", {}, 1},
        TBuilderCase{"XvidHasNoThreads", VideoSource(),
                     [](TOptionModel& M) { M.grpVideoCodec = 2; }, "",
                     kBitRates + " -r 30 -c:v libxvid -sn", "/clips/trip_(new).avi"},
        TBuilderCase{"Rm10", VideoSource(), [](TOptionModel& M) { M.grpFormats = fiRM10; }, "",
                     kBitRates + " -r 30 -c:v rv10 -maxrate:v 3000k -bufsize:v 480k -sn",
                     "/clips/trip_(new)_rv10.rm"},
        TBuilderCase{"Rm20OverridesX264", VideoSource(),
                     [](TOptionModel& M) {
                       // RealMedia 2.0 replaces the x264 item with rv20 and adds -maxrate:v 3000k
                       // and -bufsize:v 480k.
                       M.grpFormats = fiRM20;
                       M.grpVideoCodec = 3;
                     },
                     "", kBitRates + " -r 30 -c:v rv20 -maxrate:v 3000k -bufsize:v 480k -sn",
                     "/clips/trip_(new)_rv20.rm"},
        TBuilderCase{"AviDivxWithoutFrameRate", VideoSource(),
                     [](TOptionModel& M) {
                       // With the frame-rate item at zero, DivX writes -r 15000/1001 after its
                       // codec options, where with a rate the -r comes before -c:v.
                       M.grpVideoCodec = 1;
                       M.grpFrameRate = 0;
                     },
                     "", kBitRates + " -c:v mpeg4 -tag:v DIVX -vstrict unofficial -r 15000/1001 -sn",
                     "/clips/trip_(new).avi"},
        TBuilderCase{"AviDivxWithFrameRate", VideoSource(),
                     [](TOptionModel& M) { M.grpVideoCodec = 1; }, "",
                     kBitRates + " -r 30 -c:v mpeg4 -tag:v DIVX -vstrict unofficial -sn",
                     "/clips/trip_(new).avi"},
        TBuilderCase{"WmaPutsVnIntoBoth", AudioSource(),
                     [](TOptionModel& M) { M.grpFormats = fiWMA; }, " -vn",
                     kBitRates + " -vn -r 30 -c:a wmav2 -sn", "/music/song_(new).wma"},
        TBuilderCase{"AacOfVideoSource", VideoSource(),
                     [](TOptionModel& M) {
                       // An audio-only format from a video source still puts -vn on the input
                       // side; the aac encoder brings -astrict experimental.
                       M.grpFormats = fiAAC;
                       M.grpAudioCodec = 1;
                     },
                     " -vn", kBitRates + " -r 30 -c:a aac -astrict experimental -sn",
                     "/clips/trip_(new).aac"},
        TBuilderCase{"VolumeAspectChannelsRate", VideoSource(),
                     [](TOptionModel& M) {
                       // The expected order is -vol, -aspect, -ac, -ar, then -r: 512, 16:9, 1,
                       // 11025.
                       M.chkAudioVolume = true;
                       M.edtAudioVolume = "512";
                       M.grpAspectRatio = 2;
                       M.grpAudioChannels = 1;
                       M.grpAudioSampleRate = 2;
                       M.grpFormats = fiMP4;
                     },
                     "", kBitRates + " -vol 512 -aspect 16:9 -ac 1 -ar 11025 -r 30 -sn",
                     "/clips/trip_(new).mp4"},
        TBuilderCase{"OverwriteKeepsTheFirstName", VideoSource(),
                     [](TOptionModel& M) { M.chkOverwrite = true; }, "", kBitRates + " -r 30 -sn",
                     "/clips/trip_(new).avi", {"/clips/trip_(new).avi"}},
        TBuilderCase{"FolderWithoutSeparatorStillSeparates", VideoSource(),
                     [](TOptionModel& M) { M.edtOutPath = "/out"; }, "", kBitRates + " -r 30 -sn",
                     "/out/trip_(new).avi"},
        TBuilderCase{"ForcedInputFormat",
                     [] {
                       // ForceFormat on the source appears only in the input options, as -f avi.
                       TSourceInfo S = VideoSource();
                       S.ForceFormat = "avi";
                       return S;
                     }(),
                     nullptr, " -f avi", kBitRates + " -r 30 -sn", "/clips/trip_(new).avi"},
        TBuilderCase{"AudioHookWithMp3", AudioSource(),
                     [](TOptionModel& M) {
                       // The audio hook appends -sample_fmt s16p after -sn for MP3.
                       M.grpFormats = fiMP3;
                       M.chkAudioHook = true;
                     },
                     " -vn", kBitRates + " -r 30 -sn -sample_fmt s16p", "/music/song_(new).mp3"},
        TBuilderCase{"AudioHookWithVoAacenc", VideoSource(),
                     [](TOptionModel& M) {
                       // With libvo_aacenc as the AAC choice the hook's sample format is s16
                       // instead of s16p.
                       M.grpFormats = fiIPod;
                       M.chkAudioHook = true;
                     },
                     "",
                     kBitRates +
                         " -r 30 -c:a libvo_aacenc -c:v mpeg4 -vf \"scale=320:240\" -sn"
                         " -sample_fmt s16",
                     "/clips/trip_(new)_ipod.mp4", {}, 4, "libvo_aacenc"},
        TBuilderCase{"UserTextWithBlankStaysOneToken", VideoSource(),
                     [](TOptionModel& M) { M.edtAudioBitRate = "32 -y"; }, "",
                     " -b:a \"32 -yk\" -b:v 1500k -r 30 -sn", "/clips/trip_(new).avi"},
        // The later formats: their encoders, speed settings, suffixes and constant quality.
        TBuilderCase{"HevcIsX265InMp4TaggedForApple", VideoSource(),
                     [](TOptionModel& M) {
                       // HEVC drops -b:v for -crf 24 and writes its own encoder, preset, x265 log
                       // level, hvc1 tag and yuv420p; the audio item gives aac here too, not
                       // libmp3lame.
                       M.grpFormats = fiHEVC;
                       M.grpVideoCodec = 3;  // overrides do not apply
                       M.grpAudioCodec = 4;
                     },
                     "",
                     " -b:a 320k -crf 24 -r 30 -c:a aac -astrict experimental -c:v libx265"
                     " -preset:v fast -x265-params log-level=error -tag:v hvc1 -pix_fmt yuv420p"
                     " -sn",
                     "/clips/trip_(new).mp4"},
        TBuilderCase{"Vp9IsConstantQualityWithZeroRate", VideoSource(),
                     [](TOptionModel& M) {
                       // VP9 writes the typed 40 as -crf and pairs it with -b:v 0, with its own
                       // deadline, cpu-used and row-mt settings.
                       M.grpFormats = fiVP9;
                       M.edtVideoQuality = "40";
                     },
                     "",
                     " -b:a 320k -crf 40 -b:v 0 -f webm -r 30 -c:a libopus -c:v libvpx-vp9"
                     " -deadline good -cpu-used:v 4 -row-mt 1 -pix_fmt yuv420p -sn",
                     "/clips/trip_(new).webm"},
        TBuilderCase{"Av1IsSvtInWebm", VideoSource(),
                     [](TOptionModel& M) {
                       // The typed 99 comes out as -crf 63, and no -b:v is written.
                       M.grpFormats = fiAV1;
                       M.edtVideoQuality = "99";  // kept inside the scale
                     },
                     "",
                     " -b:a 320k -crf 63 -f webm -r 30 -c:a libopus -c:v libsvtav1 -preset:v 10"
                     " -pix_fmt yuv420p -sn",
                     "/clips/trip_(new).webm"},
        TBuilderCase{"GifOnAutoIs12FpsAnd480Wide", VideoSource(),
                     [](TOptionModel& M) {
                       // On the auto item GIF writes -r 12 and scale=480:-1, where -1 keeps the
                       // aspect; the sample-rate and channel items vanish behind -an.
                       M.grpFormats = fiGIF;
                       M.grpFrameRate = 0;
                       M.grpAudioSampleRate = 2;
                       M.grpAudioChannels = 2;
                     },
                     "",
                     " -an -r 12 -c:v gif -vf \"scale=480:-1,fps=12,split[a][b];[a]palettegen="
                     "stats_mode=single[p];[b][p]paletteuse=new=1\" -sn",
                     "/clips/trip_(new).gif"},
        TBuilderCase{"GifKeepsTheChosenRateAndSizeAndWatermark", VideoSource(),
                     [](TOptionModel& M) {
                       // In the watermark form the scale sits between [in] and [main], and fps
                       // with the palette steps follows the overlay, before [out].
                       M.grpFormats = fiGIF;
                       M.grpFrameRate = 2;  // 15
                       M.cboFrameSize = 6;  // 320x240
                       M.chkWaterMark = true;
                       M.edtWaterMark = "/img/logo.png";
                     },
                     "",
                     " -an -r 15 -c:v gif -vf \"movie=\\'/img/logo.png\\' [watermark]; [in] "
                     "scale=320:240 [main]; [main] [watermark] overlay=main_w-overlay_w-10:10,"
                     "fps=15,split[a][b];[a]palettegen=stats_mode=single[p];[b][p]paletteuse="
                     "new=1 [out]\" -sn",
                     "/clips/trip_(new).gif"},
        TBuilderCase{"OpusFromAudio", AudioSource(),
                     [](TOptionModel& M) { M.grpFormats = fiOpus; }, " -vn",
                     " -b:a 320k -vn -r 30 -c:a libopus -sn", "/music/song_(new).opus"},
        TBuilderCase{"FlacWritesNoRates", AudioSource(),
                     [](TOptionModel& M) { M.grpFormats = fiFLAC; }, " -vn",
                     " -vn -r 30 -c:a flac -sn", "/music/song_(new).flac"},
        TBuilderCase{"AlacAndM4aShareTheSuffixAndTheNumbering", AudioSource(),
                     [](TOptionModel& M) { M.grpFormats = fiALAC; }, " -vn",
                     " -vn -r 30 -c:a alac -sn", "/music/song_(new_1).m4a",
                     {"/music/song_(new).m4a"}},
        TBuilderCase{"M4aIsTheAacChoice", VideoSource(),
                     [](TOptionModel& M) { M.grpFormats = fiM4A; }, " -vn",
                     " -b:a 320k -vn -r 30 -c:a libfdk_aac -sn", "/clips/trip_(new).m4a", {}, 4,
                     "libfdk_aac"},
        TBuilderCase{"QualityReplacesTheRateOfMpeg4", VideoSource(),
                     [](TOptionModel& M) { M.chkVideoQuality = true; }, "",
                     " -b:a 320k -q:v 4 -r 30 -sn", "/clips/trip_(new).avi"},
        TBuilderCase{"QualityOfX264IsItsCrf", VideoSource(),
                     [](TOptionModel& M) {
                       // x264 takes the typed quality as -crf 18 in place of -b:v.
                       M.grpFormats = fiMKV;
                       M.chkVideoQuality = true;
                       M.edtVideoQuality = "18";
                     },
                     "", " -b:a 320k -crf 18 -r 30 -c:v libx264 -threads 4 -sn",
                     "/clips/trip_(new).mkv"},
        TBuilderCase{"Vp8KeepsTheRateAsItsCeiling", VideoSource(),
                     [](TOptionModel& M) {
                       // 2 is raised to -crf 4, and VP8 still writes -b:v 1500k next to it.
                       M.grpFormats = fiWebM;
                       M.chkVideoQuality = true;
                       M.edtVideoQuality = "2";  // below VP8's quantizer range
                     },
                     "",
                     " -b:a 320k -crf 4 -b:v 1500k -f webm -r 30 -c:a libvorbis -c:v libvpx -sn",
                     "/clips/trip_(new).webm"},
        TBuilderCase{"TheoraRunsTheOtherWay", VideoSource(),
                     [](TOptionModel& M) {
                       // The same untyped quality that gives -q:v 4 for MPEG-4 gives -q:v 7 for
                       // Theora.
                       M.grpFormats = fiOGG;
                       M.chkVideoQuality = true;
                     },
                     "", " -b:a 320k -q:v 7 -r 30 -c:a libvorbis -c:v libtheora -sn",
                     "/clips/trip_(new).ogg"},
        TBuilderCase{"UncheckedQualityKeepsTheRate", VideoSource(),
                     [](TOptionModel& M) { M.edtVideoQuality = "3"; }, "",
                     kBitRates + " -r 30 -sn", "/clips/trip_(new).avi"},
        TBuilderCase{"DiscNormFixesRatesChannelsAndQuality", VideoSource(),
                     [](TOptionModel& M) {
                       // A DVD norm ignores the quality box, the sample-rate item and the mono
                       // item; -target pal-dvd sets them.
                       M.grpFormats = fiDVD;
                       M.grpNorm = 1;
                       M.chkVideoQuality = true;
                       M.grpAudioSampleRate = 3;  // 22050
                       M.grpAudioChannels = 1;
                     },
                     "", kBitRates + " -target pal-dvd -sn", "/clips/trip_(new)_pal_dvd.mpg"},
        TBuilderCase{"RealMediaKeepsItsRateControl", VideoSource(),
                     [](TOptionModel& M) {
                       // RealMedia writes -b:v with its maxrate and bufsize even with the quality
                       // box checked.
                       M.grpFormats = fiRM20;
                       M.chkVideoQuality = true;
                     },
                     "", kBitRates + " -r 30 -c:v rv20 -maxrate:v 3000k -bufsize:v 480k -sn",
                     "/clips/trip_(new)_rv20.rm"}),
    [](const ::testing::TestParamInfo<TBuilderCase>& AInfo) { return AInfo.param.Name; });

// --- sample rates and channels brought to what the audio encoder takes ---

struct TFitCase {
  const char* Name;
  // The fiXXX format constant, as in the main table.
  int Format;
  // Item indices of the model's sample-rate and channel groups, passed unchanged.
  int SampleRateItem;
  int ChannelItem;
  std::string Written;  // the -ac and -ar options as written
  std::string Info;     // the start of the message logged, empty: none
};

class AudioFitTable : public ::testing::TestWithParam<TFitCase> {};

// Gathers the Info messages and cuts the -ac and -ar options out of the full string, so each row
// compares only those.
TEST_P(AudioFitTable, ChosenValuesBecomeTheEncodersNearest) {
  const TFitCase& C = GetParam();
  TOptionModel Model;
  Model.SetSource(AudioSource());
  Model.grpFormats = C.Format;
  Model.grpAudioSampleRate = C.SampleRateItem;
  Model.grpAudioChannels = C.ChannelItem;
  std::vector<std::string> Infos;
  TBuilderEnvironment Env;
  Env.Info = [&Infos](const std::string& AText) { Infos.push_back(AText); };
  const std::string Options = BuildOutputOptions(Model, Env).Options;
  std::string Written;
  // For each name, takes from its leading space up to the first space after the value, e.g. " -ar
  // 32000"; At + 5 skips the five characters of the name, and with no later space substr runs to
  // the end.
  for (const char* Name : {" -ac ", " -ar "})
    if (const auto At = Options.find(Name); At != std::string::npos)
      Written += Options.substr(At, Options.find(' ', At + 5) - At);
  EXPECT_EQ(Written, C.Written) << Options;
  if (C.Info.empty()) {
    // The streamed message is only evaluated when the check fails, so front() is reached only when
    // Infos has an entry.
    EXPECT_TRUE(Infos.empty()) << Infos.front();
  } else {
    ASSERT_EQ(Infos.size(), 1u);
    // rfind from position 0 returning 0 means the message starts with the row's text; the rest of
    // the message is not compared.
    EXPECT_EQ(Infos[0].rfind(C.Info, 0), 0u) << Infos[0];
  }
  // Asking for the name alone logs nothing.
  Infos.clear();
  // BuildOutputFileName reads the same model but must not repeat the sample-rate message.
  BuildOutputFileName(Model, Env);
  EXPECT_TRUE(Infos.empty());
}

// Worked rows: AC3 at 22050 becomes 32000, MP2 at 8000 becomes 16000, Opus at 44100 becomes 48000
// and at 11025 becomes 12000, each with one info message; RealMedia audio is checked as AC3; the
// AAC row keeps its items; VCD and GIF write no -ac or -ar.
INSTANTIATE_TEST_SUITE_P(
    Encoders, AudioFitTable,
    ::testing::Values(
        TFitCase{"Ac3At22050GoesTo32000", fiAC3, 3, 0, " -ar 32000",
                 "Sample rate 22050 Hz is not one that ac3 accepts; 32000 Hz is used instead."},
        TFitCase{"Mp2At8000GoesTo16000", fiMP2, 1, 1, " -ac 1 -ar 16000",
                 "Sample rate 8000 Hz is not one that mp2 accepts; 16000 Hz"},
        TFitCase{"OpusAt44100GoesTo48000", fiOpus, 4, 2, " -ac 2 -ar 48000",
                 "Sample rate 44100 Hz is not one that libopus accepts; 48000 Hz"},
        TFitCase{"OpusAt11025GoesTo12000", fiOpus, 2, 0, " -ar 12000", "Sample rate 11025 Hz"},
        TFitCase{"RealMediaAudioIsAc3", fiRM10, 1, 0, " -ar 32000", "Sample rate 8000 Hz"},
        TFitCase{"AacTakesEveryChoice", fiM4A, 5, 1, " -ac 1 -ar 48000", ""},
        TFitCase{"VcdKeepsItsPreset", fiVCD, 2, 1, "", ""},
        TFitCase{"GifHasNoAudio", fiGIF, 2, 1, "", ""}),
    [](const ::testing::TestParamInfo<TFitCase>& AInfo) { return AInfo.param.Name; });

// --- clip marks ---

struct TClipCase {
  const char* Name;
  // The first picture timestamp in microseconds, or NoFirstPTS for none; only a negative value
  // moves the seek.
  int64_t FirstPTS;
  // Marks in microseconds, as passed to SetStartMark and SetEndMark.
  int64_t Start;
  int64_t End;
  bool Enabled;
  std::string Input;
  std::string Output;
};

class ClipTable : public ::testing::TestWithParam<TClipCase> {};

TEST_P(ClipTable, SeekAndDurationFromTheMarks) {
  const TClipCase& C = GetParam();
  TOptionModel Model;
  Model.SetSource(VideoSource());
  // NotePicturePTS is called only when a timestamp is given, so the NoFirstPTS rows run with none
  // noted.
  if (C.FirstPTS != TOptionModel::NoFirstPTS) Model.NotePicturePTS(C.FirstPTS);
  Model.SetStartMark(C.Start);
  Model.SetEndMark(C.End);
  // Marks are set first and the box is unchecked after, to show the marks alone give no options.
  if (!C.Enabled) Model.chkCutClip = false;
  TBuilderEnvironment Env;
  Env.FileExists = [](const std::string&) { return false; };
  EXPECT_EQ(BuildInputOptions(Model).Options, C.Input);
  EXPECT_EQ(BuildOutputOptions(Model, Env).Options, C.Output);
}

// Worked rows: 6190184 µs floors to 6190 ms, "6.19", and 9984976 to 9984, so -t is 3794 ms,
// "3.794"; with first PTS -33367 the marks move to 2035367 and 3036367, giving 2.035 and 1.001.
// -ss goes to the input, -t to the output.
INSTANTIATE_TEST_SUITE_P(Marks, ClipTable,
                         ::testing::Values(
                             // 3.5 s - (-1.5 s) = 5 s.
                             TClipCase{"NegativeFirstPtsShiftsTheSeek", -1500000, 3500000, 10000000,
                                       true, " -ss 5", kBitRates + " -t 6.5 -r 30 -sn"},
                             TClipCase{"PositiveFirstPtsIsIgnored", 1500000, 3500000, 10000000,
                                       true, " -ss 3.5", kBitRates + " -t 6.5 -r 30 -sn"},
                             // The marks of two pictures at 30000/1001: 6.190 and 9.984, as shown.
                             TClipCase{"MillisecondsAsShown", TOptionModel::NoFirstPTS, 6190184,
                                       9984976, true, " -ss 6.19", kBitRates + " -t 3.794 -r 30 -sn"},
                             TClipCase{"BelowOneSecond", TOptionModel::NoFirstPTS, 300000, 700000,
                                       true, " -ss 0.3", kBitRates + " -t 0.4 -r 30 -sn"},
                             // Floored, never after the marked picture; the length is end minus
                             // start of the floored marks.
                             TClipCase{"SubMillisecondsFloored", TOptionModel::NoFirstPTS, 1000999,
                                       1002000, true, " -ss 1", kBitRates + " -t 0.002 -r 30 -sn"},
                             TClipCase{"NegativeFirstPtsWithMilliseconds", -33367, 2002000,
                                       3003000, true, " -ss 2.035", kBitRates + " -t 1.001 -r 30 -sn"},
                             TClipCase{"UncheckedClipGivesNothing", TOptionModel::NoFirstPTS,
                                       1000000, 4000000, false, "", kBitRates + " -r 30 -sn"},
                             TClipCase{"EndBeforeStartGivesNothing", TOptionModel::NoFirstPTS,
                                       4000000, 1000000, true, "", kBitRates + " -r 30 -sn"}),
                         [](const ::testing::TestParamInfo<TClipCase>& AInfo) {
                           return AInfo.param.Name;
                         });

// ClipMilliseconds floors toward negative infinity, so -1 gives -1 and -1001 gives -2;
// ClipSecondsText writes milliseconds as seconds, dropping trailing zeros and a bare point.
TEST(ClipSeconds, MillisecondsFlooredAndWrittenWithAPoint) {
  EXPECT_EQ(ClipMilliseconds(6190999), 6190);
  EXPECT_EQ(ClipMilliseconds(999), 0);
  EXPECT_EQ(ClipMilliseconds(-1), -1);
  EXPECT_EQ(ClipMilliseconds(-1000), -1);
  EXPECT_EQ(ClipMilliseconds(-1001), -2);
  EXPECT_EQ(ClipSecondsText(6191), "6.191");
  EXPECT_EQ(ClipSecondsText(5000), "5");
  EXPECT_EQ(ClipSecondsText(300), "0.3");
  EXPECT_EQ(ClipSecondsText(3050), "3.05");
  EXPECT_EQ(ClipSecondsText(7), "0.007");
  EXPECT_EQ(ClipSecondsText(0), "0");
  EXPECT_EQ(ClipSecondsText(-1500), "-1.5");
  EXPECT_EQ(ClipSecondsText(3723004), "3723.004");
}

// --- filter chain ---

struct TChainCase {
  const char* Name;
  std::function<void(TOptionModel&)> Setup;
  std::string Chain;
};

class ChainTable : public ::testing::TestWithParam<TChainCase> {};

// Every row starts from the 640x480 video source, so crop and pad sizes are worked from that.
TEST_P(ChainTable, Items) {
  TOptionModel Model;
  Model.SetSource(VideoSource());
  GetParam().Setup(Model);
  EXPECT_EQ(BuildFilterChain(Model), GetParam().Chain);
}

// Sets the crop box and its four texts as typed, so non-numbers reach the builder unchanged.
void Crop(TOptionModel& M, const char* T, const char* B, const char* L, const char* R) {
  M.chkCrop = true;
  M.edtCropTop = T;
  M.edtCropBottom = B;
  M.edtCropLeft = L;
  M.edtCropRight = R;
}

// The same for the pad box and its four texts.
void Pad(TOptionModel& M, const char* T, const char* B, const char* L, const char* R) {
  M.chkPad = true;
  M.edtPadTop = T;
  M.edtPadBottom = B;
  M.edtPadLeft = L;
  M.edtPadRight = R;
}

// Worked rows: crop 10,20,30,40 gives 640-30-40 = 570 by 480-10-20 = 450; pad 7,3,5,-3 is taken
// toward zero to even values 6,2,4,-2, giving 640+4-2 = 642 by 480+6+2 = 488, and the expected pad
// colour is blue.
INSTANTIATE_TEST_SUITE_P(
    Filters, ChainTable,
    ::testing::Values(
        TChainCase{"CropWithZerosAddsNothing", [](TOptionModel& M) { Crop(M, "0", "0", "0", "0"); },
                   ""},
        TChainCase{"Crop", [](TOptionModel& M) { Crop(M, "10", "20", "30", "40"); },
                   "crop=570:450:30:10"},
        TChainCase{"CropNonNumberCountsAsZero",
                   [](TOptionModel& M) { Crop(M, "x", "20", "", "4"); }, "crop=636:460:0:0"},
        TChainCase{"UncheckedCropIsIgnored",
                   [](TOptionModel& M) {
                     // Unchecking after filling the texts shows the texts alone give no crop.
                     Crop(M, "10", "10", "10", "10");
                     M.chkCrop = false;
                   },
                   ""},
        TChainCase{"PadOfOneIsMadeZero", [](TOptionModel& M) { Pad(M, "1", "1", "1", "1"); }, ""},
        TChainCase{"PadIsMadeEven", [](TOptionModel& M) { Pad(M, "7", "3", "5", "-3"); },
                   "pad=642:488:4:6:blue"},
        TChainCase{"PadAfterCropUsesTheCroppedSize",
                   [](TOptionModel& M) {
                     // The pad works on the 570x450 left by the crop: 570+4+4 = 578 and 450+2+2 =
                     // 454.
                     Crop(M, "10", "20", "30", "40");
                     Pad(M, "2", "2", "4", "4");
                   },
                   "crop=570:450:30:10,pad=578:454:4:2:blue"},
        TChainCase{"Scale", [](TOptionModel& M) { M.cboFrameSize = 27; }, "scale=1280:720"},
        TChainCase{"RotateFortyFive", [](TOptionModel& M) { M.chkRotate = true; },
                   "rotate=0.785398163397448"},
        TChainCase{"RotateNotANumberIs45",
                   [](TOptionModel& M) {
                     // " 4x5 " is not a number, so the 45 degrees of the unchecked-text row is
                     // used.
                     M.chkRotate = true;
                     M.edtRotate = " 4x5 ";
                   },
                   "rotate=0.785398163397448"},
        TChainCase{"RotateTrimmed",
                   [](TOptionModel& M) {
                     // Blanks are trimmed and 90 becomes π/2, written to 15 significant digits
                     // with the trailing zero dropped.
                     M.chkRotate = true;
                     M.edtRotate = " 90 ";
                   },
                   "rotate=1.5707963267949"},
        TChainCase{"HueParts",
                   [](TOptionModel& M) {
                     // Brightness 5 gives b=0.5, saturation at its initial value gives s=1, and
                     // hue -50 gives H=-π/2.
                     M.chkBrightness = M.chkSaturation = M.chkHue = true;
                     M.trbBrightness = 5;
                     M.trbHue = -50;
                   },
                   "hue=b=0.5:s=1:H=-1.5707963267949"},
        TChainCase{"HueOnlySaturation",
                   [](TOptionModel& M) {
                     // Only checked parts are written, so saturation -3 alone gives hue=s=-0.3.
                     M.chkSaturation = true;
                     M.trbSaturation = -3;
                   },
                   "hue=s=-0.3"},
        TChainCase{"OrderOfAllItems",
                   [](TOptionModel& M) {
                     // The expected order is crop, pad, scale, vflip, hflip, yadif, negate,
                     // rotate, hue; crop right 40 leaves 600 and pad left 2 makes 602.
                     Crop(M, "0", "0", "0", "40");
                     Pad(M, "0", "0", "2", "0");
                     M.cboFrameSize = 6;
                     M.chkVertFlip = M.chkHoriFlip = M.chkDeinterlace = M.chkNegate = true;
                     M.chkRotate = true;
                     M.chkBrightness = true;
                     M.trbBrightness = 10;
                   },
                   "crop=600:480:0:0,pad=602:480:2:0:blue,scale=320:240,vflip,hflip,yadif,"
                   "negate,rotate=0.785398163397448,hue=b=1"},
        TChainCase{"WatermarkAloneIsTheShortForm",
                   [](TOptionModel& M) {
                     // With nothing else in the chain the overlay reads [in] directly, without a
                     // [main] label.
                     M.chkWaterMark = true;
                     M.edtWaterMark = "/img/logo.png";
                   },
                   "movie=\\'/img/logo.png\\' [watermark]; [in] [watermark] "
                   "overlay=main_w-overlay_w-10:10 [out]"},
        TChainCase{"WatermarkWrapsTheChain",
                   [](TOptionModel& M) {
                     // Other items go between [in] and [main], and the overlay then reads [main].
                     M.chkVertFlip = M.chkNegate = true;
                     M.chkWaterMark = true;
                     M.edtWaterMark = "/img/logo.png";
                   },
                   "movie=\\'/img/logo.png\\' [watermark]; [in] vflip,negate [main]; [main] "
                   "[watermark] overlay=main_w-overlay_w-10:10 [out]"}),
    [](const ::testing::TestParamInfo<TChainCase>& AInfo) { return AInfo.param.Name; });

// --- picture sides the RealVideo encoders need ---

struct TSizeCase {
  const char* Name;
  int Format;
  int Width;
  int Height;
  std::function<void(TOptionModel&)> Setup;
  std::string Chain;
};

class SizeTable : public ::testing::TestWithParam<TSizeCase> {};

// Besides the chain itself, checks that the output options carry it after -vf, or have no -vf when
// it is empty.
TEST_P(SizeTable, ScaledToTheEncodersMultiple) {
  const TSizeCase& C = GetParam();
  TSourceInfo Source = VideoSource();
  Source.VideoWidth = C.Width;
  Source.VideoHeight = C.Height;
  TOptionModel Model;
  Model.SetSource(Source);
  Model.grpFormats = C.Format;
  if (C.Setup) C.Setup(Model);
  EXPECT_EQ(BuildFilterChain(Model), C.Chain);
  // The option string carries the same chain.
  const std::string Options = BuildOutputOptions(Model).Options;
  if (C.Chain.empty()) {
    EXPECT_EQ(Options.find("-vf"), std::string::npos) << Options;
  } else {
    // The first 12 characters of the chain are enough to tell which form follows -vf.
    EXPECT_NE(Options.find("-vf \"" + C.Chain.substr(0, 12)), std::string::npos) << Options;
  }
}

// Worked rows for RealVideo 1.0 (sides in multiples of 16): 1920x1080 becomes 85x48 blocks, 4080
// under 4096, so 1360x768; 2560x1600 becomes 1280x800, 80x50 blocks; 854 rounds to 848 and 10x6 to
// 16x16; 360 is half-way and 368 is taken; the crop's 620 becomes 624 and the pad's 488 becomes
// 496.
INSTANTIATE_TEST_SUITE_P(
    RealVideo, SizeTable,
    ::testing::Values(
        TSizeCase{"Rm10KeepsMultiplesOf16", fiRM10, 1280, 720, nullptr, ""},
        TSizeCase{"Rm10HeightHalfWayTakesTheCloserAspect", fiRM10, 640, 360, nullptr,
                  "scale=640:368"},
        TSizeCase{"Rm10FullHdShrinksBelow4096Blocks", fiRM10, 1920, 1080, nullptr,
                  "scale=1360:768"},
        TSizeCase{"Rm10ForcedLargeSizeShrinks", fiRM10, 640, 480,
                  [](TOptionModel& M) { M.cboFrameSize = 19; },  // 2560x1600
                  "scale=1280:800"},
        TSizeCase{"Rm10OddWidthToNearest", fiRM10, 854, 480, nullptr, "scale=848:480"},
        TSizeCase{"Rm10TinyPictureGetsOneMultiple", fiRM10, 10, 6, nullptr, "scale=16:16"},
        TSizeCase{"Rm10ForcedSizeIsRounded", fiRM10, 640, 480,
                  [](TOptionModel& M) { M.cboFrameSize = 15; },  // 852x480
                  "scale=848:480"},
        TSizeCase{"Rm10CroppedSizeCounts", fiRM10, 640, 480,
                  [](TOptionModel& M) { Crop(M, "0", "0", "0", "20"); },
                  "crop=620:480:0:0,scale=624:480"},
        TSizeCase{"Rm10PaddedSizeCounts", fiRM10, 640, 480,
                  [](TOptionModel& M) { Pad(M, "4", "4", "0", "0"); },
                  "pad=640:488:0:4:blue,scale=640:496"},
        TSizeCase{"Rm10WatermarkFormStaysLabelled", fiRM10, 640, 360,
                  [](TOptionModel& M) {
                    // The scale goes between [in] and [main], as in the wrapped form of the chain
                    // table.
                    M.chkWaterMark = true;
                    M.edtWaterMark = "/img/logo.png";
                  },
                  "movie=\\'/img/logo.png\\' [watermark]; [in] scale=640:368 [main]; [main] "
                  "[watermark] overlay=main_w-overlay_w-10:10 [out]"},
        TSizeCase{"Rm20NeedsMultiplesOf4", fiRM20, 854, 480, nullptr, "scale=852:480"},
        TSizeCase{"Rm20Takes640x360", fiRM20, 640, 360, nullptr, ""},
        TSizeCase{"OtherFormatsKeepOddSizes", fiAVI, 854, 480, nullptr, ""}),
    [](const ::testing::TestParamInfo<TSizeCase>& AInfo) { return AInfo.param.Name; });

// --- audio bit rate above the encoder's limit ---

struct TLimitCase {
  const char* Name;
  int Format;
  // Written into the source; 0 in both means unknown source audio, which the last row expects to
  // bring no query.
  int Channels;  // of the source
  int SampleRate;
  std::function<void(TOptionModel&)> Setup;
  // "encoder/channels/rate" as the test's lambda records it.
  std::string Asked;        // "encoder/channels/rate" the builder asks about, empty: none
  std::string AudioOption;  // the -b:a option written, empty: none
  bool Warned;
};

class AudioLimitTable : public ::testing::TestWithParam<TLimitCase> {};

// Records each limit query and warning, then checks the written -b:a and that asking for the name
// alone adds no warning.
TEST_P(AudioLimitTable, BitRateBroughtToTheEncodersHighest) {
  const TLimitCase& C = GetParam();
  TSourceInfo Source = VideoSource();
  Source.AudioChannels = C.Channels;
  Source.AudioSampleRate = C.SampleRate;
  TOptionModel Model;
  Model.SetSource(Source);
  Model.grpFormats = C.Format;
  if (C.Setup) C.Setup(Model);
  std::vector<std::string> Asked;
  std::vector<std::string> Warnings;
  TBuilderEnvironment Env;
  Env.AACEncoder = [] { return std::string("aac"); };
  Env.HasAMRNBEncoder = [] { return false; };
  // A made-up limit: 48k per channel, and 8 kHz costs half of that.
  Env.HighestAudioBitRate = [&Asked](const std::string& AEncoder, int AChannels, int ARate) {
    Asked.push_back(AEncoder + "/" + std::to_string(AChannels) + "/" + std::to_string(ARate));
    // aac multiplies the limit to 0, which the NoLimitNoChange row expects to leave -b:a 320k
    // unchanged and unwarned.
    return int64_t(AChannels) * (ARate < 16000 ? 24000 : 48000) * (AEncoder == "aac" ? 0 : 1);
  };
  Env.Warning = [&Warnings](const std::string& AText) { Warnings.push_back(AText); };

  const std::string Options = BuildOutputOptions(Model, Env).Options;
  // Only the first query is compared, and the next check allows at most one.
  EXPECT_EQ(Asked.empty() ? "" : Asked.front(), C.Asked);
  EXPECT_LE(Asked.size(), 1u);
  const auto At = Options.find(" -b:a ");
  const std::string Written =
      At == std::string::npos ? "" : Options.substr(At + 1, Options.find(' ', At + 6) - At - 1);
  EXPECT_EQ(Written, C.AudioOption) << Options;
  ASSERT_EQ(Warnings.size(), C.Warned ? 1u : 0u);
  if (C.Warned) {
    // The warning must name the encoder, taken as the part of Asked before the first '/', and the
    // 320k that was asked for.
    EXPECT_NE(Warnings[0].find(C.Asked.substr(0, C.Asked.find('/'))), std::string::npos);
    EXPECT_NE(Warnings[0].find("320k"), std::string::npos) << Warnings[0];
  }
  // Asking for the name alone logs nothing.
  BuildOutputFileName(Model, Env);
  // The count is checked again after the name-only call, which must not warn a second time.
  EXPECT_EQ(Warnings.size(), C.Warned ? 1u : 0u);
}

// Worked rows with the lambda's limits: mono libvorbis at 44100 gets 1 × 48000, so 48k; stereo at
// 48000 gets 96000, so a typed 96 stays without a warning; forced mono at 8000 gets 24k; MP2 is
// asked at 16000, its nearest rate to 8000; the user's libmp3lame in stereo gets 96k.
INSTANTIATE_TEST_SUITE_P(
    Encoders, AudioLimitTable,
    ::testing::Values(
        TLimitCase{"MkvMonoDefaultEncoderIsVorbis", fiMKV, 1, 44100, nullptr, "libvorbis/1/44100",
                   "-b:a 48k", true},
        TLimitCase{"OggStereoUnderTheLimitIsKept", fiOGG, 2, 48000,
                   [](TOptionModel& M) { M.edtAudioBitRate = "96"; }, "libvorbis/2/48000",
                   "-b:a 96k", false},
        TLimitCase{"WebmForcedMonoAndRate", fiWebM, 2, 48000,
                   [](TOptionModel& M) {
                     M.grpAudioChannels = 1;
                     M.grpAudioSampleRate = 1;  // 8000
                   },
                   "libvorbis/1/8000", "-b:a 24k", true},
        TLimitCase{"Mp2RateIsTheEncodersClosest", fiMP2, 1, 8000, nullptr, "mp2/1/16000",
                   "-b:a 48k", true},
        TLimitCase{"DvdIsAc3At48k", fiDVD, 1, 44100, nullptr, "ac3/1/48000", "-b:a 48k", true},
        TLimitCase{"UsersEncoderIsAsked", fiAVI, 2, 44100,
                   [](TOptionModel& M) { M.grpAudioCodec = 4; }, "libmp3lame/2/44100", "-b:a 96k",
                   true},
        TLimitCase{"NoLimitNoChange", fiMP4, 1, 44100, nullptr, "aac/1/44100", "-b:a 320k", false},
        TLimitCase{"ThreeGpHasItsOwnRate", fi3GP, 1, 44100, nullptr, "", "-b:a 320k", false},
        TLimitCase{"VcdWritesNoRate", fiVCD, 1, 44100, nullptr, "", "", false},
        TLimitCase{"UnknownSourceAudioIsNotAsked", fiMKV, 0, 0, nullptr, "", "-b:a 320k", false}),
    [](const ::testing::TestParamInfo<TLimitCase>& AInfo) { return AInfo.param.Name; });

// These call the linked libavcodec encoders, so only bounds and zero are checked where exact
// values could differ.
TEST(EncoderLimits, AskedOfTheRealEncoders) {
  // Vorbis has a continuous range that ends below 320k for one channel and above it for two.
  const int64_t MonoVorbis = HighestAudioBitRate("libvorbis", 1, 44100);
  EXPECT_GT(MonoVorbis, 160000);
  EXPECT_LT(MonoVorbis, 320000);
  EXPECT_TRUE(HighestAudioBitRate("libvorbis", 2, 44100) == 0 ||
              HighestAudioBitRate("libvorbis", 2, 44100) >= 320000);
  // A second query with the same arguments must return the same value as the first.
  EXPECT_EQ(HighestAudioBitRate("libvorbis", 1, 44100), MonoVorbis);  // remembered
  // MPEG-2 audio at 16 kHz takes a table of rates that ends at 160k.
  EXPECT_EQ(HighestAudioBitRate("mp2", 1, 16000), 160000);
  // An unknown name and a video encoder both give 0, the same value that stands for no limit.
  EXPECT_EQ(HighestAudioBitRate("no such encoder", 1, 44100), 0);
  EXPECT_EQ(HighestAudioBitRate("mpeg4", 1, 44100), 0);  // not an audio encoder

  // The nearest accepted rate: MP2 lifts 8000 to 16000 and AC3 to 32000, while libvorbis keeps it;
  // MP2 keeps mono and caps 6 channels to 2.
  EXPECT_EQ(EncoderSampleRate("mp2", 8000), 16000);
  EXPECT_EQ(EncoderSampleRate("ac3", 8000), 32000);
  EXPECT_EQ(EncoderSampleRate("libvorbis", 8000), 8000);
  EXPECT_EQ(EncoderChannels("mp2", 1), 1);
  EXPECT_EQ(EncoderChannels("mp2", 6), 2);

  // With no format name the file's extension decides; a named format such as psp decides over the
  // extension; .m1v gives no audio encoder.
  EXPECT_EQ(DefaultAudioEncoder("", "/out/a.mkv"), "libvorbis");
  EXPECT_EQ(DefaultAudioEncoder("psp", "/out/a.psp"), "aac");  // the named format counts
  EXPECT_EQ(DefaultAudioEncoder("", "/out/a.mp2"), "mp2");
  EXPECT_EQ(DefaultAudioEncoder("", "/out/a.m1v"), "");
}

// On an audio-only source crop, pad and scale are dropped, while vflip, which needs no picture
// size, stays.
TEST(FilterChain, GeometryItemsNeedVideoOthersDoNot) {
  TOptionModel Model;
  Model.SetSource(AudioSource());
  Crop(Model, "10", "10", "10", "10");
  Pad(Model, "2", "2", "2", "2");
  Model.cboFrameSize = 3;
  Model.chkVertFlip = true;
  EXPECT_EQ(BuildFilterChain(Model), "vflip");
}

// Switches the C locale to French (decimal comma): the system's own, else one compiled into a
// folder of this process with localedef. Restores the old locale when it goes.
class TFrenchNumbers {
 public:
  // Tries the system's French locale first, then builds one with localedef; if both fail the old
  // locale stays in force and Active() is false.
  TFrenchNumbers() {
    const char* Old = std::setlocale(LC_ALL, nullptr);
    // Copied into a string because the text setlocale returns may be overwritten by the next
    // setlocale call.
    FSaved = Old ? Old : "C";
    if (std::setlocale(LC_ALL, "fr_FR.UTF-8")) return;
    // The compiled locale goes into a locales folder under the fixtures' temporary directory,
    // named so setlocale can find it by the same name.
    const std::string Dir = MediaFixtures::TempDir() + "/locales";
    const std::string Command =
        "localedef -i fr_FR -f UTF-8 " + Dir + "/fr_FR.UTF-8 >/dev/null 2>&1";
    std::filesystem::create_directories(Dir);
    // A failed localedef, including one that is not installed, leaves the object inactive.
    if (std::system(Command.c_str()) != 0) return;
    // LOCPATH makes the C library look for locales in this folder for the next setlocale; it is
    // removed after so later lookups use the system's paths.
    setenv("LOCPATH", Dir.c_str(), 1);
    std::setlocale(LC_ALL, "fr_FR.UTF-8");
    unsetenv("LOCPATH");
  }
  // Restores the saved locale name.
  ~TFrenchNumbers() { std::setlocale(LC_ALL, FSaved.c_str()); }
  // Tests the decimal point actually in force, not whether a setlocale call returned success.
  bool Active() const { return std::localeconv()->decimal_point[0] == ','; }

 private:
  std::string FSaved;
};

TEST(FilterChain, NumbersKeepThePointUnderACommaLocale) {
  // A comma would cut the rotate and hue filters into separate filters.
  TFrenchNumbers French;
  // Skips instead of failing when neither the system nor localedef yields a comma locale.
  if (!French.Active()) GTEST_SKIP() << "no locale with a decimal comma could be set";
  char Probe[16];
  // Formats through the C library to prove the comma is really used before testing the builder.
  std::snprintf(Probe, sizeof(Probe), "%.1f", 0.5);
  ASSERT_STREQ(Probe, "0,5");  // the locale really is in force
  TOptionModel Model;
  Model.SetSource(VideoSource());
  Model.chkRotate = true;
  Model.chkBrightness = true;
  Model.trbBrightness = 5;
  // The expected numbers carry a point, the same text as under the C locale.
  EXPECT_EQ(BuildFilterChain(Model), "rotate=0.785398163397448,hue=b=0.5");
}

// The marker of either language, restored from the settings or left in the box, puts the output
// beside the source; no folder named after a marker is ever used.
TEST(FileName, MarkerOfEitherLanguageMeansBesideTheSource) {
  // A second language whose marker differs from the default, so each marker is tried under a
  // language where it is not the current text.
  TOptionTexts French;
  French.SSameAsInput = "<m\xC3\xAAme fichier>";
  // Two markers by two languages: four runs, each traced with the marker and the language's own
  // marker.
  for (const char* Marker : {"<same as input>", "<m\xC3\xAAme fichier>"}) {
    for (const TOptionTexts& Language : {TOptionTexts(), French}) {
      SCOPED_TRACE(std::string(Marker) + " under " + Language.SSameAsInput);
      TOptionModel Model;
      TSavedOptionChoices Saved;
      Saved.edtOutPath = Marker;
      // The marker is restored from saved choices, then the language is applied, then the box is
      // set again, covering each place the marker can come from.
      Model.RestoreSaved(Saved);
      Model.Localize(Language);
      Model.edtOutPath = Marker;  // as the box may still show it
      Model.SetSource(VideoSource());
      TBuilderEnvironment Env;
      Env.FileExists = [](const std::string&) { return false; };
      // Every run must place the output beside the source, with no folder named after either
      // marker.
      EXPECT_EQ(BuildOutputOptions(Model, Env).FileName, "/clips/trip_(new).avi");
    }
  }
}

// Checks that building options leaves the record fields nothing sets at their initial values.
TEST(Records, UnnamedFieldsKeepTheirInitialValues) {
  TOptionModel Model;
  Model.SetSource(VideoSource());
  Model.chkVideoInputHook = true;
  Model.chkAudioHook = true;
  TBuilderEnvironment Env;
  Env.FileExists = [](const std::string&) { return false; };
  const TOutputOptions Out = BuildOutputOptions(Model, Env);
  // chkVideoInputHook sets VideoInputHook, and chkAudioHook sets AudioOutputHook, not
  // AudioInputHook.
  EXPECT_TRUE(Out.VideoInputHook);
  EXPECT_FALSE(Out.VideoOutputHook);
  EXPECT_TRUE(Out.AudioOutputHook);
  EXPECT_FALSE(Out.AudioInputHook);
  EXPECT_FALSE(Out.FrameInputHook || Out.FrameOutputHook || Out.Join);
  // Bits per pixel stays 32, and presets, tag and data stay empty, zero and null on both records.
  EXPECT_EQ(Out.VideoHookBitsPixel, 32);
  EXPECT_TRUE(Out.Presets.empty());
  EXPECT_EQ(Out.Tag, 0);
  EXPECT_EQ(Out.Data, nullptr);
  const TInputOptions In = BuildInputOptions(Model);
  EXPECT_TRUE(In.Presets.empty());
  EXPECT_EQ(In.Tag, 0);
  EXPECT_EQ(In.Data, nullptr);
}

TEST(Records, EachHookBoxSetsItsOwnSwitchOnly) {
  struct TSwitches {
    bool AudioIn, AudioOut, VideoIn, VideoOut;
    bool operator==(const TSwitches&) const = default;
  };
  const struct {
    const char* Name;
    // A pointer to a bool member, so one loop can check all three boxes in turn.
    bool TOptionModel::*Box;
    TSwitches Expected;
  } Cases[] = {
      {"chkAudioHook", &TOptionModel::chkAudioHook, {false, true, false, false}},
      {"chkVideoInputHook", &TOptionModel::chkVideoInputHook, {false, false, true, false}},
      {"chkVideoOutputHook", &TOptionModel::chkVideoOutputHook, {false, false, false, true}},
  };
  for (const auto& C : Cases) {
    TOptionModel Model;
    Model.SetSource(VideoSource());
    // Only one box is set per run, so any other switch seen true came from that box.
    Model.*C.Box = true;
    TBuilderEnvironment Env;
    Env.FileExists = [](const std::string&) { return false; };
    const TOutputOptions Out = BuildOutputOptions(Model, Env);
    const TSwitches Got{Out.AudioInputHook, Out.AudioOutputHook, Out.VideoInputHook,
                        Out.VideoOutputHook};
    EXPECT_TRUE(Got == C.Expected) << C.Name << ": audio in/out " << Got.AudioIn << Got.AudioOut
                                   << ", video in/out " << Got.VideoIn << Got.VideoOut;
    EXPECT_FALSE(Out.FrameInputHook || Out.FrameOutputHook || Out.Join) << C.Name;
  }
}

// No ProcessorCount is set, so the builder's own default count is what shows in -threads.
TEST(Threads, DefaultCountIsTheMachines) {
  TOptionModel Model;
  Model.SetSource(VideoSource());
  Model.grpFormats = fiMKV;
  TBuilderEnvironment Env;
  Env.FileExists = [](const std::string&) { return false; };
  const std::string Options = BuildOutputOptions(Model, Env).Options;
  // hardware_concurrency may return 0 when it cannot tell; that and 1 both expect no -threads.
  const unsigned N = std::thread::hardware_concurrency();
  if (N > 1)
    EXPECT_NE(Options.find(" -threads " + std::to_string(N) + " "), std::string::npos) << Options;
  else
    EXPECT_EQ(Options.find("-threads"), std::string::npos) << Options;
}

// Each row lists the names the predicate reports as known and the name expected back.
TEST(AACChoice, FirstKnownEncoderInTheOrderOfPreference) {
  const struct {
    std::set<std::string> Known;
    const char* Choice;
  } Cases[] = {
      {{}, "aac"},
      {{"aac"}, "aac"},
      {{"libvo_aacenc"}, "libvo_aacenc"},
      {{"libfaac", "libvo_aacenc"}, "libfaac"},
      {{"libaacplus", "libvo_aacenc"}, "libaacplus"},
      {{"libvo_aacenc", "libfaac", "libaacplus", "libfdk_aac"}, "libfdk_aac"},
      {{"libfdk_aac_typo", "aac_at"}, "aac"},  // whole names only
  };
  for (const auto& C : Cases) {
    const std::string Name =
        ChooseAACEncoder([&](const char* AName) { return C.Known.count(AName) > 0; });
    EXPECT_EQ(Name, C.Choice);
  }
  // Without a stand-in the library's own encoders decide; this build has the native "aac" one.
  const std::string Real = ChooseAACEncoder();
  // With no predicate, the choice must be an encoder libavcodec can find by that name.
  EXPECT_NE(avcodec_find_encoder_by_name(Real.c_str()), nullptr) << Real;
}

}  // namespace
