// Filling the option model's source facts from the decoder open on the source.
#pragma once

#include <cstdint>

#include "OptionModel.h"

class TCustomDecoder;
class TFFDecoder;

// The facts the builder and the dialog use, read from a decoder open on the file.
TSourceInfo SourceInfoFromDecoder(TCustomDecoder& ADecoder);

// Hands the decoder's file to the model, as the dialog does when it is given the decoder: the
// source facts, the clip kept or reset, and for a video source the first picture decoded so that
// the model knows its time (FFirstPTS). Returns whether the clip was kept.
bool TakeSourceFromDecoder(TOptionModel& AModel, TFFDecoder& ADecoder);
