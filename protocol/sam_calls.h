#pragma once
// The calls of the database interface at both ends. For every function zelvano calls:
// a builder of the request block (client) and its reader (server), a writer of the
// reply (server) and its reader (client). The CallRecord of functions 4, 5 and 7 is
// read with protocol/call_record.h. Byte layouts: protocol/sam_layout.h.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/mux_frame.h"

namespace zelvano::sam {

// --- registers ---

// The install check for multiplex base `base` (the number in the high byte): AX = base,
// no blocks.
MuxRegisters installCheckRegisters(uint16_t base);
// True when the answered AX means installed: low byte 01h, high byte not zero.
bool installCheckPassed(uint16_t ax);
// A database call: AX = base + 1 (16-bit wrap), DS:SI the request, ES:DI the reply.
MuxRegisters callRegisters(uint16_t base);

// What a call asks of the interface with multiplex number `number`: AX = number, 00h is
// the install check, number, 01h a database call, anything else is not for it.
enum class CallKind { kNotOurs, kInstallCheck, kDatabaseCall };
CallKind callKind(const MuxRegisters& regs, uint8_t number);
// The answer to the install check: AX = number, 01h.
void answerInstallCheck(MuxRegisters& regs);

// --- request blocks, built by the client ---

std::string startRequest();        // 2: the byte 02h
std::string descriptionRequest();  // 3: 03h
std::string featuresRequest();     // 22: 16h
// 4: 04h, 4 NULs, 3Fh, the callsign as given, 500 blanks, NUL.
std::string lookupCallRequest(std::string_view callsign);
// 5: 05h, 3 NULs, the option (i16), the record number (i32), 500 blanks, NUL; 511 bytes.
std::string readByNumberRequest(int32_t number, int16_t option);
// 6: 06h, 2 NULs, the database selector (01h VE), 2 NULs, the name key lower-cased (A to
// Z only), 500 blanks, NUL; 542 bytes for a 35-byte key.
std::string namePositionRequest(std::string_view key, bool veDatabase);
// 7: 07h, 2 NULs, the selector, 2 NULs, the position (i32), 500 blanks, NUL; 511 bytes.
std::string readByPositionRequest(int32_t position, bool veDatabase);
// 21: 15h, 3 NULs, the first five characters of the zip, 3 NULs, NUL, 50 blanks, NUL.
std::string countyRequest(std::string_view zip);
// The callsign followed by 4 NULs, cut to its first 6 bytes.
std::string callsignKey(std::string_view callsign);
// 23: 17h, 3 NULs, the callsign key, NUL, 50 blanks, NUL.
std::string newCallRequest(std::string_view callsign);
// 24: 18h, 3 NULs, "10", the callsign key, NUL, 50 blanks, NUL.
std::string oldCallRequest(std::string_view callsign);
// F6h: F6h, the first two characters of `file` ("12" for ZI.12; NUL-padded), NUL, the
// offset and the length (u32 each); 12 bytes.
std::string zipIndexBytesRequest(std::string_view file, uint32_t offset, uint32_t length);

// --- request blocks, read by the server ---
// A key ends at its first blank or NUL and comes back upper case (a to z only): the
// database ignores letter case. Nothing when the request is too short to hold what the
// function needs or the key is empty.

// Request byte 0; nothing for an empty request.
std::optional<uint8_t> requestFunction(std::string_view request);
// 4: the callsign from byte 6; nothing also when it is longer than a callsign can be.
std::optional<std::string> readLookupCallRequest(std::string_view request);
struct RecordByNumber {
  int32_t number = 0;
  int16_t option = 0;
};
std::optional<RecordByNumber> readReadByNumberRequest(std::string_view request);  // 5
// 6: the key parts up to their first NUL; parts past the end of the request read as NULs.
struct NamePositionKey {
  bool veDatabase = false;
  std::string last, first, middle;
};
NamePositionKey readNamePositionRequest(std::string_view request);
struct PositionInOrder {
  bool veDatabase = false;
  int32_t position = 0;
};
std::optional<PositionInOrder> readReadByPositionRequest(std::string_view request);  // 7
std::optional<std::string> readCountyRequest(std::string_view request);              // 21: the zip
std::optional<std::string> readNewCallRequest(std::string_view request);             // 23: the old callsign
std::optional<std::string> readOldCallRequest(std::string_view request);             // 24: the new callsign
// F6h: the file's number (nothing unless its two characters are digits), the offset and
// the length; nothing at all for a request shorter than 12 bytes.
struct ZipIndexBytesWanted {
  std::optional<int> file;
  uint32_t offset = 0, length = 0;
};
std::optional<ZipIndexBytesWanted> readZipIndexBytesRequest(std::string_view request);

// --- replies, written by the server ---
// Each writes status 0 and its answer into the reply buffer as the caller prepared it;
// every other byte stays, and what does not fit the buffer is left out.

void writeStatusReply(std::string& reply);                                 // 2
void writeDescriptionReply(std::string& reply, std::string_view edition);  // 3: from byte 4
void writeFeaturesReply(std::string& reply, uint8_t bits);                 // 22: byte 4
void writeRecordReply(std::string& reply, std::string_view callRecord);    // 4, 5, 7: from 40
void writeNamePositionReply(std::string& reply, int32_t position);         // 6: bytes 8-11
void writeCountyReply(std::string& reply, std::string_view county);        // 21: from 4, a NUL after
void writeNewCallReply(std::string& reply, std::string_view callsign);     // 23: 4-9, blank-padded
void writeOldCallReply(std::string& reply, std::string_view callsign);     // 24: 8-13, blank-padded
// F6h: the count at 4, the bytes from 8; what does not fit is left out of both.
void writeZipIndexBytesReply(std::string& reply, std::string_view bytes);
// F6h for a file the build lacks: status kNoSuchFile, nothing else.
void writeNoSuchFileReply(std::string& reply);

// --- replies, read by the client ---

// 3: the edition, the 9 bytes from byte 4 (what the reply holds of them).
std::string readDescriptionReply(std::string_view reply);
// 22: byte 4; a blank (20h), as an unanswered reply holds, when the reply is shorter.
uint8_t readFeaturesReply(std::string_view reply);
// 6: bytes 8-11, signed; nothing when the reply is shorter than 12 bytes.
std::optional<int32_t> readNamePositionReply(std::string_view reply);
// 21: nothing unless the status is 0. Else the bytes from 4 to the last one that is not a
// blank, that last one (the NUL that ends the name) read as a blank; empty when no byte
// from 4 on is left.
std::optional<std::string> readCountyReply(std::string_view reply);
// 23 and 24: the six callsign bytes with blanks removed at both ends; empty unless the
// status is 0.
std::string readNewCallReply(std::string_view reply);
std::string readOldCallReply(std::string_view reply);
// F6h: the bytes (a count past the reply's end reads as what it holds), a file the build
// lacks, or no answer (the reply as prepared: a server that does not know the function).
struct ZipIndexBytes {
  enum class Answer { kNotAnswered, kNoSuchFile, kBytes } answer = Answer::kNotAnswered;
  std::string bytes;
};
ZipIndexBytes readZipIndexBytesReply(std::string_view reply);

}  // namespace zelvano::sam
