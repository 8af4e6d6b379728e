// Catching a library's own reason for a failed call, as the libraries log it.
#pragma once

#include <cstdarg>
#include <string>

// Keeps the first error line the libraries log for AContext on the calling thread while it lives,
// whatever the log level: a muxer's own reason for refusing a packet, for example. Needs the
// logger's library callback (installed when the libraries are loaded).
class TLibraryErrorCapture {
 public:
  explicit TLibraryErrorCapture(const void* AContext);
  ~TLibraryErrorCapture();
  TLibraryErrorCapture(const TLibraryErrorCapture&) = delete;
  TLibraryErrorCapture& operator=(const TLibraryErrorCapture&) = delete;
  const std::string& Text() const { return FText; }
  // The library callback offers every line here.
  static void Offer(const void* AContext, int AAVLevel, const char* AFormat, va_list Args);

 private:
  const void* FContext;
  std::string FText;
  TLibraryErrorCapture* FPrevious;
};
