/*
 * Writes what an import has to say to one error stream, where passing progress and lasting
 * messages share the terminal. ImportLog sends its lines through message(), which wipes the
 * progress line first; the next update then draws it again below. Bad lines are counted by kind
 * without limit but printed only up to a limit for each file.
 */
#include "samdb/import/import_log.h"

#include <chrono>

namespace samdb {

std::string withCommas(uint64_t n) {
  std::string digits = std::to_string(n), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits left are a multiple of three: 1234567 gets one before the 2
    // and one before the 5.
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

ProgressLine::ProgressLine(std::ostream& out, bool enabled, Clock clock)
    : out_(out), enabled_(enabled), clock_(std::move(clock)) {
  if (!clock_) {
    clock_ = [] {
      return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
  }
}

void ProgressLine::start(std::string label, uint64_t totalBytes, std::string unit) {
  if (!enabled_) return;
  label_ = std::move(label);
  unit_ = std::move(unit);
  total_ = totalBytes;
  bytes_ = records_ = 0;
  started_ = clock_();
  draw(started_);
}

void ProgressLine::update(uint64_t bytes, uint64_t records) {
  if (!enabled_) return;
  bytes_ = bytes;
  records_ = records;
  double now = clock_();
  // A line that was cleared is drawn at once; otherwise a tenth of a second must pass, though the
  // counts are kept either way.
  if (!shown_ || now - drawn_ >= 0.1) draw(now);
}

void ProgressLine::clear() {
  if (!enabled_ || !shown_) return;
  out_ << "\r\x1b[K" << std::flush;
  shown_ = false;
}

void ProgressLine::draw(double now) {
  std::string line = "\r" + label_ + "  " + withCommas(records_) + " " + unit_;
  double elapsed = now - started_;
  if (elapsed > 0) line += "  " + withCommas(static_cast<uint64_t>(records_ / elapsed)) + "/s";
  // A total of 0 means the size is unknown, so no percent is shown.
  if (total_ > 0) line += "  " + std::to_string(bytes_ >= total_ ? 100 : bytes_ * 100 / total_) + "%";
  out_ << line << "\x1b[K" << std::flush;
  drawn_ = now;
  shown_ = true;
}

ImportLog::ImportLog(std::ostream& err, ProgressLine& progress, std::size_t reportLimit)
    : err_(err), progress_(progress), reportLimit_(reportLimit) {}

void ImportLog::defect(const std::string& file, uint64_t line, Defect kind, std::string_view text) {
  ++counts_[static_cast<std::size_t>(kind)];
  std::size_t& reported = reported_[file];
  if (reported > reportLimit_) return;
  if (reported++ == reportLimit_) {
    message(file + ": more bad lines, counted only");
    return;
  }
  message(file + ":" + std::to_string(line) + ": " + std::string(text) + ", skipped");
}

void ImportLog::notice(const std::string& file, uint64_t, std::string_view text) {
  message(file + ": " + std::string(text));
}

void ImportLog::message(std::string_view text) {
  progress_.clear();
  err_ << text << '\n' << std::flush;
}

uint64_t ImportLog::defects() const {
  uint64_t n = 0;
  for (uint64_t c : counts_) n += c;
  return n;
}

std::string ImportLog::defectSummary() const {
  // The order must match that of Defect, whose values index counts_.
  static constexpr const char* kWhat[kDefectKinds] = {"with a wrong field count", "with a '|' inside a field",
                                                      "with a broken line end", "with a bad value"};
  uint64_t total = defects();
  if (total == 0) return "no lines skipped";
  std::string out = withCommas(total) + (total == 1 ? " line" : " lines") + " skipped:";
  bool first = true;
  for (std::size_t k = 0; k < kDefectKinds; ++k) {
    if (counts_[k] == 0) continue;
    out += (first ? " " : ", ") + withCommas(counts_[k]) + " " + kWhat[k];
    first = false;
  }
  return out;
}

}  // namespace samdb
