// The command tail from the host BBS: normalised, scanned into the request line, and
// given to the dispatcher's rules.

#include "front/dispatcher.h"
#include "front/request_line.h"
#include "fuzz/fuzz_support.h"

using zelvano::fuzz::require;

// The whole input is the tail, so an empty one is valid and the checks on characters must allow
// for empty strings.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string_view tail = zelvano::fuzz::bytesOf(data, size);
  std::string line = zelvano::normalizeCommandTail(tail);
  require(line.empty() || line[0] != ' ', "the command line starts with a blank");
  require(line.find_first_of("abcdefghijklmnopqrstuvwxyz") == std::string::npos,
          "a lower-case letter in the command line");

  zelvano::RequestLine r = zelvano::parseRequestLine(line);
  require(r.commandLine == line, "the request line holds another command line");
  // The suffix alone is four bytes, so ".OUT" fails and "A.OUT" is the shortest name that passes.
  require(r.replyFileName.ends_with(".OUT") && r.replyFileName.size() > 4, "a reply file name without a base");
  require(r.replyBase.find('@') == std::string::npos, "an @ in the reply base");
  std::size_t blank = r.replyBase.find(' ');
  // One blank may stand only at the very end: "AB " passes (2 + 1 == 3), "A B" fails (1 + 1 != 3).
  require(blank == std::string::npos || blank + 1 == r.replyBase.size(), "a blank inside the reply base");
  require(r.word1.find('*') == std::string::npos, "a * in word 1");
  require(r.word1.empty() || r.word1.back() != ' ', "word 1 ends in a blank");
  // The cast keeps bytes from 0x80 up above 0x20; as signed chars they would be negative and fail.
  for (const std::string* word : {&r.word2, &r.word3, &r.word4})
    for (char c : *word) require(static_cast<unsigned char>(c) > 0x20, "a blank or control byte in words 2 to 4");
  require(!r.word3.empty() ? !r.word2.empty() : true, "word 3 without word 2");
  require(!r.word4.empty() ? !r.word3.empty() : true, "word 4 without word 3");
  // The choice itself is not checked; the call must only return.
  zelvano::chooseAnswer(r);
  return 0;
}
