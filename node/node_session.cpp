/*
 * Runs one line-based session over the platform's input and output. run() reads pieces of input
 * and feeds them to the line reader; take() passes each completed line to handle(), which queues
 * its text with say(), and flush() sends the queue as one write. When take() or flush() returns
 * false the session is over. The reason is kept in end_, which run() puts into the closing console
 * line together with the callsign and the request count.
 */
#include "node/node_session.h"

#include <algorithm>

#include "front/memory_reply.h"
#include "node/node_lines.h"
#include "protocol/ascii.h"
#include "protocol/run_errors.h"

namespace zelvano {

namespace {

constexpr std::size_t kReadPiece = 4096;
constexpr std::string_view kPrompt = "QTH>";
constexpr std::string_view kDatabaseAway =
    "The callsign database is not available right now, please try again later";
constexpr std::string_view kNoAnswer =
    "The callsign server could not answer this request, the sysop has been told";

bool isLetter(char c) { return c >= 'A' && c <= 'Z'; }

// Whole minutes are told as minutes, the rest as seconds with fractions cut: 120 s gives "2
// minutes", 90 s gives "90 seconds".
std::string durationText(std::chrono::milliseconds d) {
  long long seconds = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  if (seconds >= 60 && seconds % 60 == 0)
    return std::to_string(seconds / 60) + (seconds == 60 ? " minute" : " minutes");
  return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

class NodeSession {
 public:
  NodeSession(Platform& p, const NodeOptions& options)
      : p_(p), options_(options), reader_(options.maxLineBytes), awaitingCall_(options.callsignLine) {}

  void run() {
    p_.setConsole(ConsoleUse::kSessionLog);
    const auto firstLineBy = p_.steadyNow() + options_.firstLineLimit;
    if (!awaitingCall_) greet();
    bool going = flush();
    while (going) {
      std::chrono::milliseconds wait = options_.idleLimit;
      if (!gotLine_) {
        // The deadline is fixed at the start, so bytes without a line end don't extend it: with a
        // limit of 30 s and 12 s gone, the next read waits 18 s. A deadline already passed gives
        // 0, not a negative wait.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(firstLineBy - p_.steadyNow());
        wait = std::clamp(left, std::chrono::milliseconds(0), wait);
      }
      InputRead in = p_.readInput(kReadPiece, wait);
      // A wait shorter than the idle limit shows that the first-line deadline ran out, not the
      // idle limit.
      if (in.status == InputRead::kTimeout && !gotLine_ && wait < options_.idleLimit) {
        std::string limit = durationText(options_.firstLineLimit);
        say("No line within " + limit + ", the session ends");
        if (flush()) ended("after " + limit + " without its first line");
        break;
      }
      if (in.status == InputRead::kTimeout) {
        std::string idle = durationText(options_.idleLimit);
        say("No input for " + idle + ", the session ends");
        if (flush()) ended("after " + idle + " without input");
        break;
      }
      if (in.status == InputRead::kEnd) {
        std::optional<NodeLine> last = reader_.finish();
        // An unfinished last line is still answered. When take() returns false, the reason is
        // already recorded.
        if (!last || take(*last)) ended("by the connection closing");
        break;
      }
      for (const NodeLine& line : reader_.feed(in.bytes))
        if (!(going = take(line))) break;
    }
    p_.endOutput(options_.drainBytes, options_.drainLimit);
    std::string station = call_ ? *call_ : options_.callsignLine ? "(no valid callsign)" : "(no callsign)";
    p_.consoleLine("Node session of " + station + ": " + std::to_string(requests_) +
                   (requests_ == 1 ? " request" : " requests") + ", ended " + end_);
  }

 private:
  // Handles one line and sends what it says, in one piece; false when the session ends.
  bool take(const NodeLine& line) {
    bool going = handle(line);
    // The flush comes first, so that a goodbye is sent even when going is false.
    return flush() && going;
  }

  bool handle(const NodeLine& line) {
    gotLine_ = true;
    if (awaitingCall_) {
      // The first line is used up as the callsign line whatever it holds; an invalid one leaves
      // call_ empty and the session goes on.
      awaitingCall_ = false;
      if (line.kind == NodeLine::kText) call_ = nodeCallsign(line.text);
      greet();
      return true;
    }
    switch (line.kind) {
      case NodeLine::kTooLong:
        say("That line is longer than " + std::to_string(options_.maxLineBytes) + " characters and was not read");
        return prompt();
      case NodeLine::kNotText: say("That line holds control characters and was not read"); return prompt();
      case NodeLine::kText: break;
    }
    if (line.text.find_first_not_of(' ') == std::string::npos) return prompt();
    std::string_view words = requestWordsOf(line.text);
    std::string word = ascii::upper(words);
    if (word == "B" || word == "BYE" || word == "Q" || word == "QUIT") {
      say("73, goodbye");
      ended("by the user");
      return false;
    }
    return answer(words);
  }

  bool answer(std::string_view words) {
    MemoryReply r = answerInMemory(p_, "NODE", words, false);
    // Failed requests count too. With a maximum of 100, the 100th is still answered, then the
    // session ends without another prompt.
    ++requests_;
    if (r.failure || !r.reply) say(r.failure == run_error::kDeviceUnavailable ? kDatabaseAway : kNoAnswer);
    else pending_ += withLineEnds(*r.reply, "\r");
    if (requests_ < options_.maxRequests) return prompt();
    say("This session has answered " + std::to_string(requests_) + " requests, please connect again");
    ended("at its limit of " + std::to_string(options_.maxRequests) + " requests");
    return false;
  }

  void greet() {
    say("Zelvano callsign server" + (call_ ? ", hello " + *call_ : std::string()));
    say("Send a callsign, FIND FIRST LAST, ZIP CODE, ? for help, or B to end");
    prompt();
  }

  bool prompt() {
    say(kPrompt);
    return true;
  }
  void say(std::string_view line) {
    pending_ += line;
    pending_ += '\r';
  }
  // Sends what was said; false when it cannot be sent.
  bool flush() {
    // An empty queue counts as sent, so run() enters its loop when no greeting is due yet.
    bool sent = pending_.empty() || p_.writeOutput(pending_, options_.idleLimit);
    pending_.clear();
    if (!sent) {
      // Set directly, not through ended(), so a failed send replaces a reason already recorded,
      // such as "by the user".
      end_ = "as its output could not be sent";
      return false;
    }
    return true;
  }

  void ended(std::string how) {
    if (end_.empty()) end_ = std::move(how);
  }

  Platform& p_;
  // Held by reference: the options must outlive the session object.
  const NodeOptions& options_;
  NodeLineReader reader_;
  bool awaitingCall_;
  bool gotLine_ = false;  // a whole line has come
  std::optional<std::string> call_;
  int requests_ = 0;
  std::string pending_;  // said, not yet sent
  std::string end_;
};

}  // namespace

std::optional<std::string> nodeCallsign(std::string_view line) {
  std::string text = ascii::upper(ascii::trimBlanks(line));
  std::size_t dash = text.find('-');
  // Without a dash, find gives npos and the base is the whole text.
  std::string_view base = std::string_view(text).substr(0, dash);
  bool letter = false, digit = false;
  for (char c : base) {
    letter = letter || isLetter(c);
    digit = digit || ascii::isDigit(c);
    if (!isLetter(c) && !ascii::isDigit(c)) return std::nullopt;
  }
  if (!letter || !digit || base.size() < 3 || base.size() > 7) return std::nullopt;
  if (dash != std::string::npos) {
    std::string_view ssid = std::string_view(text).substr(dash + 1);
    if (ssid.empty() || ssid.size() > 2 || !ascii::isDigit(ssid[0]) ||
        (ssid.size() == 2 && !ascii::isDigit(ssid[1])))
      return std::nullopt;
    // At most two characters, both digits, get here, so stoi can neither throw nor overflow.
    // "n0aaa-15" gives "N0AAA-15", while "-16" is refused.
    if (std::stoi(std::string(ssid)) > 15) return std::nullopt;
  }
  return text;
}

void runNodeSession(Platform& platform, const NodeOptions& options) { NodeSession(platform, options).run(); }

}  // namespace zelvano
