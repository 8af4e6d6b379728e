// What the main window needs of the per-file options dialog. The Qt dialog implements it; the
// plain form below serves tests and any host without a window. No toolkit types here.
#pragma once

#include <functional>
#include <memory>

#include "OptionBuilder.h"
#include "OptionModel.h"

class TFFDecoder;

class IOptionDialog {
 public:
  virtual ~IOptionDialog() = default;
  // Every control value, the Charge flag and the saved choices live in the model.
  virtual TOptionModel& Model() = 0;
  // Empties the picture view; with AResetClip the clip marks go back to "none".
  virtual void ClearFrameView(bool AResetClip) = 0;
  // The decoder open on the file to add (the Decoder property): source facts, first picture,
  // clip kept or reset. Null detaches it.
  virtual void SetDecoder(TFFDecoder* ADecoder) = 0;
  // Shows the dialog modally; true when the user left it with OK.
  virtual bool ShowModal() = 0;
  virtual TOutputOptions OutputOptions() = 0;
  virtual TInputOptions InputOptions() = 0;
};

// A dialog without a window: ShowModal asks a callback (OK when unset) and the records are built
// from the model as it stands.
class TPlainOptionDialog : public IOptionDialog {
 public:
  std::function<bool(TOptionModel&)> OnShowModal;
  TBuilderEnvironment BuilderEnvironment;

  TOptionModel& Model() override { return FModel; }
  void ClearFrameView(bool AResetClip) override;
  void SetDecoder(TFFDecoder* ADecoder) override;
  bool ShowModal() override;
  TOutputOptions OutputOptions() override;
  TInputOptions InputOptions() override;

 private:
  TOptionModel FModel;
};
