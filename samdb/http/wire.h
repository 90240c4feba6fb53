#pragma once
// HTTP/1.1 on the wire for `samdb serve --http`: request heads read out of the bytes a
// connection receives (Beast's parser, within this server's own bounds), and answers
// written as bytes.
//
// A head is at most kMaxRequestHead bytes in all: the request line, the header lines and
// the blank line that ends them. Requests carry no body; HTTP/1.0 and HTTP/1.1 are
// read. A head that passes a bound, or that this server does not answer, becomes a
// Refusal: the answer to give, and whether the connection must close after it.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "samdb/http/api.h"

namespace samdb::http {

struct Refusal {
  int status = 0;
  std::string text;
  // The bytes after the head cannot be read as the next request (a body not read, or a
  // head that is not HTTP): the connection closes after the answer.
  bool closes = true;
};

// Reads one request head after another. Not thread-safe; one per connection.
class RequestReader {
 public:
  enum class Step { kNeedMore, kRequest, kRefused };

  RequestReader();
  ~RequestReader();

  // Reads the head at the start of `bytes`, the bytes received and not yet used; after
  // kNeedMore, call again with the same bytes and more after them. On kRequest and
  // kRefused `used` is the length of the head (what follows is the next request's) and
  // the next call starts a new head. Throws nothing but std::bad_alloc.
  Step read(std::string_view bytes, std::size_t& used);

  // After kRequest: what the head asks. After kRefused: the method and path when the
  // request line was read, else empty.
  Request& request() { return request_; }
  // After kRequest: the connection stays open after the answer (HTTP/1.1 unless
  // "Connection: close"; HTTP/1.0 only with "Connection: keep-alive").
  bool keepAlive() const { return keepAlive_; }
  // After kRequest: HTTP/1.0, whose kept connections are named in the answer.
  bool http10() const { return http10_; }
  // After kRefused.
  const Refusal& refusal() const { return refusal_; }

 private:
  struct Parser;
  Step refuse(int status, std::string text, std::size_t used, std::size_t& usedOut, bool closes = true);
  Step finish(std::size_t used, std::size_t& usedOut);

  std::unique_ptr<Parser> parser_;
  std::size_t offset_ = 0;     // bytes of the head the parser has consumed
  std::size_t lineStart_ = 0;  // where the request line starts, after blank lines
  std::size_t scanned_ = 0;    // bytes looked through for a line feed without CR
  Request request_;
  bool keepAlive_ = false, http10_ = false;
  Refusal refusal_;
};

// Decodes a request target ("/v1/find?last=O%27BRIEN&first=A+B") into the request's path
// and query: percent-escapes decoded everywhere, '+' a blank in the query. An absolute
// target ("http://host/path") keeps only its path. Returns an empty string, or the
// 400 text when an escape is broken or the decoded text is not UTF-8 without control
// characters.
std::string decodeTarget(std::string_view target, Request& request);

struct AnswerForm {
  bool withBody = true;      // false for HEAD: the length stays that of the body
  bool closes = false;       // "Connection: close"
  bool keepAlive10 = false;  // "Connection: keep-alive" (a kept HTTP/1.0 connection)
};

// The bytes of an answer: status line, Content-Type, Content-Length, Date, Allow for a
// 405, Connection when `form` asks, the blank line and the body.
std::string answerBytes(const Response& response, const AnswerForm& form);

}  // namespace samdb::http
