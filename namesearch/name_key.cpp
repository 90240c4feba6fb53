#include "namesearch/name_key.h"

#include "platform/run_error.h"
#include "samapi/sam_layout.h"

namespace zelvano {

namespace {

constexpr std::size_t kLastKeyLength = 21;
constexpr std::size_t kFirstKeyLength = 12;

void blanksForMarks(std::string& word) {
  for (char& c : word)
    if (c == '_' || c == '-') c = ' ';
}

std::string upperAscii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string withoutLeadingBlanks(const std::string& s) {
  std::size_t b = s.find_first_not_of(' ');
  return b == std::string::npos ? std::string() : s.substr(b);
}

// length - 1 NULs appended, cut to length, upper case, leading blanks removed; an empty
// word thus gives one byte less than length.
std::string keyPart(const std::string& word, std::size_t length) {
  std::string part = (word + std::string(length - 1, '\0')).substr(0, length);
  return withoutLeadingBlanks(upperAscii(part));
}

// Two characters of "hh:mm:ss" read as a number; what is not a digit ends it.
int timeField(std::string_view time, std::size_t at) {
  int value = 0;
  for (std::size_t i = at; i < at + 2 && i < time.size(); ++i) {
    if (time[i] < '0' || time[i] > '9') break;
    value = value * 10 + (time[i] - '0');
  }
  return value;
}

std::string requestBlockHead(uint8_t function, bool veDatabase) {
  std::string r;
  r += static_cast<char>(function);
  r.append(2, '\0');
  r += static_cast<char>(veDatabase ? 1 : 0);
  r.append(2, '\0');
  return r;
}

// Blanks removed at both ends, the ones inside written as "_".
std::string requestWordOf(std::string_view name) {
  std::size_t b = name.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  std::size_t e = name.find_last_not_of(' ');
  std::string word(name.substr(b, e - b + 1));
  for (char& c : word)
    if (c == ' ') c = '_';
  return word;
}

}  // namespace

NameSearchRequest parseNameSearch(std::string word2, std::string word3, std::string word4,
                                  std::string_view requestWord, std::string& requestPrefix) {
  NameSearchRequest r;
  r.requestWord = std::string(requestWord);
  r.continuation = requestWord.find("MORE") != std::string_view::npos;
  if (requestWord.substr(0, 2) == "VE") requestPrefix = "VE";
  blanksForMarks(word2);
  blanksForMarks(word3);
  blanksForMarks(word4);

  r.searchFirst = word2;
  r.searchMiddle = word3;
  r.searchLast = word4;
  r.matchLevel = 3;
  if (word4.empty() && word3.empty()) {
    r.searchLast = word2;
    r.searchFirst = "A";
    r.searchMiddle = " ";
    r.matchLevel = 1;
    // The key fill-ins differ from the matching ones: the key middle is a NUL.
    word4 = word2;
    word2 = "A";
    word3 = std::string(1, '\0');
  } else if (word4.empty()) {
    r.searchLast = word3;
    r.searchMiddle = " ";
    r.matchLevel = 2;
    word4 = word3;
    word3 = std::string(1, '\0');
  }
  r.firstKey = word2;
  r.middleKey = word3;
  r.lastKey = word4;
  return r;
}

std::string buildNameKey(NameSearchRequest& r, std::string& requestPrefix) {
  std::size_t find = r.requestWord.find("FIND");
  if (find != std::string::npos) requestPrefix = r.requestWord.substr(0, find);
  r.classSearch = requestPrefix.size() == 1;
  if (r.classSearch) {
    r.searchClass = requestPrefix[0];
    r.firstKey = std::string(1, '\0');
  }
  r.firstKey = keyPart(r.firstKey, kFirstKeyLength);
  std::string middle = upperAscii(r.middleKey.substr(0, 1));
  middle += '\0';
  r.middleKey = withoutLeadingBlanks(middle);
  r.lastKey = keyPart(r.lastKey, kLastKeyLength);
  return r.lastKey + r.firstKey + r.middleKey;
}

void prepareSecondSearchKey(NameSearchRequest& r) {
  r.matchLevel = 1;
  r.firstKey = "A";
  r.middleKey = std::string(1, '\0');
}

std::string nameFindRequest(std::string_view key, bool veDatabase) {
  std::string r = requestBlockHead(sam::kFnNamePosition, veDatabase);
  r += lowerAscii(key);
  r.append(kNameFindRequestTail, ' ');
  r += '\0';
  return r;
}

std::string nameReadRequest(int32_t recordNumber, bool veDatabase) {
  std::string r = requestBlockHead(sam::kFnReadByPosition, veDatabase);
  r.append(4, '\0');
  sam::setI32(r, r.size() - 4, recordNumber);
  r.append(kNameFindRequestTail, ' ');
  r += '\0';
  return r;
}

std::string trimReply(std::string_view reply) {
  std::size_t b = reply.find_first_not_of(' ');
  return b == std::string_view::npos ? std::string() : std::string(reply.substr(b));
}

int32_t recordNumberFromReply(std::string_view trimmedReply) {
  if (trimmedReply.size() < kNameRecordNumberEnd) throw RunError{5};
  return sam::getI32(trimmedReply, sam::kRecordNumber);
}

SearchClock startSearchClock(std::string_view timeOfDay) {
  return {timeField(timeOfDay, 3), timeField(timeOfDay, 6) + kTimeLimitSeconds};
}

bool timeLimitReached(const SearchClock& clock, std::string_view timeOfDay) {
  int second = timeField(timeOfDay, 6);
  if (timeField(timeOfDay, 3) != clock.startMinute) second += 60;
  return second >= clock.deadlineSecond;
}

std::string continuationLine(std::string_view requestPrefix, std::string_view firstName,
                             std::string_view middle, std::string_view lastName) {
  std::string line = "QTH ";
  line += requestPrefix;
  line += "MORE ";
  // An empty first name would drop out of the request words and the last name would be
  // read as the first; "_" keeps its place and finds the records without a first name.
  std::string first = requestWordOf(firstName);
  line += first.empty() ? "_" : first;
  line += ' ';
  line += middle;
  line += requestWordOf(lastName);
  line += "\r\n";
  return line;
}

std::string secondSearchHeader(std::string_view commandLine, std::string_view lastKey) {
  std::string header;
  std::size_t star = commandLine.find('*');
  std::size_t sent = star == std::string_view::npos ? 0 : star + 1;
  if (sent < commandLine.size()) {
    header += "Your data request ";
    header += commandLine.substr(sent);
    header += " found nothing\r\n";
  }
  header += "A second search for Lastname ";
  header += lastKey.substr(0, lastKey.find('\0'));
  header += " found the following\r\n";
  return header;
}

std::string nothingFoundText(bool classSearch) {
  std::string text =
      "Sorry nothing  matching  your  subject search criteria was found.\r\n"
      "You may enter another request with an alternate search specification.\r\n";
  if (classSearch)
    text +=
        "Special ?FIND searches check the closest name to your criteria and then will\r\n"
        "continue for 25 more listings looking for the Class you requested. Try again\r\n";
  return text;
}

}  // namespace zelvano
