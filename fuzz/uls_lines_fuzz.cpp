// The lines of one ULS licence file: byte 0 of the input picks the record type (HD, EN or
// AM with its documented field count), byte 1 how the rest arrives in pieces; the rest is
// the file. Read in pieces, the file must give the records and the reported lines that it
// gives read whole, each record with the field count the file settled on.

#include <sstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "samdb/import/import_log.h"
#include "samdb/import/uls_lines.h"

namespace {

using zelvano::fuzz::require;

struct Kind {
  const char* type;
  std::size_t width;
};
constexpr Kind kKinds[] = {{"HD", 59}, {"EN", 30}, {"AM", 18}};

struct Outcome {
  std::vector<std::string> records;  // fields joined by '|', then '#' and the line number
  std::string log;
  uint64_t lines = 0;
  std::size_t width = 0;
  uint64_t defects = 0;
};

Outcome readFile(const Kind& kind, const std::vector<std::string_view>& pieces) {
  Outcome out;
  std::ostringstream err;
  samdb::ProgressLine progress(err, false);
  samdb::ImportLog log(err, progress);
  samdb::UlsLineReader reader("EN.dat", kind.type, kind.width, log, [&](const samdb::UlsFields& f, uint64_t line) {
    require(f.count >= 1 && f.count <= samdb::kMaxUlsFields, "a record with a field count out of range");
    require(f.at(1) == kind.type, "a record of another type");
    std::string joined;
    for (std::size_t i = 1; i <= f.count; ++i) {
      if (i > 1) joined += '|';
      joined += f.at(i);
    }
    require(joined.find('\n') == std::string::npos, "a line break inside a record");
    out.records.push_back(joined + "#" + std::to_string(line));
  });
  for (std::string_view piece : pieces) reader.feed(piece);
  reader.finish();
  out.log = err.str();
  out.lines = reader.lines();
  out.width = reader.width();
  out.defects = log.defects();
  for (const std::string& r : out.records)
    require(static_cast<std::size_t>(std::count(r.begin(), r.end(), '|')) + 1 == out.width,
            "a record with another field count than the file's");
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const Kind& kind = kKinds[data[0] % 3];
  std::string_view file = zelvano::fuzz::bytesOf(data + 2, size - 2);
  Outcome whole = readFile(kind, {file});
  Outcome pieces = readFile(kind, zelvano::fuzz::pieces(file, data[1]));
  require(pieces.records == whole.records, "pieces give other records than the whole file");
  require(pieces.log == whole.log && pieces.defects == whole.defects,
          "pieces give other reports than the whole file");
  require(pieces.lines == whole.lines && pieces.width == whole.width,
          "pieces count other lines than the whole file");
  return 0;
}
