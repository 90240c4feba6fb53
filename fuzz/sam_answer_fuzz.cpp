// The server's answer to one multiplex call, from a small database built once. Input:
// byte 0 picks AX (bit 7 clear: 9901h, or 9900h when bit 0 is set; bit 7 set: byte 3
// and byte 0 as AX), bytes 1-2 the reply length (little-endian), byte 3 the byte the
// reply buffer is prepared with, and the rest the request block.

#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"
#include "samdb/build/build.h"
#include "samdb/folder/test_support.h"
#include "samdb/serve/answer.h"
#include "testing/temp_dir.h"

namespace {

using samdb::Database;
using samdb::testing::person;
using zelvano::fuzz::require;

constexpr uint8_t kMux = 0x99;

// A few records of both databases, with a county, a call change and dates.
struct SmallDatabase {
  SmallDatabase() {
    samdb::BuildInput input;
    input.records = {person("K1ABC", "DOE", "JANE", "Q"),
                     person("K1C", "ROE", "RICHARD"),
                     person("N0CALL", "DOE"),
                     person("W1AW", "ARRL", "", "", Database::kUS),
                     person("K1ABC", "TREMBLAY", "", "", Database::kVE),
                     person("VE3XY", "ROY", "", "", Database::kVE)};
    input.records[1].previousCallsign = "WA1OLD";
    input.records[0].birthDay = 97;
    input.records[0].birthYear = "61";
    input.records[2].expiryDay = 365;
    input.records[2].expiryYear = 28;
    input.records[2].licenseDay = 1;
    input.records[2].licenseYear = 118;
    input.counties = {{"62701", "Sangamon County"}, {"80901", "El Paso"}};
    input.edition = "JUN 2026 ";
    samdb::PosixFileSystem files;
    samdb::buildDataFolder(input, dir.path(), files);
    store = std::make_unique<samdb::Store>(dir / "sam.db");
  }
  zelvano::testing::TempDir dir{"zelvano-fuzz"};
  std::unique_ptr<samdb::Store> store;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static SmallDatabase db;
  if (size < 4) return 0;
  zelvano::MuxRegisters regs;
  regs.ax = data[0] & 0x80 ? static_cast<uint16_t>(data[3] << 8 | data[0]) : (data[0] & 1 ? 0x9900 : 0x9901);
  regs.bx = 0x1234;
  regs.si = 0;
  regs.ds = 1;
  regs.di = 0;
  regs.es = 2;
  const zelvano::MuxRegisters sent = regs;
  std::size_t replyLength = static_cast<std::size_t>(data[1] | data[2] << 8);
  const std::string prepared(replyLength, static_cast<char>(data[3]));
  std::string reply = prepared;
  std::string_view request = zelvano::fuzz::bytesOf(data + 4, size - 4);

  samdb::answerCall(*db.store, kMux, regs, request, reply);

  require(reply.size() == replyLength, "the answer changed the reply's length");
  zelvano::MuxRegisters others = regs;
  others.ax = sent.ax;
  require(others == sent, "the answer changed a register other than AX");
  if (sent.ax == 0x9900) {
    require(regs.ax == 0x9901 && reply == prepared, "the install check is not answered as installed");
  } else {
    require(regs.ax == sent.ax, "a call changed AX");
    if (sent.ax != 0x9901) require(reply == prepared, "a call for another number was answered");
  }
  return 0;
}
