#include "zipsearch/zip_search.h"

#include <cmath>

#include "lookup/record_report.h"
#include "protocol/ascii.h"
#include "protocol/call_record.h"
#include "protocol/little_endian.h"
#include "protocol/run_errors.h"
#include "protocol/sam_calls.h"
#include "protocol/sam_layout.h"
#include "samapi/sam_api.h"

namespace zelvano {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAsciiAlnum(char c) { return isDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

std::optional<std::string> zipIndexFileName(std::string_view samDataPath, std::string_view zipWord) {
  std::string_view head = zipWord.substr(0, 2);
  for (char c : head)
    if (!isAsciiAlnum(c)) return std::nullopt;
  std::string name(samDataPath);
  name += sam::kZipIndexPrefix;
  name += head;
  return name;
}

std::optional<int16_t> zipSuffixValue(std::string_view text) {
  double value = std::nearbyint(ascii::leadingNumber(text));  // halves to even
  if (!(value >= -32768.0 && value <= 32767.0)) return std::nullopt;
  return static_cast<int16_t>(value);
}

std::optional<std::string> zipKey(std::string_view zipWord) {
  std::string_view tail = zipWord.size() > 3 ? zipWord.substr(zipWord.size() - 3) : zipWord;
  std::optional<int16_t> suffix = zipSuffixValue(tail);
  if (!suffix) return std::nullopt;
  // The bytes of an entry before its record number: the marker and the suffix.
  std::string key(sam::kZipRecordNumber, sam::kZipMarker);
  le::setU16(key, sam::kZipSuffix, static_cast<uint16_t>(*suffix));
  return key;
}

void scanZipPiece(std::string_view piece, std::string_view key, const std::function<void(int32_t)>& take) {
  if (key.empty()) return;
  for (std::size_t hit = piece.find(key); hit != std::string_view::npos; hit = piece.find(key, hit + 1)) {
    std::size_t at = hit + key.size();
    if (at + 4 > piece.size()) throw RunError{run_error::kIllegalFunctionCall};
    take(le::getI32(piece, at));
  }
}

ZipReply::ZipReply(std::string_view zipWord, std::size_t sizeLimit)
    : sizeLimit_(sizeLimit),
      condensed_(std::string(kCondensedHeader) + std::string(kCrlf) + std::string(kCrlf)),
      callList_(std::string(kCallListHeader) + std::string(zipWord) + std::string(kCrlf) + std::string(kCrlf)) {}

bool ZipReply::takes(const std::string& text, bool overflowed) const {
  return !overflowed && text.size() <= sizeLimit_;
}

bool ZipReply::wantsReport() const {
  return takes(full_, fullOverflowed_) || takes(condensed_, condensedOverflowed_);
}

void ZipReply::addMatch(std::string_view callsign, std::string_view report, std::string_view summaryLine) {
  ++matchCount_;
  // Tested before the append: a text may end one record beyond the limit, and once
  // dropped it stays empty.
  if (takes(full_, fullOverflowed_)) {
    full_ += kCrlf;
    full_ += report;
  } else {
    fullOverflowed_ = true;
    full_.clear();
    full_.shrink_to_fit();
  }
  if (takes(condensed_, condensedOverflowed_)) {
    condensed_ += summaryLine;
  } else {
    condensedOverflowed_ = true;
    condensed_.clear();
    condensed_.shrink_to_fit();
  }
  if (++callsOnLine_ == kCallsPerLine) {
    callList_ += kCrlf;
    callsOnLine_ = 0;
  }
  callList_ += callsign;
  callList_ += ' ';
}

std::string ZipReply::text() const {
  if (matchCount_ == 0) return std::string(kNoMatchText);
  if (!full_.empty()) return full_;
  if (condensed_.size() > kCondensedMinimum) return condensed_;
  return callList_;
}

namespace {

// Fetches the record one index hit names and adds it when it carries zipWord.
void takeHit(Run& run, ZipReply& reply, std::string_view zipWord, int32_t recordNumber) {
  int16_t option = reply.condensedOverflowed() ? kRecordOptionBare : kRecordOptionFull;
  std::string raw =
      samCall(run, sam::readByNumberRequest(recordNumber, option), std::string(sam::kRecordReply, ' '));
  std::string upper = ascii::upper(raw);
  CallRecordText text = readRecordText(upper);
  if (!reply.wantsReport()) {
    // Only the callsign list still grows: the report would be thrown away, so the zip
    // is read the way the report reads it, without the report's lookups.
    std::string_view zip = run.requestPrefix == "VE" ? text.postalCode : text.zipCode;
    if (!zipWord.empty() && ascii::trimTrailingBlanks(zip) == zipWord) reply.addMatch(text.callsign, {}, {});
    return;
  }
  RecordReport report = reportRecord(run, text.callsign, upper, raw);
  // An empty zip word never matches: a reply without a record has an empty zip too.
  if (zipWord.empty() || ascii::trimTrailingBlanks(report.zip) != zipWord) return;
  reply.addMatch(text.callsign, report.report, report.summaryLine);
}

// The pieces of one zip index file, in order. The server reads them out of the build the
// run's connection is served from (function F6h), whose records the hits name; only when
// it does not know that function does the file in the data folder (open in `slot`, when
// it exists) give them. Past the last piece, a shorter one, there are none.
class IndexPieces {
 public:
  IndexPieces(Run& run, std::string_view file, int slot, bool inFolder)
      : run_(run), file_(file), slot_(slot), from_(kAsk), inFolder_(inFolder) {}

  std::optional<std::string> next() {
    std::string piece;
    if (from_ == kEnd) return std::nullopt;
    if (from_ != kFolder) {
      std::string reply(sam::kZipBytes + sam::kZipPiece, ' ');
      sam::ZipIndexBytes read = sam::readZipIndexBytesReply(
          samCall(run_, sam::zipIndexBytesRequest(file_, offset_, static_cast<uint32_t>(sam::kZipPiece)),
                  std::move(reply)));
      using Answer = sam::ZipIndexBytes::Answer;
      // A build that lacks the file reads as empty; so does the rest of one whose server
      // stopped answering, as the records it names go unanswered too.
      if (read.answer == Answer::kNoSuchFile || (read.answer == Answer::kNotAnswered && from_ == kServer)) {
        from_ = kEnd;
        return std::nullopt;
      }
      if (read.answer == Answer::kBytes) {
        from_ = kServer;
        piece = std::move(read.bytes);
        offset_ += static_cast<uint32_t>(piece.size());
      } else {
        from_ = kFolder;  // a server that does not know the function
      }
    }
    if (from_ == kFolder) {
      if (!inFolder_) return std::nullopt;
      piece = run_.platform.readBytes(slot_, sam::kZipPiece);
    }
    if (piece.size() < sam::kZipPiece) from_ = kEnd;
    return piece;
  }

 private:
  Run& run_;
  std::string file_;
  int slot_;
  enum { kAsk, kServer, kFolder, kEnd } from_;
  bool inFolder_;
  uint32_t offset_ = 0;
};

}  // namespace

void searchZip(Run& run, std::string_view zipWord) {
  run.sizeLimit = kZipSizeLimit;
  ZipReply reply(zipWord, run.sizeLimit);

  // A zip word whose first characters could name another path opens nothing.
  if (std::optional<std::string> name = zipIndexFileName(run.setup.samDataPath, zipWord)) {
    run.lastFileOpened = *name;
    int slot = run.platform.freeSlot();
    bool exists = run.platform.openBinary(slot, *name);
    std::optional<std::string> key = zipKey(zipWord);
    if (key) {
      IndexPieces pieces(run, zipWord.substr(0, 2), slot, exists);
      while (std::optional<std::string> piece = pieces.next())
        scanZipPiece(*piece, *key, [&](int32_t recordNumber) { takeHit(run, reply, zipWord, recordNumber); });
    }
    run.platform.close(slot);
  }

  run.lastFileOpened = run.request.replyFileName;
  run.platform.openAppend(kReplySlot, run.request.replyFileName);
  run.platform.writeLine(kReplySlot, reply.text());
  if (reply.matchCount() > 0) run.platform.writeLine(kReplySlot, informationSourceLine(run));
  run.platform.close(kReplySlot);
}

}  // namespace zelvano
