// The node session loop over the fake platform, with a few records behind it. Byte 0 of
// the input sets the session: bit 0 a callsign line first, bit 1 the stream ends in a
// time-out rather than its end, bit 2 the user's end takes only so many bytes (byte 1
// times 8), bit 3 the database does not answer, bits 4 to 7 the limit of requests (1 to
// 16). Byte 1 picks how the stream arrives in pieces; the rest is the stream.
//
// Whatever comes, the session ends once, with its one log line last on the console and
// its output ended; it answers no more requests than its limit; what it sends ends its
// lines in CR alone; and no reply file reaches the disk.

#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "node/node_session.h"
#include "platform/fake_platform.h"
#include "samapi/fake_database.h"

namespace {

using zelvano::fuzz::require;

zelvano::testdb::TestRecord record(std::string call, std::string first, std::string last, int32_t number) {
  zelvano::testdb::TestRecord r;
  r.callsign = std::move(call);
  r.licenseClass = 'E';
  r.first = std::move(first);
  r.last = std::move(last);
  r.address = "1 MAIN ST";
  r.city = "SPRINGS";
  r.state = "CO";
  r.zip = "80901";
  r.number = number;
  return r;
}

// The number of requests the log line says the session answered.
int requestsLogged(const std::string& line) {
  std::size_t colon = line.find(": ");
  return colon == std::string::npos ? -1 : std::atoi(line.c_str() + colon + 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const uint8_t flags = data[0];
  std::string_view stream = zelvano::fuzz::bytesOf(data + 2, size - 2);

  zelvano::FakePlatform p;
  zelvano::testdb::FakeDatabase db;
  db.records = {record("N0CALL", "JANE", "DOE", 1), record("K0DOE", "JOHN", "DOE", 2),
                record("W1AW", "HIRAM", "MAXIM", 3)};
  if (flags & 8) db.multiplexNumber = 0x42;  // the install check of 99h goes unanswered
  db.install(p);
  p.putFile("ZELVANO.CFG", "C:\\SAM\\\r\nNO\r\nS\r\n");
  p.putFile("SAM/ZELVANO.TRL", "73\r\n");
  for (std::string_view piece : zelvano::fuzz::pieces(stream, data[1])) p.pushInput(std::string(piece));
  if (flags & 2) p.pushInputTimeout();
  if (flags & 4) p.setOutputRoom(static_cast<std::size_t>(data[1]) * 8);

  zelvano::NodeOptions options;
  options.callsignLine = flags & 1;
  options.maxRequests = 1 + (flags >> 4);
  zelvano::runNodeSession(p, options);

  std::vector<std::string> console = p.consoleLines();
  require(!console.empty() && console.back().starts_with("Node session of "), "no log line at the end");
  for (std::size_t k = 0; k + 1 < console.size(); ++k)
    require(!console[k].starts_with("Node session of "), "a second log line");
  int requests = requestsLogged(console.back());
  require(requests >= 0 && requests <= options.maxRequests, "more requests than the limit");
  require(p.outputEnds().size() == 1, "the output not ended once");
  require(p.output().find('\n') == std::string::npos, "a line end other than CR");
  for (const auto& entry : std::filesystem::recursive_directory_iterator(p.dir()))
    require(entry.path().extension() != ".OUT", "a reply file on the disk");
  return 0;
}
