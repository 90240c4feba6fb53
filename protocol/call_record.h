#pragma once
// Reading a CallRecord out of a reply (the record starts at reply byte 40). Fields that
// lie past the end of a short reply read as absent bytes: text as empty, numbers as 0.

#include <string>
#include <string_view>

namespace zelvano {

// The bytes before the first NUL followed by one blank; empty when there is no NUL.
std::string cutField(std::string_view bytes);

// Text fields, read from the reply as the caller hands it (upper-cased or not).
struct CallRecordText {
  std::string callsign;       // blanks removed at both ends
  std::string licenseClass;   // the single character (empty only past a short reply)
  std::string lastName;       // cutField of the 21 bytes + one NUL
  std::string lastNameText;   // the same without the blank
  std::string firstName;      // cutField
  std::string middleInitial;  // trailing blanks removed, then a blank; a blank initial: empty
  std::string address, city, state;
  std::string zipCode;     // cutField of the 6 bytes (US records)
  std::string postalCode;  // the 7 bytes as stored (Canadian records)
  std::string birthYear;   // the 2 bytes as stored
};
CallRecordText readRecordText(std::string_view reply);

// Binary fields, always read from the reply exactly as the interface returned it.
struct CallRecordNumbers {
  int birthDay = 0;
  int expiryDay = 0;
  int expiryYear = 0;
  int licenseDay = 0;
  int licenseYear = 0;
  int localChange = 0;
};
CallRecordNumbers readRecordNumbers(std::string_view rawReply);

}  // namespace zelvano
