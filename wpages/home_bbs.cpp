#include "wpages/home_bbs.h"

#include <cstdint>
#include <new>

#include "platform/run_error.h"

namespace zelvano {

namespace {

constexpr int64_t kMaxFileLength = 32767;
constexpr std::string_view kNoEntry = "Home BBS = No Wpage data on file";

bool isAsciiLetterOrDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The value after the first occurrence of tag, up to the next blank (rest always ends
// in one), or to the end when toEnd; empty when the tag does not occur.
std::string tagValue(std::string_view rest, std::string_view tag, bool toEnd = false) {
  std::size_t at = rest.find(tag);
  if (at == std::string_view::npos) return {};
  std::string_view value = rest.substr(at + tag.size());
  if (!toEnd) value = value.substr(0, value.find(' '));
  return std::string(value);
}

// Drops trailing blanks and control characters.
std::string trimmed(std::string value) {
  while (!value.empty() && static_cast<unsigned char>(value.back()) <= 0x20) value.pop_back();
  return value;
}

void addLine(std::string& text, std::string_view line) {
  text += line;
  text += kCrlf;
}

// The whole file in slot kWhitePagesSlot, or nothing when it cannot be held in one piece.
// A file that does not exist reads as empty.
std::optional<std::string> readWhitePagesFile(Platform& platform, const std::string& name) {
  platform.close(kWhitePagesSlot);  // left open only if an earlier close failed
  if (!platform.openBinary(kWhitePagesSlot, name)) return std::string();
  int64_t length = platform.fileLength(kWhitePagesSlot);
  if (length < 0 || length > kMaxFileLength) return std::nullopt;
  return platform.readBytes(kWhitePagesSlot, static_cast<std::size_t>(length));
}

}  // namespace

std::optional<char> bucketDigit(std::string_view callsign) {
  if (callsign.empty()) return std::nullopt;
  auto c = static_cast<unsigned char>(callsign.size() == 1 ? callsign[0] : callsign[callsign.size() - 2]);
  if (c >= '0' && c <= '9') return '0';
  if (c >= 'A' && c <= 'W') {
    // A-B, C-E, F-H, I-K, L-N, O-Q, R-T, U-W
    static constexpr char kLetterBuckets[] = "11222333444555666777888";
    return kLetterBuckets[c - 'A'];
  }
  if (c >= 0x58 && c <= 0x7A) return '9';
  return std::nullopt;
}

std::optional<std::string> whitePagesFileName(std::string_view whitePagesPath, std::string_view layout,
                                              std::string_view callsign) {
  std::optional<char> digit = bucketDigit(callsign);
  // The last character becomes part of a path: only a letter or a digit may.
  if (!digit || !isAsciiLetterOrDigit(callsign.back())) return std::nullopt;
  if (layout == "S") digit = '0';
  std::string name(whitePagesPath);
  name += *digit;
  name += callsign.back();
  name += ".WP";
  return name;
}

WhitePagesFields cutWhitePagesFields(std::string_view rest) {
  WhitePagesFields f;
  f.homeBbs = tagValue(rest, "Q~");
  f.lastOn = trimmed(tagValue(rest, "O~"));
  f.expires = trimmed(tagValue(rest, "E~"));
  f.name = trimmed(tagValue(rest, "N~"));
  f.zip = trimmed(tagValue(rest, "Z~"));
  f.location = trimmed(tagValue(rest, "L~", true));
  return f;
}

std::string whitePagesText(std::string_view contents, std::string_view callsign, std::string_view mode) {
  const std::string searchText = "C~" + std::string(callsign) + " ";
  std::size_t at = contents.find(searchText);
  if (at == std::string_view::npos) return std::string(kNoEntry);
  std::size_t restAt = at + searchText.size();
  std::size_t lineEnd = contents.find('\n', restAt);
  if (lineEnd == std::string_view::npos) return {};
  std::string rest(contents.substr(restAt, lineEnd - restAt));
  rest += ' ';
  const WhitePagesFields f = cutWhitePagesFields(rest);

  std::string result;
  if (mode == "NO") {
    addLine(result, "Information found in Wpages is:");
    addLine(result, "Call     = " + std::string(callsign));
    addLine(result, "Name     = " + f.name);
    addLine(result, "Home BBS = " + f.homeBbs);
    addLine(result, "Zipcode  = " + f.zip);
    addLine(result, "Location = " + f.location);
    addLine(result, "Last on  = " + f.lastOn);
    addLine(result, "Expires  = " + f.expires);
  } else {
    result = "Home BBS = " + f.homeBbs;
  }
  return result;
}

std::string lookupHomeBbs(Run& run, std::string_view callsign, std::string_view mode) {
  std::optional<std::string> name =
      whitePagesFileName(run.setup.whitePagesPath, run.setup.whitePagesLayout, callsign);
  if (!name) return {};
  // Failures from here on stay inside the lookup: the answer simply has no white pages.
  std::string result;
  try {
    run.lastFileOpened = *name;
    if (std::optional<std::string> contents = readWhitePagesFile(run.platform, *name))
      result = whitePagesText(*contents, callsign, mode);
  } catch (const RunError&) {
    result.clear();
  } catch (const std::bad_alloc&) {
    result.clear();
  }
  try {
    run.platform.close(kWhitePagesSlot);
  } catch (const RunError&) {
    result.clear();
  }
  return result;
}

}  // namespace zelvano
