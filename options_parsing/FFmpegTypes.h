// The engine's records of opened files, streams and filter graphs. The option layer creates and
// fills them (opening inputs and outputs, output streams, filter graphs); the engine runs on them.
//
// Ownership: the records are plain data without destructors. Library objects (contexts, frames,
// dictionaries) are freed explicitly by the Free* functions below, because in join mode several
// output-stream records share one muxer stream, encoder context and option dictionary.
// Arrays inside records are std::vector; their size stands for the nb_* count of the libraries'
// vocabulary (ist->filters.size() is nb_filters, ost->audio_channels_map.size() is
// audio_channels_mapped, ost->forced_kf_pts.size() is forced_kf_count).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/eval.h>
#include <libavutil/frame.h>
#include <libavutil/rational.h>
}

struct TInputStream;
struct TOutputStream;
struct TFilterGraph;

// Hardware decoding asked for with -hwaccel; "qsv" is the only entry of the table.
enum THWAccelID { HWACCEL_NONE = 0, HWACCEL_AUTO, HWACCEL_QSV };

// decoding_needed bits
inline constexpr int DECODING_FOR_OST = 1;     // decoded for an encoder
inline constexpr int DECODING_FOR_FILTER = 2;  // decoded for a filter graph

// finished bits
inline constexpr int ENCODER_FINISHED = 1;
inline constexpr int MUXER_FINISHED = 2;

struct TInputFilter {
  AVFilterContext* filter = nullptr;  // buffer source in graph->graph
  TInputStream* ist = nullptr;
  TFilterGraph* graph = nullptr;
  std::string name;
};

struct TOutputFilter {
  AVFilterContext* filter = nullptr;  // buffer sink in graph->graph
  TOutputStream* ost = nullptr;
  TFilterGraph* graph = nullptr;
  std::string name;
  AVFilterInOut* out_tmp = nullptr;  // unconnected output between init and configuration
  AVMediaType type_ = AVMEDIA_TYPE_UNKNOWN;
};

struct TFilterGraph {
  int index = 0;
  std::string graph_desc;  // -filter_complex text; empty for a simple graph
  AVFilterGraph* graph = nullptr;
  int reconfiguration = 0;              // set once configured
  std::vector<TInputFilter*> inputs;    // owned
  std::vector<TOutputFilter*> outputs;  // owned
  bool is_simple() const { return graph_desc.empty(); }
};

struct TInputFile {
  AVFormatContext* ctx = nullptr;
  int eof_reached = 0;
  int eagain = 0;
  int ist_index = 0;
  int loop = 0;
  int64_t duration = 0;  // in time_base
  AVRational time_base = {1, 1};
  int64_t input_ts_offset = 0;
  int64_t ts_offset = 0;
  int64_t last_ts = 0;
  int64_t start_time = AV_NOPTS_VALUE;
  int seek_timestamp = 0;
  int64_t recording_time = INT64_MAX;
  int nb_streams = 0;
  int nb_streams_warn = 0;
  int rate_emu = 0;
  int accurate_seek = 0;
};

struct TInputStreamPrevSub {
  int got_output = 0;
  int ret = 0;
  AVSubtitle subtitle = {};
};

struct TInputStreamSub2Video {
  int64_t last_pts = 0;
  int64_t end_pts = 0;
  AVFrame* frame = nullptr;
  int w = 0;
  int h = 0;
};

struct TInputStream {
  int file_index = 0;
  AVStream* st = nullptr;
  int discard = 1;  // packets of the stream are dropped
  int user_set_discard = AVDISCARD_NONE;
  int decoding_needed = 0;  // DECODING_FOR_OST | DECODING_FOR_FILTER
  AVCodecContext* dec_ctx = nullptr;
  const AVCodec* avdec = nullptr;
  AVFrame* decoded_frame = nullptr;
  AVFrame* filter_frame = nullptr;

  int64_t start = 0;  // rate emulation start (av_gettime_relative)
  int64_t next_dts = AV_NOPTS_VALUE;
  int64_t dts = 0;
  int64_t next_pts = AV_NOPTS_VALUE;
  int64_t pts = 0;
  int wrap_correction_done = 0;
  int64_t filter_in_rescale_delta_last = AV_NOPTS_VALUE;
  int64_t min_pts = INT64_MAX;
  int64_t max_pts = INT64_MIN;
  int64_t nb_samples = 0;
  double ts_scale = 1.0;
  int saw_first_ts = 0;
  int showed_multi_packet_warning = 0;
  AVDictionary* decoder_opts = nullptr;
  AVRational framerate = {0, 0};  // forced with -r
  int top_field_first = -1;
  int guess_layout_max = INT32_MAX;
  int autorotate = 1;

  // Format the stream's graphs were last configured for.
  int resample_height = 0;
  int resample_width = 0;
  int resample_pix_fmt = AV_PIX_FMT_NONE;
  int resample_sample_fmt = AV_SAMPLE_FMT_NONE;
  int resample_sample_rate = 0;
  int resample_channels = 0;
  AVChannelLayout resample_channel_layout = {};  // uninit with av_channel_layout_uninit

  int fix_sub_duration = 0;
  TInputStreamPrevSub prev_sub;
  TInputStreamSub2Video sub2video;
  int dr1 = 0;

  std::vector<TInputFilter*> filters;  // graph inputs fed by the stream (not owned)
  int reinit_filters = -1;

  int hwaccel_id = HWACCEL_NONE;
  std::string hwaccel_device;
  int active_hwaccel_id = HWACCEL_NONE;
  void* hwaccel_ctx = nullptr;
  void (*hwaccel_uninit)(AVCodecContext* s) = nullptr;
  int (*hwaccel_get_buffer)(AVCodecContext* s, AVFrame* frame, int flags) = nullptr;
  int (*hwaccel_retrieve_data)(AVCodecContext* s, AVFrame* frame) = nullptr;
  int hwaccel_pix_fmt = AV_PIX_FMT_NONE;
  int hwaccel_retrieved_pix_fmt = AV_PIX_FMT_NONE;

  int64_t data_size = 0;
  int64_t nb_packets = 0;
  int64_t frames_decoded = 0;
  int64_t samples_decoded = 0;
  int frame_number = 0;
  int decoder_flushed = 0;
  int decoder_closed = 0;
  int stream_freed = 0;
  int join_used = 0;
};

struct TOutputFile {
  AVFormatContext* ctx = nullptr;
  AVDictionary* opts = nullptr;  // muxer options for avformat_write_header
  int ost_index = 0;
  int64_t recording_time = INT64_MAX;
  int64_t start_time = AV_NOPTS_VALUE;
  int64_t limit_filesize = INT64_MAX;
  int shortest = 0;
  // An output that replaces an existing file (OutputReplacement.h): the name the task was asked
  // to write, the file it resolves to, and the temporary file the muxer writes meanwhile (the
  // context's url). All empty when the output is written in place.
  std::string replaced_url;
  std::string target_path;
  std::string temp_path;
};

struct TOutputStream {
  int file_index = 0;
  int index = 0;          // stream index in the muxer
  int source_index = -1;  // index in the task's input streams, -1 none
  AVStream* st = nullptr;
  int encoding_needed = 0;
  int frame_number = 0;
  TInputStream* sync_ist = nullptr;
  int64_t sync_opts = 0;
  int64_t first_pts = 0;
  int64_t last_mux_dts = AV_NOPTS_VALUE;

  // Bitstream filters in chain order, allocated with their options applied; the engine sets
  // par_in / time_base_in and calls av_bsf_init when the stream's parameters are known.
  std::vector<AVBSFContext*> bitstream_filters;

  // Encoder context; for stream copy a context without codec that collects the stream options
  // and from which the engine fills st->codecpar.
  AVCodecContext* enc_ctx = nullptr;
  const AVCodec* enc = nullptr;
  int64_t max_frames = INT64_MAX;
  AVFrame* filtered_frame = nullptr;
  AVFrame* last_frame = nullptr;
  int last_dropped = 0;
  int last_nb0_frames[3] = {0, 0, 0};
  void* hwaccel_ctx = nullptr;

  AVRational frame_rate = {0, 0};
  int is_cfr = 0;
  int force_fps = 0;
  int top_field_first = -1;
  int rotate_overridden = 0;
  AVRational frame_aspect_ratio = {0, 0};

  std::vector<int64_t> forced_kf_pts;  // encoder time base; size is forced_kf_count
  int forced_kf_index = 0;
  std::string forced_keyframes;
  AVExpr* forced_keyframes_pexpr = nullptr;
  double forced_keyframes_expr_const_values[5] = {0, 0, 0, 0, 0};

  std::vector<int> audio_channels_map;  // -1 is a muted channel

  std::string logfile_prefix;
  FILE* logfile = nullptr;  // pass-1 statistics

  TOutputFilter* filter = nullptr;
  std::string avfilter;        // description of the simple graph
  std::string filters;         // -filter value
  std::string filters_script;  // -filter_script value

  AVDictionary* encoder_opts = nullptr;
  AVDictionary* sws_dict = nullptr;
  AVDictionary* swr_opts = nullptr;
  AVDictionary* resample_opts = nullptr;
  std::string apad;
  int finished = 0;  // ENCODER_FINISHED | MUXER_FINISHED
  int unavailable = 0;
  int stream_copy = 0;
  std::string attachment_filename;
  int copy_initial_nonkeyframes = 0;
  int copy_prior_start = -1;
  std::string disposition;
  int keep_pix_fmt = 0;

  // Stream copy parser; on this library generation a parser needs a codec context of its own.
  AVCodecParserContext* parser = nullptr;
  AVCodecContext* parser_avctx = nullptr;

  int64_t data_size = 0;
  int64_t packets_written = 0;
  int64_t frames_encoded = 0;
  int64_t samples_encoded = 0;
  int quality = 0;
  int pict_type = 0;
  int64_t error[4] = {0, 0, 0, 0};

  // join mode
  AVCodecID codec_id_bak = AV_CODEC_ID_NONE;
  AVDictionary* opts_bak = nullptr;
  int max_b_frames = 0;

  int not_show_fps = 0;
  int encoder_flushed = 0;
  int64_t last_pts = AV_NOPTS_VALUE;
  int64_t last_dts = AV_NOPTS_VALUE;
  int is_filter_codec_opts = 0;
  int is_avcodec_opened = 0;
};

// Release functions; each takes the record by reference-to-pointer and leaves nullptr.
// FreeInputFile closes the demuxer. FreeInputStream frees frames, decoder context, options,
// sub2video canvas and the held subtitle (the filters are owned by their graphs).
// FreeFilterGraph frees the library graph, its input and output filters (and removes the
// input filters from their streams' lists). FreeOutputFile closes the written file (when the
// muxer needs one), frees the muxer context and options; on disk it only deletes a temporary
// file that never replaced its target (OutputReplacement.h).
// FreeOutputStream with AShared = true frees only what is the record's own (join mode copies
// share the encoder context, the two-pass log file and the muxer stream of the first group; their
// option dictionaries are their own).
void FreeInputFile(TInputFile*& AFile);
void FreeInputStream(TInputStream*& AStream);
void FreeFilterGraph(TFilterGraph*& AGraph);
void FreeOutputFile(TOutputFile*& AFile);
void FreeOutputStream(TOutputStream*& AStream, bool AShared = false);
// Parts of a record released before the record goes, for memory or for a rebuild; its free
// function calls the same helper, so each field is freed in one place and only once.
// The decoding buffers and options of an input stream that will not be read again.
void ReleaseInputStreamBuffers(TInputStream* ist);
// The library graph of a filter graph record (rebuilt on reconfiguration).
void ReleaseFilterGraphGraph(TFilterGraph* fg);
// The label of an output filter, once its output stream exists.
void ReleaseOutputFilterLabel(TOutputFilter* ofilter);
// The option dictionaries of an output stream except opts_bak, after the run.
void ReleaseOutputStreamOptions(TOutputStream* ost);
// The encoder's second-pass statistics input.
void ReleasePassStatistics(TOutputStream* ost);
// Turns ACopy, a plain copy of ASource, into a join-mode copy: it keeps sharing what
// FreeOutputStream(..., true) leaves alone (muxer stream, encoder context, log file), gets its
// own copies of the option dictionaries and bitstream filters, and every other pointer the
// record owns starts empty, so nothing is freed twice. Keep it in step with FreeOutputStream: a
// field freed there is cleared or copied here. Returns "" or the failure's text; after a failure
// ACopy owns only what it holds, and FreeOutputStream(ACopy, true) frees it.
std::string MakeJoinCopy(const TOutputStream& ASource, TOutputStream& ACopy);
