#include "namesearch/name_search.h"

#include "lookup/record_report.h"
#include "protocol/sam_calls.h"
#include "protocol/sam_layout.h"
#include "samapi/sam_api.h"

namespace zelvano {

namespace {

// Below this length a listing holds neither a report nor a cut.
constexpr std::size_t kEmptyListing = 10;

bool startsWith(std::string_view s, std::string_view head) { return s.substr(0, head.size()) == head; }

// The first character of a middle name, empty when it is a blank or missing.
std::string_view middleLetter(std::string_view middle) {
  if (middle.empty() || middle[0] == ' ') return {};
  return middle.substr(0, 1);
}

// An unanswered read, or one past the end of the order, trims to nothing.
bool holdsRecord(std::string_view reply) { return reply.size() > sam::kRecordBase + sam::rec::kMiddleInitial; }

// The name test of a record whose last name (and class) passed. When the request names
// a first name, the record's must begin with it (a miss otherwise); when it names a
// middle name too, the initials must agree (passed over without a miss otherwise). A
// record that passes is listed with its report. A continuation lists every record it
// reaches, whatever its names.
void testNames(Run& run, NameSearch& s, const CallRecordText& record, const std::string& reply) {
  NameSearchRequest& r = s.request;
  if (r.continuation) r.matchLevel = 1;
  if (r.matchLevel != 1 && !startsWith(record.firstName, r.searchFirst)) {
    ++s.missCount;
    return;
  }
  if (r.matchLevel == 3 && middleLetter(record.middleInitial) != middleLetter(r.searchMiddle)) return;
  RecordReport report = reportRecord(run, record.callsign, reply, reply);
  s.listingText += kCrlf;
  s.listingText += report.report;
  s.listedAny = true;
}

// The first name a continuation request carries: the field up to its first NUL, or all
// of it when it has none, so that a name filling the field still leads back to its record.
std::string continuationFirstName(std::string_view reply) {
  std::size_t at = sam::kRecordBase + sam::rec::kFirstName;
  if (reply.size() <= at) return {};
  std::string_view field = reply.substr(at, sam::rec::kFirstNameLen);
  return std::string(field.substr(0, field.find('\0')));
}

bool secondSearchApplies(const NameSearch& s) {
  return !s.request.continuation && !s.request.classSearch && s.listingText.size() < kEmptyListing &&
         !s.secondSearchDone;
}

void prepareSecondSearch(Run& run, NameSearch& s) {
  run.sizeLimit = kSecondSearchSizeLimit;
  s.secondSearchDone = true;
  s.searchHeader = secondSearchHeader(run.request.commandLine, s.request.lastKey);
  prepareSecondSearchKey(s.request);
}

}  // namespace

int32_t findNamePosition(Run& run, std::string_view key, bool veDatabase) {
  std::string reply = samCall(run, sam::namePositionRequest(key, veDatabase), std::string(sam::kNameReply, ' '));
  return recordNumberFromReply(trimReply(reply));
}

std::string readNameRecord(Run& run, int32_t recordNumber, bool veDatabase) {
  return trimReply(
      samCall(run, sam::readByPositionRequest(recordNumber, veDatabase), std::string(sam::kNameReply, ' ')));
}

void scanNames(Run& run, NameSearch& s) {
  NameSearchRequest& r = s.request;
  for (;;) {
    std::string reply = readNameRecord(run, s.recordNumber, isVeDatabase(run.requestPrefix));
    // The position wraps like the 32-bit number it is.
    s.recordNumber = static_cast<int32_t>(static_cast<uint32_t>(s.recordNumber) + 1u);
    CallRecordText record = readRecordText(reply);

    if (r.classSearch) {
      if (s.missCount > kClassMissLimit || s.outsideCount > kClassOutsideLimit) return;
      bool sameLast = startsWith(record.lastName, r.searchLast);
      if (!sameLast || record.licenseClass != std::string_view(&r.searchClass, 1)) {
        if (!sameLast) ++s.outsideCount;
        ++s.missCount;
        continue;  // no limit test for these
      }
      testNames(run, s, record, reply);
    } else {
      if (s.missCount > kPlainMissLimit) return;
      // A read that found no record is a miss, even for an empty last name.
      bool sameLast = holdsRecord(reply) && (record.lastNameText.find(' ') != std::string::npos ||
                                             r.searchLast + ' ' == record.lastName);
      if (sameLast) testNames(run, s, record, reply);
      else ++s.missCount;
    }
    if (!checkReplyLimits(run, s, record, reply)) return;
  }
}

bool checkReplyLimits(Run& run, NameSearch& s, const CallRecordText& record, std::string_view reply) {
  if (s.listingText.size() + s.searchHeader.size() <= run.sizeLimit) {
    if (!timeLimitReached(s.clock, run.platform.timeOfDay())) return true;
    s.timeLimitHit = true;
  }
  s.listingText += kCrlf;
  s.listingText += s.timeLimitHit ? kTimeCutMessage : kSizeCutMessage;
  s.listingText += kCrlf;
  s.listingText +=
      continuationLine(run.requestPrefix, continuationFirstName(reply), record.middleInitial, record.lastName);
  return false;
}

void writeNameReply(Run& run, const NameSearch& s) {
  Platform& p = run.platform;
  p.close(kReplySlot);
  p.openAppend(kReplySlot, run.request.replyFileName);
  std::string listing = s.listingText;
  if (listing.size() < kEmptyListing) listing = nothingFoundText(s.request.classSearch);
  p.writeLine(kReplySlot, s.searchHeader + listing);
  if (s.listedAny) p.writeLine(kReplySlot, informationSourceLine(run));
  p.close(kReplySlot);
}

void searchNames(Run& run, std::string word2, std::string word3, std::string word4, std::string requestWord) {
  NameSearch s;
  s.clock = startSearchClock(run.platform.timeOfDay());
  run.sizeLimit = kNameSizeLimit;
  s.request =
      parseNameSearch(std::move(word2), std::move(word3), std::move(word4), requestWord, run.requestPrefix);
  for (;;) {
    std::string key = buildNameKey(s.request, run.requestPrefix);
    s.missCount = 0;
    s.recordNumber = findNamePosition(run, key, isVeDatabase(run.requestPrefix));
    scanNames(run, s);
    if (!secondSearchApplies(s)) break;
    prepareSecondSearch(run, s);
  }
  writeNameReply(run, s);
}

}  // namespace zelvano
