// The shape of the option table.
#include <set>
#include <string>

#include "ParserFixture.h"

namespace {

TEST(OptionTableTest, RowsNamesAndFlags) {
  TTestEngine engine;
  engine.BuildOptionDef();
  const TOptionDef* first = engine.OptionDef();
  engine.BuildOptionDef();  // a second call changes nothing
  EXPECT_EQ(engine.OptionDef(), first);

  std::set<std::string> names;
  int count = 0;
  const TOptionDef* po = first;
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
  EXPECT_EQ(count, 178);
  EXPECT_EQ(engine.OptionRows().size(), 179u);  // plus the end row
  EXPECT_EQ(std::string(first[0].name), "L");
  EXPECT_EQ(std::string(po[-1].name), "Join");
}

struct TRowCase {
  const char* Name;
  uint32_t Flags;
  const char* Help;
  const char* ArgName;
};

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

TEST(OptionTableTest, LookupUsesTheNameBeforeTheColon) {
  TTestEngine engine;
  engine.BuildOptionDef();
  const TOptionDef* b = FindOptionDef(engine.OptionDef(), "b");
  EXPECT_EQ(FindOptionDef(engine.OptionDef(), "b:v"), b);
  EXPECT_EQ(FindOptionDef(engine.OptionDef(), "b:a:0"), b);
  EXPECT_EQ(FindOptionDef(engine.OptionDef(), "B")->name, nullptr);   // case matters
  EXPECT_EQ(FindOptionDef(engine.OptionDef(), "bs")->name, nullptr);  // whole name only
  EXPECT_EQ(FindOptionDef(engine.OptionDef(), "")->name, nullptr);
  EXPECT_EQ(FindOptionDef(engine.OptionDef(), ":v")->name, nullptr);
}

TEST(OptionTableTest, EachEngineBindsItsOwnFields) {
  TTestEngine a, b;
  TFileOptionsContext ctx{};
  a.ResetFileOptions(&ctx);
  ASSERT_EQ(a.ParseOptions(&ctx, "-vol 100 -y", ofOutput, "x", "output file", ""), 0);
  a.ReleaseFileOptions(&ctx);
  EXPECT_EQ(a.Faudio_volume, 100);
  EXPECT_EQ(a.Ffile_overwrite, 1);
  EXPECT_EQ(b.Faudio_volume, 256);
  EXPECT_EQ(b.Ffile_overwrite, 0);
}

}  // namespace
