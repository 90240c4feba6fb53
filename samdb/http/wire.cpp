#include "samdb/http/wire.h"

#include <time.h>

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/status.hpp>

#include <algorithm>
#include <limits>
#include <optional>

#include "samdb/util/utf8.h"

namespace samdb::http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

struct RequestReader::Parser {
  std::optional<bhttp::request_parser<bhttp::empty_body>> p;
};

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoded `text` into `out`; false for a broken escape.
bool percentDecoded(std::string_view text, bool plusIsBlank, std::string& out) {
  out.clear();
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size()) return false;
      int hi = hexDigit(text[i + 1]), lo = hexDigit(text[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += plusIsBlank && c == '+' ? ' ' : c;
    }
  }
  return true;
}

// UTF-8 without control characters.
bool isText(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return false;
  return isValidUtf8(s);
}

// Whether the request line in `head` (complete or not) ends in a well-formed version
// ("HTTP/" digit "." digit) that is not one this server reads.
bool otherVersion(std::string_view head) {
  std::size_t end = head.find("\r\n");
  if (end == std::string_view::npos || end < 9) return false;
  std::string_view v = head.substr(end - 9, 9);
  return v[0] == ' ' && v.substr(1, 5) == "HTTP/" && v[6] >= '0' && v[6] <= '9' && v[7] == '.' && v[8] >= '0' &&
         v[8] <= '9';
}

// "Sun, 06 Nov 1994 08:49:37 GMT", formed once a second on each thread.
std::string_view dateText() {
  thread_local time_t at = -1;
  thread_local char text[40];
  time_t now = ::time(nullptr);
  if (now != at) {
    at = now;
    tm t{};
    ::gmtime_r(&now, &t);
    if (::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &t) == 0) text[0] = '\0';
  }
  return text;
}

}  // namespace

RequestReader::RequestReader() : parser_(std::make_unique<Parser>()) {}
RequestReader::~RequestReader() = default;

RequestReader::Step RequestReader::read(std::string_view bytes, std::size_t& used) {
  std::size_t end = std::min(bytes.size(), kMaxRequestHead);
  if (!parser_->p) {
    // A new head. Blank lines before a request line are skipped (some clients end a
    // body with one more CRLF); they count toward the head.
    offset_ = 0;
    request_ = Request{};
    keepAlive_ = http10_ = false;
    refusal_ = Refusal{};
    while (offset_ + 2 <= end && bytes.substr(offset_, 2) == "\r\n") offset_ += 2;
    lineStart_ = scanned_ = offset_;
    if (offset_ + 1 >= end && end == kMaxRequestHead)
      return refuse(431, "the request head is over 8 KiB", end, used);
    if (offset_ == bytes.size() || (offset_ + 1 == bytes.size() && bytes[offset_] == '\r')) return Step::kNeedMore;
    auto& p = parser_->p.emplace();
    // The parser bounds the request line and the header lines each on its own; the head
    // in all is bounded by what it is shown: never more than kMaxRequestHead bytes.
    p.header_limit(static_cast<std::uint32_t>(kMaxRequestHead));
    // No limit here (this parser's "none" refuses any body); a body is refused below.
    p.body_limit(std::numeric_limits<std::uint64_t>::max());
    p.eager(false);
  }
  auto& p = *parser_->p;
  for (;;) {
    beast::error_code ec;
    std::size_t n = p.put(boost::asio::const_buffer(bytes.data() + offset_, end - offset_), ec);
    offset_ += n;
    if (!ec && p.is_header_done()) return finish(offset_, used);
    if (!ec || ec == bhttp::error::need_more) {
      if (n > 0 && offset_ < end) continue;  // the request line was read; the header lines next
      // The parser looks for the head's end (CR LF CR LF) before it reads the lines; a
      // line ended by a line feed alone would wait for it to the bound.
      for (; scanned_ < end; ++scanned_)
        if (bytes[scanned_] == '\n' && (scanned_ == 0 || bytes[scanned_ - 1] != '\r'))
          return refuse(400, "not an HTTP request this server reads (a line ends without CR)", end, used);
      if (end < kMaxRequestHead) return Step::kNeedMore;
    } else if (ec != bhttp::error::header_limit) {
      std::string_view head = bytes.substr(0, end);
      if (ec == bhttp::error::bad_version && otherVersion(head))
        return refuse(505, "only HTTP/1.1 and HTTP/1.0 are answered", end, used);
      return refuse(400, "not an HTTP request this server reads (" + ec.message() + ")", end, used);
    }
    // (The parser takes the request line only once the whole head is in.)
    bool lineEnded = bytes.substr(lineStart_, end - lineStart_).find("\r\n") != std::string_view::npos;
    return lineEnded ? refuse(431, "the request head is over 8 KiB", end, used)
                     : refuse(414, "the request line is over 8 KiB", end, used);
  }
}

RequestReader::Step RequestReader::refuse(int status, std::string text, std::size_t used, std::size_t& usedOut,
                                          bool closes) {
  if (parser_->p) {
    const auto& m = parser_->p->get();
    // What the request line said, once read (for the log).
    if (request_.method.empty() && !m.method_string().empty()) {
      request_.method = std::string(m.method_string());
      request_.path = std::string(m.target().substr(0, m.target().find('?')));
    }
    parser_->p.reset();
  }
  refusal_ = Refusal{status, std::move(text), closes};
  usedOut = used;
  return Step::kRefused;
}

RequestReader::Step RequestReader::finish(std::size_t used, std::size_t& usedOut) {
  auto& p = *parser_->p;
  const auto& m = p.get();
  request_.method = std::string(m.method_string());
  std::string_view target(m.target().data(), m.target().size());
  request_.target = target.size();
  keepAlive_ = p.keep_alive();
  http10_ = m.version() == 10;
  bool reads = request_.method == "GET" || request_.method == "HEAD";
  // A body: by its length, or by any transfer coding (whose end this server does not
  // look for; one that is not chunked the parser takes for none).
  bool body = !p.is_done() || m.find(bhttp::field::transfer_encoding) != m.end();
  if (body && !reads) return refuse(405, "only GET and HEAD are answered", used, usedOut);
  if (body) return refuse(400, "a " + request_.method + " request carries no body", used, usedOut);
  for (const auto& field : m) {
    request_.headers.emplace(std::string(field.name_string()), std::string(field.value()));
  }
  if (m.find(bhttp::field::expect) != m.end() && reads)
    return refuse(417, "no expectation is met: requests carry no body", used, usedOut, false);
  for (unsigned char c : target)
    if (c <= 0x20 || c >= 0x7F)
      return refuse(400, "the request target holds bytes that are not text", used, usedOut, false);
  std::string bad = decodeTarget(target, request_);
  if (!bad.empty()) return refuse(400, bad, used, usedOut, false);
  parser_->p.reset();
  usedOut = used;
  return Step::kRequest;
}

std::string decodeTarget(std::string_view target, Request& request) {
  // Absolute form: the scheme and the authority go.
  for (std::string_view scheme : {"http://", "https://"}) {
    if (target.size() >= scheme.size() &&
        std::equal(scheme.begin(), scheme.end(), target.begin(),
                   [](char a, char b) { return a == (b >= 'A' && b <= 'Z' ? b + 32 : b); })) {
      std::size_t slash = target.find_first_of("/?", scheme.size());
      target = slash == std::string_view::npos ? std::string_view() : target.substr(slash);
      break;
    }
  }
  std::size_t question = target.find('?');
  std::string_view path = target.substr(0, question);
  if (!percentDecoded(path, false, request.path)) return "the path has a broken percent-escape";
  if (path.empty()) request.path = "/";
  if (!isText(request.path)) return "the path is not UTF-8 text";
  request.query.clear();
  if (question == std::string_view::npos) return "";
  std::string_view query = target.substr(question + 1);
  std::string name, value;
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    std::size_t eq = pair.find('=');
    if (!percentDecoded(pair.substr(0, eq), true, name) ||
        !percentDecoded(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), true, value))
      return "the query has a broken percent-escape";
    if (!isText(name) || !isText(value)) return "the query is not UTF-8 text";
    request.query.emplace(name, value);
  }
  return "";
}

std::string answerBytes(const Response& response, const AnswerForm& form) {
  auto reason = bhttp::obsolete_reason(static_cast<bhttp::status>(response.status));
  std::string out;
  out.reserve(160 + (form.withBody ? response.body.size() : 0));
  out += "HTTP/1.1 ";
  out += std::to_string(response.status);
  out += ' ';
  out.append(reason.data(), reason.size());
  out += "\r\nContent-Type: ";
  out += response.contentType;
  out += "\r\nContent-Length: ";
  out += std::to_string(response.body.size());
  out += "\r\nDate: ";
  out += dateText();
  if (response.status == 405) out += "\r\nAllow: GET, HEAD";
  if (form.closes) out += "\r\nConnection: close";
  else if (form.keepAlive10) out += "\r\nConnection: keep-alive";
  out += "\r\n\r\n";
  if (form.withBody) out += response.body;
  return out;
}

}  // namespace samdb::http
