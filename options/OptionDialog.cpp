/*
 * A windowless dialog that hands each call to its option model, and builds the task records from
 * that model through the option builder.
 */
#include "OptionDialog.h"

#include "SourceInfo.h"

void TPlainOptionDialog::ClearFrameView(bool AResetClip) {
  if (AResetClip) FModel.ResetClip();
}

void TPlainOptionDialog::SetDecoder(TFFDecoder* ADecoder) {
  if (ADecoder) TakeSourceFromDecoder(FModel, *ADecoder);
}

bool TPlainOptionDialog::ShowModal() {
  const bool ok = OnShowModal ? OnShowModal(FModel) : true;
  // On OK, an output on a CD-ROM stops the close before FormClose fills the empty boxes.
  if (ok && !FModel.FormCloseQuery(true)) return false;
  FModel.FormClose();
  return ok;
}

TOutputOptions TPlainOptionDialog::OutputOptions() {
  return BuildOutputOptions(FModel, BuilderEnvironment);
}

TInputOptions TPlainOptionDialog::InputOptions() { return BuildInputOptions(FModel); }
