// plumeria-cli picture FILE --at TIME -o PICTURE.png: the options dialog's picture for a time.
#pragma once

#include <string>

#include "CliArgs.h"

class TBitmap;

namespace cli {

struct TCliOutput;

// Writes the picture the dialog would show at AArgs.PictureTime of AArgs.Files[0] into
// AArgs.OutputFile and prints its time and the file name. 1 when the file cannot be loaded, has
// no video, or the time lies past its end.
int Picture(const TCliArgs& AArgs, const TCliOutput& AOutput);

// A 24- or 32-bit bitmap (blue, green, red per pixel) as a PNG file, through the codec library's
// PNG encoder. False with the reason in AError.
bool WritePng(const TBitmap& ABitmap, const std::string& AFileName, std::string& AError);

}  // namespace cli
