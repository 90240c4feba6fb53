/*
 * Writes the front end's own share of the reply file, whose name comes from the parsed request.
 * The help and about texts open it for output and so start it afresh, while finishReply appends to
 * an answer already written there. The banner closes both the about text and a finished answer.
 */
#include "front/reply_file.h"

#include "front/build_texts.h"
#include "samapi/sam_api.h"

namespace zelvano {

std::string bannerLine() { return std::string("Zelvano V2.13C, Real time server ") + ZELVANO_BANNER_CREDIT; }

std::vector<std::string> aboutLines(const Run& run) {
  return {"Your sysop  has provided this Real Time REQQTH server for your",
          "enjoyment and use, please direct any suggestions to him or her",
          "Or contact:",
          ZELVANO_CONTACT_WINTER,
          ZELVANO_CONTACT_SUMMER,
          ZELVANO_AUTHOR_LINE,
          "Provided at no cost to the Amateur Radio Community",
          ZELVANO_ORGANISATION_LINE,
          ZELVANO_HOST_LINE,
          "",
          "For operating instructions use the command QTH H or QTH ?",
          informationSourceLine(run),
          run.bannerLine};
}

void writeHelpReply(Run& run) {
  Platform& p = run.platform;
  // Closing everything first frees the reply file if another slot still has it open.
  p.closeAll();
  p.openOutput(kHelpSlot, run.request.replyFileName);
  p.writeLine(kHelpSlot, "*** What?");
  p.writeLine(kHelpSlot, "QTH ? for help");
}

void writeAboutText(Run& run) {
  Platform& p = run.platform;
  p.openOutput(kReplySlot, run.request.replyFileName);
  for (const std::string& line : aboutLines(run)) p.writeLine(kReplySlot, line);
  p.closeAll();
}

void finishReply(Run& run) {
  Platform& p = run.platform;
  p.close(kReplySlot);
  // Set before the open, here and for the trailer below, so that after a failed open the run
  // already names the file concerned.
  run.lastFileOpened = run.request.replyFileName;
  p.openAppend(kReplySlot, run.request.replyFileName);
  p.close(kTrailerSlot);
  std::string trailer = run.setup.samDataPath + "ZELVANO.TRL";
  run.lastFileOpened = trailer;
  // A missing trailer is created empty; one that is there is only read, so a trailer the
  // run may read but not write serves as well.
  if (!p.fileExists(trailer)) {
    p.openAppend(kTrailerSlot, trailer);
    p.close(kTrailerSlot);
  }
  // Copies the trailer line by line behind the answer: a trailer of two lines puts the banner
  // third after it, and an empty one puts the banner directly after the answer.
  p.openInput(kTrailerSlot, trailer);
  while (!p.atEnd(kTrailerSlot)) p.writeLine(kReplySlot, p.readLine(kTrailerSlot));
  p.writeLine(kReplySlot, run.bannerLine);
  p.close(kReplySlot);
  p.close(kInfoSlot);
  p.close(kTrailerSlot);
  p.closeAll();
}

}  // namespace zelvano
