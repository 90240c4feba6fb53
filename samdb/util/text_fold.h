#pragma once
// Turning licence-file text into the upper-case ASCII that records, the name order and
// searches are kept in.

#include <string>
#include <string_view>

namespace samdb {

// Decodes `raw` as UTF-8 when it is valid UTF-8, else as Latin-1 (bytes 80h-9Fh as their
// Windows-1252 letters), folds every letter to its plain A-Z form (É to E, ß to SS, Æ to
// AE), drops characters that have no plain form, turns control characters into blanks,
// upper-cases, collapses runs of blanks and trims both ends.
std::string foldText(std::string_view raw);

}  // namespace samdb
