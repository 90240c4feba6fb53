#pragma once
// Where `samdb serve` answers: the multiplex number it serves and the interface directory
// that holds its socket, created and checked by the rules of protocol/interface.h.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace samdb {

// The multiplex number: --mux when given (decimal 1 to 255, or hexadecimal as 99h or
// 0x99; anything else throws std::runtime_error), else the number of SAMAPI read as
// the zelvano client reads it, else 99h.
uint8_t muxNumber(const std::optional<std::string>& option, const std::optional<std::string>& samapi);

// The interface directory: SAMAPI_DIR when set (created when missing), else
// /tmp/samapi-UID, created with mode 0700 and refused (std::runtime_error) when it is
// not a directory of this user closed to writing by others.
std::filesystem::path interfaceDirectory(const std::optional<std::string>& samapiDir);

// `dir`, created with mode 0700 when missing; throws std::runtime_error when it is not a
// directory (a symbolic link is not), not owned by this user, or writable by others.
std::filesystem::path privateDirectory(const std::filesystem::path& dir);

}  // namespace samdb
