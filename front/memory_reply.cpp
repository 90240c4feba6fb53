/*
 * Runs a request through the same runRequest path as a host's, but with the reply file held by the
 * platform in memory, then hands back its bytes together with any failure number.
 */
#include "front/memory_reply.h"

#include "front/dispatcher.h"
#include "front/request_line.h"
#include "protocol/ascii.h"

namespace zelvano {

std::string_view requestWordsOf(std::string_view userLine) {
  std::string_view words = ascii::trimBlanks(userLine);
  // The length or blank test keeps longer words whole: "qth k1aa" becomes "k1aa", while "QTHX"
  // stays as it is.
  if (words.size() >= 3 && ascii::upper(words.substr(0, 3)) == "QTH" && (words.size() == 3 || words[3] == ' '))
    words = ascii::trimLeadingBlanks(words.substr(3));
  return words;
}

MemoryReply answerInMemory(Platform& platform, std::string_view base, std::string_view words, bool writeNothing) {
  const std::string replyFile = replyFileNameFor(base);
  platform.resetChannel();
  platform.keepInMemory(replyFile, writeNothing);
  MemoryReply answer;
  answer.failure = runRequest(platform, "@" + std::string(base) + " *" + std::string(words), writeNothing);
  answer.reply = platform.memoryFile(replyFile);
  platform.dropMemoryFiles();
  return answer;
}

std::string withLineEnds(std::string_view reply, std::string_view lineEnd) {
  std::string text;
  text.reserve(reply.size());
  for (std::size_t at = 0; at < reply.size();) {
    // Only the CR LF pair matches, so a lone CR or LF is copied unchanged, and text after the last
    // pair gets no line end.
    std::size_t end = reply.find("\r\n", at);
    if (end == std::string_view::npos) {
      text.append(reply.substr(at));
      break;
    }
    text.append(reply.substr(at, end - at)).append(lineEnd);
    at = end + 2;
  }
  return text;
}

}  // namespace zelvano
