#pragma once
// The run-wide values of one request, shared by every answer, and the way a run ends.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/run_error.h"

namespace zelvano {

inline constexpr std::string_view kCrlf = "\r\n";

// The upper-cased command tail and what the request line reading took from it.
struct RequestLine {
  std::string commandLine;
  std::string replyBase;
  std::string replyFileName;
  std::string word1, word2, word3, word4;
  bool hasDigit = false;
};

// The three values of the setup file.
struct SetupConfig {
  std::string samDataPath;
  std::string whitePagesPath;
  std::string whitePagesLayout;  // at most one character
  bool whitePagesEnabled = false;
};

struct FeatureFlags {
  bool hasBirthDay = false;
  bool hasLicenseDate = false;
  bool hasExpiryDate = false;
  bool hasCallChanges = false;
};

// Numbered file slots.
inline constexpr int kSetupSlot = 1;
inline constexpr int kHelpSlot = 1;
inline constexpr int kReplySlot = 2;
inline constexpr int kInfoSlot = 3;
inline constexpr int kTrailerSlot = 4;
inline constexpr int kErrorLogSlot = 6;
inline constexpr int kWhitePagesSlot = 7;

// One run: the platform and every run-wide value. Handlers take it by reference.
struct Run {
  explicit Run(Platform& p) : platform(p) {}

  Platform& platform;
  RequestLine request;
  SetupConfig setup;
  int savedRow = 1;
  int savedColumn = 1;
  std::string bannerLine;
  std::string lastFileOpened;  // the data file the run last set out to open
  // A run that writes no ERROR.LOG entry (--ask): the trap's console line names the file
  // of a file failure instead.
  bool consoleNamesFile = false;
  uint16_t multiplexBase = 0x9900;
  std::string databaseInfo = std::string(100, ' ');  // reply of function 3
  FeatureFlags features;
  std::string requestPrefix;  // "VE" for the Canadian layout, or the text before FIND
  bool isNewCall = false;
  std::size_t sizeLimit = 0;
};

// Thrown by the ways out of a run that end it normally (end of run, help reply,
// setup failure, low memory, the trap's end); caught once by runZelvano.
struct RunEnd {};

}  // namespace zelvano
