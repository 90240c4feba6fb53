/*
 * Turns each call of the database interface into bytes and back, for the client and for the
 * server. A client builds a request string, which the server's readers take apart at the same
 * layout offsets; the server then writes into a reply buffer that its caller has already sized,
 * and the client's readers look in the same places. No state is kept between calls, so a builder
 * and its reader agree through the layout alone and must change together. Input that is too short
 * gives an absent, empty or default result.
 */
#include "protocol/sam_calls.h"

#include <algorithm>

#include "protocol/ascii.h"
#include "protocol/little_endian.h"
#include "protocol/sam_layout.h"

namespace zelvano::sam {

namespace {

std::string functionByte(uint8_t function) { return std::string(1, static_cast<char>(function)); }

// Function byte, 2 NULs, the database selector, 2 NULs: the head of blocks 6 and 7.
std::string selectorHead(uint8_t function, bool veDatabase) {
  std::string r = functionByte(function);
  r.append(2, '\0');
  r += static_cast<char>(veDatabase ? 1 : 0);
  r.append(2, '\0');
  return r;
}

// The run of blanks and the NUL that end a block.
void closeBlock(std::string& r, std::size_t blanks) {
  r.append(blanks, ' ');
  r += '\0';
}

// Request bytes [at, at + length), those past the end of the request left out.
std::string_view bytesAt(std::string_view request, std::size_t at, std::size_t length) {
  // substr throws when the start lies past the end, hence this test; a length past the end it cuts
  // by itself, so npos will do.
  if (at >= request.size()) return {};
  return request.substr(at, length);
}

std::string_view untilNul(std::string_view bytes) { return bytes.substr(0, bytes.find('\0')); }

// A callsign or zip key: the bytes before the first blank or NUL, upper case.
std::optional<std::string> keyAt(std::string_view request, std::size_t at, std::size_t length) {
  std::string_view key = bytesAt(request, at, length);
  // The explicit length 2 keeps the NUL in the search set; as a plain C string the set would hold
  // the blank alone.
  key = key.substr(0, key.find_first_of(std::string_view(" \0", 2)));
  if (key.empty()) return std::nullopt;
  return ascii::upper(key);
}

bool veSelected(std::string_view request) {
  return request.size() > req::kSelector && request[req::kSelector] == 1;
}

std::optional<int32_t> numberOf(std::string_view request) {
  // This covers the option of function 5 and the selector of function 7 too, since both lie before
  // the number.
  if (request.size() < req::kNumberEnd) return std::nullopt;
  return le::getI32(request, req::kNumber);
}

// Writes what fits of `bytes` at `at`.
void put(std::string& reply, std::size_t at, std::string_view bytes) {
  if (at >= reply.size()) return;
  // Takes out as many bytes as it puts in, so the buffer never changes size: for 4 bytes at offset
  // 8 of a 10-byte reply both counts are 2.
  reply.replace(at, std::min(bytes.size(), reply.size() - at), bytes.substr(0, reply.size() - at));
}

// The length 1 is needed: a view of the bare literal would be empty and leave the old status in
// place.
void putStatus(std::string& reply) { put(reply, kStatus, std::string_view("\0", 1)); }

void putCallsign(std::string& reply, std::size_t at, std::string_view callsign) {
  std::string padded(callsign);
  // Pads a short callsign and cuts a long one, so no old bytes of the field show behind a short
  // call.
  padded.resize(rec::kCallsignLen, ' ');
  putStatus(reply);
  put(reply, at, padded);
}

std::string callAt(std::string_view reply, std::size_t at) {
  if (reply.empty() || reply[kStatus] != '\0' || reply.size() <= at) return {};
  return std::string(ascii::trimBlanks(reply.substr(at, rec::kCallsignLen)));
}

}  // namespace

MuxRegisters installCheckRegisters(uint16_t base) {
  MuxRegisters regs;
  regs.ax = base;
  return regs;
}

bool installCheckPassed(uint16_t ax) { return (ax & 0xFF) == 0x01 && (ax >> 8) != 0; }

MuxRegisters callRegisters(uint16_t base) {
  MuxRegisters regs;
  regs.ax = static_cast<uint16_t>(base + 1);
  regs.ds = kRequestSegment;
  regs.si = 0;
  regs.es = kReplySegment;
  regs.di = 0;
  return regs;
}

CallKind callKind(const MuxRegisters& regs, uint8_t number) {
  const auto base = static_cast<uint16_t>(number << 8);
  if (regs.ax == base) return CallKind::kInstallCheck;
  if (regs.ax == (base | 0x01)) return CallKind::kDatabaseCall;
  return CallKind::kNotOurs;
}

// Setting one bit yields 01h only when the low byte was 00h, so callKind must first have found an
// install check.
void answerInstallCheck(MuxRegisters& regs) { regs.ax = static_cast<uint16_t>(regs.ax | 0x01); }

std::string startRequest() { return functionByte(kFnStart); }
std::string descriptionRequest() { return functionByte(kFnDescription); }
std::string featuresRequest() { return functionByte(kFnFeatures); }

std::string lookupCallRequest(std::string_view callsign) {
  std::string r = functionByte(kFnLookupCall);
  r.append(4, '\0');
  r += static_cast<char>(req::kLookupOptionValue);
  r.append(callsign);
  closeBlock(r, req::kRecordTail);
  return r;
}

std::string readByNumberRequest(int32_t number, int16_t option) {
  std::string r = functionByte(kFnReadByNumber);
  r.append(3, '\0');
  le::putU16(r, static_cast<uint16_t>(option));
  le::putU32(r, static_cast<uint32_t>(number));
  closeBlock(r, req::kRecordTail);
  return r;
}

// The key must come padded to its 35 bytes, because readNamePositionRequest cuts the three names
// at fixed offsets and a shorter key would let the closing blanks into them. The server raises the
// letters again.
std::string namePositionRequest(std::string_view key, bool veDatabase) {
  std::string r = selectorHead(kFnNamePosition, veDatabase);
  r += ascii::lower(key);
  closeBlock(r, req::kRecordTail);
  return r;
}

std::string readByPositionRequest(int32_t position, bool veDatabase) {
  std::string r = selectorHead(kFnReadByPosition, veDatabase);
  le::putU32(r, static_cast<uint32_t>(position));
  closeBlock(r, req::kRecordTail);
  return r;
}

std::string countyRequest(std::string_view zip) {
  std::string r = functionByte(kFnCounty);
  r.append(3, '\0');
  r.append(zip.substr(0, req::kZipLen));
  r.append(4, '\0');
  closeBlock(r, req::kShortTail);
  return r;
}

std::string callsignKey(std::string_view callsign) {
  std::string key(callsign);
  // "W1AW" becomes W1AW and two NULs. A single character gives only five bytes, which makes the
  // whole request one byte shorter.
  key.append(4, '\0');
  return key.substr(0, req::kCallKeyLen);
}

std::string newCallRequest(std::string_view callsign) {
  std::string r = functionByte(kFnNewCall);
  r.append(3, '\0');
  r += callsignKey(callsign);
  r += '\0';
  closeBlock(r, req::kShortTail);
  return r;
}

std::string oldCallRequest(std::string_view callsign) {
  std::string r = functionByte(kFnOldCall);
  r.append(3, '\0');
  // These two characters fill bytes 4 and 5, so the key starts at byte 6, not at 4 as in
  // newCallRequest.
  r += "10";
  r += callsignKey(callsign);
  r += '\0';
  closeBlock(r, req::kShortTail);
  return r;
}

std::string zipIndexBytesRequest(std::string_view file, uint32_t offset, uint32_t length) {
  std::string r = functionByte(kFnZipIndexBytes);
  std::string name(file.substr(0, req::kZipFileLen));
  // Padding keeps the offset and the length at fixed places: 1 + 2 + 1 + 4 + 4 = 12 bytes.
  name.resize(req::kZipFileLen, '\0');
  r += name;
  r += '\0';
  le::putU32(r, offset);
  le::putU32(r, length);
  return r;
}

std::optional<uint8_t> requestFunction(std::string_view request) {
  if (request.empty()) return std::nullopt;
  return static_cast<uint8_t>(request[req::kFunction]);
}

std::optional<std::string> readLookupCallRequest(std::string_view request) {
  // The search has no length limit, so a callsign that is too long is seen and refused whole;
  // functions 23 and 24 take its first six characters instead.
  std::optional<std::string> call = keyAt(request, req::kLookupCallsign, std::string_view::npos);
  if (call && call->size() > rec::kCallsignLen) return std::nullopt;
  return call;
}

std::optional<RecordByNumber> readReadByNumberRequest(std::string_view request) {
  std::optional<int32_t> number = numberOf(request);
  if (!number) return std::nullopt;
  return RecordByNumber{*number, le::getI16(request, req::kRecordOption)};
}

NamePositionKey readNamePositionRequest(std::string_view request) {
  std::string key(bytesAt(request, req::kNameKey, req::kNameKeySize));
  // Full size lets the substr calls below work on a request of any length. A blank does not end a
  // part, so a name of two words stays whole.
  key.resize(req::kNameKeySize, '\0');
  std::string_view k = key;
  NamePositionKey out;
  out.veDatabase = veSelected(request);
  out.last = ascii::upper(untilNul(k.substr(0, req::kNameKeyLast)));
  out.first = ascii::upper(untilNul(k.substr(req::kNameKeyLast, req::kNameKeyFirst)));
  out.middle = ascii::upper(untilNul(k.substr(req::kNameKeyLast + req::kNameKeyFirst, req::kNameKeyMiddle)));
  return out;
}

std::optional<PositionInOrder> readReadByPositionRequest(std::string_view request) {
  std::optional<int32_t> position = numberOf(request);
  if (!position) return std::nullopt;
  return PositionInOrder{veSelected(request), *position};
}

std::optional<std::string> readCountyRequest(std::string_view request) {
  return keyAt(request, req::kZip, req::kZipLen);
}

std::optional<std::string> readNewCallRequest(std::string_view request) {
  return keyAt(request, req::kNewCallKey, req::kCallKeyLen);
}

std::optional<std::string> readOldCallRequest(std::string_view request) {
  return keyAt(request, req::kOldCallKey, req::kCallKeyLen);
}

std::optional<ZipIndexBytesWanted> readZipIndexBytesRequest(std::string_view request) {
  if (request.size() < req::kZipBytesRequest) return std::nullopt;
  ZipIndexBytesWanted wanted;
  char tens = request[req::kZipFile], ones = request[req::kZipFile + 1];
  // "07" gives 7. "7" arrives with a NUL as its second byte and gives no file number, yet its
  // offset and length are still read.
  if (ascii::isDigit(tens) && ascii::isDigit(ones)) wanted.file = (tens - '0') * 10 + (ones - '0');
  wanted.offset = le::getU32(request, req::kZipOffset);
  wanted.length = le::getU32(request, req::kZipLength);
  return wanted;
}

void writeStatusReply(std::string& reply) { putStatus(reply); }

void writeDescriptionReply(std::string& reply, std::string_view edition) {
  putStatus(reply);
  put(reply, kShortResult, edition);
}

void writeFeaturesReply(std::string& reply, uint8_t bits) {
  putStatus(reply);
  put(reply, kShortResult, std::string(1, static_cast<char>(bits)));
}

void writeRecordReply(std::string& reply, std::string_view callRecord) {
  putStatus(reply);
  put(reply, kRecordBase, callRecord);
}

void writeNamePositionReply(std::string& reply, int32_t position) {
  std::string bytes;
  le::putU32(bytes, static_cast<uint32_t>(position));
  putStatus(reply);
  put(reply, kRecordNumber, bytes);
}

void writeCountyReply(std::string& reply, std::string_view county) {
  std::string name(county);
  // In a buffer filled with blanks this NUL is the last byte that is not one, which is how
  // readCountyReply finds the end of the name.
  name += '\0';
  putStatus(reply);
  put(reply, kShortResult, name);
}

void writeNewCallReply(std::string& reply, std::string_view callsign) {
  putCallsign(reply, kShortResult, callsign);
}

void writeOldCallReply(std::string& reply, std::string_view callsign) { putCallsign(reply, kOldCall, callsign); }

void writeZipIndexBytesReply(std::string& reply, std::string_view bytes) {
  // Returning before the status is written makes a buffer too small for the count look unanswered.
  if (reply.size() < kZipBytes) return;
  // Cut first and counted after, so the count matches what the reply holds: 8 bytes for a 12-byte
  // reply become 4, with a count of 4.
  bytes = bytes.substr(0, reply.size() - kZipBytes);
  std::string count;
  le::putU32(count, static_cast<uint32_t>(bytes.size()));
  putStatus(reply);
  put(reply, kZipByteCount, count);
  put(reply, kZipBytes, bytes);
}

void writeNoSuchFileReply(std::string& reply) {
  put(reply, kStatus, std::string(1, static_cast<char>(kNoSuchFile)));
}

std::string readDescriptionReply(std::string_view reply) {
  if (reply.size() <= kShortResult) return {};
  return std::string(reply.substr(kShortResult, kEditionLength));
}

uint8_t readFeaturesReply(std::string_view reply) {
  return reply.size() > kShortResult ? static_cast<uint8_t>(reply[kShortResult]) : 0x20;
}

std::optional<int32_t> readNamePositionReply(std::string_view reply) {
  if (reply.size() < kRecordNumber + 4) return std::nullopt;
  return le::getI32(reply, kRecordNumber);
}

std::optional<std::string> readCountyReply(std::string_view reply) {
  if (reply.empty() || reply[kStatus] != '\0') return std::nullopt;
  std::size_t end = reply.find_last_not_of(' ');
  if (end == std::string_view::npos || end < kShortResult) return std::string();
  std::string county(reply.substr(kShortResult, end + 1 - kShortResult));
  // ADAMS and its NUL at bytes 4 to 9 give "ADAMS ". The string has at least one byte, because end
  // is not before kShortResult.
  county.back() = ' ';
  return county;
}

std::string readNewCallReply(std::string_view reply) { return callAt(reply, kShortResult); }

ZipIndexBytes readZipIndexBytesReply(std::string_view reply) {
  ZipIndexBytes out;
  if (reply.empty()) return out;
  if (reply[kStatus] == static_cast<char>(kNoSuchFile)) {
    out.answer = ZipIndexBytes::Answer::kNoSuchFile;
  } else if (reply[kStatus] == '\0' && reply.size() >= kZipBytes) {
    out.answer = ZipIndexBytes::Answer::kBytes;
    // substr clips a count that is too large, and the size test above keeps its start within the
    // reply.
    out.bytes = reply.substr(kZipBytes, le::getU32(reply, kZipByteCount));
  }
  return out;
}
std::string readOldCallReply(std::string_view reply) { return callAt(reply, kOldCall); }

}  // namespace zelvano::sam
