/*
 * Serves one multiplex call from the store: it answers the install check, or picks the function by
 * the first request byte, queries the store and writes the status and result into the caller's
 * reply. A miss, an unknown function or a request too short for its number leaves the reply
 * untouched, and that is the caller's only sign of failure. Writes are cut to the reply's size and
 * reads to the request's.
 */
#include "samdb/answer.h"

#include "samapi/sam_layout.h"
#include "samdb/call_record_codec.h"

namespace samdb {

namespace sam = zelvano::sam;

namespace {

// Writes what fits of `bytes` at `at`.
void put(std::string& reply, std::size_t at, std::string_view bytes) {
  // replace throws for a start past the end, and the subtraction below would wrap around.
  if (at >= reply.size()) return;
  reply.replace(at, std::min(bytes.size(), reply.size() - at), bytes.substr(0, reply.size() - at));
}

// The explicit length is needed because a plain "\0" would convert to an empty view.
void putStatus(std::string& reply) { put(reply, sam::kStatus, std::string_view("\0", 1)); }

void putNumber(std::string& reply, std::size_t at, int32_t value) {
  std::string bytes(4, '\0');
  sam::setI32(bytes, 0, value);
  put(reply, at, bytes);
}

// Request bytes [at, at + length), those past the end of the request left out.
std::string_view bytesAt(std::string_view request, std::size_t at, std::size_t length) {
  if (at >= request.size()) return {};
  return request.substr(at, length);
}

// The text before the first NUL.
std::string_view untilNul(std::string_view bytes) { return bytes.substr(0, bytes.find('\0')); }

// A callsign or zip key: the bytes before the first blank or NUL, upper case.
std::string keyAt(std::string_view request, std::size_t at, std::size_t length) {
  std::string_view key = bytesAt(request, at, length);
  // The length 2 makes the NUL part of the search set; without it the set would end after the
  // blank.
  return upperAscii(key.substr(0, key.find_first_of(std::string_view(" \0", 2))));
}

// Any selector but 1, and a request shorter than four bytes, means the US database.
Database databaseAt(std::string_view request) {
  return request.size() > 3 && request[3] == 1 ? Database::kVE : Database::kUS;
}

std::string blankPadded(std::string text, std::size_t length) {
  text.resize(length, ' ');
  return text;
}

void answerRecord(std::string& reply, const std::optional<std::string>& record) {
  if (!record) return;
  putStatus(reply);
  put(reply, sam::kRecordBase, *record);
}

}  // namespace

void answerCall(Store& store, uint8_t mux, zelvano::MuxRegisters& regs, std::string_view request,
                std::string& reply) {
  const auto base = static_cast<uint16_t>(mux << 8);
  if (regs.ax == base) {
    // 9900h comes back as 9901h, which is also the AX value of a database call.
    regs.ax = static_cast<uint16_t>(base | 0x01);
    return;
  }
  if (regs.ax != (base | 0x01) || request.empty()) return;
  switch (static_cast<uint8_t>(request[0])) {
    case sam::kFnStart:
      putStatus(reply);
      break;
    case sam::kFnDescription:
      putStatus(reply);
      put(reply, sam::kShortResult, store.edition());
      break;
    case sam::kFnFeatures:
      putStatus(reply);
      put(reply, sam::kShortResult, std::string(1, static_cast<char>(store.features())));
      break;
    case sam::kFnLookupCall: {
      std::string call = keyAt(request, 6, std::string_view::npos);
      // The key is read without a length limit so that one of seven characters is a miss. Cut to
      // six, K1ABCDE would match the holder of K1ABCD.
      if (!call.empty() && call.size() <= sam::rec::kCallsignLen)
        answerRecord(reply, store.recordByCallsign(call));
      break;
    }
    case sam::kFnReadByNumber:
      // The number takes bytes 6 to 9, so ten bytes must be there before it is read.
      if (request.size() >= 10) answerRecord(reply, store.recordByNumber(sam::getI32(request, 6)));
      break;
    case sam::kFnNamePosition: {
      // Key parts past the end of the request read as NULs.
      std::string key(bytesAt(request, 6, 35));
      key.resize(35, '\0');
      std::string_view k = key;
      int64_t position = store.namePosition(databaseAt(request), upperAscii(untilNul(k.substr(0, 21))),
                                            upperAscii(untilNul(k.substr(21, 12))),
                                            upperAscii(untilNul(k.substr(33, 2))));
      // There is no miss here: a key after the last name still gets a position and status 0.
      putStatus(reply);
      putNumber(reply, sam::kRecordNumber, static_cast<int32_t>(position));
      break;
    }
    case sam::kFnReadByPosition:
      if (request.size() >= 10)
        answerRecord(reply, store.recordAtPosition(databaseAt(request), sam::getI32(request, 6)));
      break;
    case sam::kFnCounty: {
      std::string zip = keyAt(request, 4, 5);
      if (zip.empty()) break;
      if (auto county = store.county(zip)) {
        putStatus(reply);
        // The NUL marks where the name ends among the blanks the client prepared.
        put(reply, sam::kShortResult, *county + '\0');
      }
      break;
    }
    case sam::kFnNewCall: {
      std::string call = keyAt(request, 4, 6);
      if (call.empty()) break;
      if (auto newCall = store.newCallsign(call)) {
        putStatus(reply);
        put(reply, sam::kShortResult, blankPadded(*newCall, sam::rec::kCallsignLen));
      }
      break;
    }
    case sam::kFnOldCall: {
      // This key starts at byte 6, not 4 as for function 23, because bytes 4 and 5 hold a mark.
      // The result likewise goes to byte 8 instead of 4.
      std::string call = keyAt(request, 6, 6);
      if (call.empty()) break;
      if (auto oldCall = store.oldCallsign(call)) {
        putStatus(reply);
        put(reply, sam::kRecordNumber, blankPadded(*oldCall, sam::rec::kCallsignLen));
      }
      break;
    }
    default:
      break;
  }
}

}  // namespace samdb
