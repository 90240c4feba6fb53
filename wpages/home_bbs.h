#pragma once
// The home BBS and white-pages entry of a callsign, from the host BBS's white-pages
// files: one text file per bucket digit and last character of the callsign, one line
// per user with tagged fields ("C~" callsign, "Q~" home BBS, "N~" name, "Z~" zip,
// "O~" last on, "E~" expires, "L~" location, which runs to the end of the line).

#include <optional>
#include <string>
#include <string_view>

#include "run/run.h"

namespace zelvano {

// The text the white pages add to a callsign answer, empty when there is nothing to add.
// mode "NO" asks for the full block (each line ended by CR LF) of a callsign the database
// does not know; any other mode for the single "Home BBS = " line, without a line break.
// A callsign with no line in its file gives "Home BBS = No Wpage data on file" in both
// modes. Sets run.lastFileOpened to the file's name. Never throws: any failure (no such
// directory, a file over 32,767 bytes, the callsign's line not ended by a line feed)
// gives the empty text. Opens, reads and closes its file on every call.
std::string lookupHomeBbs(Run& run, std::string_view callsign, std::string_view mode);

// The bucket digit of a callsign, chosen from its second-last character (from the only
// one of a one-character callsign); nothing when that character is outside the table.
std::optional<char> bucketDigit(std::string_view callsign);

// whitePagesPath + bucket digit ("0" for every callsign under layout "S") + the last
// character + ".WP"; nothing when no lookup is made: no bucket digit, or a last
// character that is not a letter or a digit.
std::optional<std::string> whitePagesFileName(std::string_view whitePagesPath, std::string_view layout,
                                              std::string_view callsign);

struct WhitePagesFields {
  std::string homeBbs;  // as found, not trimmed
  std::string lastOn;
  std::string expires;
  std::string name;
  std::string zip;
  std::string location;  // all the rest of the line
};

// The fields of one record: the text after "C~" + callsign + " " up to the line feed,
// with one blank appended. The first occurrence of each tag counts; a missing tag gives
// an empty value; all but the home BBS lose trailing bytes of 20h and below.
WhitePagesFields cutWhitePagesFields(std::string_view rest);

// What lookupHomeBbs answers for the whole contents of a white-pages file.
std::string whitePagesText(std::string_view contents, std::string_view callsign, std::string_view mode);

}  // namespace zelvano
