// The shape of the option table.
#include <iterator>
#include <set>
#include <string>

#include "ParserFixture.h"

namespace {

// Walks the built table up to its end row and checks each row: unique name,
// ofPerFile/ofOffset/ofSpec only on rows that also carry ofInput or ofOutput, some help text, and
// exactly one place to write to.
TEST(OptionTableTest, RowsNamesAndFlags) {
  TTestEngine engine;
  engine.BuildOptionDef();
  const TOptionDef* first = engine.OptionDef();
  // Building again must return the same table, so it is built only once per engine.
  engine.BuildOptionDef();  // a second call changes nothing
  EXPECT_EQ(engine.OptionDef(), first);

  std::set<std::string> names;
  int count = 0;
  const TOptionDef* po = first;
  // The end row is the first whose name is null or empty, so count ends up as the number of real
  // rows.
  for (; po->name && po->name[0]; po++, count++) {
    SCOPED_TRACE(po->name);
    EXPECT_TRUE(names.insert(po->name).second) << "duplicate name";
    if (po->flags & ofPerFile) {
      EXPECT_TRUE(po->flags & (ofInput | ofOutput));
    }
    if (po->flags & (ofOffset | ofSpec)) {
      EXPECT_TRUE(po->flags & (ofInput | ofOutput));
    }
    EXPECT_NE(po->help, nullptr);
    // Exactly one kind of target: a context field, an engine field, or a handler.
    const int targets = ((po->flags & (ofOffset | ofSpec)) ? 1 : 0) + (po->u.dst_ptr ? 1 : 0) +
                        (po->u.func_arg ? 1 : 0);
    EXPECT_EQ(targets, 1);
  }
  // 178 named rows; OptionRows also holds the end row, which makes 179.
  EXPECT_EQ(count, 178);
  EXPECT_EQ(engine.OptionRows().size(), 179u);  // plus the end row
  EXPECT_EQ(std::string(first[0].name), "L");
  // After the loop po is on the end row, so po[-1] is the last named row.
  EXPECT_EQ(std::string(po[-1].name), "Join");
}

// Expected name, exact flags, help text and argname of one row; a null ArgName expects the row to
// have no argname.
struct TRowCase {
  const char* Name;
  uint32_t Flags;
  const char* Help;
  const char* ArgName;
};

// Spot checks of single rows, with their full help and argname text, beside the flags-only walk of
// every row below.
TEST(OptionTableTest, RowsTheBuilderEmits) {
  const TRowCase cases[] = {
      {"f", 0xc4009, "force format", "fmt"},
      {"ss", 0xd4001, "set the start time offset", "time_off"},
      {"t", 0xd4001, "record or transcode \"duration\" seconds of audio/video", "duration"},
      {"c", 0xc8009, "codec name", "codec"},
      {"b", 0x82011, "video bitrate (please use -b:v)", "bitrate"},
      {"vol", 0xa1, "change audio volume (256=normal)", "volume"},
      {"s", 0xc8219, "set frame size (WxH or abbreviation)", "size"},
      {"target", 0x82001,
       "specify target file type (\"vcd\", \"svcd\", \"dvd\", \"dv\" or \"dv50\" with optional "
       "prefixes \"pal-\", \"ntsc-\" or \"film-\")",
       "type"},
      {"map", 0x82005, "set input stream mapping",
       "[-]input_file_id[:stream_specifier][,sync_file_id[:stream_specifier]]"},
      {"max_error_rate", 0x101, "maximum error rate",
       "ratio of errors (0.0: no errors, 1.0: 100% errors) above which ffmpeg returns an error "
       "instead of success."},
      {"sdp_file", 0x80005, "override the options from ffserver", "file"},
      {"VideoHookBitsPixel", 0x15, "VideoHookBitsPixel", "bpp"},
      {"TimeStart", 0xc2005, "TimeStart", nullptr},
      {"Join", 0x800, "Join", nullptr},
      {"-help", 0x800, "show help", "topic"},
  };
  TTestEngine engine;
  engine.BuildOptionDef();
  for (const TRowCase& c : cases) {
    // An unknown name returns the end row, whose name is null, so this assert stops a missing row
    // before its fields are read.
    const TOptionDef* po = FindOptionDef(engine.OptionDef(), c.Name);
    ASSERT_NE(po->name, nullptr) << c.Name;
    EXPECT_EQ(po->flags, c.Flags) << c.Name;
    EXPECT_STREQ(po->help, c.Help) << c.Name;
    if (c.ArgName)
      EXPECT_STREQ(po->argname, c.ArgName) << c.Name;
    else
      EXPECT_EQ(po->argname, nullptr) << c.Name;
  }
}

// Every row in table order with its flags, written out from the documented table rather than
// taken from the code, so a changed flag bit, a lost or renamed row or a moved row shows here.
struct TFlagRow {
  const char* Name;
  uint32_t Flags;
};

// Must list the rows in exactly the order BuildOptionDef emits them, and its length must equal the
// 178 counted in RowsNamesAndFlags for both tests to pass.
constexpr TFlagRow kAllRows[] = {
    // Global informational and unsupported rows
    {"L", 0x800},
    {"h", 0x800},
    {"?", 0x800},
    {"help", 0x800},
    {"-help", 0x800},
    {"version", 0x800},
    {"buildconf", 0x800},
    {"formats", 0x800},
    {"devices", 0x800},
    {"codecs", 0x800},
    {"decoders", 0x800},
    {"encoders", 0x800},
    {"bsfs", 0x800},
    {"protocols", 0x800},
    {"filters", 0x800},
    {"pix_fmts", 0x800},
    {"layouts", 0x800},
    {"sample_fmts", 0x800},
    {"colors", 0x800},
    {"loglevel", 0x1},
    {"v", 0x1},
    {"report", 0x0},
    {"max_alloc", 0x1},
    {"cpuflags", 0x1},
    {"hide_banner", 0x6},
    // Per-file and general rows
    {"f", 0xc4009},
    {"y", 0x2},
    {"n", 0x2},
    {"ignore_unknown", 0x2},
    {"copy_unknown", 0x6},
    {"c", 0xc8009},
    {"codec", 0xc8009},
    {"pre", 0x800},
    {"map", 0x82005},
    {"map_channel", 0x82005},
    {"map_metadata", 0x88009},
    {"map_chapters", 0x84085},
    {"t", 0xd4001},
    {"t_microsecond", 0xc4401},
    {"to", 0x94001},
    {"to_microsecond", 0x84401},
    {"fs", 0x84401},
    {"ss", 0xd4001},
    {"ss_microsecond", 0xc4401},
    {"sseof", 0xd4001},
    {"seek_timestamp", 0x44081},
    {"accurate_seek", 0x44006},
    {"itsoffset", 0x54005},
    {"itsoffset_microsecond", 0x44405},
    {"itsscale", 0x68005},
    {"timestamp", 0x82001},
    {"metadata", 0x88009},
    {"program", 0x88009},
    {"dframes", 0x82005},
    {"benchmark", 0x800},
    {"benchmark_all", 0x800},
    {"progress", 0x5},
    {"stdin", 0x800},
    {"timelimit", 0x800},
    {"dump", 0x6},
    {"hex", 0x6},
    {"re", 0x44006},
    {"target", 0x82001},
    {"vsync", 0x5},
    {"frame_drop_threshold", 0x105},
    {"async", 0x85},
    {"adrift_threshold", 0x105},
    {"copyts", 0x6},
    {"start_at_zero", 0x6},
    {"copytb", 0x85},
    {"shortest", 0x84006},
    {"apad", 0x88009},
    {"dts_delta_threshold", 0x105},
    {"dts_error_threshold", 0x105},
    {"xerror", 0x6},
    {"abort_on", 0x5},
    {"copyinkf", 0x88006},
    {"copypriorss", 0x88085},
    {"frames", 0x88401},
    {"tag", 0xc800d},
    {"q", 0xa8005},
    {"qscale", 0x82005},
    {"profile", 0x82005},
    {"filter", 0x88009},
    {"filter_script", 0x88009},
    {"reinit_filter", 0x48081},
    {"filter_complex", 0x5},
    {"lavfi", 0x5},
    {"filter_complex_script", 0x5},
    {"stats", 0x2},
    {"attach", 0x82005},
    {"dump_attachment", 0x4800d},
    {"stream_loop", 0x44085},
    {"debug_ts", 0x6},
    {"max_error_rate", 0x101},
    {"discard", 0x48009},
    {"disposition", 0x88009},
    {"thread_queue_size", 0x44085},
    // Video
    {"vframes", 0x82011},
    {"r", 0xc8019},
    {"s", 0xc8219},
    {"aspect", 0x88019},
    {"pix_fmt", 0xc801d},
    {"bits_per_raw_sample", 0x91},
    {"intra", 0x16},
    {"vn", 0xc4012},
    {"rc_override", 0x8801d},
    {"vcodec", 0xc2011},
    {"sameq", 0x14},
    {"same_quant", 0x14},
    {"timecode", 0x82011},
    {"pass", 0x88091},
    {"passlogfile", 0x8801d},
    {"deinterlace", 0x16},
    {"psnr", 0x16},
    {"vstats", 0x14},
    {"vstats_file", 0x15},
    {"vf", 0x82011},
    {"intra_matrix", 0x8801d},
    {"inter_matrix", 0x8801d},
    {"chroma_intra_matrix", 0x8801d},
    {"top", 0xc8095},
    {"vtag", 0x82015},
    {"qphist", 0x16},
    {"force_fps", 0x88016},
    {"streamid", 0x82015},
    {"force_key_frames", 0x8801d},
    {"ab", 0x82021},
    {"b", 0x82011},
    {"hwaccel", 0x4801d},
    {"hwaccel_device", 0x4801d},
    {"hwaccels", 0x800},
    {"autorotate", 0x48007},
    // Audio
    {"aframes", 0x82021},
    {"aq", 0x82021},
    {"ar", 0xc80a1},
    {"ac", 0xc80a1},
    {"an", 0xc4022},
    {"acodec", 0xc2021},
    {"atag", 0x82025},
    {"vol", 0xa1},
    {"sample_fmt", 0xc802d},
    {"channel_layout", 0xc2025},
    {"af", 0x82021},
    {"guess_layout_max", 0x480a5},
    // Subtitle
    {"sn", 0xc4202},
    {"scodec", 0xc2201},
    {"stag", 0x82205},
    {"fix_sub_duration", 0x48206},
    {"canvas_size", 0x48209},
    // Deprecated and grab
    {"vc", 0x15},
    {"tvstd", 0x15},
    {"isync", 0x6},
    // Muxing
    {"muxdelay", 0x84105},
    {"muxpreload", 0x84105},
    {"override_ffserver", 0x80006},
    {"sdp_file", 0x80005},
    {"bsf", 0x8800d},
    {"absf", 0x82025},
    {"vbsf", 0x82015},
    {"apre", 0x82025},
    {"vpre", 0x82015},
    {"spre", 0x82205},
    {"fpre", 0x82005},
    // Data
    {"dcodec", 0xc3005},
    {"dn", 0xc4012},
    // The system's own rows
    {"VideoHookBitsPixel", 0x15},
    {"TimeStart", 0xc2005},
    {"timestart", 0xc2005},
    {"TimeLength", 0xc2005},
    {"timelength", 0xc2005},
    {"AudioInputHook", 0x800},
    {"AudioOutputHook", 0x800},
    {"VideoInputHook", 0x800},
    {"VideoOutputHook", 0x800},
    {"FrameInputHook", 0x800},
    {"FrameOutputHook", 0x800},
    {"Join", 0x800},
};

// Walks the table and kAllRows in step and stops at whichever ends first; the two checks after the
// loop tell which side is short.
TEST(OptionTableTest, EveryRowInOrderWithItsFlags) {
  TTestEngine engine;
  engine.BuildOptionDef();
  const TOptionDef* po = engine.OptionDef();
  size_t i = 0;
  // The bound on i keeps the walk from reading past kAllRows when the table has extra rows.
  for (; po->name && po->name[0] && i < std::size(kAllRows); ++po, ++i) {
    const TFlagRow& want = kAllRows[i];
    EXPECT_STREQ(po->name, want.Name) << "row " << i;
    // Compared as numbers, whatever type or constants the table spells its flags with.
    EXPECT_EQ(static_cast<uint32_t>(po->flags), want.Flags)
        << "row " << i << " " << po->name << std::hex << ": 0x" << static_cast<uint32_t>(po->flags)
        << ", expected 0x" << want.Flags;
  }
  // Fails when the table hit its end row before kAllRows ran out.
  EXPECT_EQ(i, std::size(kAllRows)) << "the table ends early";
  // Fails when kAllRows ran out while the table still had a named row; po then points at that row.
  EXPECT_TRUE(!po->name || !po->name[0]) << "a row after the last: " << po->name;
}

// FindOptionDef compares only the part before the first ':', exactly and with case, and returns
// the end row (name null) when nothing matches.
TEST(OptionTableTest, LookupUsesTheNameBeforeTheColon) {
  TTestEngine engine;
  engine.BuildOptionDef();
  const TOptionDef* b = FindOptionDef(engine.OptionDef(), "b");
  EXPECT_EQ(FindOptionDef(engine.OptionDef(), "b:v"), b);
  EXPECT_EQ(FindOptionDef(engine.OptionDef(), "b:a:0"), b);
  EXPECT_EQ(FindOptionDef(engine.OptionDef(), "B")->name, nullptr);   // case matters
  EXPECT_EQ(FindOptionDef(engine.OptionDef(), "bs")->name, nullptr);  // whole name only
  // An empty name or one that starts with ':' leaves an empty part before the colon, which matches
  // no row.
  EXPECT_EQ(FindOptionDef(engine.OptionDef(), "")->name, nullptr);
  EXPECT_EQ(FindOptionDef(engine.OptionDef(), ":v")->name, nullptr);
}

// Global rows write into the engine that parses them: a gets -vol and -y, while b keeps its own
// defaults of 256 and 0.
TEST(OptionTableTest, EachEngineBindsItsOwnFields) {
  TTestEngine a, b;
  TFileOptionsContext ctx{};
  // The context is reset by the engine that parses into it.
  a.ResetFileOptions(&ctx);
  ASSERT_EQ(a.ParseOptions(&ctx, "-vol 100 -y", ofOutput, "x", "output file", ""), 0);
  a.ReleaseFileOptions(&ctx);
  EXPECT_EQ(a.Faudio_volume, 100);
  EXPECT_EQ(a.Ffile_overwrite, 1);
  EXPECT_EQ(b.Faudio_volume, 256);
  EXPECT_EQ(b.Ffile_overwrite, 0);
}

}  // namespace
