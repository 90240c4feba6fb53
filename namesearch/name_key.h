#pragma once
// The name-search request: reading the request words, the name key, the reply of
// function 6 (position of a key), the time rule and the continuation request. The request
// blocks of functions 6 and 7 are protocol/sam_calls.h's. Nothing here touches the
// platform.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelvano {

inline constexpr std::size_t kNameSizeLimit = 5000;          // characters of a listing
inline constexpr std::size_t kSecondSearchSizeLimit = 2000;  // the second search, headings included
inline constexpr int kTimeLimitSeconds = 30;
inline constexpr int kClassMissLimit = 25;    // a class search stops above this many misses
inline constexpr int kClassOutsideLimit = 3;  // ... or above this many other last names
inline constexpr int kPlainMissLimit = 1;     // a plain search stops above this many misses

// What the request asks for. The search copies are upper case without NUL fill; the
// key words are the name words rewritten for the key (first, middle, last).
struct NameSearchRequest {
  std::string requestWord;  // word 1 as typed
  bool continuation = false;
  std::string searchFirst;
  std::string searchMiddle;
  std::string searchLast;
  int matchLevel = 1;
  bool classSearch = false;
  char searchClass = '\0';
  std::string firstKey;
  std::string middleKey;
  std::string lastKey;
};

// Reads word 1 (requestWord) and the name words 2 to 4: "_" and "-" stand for blanks;
// one word is a last name, two are first and last, three first, middle and last.
// Sets requestPrefix to "VE" when requestWord begins with "VE" and leaves it alone
// otherwise. Class search and prefix from FIND are left to buildNameKey.
NameSearchRequest parseNameSearch(std::string word2, std::string word3, std::string word4,
                                  std::string_view requestWord, std::string& requestPrefix);

// At the start of each pass: requestPrefix becomes the text before the first "FIND" of
// the request word, or for a continuation without FIND whose text before "MORE" is one
// character, that character (kept as it is otherwise). A one-character prefix makes a
// class search, whose key leaves the first name out unless it continues one. The key
// words are filled and cut (last 21, first 12, middle 2 bytes, NUL-filled, upper case,
// leading blanks removed, so a part can come out shorter). Returns the key: last,
// first, middle part.
std::string buildNameKey(NameSearchRequest& request, std::string& requestPrefix);

// Turns the request into the second search: the first-name key word "A", the middle
// a NUL, matching by last name alone.
void prepareSecondSearchKey(NameSearchRequest& request);

// True when request blocks go to the VE database.
inline bool isVeDatabase(std::string_view requestPrefix) { return requestPrefix == "VE"; }

// The reply without its leading blanks; offsets of a name-search reply count from there.
std::string trimReply(std::string_view reply);

// Bytes 8-11 of a trimmed function-6 reply, signed little-endian. Throws RunError{5}
// when the reply is shorter than 12 bytes (an unanswered call trims to nothing).
int32_t recordNumberFromReply(std::string_view trimmedReply);

// The clock of one search, taken from the time of day ("hh:mm:ss") at its start.
struct SearchClock {
  int startMinute = 0;
  int deadlineSecond = kTimeLimitSeconds;
};
SearchClock startSearchClock(std::string_view timeOfDay);
// The seconds field, plus 60 in any minute other than the start minute, has reached the
// deadline. The hour is not looked at.
bool timeLimitReached(const SearchClock& clock, std::string_view timeOfDay);

// "QTH " + prefix + "MORE " + first + " " + middle + last + CR LF, first and last with
// blanks removed at both ends and "_" for the blanks inside, an empty first name as "_";
// middle as read from the record ("Q " or empty). Sent back, it lists from that record on.
std::string continuationLine(std::string_view requestPrefix, std::string_view firstName, std::string_view middle,
                             std::string_view lastName);

// The heading lines of the second search: the request as sent (the command line after
// its first "*", the whole line without one; no line when nothing follows) and the
// last-name key word up to its first NUL.
std::string secondSearchHeader(std::string_view commandLine, std::string_view lastKey);

// The answer when nothing was listed; a class search adds its two explaining lines.
std::string nothingFoundText(bool classSearch);

inline constexpr std::string_view kTimeCutMessage =
    "Maximum response time has been reached, to continue listing from this point";
inline constexpr std::string_view kSizeCutMessage =
    "Maximum response size has been reached, to continue listing from this point";

}  // namespace zelvano
