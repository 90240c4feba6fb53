// The HTTP answers of samdb serve --http to one request, from a small database built once.
// Input: sections separated by "%%" lines: the method, the path (as the listener decodes
// it), the query as NAME=VALUE lines, the headers as NAME: VALUE lines. Every answer has a
// status of 200 to 599 and a content type; a JSON answer is valid JSON, an XML answer
// starts with its declaration, and a refusal holds {"error": TEXT}.

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"
#include "samdb/build/build.h"
#include "samdb/folder/test_support.h"
#include "samdb/http/api.h"
#include "testing/temp_dir.h"

namespace {

using samdb::Database;
using samdb::testing::person;
using zelvano::fuzz::require;

struct SmallDatabase {
  SmallDatabase() {
    samdb::BuildInput input;
    input.records = {person("K1ABC", "DOE", "JANE", "Q"),
                     person("K1C", "ROE", "RICHARD"),
                     person("N0CALL", "DOE"),
                     person("W1AW", "ARRL"),
                     person("K5AA", "SMITH", "ANN"),
                     person("K5AB", "SMITH", "BOB"),
                     person("VE3XY", "ROY", "", "", Database::kVE)};
    input.records[1].previousCallsign = "WA1OLD";
    input.records[3].licenseClass = 'C';
    input.records[0].birthDay = 97;
    input.records[0].birthYear = "61";
    input.records[2].expiryDay = 365;
    input.records[2].expiryYear = 28;
    input.records[2].licenseDay = 58;
    input.records[2].licenseYear = 81;
    input.counties = {{"62701", "SANGAMON"}};
    input.edition = "JUN 2026 ";
    samdb::PosixFileSystem files;
    samdb::buildDataFolder(input, dir.path(), files);
    store = std::make_unique<samdb::Store>(dir / "sam.db");
    build = samdb::http::readBuildData(dir.path());
  }
  zelvano::testing::TempDir dir{"zelvano-fuzz"};
  std::unique_ptr<samdb::Store> store;
  samdb::http::BuildData build;
};

// NAME SEPARATOR VALUE lines into pairs; a line without the separator is a name alone.
void pairs(std::string_view text, std::string_view separator, std::multimap<std::string, std::string>& out) {
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    std::size_t at = line.find(separator);
    if (at == std::string_view::npos) out.emplace(std::string(line), "");
    else out.emplace(std::string(line.substr(0, at)), std::string(line.substr(at + separator.size())));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static SmallDatabase db;
  std::vector<std::string_view> parts = zelvano::fuzz::sections(zelvano::fuzz::bytesOf(data, size));
  samdb::http::Request request;
  request.method = std::string(parts[0]);
  if (parts.size() > 1) request.path = std::string(parts[1]);
  if (parts.size() > 2) pairs(parts[2], "=", request.query);
  if (parts.size() > 3) pairs(parts[3], ": ", request.headers);
  request.target = size;

  samdb::http::Source source{*db.store, db.build, 2026};
  samdb::http::Response answer = samdb::http::handle(request, source);

  require(answer.status >= 200 && answer.status <= 599, "an answer's status is out of range");
  require(!answer.contentType.empty(), "an answer has no content type");
  if (answer.contentType == samdb::http::kJsonType) {
    nlohmann::json body = nlohmann::json::parse(answer.body, nullptr, false);
    require(!body.is_discarded(), "a JSON answer is not JSON");
    if (answer.status >= 400)
      require(body.is_object() && body.contains("error") && body["error"].is_string(),
              "a refusal has no error text");
  } else if (answer.contentType == samdb::http::kXmlType) {
    require(answer.status == 200 && answer.body.starts_with("<?xml"), "an XML answer has no declaration");
  } else {
    zelvano::fuzz::fail("an answer of an unknown content type");
  }
  return 0;
}
