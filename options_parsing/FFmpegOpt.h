// Option-string parser, option table and the option-parsing base of the transcoding engine.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include "options_parsing/FFUtils.h"
#include "runtime/AVPtr.h"
#include "runtime/FFLog.h"

// ---------------------------------------------------------------------------------------------
// Option table rows

// Bit values are part of the table format.
enum : uint32_t {
  ofHasArg = 0x1,
  ofBool = 0x2,
  ofExpert = 0x4,
  ofString = 0x8,
  ofVideo = 0x10,
  ofAudio = 0x20,
  ofInt = 0x80,
  ofFloat = 0x100,
  ofSubtitle = 0x200,
  ofInt64 = 0x400,
  ofInfoOnly = 0x800,
  ofData = 0x1000,
  ofPerFile = 0x2000,
  ofOffset = 0x4000,
  ofSpec = 0x8000,
  ofTime = 0x10000,
  ofDouble = 0x20000,
  ofInput = 0x40000,
  ofOutput = 0x80000,
};

class TCustomFFmpegOpt;
struct AVCodecContext;
struct TFileOptionsContext;

// Handler bound to the engine object: (file context or nullptr for global rows, the option name
// as written with its specifier, the argument). Negative is an error code.
using Tfunc_arg = int (TCustomFFmpegOpt::*)(TFileOptionsContext* optctx, const char* opt,
                                            const char* arg);

// Target of a row: exactly one of the three is used, as the flags say.
struct TOptionDefUnion {
  void* dst_ptr = nullptr;  // engine field
  size_t off = 0;           // offset into TFileOptionsContext (ofOffset / ofSpec)
  Tfunc_arg func_arg = nullptr;
};

struct TOptionDef {
  const char* name = nullptr;  // without the leading "-"; nullptr or "" ends the table
  uint32_t flags = 0;
  TOptionDefUnion u;
  const char* help = nullptr;
  const char* argname = nullptr;
};

// Row whose name (up to the first ':') equals AName's, or the table's end row.
const TOptionDef* FindOptionDef(const TOptionDef* AOptions, const char* AName);

// ---------------------------------------------------------------------------------------------
// Recorded options and groups

struct TOption {
  const TOptionDef* opt = nullptr;
  std::string key;  // as written, e.g. "b:v"
  std::string val;  // "1" without argument, "0" for a "no" form
};

struct TOptionGroup {
  std::vector<TOption> opts;
  int nb_opts = 0;
  AVDictionary* codec_opts = nullptr;
  AVDictionary* format_opts = nullptr;
  AVDictionary* resample_opts = nullptr;
  AVDictionary* sws_dict = nullptr;
  AVDictionary* swr_opts = nullptr;
};

struct TOptionParseContext {
  TOptionGroup global_opts;
  TOptionGroup file_opts;
};

// Cuts an option string into tokens (quotes, backslash runs, the doubled-quote rule).
std::vector<std::string> SplitOptionString(const std::string& AOptions);

// Whether an option string gives the boolean table option AName ("y" for "-y"): 1 when the last
// mention sets it, 0 when it clears it ("-noy"), -1 when it is not given. Tokens are walked as
// the parser reads them, so an option's value ("-metadata -y") is never taken for it;
// options outside the table belong to the libraries and take a value.
int OptionStringFlag(const TOptionDef* ATable, const std::string& AOptions, const char* AName);

// The process-wide text of the latest option-level error (parsing runs on one thread at a time).
extern std::string LastOptionError;

// Decimal number read the same way under any process locale: a point is always accepted, and the
// C and C++ locales' own separator too. False when the whole text is not one finite number.
bool ParseDecimal(const std::string& AText, double& AValue);
// Whole decimal numbers (optional sign, nothing else).
bool ParseInt32(const std::string& AText, int& AValue);
bool ParseInt64(const std::string& AText, int64_t& AValue);

// Whole content of a preset file or filter script named by an option: only a regular file of at
// most 16 MiB is read, so that a device or an endless file cannot stall the parse.
bool ReadOptionFile(const std::string& APath, std::string& AText);

// Creation-time zone text: "UTC" or "UTC+hh:mm" / "UTC-hh:mm" from the standard bias
// (minutes that added to local time give UTC; positive when local time is behind UTC).
std::string TimeZoneText();
// Standard (no daylight saving) bias in minutes, as used by TimeZoneText.
int StandardTimeZoneBias();

// ---------------------------------------------------------------------------------------------
// TFFOptions: the library option dictionaries and the parse context

class TFFOptions {
 public:
  TFFOptions();
  ~TFFOptions();
  TFFOptions(const TFFOptions&) = delete;
  TFFOptions& operator=(const TFFOptions&) = delete;

  void init_opts();
  void uninit_opts();
  void init_parse_context();
  void uninit_parse_context();

  // Reads a token list into the parse context; optctx and inout are not used by the read.
  int parse_options(void* optctx, int argc, char** argv, const TOptionDef* options, int inout,
                    bool AReturnOnInvalidOption);
  int parse_options(const std::vector<std::string>& ATokens, const TOptionDef* options,
                    bool AReturnOnInvalidOption);

  // Offers an unknown option to the libraries: 0 taken, AVERROR_OPTION_NOT_FOUND, or an error.
  int opt_default(const char* opt, const char* arg);
  int opt_default(const std::wstring& opt, const std::wstring& arg);

  int FetchSwsFlags();

  int sws_flags = 4;  // SWS_BICUBIC
  AVDictionary* sws_dict = nullptr;
  AVDictionary* swr_opts = nullptr;
  AVDictionary* format_opts = nullptr;
  AVDictionary* codec_opts = nullptr;
  AVDictionary* resample_opts = nullptr;
  TOptionParseContext octx;

  TOptionParseContext* OptionParseContext() { return &octx; }

 private:
  bool FParseContextActive = false;
};

// ---------------------------------------------------------------------------------------------
// Per-file option context

struct TSpecifiedValue {
  char* specifier;  // owned, "" when written without ':'
  union {
    char* str;  // owned
    int i;
    int64_t i64;
    float f;
    double dbl;
  } u;
};

struct TStreamMapEntry {
  int disabled;
  int file_index;
  int stream_index;
  int sync_file_index;
  int sync_stream_index;
  char* link_label;  // owned
};

struct TChannelMapEntry {
  int file_index;
  int stream_index;
  int channel_index;
  int out_file_index;
  int out_stream_index;
};

// Zero-filled and given its defaults by ResetFileOptions; freed by ReleaseFileOptions. Texts are
// owned (av_strdup / av_free). A stream-specific list is an array pointer followed by its count.
struct TFileOptionsContext {
  TOptionGroup* group;

  int64_t start_time;
  int64_t start_time_eof;
  int seek_timestamp;
  char* format;

  TSpecifiedValue* codec_names;
  int nb_codec_names;
  TSpecifiedValue* audio_channels;
  int nb_audio_channels;
  TSpecifiedValue* audio_sample_rate;
  int nb_audio_sample_rate;
  TSpecifiedValue* frame_rates;
  int nb_frame_rates;
  TSpecifiedValue* frame_sizes;
  int nb_frame_sizes;
  TSpecifiedValue* frame_pix_fmts;
  int nb_frame_pix_fmts;

  // input options
  int64_t input_ts_offset;
  int loop;
  int rate_emu;
  int accurate_seek;
  int thread_queue_size;

  TSpecifiedValue* ts_scale;
  int nb_ts_scale;
  TSpecifiedValue* dump_attachment;
  int nb_dump_attachment;
  TSpecifiedValue* hwaccels;
  int nb_hwaccels;
  TSpecifiedValue* hwaccel_devices;
  int nb_hwaccel_devices;
  TSpecifiedValue* autorotate;
  int nb_autorotate;

  // output options
  TStreamMapEntry* stream_maps;
  int nb_stream_maps;
  TChannelMapEntry* audio_channel_maps;
  int nb_audio_channel_maps;
  int metadata_global_manual;
  int metadata_streams_manual;
  int metadata_chapters_manual;
  char** attachments;
  int nb_attachments;

  int chapters_input_file;

  int64_t recording_time;
  int64_t stop_time;
  int64_t limit_filesize;
  float mux_preload;
  float mux_max_delay;
  int shortest;

  int video_disable;
  int audio_disable;
  int subtitle_disable;
  int data_disable;

  int* streamid_map;
  int nb_streamid_map;

  TSpecifiedValue* metadata;
  int nb_metadata;
  TSpecifiedValue* max_frames;
  int nb_max_frames;
  TSpecifiedValue* bitstream_filters;
  int nb_bitstream_filters;
  TSpecifiedValue* codec_tags;
  int nb_codec_tags;
  TSpecifiedValue* sample_fmts;
  int nb_sample_fmts;
  TSpecifiedValue* qscale;
  int nb_qscale;
  TSpecifiedValue* forced_key_frames;
  int nb_forced_key_frames;
  TSpecifiedValue* force_fps;
  int nb_force_fps;
  TSpecifiedValue* frame_aspect_ratios;
  int nb_frame_aspect_ratios;
  TSpecifiedValue* rc_overrides;
  int nb_rc_overrides;
  TSpecifiedValue* intra_matrices;
  int nb_intra_matrices;
  TSpecifiedValue* inter_matrices;
  int nb_inter_matrices;
  TSpecifiedValue* chroma_intra_matrices;
  int nb_chroma_intra_matrices;
  TSpecifiedValue* top_field_first;
  int nb_top_field_first;
  TSpecifiedValue* metadata_map;
  int nb_metadata_map;
  TSpecifiedValue* copy_initial_nonkeyframes;
  int nb_copy_initial_nonkeyframes;
  TSpecifiedValue* copy_prior_start;
  int nb_copy_prior_start;
  TSpecifiedValue* filters;
  int nb_filters;
  TSpecifiedValue* filter_scripts;
  int nb_filter_scripts;
  TSpecifiedValue* reinit_filters;
  int nb_reinit_filters;
  TSpecifiedValue* fix_sub_duration;
  int nb_fix_sub_duration;
  TSpecifiedValue* canvas_sizes;
  int nb_canvas_sizes;
  TSpecifiedValue* passes;
  int nb_passes;
  TSpecifiedValue* passlogfiles;
  int nb_passlogfiles;
  TSpecifiedValue* guess_layout_max;
  int nb_guess_layout_max;
  TSpecifiedValue* apad;
  int nb_apad;
  TSpecifiedValue* discard;
  int nb_discard;
  TSpecifiedValue* disposition;
  int nb_disposition;
  TSpecifiedValue* program;
  int nb_program;
};

// ---------------------------------------------------------------------------------------------
// Records of opened files (defined by the option layer in FFmpegTypes.h)

struct TInputFile;
struct TInputStream;
struct TOutputFile;
struct TOutputStream;
struct TFilterGraph;

// Raised by the option layer after an input is opened and before its streams are probed. Named
// apart from the decoder component's event type, whose sender is the decoder.
using TFFmpegBeforeFindStreamInfoEvent =
    std::function<void(TCustomFFmpegOpt* Sender, AVFormatContext* AFormatContext)>;

// ---------------------------------------------------------------------------------------------
// TCustomFFmpegOpt: option table, option parser and the records of one task

class TCustomFFmpegOpt {
 public:
  TCustomFFmpegOpt();
  virtual ~TCustomFFmpegOpt();
  TCustomFFmpegOpt(const TCustomFFmpegOpt&) = delete;
  TCustomFFmpegOpt& operator=(const TCustomFFmpegOpt&) = delete;

  virtual const char* ClassName() const { return "TCustomFFmpegOpt"; }

  // Handler of "VideoHookBitsPixel": the engine reads the whole number and sets the bits per
  // pixel of its hook pictures; 0, or -22 after logging the conversion error.
  virtual int opt_VideoHookBitsPixel(const char* arg) = 0;

  // Fills the option table once; later calls do nothing.
  void BuildOptionDef();
  const TOptionDef* OptionDef() const { return FOptionDef; }
  const std::vector<TOptionDef>& OptionRows() const { return FOptionRows; }

  // Per-file context lifecycle: reset, open step, release (also when the open step fails).
  void ResetFileOptions(TFileOptionsContext* ctx);
  void ReleaseFileOptions(TFileOptionsContext* ctx);

  // One file's option string and presets (group flags ofInput + "input file" or ofOutput +
  // "output file"; the group argument is the file name).
  int ParseOptions(TFileOptionsContext* ctx, const std::string& AOptions, uint32_t AGroupFlags,
                   const std::string& AGroupArg, const std::string& AGroupName,
                   const std::string& APresets);
  int ParsePresets(TFileOptionsContext* ctx, const std::string& APresets,
                   const std::string& AGroupName);
  // Looks the name up and applies it at once; 1 for a row with argument, 0 without, or < 0.
  int SetOption(TFileOptionsContext* ctx, const char* name, const char* arg);
  int ApplyOption(TFileOptionsContext* ctx, const TOptionDef* po, const char* key, const char* arg);
  int ApplyOptionGroup(TFileOptionsContext* ctx, TOptionGroup* g, uint32_t AGroupFlags,
                       const std::string& AGroupArg, const std::string& AGroupName);
  int AddLibraryOption(TFileOptionsContext* ctx, const char* name, const char* arg);

  // Log level: scan the tokens for -loglevel (else -v) and apply it before the parse.
  void ScanLogLevel(const std::vector<std::string>& ATokens);
  int SetLogLevelOption(const char* arg);

  // Codec options for one stream (encoding for an output context, decoding for an input).
  AVDictionary* FilterCodecOptions(AVDictionary* opts, AVCodecID codec_id, AVFormatContext* s,
                                   AVStream* st, const AVCodec* codec);
  // One filtered dictionary per stream of an opened input (empty without streams).
  av::TDictionaryArray StreamProbeOptions(AVFormatContext* s, AVDictionary* codec_opts);

  void RejectLeftoverOptions(AVDictionary* dict);
  static void RemoveUsedOptions(AVDictionary** a, AVDictionary* b);
  static AVDictionary* StripSpecifiers(AVDictionary* dict);

  // > 0 match, 0 no match; a library error is fatal ("check_stream_specifier: ...").
  int CheckStreamSpecifier(AVFormatContext* s, AVStream* st, const char* spec);

  // Value of a stream-specific option for one stream: the last matching occurrence wins; no
  // match leaves AValue untouched. T is const char* / char*, int, int64_t, float or double.
  template <typename T>
  bool MatchPerStream(AVFormatContext* s, AVStream* st, const TSpecifiedValue* values, int count,
                      T& AValue);
  // Last value whose specifier is exactly AMediaLetter ("v", "a", "s", "d"); nullptr if none.
  static const char* MatchPerType(const TSpecifiedValue* values, int count,
                                  const char* AMediaLetter);

  // Grows a zero-filled C array (av_realloc); "Array too big." / "Could not alloc buffer.".
  void* GrowArray(void* array, int elem_size, int* size, int new_size);
  template <typename T>
  T* GrowArray(T*& array, int& size, int new_size) {
    array = static_cast<T*>(GrowArray(array, sizeof(T), &size, new_size));
    return array;
  }
  // Appends a record made from AArgs to an array of owned records; fatal when out of memory.
  template <typename T, typename... TArgs>
  T* AppendRecord(T**& array, int& size, TArgs&&... AArgs) {
    GrowArray(array, size, size + 1);
    T* record = new (std::nothrow) T(std::forward<TArgs>(AArgs)...);
    if (!record) {
      size--;
      RaiseFatal("av_mallocz() failed");
    }
    array[size - 1] = record;
    return record;
  }

  // Logs at llFatal with this object as sender, keeps the text in FLastErrMsg and raises.
  [[noreturn]] void RaiseFatal(const std::string& AMsg);
  [[noreturn]] void RaiseFatalFmt(const char* AFormat, ...) __attribute__((format(printf, 2, 3)));

  // Interrupt callbacks installed on the task's I/O contexts (opaque: the engine object).
  static int read_interrupt_callback(void* opaque);
  static int write_interrupt_callback(void* opaque);
  virtual int ReadInterrupt();
  virtual int WriteInterrupt();

  TFFOptions* FFOptions() const { return FOptions; }
  const std::string& LastErrMsg() const { return FLastErrMsg; }
  bool HaltOnInvalidOption() const { return FHaltOnInvalidOption; }
  void SetHaltOnInvalidOption(bool AValue) { FHaltOnInvalidOption = AValue; }
  int64_t InputDuration() const { return FInputDuration; }
  int64_t OutputDuration() const { return FOutputDuration; }

 protected:
  // Table rows and their storage.
  std::vector<TOptionDef> FOptionRows;
  TOptionDef* FOptionDef = nullptr;
  TFFOptions* FOptions = nullptr;

 public:
  // Engine state shared with the option layer and the engine.
  std::string FLastErrMsg;
  bool FHaltOnInvalidOption = true;
  // Written by the caller's thread while the task's worker reads them.
  std::atomic<bool> FBroken{false};
  std::atomic<int> FReadTimeout{30000};       // ms, 0 or less disables
  std::atomic<int> FWriteTimeout{30000};      // ms
  std::atomic<int64_t> FLastRead{INT64_MAX};  // av_gettime_relative; INT64_MAX: not set
  std::atomic<int64_t> FLastWrite{INT64_MAX};
  int64_t FInputDuration = -1;
  int64_t FOutputDuration = -1;
  bool FJoinMode = false;
  int Fnb_output_streams_join = 0;
  TFFmpegBeforeFindStreamInfoEvent FOnBeforeFindStreamInfo;

  // Records of opened files, streams and graphs (arrays of owned records, grown with GrowArray).
  TInputStream** Finput_streams = nullptr;
  int Fnb_input_streams = 0;
  TInputFile** Finput_files = nullptr;
  int Fnb_input_files = 0;
  TOutputStream** Foutput_streams = nullptr;
  int Fnb_output_streams = 0;
  TOutputFile** Foutput_files = nullptr;
  int Fnb_output_files = 0;
  TFilterGraph** Ffiltergraphs = nullptr;
  int Fnb_filtergraphs = 0;
  int Finput_stream_potentially_available = 0;

  // Fields written by global rows (defaults set at creation).
  float Faudio_drift_threshold = 0.1f;
  float Fdts_delta_threshold = 10.0f;
  float Fdts_error_threshold = 3600.0f * 30;
  int Faudio_volume = 256;
  int Faudio_sync_method = 0;
  int Fvideo_sync_method = -1;  // VSYNC_AUTO
  float Fframe_drop_threshold = 0;
  int Fdo_deinterlace = 0;
  int Fdo_benchmark = 0;
  int Fdo_benchmark_all = 0;
  int Fdo_hex_dump = 0;
  int Fdo_pkt_dump = 0;
  int Fcopy_ts = 0;
  int Fstart_at_zero = 0;
  int Fcopy_tb = -1;
  int Fdebug_ts = 0;
  int Fexit_on_error = 0;
  int Fabort_on_flags = 0;
  int Fprint_stats = -1;
  int Fqp_hist = 0;
  int Fstdin_interaction = 0;
  int Fframe_bits_per_raw_sample = 0;
  float Fmax_error_rate = 2.0f / 3;
  int Fintra_only = 0;
  int Fdo_psnr = 0;
  int Finput_sync = 0;
  int Foverride_ffserver = 0;
  int Ffile_overwrite = 0;
  int Fno_file_overwrite = 0;
  int Fignore_unknown_streams = 0;
  int Fcopy_unknown_streams = 0;
  std::string Fvstats_filename;
  std::string Fsdp_filename;
  AVIOContext* Fprogress_avio = nullptr;

 protected:
  // Row handlers (Tfunc_arg). Each acts on this object and, for per-file rows, on optctx.
  int opt_info_ignore(TFileOptionsContext* o, const char* opt, const char* arg);
  int opt_unsupported(TFileOptionsContext* o, const char* opt, const char* arg);
  int opt_nothing(TFileOptionsContext* o, const char* opt, const char* arg);
  int opt_loglevel(TFileOptionsContext* o, const char* opt, const char* arg);
  int opt_max_alloc(TFileOptionsContext* o, const char* opt, const char* arg);
  int opt_cpuflags(TFileOptionsContext* o, const char* opt, const char* arg);
  int opt_map(TFileOptionsContext* o, const char* opt, const char* arg);
  int opt_map_channel(TFileOptionsContext* o, const char* opt, const char* arg);
  int opt_recording_timestamp(TFileOptionsContext* o, const char* opt, const char* arg);
  int opt_data_frames(TFileOptionsContext* o, const char* opt, const char* arg);
  int opt_progress(TFileOptionsContext* o, const char* opt, const char* arg);
  int opt_target(TFileOptionsContext* o, const char* opt, const char* arg);
  int opt_vsync(TFileOptionsContext* o, const char* opt, const char* arg);
  int opt_qscale(TFileOptionsContext* o, const char* opt, const char* arg);
  int opt_profile(TFileOptionsContext* o, const char* opt, const char* arg);
  int opt_filter_complex(TFileOptionsContext* o, const char* opt, const char* arg);
  int opt_filter_complex_script(TFileOptionsContext* o, const char* opt, const char* arg);
  int opt_attach(TFileOptionsContext* o, const char* opt, const char* arg);
  int opt_video_frames(TFileOptionsContext* o, const char* opt, const char* arg);
  int opt_video_codec(TFileOptionsContext* o, const char* opt, const char* arg);
  int opt_audio_codec(TFileOptionsContext* o, const char* opt, const char* arg);
  int opt_subtitle_codec(TFileOptionsContext* o, const char* opt, const char* arg);
  int opt_data_codec(TFileOptionsContext* o, const char* opt, const char* arg);
  int opt_old2new(TFileOptionsContext* o, const char* opt, const char* arg);
  int opt_sameq(TFileOptionsContext* o, const char* opt, const char* arg);
  int opt_timecode(TFileOptionsContext* o, const char* opt, const char* arg);
  int opt_vstats(TFileOptionsContext* o, const char* opt, const char* arg);
  int opt_vstats_file(TFileOptionsContext* o, const char* opt, const char* arg);
  int opt_video_filters(TFileOptionsContext* o, const char* opt, const char* arg);
  int opt_audio_filters(TFileOptionsContext* o, const char* opt, const char* arg);
  int opt_streamid(TFileOptionsContext* o, const char* opt, const char* arg);
  int opt_bitrate(TFileOptionsContext* o, const char* opt, const char* arg);
  int opt_audio_frames(TFileOptionsContext* o, const char* opt, const char* arg);
  int opt_audio_qscale(TFileOptionsContext* o, const char* opt, const char* arg);
  int opt_channel_layout(TFileOptionsContext* o, const char* opt, const char* arg);
  int opt_video_channel(TFileOptionsContext* o, const char* opt, const char* arg);
  int opt_video_standard(TFileOptionsContext* o, const char* opt, const char* arg);
  int opt_sdp_file(TFileOptionsContext* o, const char* opt, const char* arg);
  int opt_preset(TFileOptionsContext* o, const char* opt, const char* arg);
  int opt_TimeStart(TFileOptionsContext* o, const char* opt, const char* arg);
  int opt_TimeLength(TFileOptionsContext* o, const char* opt, const char* arg);
  int opt_VideoHookBitsPixelRow(TFileOptionsContext* o, const char* opt, const char* arg);

  // Shared by the presets text and the preset files (APrefix names the file in messages).
  int ParsePresetLines(TFileOptionsContext* ctx, const std::vector<std::string>& ALines,
                       const std::string& ASyntaxPrefix, const std::string& AOptionPrefix);
  int ApplyPresetPair(TFileOptionsContext* ctx, const std::string& AKey, const std::string& AValue);
  // Seconds text to microseconds for TimeStart / TimeLength.
  int SetSecondsOption(TFileOptionsContext* o, const char* ATarget, const char* arg);

  // ---------------------------------------------------------------------------------------------
  // Option layer
  // (member declarations of the option layer go below; keep this block last in the class)

 public:
  // Opening files. OpenInputFile returns the new input's index or a negative code,
  // OpenOutputFile the new output's index or a negative code (mostly -1); the reason is in
  // FLastErrMsg. Fatal errors raise FFmpegException. A failed open leaves no records of that
  // file behind.
  int OpenInputFile(TFileOptionsContext* o, const std::string& AOptions,
                    const std::string& AFileName, const std::string& APresets);
  int OpenOutputFile(TFileOptionsContext* o, const std::string& AOptions, bool AJoin,
                     const std::string& AFileName, const std::string& APresets);
  // Encoder or decoder by its name or its codec descriptor's name; fatal when unknown
  // ("Unknown %s \"%s\"") or of another media type ("Invalid %s type \"%s\"").
  const AVCodec* FindCodecByName(const char* AName, AVMediaType AType, bool AEncoder);

  // Filter graphs. NewSimpleFilterGraph links one input stream to one encoded output stream and
  // appends the graph to Ffiltergraphs; ConfigureFilterGraph (re)builds the library graph from
  // the description and the input streams' current formats: 0 or a negative code.
  TFilterGraph* NewSimpleFilterGraph(TInputStream* ist, TOutputStream* ost);
  int ConfigureFilterGraph(TFilterGraph* fg);
  static bool IsInputStreamInGraph(const TInputStream* ist, const TFilterGraph* fg);

  // Releasing records. FreeOutputStreams frees every output stream once (join-mode copies share
  // the first group's contexts). ReleaseTaskRecords frees graphs, output streams, output files
  // (deleting an output file left with 0 bytes), input streams and input files.
  void FreeOutputStreams();
  void ReleaseTaskRecords();
  // Undo the last successful OpenInputFile / OpenOutputFile (the encoder's set-up rollback).
  void RemoveLastInputFile();
  void RemoveLastOutputFile();

 protected:
  // Input side
  void add_input_streams(TFileOptionsContext* o, AVFormatContext* ic);
  const AVCodec* choose_decoder(TFileOptionsContext* o, AVFormatContext* s, AVStream* st);
  void dump_attachment(AVStream* st, const char* filename);
  bool CheckOverwrite(const char* filename);
  void DropInputFilesFrom(int AFileIndex, int AFirstStream);
  // Steps of OpenInputFile.
  int FindForcedInputFormat(TFileOptionsContext* o, const AVInputFormat*& AFormat);
  void SetDemuxerOptions(TFileOptionsContext* o, const AVInputFormat* AFormat);
  void SetForcedDecoders(TFileOptionsContext* o, AVFormatContext* ic);
  int OpenDemuxer(TFileOptionsContext* o, av::TInputFormatPtr& ic, const AVInputFormat* AFormat,
                  const std::string& AFileName, const std::string& AUserFileName);
  int FindStreamInfo(TFileOptionsContext* o, AVFormatContext* ic, const std::string& AFileName);
  void ApplySeekFromEnd(TFileOptionsContext* o, AVFormatContext* ic, const std::string& AFileName);
  int64_t StartTimestamp(TFileOptionsContext* o, AVFormatContext* ic);
  void SeekToStart(AVFormatContext* ic, int64_t ATimestamp, const std::string& AFileName);
  TInputFile* AppendInputFile(TFileOptionsContext* o, av::TInputFormatPtr ic, int AFirstStream,
                              int64_t ATimestamp);
  bool CheckInputCodecOptions(TFileOptionsContext* o, const TInputFile* f, int AFileIndex,
                              const std::string& AFileName);
  void DumpAttachments(TFileOptionsContext* o, const TInputFile* f);
  // Codec options of ACodecOpts that no stream took (ATaken: the streams' own dictionaries): warns
  // about each and returns the error text of the first one that is not a decoding (input) or
  // encoding (output) option, or "" when there is none.
  std::string CheckUnusedCodecOptions(AVDictionary* ACodecOpts,
                                      const std::vector<AVDictionary*>& ATaken, bool AOutput,
                                      int AFileIndex, const std::string& AFileName);

  // Output streams
  TOutputStream* NewOutputStream(TFileOptionsContext* o, AVFormatContext* oc, int source_index,
                                 AVMediaType type);
  TOutputStream* NewVideoStream(TFileOptionsContext* o, AVFormatContext* oc, int source_index);
  // Steps of NewVideoStream (ReadStreamFilters and CheckNoFiltersOnCopy serve audio too).
  void SetOutputFrameRate(TFileOptionsContext* o, AVFormatContext* oc, TOutputStream* ost);
  void SetFrameAspectRatio(TFileOptionsContext* o, AVFormatContext* oc, TOutputStream* ost);
  void ReadStreamFilters(TFileOptionsContext* o, AVFormatContext* oc, TOutputStream* ost);
  void CheckNoFiltersOnCopy(const TOutputStream* ost);
  void SetVideoFrameFormat(TFileOptionsContext* o, AVFormatContext* oc, TOutputStream* ost);
  void SetQuantMatrices(TFileOptionsContext* o, AVFormatContext* oc, TOutputStream* ost);
  void SetRateControlOverride(TFileOptionsContext* o, AVFormatContext* oc, TOutputStream* ost);
  void SetTwoPassEncoding(TFileOptionsContext* o, AVFormatContext* oc, TOutputStream* ost);
  void ReadPassLogFile(AVCodecContext* AEncoder, const std::string& AFileName);
  void SetKeyFrameOptions(TFileOptionsContext* o, AVFormatContext* oc, TOutputStream* ost);
  TOutputStream* NewAudioStream(TFileOptionsContext* o, AVFormatContext* oc, int source_index);
  TOutputStream* NewSubtitleStream(TFileOptionsContext* o, AVFormatContext* oc, int source_index);
  TOutputStream* NewDataStream(TFileOptionsContext* o, AVFormatContext* oc, int source_index);
  TOutputStream* NewUnknownStream(TFileOptionsContext* o, AVFormatContext* oc, int source_index);
  TOutputStream* NewAttachmentStream(TFileOptionsContext* o, AVFormatContext* oc, int source_index);
  // Filter description of an encoded video or audio stream; false when a script cannot be read.
  bool get_ost_filters(TFileOptionsContext* o, AVFormatContext* oc, TOutputStream* ost,
                       std::string& AResult);
  void UseInputStream(TInputStream* ist);

  // Output side
  int CopyMetadata(const char* outspec, const char* inspec, AVFormatContext* oc,
                   AVFormatContext* ic, TFileOptionsContext* o);
  int CopyChapters(TInputFile* ifile, TOutputFile* ofile, int copy_metadata);
  int SetUserMetadata(TFileOptionsContext* o, AVFormatContext* oc, int AFirstStream);
  int AddPrograms(TFileOptionsContext* o, AVFormatContext* oc);
  // Input streams (indexes into Finput_streams, -1 none) chosen for an output without -map;
  // AInputFile limits the choice to one input file (-1: all).
  struct TAutoSelection {
    int video = -1;
    int audio = -1;
    int subtitle = -1;
    int data = -1;
  };
  TAutoSelection SelectStreamsAutomatically(TFileOptionsContext* o, AVFormatContext* oc,
                                            const std::string& AFileName, int AInputFile,
                                            bool AJoinRules);
  int PrepareJoinMode(TFileOptionsContext* o, const std::string& AFileName);
  // Steps of PrepareJoinMode; those returning bool leave the reason of a false in FLastErrMsg.
  void AppendJoinCopies(int AGroupSize);
  bool GiveJoinSources(TFileOptionsContext* o, AVFormatContext* oc, const std::string& AFileName,
                       int AInputFile, int AFirstCopy, int AGroupSize);
  void GiveJoinSource(int AFirstCopy, int AGroupSize, int AInputStream, AVMediaType AType,
                      TInputStream* ASync);
  bool CheckJoinSources(int AFirstCopy, int AGroupSize);
  void AppendJoinFile(const TOutputFile* AFirstFile, int AFirstCopy);
  int64_t JoinedDuration() const;
  // Steps of OpenOutputFile. Those returning bool leave the reason of a false in FLastErrMsg.
  bool CheckJoinRequest(bool AJoin);
  bool ApplyTimeLimits(TFileOptionsContext* o);
  int AppendOutputFile(TFileOptionsContext* o, const std::string& AFileName,
                       const std::string& AUserFileName);
  void InitUnlabeledGraphOutputs(TFileOptionsContext* o, AVFormatContext* oc);
  bool CreateMappedStreams(TFileOptionsContext* o, AVFormatContext* oc, bool AJoin);
  bool CreateLabeledGraphStream(TFileOptionsContext* o, AVFormatContext* oc, const char* ALabel);
  TOutputStream* CreateMappedStream(TFileOptionsContext* o, AVFormatContext* oc,
                                    const TStreamMapEntry* map, bool& AOk);
  void CreateAutoSelectedStreams(TFileOptionsContext* o, AVFormatContext* oc,
                                 const std::string& AFileName, bool AJoin);
  bool AddAttachments(TFileOptionsContext* o, AVFormatContext* oc);
  bool AddAttachment(TFileOptionsContext* o, AVFormatContext* oc, const char* APath);
  bool SetCopiedStreamFlags(TFileOptionsContext* o, AVFormatContext* oc, int AFirstStream);
  bool CheckStreamsPresent(AVFormatContext* oc, int AFileIndex, const std::string& AFileName);
  bool CheckOutputCodecOptions(TFileOptionsContext* o, int AFirstStream, int AFileIndex,
                               const std::string& AFileName);
  void MarkDecodingNeeds(int AFirstStream);
  bool CheckNumberedName(AVFormatContext* oc, const std::string& AFileName);
  bool OpenOutputForWriting(TOutputFile* of, const std::string& AFileName,
                            const std::string& AUserFileName, bool& AOpened);
  void SetMuxingDelays(TFileOptionsContext* o, TOutputFile* of);
  bool ApplyMetadataMaps(TFileOptionsContext* o, AVFormatContext* oc);
  bool CopyChaptersFromInput(TFileOptionsContext* o, TOutputFile* of);
  void CopyAutomaticMetadata(TFileOptionsContext* o, AVFormatContext* oc, int AFirstStream);
  void RollbackOutputFile(int AFileIndex, int AFirstStream, bool AFileOpened);
  void DropJoinCopies(int AFirstCopy);

  // Complex graphs
  int InitComplexFilterGraph(TFilterGraph* fg);
  void InitInputFilter(TFilterGraph* fg, struct AVFilterInOut* in);
  void InitOutputFilter(struct TOutputFilter* ofilter, TFileOptionsContext* o, AVFormatContext* oc);
  int InitComplexFilters();
  int ConfigureComplexFilters();
  int ConfigureInputFilter(TFilterGraph* fg, struct TInputFilter* ifilter,
                           struct AVFilterInOut* in);
  int ConfigureOutputFilter(TFilterGraph* fg, struct TOutputFilter* ofilter,
                            struct AVFilterInOut* out);
  int InsertInputTrim(TFilterGraph* fg, struct TInputStream* ist,
                      struct AVFilterContext** last_filter, int* pad_idx);
  // Ends an input chain: the input file's time range, then the link into the graph.
  int FinishInputChain(TFilterGraph* fg, struct TInputStream* ist, struct AVFilterInOut* in,
                       struct AVFilterContext* last_filter, int pad_idx);
  int ConfigureInputVideoFilter(TFilterGraph* fg, struct TInputFilter* ifilter,
                                struct AVFilterInOut* in);
  int ConfigureInputAudioFilter(TFilterGraph* fg, struct TInputFilter* ifilter,
                                struct AVFilterInOut* in);
  int ConfigureOutputVideoFilter(TFilterGraph* fg, struct TOutputFilter* ofilter,
                                 struct AVFilterInOut* out);
  int ConfigureOutputAudioFilter(TFilterGraph* fg, struct TOutputFilter* ofilter,
                                 struct AVFilterInOut* out);
  int Sub2VideoPrepare(TInputStream* ist);

  bool Fwarned_unspecific_frames = false;  // "Applying unspecific -frames" is logged once a file
};

// ---------------------------------------------------------------------------------------------
// MatchPerStream

namespace ffopt_detail {
template <typename T>
inline void SpecifiedValueOf(const TSpecifiedValue& v, T& out) {
  if constexpr (std::is_same_v<T, char*> || std::is_same_v<T, const char*>)
    out = v.u.str;
  else if constexpr (std::is_same_v<T, int>)
    out = v.u.i;
  else if constexpr (std::is_same_v<T, int64_t>)
    out = v.u.i64;
  else if constexpr (std::is_same_v<T, float>)
    out = v.u.f;
  else if constexpr (std::is_same_v<T, double>)
    out = v.u.dbl;
  else
    static_assert(sizeof(T) == 0, "no such value kind");
}
}  // namespace ffopt_detail

template <typename T>
bool TCustomFFmpegOpt::MatchPerStream(AVFormatContext* s, AVStream* st,
                                      const TSpecifiedValue* values, int count, T& AValue) {
  bool found = false;
  for (int i = 0; i < count; i++) {
    if (CheckStreamSpecifier(s, st, values[i].specifier) > 0) {
      ffopt_detail::SpecifiedValueOf(values[i], AValue);
      found = true;
    }
  }
  return found;
}
