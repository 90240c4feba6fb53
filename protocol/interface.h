#pragma once
// Where the resident interface is found: its multiplex number, the socket that serves
// that number, the directory that holds the socket and the rule that says whether a
// directory or socket can be trusted. No operating-system calls: the callers gather
// the facts of a path (with lstat) and judge them here.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelvano::mux {

inline constexpr uint8_t kDefaultNumber = 0x99;

// The multiplex number SAMAPI names: the decimal number at its start (leadingNumber),
// rounded to the nearest whole number, halves to even. 99h when SAMAPI is missing,
// empty, not a number, not above 0, or above 255 (no multiplex number).
uint8_t multiplexNumber(const std::optional<std::string>& samapi);
// The same number, or nothing where multiplexNumber falls back to 99h.
std::optional<uint8_t> namedMultiplexNumber(const std::optional<std::string>& samapi);

// Socket name for multiplex number `number`: "samapi-99.sock" for 99h.
std::string socketName(uint8_t number);
// The lock a server holds while it claims that socket: "samapi-99.lock" for 99h.
std::string lockName(uint8_t number);
// The multiplex number of a socket named by socketName (its hexadecimal digits of either
// case); nothing for any other name, or for 00h.
std::optional<uint8_t> socketNumber(std::string_view name);

// The directory of the interface sockets: SAMAPI_DIR when it is set and not empty, an
// administrator's choice trusted as given; else /tmp/samapi-UID for user id `uid`,
// which must pass directoryRefusal (and its socket socketRefusal) before it is used.
struct InterfaceDirectory {
  std::string path;
  bool trusted = false;
};
InterfaceDirectory interfaceDirectory(const std::optional<std::string>& samapiDir, uint32_t uid);

// What lstat tells of one path (a symbolic link is neither a directory nor a socket).
struct PathFacts {
  bool exists = false;
  bool isDirectory = false;
  bool isSocket = false;
  uint32_t owner = 0;  // user id
  uint32_t mode = 0;   // permission bits
  uint32_t group = 0;  // group id
  bool isLink = false;
};

// Why a directory that is not trusted as given cannot hold the interface: it does not
// exist, is not a directory, is not owned by user `uid`, or can be written by group or
// others. Nothing when it can.
//
// Both programs pass their effective user id: the kernel gives the directory and the
// socket a process creates that id and checks access with it, so a server and a client
// acting as one user agree on the directory, whichever user started them.
std::optional<std::string> directoryRefusal(const PathFacts& dir, uint32_t uid);

// The same for the socket in such a directory: missing, not a socket, or not owned by
// user `uid`.
std::optional<std::string> socketRefusal(const PathFacts& socket, uint32_t uid);

// The words both programs use when the kernel keeps `user` out of the interface folder
// `path` (folder) or from connecting to the socket `path` (!folder, connecting takes the
// right to write it): the path, its group and the fix. `groupMay`: the group has the
// right the user lacks (search for a folder, write for a socket), so that joining the
// group is the fix; else the group must be given it too. Names, or numbers where a user
// or group has no name.
std::string closedToUserText(const std::string& user, const std::string& path, bool folder,
                             const std::string& group, bool groupMay);

}  // namespace zelvano::mux
