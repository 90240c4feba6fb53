/*
 * Works out where the resident interface is found and whether a path may be used for it. The
 * SAMAPI text becomes a multiplex number, the number becomes socket and lock names, and SAMAPI_DIR
 * or the user id gives the directory. The refusal functions judge facts the caller has gathered
 * and return the first reason against a path, or nothing.
 */
#include "protocol/interface.h"

#include <cmath>
#include <cstdio>

#include "protocol/ascii.h"

namespace zelvano::mux {

namespace {

constexpr uint32_t kWritableByOthers = 0022;  // group and other write bits

std::optional<std::string> ownerRefusal(const PathFacts& facts, uint32_t uid) {
  if (facts.owner != uid)
    return "owned by user " + std::to_string(facts.owner) + ", not by user " + std::to_string(uid);
  return std::nullopt;
}

}  // namespace

std::optional<uint8_t> namedMultiplexNumber(const std::optional<std::string>& samapi) {
  double value = samapi ? ascii::leadingNumber(*samapi) : 0;
  // The negated comparison also refuses a NaN, which a test for value <= 0 would let through.
  if (!(value > 0)) return std::nullopt;
  // Rounding comes after the test above and before the upper limit: 0.4 becomes 0 and is kept,
  // 255.5 becomes 256 and is refused.
  double n = std::nearbyint(value);  // halves to even
  if (n > 255) return std::nullopt;
  return static_cast<uint8_t>(n);
}

uint8_t multiplexNumber(const std::optional<std::string>& samapi) {
  return namedMultiplexNumber(samapi).value_or(kDefaultNumber);
}

std::string socketName(uint8_t number) {
  char name[32];
  std::snprintf(name, sizeof name, "samapi-%02X.sock", number);
  return name;
}

std::string lockName(uint8_t number) {
  std::string name = socketName(number);
  // Cuts the four letters of "sock" and keeps the dot.
  return name.substr(0, name.size() - 4) + "lock";
}

std::optional<uint8_t> socketNumber(std::string_view text) {
  // sscanf needs a terminated string, which a string_view does not promise.
  std::string name(text);
  unsigned value = 0;
  char end = 0;
  // Length 14 is 7 for the prefix, 2 for the digits and 5 for the ending. %c must land on the dot,
  // so 9G fails: %2x stops after the 9 and %c reads the G.
  if (name.size() == 14 && name.starts_with("samapi-") && name.ends_with(".sock") &&
      std::sscanf(name.c_str() + 7, "%2x%c", &value, &end) == 2 && end == '.' && value > 0)
    return static_cast<uint8_t>(value);
  return std::nullopt;
}

InterfaceDirectory interfaceDirectory(const std::optional<std::string>& samapiDir, uint32_t uid) {
  if (samapiDir && !samapiDir->empty()) return {*samapiDir, true};
  return {"/tmp/samapi-" + std::to_string(uid), false};
}

std::optional<std::string> directoryRefusal(const PathFacts& dir, uint32_t uid) {
  // Tested first because a missing path carries only default facts, which would otherwise be
  // reported as a wrong type.
  if (!dir.exists) return "does not exist";
  if (!dir.isDirectory) return "not a directory";
  if (auto owner = ownerRefusal(dir, uid)) return owner;
  if ((dir.mode & kWritableByOthers) != 0) return "others may write to it";
  return std::nullopt;
}

std::optional<std::string> socketRefusal(const PathFacts& socket, uint32_t uid) {
  if (!socket.exists) return "does not exist";
  if (!socket.isSocket) return "not a socket";
  // The mode of a socket plays no part here, only its type and owner.
  return ownerRefusal(socket, uid);
}

std::string closedToUserText(const std::string& user, const std::string& path, bool folder,
                             const std::string& group, bool groupMay) {
  std::string text =
      "user " + user +
      (folder ? " may not enter the interface folder " : " may not connect to the interface socket ") + path +
      ", of group " + group + ": ";
  // Joining a group that lacks the right would not help, so this step is put before the joining.
  if (!groupMay)
    text += std::string("give group ") + group +
            (folder ? " the right to enter it (chmod g+x " : " the right to write it (chmod g+w ") + path +
            ") and ";
  return text + "add user " + user + " to group " + group + " (usermod -a -G " + group + " " + user +
         "), then start the BBS or the session again";
}

}  // namespace zelvano::mux
