/*
 * Answers database calls from records held in memory, so a client can run without a real server.
 * install hooks answer into the platform; answer sorts a call by its registers, picks the function
 * from the request and writes into the reply the caller prepared. A record, county or callsign
 * that isn't found still counts as an answered call but leaves the reply as it was, which is how
 * the client sees a miss. Records are encoded at each read, and name positions are worked out from
 * a freshly sorted list each time.
 */
#include "samapi/fake_database.h"

#include <algorithm>
#include <tuple>

#include "protocol/ascii.h"
#include "protocol/little_endian.h"
#include "protocol/sam_calls.h"

namespace zelvano::testdb {

namespace {

// A text field: the text cut to the field, a NUL when shorter, blanks after.
void putText(std::string& b, std::size_t at, std::size_t length, std::string_view value) {
  // "ROE" in a field of 21 becomes ROE, one NUL and 17 blanks. A text that fills the field gets no
  // NUL, so a reader has to stop at the field's length as well. The field always has exactly the
  // given length, which keeps later offsets in place.
  std::string field(value.substr(0, length));
  if (field.size() < length) field += '\0';
  field.resize(length, ' ');
  b.replace(at, length, field);
}

// The middle initial as a name part: empty when blank.
std::string middleName(const TestRecord& r) { return r.middle == ' ' ? std::string() : std::string(1, r.middle); }

// The tuple holds references, not copies, so the three strings must outlive the comparison.
auto orderKey(const std::string& last, const std::string& first, const std::string& middle) {
  return std::tie(last, first, middle);
}

// Null stands both for a request without a readable key and for a key the map lacks. A key with an
// empty value gives a pointer to that empty string, so a county known without a name is still
// answered.
template <typename Map>
const std::string* lookUp(const Map& map, const std::optional<std::string>& key) {
  if (!key) return nullptr;
  auto it = map.find(*key);
  return it == map.end() ? nullptr : &it->second;
}

}  // namespace

std::string recordBytes(const TestRecord& r) {
  using namespace sam::rec;
  // Starting from blanks fills the bytes no field covers: 6, 8, 43 and 112.
  std::string b(kSize, ' ');
  // Padded with blanks and no NUL, unlike the text fields: "K1C" is stored as K1C and three
  // blanks.
  b.replace(kCallsign, kCallsignLen, (r.callsign + "      ").substr(0, kCallsignLen));
  b[kLicenseClass] = r.licenseClass;
  putText(b, kLastName, kLastNameLen, r.last);
  putText(b, kFirstName, kFirstNameLen, r.first);
  b[kMiddleInitial] = r.middle;
  putText(b, kAddress, kAddressLen, r.address);
  putText(b, kCity, kCityLen, r.city);
  putText(b, kState, kStateLen, r.state);
  b.replace(kBirthYear, kBirthYearLen, r.birthYear.substr(0, kBirthYearLen));
  // The postal code takes bytes 104 to 110 and so overlaps the first birth year byte, 110. It has
  // to be written after the birth year, or its seventh character would be lost.
  if (r.canadian) b.replace(kPostalCode, kPostalCodeLen, (r.zip + "       ").substr(0, kPostalCodeLen));
  else putText(b, kZipCode, kZipCodeLen, r.zip);
  le::setU16(b, kBirthDay, static_cast<uint16_t>(r.birthDay));
  le::setU16(b, kExpiryDay, static_cast<uint16_t>(r.expiryDay));
  b[kExpiryYear] = static_cast<char>(r.expiryYear);
  le::setU16(b, kLicenseDay, static_cast<uint16_t>(r.licenseDay));
  b[kLicenseYear] = static_cast<char>(r.licenseYear);
  b[kLocalChange] = static_cast<char>(r.localChange);
  return b;
}

std::string recordReply(const TestRecord& r, std::size_t size) {
  std::string reply(size, ' ');
  sam::writeRecordReply(reply, recordBytes(r));
  return reply;
}

void FakeDatabase::install(FakePlatform& platform) {
  // The handler holds this object's address, so fields a test changes after install count from the
  // next call on.
  platform.setMuxHandler([this](MuxRegisters& regs, std::string_view request, std::string& reply) {
    return answer(regs, request, reply);
  });
}

// The pointers lead into records and go stale once that vector grows or is reordered.
std::vector<const TestRecord*> FakeDatabase::nameOrder(bool veDatabase) const {
  std::vector<const TestRecord*> order;
  for (const TestRecord& r : records)
    if (r.canadian == veDatabase) order.push_back(&r);
  // The stable sort keeps records with equal names in the order they were added, so a position
  // names the same record from one call to the next.
  std::stable_sort(order.begin(), order.end(), [](const TestRecord* a, const TestRecord* b) {
    std::string am = middleName(*a), bm = middleName(*b);
    return orderKey(a->last, a->first, am) < orderKey(b->last, b->first, bm);
  });
  return order;
}

bool FakeDatabase::answer(MuxRegisters& regs, std::string_view request, std::string& reply) const {
  switch (sam::callKind(regs, multiplexNumber)) {
    case sam::CallKind::kInstallCheck: sam::answerInstallCheck(regs); return true;
    case sam::CallKind::kNotOurs: return false;
    case sam::CallKind::kDatabaseCall: break;
  }
  std::optional<uint8_t> function = sam::requestFunction(request);
  // The install check has been answered by now, so a test can silence single functions while the
  // server still appears installed.
  if (!function || unanswered.count(*function)) return false;
  switch (*function) {
    case sam::kFnStart: sam::writeStatusReply(reply); return true;
    case sam::kFnDescription: sam::writeDescriptionReply(reply, edition); return true;
    case sam::kFnFeatures: sam::writeFeaturesReply(reply, features); return true;
    case sam::kFnLookupCall:
      if (std::optional<std::string> call = sam::readLookupCallRequest(request)) {
        // The US records first, as the database looks.
        for (bool ve : {false, true})
          for (const TestRecord& r : records)
            if (r.canadian == ve && ascii::upper(r.callsign) == *call) {
              sam::writeRecordReply(reply, recordBytes(r));
              return true;
            }
      }
      return true;
    case sam::kFnReadByNumber:
      if (std::optional<sam::RecordByNumber> read = sam::readReadByNumberRequest(request))
        for (const TestRecord& r : records)
          if (r.number == read->number) {
            // The first match wins whichever database it is in, since this request names none.
            // Records left at the default number 0 all share that number.
            sam::writeRecordReply(reply, recordBytes(r));
            break;
          }
      return true;
    case sam::kFnNamePosition: {
      sam::NamePositionKey key = sam::readNamePositionRequest(request);
      std::vector<const TestRecord*> order = nameOrder(key.veDatabase);
      auto before = [](const TestRecord* r, const sam::NamePositionKey& k) {
        std::string middle = middleName(*r);
        return orderKey(r->last, r->first, middle) < orderKey(k.last, k.first, k.middle);
      };
      // The position is the index of the first record not before the key, and it is the index
      // function 7 takes. With ROE and ROY on file, ROZ gives 2, one past the last record. The
      // search depends on before comparing exactly as nameOrder sorts.
      auto at = std::lower_bound(order.begin(), order.end(), key, before);
      sam::writeNamePositionReply(reply, static_cast<int32_t>(at - order.begin()));
      return true;
    }
    case sam::kFnReadByPosition:
      if (std::optional<sam::PositionInOrder> read = sam::readReadByPositionRequest(request)) {
        std::vector<const TestRecord*> order = nameOrder(read->veDatabase);
        if (read->position >= 0 && read->position < static_cast<int32_t>(order.size()))
          sam::writeRecordReply(reply, recordBytes(*order[read->position]));
      }
      return true;
    case sam::kFnCounty:
      if (const std::string* county = lookUp(counties, sam::readCountyRequest(request)))
        sam::writeCountyReply(reply, *county);
      return true;
    case sam::kFnNewCall:
      if (const std::string* call = lookUp(newCalls, sam::readNewCallRequest(request)))
        sam::writeNewCallReply(reply, *call);
      return true;
    case sam::kFnOldCall:
      if (const std::string* call = lookUp(oldCalls, sam::readOldCallRequest(request)))
        sam::writeOldCallReply(reply, *call);
      return true;
    case sam::kFnZipIndexBytes:
      if (std::optional<sam::ZipIndexBytesWanted> read = sam::readZipIndexBytesRequest(request);
          read && servesZipIndex) {
        // The map is keyed by the two digits alone, so the "ZI." in front is cut off: file 7 is
        // looked up as "07".
        auto file = read->file ? zipIndex.find(sam::zipIndexName(*read->file).substr(3)) : zipIndex.end();
        if (file == zipIndex.end()) {
          sam::writeNoSuchFileReply(reply);
        } else {
          std::string_view bytes = file->second;
          // substr throws when the start lies past the end, so the offset is held to the file's
          // size and a read from beyond it yields no bytes. In a file of 7,000 bytes, offset 6,990
          // with length 100 yields 10.
          bytes = bytes.substr(std::min<std::size_t>(read->offset, bytes.size()));
          sam::writeZipIndexBytesReply(reply,
                                       bytes.substr(0, std::min<std::size_t>(read->length, sam::kZipBytesMost)));
        }
      }
      return true;
  }
  // A function number without a case is reported as answered, with the reply untouched.
  return true;
}

std::string crlfLines(std::initializer_list<std::string_view> lines) {
  std::string text;
  for (std::string_view l : lines) {
    text += l;
    text += "\r\n";
  }
  return text;
}

}  // namespace zelvano::testdb
