// The encoder's task: per-input decoders and the stored input and output records.
#include "encoder/FFEncode.h"
#include "runtime/Assert.h"
#include "runtime/MainThread.h"

TFFmpeg::~TFFmpeg() {
  // The worker and a cancel notification read the handlers: let them end before clearing.
  Stop(true);
  WaitWhilePumping([this] { return FTermEvent->IsSet(); }, -1);
  OnInputAudioHook = nullptr;
  OnOutputAudioHook = nullptr;
  OnInputVideoHook = nullptr;
  OnOutputVideoHook = nullptr;
  OnInputFrameHook = nullptr;
  OnOutputFrameHook = nullptr;
  OnPreviewBitmap = nullptr;
  OnProgress = nullptr;
  OnTerminate = nullptr;
  FOnBeforeFindStreamInfo = nullptr;
  // The decoders only describe the task's own contexts; they never close them.
  FDecoders.clear();
  for (auto& r : FInputOptions)
    if (r) *r = TInputOptions{};
  for (auto& r : FOutputOptions)
    if (r) *r = TOutputOptions{};
  FInputOptions.clear();
  FOutputOptions.clear();
}

// Grows the list on demand. Index 3 on an empty list resizes it to 4 and creates only slot 3, so
// slots 0 to 2 stay null until they are asked for.
TFFDecoder* TFFmpeg::GetDecoder(int AIndex) {
  FFAssert(AIndex >= 0, "TFFmpeg.GetDecoder: negative index");
  if (size_t(AIndex) >= FDecoders.size()) FDecoders.resize(AIndex + 1);
  if (!FDecoders[AIndex]) FDecoders[AIndex] = std::make_unique<TFFDecoder>();
  return FDecoders[AIndex].get();
}

// The slot is grown and filled as in GetDecoder, and a reference to the record is returned.
// Because the Get methods also go through it, reading a never-set index creates and returns a
// default record.
template <typename T>
static T& RecordSlot(std::vector<std::unique_ptr<T>>& AList, int AIndex) {
  FFAssert(AIndex >= 0, "TFFmpeg: negative record index");
  if (size_t(AIndex) >= AList.size()) AList.resize(AIndex + 1);
  if (!AList[AIndex]) AList[AIndex] = std::make_unique<T>();
  return *AList[AIndex];
}

void TFFmpeg::SetInputOptions(int AIndex, const TInputOptions& AOptions) {
  RecordSlot(FInputOptions, AIndex) = AOptions;
}

void TFFmpeg::GetInputOptions(int AIndex, TInputOptions& AOptions) {
  AOptions = RecordSlot(FInputOptions, AIndex);
}

// Unlike Get and Set, this never grows the list. An out-of-range index or a null slot is left
// alone, and a present record is reset in place, so its slot stays allocated.
void TFFmpeg::ClearInputOptions(int AIndex) {
  if (AIndex >= 0 && size_t(AIndex) < FInputOptions.size() && FInputOptions[AIndex])
    *FInputOptions[AIndex] = TInputOptions{};
}

void TFFmpeg::SetOutputOptions(int AIndex, const TOutputOptions& AOptions) {
  RecordSlot(FOutputOptions, AIndex) = AOptions;
}

void TFFmpeg::GetOutputOptions(int AIndex, TOutputOptions& AOptions) {
  AOptions = RecordSlot(FOutputOptions, AIndex);
}

void TFFmpeg::ClearOutputOptions(int AIndex) {
  if (AIndex >= 0 && size_t(AIndex) < FOutputOptions.size() && FOutputOptions[AIndex])
    *FOutputOptions[AIndex] = TOutputOptions{};
}

// The bound is the task's open-file count, not a list size. A negative index, an index past that
// count or an empty file slot gives nullptr.
AVFormatContext* TFFmpeg::InputContext(int AIndex) const {
  if (AIndex < 0 || AIndex >= Fnb_input_files || !Finput_files[AIndex]) return nullptr;
  return Finput_files[AIndex]->ctx;
}

AVFormatContext* TFFmpeg::OutputContext(int AIndex) const {
  if (AIndex < 0 || AIndex >= Fnb_output_files || !Foutput_files[AIndex]) return nullptr;
  return Foutput_files[AIndex]->ctx;
}

void TFFmpeg::DetachClosedInputs() {
  if (Fnb_input_files > 0) return;  // still open (a task cancelled before it ran)
  // With no input files left, each decoder still holding a handle it does not own has that handle
  // closed. Decoders that own their handle keep it.
  for (auto& d : FDecoders)
    if (d && d->FileHandle() && !d->OwnHandle()) d->CloseFile();
}
