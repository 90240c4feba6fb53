#pragma once
// A platform for tests: files in a scoped temporary directory (both the current
// directory and the drive root map into it), a log of the file operations, a recorded
// console, a settable clock, memory and environment, a scripted multiplex handler,
// scripted standard input and recorded standard output, and one way to fail.

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace zelvano {

class PosixFiles;

// One file operation of the run, as the log of FakePlatform holds it.
struct FileOperation {
  std::string operation;  // the Platform function: "fileExists", "openInput", "readLine", ...
  int slot = 0;           // 0 for the operations without a slot
  std::string name;       // the file name as given, for the operations that take one
  int outcome = 0;        // 0 done, else the number of the RunError it threw
  bool operator==(const FileOperation&) const = default;
};
std::ostream& operator<<(std::ostream& out, const FileOperation& op);

class FakePlatform : public Platform {
 public:
  // Answers one call; false means the call was not answered (regs and reply untouched).
  using MuxHandler = std::function<bool(MuxRegisters& regs, std::string_view request, std::string& reply)>;

  FakePlatform();
  ~FakePlatform() override;

  // --- set-up and inspection for tests ---
  const std::filesystem::path& dir() const { return dir_; }
  void setCommandTail(std::string tail) { commandTail_ = std::move(tail); }
  // Writes a file below dir() (path with '/', directories created as needed).
  void putFile(const std::string& path, std::string_view bytes);
  // The bytes of a file below dir(), or nothing when it does not exist.
  std::optional<std::string> fileBytes(const std::string& path) const;
  void setEnvironment(const std::string& name, std::optional<std::string> value);
  void setToday(Date d) { today_ = d; }
  // Each timeOfDay() takes the next of these; the last one repeats. Default "12:00:00".
  void setTimes(std::vector<std::string> times) {
    times_ = std::move(times);
    timeIndex_ = 0;
  }
  void setFreeMemory(uint64_t bytes) { freeMemory_ = bytes; }
  void setStartCursor(Cursor c) { cursor_ = c; }
  void setMuxHandler(MuxHandler h) { mux_ = std::move(h); }
  // The Nth file operation from now (1 = the next) throws RunError{number} and does
  // nothing else; a failed writeLine or close of a file open for writing counts as a
  // failed write of that file (failedWriteFile).
  void failFileOperation(int nth, int number);

  // Standard input: each readInput takes the next of these (bytes beyond its maximum
  // stay for the next read); after the last one, the input is at its end.
  // `after`: the time that passes (steadyNow) before the read gives these bytes.
  void pushInput(std::string bytes, std::chrono::milliseconds after = {}) {
    input_.push_back({{InputRead::kData, std::move(bytes)}, after});
  }
  // The read waits its whole time and gives nothing.
  void pushInputTimeout() { input_.push_back({{InputRead::kTimeout, {}}, {}}); }
  const std::vector<std::chrono::milliseconds>& inputWaits() const { return inputWaits_; }
  // Standard output: what was written. Once `bytes` more have been written, writes
  // fail (the reader has gone).
  const std::string& output() const { return output_; }
  void setOutputRoom(std::size_t bytes) { outputRoom_ = bytes; }
  void setOutputTerminal(bool terminal) { outputTerminal_ = terminal; }
  ConsoleUse consoleUse() const { return console_; }
  int channelResets() const { return channelResets_; }
  // The bounds of each endOutput, in order.
  const std::vector<std::pair<std::size_t, std::chrono::milliseconds>>& outputEnds() const { return outputEnds_; }
  // The host as the setup check sees it. The user id is this process's unless set;
  // a denied path may be neither read nor written; the interface directory is
  // SAMAPI_DIR of the environment (trusted), else dir()/tmp/samapi-UID.
  void setUserId(uint32_t uid) { uid_ = uid; }
  void setUserName(uint32_t uid, std::string name) { userNames_[uid] = std::move(name); }
  void setGroupName(uint32_t gid, std::string name) { groupNames_[gid] = std::move(name); }
  // What channelFault tells once a call went unanswered since the last resetChannel.
  void setChannelFault(std::optional<ChannelFault> fault) { fault_ = std::move(fault); }
  void denyAccess(const std::string& hostPath) { denied_.insert(hostPath); }

  // Every file operation so far, in order, failed ones included.
  const std::vector<FileOperation>& fileOperations() const { return fileOperations_; }

  // What the run did, in order: "LINE <text>", "BELL", "CLEAR", "CURSOR <row>,<col>".
  const std::vector<std::string>& consoleEvents() const { return events_; }
  std::vector<std::string> consoleLines() const;  // just the texts of the LINE events
  // Function number (request byte 0) of each multiplex call; -1 for a call without a
  // request block (the install check). Registers of each call as sent.
  const std::vector<int>& muxFunctions() const { return muxFunctions_; }
  const std::vector<MuxRegisters>& muxRegisters() const { return muxRegs_; }
  const std::vector<std::string>& muxRequests() const { return muxRequests_; }

  // --- Platform ---
  std::string commandTail() override { return commandTail_; }
  Cursor cursor() override { return console_ == ConsoleUse::kRun ? cursor_ : Cursor{}; }
  void setCursor(int row, int column) override;
  void clearScreen() override;
  void consoleLine(std::string_view text) override;
  void bell() override;
  void setConsole(ConsoleUse use) override { console_ = use; }
  bool writeOutput(std::string_view bytes, std::chrono::milliseconds wait) override;
  bool outputIsTerminal() override { return outputTerminal_; }
  InputRead readInput(std::size_t max, std::chrono::milliseconds wait) override;
  void endOutput(std::size_t maxBytes, std::chrono::milliseconds wait) override {
    outputEnds_.emplace_back(maxBytes, wait);
  }
  std::chrono::steady_clock::time_point steadyNow() override { return clock_; }
  bool fileExists(const std::string& name) override;
  void deleteFile(const std::string& name) override;
  void openInput(int slot, const std::string& name) override;
  void openOutput(int slot, const std::string& name) override;
  void openAppend(int slot, const std::string& name) override;
  bool atEnd(int slot) override;
  std::string readLine(int slot) override;
  void writeLine(int slot, std::string_view text) override;
  bool openBinary(int slot, const std::string& name) override;
  int64_t fileLength(int slot) override;
  std::string readBytes(int slot, std::size_t count) override;
  void close(int slot) override;
  void closeAll() override;
  int freeSlot() override;
  std::string failedWriteFile() override { return failedWrite_; }
  void keepInMemory(const std::string& name, bool allWrites) override;
  std::optional<std::string> memoryFile(const std::string& name) override;
  void dropMemoryFiles() override;
  std::string hostPath(const std::string& name) override;
  mux::PathFacts examinePath(const std::string& hostPath, bool followLinks) override;
  bool mayAccess(const std::string& hostPath, Access access) override;
  uint32_t userId() override { return uid_; }
  std::optional<std::string> userName(uint32_t uid) override;
  std::optional<std::string> groupName(uint32_t gid) override;
  uint64_t freeMemory() override { return freeMemory_; }
  std::optional<std::string> environment(const std::string& name) override;
  Date today() override { return today_; }
  std::string timeOfDay() override;
  void multiplex(MuxRegisters& regs, std::string_view request, std::string& reply) override;
  mux::InterfaceDirectory interfaceDirectory() override;
  void resetChannel() override {
    ++channelResets_;
    unanswered_ = false;
  }
  std::optional<ChannelFault> channelFault() override { return unanswered_ ? fault_ : std::nullopt; }

 private:
  // Logs one file operation, fails it when its turn has come, else runs `op`.
  template <typename Op>
  auto fileOperation(const char* operation, int slot, const std::string& name, Op op);

  std::filesystem::path dir_;
  std::unique_ptr<PosixFiles> files_;
  std::string commandTail_;
  std::map<std::string, std::string> env_;
  Date today_{2026, 12, 23};
  std::vector<std::string> times_{"12:00:00"};
  std::size_t timeIndex_ = 0;
  uint64_t freeMemory_ = 1 << 20;
  Cursor cursor_{};
  MuxHandler mux_;
  int failCountdown_ = 0;
  int failNumber_ = 0;
  std::string failedWrite_;
  std::vector<FileOperation> fileOperations_;
  std::vector<std::string> events_;
  std::vector<int> muxFunctions_;
  std::vector<MuxRegisters> muxRegs_;
  std::vector<std::string> muxRequests_;
  ConsoleUse console_ = ConsoleUse::kRun;
  struct ScriptedRead {
    InputRead read;
    std::chrono::milliseconds after;
  };
  std::deque<ScriptedRead> input_;
  std::chrono::steady_clock::time_point clock_{};
  std::vector<std::pair<std::size_t, std::chrono::milliseconds>> outputEnds_;
  std::vector<std::chrono::milliseconds> inputWaits_;
  std::string output_;
  std::optional<std::size_t> outputRoom_;
  bool outputTerminal_ = false;
  int channelResets_ = 0;
  uint32_t uid_;
  std::map<uint32_t, std::string> userNames_;
  std::map<uint32_t, std::string> groupNames_;
  std::optional<ChannelFault> fault_;
  bool unanswered_ = false;
  std::set<std::string> denied_;
};

}  // namespace zelvano
