/*
 * Turns one request into bytes of a reply the caller has prepared. answerCall sorts the call by
 * its registers, picks the function from the request, and then runs a request reader, a Store
 * lookup and a reply writer in turn; answerZipIndexBytes takes the same path over the zip index
 * files. Where a reader or a lookup gives nothing, no writer runs, which is how the reply stays
 * untouched. Nothing is remembered here between calls.
 */
#include "samdb/serve/answer.h"

#include <algorithm>

#include "protocol/sam_calls.h"
#include "protocol/sam_layout.h"

namespace samdb {

namespace sam = zelvano::sam;

namespace {

Database databaseOf(bool veDatabase) { return veDatabase ? Database::kVE : Database::kUS; }

void answerRecord(std::string& reply, const std::optional<std::string>& record) {
  if (record) sam::writeRecordReply(reply, *record);
}

}  // namespace

void answerCall(Store& store, uint8_t mux, zelvano::MuxRegisters& regs, std::string_view request,
                std::string& reply) {
  sam::CallKind kind = sam::callKind(regs, mux);
  if (kind == sam::CallKind::kInstallCheck) {
    sam::answerInstallCheck(regs);
    return;
  }
  std::optional<uint8_t> function = sam::requestFunction(request);
  // The install check has returned above, before the function byte matters, so it works with an
  // empty request. From here on both a database call and a function byte are needed.
  if (kind != sam::CallKind::kDatabaseCall || !function) return;
  switch (*function) {
    case sam::kFnStart: sam::writeStatusReply(reply); break;
    case sam::kFnDescription: sam::writeDescriptionReply(reply, store.edition()); break;
    case sam::kFnFeatures: sam::writeFeaturesReply(reply, store.features()); break;
    case sam::kFnLookupCall:
      if (auto call = sam::readLookupCallRequest(request)) answerRecord(reply, store.recordByCallsign(*call));
      break;
    case sam::kFnReadByNumber:
      if (auto read = sam::readReadByNumberRequest(request))
        answerRecord(reply, store.recordByNumber(read->number));
      break;
    case sam::kFnNamePosition: {
      // Unlike the other readers, this one gives a key and not an optional, so function 6 writes a
      // position even for a request cut short. A name after the last record gives the record
      // count.
      sam::NamePositionKey key = sam::readNamePositionRequest(request);
      int64_t position = store.namePosition(databaseOf(key.veDatabase), key.last, key.first, key.middle);
      sam::writeNamePositionReply(reply, static_cast<int32_t>(position));
      break;
    }
    case sam::kFnReadByPosition:
      if (auto read = sam::readReadByPositionRequest(request))
        answerRecord(reply, store.recordAtPosition(databaseOf(read->veDatabase), read->position));
      break;
    case sam::kFnCounty:
      if (auto zip = sam::readCountyRequest(request))
        if (auto county = store.county(*zip)) sam::writeCountyReply(reply, *county);
      break;
    case sam::kFnNewCall:
      if (auto call = sam::readNewCallRequest(request))
        if (auto newCall = store.newCallsign(*call)) sam::writeNewCallReply(reply, *newCall);
      break;
    case sam::kFnOldCall:
      if (auto call = sam::readOldCallRequest(request))
        if (auto oldCall = store.oldCallsign(*call)) sam::writeOldCallReply(reply, *oldCall);
      break;
    default: break;
  }
}

void answerZipIndexBytes(const ZipIndexFiles& files, std::string_view request, std::string& reply) {
  std::optional<sam::ZipIndexBytesWanted> wanted = sam::readZipIndexBytesRequest(request);
  if (!wanted) return;
  if (!wanted->file || !files.has(*wanted->file)) return sam::writeNoSuchFileReply(reply);
  // The bytes start at kZipBytes, so an 11-byte reply with 8 bytes before them has room for 3. The
  // comparison keeps the unsigned subtraction from wrapping to a huge room in a shorter reply.
  std::size_t room = reply.size() > sam::kZipBytes ? reply.size() - sam::kZipBytes : 0;
  std::size_t length = std::min<std::size_t>({wanted->length, sam::kZipBytesMost, room});
  if (std::optional<std::string> bytes = files.read(*wanted->file, wanted->offset, length))
    sam::writeZipIndexBytesReply(reply, *bytes);
}

}  // namespace samdb
