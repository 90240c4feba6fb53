/*
 * Cuts a command tail into a reply-file base and four words in one pass from left to right. The
 * scans share one position, and each starts on the blank where the one before stopped, so their
 * order cannot change. A scan that runs off the end leaves the later ones with nothing, so their
 * words are empty.
 */
#include "front/request_line.h"

#include "protocol/ascii.h"

namespace zelvano {

namespace {

// kMarked lasts for one character: it keeps the marker out of the text in the first two scans, and
// makes scanWord take the character.
enum class ScanState { kIdle, kMarked, kCollecting };

// Each scan walks from `pos` (0-based here) and leaves it where it stopped, or at the
// end of the line when it ran off.
std::string scanReplyBase(std::string_view line, std::size_t& pos) {
  std::string base;
  ScanState state = ScanState::kIdle;
  for (; pos < line.size(); ++pos) {
    char c = line[pos];
    if (c == '@') state = ScanState::kMarked;
    if (state == ScanState::kCollecting) base += c;
    if (state == ScanState::kMarked) state = ScanState::kCollecting;
    // Ends the scan even when no @ came yet, so *N0CALL @U123 has an empty base.
    if (c == ' ') return base;
  }
  return base;
}

std::string scanWordOne(std::string_view line, std::size_t& pos, bool& hasDigit) {
  std::string word;
  ScanState state = ScanState::kIdle;
  for (; pos < line.size(); ++pos) {
    char c = line[pos];
    if (c == '*') state = ScanState::kMarked;
    if (state == ScanState::kCollecting) word += c;
    if (c >= '0' && c <= '9') hasDigit = true;
    if (state == ScanState::kCollecting && c == ' ') return word;
    if (state == ScanState::kMarked) state = ScanState::kCollecting;
  }
  return word;
}

std::string scanWord(std::string_view line, std::size_t& pos) {
  std::string word;
  ScanState state = ScanState::kIdle;
  for (; pos < line.size(); ++pos) {
    // Unsigned, so bytes from 0x80 up count as above the blank. Control characters are dropped
    // without ending the word: AN, TAB, N gives ANN.
    auto c = static_cast<unsigned char>(line[pos]);
    if (c > 0x20) state = ScanState::kMarked;
    if (state == ScanState::kMarked) word += static_cast<char>(c);
    if (state == ScanState::kCollecting && c == ' ') return word;
    if (state == ScanState::kMarked) state = ScanState::kCollecting;
  }
  return word;
}

}  // namespace

std::string normalizeCommandTail(std::string_view tail) {
  std::size_t start = tail.find_first_not_of(' ');
  if (start == std::string_view::npos) return {};
  return ascii::upper(tail.substr(start));
}

std::string replyFileNameFor(std::string_view replyBase) {
  std::string name = std::string(ascii::trimTrailingBlanks(replyBase)) + ".OUT";
  return name == ".OUT" ? "LO.OUT" : name;
}

RequestLine parseRequestLine(std::string_view commandLine) {
  RequestLine r;
  r.commandLine = std::string(commandLine);
  std::size_t pos = 0;
  r.replyBase = scanReplyBase(commandLine, pos);
  r.replyFileName = replyFileNameFor(r.replyBase);
  r.word1 = ascii::upper(ascii::trimTrailingBlanks(scanWordOne(commandLine, pos, r.hasDigit)));
  r.word2 = scanWord(commandLine, pos);
  r.word3 = scanWord(commandLine, pos);
  r.word4 = scanWord(commandLine, pos);
  return r;
}

}  // namespace zelvano
