/*
 * Carries out the platform's work for tests on a temporary directory, with scripted input, time
 * and multiplex answers. File operations go through fileOperation, which logs them, can make a
 * chosen one fail, and otherwise passes them to PosixFiles on real files. Console events, output
 * and multiplex calls are kept in lists for the test to inspect afterwards. The steady clock moves
 * only in readInput, by the scripted delays, so time limits can be tested without waiting.
 */
#include "platform/fake_platform.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "platform/posix_files.h"
#include "platform/run_error.h"
#include "testing/temp_dir.h"

namespace zelvano {

namespace fs = std::filesystem;

// files_ is built from dir_, so dir_ must stay declared before it. The directory is passed twice,
// as current directory and as drive root.
FakePlatform::FakePlatform()
    : dir_(testing::makeTempDir("zelvano-test")),
      files_(std::make_unique<PosixFiles>(dir_, dir_)),
      uid_(::geteuid()) {}

FakePlatform::~FakePlatform() {
  // Destroyed by hand, since members otherwise go only after this body, when the directory would
  // already be removed.
  files_.reset();
  testing::removeTree(dir_);
}

// The path is used as a host path with its case as given, not as a DOS name. An existing file is
// replaced.
void FakePlatform::putFile(const std::string& path, std::string_view bytes) {
  fs::path p = dir_ / path;
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

std::optional<std::string> FakePlatform::fileBytes(const std::string& path) const {
  fs::path p = dir_ / path;
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return std::nullopt;
  std::ifstream in(p, std::ios::binary);
  std::ostringstream bytes;
  // An empty file inserts nothing and sets failbit on `bytes`, but str() still gives "", which
  // keeps it distinct from the nullopt of a missing file.
  bytes << in.rdbuf();
  return std::move(bytes).str();
}

void FakePlatform::setEnvironment(const std::string& name, std::optional<std::string> value) {
  if (value) env_[name] = std::move(*value);
  else env_.erase(name);
}

// A later call replaces a failure still pending, and nth 0 cancels it.
void FakePlatform::failFileOperation(int nth, int number) {
  failCountdown_ = nth;
  failNumber_ = number;
}

// Parts that are zero or empty are left out: a failed open may print as "openInput #1 A.TXT ->
// 53", a good closeAll as just "closeAll".
std::ostream& operator<<(std::ostream& out, const FileOperation& op) {
  out << op.operation;
  if (op.slot != 0) out << " #" << op.slot;
  if (!op.name.empty()) out << " " << op.name;
  if (op.outcome != 0) out << " -> " << op.outcome;
  return out;
}

// The return type is deduced, so this body has to stand above the functions that call it.
template <typename Op>
auto FakePlatform::fileOperation(const char* operation, int slot, const std::string& name, Op op) {
  // Logged before the operation runs, so that a failed one is in the list too; its outcome is
  // filled in on the way out.
  fileOperations_.push_back({operation, slot, name, 0});
  const std::size_t entry = fileOperations_.size() - 1;
  // A writeLine or close that fails on a file open for writing fails the writing of that
  // file, whether this fake or the file system failed it.
  const std::string_view kind = operation;
  // Asked for before the operation, since a close may give up the slot and the file's name with
  // it.
  std::string written = kind == "writeLine" || kind == "close" ? files_->writtenFile(slot) : "";
  try {
    // With nth 2 the first operation takes the countdown to 1 and runs, the second takes it to 0
    // and throws before op() touches a file. It then stays at 0, so there is one failure per
    // set-up. Thrown inside the try, it is recorded like a real one.
    if (failCountdown_ > 0 && --failCountdown_ == 0) throw RunError{failNumber_};
    return op();
  } catch (const RunError& e) {
    fileOperations_[entry].outcome = e.number;
    // Kept until another write fails; later operations that succeed do not clear it.
    if (!written.empty()) failedWrite_ = std::move(written);
    throw;
  }
}

std::vector<std::string> FakePlatform::consoleLines() const {
  std::vector<std::string> lines;
  for (const std::string& e : events_)
    if (e.rfind("LINE ", 0) == 0) lines.push_back(e.substr(5));
  return lines;
}

void FakePlatform::setCursor(int row, int column) {
  if (console_ != ConsoleUse::kRun) return;
  events_.push_back("CURSOR " + std::to_string(row) + "," + std::to_string(column));
}

// Recorded under any ConsoleUse, unlike cursor, bell and clear events, so the log line of a
// session can be found too.
void FakePlatform::consoleLine(std::string_view text) { events_.push_back("LINE " + std::string(text)); }

void FakePlatform::bell() {
  if (console_ == ConsoleUse::kRun) events_.push_back("BELL");
}

void FakePlatform::clearScreen() {
  if (console_ == ConsoleUse::kRun) events_.push_back("CLEAR");
}

// With room for 10, a write of 10 succeeds and leaves 0, while one of 12 keeps its first 10 bytes
// and fails. The wait is not used.
bool FakePlatform::writeOutput(std::string_view bytes, std::chrono::milliseconds) {
  if (outputRoom_ && bytes.size() > *outputRoom_) {
    output_.append(bytes.substr(0, *outputRoom_));
    *outputRoom_ = 0;
    return false;
  }
  output_.append(bytes);
  if (outputRoom_) *outputRoom_ -= bytes.size();
  return true;
}

InputRead FakePlatform::readInput(std::size_t max, std::chrono::milliseconds wait) {
  inputWaits_.push_back(wait);
  if (input_.empty()) return {};
  ScriptedRead next = std::move(input_.front());
  input_.pop_front();
  // Bytes due after 50 s and a wait of 30 s give a timeout: the clock moves 30 s and the bytes go
  // back with 20 s to go. Bytes due exactly at the end of the wait are still given. A scripted
  // timeout is used up by one read.
  if (next.read.status == InputRead::kTimeout || next.after > wait) {
    clock_ += wait;
    if (next.read.status != InputRead::kTimeout) input_.push_front({next.read, next.after - wait});
    return {InputRead::kTimeout, {}};
  }
  clock_ += next.after;
  // The rest goes back to the front without a delay, as it has already arrived: "K0DOE\r" read
  // with max 4 gives "K0DO", then "E\r".
  if (next.read.bytes.size() > max) {
    input_.push_front({{InputRead::kData, next.read.bytes.substr(max)}, {}});
    next.read.bytes.resize(max);
  }
  return next.read;
}

bool FakePlatform::fileExists(const std::string& name) {
  return fileOperation("fileExists", 0, name, [&] { return files_->fileExists(name); });
}

void FakePlatform::deleteFile(const std::string& name) {
  fileOperation("deleteFile", 0, name, [&] { files_->deleteFile(name); });
}

void FakePlatform::openInput(int slot, const std::string& name) {
  fileOperation("openInput", slot, name, [&] { files_->openInput(slot, name); });
}

void FakePlatform::openOutput(int slot, const std::string& name) {
  fileOperation("openOutput", slot, name, [&] { files_->openOutput(slot, name); });
}

void FakePlatform::openAppend(int slot, const std::string& name) {
  fileOperation("openAppend", slot, name, [&] { files_->openAppend(slot, name); });
}

// Counts as an operation of its own, so a loop that asks atEnd before each readLine moves the
// countdown of failFileOperation by two per line.
bool FakePlatform::atEnd(int slot) {
  return fileOperation("atEnd", slot, {}, [&] { return files_->atEnd(slot); });
}

std::string FakePlatform::readLine(int slot) {
  return fileOperation("readLine", slot, {}, [&] { return files_->readLine(slot); });
}

void FakePlatform::writeLine(int slot, std::string_view text) {
  fileOperation("writeLine", slot, {}, [&] { files_->writeLine(slot, text); });
}

bool FakePlatform::openBinary(int slot, const std::string& name) {
  return fileOperation("openBinary", slot, name, [&] { return files_->openBinary(slot, name); });
}

int64_t FakePlatform::fileLength(int slot) {
  return fileOperation("fileLength", slot, {}, [&] { return files_->fileLength(slot); });
}

std::string FakePlatform::readBytes(int slot, std::size_t count) {
  return fileOperation("readBytes", slot, {}, [&] { return files_->readBytes(slot, count); });
}

void FakePlatform::close(int slot) {
  fileOperation("close", slot, {}, [&] { files_->close(slot); });
}

void FakePlatform::closeAll() {
  fileOperation("closeAll", 0, {}, [&] { files_->closeAll(); });
}

int FakePlatform::freeSlot() {
  return fileOperation("freeSlot", 0, {}, [&] { return files_->freeSlot(); });
}

// The memory file calls go straight to files_: they are not logged and do not move the failure
// countdown.
void FakePlatform::keepInMemory(const std::string& name, bool allWrites) { files_->keepInMemory(name, allWrites); }

std::optional<std::string> FakePlatform::memoryFile(const std::string& name) { return files_->memoryFile(name); }

void FakePlatform::dropMemoryFiles() { files_->dropMemoryFiles(); }

std::string FakePlatform::hostPath(const std::string& name) { return files_->resolve(name); }

mux::PathFacts FakePlatform::examinePath(const std::string& hostPath, bool followLinks) {
  return examineHostPath(hostPath, followLinks);
}

bool FakePlatform::mayAccess(const std::string& hostPath, Access access) {
  // Denied paths are compared as exact strings, so a test must deny the same spelling that is
  // asked about. A path not denied still has to pass the check on the host.
  return denied_.count(hostPath) == 0 && mayAccessHostPath(hostPath, access);
}

std::optional<std::string> FakePlatform::userName(uint32_t uid) {
  auto it = userNames_.find(uid);
  if (it == userNames_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> FakePlatform::groupName(uint32_t gid) {
  auto it = groupNames_.find(gid);
  if (it == groupNames_.end()) return std::nullopt;
  return it->second;
}

mux::InterfaceDirectory FakePlatform::interfaceDirectory() {
  mux::InterfaceDirectory dir = mux::interfaceDirectory(environment("SAMAPI_DIR"), uid_);
  // Only the path is replaced, and the flag stays false. User 1000 gets tmp/samapi-1000 below the
  // test directory, so a test stays away from the host's own folder.
  if (!dir.trusted) dir.path = (dir_ / "tmp" / ("samapi-" + std::to_string(uid_))).string();
  return dir;
}

// Knows only what setEnvironment has set; the variables of the test process do not show through.
std::optional<std::string> FakePlatform::environment(const std::string& name) {
  auto it = env_.find(name);
  if (it == env_.end()) return std::nullopt;
  return it->second;
}

// Times {A, B} give A, B, B and so on, as the index stops at the size and is clamped to the last
// entry. This is separate from the steady clock.
std::string FakePlatform::timeOfDay() {
  if (times_.empty()) return "12:00:00";
  std::string t = times_[std::min(timeIndex_, times_.size() - 1)];
  if (timeIndex_ < times_.size()) ++timeIndex_;
  return t;
}

void FakePlatform::multiplex(MuxRegisters& regs, std::string_view request, std::string& reply) {
  // Recorded before the handler is looked at, so unanswered calls are listed too. The cast keeps a
  // first byte of 0xFF at 255, apart from the -1 of an empty request.
  muxFunctions_.push_back(request.empty() ? -1 : static_cast<unsigned char>(request[0]));
  muxRegs_.push_back(regs);
  muxRequests_.emplace_back(request);
  if (!mux_) {
    // Lets channelFault report the fault set by the test, until resetChannel clears the mark.
    unanswered_ = true;
    return;
  }
  // The handler works on copies, so a call it refuses, or answers with a reply of another size,
  // leaves the caller's registers and reply as they were.
  MuxRegisters r = regs;
  std::string answer = reply;
  // As on the channel, an answer must give back a reply buffer of the same size.
  if (mux_(r, request, answer) && answer.size() == reply.size()) {
    regs = r;
    reply = std::move(answer);
  } else {
    unanswered_ = true;
  }
}

}  // namespace zelvano
