// One whole run of zelvano over the fake platform, everything it is given drawn from the
// input. The input is a list of sections (fuzz_support.h), in this order:
//
//   0  the command tail
//   1  the SAMAPI variable; empty: not set
//   2  the times of day the clock gives, one a line; empty: 12:00:00
//   3  the database's answers, one line per multiplex call in call order (the install
//      check first); the calls after the last line get the answer of the last line, and
//      none is answered when the section is empty. An empty line is a call not answered;
//      any other line answers the call. As a real database holds so many records and a
//      real clock runs on, a run gets at most kMaxAnswers answers (the clock here stops
//      at its last time, which would let a name search go on for ever). Its TAB-separated items are
//      OFFSET:BYTES, written into the reply buffer from that decimal offset (cut to the
//      buffer), and AX=hhhh, the AX given back; without one the install check's AX is
//      the installed answer. In BYTES, \xhh is the byte hh and \\ a backslash.
//   4  ZELVANO.CFG
//   5  and every further section: a file, its name on the first line (folders separated
//      by \ or /, below the run's folder, which is also the drive root), its bytes after.

#include <algorithm>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "front/dispatcher.h"
#include "fuzz/fuzz_support.h"
#include "platform/fake_platform.h"
#include "protocol/ascii.h"
#include "protocol/sam_calls.h"

namespace {

using zelvano::MuxRegisters;

constexpr std::size_t kMaxFiles = 16;
constexpr std::size_t kMaxAnswers = 10000;

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string unescaped(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
      out += '\\';
      ++i;
    } else if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' && hexDigit(text[i + 2]) >= 0 &&
               hexDigit(text[i + 3]) >= 0) {
      out += static_cast<char>(hexDigit(text[i + 2]) * 16 + hexDigit(text[i + 3]));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// One scripted answer: false when the call is not answered.
bool answer(std::string_view line, MuxRegisters& regs, std::string_view request, std::string& reply) {
  if (line.empty()) return false;
  bool axGiven = false;
  for (std::string_view item : split(line, '\t')) {
    if (item.size() == 7 && item.starts_with("AX=")) {
      uint16_t ax = 0;
      bool hex = true;
      for (char c : item.substr(3)) {
        hex = hex && hexDigit(c) >= 0;
        ax = static_cast<uint16_t>(ax << 4 | (hexDigit(c) & 15));
      }
      if (hex) {
        regs.ax = ax;
        axGiven = true;
      }
      continue;
    }
    std::size_t colon = item.find(':');
    if (colon == 0 || colon == std::string_view::npos || colon > 5) continue;
    std::size_t offset = 0;
    bool digits = true;
    for (char c : item.substr(0, colon)) {
      digits = digits && c >= '0' && c <= '9';
      offset = offset * 10 + static_cast<std::size_t>(c - '0');
    }
    if (!digits || offset >= reply.size()) continue;
    std::string bytes = unescaped(item.substr(colon + 1));
    reply.replace(offset, std::min(bytes.size(), reply.size() - offset), bytes, 0, reply.size() - offset);
  }
  if (!axGiven && request.empty()) zelvano::sam::answerInstallCheck(regs);
  return true;
}

// The file's place below the run's folder, "/"-separated; empty when the name has no
// component that stays below it.
std::string relativePath(std::string_view name) {
  std::string path;
  std::size_t depth = 0;
  for (std::string_view part : split(name, '/')) {
    for (std::string_view component : split(part, '\\')) {
      if (component.empty() || component == "." || component == ".." ||
          component.find('\0') != std::string_view::npos || (path.empty() && component.ends_with(':')))
        continue;
      if (++depth > 4) return {};
      if (!path.empty()) path += '/';
      path += component;
    }
  }
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::vector<std::string_view> parts = zelvano::fuzz::sections(zelvano::fuzz::bytesOf(data, size));
  auto part = [&parts](std::size_t k) { return k < parts.size() ? parts[k] : std::string_view(); };

  zelvano::FakePlatform p;
  p.setCommandTail(std::string(part(0)));
  if (!part(1).empty()) p.setEnvironment("SAMAPI", std::string(part(1)));
  if (!part(2).empty()) {
    std::vector<std::string> times;
    for (std::string_view t : split(part(2), '\n')) times.emplace_back(t);
    p.setTimes(std::move(times));
  }
  std::vector<std::string_view> answers = part(3).empty() ? std::vector<std::string_view>() : split(part(3), '\n');
  std::size_t calls = 0;
  p.setMuxHandler([&](MuxRegisters& regs, std::string_view request, std::string& reply) {
    std::size_t call = calls++;
    return !answers.empty() && call < kMaxAnswers &&
           answer(answers[std::min(call, answers.size() - 1)], regs, request, reply);
  });
  std::map<std::string, std::string> given;  // path -> bytes
  auto put = [&](const std::string& path, std::string_view bytes) {
    try {
      p.putFile(path, bytes);
      given[path] = std::string(bytes);
    } catch (const std::exception&) {
      // A name that needs a file where a folder is, or the like: that file is not there.
    }
  };
  if (parts.size() > 4) put("ZELVANO.CFG", part(4));
  for (std::size_t k = 5; k < parts.size() && k < 5 + kMaxFiles; ++k) {
    std::string_view file = parts[k];
    std::size_t nl = file.find('\n');
    std::string path = relativePath(file.substr(0, nl));
    if (!path.empty()) put(path, nl == std::string_view::npos ? std::string_view() : file.substr(nl + 1));
  }

  zelvano::runZelvano(p);

  // Every way out of a run closes its files.
  zelvano::fuzz::require(p.freeSlot() == 1, "a file slot still open after the run");
  // A run reads the files it is given: only a reply file (.OUT) may go or change, and the
  // error log only grows.
  for (const auto& [path, bytes] : given) {
    std::string upper = zelvano::ascii::upper(path);
    if (upper.ends_with(".OUT")) continue;
    std::optional<std::string> now = p.fileBytes(path);
    if (upper == "ERROR.LOG")
      zelvano::fuzz::require(now && now->starts_with(bytes), "the error log lost an entry");
    else zelvano::fuzz::require(now == bytes, "a run changed or removed a file it was given: " + path);
  }
  return 0;
}
