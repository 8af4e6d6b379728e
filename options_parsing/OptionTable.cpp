// The option table: 178 rows in their fixed order, plus the end row.
#include <cstddef>

#include "options_parsing/FFmpegOpt.h"

namespace {

// Compile-time check used by SPEC. It takes the offsets of a value list and of its count inside
// TFileOptionsContext and yields the list offset unchanged. The check costs nothing at run time,
// and a count placed anywhere else stops the build instead of producing a row with a wrong layout.
template <size_t AList, size_t ACount>
constexpr size_t ListOffset() {
  // The count must start exactly one pointer width after the list. For example, on a 64-bit build
  // a list at offset 40 needs its count at offset 48. Padding, reordering or an extra field
  // between the two fails here. A SPEC row stores only the list offset, so this rule alone fixes
  // where the count is.
  static_assert(ACount == AList + sizeof(void*), "a value list must be followed by its count");
  // Returned from a constexpr function, so SPEC can use the result as a constant in the row's
  // offset member.
  return AList;
}

}  // namespace

// Row target for a value kept per file context. The row carries only the byte offset of field
// inside TFileOptionsContext, with both pointer members null. It is therefore tied to no single
// context object. offsetof only accepts a member of that struct, so a misspelled or removed field
// fails to compile rather than yielding a bad offset.
#define OFF(field)                                         \
  TOptionDefUnion {                                        \
    nullptr, offsetof(TFileOptionsContext, field), nullptr \
  }
// Row target for a list of values. Like OFF, it stores an offset into TFileOptionsContext. Token
// pasting also names the count field nb_ plus the field name, and ListOffset checks that the two
// sit side by side. For SPEC(codec_names), the row stores the offset of codec_names after
// nb_codec_names has been checked to follow it.
#define SPEC(field)                                              \
  TOptionDefUnion {                                              \
    nullptr,                                                     \
        ListOffset<offsetof(TFileOptionsContext, field),         \
                   offsetof(TFileOptionsContext, nb_##field)>(), \
        nullptr                                                  \
  }
// Row target bound to storage rather than to a file context. The row holds the address of field as
// that name resolves inside BuildOptionDef, with a zero offset and no handler. The address is
// taken when the table is built, so these rows keep pointing at that same storage for as long as
// the table is used.
#define DST(field)     \
  TOptionDefUnion {    \
    &field, 0, nullptr \
  }
// Row target that hands the option to a handler. The row holds a pointer to the TCustomFFmpegOpt
// member function func, with the address and offset left empty. Many rows share a handler: every
// informational name uses opt_info_ignore, and the Hook rows all use opt_nothing. Renaming or
// removing a handler therefore means updating every row that lists it.
#define FN(func)                        \
  TOptionDefUnion {                     \
    nullptr, 0, &TCustomFFmpegOpt::func \
  }
// Value-initialised target: null pointers and a zero offset. It is used by the end row, which
// carries no target.
#define NONE \
  TOptionDefUnion {}

// Fills the option table and points FOptionDef at its first row. FindOptionDef scans the rows in
// order and stops at the first whose name matches case-sensitively and with the same length. That
// is why TimeStart and timestart each need a row of their own, and why a name listed twice would
// only ever reach its first row. Several aliases share one target: c and codec both fill
// codec_names, t and t_microsecond both fill recording_time, ss and ss_microsecond both fill
// start_time, and filter_complex and lavfi share opt_filter_complex. They differ only in their
// flag words.
void TCustomFFmpegOpt::BuildOptionDef() {
  // FOptionDef doubles as the built marker. It is set only after FOptionRows has been filled, so a
  // later call returns at once. The vector is never refilled while pointers taken from it may
  // still be in use.
  if (FOptionDef) return;
  // Each row gives a name, a flag word, a target built by one of the macros above, and two texts,
  // the second of which may be null. Flag words are tested bitwise by the token walker, for
  // example against ofHasArg and ofBool. Changing one can decide whether the following token is
  // read as this option's value, or whether a -no form is recognised. The list must end with the
  // row whose name is null.
  const TOptionDef rows[] = {
      // informational and unsupported
      {"L", 0x800, FN(opt_info_ignore), "show license", nullptr},
      {"h", 0x800, FN(opt_info_ignore), "show help", "topic"},
      {"?", 0x800, FN(opt_info_ignore), "show help", "topic"},
      {"help", 0x800, FN(opt_info_ignore), "show help", "topic"},
      {"-help", 0x800, FN(opt_info_ignore), "show help", "topic"},
      {"version", 0x800, FN(opt_info_ignore), "show version", nullptr},
      {"buildconf", 0x800, FN(opt_info_ignore), "show build configuration", nullptr},
      {"formats", 0x800, FN(opt_info_ignore), "show available formats", nullptr},
      {"devices", 0x800, FN(opt_info_ignore), "show available devices", nullptr},
      {"codecs", 0x800, FN(opt_info_ignore), "show available codecs", nullptr},
      {"decoders", 0x800, FN(opt_info_ignore), "show available decoders", nullptr},
      {"encoders", 0x800, FN(opt_info_ignore), "show available encoders", nullptr},
      {"bsfs", 0x800, FN(opt_info_ignore), "show available bit stream filters", nullptr},
      {"protocols", 0x800, FN(opt_info_ignore), "show available protocols", nullptr},
      {"filters", 0x800, FN(opt_info_ignore), "show available filters", nullptr},
      {"pix_fmts", 0x800, FN(opt_info_ignore), "show available pixel formats", nullptr},
      {"layouts", 0x800, FN(opt_info_ignore), "show standard channel layouts", nullptr},
      {"sample_fmts", 0x800, FN(opt_info_ignore), "show available audio sample formats", nullptr},
      {"colors", 0x800, FN(opt_info_ignore), "show available color names", nullptr},
      {"loglevel", 0x1, FN(opt_loglevel), "set logging level", "loglevel"},
      {"v", 0x1, FN(opt_loglevel), "set logging level", "loglevel"},
      {"report", 0x0, FN(opt_unsupported), "generate a report", nullptr},
      {"max_alloc", 0x1, FN(opt_max_alloc), "set maximum size of a single allocated block",
       "bytes"},
      {"cpuflags", 0x1, FN(opt_cpuflags), "force specific cpu flags", "flags"},
      {"hide_banner", 0x6, FN(opt_info_ignore), "do not show program banner", "hide_banner"},

      // main options
      {"f", 0xc4009, OFF(format), "force format", "fmt"},
      {"y", 0x2, DST(Ffile_overwrite), "overwrite output files", nullptr},
      {"n", 0x2, DST(Fno_file_overwrite), "never overwrite output files", nullptr},
      {"ignore_unknown", 0x2, DST(Fignore_unknown_streams), "Ignore unknown stream types", nullptr},
      {"copy_unknown", 0x6, DST(Fcopy_unknown_streams), "Copy unknown stream types", nullptr},
      {"c", 0xc8009, SPEC(codec_names), "codec name", "codec"},
      {"codec", 0xc8009, SPEC(codec_names), "codec name", "codec"},
      {"pre", 0x800, FN(opt_unsupported), "preset name", "preset"},
      {"map", 0x82005, FN(opt_map), "set input stream mapping",
       "[-]input_file_id[:stream_specifier][,sync_file_id[:stream_specifier]]"},
      {"map_channel", 0x82005, FN(opt_map_channel),
       "map an audio channel from one stream to another",
       "file.stream.channel[:syncfile.syncstream]"},
      {"map_metadata", 0x88009, SPEC(metadata_map),
       "set metadata information of outfile from infile", "outfile[,metadata]:infile[,metadata]"},
      {"map_chapters", 0x84085, OFF(chapters_input_file), "set chapters mapping",
       "input_file_index"},
      {"t", 0xd4001, OFF(recording_time), "record or transcode \"duration\" seconds of audio/video",
       "duration"},
      {"t_microsecond", 0xc4401, OFF(recording_time),
       "record or transcode \"duration\" seconds of audio/video", "duration"},
      {"to", 0x94001, OFF(stop_time), "record or transcode stop time", "time_stop"},
      {"to_microsecond", 0x84401, OFF(stop_time), "record or transcode stop time", "time_stop"},
      {"fs", 0x84401, OFF(limit_filesize), "set the limit file size in bytes", "limit_size"},
      {"ss", 0xd4001, OFF(start_time), "set the start time offset", "time_off"},
      {"ss_microsecond", 0xc4401, OFF(start_time), "set the start time offset", "time_off"},
      {"sseof", 0xd4001, OFF(start_time_eof), "set the start time offset relative to EOF",
       "time_off"},
      {"seek_timestamp", 0x44081, OFF(seek_timestamp),
       "enable/disable seeking by timestamp with -ss", nullptr},
      {"accurate_seek", 0x44006, OFF(accurate_seek), "enable/disable accurate seeking with -ss",
       nullptr},
      {"itsoffset", 0x54005, OFF(input_ts_offset), "set the input ts offset", "time_off"},
      {"itsoffset_microsecond", 0x44405, OFF(input_ts_offset), "set the input ts offset",
       "time_off"},
      {"itsscale", 0x68005, SPEC(ts_scale), "set the input ts scale", "scale"},
      {"timestamp", 0x82001, FN(opt_recording_timestamp),
       "set the recording timestamp (\"now\" to set the current time)", "time"},
      {"metadata", 0x88009, SPEC(metadata), "add metadata", "string=string"},
      {"program", 0x88009, SPEC(program), "add program with specified streams",
       "title=string:st=number..."},
      {"dframes", 0x82005, FN(opt_data_frames), "set the number of data frames to output",
       "number"},
      {"benchmark", 0x800, FN(opt_unsupported), "add timings for benchmarking", nullptr},
      {"benchmark_all", 0x800, FN(opt_unsupported), "add timings for each task", nullptr},
      {"progress", 0x5, FN(opt_progress), "write program-readable progress information", "url"},
      {"stdin", 0x800, FN(opt_unsupported), "enable or disable interaction on standard input",
       nullptr},
      {"timelimit", 0x800, FN(opt_unsupported), "set max runtime in seconds", "limit"},
      {"dump", 0x6, DST(Fdo_pkt_dump), "dump each input packet", nullptr},
      {"hex", 0x6, DST(Fdo_hex_dump), "when dumping packets, also dump the payload", nullptr},
      {"re", 0x44006, OFF(rate_emu), "read input at native frame rate", nullptr},
      {"target", 0x82001, FN(opt_target),
       "specify target file type (\"vcd\", \"svcd\", \"dvd\", \"dv\" or \"dv50\" with optional "
       "prefixes \"pal-\", \"ntsc-\" or \"film-\")",
       "type"},
      {"vsync", 0x5, FN(opt_vsync), "video sync method", nullptr},
      {"frame_drop_threshold", 0x105, DST(Fframe_drop_threshold), "frame drop threshold", nullptr},
      {"async", 0x85, DST(Faudio_sync_method), "audio sync method", nullptr},
      {"adrift_threshold", 0x105, DST(Faudio_drift_threshold), "audio drift threshold",
       "threshold"},
      {"copyts", 0x6, DST(Fcopy_ts), "copy timestamps", nullptr},
      {"start_at_zero", 0x6, DST(Fstart_at_zero),
       "shift input timestamps to start at 0 when using copyts", nullptr},
      {"copytb", 0x85, DST(Fcopy_tb), "copy input stream time base when stream copying", "mode"},
      {"shortest", 0x84006, OFF(shortest), "finish encoding within shortest input", nullptr},
      {"apad", 0x88009, SPEC(apad), "audio pad", nullptr},
      {"dts_delta_threshold", 0x105, DST(Fdts_delta_threshold),
       "timestamp discontinuity delta threshold", "threshold"},
      {"dts_error_threshold", 0x105, DST(Fdts_error_threshold), "timestamp error delta threshold",
       "threshold"},
      {"xerror", 0x6, DST(Fexit_on_error), "exit on error", "error"},
      {"abort_on", 0x5, FN(opt_info_ignore), "abort on the specified condition flags", "flags"},
      {"copyinkf", 0x88006, SPEC(copy_initial_nonkeyframes), "copy initial non-keyframes", nullptr},
      {"copypriorss", 0x88085, SPEC(copy_prior_start), "copy or discard frames before start time",
       nullptr},
      {"frames", 0x88401, SPEC(max_frames), "set the number of frames to output", "number"},
      {"tag", 0xc800d, SPEC(codec_tags), "force codec tag/fourcc", "fourcc/tag"},
      {"q", 0xa8005, SPEC(qscale), "use fixed quality scale (VBR)", "q"},
      {"qscale", 0x82005, FN(opt_qscale), "use fixed quality scale (VBR)", "q"},
      {"profile", 0x82005, FN(opt_profile), "set profile", "profile"},
      {"filter", 0x88009, SPEC(filters), "set stream filtergraph", "filter_graph"},
      {"filter_script", 0x88009, SPEC(filter_scripts),
       "read stream filtergraph description from a file", "filename"},
      {"reinit_filter", 0x48081, SPEC(reinit_filters),
       "reinit filtergraph on input parameter changes", nullptr},
      {"filter_complex", 0x5, FN(opt_filter_complex), "create a complex filtergraph",
       "graph_description"},
      {"lavfi", 0x5, FN(opt_filter_complex), "create a complex filtergraph", "graph_description"},
      {"filter_complex_script", 0x5, FN(opt_filter_complex_script),
       "read complex filtergraph description from a file", "filename"},
      {"stats", 0x2, DST(Fprint_stats), "print progress report during encoding", nullptr},
      {"attach", 0x82005, FN(opt_attach), "add an attachment to the output file", "filename"},
      {"dump_attachment", 0x4800d, SPEC(dump_attachment), "extract an attachment into a file",
       "filename"},
      {"stream_loop", 0x44085, OFF(loop), "set number of times input stream shall be looped",
       "loop count"},
      {"debug_ts", 0x6, DST(Fdebug_ts), "print timestamp debugging info", nullptr},
      {"max_error_rate", 0x101, DST(Fmax_error_rate), "maximum error rate",
       "ratio of errors (0.0: no errors, 1.0: 100% errors) above which ffmpeg returns an error "
       "instead of success."},
      {"discard", 0x48009, SPEC(discard), "discard", nullptr},
      {"disposition", 0x88009, SPEC(disposition), "disposition", nullptr},
      {"thread_queue_size", 0x44085, OFF(thread_queue_size),
       "set the maximum number of queued packets from the demuxer", nullptr},

      // video
      {"vframes", 0x82011, FN(opt_video_frames), "set the number of video frames to output",
       "number"},
      {"r", 0xc8019, SPEC(frame_rates), "set frame rate (Hz value, fraction or abbreviation)",
       "rate"},
      {"s", 0xc8219, SPEC(frame_sizes), "set frame size (WxH or abbreviation)", "size"},
      {"aspect", 0x88019, SPEC(frame_aspect_ratios),
       "set aspect ratio (4:3, 16:9 or 1.3333, 1.7777)", "aspect"},
      {"pix_fmt", 0xc801d, SPEC(frame_pix_fmts), "set pixel format", "format"},
      {"bits_per_raw_sample", 0x91, DST(Fframe_bits_per_raw_sample),
       "set the number of bits per raw sample", "number"},
      {"intra", 0x16, DST(Fintra_only), "deprecated use -g 1", nullptr},
      {"vn", 0xc4012, OFF(video_disable), "disable video", nullptr},
      {"rc_override", 0x8801d, SPEC(rc_overrides), "rate control override for specific intervals",
       "override"},
      {"vcodec", 0xc2011, FN(opt_video_codec), "force video codec (\"copy\" to copy stream)",
       "codec"},
      {"sameq", 0x14, FN(opt_sameq), "Removed", nullptr},
      {"same_quant", 0x14, FN(opt_sameq), "Removed", nullptr},
      {"timecode", 0x82011, FN(opt_timecode), "set initial TimeCode value.", "hh:mm:ss[:;.]ff"},
      {"pass", 0x88091, SPEC(passes), "select the pass number (1 to 3)", "n"},
      {"passlogfile", 0x8801d, SPEC(passlogfiles), "select two pass log file name prefix",
       "prefix"},
      {"deinterlace", 0x16, DST(Fdo_deinterlace),
       "this option is deprecated, use the yadif filter instead", nullptr},
      {"psnr", 0x16, DST(Fdo_psnr), "calculate PSNR of compressed frames", nullptr},
      {"vstats", 0x14, FN(opt_vstats), "dump video coding statistics to file", nullptr},
      {"vstats_file", 0x15, FN(opt_vstats_file), "dump video coding statistics to file", "file"},
      {"vf", 0x82011, FN(opt_video_filters), "set video filters", "filter_graph"},
      {"intra_matrix", 0x8801d, SPEC(intra_matrices), "specify intra matrix coeffs", "matrix"},
      {"inter_matrix", 0x8801d, SPEC(inter_matrices), "specify inter matrix coeffs", "matrix"},
      {"chroma_intra_matrix", 0x8801d, SPEC(chroma_intra_matrices), "specify intra matrix coeffs",
       "matrix"},
      {"top", 0xc8095, SPEC(top_field_first), "top=1/bottom=0/auto=-1 field first", nullptr},
      {"vtag", 0x82015, FN(opt_old2new), "force video tag/fourcc", "fourcc/tag"},
      {"qphist", 0x16, DST(Fqp_hist), "show QP histogram", nullptr},
      {"force_fps", 0x88016, SPEC(force_fps),
       "force the selected framerate, disable the best supported framerate selection", nullptr},
      {"streamid", 0x82015, FN(opt_streamid), "set the value of an outfile streamid",
       "streamIndex:value"},
      {"force_key_frames", 0x8801d, SPEC(forced_key_frames),
       "force key frames at specified timestamps", "timestamps"},
      {"ab", 0x82021, FN(opt_bitrate), "audio bitrate (please use -b:a)", "bitrate"},
      {"b", 0x82011, FN(opt_bitrate), "video bitrate (please use -b:v)", "bitrate"},
      {"hwaccel", 0x4801d, SPEC(hwaccels), "use HW accelerated decoding", "hwaccel name"},
      {"hwaccel_device", 0x4801d, SPEC(hwaccel_devices), "select a device for HW acceleration",
       "devicename"},
      {"hwaccels", 0x800, FN(opt_unsupported), "show available HW acceleration methods", nullptr},
      {"autorotate", 0x48007, SPEC(autorotate), "automatically insert correct rotate filters",
       nullptr},

      // audio
      {"aframes", 0x82021, FN(opt_audio_frames), "set the number of audio frames to output",
       "number"},
      {"aq", 0x82021, FN(opt_audio_qscale), "set audio quality (codec-specific)", "quality"},
      {"ar", 0xc80a1, SPEC(audio_sample_rate), "set audio sampling rate (in Hz)", "rate"},
      {"ac", 0xc80a1, SPEC(audio_channels), "set number of audio channels", "channels"},
      {"an", 0xc4022, OFF(audio_disable), "disable audio", nullptr},
      {"acodec", 0xc2021, FN(opt_audio_codec), "force audio codec (\"copy\" to copy stream)",
       "codec"},
      {"atag", 0x82025, FN(opt_old2new), "force audio tag/fourcc", "fourcc/tag"},
      {"vol", 0xa1, DST(Faudio_volume), "change audio volume (256=normal)", "volume"},
      {"sample_fmt", 0xc802d, SPEC(sample_fmts), "set sample format", "format"},
      {"channel_layout", 0xc2025, FN(opt_channel_layout), "set channel layout", "layout"},
      {"af", 0x82021, FN(opt_audio_filters), "set audio filters", "filter_graph"},
      {"guess_layout_max", 0x480a5, SPEC(guess_layout_max),
       "set the maximum number of channels to try to guess the channel layout", nullptr},

      // subtitle
      {"sn", 0xc4202, OFF(subtitle_disable), "disable subtitle", nullptr},
      {"scodec", 0xc2201, FN(opt_subtitle_codec), "force subtitle codec (\"copy\" to copy stream)",
       "codec"},
      {"stag", 0x82205, FN(opt_old2new), "force subtitle tag/fourcc", "fourcc/tag"},
      {"fix_sub_duration", 0x48206, SPEC(fix_sub_duration), "fix subtitles duration", nullptr},
      {"canvas_size", 0x48209, SPEC(canvas_sizes), "set canvas size (WxH or abbreviation)", "size"},

      // deprecated and grab
      {"vc", 0x15, FN(opt_video_channel), "deprecated, use -channel", "channel"},
      {"tvstd", 0x15, FN(opt_video_standard), "deprecated, use -standard", "standard"},
      {"isync", 0x6, DST(Finput_sync), "this option is deprecated and does nothing", nullptr},

      // muxing
      {"muxdelay", 0x84105, OFF(mux_max_delay), "set the maximum demux-decode delay", "seconds"},
      {"muxpreload", 0x84105, OFF(mux_preload), "set the initial demux-decode delay", "seconds"},
      {"override_ffserver", 0x80006, DST(Foverride_ffserver), "override the options from ffserver",
       nullptr},
      {"sdp_file", 0x80005, FN(opt_sdp_file), "override the options from ffserver", "file"},
      {"bsf", 0x8800d, SPEC(bitstream_filters), "A comma-separated list of bitstream filters",
       "bitstream_filters"},
      {"absf", 0x82025, FN(opt_old2new), "deprecated", "audio bitstream_filters"},
      {"vbsf", 0x82015, FN(opt_old2new), "deprecated", "video bitstream_filters"},
      {"apre", 0x82025, FN(opt_preset), "set the audio options to the indicated preset", "preset"},
      {"vpre", 0x82015, FN(opt_preset), "set the video options to the indicated preset", "preset"},
      {"spre", 0x82205, FN(opt_preset), "set the subtitle options to the indicated preset",
       "preset"},
      {"fpre", 0x82005, FN(opt_preset), "set options from indicated preset file", "filename"},

      // data
      {"dcodec", 0xc3005, FN(opt_data_codec), "force data codec (\"copy\" to copy stream)",
       "codec"},
      {"dn", 0xc4012, OFF(data_disable), "disable data", nullptr},

      // system rows
      {"VideoHookBitsPixel", 0x15, FN(opt_VideoHookBitsPixelRow), "VideoHookBitsPixel", "bpp"},
      {"TimeStart", 0xc2005, FN(opt_TimeStart), "TimeStart", nullptr},
      {"timestart", 0xc2005, FN(opt_TimeStart), "timestart", nullptr},
      {"TimeLength", 0xc2005, FN(opt_TimeLength), "TimeLength", nullptr},
      {"timelength", 0xc2005, FN(opt_TimeLength), "timelength", nullptr},
      {"AudioInputHook", 0x800, FN(opt_nothing), "AudioInputHook", nullptr},
      {"AudioOutputHook", 0x800, FN(opt_nothing), "AudioOutputHook", nullptr},
      {"VideoInputHook", 0x800, FN(opt_nothing), "VideoInputHook", nullptr},
      {"VideoOutputHook", 0x800, FN(opt_nothing), "VideoOutputHook", nullptr},
      {"FrameInputHook", 0x800, FN(opt_nothing), "FrameInputHook", nullptr},
      {"FrameOutputHook", 0x800, FN(opt_nothing), "FrameOutputHook", nullptr},
      {"Join", 0x800, FN(opt_nothing), "Join", nullptr},

      {nullptr, 0, NONE, nullptr, nullptr},
  };
  // rows lives only for this call, so it is copied into the member vector. The copy keeps the row
  // order and the closing row. FindOptionDef relies on that closing row to stop its scan and to
  // report a name it did not find.
  FOptionRows.assign(std::begin(rows), std::end(rows));
  // The published pointer addresses the vector's own storage. Anything that later resizes or
  // reassigns FOptionRows would invalidate FOptionDef, which is why the guard at the top never
  // rebuilds an existing table.
  FOptionDef = FOptionRows.data();
}
