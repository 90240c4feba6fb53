/*
 * Tries out, ahead of a real run, what a run depends on, and turns each result into a finding of
 * level ok, note or problem. The setup file is read first, as its lines say where the data files
 * and white pages are; the working folder and the server's socket are looked at whatever the setup
 * file holds. The parts share a list of findings, the user's name for the messages, and the data
 * folder, which is put into the advice on starting a server. The findings can then be printed as a
 * report or reduced to a yes or no, and only a problem makes the answer no.
 */
#include "check/setup_check.h"

#include <cstdio>
#include <optional>

#include "errors/channel_cause.h"
#include "errors/error_trap.h"
#include "front/setup_file.h"
#include "platform/dos_names.h"
#include "platform/run_error.h"
#include "protocol/interface.h"
#include "protocol/run_errors.h"
#include "protocol/sam_layout.h"
#include "run/run.h"
#include "samapi/sam_api.h"

namespace zelvano {

namespace {

// The file slot refusedLink opens a link in. It is closed again at once, so it is free for the
// next link.
constexpr int kCheckSlot = 1;
// A link a run does not follow (platform/posix_files.h).
constexpr int kLinkRefused = run_error::kPathFileAccessError;

std::string inQuotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Two digits at least, so 153 gives "99h" and 5 gives "05h"; the longest text is three characters
// and fits the buffer.
std::string hexNumber(uint8_t number) {
  char text[8];
  std::snprintf(text, sizeof text, "%02Xh", number);
  return text;
}

// The empty test comes first because back() of an empty string is undefined. Both the DOS and the
// host separator count.
bool endsInSeparator(std::string_view prefix) {
  return !prefix.empty() && (prefix.back() == '\\' || prefix.back() == '/');
}

// The comma goes in front of a name only when one is there already: birth days and expiry dates
// alone give "with birth days, expiry dates".
std::string featuresText(const FeatureFlags& f) {
  std::string text;
  auto add = [&text](bool set, const char* name) {
    if (!set) return;
    text += text.empty() ? "" : ", ";
    text += name;
  };
  add(f.hasBirthDay, "birth days");
  add(f.hasLicenseDate, "licence dates");
  add(f.hasExpiryDate, "expiry dates");
  add(f.hasCallChanges, "call changes");
  return text.empty() ? "no optional data" : "with " + text;
}

// One pass over one platform, which must outlive the object. The checks add to findings_ in the
// order they are made, and that is the order of the report.
class SetupCheck {
 public:
  explicit SetupCheck(Platform& p) : p_(p), uid_(p.userId()) {
    std::optional<std::string> name = p.userName(uid_);
    // A known user reads as "user NAME (1000)", one without a name entry as "user 1000"; the
    // messages build their sentences around this text.
    user_ = "user " + (name ? *name + " (" + std::to_string(uid_) + ")" : std::to_string(uid_));
    workFolder_ = folderOf("");
  }

  // Setup lines that could be read are checked even when fewer than three are there. dataFiles has
  // to come before interface, which quotes the folder it found. Call this once, as the findings
  // are moved out at the end.
  std::vector<CheckFinding> run() {
    std::vector<std::string> lines = setupLines();
    if (!lines.empty()) dataFiles(lines[0]);
    if (lines.size() > 1) whitePages(lines[1], lines.size() > 2 ? &lines[2] : nullptr);
    workingFolder();
    interface();
    // A member is not moved by a plain return, so without std::move the whole list would be
    // copied.
    return std::move(findings_);
  }

 private:
  void ok(std::string text) { findings_.push_back({CheckFinding::kOk, std::move(text)}); }
  void note(std::string text) { findings_.push_back({CheckFinding::kNote, std::move(text)}); }
  void problem(std::string text) { findings_.push_back({CheckFinding::kProblem, std::move(text)}); }

  // The host folder the files named `prefix` + NAME are in.
  std::string folderOf(const std::string& prefix) { return parentOf(p_.hostPath(prefix + "X")); }
  bool isFolder(const std::string& path) { return p_.examinePath(path, true).isDirectory; }

  // An empty result means that no line can be checked, and the reason is already among the
  // findings. One or two lines are reported as a problem but still returned, so that their own
  // mistakes show in the same report.
  std::vector<std::string> setupLines() {
    const std::string path = p_.hostPath(kSetupFileName);
    if (!p_.fileExists(kSetupFileName)) {
      problem("no setup file " + path +
              ": write ZELVANO.CFG there with three lines: the SAM data "
              "folder, the white-pages folder or NO, the white-pages layout letter");
      return {};
    }
    // Asked before the file is read, so that a refused link gets its own explanation and not just
    // the text of a read error.
    if (refusedLink("setup file", kSetupFileName, "every run ends in an error")) return {};
    std::vector<std::string> lines;
    try {
      lines = readSetupLines(p_);
      p_.close(kSetupSlot);
    } catch (const RunError& e) {
      // The slot may still be open when reading fails halfway; the normal path closes it itself.
      closeQuietly();
      problem("setup file " + path + " cannot be read (" + std::string(errorText(e.number)) + "): let " + user_ +
              " read it");
      return {};
    }
    if (lines.size() < 3) {
      problem("setup file " + path + " holds " + std::to_string(lines.size()) +
              " of its 3 lines (empty lines are skipped): it needs the SAM data folder, the "
              "white-pages folder or NO, and the white-pages layout letter");
    } else {
      ok("setup file " + path);
    }
    return lines;
  }

  // Closes every slot, not only the one that failed, so no caller may hold another file open
  // across it. An error in closing is dropped because the caller is about to deal with the one
  // that came first.
  void closeQuietly() {
    try {
      p_.closeAll();
    } catch (const RunError&) {
    }
  }

  // A file that is a symbolic link a run does not follow, as it leads out of a folder
  // another user may write: says so and true. Opens the file as a run does.
  bool refusedLink(const char* what, const std::string& name, const char* outcome) {
    const std::string path = p_.hostPath(name);
    // A plain file is never opened here. With false, examinePath looks at the link itself and not
    // at what it leads to.
    if (!p_.examinePath(path, false).isLink) return false;
    try {
      p_.openInput(kCheckSlot, name);
      p_.close(kCheckSlot);
      return false;
    } catch (const RunError& e) {
      closeQuietly();
      // Only a refused link is this check's matter. After any other error setupLines goes on to
      // read the file itself and reports what it meets there.
      if (e.number != kLinkRefused) return false;
    }
    const std::string folder = parentOf(path);
    mux::PathFacts facts = p_.examinePath(folder, false);
    std::optional<std::string> owner = p_.userName(facts.owner);
    char mode[8];
    // Four octal digits at least, so a mode of 755 is shown as 0755.
    std::snprintf(mode, sizeof mode, "%04o", facts.mode);
    problem(std::string("the ") + what + " " + path + " is a symbolic link that leads out of " + folder +
            ", a folder that users other than " + user_ + " may write (owner " +
            (owner ? *owner : std::to_string(facts.owner)) + ", mode " + mode + "): " + outcome +
            ", as a run follows no such link; put the file itself there, or make the folder writable by " + user_ +
            " alone");
    return true;
  }

  // A setting that is put in front of file names: where those files are.
  std::string prefixSetting(int number, const std::string& raw, const std::string& prefix, const char* what) {
    // The setting is a prefix and need not be a folder: /srv/sam without a final separator makes
    // the trailer /srv/samZELVANO.TRL, and the folder in question is then the one that holds that
    // file, not /srv/sam.
    std::string folder = folderOf(prefix);
    std::string line = "line " + std::to_string(number) + " " + inQuotes(raw);
    if (!prefix.empty() && !endsInSeparator(prefix))
      note(line + " does not end in \\ or /, so file names are put right after it (" +
           p_.hostPath(prefix + "ZELVANO.TRL") + "): end it with " +
           (prefix.find('\\') != std::string::npos ? "\\" : "/"));
    ok(line + ": " + what + " " + (prefix.empty() ? "the working folder" : prefix) + " = " + folder);
    return folder;
  }

  // The value is put in front of each file name as it stands, here as in a run, so an empty one
  // means the working folder. What a run can do without is a note; what ends its replies or
  // requests in an error is a problem.
  void dataFiles(const std::string& raw) {
    const std::string data = samDataPathValue(raw);
    if (data.empty())
      note("line 1 " + inQuotes(raw) +
           " holds no ':' and does not begin with '/', so the SAM data "
           "files are looked for in the working folder; write it as C:\\DIR\\ or /dir/ to name another");
    std::string folder = prefixSetting(1, raw, data, "SAM data folder");
    if (isFolder(folder)) {
      // Set only for a folder that exists. Otherwise the advice on starting a server keeps the
      // placeholder DIR and does not repeat a wrong path.
      dataFolder_ = folder;
    } else {
      problem("the SAM data folder " + folder +
              " does not exist: line 1 must name the folder "
              "that samdb build or samdb import-uls wrote (--out), ending in \\ or /");
    }

    // The order matters: existence, then permission, then the link. refusedLink adds its own
    // problem when it returns true, so there is no further branch for that.
    const std::string info = p_.hostPath(data + "ZELVANO.REP");
    if (!p_.fileExists(data + "ZELVANO.REP"))
      note("no information file " + info +
           ": ? and H answer \"File not available\"; write the "
           "text for your users there");
    else if (!p_.mayAccess(info, Access::kRead))
      problem("the information file " + info + " cannot be read by " + user_ + ": ? and H end in an error; let " +
              user_ + " read it");
    else if (!refusedLink("information file", data + "ZELVANO.REP", "? and H end in an error"))
      ok("information file " + info);

    // A trailer that is there is only read; a missing one is created.
    const std::string trailer = p_.hostPath(data + "ZELVANO.TRL");
    if (p_.fileExists(data + "ZELVANO.TRL")) {
      if (!p_.mayAccess(trailer, Access::kRead))
        problem("the trailer " + trailer + " cannot be read by " + user_ + ": every reply ends in an error; let " +
                user_ + " read it");
      else if (!refusedLink("trailer", data + "ZELVANO.TRL", "every reply ends in an error"))
        ok("trailer " + trailer);
    } else if (p_.examinePath(trailer, false).exists) {
      // fileExists fails for a link without a target, while examinePath with false still sees the
      // link. This case must stay ahead of the next one, which would promise that the first reply
      // creates the file.
      problem("the trailer " + trailer +
              " is a symbolic link that leads nowhere: every reply ends "
              "in an error, as a run creates no file through a link; remove it, or put the "
              "trailer itself there");
    } else if (isFolder(folder) && p_.mayAccess(folder, Access::kWrite)) {
      note("no trailer " + trailer + ": the first reply creates it empty");
    } else {
      problem("no trailer " + trailer + ", and " + user_ +
              " cannot create it: every reply ends in "
              "an error; create it (it may be empty) or let " +
              user_ + " write " + folder);
    }

    // All names are tried, not just up to the first gap, because the message gives the number
    // missing. With ZI.07 and ZI.31 gone it says 2 are missing, ZI.07 first.
    int present = 0;
    std::string firstMissing;
    for (int n = 0; n < sam::kZipIndexFiles; ++n) {
      std::string name = sam::zipIndexName(n);
      if (p_.fileExists(data + name)) ++present;
      else if (firstMissing.empty()) firstMissing = name;
    }
    if (present == sam::kZipIndexFiles) ok("zip index files ZI.00 to ZI.99 in " + folder);
    else if (present == 0)
      note("no zip index files ZI.00 to ZI.99 in " + folder +
           ": ZIP requests find nothing; line 1 "
           "must name the folder samdb built");
    else
      note(std::to_string(sam::kZipIndexFiles - present) +
           " of the zip index files ZI.00 to ZI.99 are "
           "missing in " +
           folder + ", " + firstMissing +
           " first: ZIP requests of those zip codes "
           "find nothing; build the database there again");
  }

  void whitePages(const std::string& raw, const std::string* layoutLine) {
    const std::string path = whitePagesPathValue(raw);
    bool enabled = path != "NO";
    if (!enabled) {
      ok("line 2 " + inQuotes(raw) + ": no white-pages files");
    } else {
      std::string folder = prefixSetting(2, raw, path, "white-pages folder");
      if (!isFolder(folder) || !p_.mayAccess(folder, Access::kRead))
        note("the white-pages folder " + folder + " cannot be read by " + user_ +
             ": replies show no home BBS; line 2 must name the BBS's white-pages folder, or NO");
    }
    // Null when the setup file has just two lines, which setupLines has already reported.
    if (layoutLine == nullptr) return;
    const std::string layout = whitePagesLayoutValue(*layoutLine);
    // S is the one letter with a meaning of its own; every other value means files by bucket, so
    // no letter is reported as wrong here.
    std::string meaning = layout == "S" ? "single-bucket white-pages files"
                                        : "white-pages files by bucket (S would mean single-bucket)";
    ok("line 3 " + inQuotes(*layoutLine) + ": layout letter " + inQuotes(layout) + ", " +
       (enabled ? meaning : "not used without white pages"));
  }

  void workingFolder() {
    if (p_.mayAccess(workFolder_, Access::kWrite))
      ok("working folder " + workFolder_ + ": reply files and ERROR.LOG are written here");
    else
      problem(user_ + " may not write the working folder " + workFolder_ +
              ": no reply file can be "
              "written; run zelvano as a user who may, or let " +
              user_ + " write it");
  }

  // Works out which socket a run would use, tries it, and then looks for the cause if nothing
  // answers. The local flag explained keeps one cause from being reported twice.
  void interface() {
    const std::optional<std::string> samapi = p_.environment("SAMAPI");
    const uint8_t number = mux::multiplexNumber(samapi);
    const mux::InterfaceDirectory dir = p_.interfaceDirectory();
    const std::string socket = dir.path + "/" + mux::socketName(number);
    const std::string start = "start `samdb serve --data " + dataFolder_ + "` as " + user_;

    std::string numberFrom = "SAMAPI not set";
    if (samapi) {
      numberFrom = "SAMAPI=" + *samapi + ", a decimal number";
      // multiplexNumber has already fallen back to 99h by now, so the text is examined once more
      // to tell a fallback from a choice. SAMAPI=300 is out of range and gets the note; SAMAPI=99
      // is a valid decimal number, 63h, and gets none.
      if (!mux::namedMultiplexNumber(samapi))
        note("SAMAPI=" + *samapi +
             " names no multiplex number from 1 to 255, so 99h is used: set "
             "it to the decimal number, 153 for 99h, or unset it");
    }
    ok("interface socket " + socket + ", multiplex number " + hexNumber(number) + " (" + numberFrom + "), " +
       (dir.trusted ? "in SAMAPI_DIR, taken as given" : "must belong to " + user_ + ", as its folder"));

    // The install check first: when the kernel kept this user out, that is the cause, and
    // the folder's entries cannot even be seen.
    Run run(p_);
    const bool installed = samApiInstalled(run);
    // The fault is asked for only after a failed install check, so it is empty whenever a server
    // answered.
    const std::optional<ChannelFault> fault = installed ? std::nullopt : p_.channelFault();
    if (fault && (fault->kind == ChannelFault::kFolderClosed || fault->kind == ChannelFault::kSocketClosed)) {
      problem(channelFaultText(p_, *fault));
      return;
    }

    // True when the folder or socket check has already added a problem; the more general messages
    // below are then held back. A missing socket gives false and is dealt with next.
    bool explained = dir.trusted ? trustedFolder(dir.path, socket, start) : defaultFolder(dir.path, socket, start);
    if (!explained && !p_.examinePath(socket, false).exists) {
      std::string other = dir.path + "/" + mux::socketName(mux::kDefaultNumber);
      // The hint is for a server on the default number while SAMAPI names another one. It needs a
      // socket for 99h in the same folder.
      std::string hint = number != mux::kDefaultNumber && p_.examinePath(other, false).isSocket
                             ? "; a server listens for 99h there: unset SAMAPI or set SAMAPI=153"
                             : "";
      problem("no server has its socket at " + socket + ": " + start +
              ", or set SAMAPI_DIR to the "
              "folder of its socket" +
              hint);
      explained = true;
    }

    if (installed) {
      // Both reads work on the same run and must come before the message, which takes the edition
      // and the feature flags from it.
      readDatabaseInfo(run);
      readFeatureFlags(run);
      ok("a server answers on " + socket + ": database edition " + inQuotes(databaseEdition(run)) + ", " +
         featuresText(run.features));
    } else if (!explained && fault && fault->kind == ChannelFault::kNoServer) {
      // A missing socket has been explained above, so here something is at that path but nobody
      // listens.
      problem("no server takes connections on " + socket + ", a socket a stopped server left: " + start);
    } else if (!explained) {
      problem("no server answers on " + socket + (fault ? " (" + channelFaultText(p_, *fault) + ")" : "") + ": " +
              start + ", or set SAMAPI_DIR");
    }
  }

  // The folder of /tmp/samapi-UID and its socket by the rules the channel applies.
  bool defaultFolder(const std::string& folder, const std::string& socket, const std::string& start) {
    mux::PathFacts facts = p_.examinePath(folder, false);
    if (std::optional<std::string> why = mux::directoryRefusal(facts, uid_)) {
      // A folder that does not exist is refused too, and then there is nothing to remove: the
      // advice is just to start the server, which makes the folder.
      problem("the interface folder " + folder + " is refused, " + *why + ": " +
              (facts.exists ? "remove it, then " + start : start + ", which makes it") + "; or set SAMAPI_DIR");
      return true;
    }
    mux::PathFacts socketFacts = p_.examinePath(socket, false);
    // Left to the caller, which words the missing socket the same way for both kinds of folder.
    if (!socketFacts.exists) return false;
    if (std::optional<std::string> why = mux::socketRefusal(socketFacts, uid_)) {
      problem("the interface socket " + socket + " is refused, " + *why +
              ": stop the server that "
              "made it, remove it, then " +
              start);
      return true;
    }
    return false;
  }

  // SAMAPI_DIR: taken as given, but the socket must be there for this user.
  bool trustedFolder(const std::string& folder, const std::string& socket, const std::string& start) {
    // Owner and mode of the folder are not judged here, unlike in defaultFolder; what counts is
    // that this user can reach the socket.
    if (!isFolder(folder)) {
      problem("SAMAPI_DIR=" + folder +
              " is not a folder: set it as samdb serve has it, or unset "
              "it");
      return true;
    }
    mux::PathFacts facts = p_.examinePath(socket, false);
    if (!facts.exists) return false;
    // Connecting to a Unix socket takes write permission on it, hence kWrite.
    if (!facts.isSocket || !p_.mayAccess(socket, Access::kWrite)) {
      std::optional<std::string> owner = p_.userName(facts.owner);
      problem(user_ + " cannot connect to " + socket + " (" + (facts.isSocket ? "" : "not a socket, ") +
              "of user " + (owner ? *owner : std::to_string(facts.owner)) + "): " + start +
              ", the user of zelvano");
      return true;
    }
    return false;
  }

  Platform& p_;
  uint32_t uid_;
  std::string user_;
  std::string workFolder_;
  // Stands in the advice as it is until dataFiles finds an existing folder.
  std::string dataFolder_ = "DIR";
  std::vector<CheckFinding> findings_;
};

}  // namespace

std::vector<CheckFinding> checkSetup(Platform& platform) { return SetupCheck(platform).run(); }

std::string checkReport(const std::vector<CheckFinding>& findings) {
  // Indexed by the level of a finding, so the order must follow the values of kOk, kNote and
  // kProblem. The blanks pad each word to eight characters, which lines the texts up.
  static constexpr const char* kLevels[] = {"ok      ", "note    ", "problem "};
  std::string report;
  int problems = 0;
  for (const CheckFinding& f : findings) {
    report += kLevels[f.level] + f.text + "\n";
    if (f.level == CheckFinding::kProblem) ++problems;
  }
  // Notes do not count: three notes and no problem still end in "A run here would work."
  report += problems == 0 ? "A run here would work.\n"
                          : "A run here would fail: " + std::to_string(problems) +
                                (problems == 1 ? " problem" : " problems") + " above.\n";
  return report;
}

// The same rule as the last line of checkReport, so the two must change together. An empty list
// counts as working in both.
bool runWouldWork(const std::vector<CheckFinding>& findings) {
  for (const CheckFinding& f : findings)
    if (f.level == CheckFinding::kProblem) return false;
  return true;
}

}  // namespace zelvano
