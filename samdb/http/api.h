#pragma once
// The HTTP answers of `samdb serve --http`, without a socket: a parsed request and the
// build it is answered from give the status, content type and body.
//
//   GET /v1/call/{callsign}   one callsign as the BBS reply shows it
//   GET /v1/find?last=&first=&middle=&class=&database=US|VE&limit=&after=
//                             the holders of a name, in the database's name order
//   GET /v1/zip/{zip}?limit=&after=   the holders of a US zip code, by record number
//   GET /v1/status            edition, record counts, when the build was made
//   GET /callook/{callsign}/json|xml, /hamdb/{callsign}/json|xml[/{app}]
//                             the layouts of two public services (samdb/dropin)
//
// Anything else, and every fault of a request, is a 4xx answer with a JSON body
// {"error": TEXT}. HEAD answers as GET (the server leaves the body out).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "samdb/folder/store.h"
#include "samdb/folder/zip_index.h"

namespace samdb::http {

inline constexpr std::size_t kMaxRequestHead = 8192;  // request line, and all headers
inline constexpr std::size_t kMaxQueryValue = 64;
inline constexpr int kDefaultLimit = 50;
inline constexpr int kMaxLimit = 500;
// Records a name or zip listing reads at most for one answer; a listing that stops
// there ends with a cursor, as one cut by its limit does.
inline constexpr int kMaxScanned = 5000;

struct Request {
  std::string method;                               // "GET"
  std::string path;                                 // decoded, without the query
  std::multimap<std::string, std::string> query;    // decoded
  std::multimap<std::string, std::string> headers;  // name as received
  std::size_t target = 0;                           // bytes of the request target as received (0: path and query)
};

struct Response {
  int status = 200;
  std::string contentType;
  std::string body;
};

// What one build holds besides its Store: the zip index and when it was made.
struct BuildData {
  std::vector<std::vector<ZipEntry>> zips;  // ZI.00 to ZI.99
  int64_t importedAt = 0, updatedAt = 0;    // Unix seconds, 0 when unknown
  int64_t builtAt = 0;                      // sam.db's modification time
  int64_t openedAt = 0;                     // when this server opened it
};

// Reads the zip index files and the build's times from the data folder (missing zip
// files are empty). Throws std::runtime_error for a sam.db that cannot be read.
BuildData readBuildData(const std::filesystem::path& dataDir);

struct Source {
  Store& store;
  const BuildData& build;
  int todayYear = 0;
};

Response handle(const Request& request, Source& source);

// The key of a request whose answer from handle() depends only on the key, the build and
// source.todayYear (a callsign's answer in any layout, GET or HEAD, without a query,
// within the limits): its path; none for any other request.
std::optional<std::string_view> answerKey(const Request& request);

// Unix seconds as UTC text, "2026-06-01T12:00:00Z"; empty for 0 or below. Worked out
// on 64-bit seconds, so that times past 2038 come out right where time_t has 32 bits.
std::string timeText(int64_t seconds);

// A 4xx or 5xx answer: {"error": text}.
Response errorResponse(int status, const std::string& text);

inline constexpr const char* kJsonType = "application/json; charset=utf-8";
inline constexpr const char* kXmlType = "application/xml; charset=utf-8";

}  // namespace samdb::http
