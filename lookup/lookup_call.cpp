/*
 * Answers a callsign request or the information request by writing the body of the reply file. A
 * callsign is asked of the database in a loop that swaps in the new callsign after a miss, and the
 * loop ends in a record report or the not-found text. openOutput has to come before writeReply,
 * because it starts the file afresh and writeReply then appends to it.
 */
#include "lookup/lookup_call.h"

#include "lookup/call_changes.h"
#include "lookup/record_report.h"
#include "protocol/ascii.h"
#include "protocol/sam_calls.h"
#include "protocol/sam_layout.h"
#include "samapi/sam_api.h"
#include "wpages/home_bbs.h"

namespace zelvano {

namespace {

// A chain of call changes longer than this is taken for a loop.
constexpr int kMaxCallChanges = 8;

std::string sourceLine(const Run& run, std::string_view verb) {
  return "Information source" + std::string(verb) + databaseEdition(run) + " SAM CallSign database";
}

// Appends text (with one line break after it), the source line and an empty line to the
// reply file.
void writeReply(Run& run, std::string_view text, std::string_view verb) {
  Platform& p = run.platform;
  p.close(kReplySlot);
  run.lastFileOpened = run.request.replyFileName;
  p.openAppend(kReplySlot, run.request.replyFileName);
  p.writeLine(kReplySlot, text);
  p.writeLine(kReplySlot, sourceLine(run, verb));
  p.writeLine(kReplySlot, "");
  p.close(kInfoSlot);
}

std::string answerCallsign(Run& run, std::string& callsign) {
  for (int changes = 0;; ++changes) {
    // Both copies are needed: the search and the text fields use the upper-cased one, the binary
    // fields would be altered by upper-casing.
    const std::string received =
        samCall(run, sam::lookupCallRequest(callsign), std::string(sam::kRecordReply, ' '));
    const std::string reply = ascii::upper(received);
    callsign = ascii::upper(callsign);
    // find would match an empty callsign at position 0 of whatever came back, so an empty one
    // counts as not found.
    if (!callsign.empty() && reply.find(callsign) != std::string::npos)
      return reportRecord(run, callsign, reply, received).report;
    // The limit is tested after the lookup, so the callsign reached by the eighth change is still
    // asked for: at most nine record requests and eight change requests.
    if (!run.features.hasCallChanges || changes == kMaxCallChanges) break;
    std::string newCall = findNewCall(run, callsign);
    if (newCall.empty()) break;
    callsign = newCall;
  }
  std::string text = "Call     = " + callsign + " Not in the SAM CallSign database at this time ";
  text += kCrlf;
  if (run.setup.whitePagesEnabled) text += lookupHomeBbs(run, callsign, "NO");
  return text;
}

void answerInformation(Run& run) {
  Platform& p = run.platform;
  p.openOutput(kReplySlot, run.request.replyFileName);
  const std::string path = run.setup.samDataPath + "ZELVANO.REP";
  // Set before the file is tested, so that it names the missing file on that path; writeReply
  // replaces it with the reply file's name.
  run.lastFileOpened = path;
  if (p.fileExists(path)) {
    p.close(kInfoSlot);
    p.openInput(kInfoSlot, path);
    std::string text;
    while (!p.atEnd(kInfoSlot)) {
      text += p.readLine(kInfoSlot);
      text += kCrlf;
    }
    p.close(kInfoSlot);
    writeReply(run, text, " will be the ");
    return;
  }
  p.close(kInfoSlot);
  p.close(kReplySlot);
  p.openAppend(kReplySlot, run.request.replyFileName);
  p.writeLine(kReplySlot, "File not available");
  p.writeLine(kReplySlot, "The Information file has not been provided by the sysop at this time");
  p.writeLine(kReplySlot, sourceLine(run, " will be the "));
  p.writeLine(kReplySlot, "");
  p.close(kInfoSlot);
}

}  // namespace

void lookupCall(Run& run, std::string& callsign, std::string_view mode) {
  if (mode == "?") {
    answerInformation(run);
    return;
  }
  // Must be set before the lookup, since reportRecord picks the record layout by it.
  run.requestPrefix = !callsign.empty() && callsign[0] == 'V' ? "VE" : "";
  run.platform.openOutput(kReplySlot, run.request.replyFileName);
  const std::string text = answerCallsign(run, callsign);
  writeReply(run, text, " is the ");
}

}  // namespace zelvano
