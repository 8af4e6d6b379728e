// Shared pieces of the option layer: the engine's error class and the texts of library errors.
#pragma once

#include <stdexcept>
#include <string>

// Raised by set-up steps and the run; caught once in the run body.
class FFmpegException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "prefix: text" of a media-library error code from the fixed table ("Error number %d occurred").
std::string ErrorText(const std::string& APrefix, int AErrorCode);
