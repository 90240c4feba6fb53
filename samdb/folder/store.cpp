/*
 * Reads a built sam.db, both for serving lookups and for feeding the next build. A Store prepares
 * its statements once; each lookup binds values, steps, copies the result out and resets, so two
 * calls at the same time on one Store would disturb each other. Browsing by name uses an order of
 * record numbers held in memory and shared between Stores of the same build, while the record
 * bytes still come from SQL. The functions after the class open the file themselves and decode
 * those bytes back into Record values.
 */
#include "samdb/folder/store.h"

#include <time.h>
#include <unistd.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <map>
#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <variant>
#include <vector>

#include "protocol/sam_layout.h"
#include "samdb/folder/call_record_codec.h"
#include "samdb/folder/store_schema.h"
#include "samdb/util/fd.h"

namespace samdb {

// `error` is heeded only when SQLite itself reports a failed I/O or a full disk, as an errno alone
// may stem from an unrelated call. With any other code, or an errno outside the three, SQLite's
// own message is returned.
std::string sqliteFailureText(const SQLite::Exception& e, int error) {
  bool write = e.getErrorCode() == SQLITE_IOERR || e.getErrorCode() == SQLITE_FULL;
  if (write && (error == ENOSPC || error == EDQUOT || error == EFBIG)) return fileErrorReason(error);
  return e.what();
}

// The nanoseconds are not padded, so 5 ns gives ".5.": the text serves for telling builds apart,
// not for sorting them or reading the time. The process id separates two processes that read the
// same clock value.
std::string newBuildId() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return std::to_string(now.tv_sec) + "." + std::to_string(now.tv_nsec) + "." + std::to_string(::getpid());
}

std::string storedText(const std::filesystem::path& dbFile, const char* key) {
  return metaText(*openBuilt(dbFile), key);
}

// An exception on the way, from opening the file to reading the counts, gives none, as does a
// foreign format; the caller cannot tell these cases apart.
std::optional<int64_t> servedRecords(const std::filesystem::path& dbFile) {
  try {
    auto db = openReadOnly(dbFile);
    if (!metaText(*db, "format").starts_with("samdb ")) return std::nullopt;
    return metaNumber(*db, "us_count") + metaNumber(*db, "ve_count");
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Compared byte by byte, the keys put every US name before every VE one. The zero byte after each
// part sorts below any letter, so LEE, ZOE comes before LEEDS, ANN: the comparison ends at the
// zero byte against the D. The 3 reserved bytes are the database byte and the two separators.
std::string nameOrderKey(Database db, std::string_view last, std::string_view first, std::string_view middle) {
  std::string key;
  key.reserve(3 + last.size() + first.size() + middle.size());
  key += db == Database::kVE ? '\1' : '\0';
  key.append(last);
  key += '\0';
  key.append(first);
  key += '\0';
  key.append(middle);
  return key;
}

// The call record and the name key are both made from the stored form, not from the caller's
// record, so the order by name agrees with the names as stored.
StoreReady readyForStore(const Record& record) {
  StoreReady ready{storedRecord(record), {}, {}};
  const Record& r = ready.stored;
  ready.callRecord = encodeCallRecord(r);
  ready.nameKey = nameOrderKey(r.db, r.last, r.first, r.middle);
  return ready;
}

// The name order of one build: record numbers by position, and each number's position.
struct NameOrder {
  // Index 0 is US and 1 is VE. Positions start at 0 in each, so a position means nothing without
  // its database.
  std::vector<int32_t> byPosition[2];
  std::vector<std::pair<int32_t, int32_t>> positionOf;  // sorted by number
};

namespace {

// The rows do not say which database they belong to. The split relies on the name keys sorting US
// first: with 3 US and 2 VE records, rows 1 to 3 get positions 0 to 2 in the first list, and row 4
// gets position 0 in the second.
std::shared_ptr<const NameOrder> loadNameOrder(SQLite::Database& db, int64_t usCount, int64_t veCount) {
  auto order = std::make_shared<NameOrder>();
  order->byPosition[0].reserve(static_cast<std::size_t>(usCount));
  order->byPosition[1].reserve(static_cast<std::size_t>(veCount));
  order->positionOf.reserve(static_cast<std::size_t>(usCount + veCount));
  SQLite::Statement q(db, "SELECT number FROM names ORDER BY namekey, callsign");
  while (q.executeStep()) {
    auto& list = order->byPosition[order->byPosition[0].size() < static_cast<std::size_t>(usCount) ? 0 : 1];
    auto number = static_cast<int32_t>(q.getColumn(0).getInt64());
    order->positionOf.emplace_back(number, static_cast<int32_t>(list.size()));
    list.push_back(number);
  }
  // Too few rows leave a list short and too many overfill the second, so either way a wrong count
  // shows here instead of shifting records into the other database.
  if (order->byPosition[0].size() != static_cast<std::size_t>(usCount) ||
      order->byPosition[1].size() != static_cast<std::size_t>(veCount))
    throw std::runtime_error("record counts do not match the records");
  // namePosition finds a number in this list by binary search, which needs it sorted.
  std::sort(order->positionOf.begin(), order->positionOf.end());
  return order;
}

// Stores of the same build share one name order, found by the build's identity.
std::shared_ptr<const NameOrder> sharedNameOrder(SQLite::Database& db, int64_t usCount, int64_t veCount) {
  static std::mutex mutex;
  // Weak pointers keep the map from holding an order alive: it is freed with the last Store that
  // uses it, and the next call drops the dead entry.
  static std::map<std::string, std::weak_ptr<const NameOrder>> known;
  std::string id = metaText(db, "build_id");
  // Held while the order loads, so of two Stores opened at once on one build the second waits and
  // then shares the first one's order. Stores of other builds wait as well.
  std::lock_guard lock(mutex);
  for (auto it = known.begin(); it != known.end();) it = it->second.expired() ? known.erase(it) : std::next(it);
  if (auto it = known.find(id); it != known.end())
    if (auto order = it->second.lock()) return order;
  auto order = loadNameOrder(db, usCount, veCount);
  known[id] = order;
  return order;
}

}  // namespace

Store::Store(const std::filesystem::path& file) : db_(openBuilt(file)) {
  edition_ = metaText(*db_, "edition");
  // Pads a short edition with blanks and cuts a long one, so its length is fixed.
  edition_.resize(zelvano::sam::kEditionLength, ' ');
  features_ = static_cast<uint8_t>(metaNumber(*db_, "features"));
  usCount_ = metaNumber(*db_, "us_count");
  veCount_ = metaNumber(*db_, "ve_count");
  auto prepare = [&](const char* sql) { return std::make_unique<SQLite::Statement>(*db_, sql); };
  byNumber_ = prepare("SELECT data FROM records WHERE number = ?1");
  county_ = prepare("SELECT county FROM counties WHERE zip = ?1");
  newCall_ = prepare("SELECT new FROM call_changes WHERE old = ?1 ORDER BY rowid LIMIT 1");
  oldCall_ = prepare("SELECT old FROM call_changes WHERE new = ?1 ORDER BY rowid LIMIT 1");
  // The record of the lowest db (the first of them by number): min() takes its row
  // straight from the callsign index, where ORDER BY db would sort them.
  byCall_ = prepare("SELECT min(db), data FROM records WHERE callsign = ?1");
  position_ =
      prepare("SELECT number FROM names WHERE namekey >= ?1 AND namekey < ?2 ORDER BY namekey, callsign LIMIT 1");
  // This statement and ownPoint_ stay null when the database has nothing for them; location()
  // tests both before use.
  if (hasTable(*db_, "zip_points"))
    zipPoint_ = prepare("SELECT latitude, longitude FROM zip_points WHERE zip = ?1");
  if (hasRows(*db_, "record_points"))
    ownPoint_ = prepare(
        "SELECT p.latitude, p.longitude FROM records r JOIN record_points p ON p.number = r.number "
        "WHERE r.callsign = ?1 AND r.db = ?2 LIMIT 1");
  try {
    order_ = sharedNameOrder(*db_, usCount_, veCount_);
  } catch (const std::exception& e) {
    throw std::runtime_error(file.string() + ": " + e.what());
  }
}

Store::~Store() = default;

// The text is copied before the reset, which ends the life of the column's memory. Without the
// reset the statement could not be bound again for the next lookup.
std::optional<std::string> Store::firstText(SQLite::Statement& q) {
  std::optional<std::string> out;
  if (q.executeStep()) out = blobOf(q.getColumn(0));
  q.reset();
  return out;
}

std::optional<std::string> Store::recordByCallsign(std::string_view callsign) {
  byCall_->bind(1, std::string(callsign));
  std::optional<std::string> out;
  // One row always, its min() NULL when no record has the callsign.
  if (byCall_->executeStep() && !byCall_->getColumn(0).isNull()) out = blobOf(byCall_->getColumn(1));
  byCall_->reset();
  return out;
}

std::optional<std::string> Store::recordByNumber(int64_t number) {
  byNumber_->bind(1, number);
  return firstText(*byNumber_);
}

// Gives the position of the first name at or after the one asked for. With ADAMS, BAKER and COLE
// on file, BAKE gives 1, the place of BAKER; DAY finds no row and the result stays count(db).
int64_t Store::namePosition(Database db, std::string_view last, std::string_view first, std::string_view middle) {
  std::string key = nameOrderKey(db, last, first, middle);
  // One byte above the database's own prefix is the upper bound. It sorts after all keys of this
  // database, so a search past the last US name stops there and does not run into the VE names.
  const char end = db == Database::kVE ? '\2' : '\1';
  // Bound as blobs with their sizes, since the keys hold zero bytes.
  position_->bind(1, static_cast<const void*>(key.data()), static_cast<int>(key.size()));
  position_->bind(2, static_cast<const void*>(&end), 1);
  int64_t position = count(db);
  if (position_->executeStep()) {
    auto number = static_cast<int32_t>(position_->getColumn(0).getInt64());
    const auto& list = order_->positionOf;
    // INT32_MIN sorts before any real position, so the search lands on the entry of this number
    // itself and not past it.
    auto it = std::lower_bound(list.begin(), list.end(), std::pair<int32_t, int32_t>(number, INT32_MIN));
    if (it != list.end() && it->first == number) position = it->second;
  }
  position_->reset();
  return position;
}

std::optional<std::string> Store::recordAtPosition(Database db, int64_t position) {
  const auto& list = order_->byPosition[db == Database::kVE ? 1 : 0];
  // A position before the first or past the last name is no error but the end of browsing, and
  // gives none.
  if (position < 0 || position >= static_cast<int64_t>(list.size())) return std::nullopt;
  return recordByNumber(list[static_cast<std::size_t>(position)]);
}

std::optional<std::string> Store::county(std::string_view zip) {
  county_->bind(1, std::string(zip));
  return firstText(*county_);
}

std::optional<std::string> Store::newCallsign(std::string_view oldCall) {
  newCall_->bind(1, std::string(oldCall));
  return firstText(*newCall_);
}

std::optional<std::string> Store::oldCallsign(std::string_view newCall) {
  oldCall_->bind(1, std::string(newCall));
  return firstText(*oldCall_);
}

// A record's own point wins over its zip's. The zip is tried for US only and by its first five
// characters, so "02139-1234" is looked up as "02139"; a shorter zip gives none.
std::optional<Location> Store::location(Database db, std::string_view callsign, std::string_view zip) {
  auto first = [](SQLite::Statement& q) {
    std::optional<GeoPoint> out;
    if (q.executeStep()) out = pointAt(q, 0);
    q.reset();
    return out;
  };
  if (ownPoint_) {
    ownPoint_->bind(1, std::string(callsign));
    ownPoint_->bind(2, db == Database::kVE ? 1 : 0);
    if (std::optional<GeoPoint> own = first(*ownPoint_)) return Location{*own, Location::From::kRecord};
  }
  if (!zipPoint_ || db != Database::kUS || zip.size() < 5) return std::nullopt;
  zipPoint_->bind(1, std::string(zip.substr(0, 5)));
  if (std::optional<GeoPoint> p = first(*zipPoint_)) return Location{*p, Location::From::kZip};
  return std::nullopt;
}

namespace {

Record recordOf(const std::filesystem::path& dbFile, int which, int64_t number, const std::string& data) {
  // The size is checked before decoding, so data of another length is reported with its file and
  // length.
  if (data.size() != zelvano::sam::rec::kSize)
    throw std::runtime_error(dbFile.string() + ": a record of " + std::to_string(data.size()) + " bytes");
  Record r = decodeCallRecord(data, which == 1 ? Database::kVE : Database::kUS);
  r.recordNumber = number;
  return r;
}

}  // namespace

std::vector<Record> recordsWithCallsign(const std::filesystem::path& dbFile, std::string_view callsign) {
  auto db = openBuilt(dbFile);
  SQLite::Statement q(*db, "SELECT db, number, data FROM records WHERE callsign = ?1 ORDER BY db, number");
  q.bind(1, std::string(callsign));
  std::vector<Record> out;
  while (q.executeStep())
    out.push_back(recordOf(dbFile, q.getColumn(0).getInt(), q.getColumn(1).getInt64(), blobOf(q.getColumn(2))));
  // Looked up by record number, since several records may share the callsign. The lowest rowid
  // wins, the same choice loadBuildInput makes.
  SQLite::Statement changes(*db, "SELECT old FROM call_changes WHERE number = ?1 ORDER BY rowid LIMIT 1");
  for (Record& r : out) {
    changes.bind(1, r.recordNumber);
    if (changes.executeStep()) r.previousCallsign = changes.getColumn(0).getString();
    changes.reset();
  }
  if (hasTable(*db, "record_points")) {
    SQLite::Statement points(*db, "SELECT latitude, longitude FROM record_points WHERE number = ?1");
    for (Record& r : out) {
      points.bind(1, r.recordNumber);
      if (points.executeStep()) r.point = pointAt(points, 0);
      points.reset();
    }
  }
  return out;
}

int64_t firstFreeNumber(const std::filesystem::path& dbFile) {
  auto db = openBuilt(dbFile);
  SQLite::Statement q(*db, "SELECT number FROM records WHERE number >= ?1 ORDER BY number");
  q.bind(1, kFirstBuildNumber);
  // Walks the numbers upwards until one is skipped: if the first, second and fourth build numbers
  // are taken, the third is returned. With no record in that range the first number itself is
  // free.
  int64_t next = kFirstBuildNumber;
  while (q.executeStep() && q.getColumn(0).getInt64() == next) ++next;
  return next;
}

BuildInput loadBuildInput(const std::filesystem::path& dbFile) {
  auto db = openBuilt(dbFile);
  BuildInput input;
  input.edition = metaText(*db, "edition");
  input.licencesId = metaText(*db, kLicencesKey);
  std::unordered_map<int64_t, std::string> previous;
  // emplace keeps the entry already there, so with rows in rowid order the first change of a
  // number counts and later ones are ignored.
  SQLite::Statement changes(*db, "SELECT number, old FROM call_changes ORDER BY rowid");
  while (changes.executeStep())
    previous.emplace(changes.getColumn(0).getInt64(), changes.getColumn(1).getString());
  SQLite::Statement records(*db, "SELECT db, number, data FROM records ORDER BY number");
  while (records.executeStep()) {
    Record r = recordOf(dbFile, records.getColumn(0).getInt(), records.getColumn(1).getInt64(),
                        blobOf(records.getColumn(2)));
    if (auto it = previous.find(r.recordNumber); it != previous.end()) r.previousCallsign = it->second;
    input.records.push_back(std::move(r));
  }
  SQLite::Statement counties(*db, "SELECT zip, county FROM counties ORDER BY zip");
  while (counties.executeStep())
    input.counties.push_back({counties.getColumn(0).getString(), counties.getColumn(1).getString()});
  // The same test covers record_points, so a database with zip_points must have that table too, or
  // preparing its statement throws.
  if (hasTable(*db, "zip_points")) {
    SQLite::Statement zips(*db, "SELECT zip, latitude, longitude FROM zip_points ORDER BY zip");
    while (zips.executeStep()) input.zipPoints.push_back({zips.getColumn(0).getString(), pointAt(zips, 1)});
    // The points are gathered by number first and then handed out in one pass over the records,
    // instead of a query for each record.
    std::unordered_map<int64_t, GeoPoint> own;
    SQLite::Statement points(*db, "SELECT number, latitude, longitude FROM record_points");
    while (points.executeStep()) own.emplace(points.getColumn(0).getInt64(), pointAt(points, 1));
    for (Record& r : input.records)
      if (auto it = own.find(r.recordNumber); it != own.end()) r.point = it->second;
  }
  return input;
}

}  // namespace samdb
