#pragma once
// What an import tells the sysop while it runs: bad lines by file and line, counted by
// kind, and on a terminal a progress line redrawn in place.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace samdb {

// One line on standard error showing the file, records read, their rate and the percent
// of bytes read, redrawn with CR at most ten times a second. A disabled line (standard
// error is not a terminal) writes nothing at all.
class ProgressLine {
 public:
  using Clock = std::function<double()>;  // seconds, monotonic

  ProgressLine(std::ostream& out, bool enabled, Clock clock = {});

  // `unit` names what update() counts.
  void start(std::string label, uint64_t totalBytes, std::string unit = "records");
  void update(uint64_t bytes, uint64_t records);
  // The size of what is read, once it is known.
  void setTotal(uint64_t totalBytes) { total_ = totalBytes; }
  // Clears the line; the next update draws it again.
  void clear();

 private:
  void draw(double now);

  std::ostream& out_;
  bool enabled_;
  Clock clock_;
  std::string label_, unit_;
  uint64_t total_ = 0, bytes_ = 0, records_ = 0;
  double started_ = 0, drawn_ = -1;
  bool shown_ = false;
};

enum class Defect { kFieldCount, kBarInField, kBrokenLine, kBadValue };
inline constexpr std::size_t kDefectKinds = 4;

// Where bad lines of a source file are told, and what else the sysop should know of it.
class DefectSink {
 public:
  virtual ~DefectSink() = default;
  virtual void defect(const std::string& file, uint64_t line, Defect kind, std::string_view text) = 0;
  // A fact about the whole file, found at `line`: told as "FILE: text", not counted.
  virtual void notice(const std::string& file, uint64_t line, std::string_view text) = 0;
};

// Bad lines of the source files: each is reported as "FILE:LINE: text" (the first 100 of
// each file; the rest are counted only) and counted by kind.
class ImportLog : public DefectSink {
 public:
  ImportLog(std::ostream& err, ProgressLine& progress, std::size_t reportLimit = 100);

  void defect(const std::string& file, uint64_t line, Defect kind, std::string_view text) override;
  void notice(const std::string& file, uint64_t line, std::string_view text) override;
  // A line for the sysop on the error stream.
  void message(std::string_view text);

  uint64_t count(Defect kind) const { return counts_[static_cast<std::size_t>(kind)]; }
  uint64_t defects() const;
  // "3 lines skipped: 1 with a wrong field count, ..." or "no lines skipped".
  std::string defectSummary() const;

  ProgressLine& progress() { return progress_; }

 private:
  std::ostream& err_;
  ProgressLine& progress_;
  std::size_t reportLimit_;
  std::array<uint64_t, kDefectKinds> counts_{};
  std::map<std::string, std::size_t> reported_;
};

// Bad lines found apart from the log (by a thread of their own), told to it later.
class DefectList : public DefectSink {
 public:
  struct Note {
    std::string file;
    uint64_t line;
    Defect kind;
    std::string text;
    bool notice = false;  // not a bad line (`kind` unused)
    // Tells it to `sink`.
    void tell(DefectSink& sink) const {
      if (notice) sink.notice(file, line, text);
      else sink.defect(file, line, kind, text);
    }
  };
  void defect(const std::string& file, uint64_t line, Defect kind, std::string_view text) override {
    notes.push_back({file, line, kind, std::string(text)});
  }
  void notice(const std::string& file, uint64_t line, std::string_view text) override {
    notes.push_back({file, line, Defect::kFieldCount, std::string(text), true});
  }
  std::vector<Note> notes;
};

// 1234567 as "1,234,567".
std::string withCommas(uint64_t n);

}  // namespace samdb
