// The byte layouts written and read from fixed inputs: the licence file, a built data
// folder's zip index files, the call and answer frames of every function with the
// CallRecords they carry, and what zelvano reads out of them. Every build (amd64,
// arm64, armhf; natively or under qemu) must give the bytes of layout_bytes.golden, so
// that no char sign, long or time_t size or alignment leaks into a file or a frame.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "lookup/dates.h"
#include "protocol/call_record.h"
#include "protocol/mux_frame.h"
#include "protocol/record_fields.h"
#include "protocol/sam_calls.h"
#include "protocol/sam_layout.h"
#include "samdb/build/build.h"
#include "samdb/folder/call_record_codec.h"
#include "samdb/folder/data_folder.h"
#include "samdb/folder/file_system.h"
#include "samdb/folder/store.h"
#include "samdb/folder/test_support.h"
#include "samdb/folder/zip_index.h"
#include "samdb/import/licence_state.h"
#include "samdb/import/licences.h"
#include "samdb/import/uls_lines.h"
#include "samdb/serve/answer.h"
#include "samdb/util/text_fold.h"
#include "testing/temp_dir.h"
#include "zipsearch/zip_search.h"

namespace samdb {
namespace {

namespace sam = zelvano::sam;
namespace mux = zelvano::mux;
namespace fields = zelvano::fields;

// Sections of named bytes in hex, 32 a line, a run of equal lines cut to its first.
class Dump {
 public:
  // Each line is built whole before it is compared, so a run folds only where 32-byte blocks match
  // exactly. 96 zero bytes give one line of zeros and "* 2 more".
  void bytes(const std::string& name, std::string_view b) {
    out_ << "## " << name << ": " << b.size() << " bytes\n";
    std::string previous;
    std::size_t repeats = 0;
    for (std::size_t at = 0; at < b.size(); at += 32) {
      std::string line;
      for (std::size_t k = at; k < std::min(b.size(), at + 32); ++k) {
        char hex[3];
        // The cast keeps the text equal where char is signed: 0x80 would otherwise widen to
        // ffffff80 and be cut to "ff" by the three-byte buffer.
        std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(b[k]));
        line += hex;
      }
      if (line == previous) {
        ++repeats;
        continue;
      }
      flushRepeats(repeats);
      out_ << line << "\n";
      previous = line;
    }
    // A run that reaches the end of the data has no differing line after it to print its count, so
    // it is flushed here.
    flushRepeats(repeats);
  }
  // Bytes outside printable ASCII as \xHH.
  void text(const std::string& name, std::string_view value) {
    out_ << "## " << name << ": ";
    for (char c : value) {
      auto u = static_cast<unsigned char>(c);
      // The backslash is escaped too, as \x5C, so a real one can't be mistaken for the start of an
      // escape. Line ends are escaped as well, which keeps each value on one line.
      if (u >= 0x20 && u < 0x7F && c != '\\') {
        out_ << c;
      } else {
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02X", u);
        out_ << hex;
      }
    }
    out_ << "\n";
  }
  std::string str() const { return out_.str(); }

 private:
  // Takes the count by reference and clears it, so the next run starts from zero.
  void flushRepeats(std::size_t& repeats) {
    if (repeats) out_ << "* " << repeats << " more\n";
    repeats = 0;
  }
  std::ostringstream out_;
};

UlsLicence licence(uint32_t usi, const char* call, char applicant, char operatorClass, int32_t grant,
                   int32_t expiry, const std::array<std::string, UlsLicence::kFields>& text) {
  UlsLicence l;
  l.usi = usi;
  std::string padded = call;
  // Pads short call signs with spaces, "W9ZIP" to "W9ZIP ", and would cut longer ones. The copy
  // below therefore always writes six characters into the call array.
  padded.resize(6, ' ');
  std::copy(padded.begin(), padded.end(), l.call.begin());
  l.status = 'A';
  l.applicant = applicant;
  l.operatorClass = operatorClass;
  l.flags = UlsLicence::kHasEntity | UlsLicence::kHasAmateur | UlsLicence::kChosen;
  l.grant = grant;
  l.expiry = expiry;
  l.setFields(text);
  return l;
}

// Licences with dates past 2038 up to the last one a licence file holds (2155), a name
// of Latin-1 bytes, a kept previous call sign and a licence without text.
std::vector<UlsLicence> fixedLicences() {
  std::vector<UlsLicence> l;
  l.push_back(licence(12345, "W9ZIP", 'I', 'T', parseUlsDate("12/31/2155"), 0, {}));
  l.push_back(licence(4000000, "N0CALL", 'I', 'E', parseUlsDate("02/29/2040"), parseUlsDate("03/01/2050"),
                      {"DOE", "JANE", "Q", "1 MAIN ST", "SPRINGS", "CO", "80901", ""}));
  l.push_back(licence(99999999, "K1ABC", 'B', ' ', parseUlsDate("01/19/2038"), parseUlsDate("12/31/2092"),
                      {foldText("M\xDCLLER RADIO CLUB"), "", "", "PO BOX 7", "SPRINGS", "CO", "80901", "WA1OLD"}));
  // Goes with the "WA1OLD" in the last text field above; functions 23 and 24 are asked about this
  // pair of calls in layoutDump.
  l.back().flags |= UlsLicence::kKeepsPrevious;
  return l;
}

// A call as zelvano makes it and the answer samdb serve gives, each as its frame; what
// zelvano reads of the CallRecord in the answer of a function that answers with one.
void dumpCall(Dump& dump, Store& store, const std::string& name, const std::string& request, std::size_t replySize,
              bool carriesRecord = false) {
  zelvano::MuxRegisters regs = sam::callRegisters(0x9900);
  std::string reply(replySize, ' ');
  const std::string call = mux::encodeCall(regs, request, reply);
  dump.bytes(name + " call", call);
  mux::CallFrame frame;
  std::size_t consumed = 0;
  // ASSERT_EQ returns from dumpCall alone, and needs a function returning void. After a failure
  // layoutDump goes on with the next call, and this one's later sections are absent from the dump.
  ASSERT_EQ(mux::decodeCall(call, frame, consumed), mux::Decode::kComplete);
  EXPECT_EQ(frame.request, request);
  EXPECT_EQ(frame.reply, reply);

  // Works on the decoded frame, not on the local regs and reply, so the answer rests on what came
  // through the encoding. 0x99 is the high byte of the 0x9900 given to callRegisters.
  answerCall(store, 0x99, frame.regs, frame.request, frame.reply);
  const std::string answer = mux::encodeAnswer(frame.regs, frame.reply);
  dump.bytes(name + " answer", answer);
  zelvano::MuxRegisters back;
  std::string answered;
  ASSERT_EQ(mux::decodeAnswer(answer, replySize, back, answered, consumed), mux::Decode::kComplete);
  EXPECT_EQ(back, frame.regs);
  // The other replies hold no CallRecord, so reading them with the record readers would dump
  // meaningless fields.
  if (!carriesRecord) return;

  zelvano::CallRecordText t = zelvano::readRecordText(answered);
  zelvano::CallRecordNumbers n = zelvano::readRecordNumbers(answered);
  // The bars keep empty fields visible, so text that slips from one field into its neighbour
  // changes the dump.
  dump.text(name + " read", t.callsign + "|" + t.licenseClass + "|" + t.lastName + "|" + t.firstName + "|" +
                                t.middleInitial + "|" + t.address + "|" + t.city + "|" + t.state + "|" +
                                t.zipCode + "|" + t.postalCode + "|" + t.birthYear);
  // The stored year is expanded before the day is turned into a date, because the date depends on
  // leap years: day 60 is February 29 in 2096 but March 1 in 2100. An absent date prints as "none"
  // and is never converted.
  const std::string licensed = fields::hasLicenceDate(n.licenseDay, n.licenseYear)
                                   ? zelvano::dayOfYearToDate(n.licenseDay, fields::licenceYear(n.licenseYear)) +
                                         " " + std::to_string(fields::licenceYear(n.licenseYear))
                                   : "none";
  const std::string expires = n.expiryYear
                                  ? zelvano::dayOfYearToDate(n.expiryDay, fields::expiryYear(n.expiryYear)) + " " +
                                        std::to_string(fields::expiryYear(n.expiryYear))
                                  : "none";
  dump.text(name + " dates", "licensed " + licensed + ", expires " + expires + ", born day " +
                                 std::to_string(n.birthDay) + ", local " + std::to_string(n.localChange));
}

// The order of the steps is the order of the golden's sections, so moving or adding one changes
// the expected file. It returns a string, so its own checks are EXPECT and a failed one doesn't
// stop the dump.
std::string layoutDump() {
  Dump dump;
  // The first two dates straddle the end of a signed 32-bit time_t, on January 19, 2038. 2096 is a
  // leap year and 2100 is not, and the last two lie on either side of the end of 2155.
  for (const char* date : {"01/19/2038", "01/20/2038", "02/29/2096", "02/29/2100", "12/31/2155", "01/01/2156"}) {
    int32_t d = parseUlsDate(date);
    // A result of 0 is printed alone, without asking for its day of the year.
    dump.text(std::string("date ") + date, std::to_string(d) + (d ? " day " + std::to_string(dayOfYear(d)) : ""));
  }
  // The same name in Latin-1 and in UTF-8, then three high bytes that are not valid UTF-8. All of
  // these high bytes are negative where char is signed.
  for (const char* raw : {"Jos\xE9 M\xFCller", "Jos\xC3\xA9 M\xC3\xBCller", "\x80\x9F\xFF"})
    dump.text("folded", foldText(raw));

  // The licence file, and the same licences read back from it both ways.
  const std::vector<UlsLicence> licences = fixedLicences();
  const UlsStateIds ids{"import-1", ""};
  const std::string state = ulsStateBytes(licences, ids);
  dump.bytes(kLicencesFile, state);
  UlsStateIds readIds;
  EXPECT_EQ(parseUlsState(state, readIds), licences);
  std::vector<UlsLicence> inPlace;
  // heldLicence turns each StoredLicence back into a UlsLicence, so this reading can be compared
  // with the same list as the parsed one.
  for (const StoredLicence& l : readUlsState(state, readIds)) inPlace.push_back(heldLicence(l));
  EXPECT_EQ(inPlace, licences);
  EXPECT_EQ(readIds.id, ids.id);

  BuildInput input;
  for (const UlsLicence& l : licences) input.records.push_back(ulsRecord(l));
  Record ve = testing::person("VE3XY", "TREMBLAY-\xC9LISE", "MARIE", "", Database::kVE);
  ve.localChange = fields::kAddedHere;
  input.records.push_back(ve);
  // Index 1 is N0CALL, by the order of fixedLicences; reordering that list would move these edits
  // to another record. Day 366 is too large for a single byte.
  input.records[1].birthYear = "61";
  input.records[1].birthDay = 366;
  input.records[1].localChange = fields::kEditedHere;
  input.counties = {{"80901", "EL PASO"}};
  input.edition = "JUN 2026 ";
  for (const Record& r : input.records) {
    Record stored = storedRecord(r);
    std::string bytes = encodeCallRecord(stored);
    dump.bytes("CallRecord " + r.callsign, bytes);
    // Compares bytes, not Records: decoding and encoding again must lose nothing that the stored
    // form holds. The database is passed in separately for the decoding.
    EXPECT_EQ(encodeCallRecord(decodeCallRecord(bytes, r.db)), bytes);
    dump.bytes("name key " + r.callsign, nameOrderKey(r.db, stored.last, stored.first, stored.middle));
  }

  // Declared before the Store that opens a file in it, so the Store is destroyed first.
  zelvano::testing::TempDir dir("zelvano-layout");
  PosixFileSystem files;
  buildDataFolder(input, dir.path(), files);
  std::ifstream zipFile(dir / "ZI.80", std::ios::binary);
  const std::string zips(std::istreambuf_iterator<char>(zipFile), {});
  dump.bytes("ZI.80", zips);
  std::string numbers;
  // The numbers are joined in the order the scan reports them, so a change of order shows as well
  // as a missing holder. N0CALL and K1ABC both have this zip code.
  zelvano::scanZipPiece(zips, *zelvano::zipKey("80901"), [&](int32_t n) { numbers += " " + std::to_string(n); });
  dump.text("ZI.80 holders of 80901", numbers);

  Store store(dir / "sam.db");
  dumpCall(dump, store, "2", sam::startRequest(), sam::kShortReply);
  dumpCall(dump, store, "3", sam::descriptionRequest(), sam::kShortReply);
  dumpCall(dump, store, "22", sam::featuresRequest(), sam::kShortReply);
  // "k1abc" is in lower case on purpose, W9ZIP has no text fields, and VE3XY comes from the
  // Canadian records.
  for (const char* call : {"N0CALL", "k1abc", "W9ZIP", "VE3XY"})
    dumpCall(dump, store, std::string("4 ") + call, sam::lookupCallRequest(call), sam::kRecordReply, true);
  // 99999999 is the number fixedLicences gives K1ABC, so this reads by number a licence that was
  // also looked up by call.
  dumpCall(dump, store, "5 99999999", sam::readByNumberRequest(99999999, 0), sam::kRecordReply, true);
  // The NULs come from the count constructor because a plain literal would end at the first one.
  // The key is 35 bytes: 1 + 20 + 14.
  std::string key = std::string("M") + std::string(20, '\0') + std::string(14, '\0');
  dumpCall(dump, store, "6 M", sam::namePositionRequest(key, false), sam::kNameReply);
  // Has the reply size of function 6 but carries a record, which is why dumpCall is told so by a
  // flag and doesn't judge by the size.
  dumpCall(dump, store, "7 VE 0", sam::readByPositionRequest(0, true), sam::kNameReply, true);
  dumpCall(dump, store, "21", sam::countyRequest("80901"), sam::kShortReply);
  dumpCall(dump, store, "23", sam::newCallRequest("WA1OLD"), sam::kShortReply);
  dumpCall(dump, store, "24", sam::oldCallRequest("K1ABC"), sam::kShortReply);
  return dump.str();
}

TEST(LayoutBytesTest, EveryBuildWritesAndReadsTheGoldenBytes) {
  std::ifstream in(LAYOUT_GOLDEN, std::ios::binary);
  ASSERT_TRUE(in) << LAYOUT_GOLDEN;
  const std::string golden(std::istreambuf_iterator<char>(in), {});
  const std::string actual = layoutDump();
  if (actual == golden) return;
  // The whole dump is kept on a mismatch, since the failure message shows only the first differing
  // line.
  std::ofstream(LAYOUT_ACTUAL, std::ios::binary) << actual;
  std::istringstream a(actual), g(golden);
  std::string lineA, lineG;
  for (int line = 1;; ++line) {
    bool moreA = static_cast<bool>(std::getline(a, lineA)), moreG = static_cast<bool>(std::getline(g, lineG));
    if (!moreA && !moreG) break;
    // The flags catch what the text can't: if one side has ended and the other has an empty line
    // there, both strings may be empty.
    if (lineA != lineG || moreA != moreG) {
      ADD_FAILURE() << "line " << line << " differs from " << LAYOUT_GOLDEN << "\n  golden: " << lineG
                    << "\n  actual: " << lineA << "\nall of it: " << LAYOUT_ACTUAL;
      break;
    }
  }
}

}  // namespace
}  // namespace samdb
