/*
 * Checks the binary licence file format in both directions: the bytes written are compared with
 * literals, and reading them back must give equal licences and ids. Damaged copies of a good file
 * must raise std::runtime_error, for most of them with an exact message, so that a test shows
 * which fault was told and not just that one was. Each test builds its input from someLicences, so
 * the byte offsets at which damage is done depend on the lengths of its strings and of the ids.
 * The last test goes through readUlsState, on one thread and on eight.
 */
#include "samdb/import/licence_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

namespace samdb {
namespace {

// Three licences: one with names, two without; an identifier past 2^31 and an expiry of -1.
std::vector<UlsLicence> someLicences() {
  std::vector<UlsLicence> out(3);
  out[0].usi = 7;
  out[0].call = {'K', '1', 'A', 'A', ' ', ' '};
  out[0].status = 'A';
  out[0].applicant = 'I';
  out[0].operatorClass = 'E';
  out[0].flags = UlsLicence::kHasEntity | UlsLicence::kChosen;
  out[0].grant = 20200101;
  // With their NULs these fields take 4 + 5 + 2 + 10 + 12 + 3 + 6 + 6 = 48 bytes; changing one
  // moves the offsets and the length byte 0x30 that the tests spell out.
  out[0].setFields({"DOE", "JANE", "Q", "1 MAIN ST", "SPRINGFIELD", "IL", "62701", "W1OLD"});
  out[1].usi = 8;
  out[1].call = {'W', '1', 'O', 'L', 'D', ' '};
  out[1].status = 'E';
  out[2].usi = 99999999;
  out[2].call = {'N', '1', 'X', 'Y', 'Z', ' '};
  out[2].expiry = 21551231;
  return out;
}

TEST(UlsStateTest, KeepsLicencesInAFixedLittleEndianLayout) {
  using namespace std::string_literals;
  const std::vector<UlsLicence> licences = someLicences();
  const std::string bytes = ulsStateBytes(licences, {"ID", "BASE"});
  // The s suffix keeps the NULs inside the literal; a plain C string would end at the first one.
  const std::string header =
      "SAMDBULS"
      "\x03\0\0\0"
      "\x02\0\0\0"
      "ID"
      "\x04\0\0\0"
      "BASE"
      "\x03\0\0\0"s;
  // Flags 1 | 4 give 05, and 20200101 is 0x01343AA5, stored low byte first.
  const std::string first =
      "\x07\0\0\0"
      "K1AA  "
      "AIE\x05"
      "\xA5\x3A\x34\x01"
      "\0\0\0\0"
      "\x30\0\0\0"s;
  EXPECT_EQ(bytes.substr(0, header.size() + first.size()), header + first);
  EXPECT_EQ(bytes.substr(header.size() + first.size(), 4), "DOE\0"s);
  const std::string last =
      "\xFF\xE0\xF5\x05"
      "N1XYZ "
      "   \0"
      "\0\0\0\0"
      "\x7F\xD8\x48\x01"
      "\0\0\0\0"s;
  EXPECT_EQ(bytes.substr(bytes.size() - last.size()), last);
  // A header of 30 bytes, three licences of 26 bytes before their text, and the one text of 48
  // make 156.
  EXPECT_EQ(bytes.size(), header.size() + 3 * first.size() + licences[0].text.size());
  UlsStateIds ids;
  EXPECT_EQ(parseUlsState(bytes, ids), licences);
  EXPECT_EQ(ids.id, "ID");
  EXPECT_EQ(ids.baseId, "BASE");
  // `ids` still holds ID and BASE here, so the empty result below shows that parsing overwrites
  // both.
  EXPECT_EQ(parseUlsState(ulsStateBytes({}, {"", ""}), ids), std::vector<UlsLicence>());
  EXPECT_EQ(ids.id + ids.baseId, "");
}

TEST(UlsStateTest, RefusesEveryCutFileAndOtherBytes) {
  const std::string bytes = ulsStateBytes(someLicences(), {"ID", "BASE"});
  UlsStateIds ids;
  // Stops one byte short of the whole file, which is the one length that must parse.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    SCOPED_TRACE(n);
    try {
      parseUlsState(std::string_view(bytes).substr(0, n), ids);
      ADD_FAILURE() << "read";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()), "");
    }
  }
  // 26 is 8 + 4 + 4 + 2 + 4 + 4, the bytes up to the count; `second` is 104, where the identifier
  // of the second licence starts.
  const std::size_t count = 26, second = count + 4 + 26 + 48;  // offsets in `bytes`
  static const struct {
    const char* name;
    std::size_t at;
    char byte;
    const char* fault;
  } kBad[] = {
      {"another magic", 0, 's', "not a licence file of samdb"},
      {"another layout", 8, '\x02', "a licence file of layout 2, not 3"},
      {"a licence count too large", count, '\x7F', "a wrong licence count"},
      {"identifiers out of order", second, '\x07', "licences out of order"},
      {"a name without its NUL", second - 1, 'X', "licence 7: broken names"},
      // What no import writes: each would give a record the store refuses, or a date
      // that is no day of the year.
      {"an identifier of 2,130,706,439", count + 4 + 3, '\x7F',
       "licence 2130706439: an identifier outside 1 to 99,999,999"},
      {"a call sign with a sign in it", count + 4 + 5, '%', "licence 7: a broken call sign"},
      {"a call sign with a gap", count + 4 + 4 + 2, ' ', "licence 7: a broken call sign"},
      {"March 57", count + 4 + 14 + 1, '\x3B', "licence 7: a broken date"},
      {"class 0", count + 4 + 12, '0', "licence 7: a broken class"},
      {"a zip of letters", second - 9, 'X', "licence 7: broken names"},
  };
  for (const auto& b : kBad) {
    SCOPED_TRACE(b.name);
    std::string changed = bytes;
    // One byte is enough: 0x3A to 0x3B in the grant adds 256, so 20200101 becomes 20200357, and
    // identifier 8 turned into 7 repeats the first, which counts as out of order too.
    changed[b.at] = b.byte;
    try {
      parseUlsState(changed, ids);
      ADD_FAILURE() << "read";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), b.fault);
    }
  }
  try {
    parseUlsState(bytes + "x", ids);
    ADD_FAILURE() << "read";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "bytes after the last licence");
  }
}

// Read in place on many threads, a file gives the licences that parseUlsState gives, and a
// damaged one the fault that comes first in the file: a broken licence before a cut or a
// licence out of order, and the first of two broken ones.
TEST(UlsStateTest, ReadInPlaceOnAnyThreadsTellsTheFirstFault) {
  std::vector<UlsLicence> licences;
  for (uint32_t i = 1; i <= 40000; ++i) {
    UlsLicence l = someLicences()[0];
    l.usi = i;
    licences.push_back(l);
  }
  const std::string bytes = ulsStateBytes(licences, {"ID", ""});
  // Holds only while `id` has two bytes, `baseId` none and all licences share one text length: 26
  // + 74 bytes a licence.
  const std::size_t header = 8 + 4 + 4 + 2 + 4 + 4, each = 26 + licences[0].text.size();
  auto callAt = [&](std::size_t licence) { return header + licence * each + 4; };
  UlsStateIds ids;
  for (unsigned threads : {1u, 8u}) {
    SCOPED_TRACE(threads);
    StoredLicences read = readUlsState(bytes, ids, threads);
    ASSERT_EQ(read.size(), licences.size());
    EXPECT_EQ(heldLicence(read[39999]), licences[39999]);
    std::string twoBroken = bytes;
    // Index 15000 holds identifier 15001, the number the fault names. The second break lies far
    // behind, so that threads working side by side can meet it first.
    twoBroken[callAt(15000)] = '%';
    twoBroken[callAt(35000)] = '%';
    std::string laterOutOfOrder = twoBroken;
    // Changes the low byte of identifier 36001 (0x8CA1), giving 0x8C01 or 35841, below the 36000
    // before it.
    laterOutOfOrder[callAt(36000) - 4] = '\x01';
    const struct {
      const char* name;
      std::string bytes;
      const char* fault;
    } kCases[] = {
        {"two broken", twoBroken, "licence 15001: a broken call sign"},
        {"then cut", twoBroken.substr(0, twoBroken.size() - 1), "licence 15001: a broken call sign"},
        {"then out of order", laterOutOfOrder, "licence 15001: a broken call sign"},
        {"out of order first", std::string(laterOutOfOrder).replace(callAt(1000) - 4, 1, "\x01"),
         "licences out of order"},
    };
    for (const auto& c : kCases) {
      SCOPED_TRACE(c.name);
      try {
        readUlsState(c.bytes, ids, threads);
        ADD_FAILURE() << "read";
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), c.fault);
      }
    }
  }
}

}  // namespace
}  // namespace samdb
