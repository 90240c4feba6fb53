#include "namesearch/name_key.h"

#include "platform/run_error.h"
#include "protocol/ascii.h"
#include "protocol/run_errors.h"
#include "protocol/sam_calls.h"
#include "protocol/sam_layout.h"

namespace zelvano {

namespace {

void blanksForMarks(std::string& word) {
  for (char& c : word)
    if (c == '_' || c == '-') c = ' ';
}

// length - 1 NULs appended, cut to length, upper case, leading blanks removed; an empty
// word thus gives one byte less than length.
std::string keyPart(const std::string& word, std::size_t length) {
  std::string part = (word + std::string(length - 1, '\0')).substr(0, length);
  return std::string(ascii::trimLeadingBlanks(ascii::upper(part)));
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

// Blanks removed at both ends, the ones inside written as "_".
std::string requestWordOf(std::string_view name) {
  std::string word(ascii::trimBlanks(name));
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
  // The continuation of a class search carries the class letter before MORE.
  bool classContinuation = find == std::string::npos && r.continuation && r.requestWord.find("MORE") == 1;
  if (find != std::string::npos) requestPrefix = r.requestWord.substr(0, find);
  if (classContinuation) requestPrefix = r.requestWord.substr(0, 1);
  r.classSearch = requestPrefix.size() == 1;
  if (r.classSearch) {
    r.searchClass = requestPrefix[0];
    // A class search keys on the last name alone; its continuation starts at the record
    // the continuation names.
    if (!classContinuation) r.firstKey = std::string(1, '\0');
  }
  r.firstKey = keyPart(r.firstKey, sam::req::kNameKeyFirst);
  std::string middle = ascii::upper(r.middleKey.substr(0, 1));
  middle += '\0';
  r.middleKey = std::string(ascii::trimLeadingBlanks(middle));
  r.lastKey = keyPart(r.lastKey, sam::req::kNameKeyLast);
  return r.lastKey + r.firstKey + r.middleKey;
}

void prepareSecondSearchKey(NameSearchRequest& r) {
  r.matchLevel = 1;
  r.firstKey = "A";
  r.middleKey = std::string(1, '\0');
}

std::string trimReply(std::string_view reply) { return std::string(ascii::trimLeadingBlanks(reply)); }

int32_t recordNumberFromReply(std::string_view trimmedReply) {
  std::optional<int32_t> number = sam::readNamePositionReply(trimmedReply);
  if (!number) throw RunError{run_error::kIllegalFunctionCall};
  return *number;
}

SearchClock startSearchClock(std::string_view timeOfDay) {
  return {timeField(timeOfDay, 3), timeField(timeOfDay, 6) + kTimeLimitSeconds};
}

bool timeLimitReached(const SearchClock& clock, std::string_view timeOfDay) {
  int second = timeField(timeOfDay, 6);
  if (timeField(timeOfDay, 3) != clock.startMinute) second += 60;
  return second >= clock.deadlineSecond;
}

std::string continuationLine(std::string_view requestPrefix, std::string_view firstName, std::string_view middle,
                             std::string_view lastName) {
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
