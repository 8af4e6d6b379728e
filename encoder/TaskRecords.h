// The two value records that describe one input and one output of a conversion task. A
// default-constructed record is the initialized record: every place that resets a slot uses `{}`.
#pragma once

#include <cstdint>
#include <string>

struct TInputOptions {
  std::string FileName;  // the input file or URL (UTF-8)
  std::string Options;   // input option string
  std::string Presets;   // preset text applied to the file
  int32_t Tag = 0;       // free for the caller
  void* Data = nullptr;  // free for the caller
};

struct TOutputOptions {
  std::string FileName;  // the output file or URL (UTF-8)
  std::string Options;   // output option string
  std::string Presets;   // preset text
  bool AudioInputHook = false;
  bool AudioOutputHook = false;
  bool VideoInputHook = false;
  bool VideoOutputHook = false;
  int32_t VideoHookBitsPixel = 32;
  bool FrameInputHook = false;
  bool FrameOutputHook = false;
  bool Join = false;  // the task's inputs are appended into this one output
  int32_t Tag = 0;
  void* Data = nullptr;
};
