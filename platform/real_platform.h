#pragma once
// Platform on Linux: files through PosixFiles (current directory, root "/"), the
// console on standard error, the multiplex call over the Unix socket of the resident
// interface (see mux_frame.h for the frames).

#include <chrono>
#include <string>

#include "platform/platform.h"
#include "platform/posix_files.h"

namespace zelvano {

struct RealPlatformOptions {
  // A call without a complete answer within this time is not answered.
  std::chrono::milliseconds muxTimeout{5000};
  // A run that has waited this long in all on the resident interface is not answered any
  // more: the call under way when it runs out, and every later one.
  std::chrono::milliseconds runBudget{35000};
  // How long a call polls for its answer before it sleeps until the answer comes;
  // negative: kSpinDefault when more than one CPU is available to the process, else none
  // (on one CPU polling only keeps the server from answering). A run stops polling after
  // two calls in a row whose answers took more than four times that (a busy machine,
  // where polling takes the CPU the server needs) and polls again after an answer that
  // came sooner; the first answer of a connection does not count. With two CPUs, a polling
  // call gives way to any other thread that wants its CPU; when one took it, the run polls
  // no more.
  std::chrono::microseconds spin{-1};
  // Chosen with bench/channel_bench on the project's 15-CPU machine (the server's bound
  // is the same, see samdb/serve/server.h): a call costs 80 to 90 us when both ends sleep and 6
  // to 7 us when both poll 50 us; the answer to a callsign or name-order call comes within
  // 20 us, and longer bounds gained nothing.
  static constexpr std::chrono::microseconds kSpinDefault{50};
  // The interface directory when SAMAPI_DIR is not set; empty means /tmp/samapi-UID.
  // It is used only when it is a directory of this user that no one else may write.
  std::string defaultInterfaceDir;
};

class RealPlatform : public Platform {
 public:
  // Ignores SIGPIPE and SIGXFSZ for the process: a vanished reader must not end the run,
  // and a write past the file-size limit fails like a write to a full disk.
  RealPlatform(int argc, char** argv, RealPlatformOptions options = {});
  ~RealPlatform() override;
  RealPlatform(const RealPlatform&) = delete;
  RealPlatform& operator=(const RealPlatform&) = delete;

  std::string commandTail() override { return commandTail_; }

  Cursor cursor() override;
  void setCursor(int row, int column) override;
  void clearScreen() override;
  void consoleLine(std::string_view text) override;
  void bell() override;
  void setConsole(ConsoleUse use) override;

  // Output to a socket waits at most `wait`; to anything else it blocks as long as the
  // writes do.
  bool writeOutput(std::string_view bytes, std::chrono::milliseconds wait) override;
  bool outputIsTerminal() override;
  InputRead readInput(std::size_t max, std::chrono::milliseconds wait) override;
  void endOutput(std::size_t maxBytes, std::chrono::milliseconds wait) override;
  std::chrono::steady_clock::time_point steadyNow() override { return std::chrono::steady_clock::now(); }

  bool fileExists(const std::string& name) override { return files_.fileExists(name); }
  void deleteFile(const std::string& name) override { files_.deleteFile(name); }
  void openInput(int slot, const std::string& name) override { files_.openInput(slot, name); }
  void openOutput(int slot, const std::string& name) override { files_.openOutput(slot, name); }
  void openAppend(int slot, const std::string& name) override { files_.openAppend(slot, name); }
  bool atEnd(int slot) override { return files_.atEnd(slot); }
  std::string readLine(int slot) override { return files_.readLine(slot); }
  void writeLine(int slot, std::string_view text) override { files_.writeLine(slot, text); }
  bool openBinary(int slot, const std::string& name) override { return files_.openBinary(slot, name); }
  int64_t fileLength(int slot) override { return files_.fileLength(slot); }
  std::string readBytes(int slot, std::size_t count) override { return files_.readBytes(slot, count); }
  void close(int slot) override { files_.close(slot); }
  void closeAll() override { files_.closeAll(); }
  int freeSlot() override { return files_.freeSlot(); }
  std::string failedWriteFile() override { return files_.failedWriteFile(); }
  void keepInMemory(const std::string& name, bool allWrites) override { files_.keepInMemory(name, allWrites); }
  std::optional<std::string> memoryFile(const std::string& name) override { return files_.memoryFile(name); }
  void dropMemoryFiles() override { files_.dropMemoryFiles(); }

  std::string hostPath(const std::string& name) override { return files_.resolve(name); }
  mux::PathFacts examinePath(const std::string& hostPath, bool followLinks) override {
    return examineHostPath(hostPath, followLinks);
  }
  bool mayAccess(const std::string& hostPath, Access access) override {
    return mayAccessHostPath(hostPath, access);
  }
  uint32_t userId() override;
  std::optional<std::string> userName(uint32_t uid) override;
  std::optional<std::string> groupName(uint32_t gid) override;

  // The least of the system's available memory and the room left under the
  // address-space and data limits of the process.
  uint64_t freeMemory() override;
  std::optional<std::string> environment(const std::string& name) override;
  Date today() override;
  std::string timeOfDay() override;

  // One connection per run, opened by the first call, for the multiplex number of
  // that call (high byte of AX). A call for another number is not answered, and after
  // a call that was not answered, or once the run budget is spent, every later one
  // returns at once unanswered.
  void multiplex(MuxRegisters& regs, std::string_view request, std::string& reply) override;
  // SAMAPI_DIR when set, else the default directory (RealPlatformOptions).
  mux::InterfaceDirectory interfaceDirectory() override;
  void resetChannel() override;
  std::optional<ChannelFault> channelFault() override;

 private:
  // The run's connection to the resident interface and what the run has spent on it.
  struct MuxChannel {
    int fd = -1;
    int number = -1;  // the multiplex number fd serves
    bool gaveUp = false;
    std::chrono::steady_clock::duration waited{};
    bool canPoll = false;                             // polling is wanted: more than one CPU, or told so
    bool poll = false;                                // poll for the next answer before sleeping
    bool givesWay = false;                            // polling yields to other threads (few CPUs)
    int late = 0;                                     // answers in a row that came after the polling time
    bool answered = false;                            // the connection's first answer came (it waits for a new
                                                      // connection to be taken, so its time tells nothing)
    std::chrono::steady_clock::duration callLimit{};  // of the call under way
    std::optional<ChannelFault> fault;                // why the run gave up
  };

  bool connectMux(int number, std::chrono::steady_clock::time_point deadline);
  // Keeps the first fault of the run; false, for the call that met it.
  bool giveUp(ChannelFault fault);
  ChannelFault connectFault(int error, const std::string& folder, const std::string& socket);
  // An answer that did not come in time: the call's limit, or the run's budget, ran out.
  ChannelFault lateFault() const;
  bool exchange(const std::string& call, std::size_t replyLength, MuxRegisters& regs, std::string& reply,
                std::chrono::steady_clock::time_point deadline);
  void writeConsole(std::string_view bytes);

  std::string commandTail_;
  RealPlatformOptions options_;
  PosixFiles files_;
  bool terminal_ = false;  // standard error is a terminal
  ConsoleUse console_ = ConsoleUse::kRun;
  bool consoleToLog_ = false;  // console lines go to the system log
  MuxChannel mux_;
};

}  // namespace zelvano
