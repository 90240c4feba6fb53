// The zip index reader: a ZIP request answered from a zip index file of fuzzed bytes and
// a few records behind the fake platform. The input's sections (fuzz_support.h) are the
// zip word and the bytes of its index file; a third section, when there, is the byte
// length the index file is cut to (decimal), so that pieces end anywhere.
//
// The record numbers read (function 5) must be exactly those of the key's occurrences in
// each 7,000-byte piece, in order, found here by a plain scan; an occurrence whose number
// would reach past its piece ends the search with error 5, and only then. A search that
// ends well leaves a reply that ends in CR LF and closes every file.

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/fake_platform.h"
#include "platform/run_error.h"
#include "protocol/ascii.h"
#include "protocol/little_endian.h"
#include "protocol/sam_layout.h"
#include "samapi/fake_database.h"
#include "zipsearch/zip_search.h"

namespace {

using zelvano::fuzz::require;

zelvano::testdb::TestRecord holder(std::string call, std::string zip, int32_t number) {
  zelvano::testdb::TestRecord r;
  r.callsign = std::move(call);
  r.licenseClass = 'E';
  r.last = "DOE";
  r.first = "JANE";
  r.address = "1 MAIN ST";
  r.city = "SPRINGS";
  r.state = "CO";
  r.zip = std::move(zip);
  r.number = number;
  return r;
}

struct Expected {
  std::vector<int32_t> numbers;
  bool error5 = false;
};

// The key's occurrences piece by piece, as the index file's layout defines them.
Expected scan(std::string_view file, std::string_view key) {
  Expected e;
  for (std::size_t start = 0;; start += zelvano::sam::kZipPiece) {
    std::string_view piece =
        start < file.size() ? file.substr(start, zelvano::sam::kZipPiece) : std::string_view();
    for (std::size_t i = 0; i + key.size() <= piece.size(); ++i) {
      if (piece.substr(i, key.size()) != key) continue;
      if (i + key.size() + 4 > piece.size()) {
        e.error5 = true;
        return e;
      }
      e.numbers.push_back(zelvano::le::getI32(piece, i + key.size()));
    }
    if (piece.size() < zelvano::sam::kZipPiece) return e;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::vector<std::string_view> parts = zelvano::fuzz::sections(zelvano::fuzz::bytesOf(data, size));
  const std::string zipWord = zelvano::ascii::upper(parts[0].substr(0, 16));
  std::string file(parts.size() > 1 ? parts[1] : std::string_view());
  if (parts.size() > 2) {
    std::size_t cut = 0;
    for (char c : parts[2].substr(0, 6))
      cut = c >= '0' && c <= '9' ? cut * 10 + static_cast<std::size_t>(c - '0') : cut;
    file.resize(std::min(cut, file.size()));
  }

  zelvano::FakePlatform p;
  zelvano::testdb::FakeDatabase db;
  db.records = {holder("N0ZIP", "80901", 1), holder("K0ZIP", "80901", 2), holder("W0ZIP", "80911", 70000),
                holder("AB0CD", "12345", -1)};
  db.counties["80901"] = "EL PASO";
  db.install(p);
  std::optional<std::string> indexFile = zelvano::zipIndexFileName("C:\\SAM\\", zipWord);
  if (indexFile) p.putFile("SAM/" + indexFile->substr(7), file);

  zelvano::Run run(p);
  run.setup.samDataPath = "C:\\SAM\\";
  run.request.replyFileName = "U1.OUT";
  run.databaseInfo.replace(4, 9, "DEC 2026 ");
  std::optional<int> failure;
  try {
    zelvano::searchZip(run, zipWord);
  } catch (const zelvano::RunError& e) {
    failure = e.number;
  }

  std::vector<int32_t> read;
  for (std::size_t k = 0; k < p.muxRequests().size(); ++k)
    if (p.muxFunctions()[k] == zelvano::sam::kFnReadByNumber)
      read.push_back(zelvano::le::getI32(p.muxRequests()[k], 6));
  std::optional<std::string> key = zelvano::zipKey(zipWord);
  Expected expected = indexFile && key ? scan(file, *key) : Expected{};
  require(read == expected.numbers, "the records read are not the key's entries of the index file");
  require(failure == (expected.error5 ? std::optional<int>(5) : std::nullopt),
          "an error other than the index's own");
  if (!failure) {
    std::optional<std::string> reply = p.fileBytes("U1.OUT");
    require(reply && reply->ends_with("\r\n"), "no whole reply");
    require(p.freeSlot() == 1, "a file left open");
  }
  return 0;
}
