#pragma once
// The name search: walks the database's name order from the key of the request, lists
// the matching holders with their record reports, cuts the listing at the size or time
// limit with a continuation request, and falls back to a search by last name alone.

#include <cstdint>
#include <string>
#include <string_view>

#include "namesearch/name_key.h"
#include "protocol/call_record.h"
#include "run/run.h"

namespace zelvano {

// Appends the answer for the name words 2 to 4 and word 1 (requestWord) to the reply
// file (slot 2, opened for appending and closed again), ending with one more line break
// and, when a record was listed, the information-source line. Sets run.requestPrefix and
// run.sizeLimit (5000, or 2000 after a second search). Throws RunError{5} for a
// function-6 reply too short to hold the position, and what the platform throws.
void searchNames(Run& run, std::string word2, std::string word3, std::string word4, std::string requestWord);

// One call of searchNames: the request, the listing so far and the counters.
struct NameSearch {
  NameSearchRequest request;
  SearchClock clock;
  int32_t recordNumber = 0;  // the position read next
  int missCount = 0;
  int outsideCount = 0;  // class search: records of other last names
  bool listedAny = false;
  bool timeLimitHit = false;
  bool secondSearchDone = false;
  std::string listingText;   // CR LF and a report per listed record; the cut lines
  std::string searchHeader;  // the second search's heading lines
};

// The position in the name order of the first record not before key (function 6).
// Throws RunError{5} when the reply cannot hold it.
int32_t findNamePosition(Run& run, std::string_view key, bool veDatabase);
// The reply of function 7 for recordNumber, leading blanks removed; a record, when the
// position holds one, from byte 40.
std::string readNameRecord(Run& run, int32_t recordNumber, bool veDatabase);

// One pass from search.recordNumber to a stop (the record order has left the name) or
// a cut (a limit was reached).
void scanNames(Run& run, NameSearch& search);
// After a record: false when the listing was cut, the limit message and the continuation
// request for record (the one just examined, reply its function-7 reply) appended.
bool checkReplyLimits(Run& run, NameSearch& search, const CallRecordText& record, std::string_view reply);
// Writes the heading, the listing or the "Sorry" lines, and the source line.
void writeNameReply(Run& run, const NameSearch& search);

}  // namespace zelvano
