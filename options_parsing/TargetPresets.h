// The table behind -target: the encoders and container each preset sets, for the option handler
// and for anyone who lists what a target gives.
#pragma once

#include <string>

struct TTargetPreset {
  std::string VideoCodec;  // empty: the preset names none
  std::string AudioCodec;
  std::string Format;
};

// By the preset's name without its norm prefix ("vcd", "svcd", "dvd"; "dv", "dv50" ... set the
// container only). False for an unknown name.
bool FindTargetPreset(const std::string& AName, TTargetPreset& APreset);
