// The "-tag" value shared by inputs and outputs.
#pragma once

#include <cstdint>

// A number (0x31637661), else up to four characters read as a fourcc, missing ones taken as 0.
uint32_t ParseCodecTag(const char* AText);
