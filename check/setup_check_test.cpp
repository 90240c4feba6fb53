/*
 * Runs checkSetup against a fake platform whose working folder holds real files, links and a
 * socket, and compares what it finds word for word. GoodSetup builds a setup without problems, and
 * the first test expects an "ok" line for each part of it, in order. The second test is a table:
 * every row damages a new GoodSetup in one way and lists the findings that are then not ok. The
 * expected texts hold $ words, which GoodSetup::expand fills in, because the folder and the user
 * ids differ between machines and runs. The last test checks the report format and the verdict on
 * findings made by hand.
 */
#include "check/setup_check.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <utility>

#include "platform/fake_platform.h"
#include "samapi/fake_database.h"

namespace zelvano {
namespace {

namespace fs = std::filesystem;

// A socket file at `path`, as a server leaves it (nobody listens on it here).
void makeSocket(const fs::path& path) {
  // Binding is what creates the socket file. Closing the descriptor does not remove it, so the
  // path stays behind with nobody listening.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // snprintf keeps the terminating zero and cuts a longer path to the size of sun_path, so the
  // fake's folder needs a short path for the socket to get its intended name.
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
  ::close(fd);
}

// A working setup: the three lines, the SAM data folder with its files, white pages,
// the interface folder with its socket, and a database behind the channel.
struct GoodSetup {
  // Every step here counts for the cases below: they expect only the findings their own damage
  // causes, so a part left out here would show up as an extra finding in most of them.
  GoodSetup() {
    db.install(p);
    // The fake runs under a numeric user id; naming it "bbs" lets the messages say "user bbs
    // ($U)".
    p.setUserName(p.userId(), "bbs");
    p.putFile("ZELVANO.CFG", "C:\\SAM\\\r\n\r\nC:\\WP\\\r\nS\r\n");
    p.putFile("SAM/ZELVANO.REP", "information\r\n");
    p.putFile("SAM/ZELVANO.TRL", "");
    // Two digits with a leading zero, ZI.00 to ZI.99: a plain %d would write ZI.7 where ZI.07 is
    // looked for.
    for (int n = 0; n < 100; ++n) {
      char name[16];
      std::snprintf(name, sizeof name, "SAM/ZI.%02d", n);
      p.putFile(name, "");
    }
    p.putFile("WP/0A.WP", "");
    // The platform picks the folder's name, and the name depends on the user id, so iface keeps
    // the path as it was for the first user.
    iface = p.interfaceDirectory().path;
    fs::create_directories(iface);
    // create_directories leaves the mode to the umask. Setting 0700 outright keeps the folder from
    // being refused because others may write to it.
    fs::permissions(iface, fs::perms::owner_all, fs::perm_options::replace);
    // The 99 in the name is hexadecimal, the multiplex number 99h used while SAMAPI is not set.
    makeSocket(iface / "samapi-99.sock");
  }
  std::string path(const std::string& below) const { return (p.dir() / below).string(); }

  // `text` with $D standing for the fake's folder, $I for the interface folder, $U for
  // the user id, $V for another one and $START for the advice to start the server.
  std::string expand(std::string text) const {
    // The order matters: the value of $START itself contains $D and $U, so it has to be put in
    // before those two are replaced. With $U handled first, the one that $START brings in would
    // stay in the text.
    const std::pair<std::string, std::string> kWords[] = {
        {"$START", "start `samdb serve --data $D/SAM` as user bbs ($U)"},
        {"$D", p.dir().string()},
        {"$I", iface.string()},
        {"$U", std::to_string(::geteuid())},
        {"$V", std::to_string(::geteuid() + 1)},
        {"$G", std::to_string(::getegid())},
    };
    // Each search starts again from the front until the word is gone, so a value must never
    // contain its own word, or the loop would not end.
    for (const auto& [word, value] : kWords)
      for (std::size_t at; (at = text.find(word)) != std::string::npos;) text.replace(at, word.size(), value);
    return text;
  }

  FakePlatform p;
  testdb::FakeDatabase db;
  fs::path iface;
};

// Compares the whole report as one string, which also fixes the order of the findings, the width
// of the level column and the closing line.
TEST(SetupCheck, AGoodSetupNamesEverySettingAndPath) {
  GoodSetup s;
  std::vector<CheckFinding> findings = checkSetup(s.p);
  EXPECT_EQ(checkReport(findings),
            s.expand("ok      setup file $D/ZELVANO.CFG\n"
                     "ok      line 1 \"C:\\SAM\\\": SAM data folder C:\\SAM\\ = $D/SAM\n"
                     "ok      information file $D/SAM/ZELVANO.REP\n"
                     "ok      trailer $D/SAM/ZELVANO.TRL\n"
                     "ok      zip index files ZI.00 to ZI.99 in $D/SAM\n"
                     "ok      line 2 \"C:\\WP\\\": white-pages folder C:\\WP\\ = $D/WP\n"
                     "ok      line 3 \"S\": layout letter \"S\", single-bucket white-pages files\n"
                     "ok      working folder $D: reply files and ERROR.LOG are written here\n"
                     "ok      interface socket $I/samapi-99.sock, multiplex number 99h (SAMAPI not "
                     "set), must belong to user bbs ($U), as its folder\n"
                     "ok      a server answers on $I/samapi-99.sock: database edition \"DEC 2026 \", "
                     "with birth days, licence dates, expiry dates, call changes\n"
                     "A run here would work.\n"));
  EXPECT_TRUE(runWouldWork(findings));
  // The exact list of calls on the channel, in order; a check that makes one more call, or makes
  // them in another order, fails here.
  EXPECT_EQ(s.p.muxFunctions(), (std::vector<int>{-1, 3, 2, 22}));
  // These five operations leave files as they are, so any other name in the log means the check
  // changed something. The trace names the operation that failed.
  for (const FileOperation& op : s.p.fileOperations()) {  // it only reads
    SCOPED_TRACE(op);
    EXPECT_TRUE(op.operation == "fileExists" || op.operation == "openInput" || op.operation == "atEnd" ||
                op.operation == "readLine" || op.operation == "close");
  }
}

TEST(SetupCheck, EachBrokenSetupSaysWhatToDo) {
  using F = CheckFinding;
  // One row per broken setup. A row lists all findings above ok, in printing order, so it also
  // shows which later findings follow from the first: a wrong SAM data folder brings its missing
  // information file, trailer and zip index files with it.
  const struct {
    const char* name;
    // Runs on a finished GoodSetup, just before checkSetup, and may change files, settings or the
    // fake's behaviour.
    std::function<void(GoodSetup&)> breakIt;
    std::vector<CheckFinding> said;  // every finding that is not ok, expanded
  } kCases[] = {
      {"no setup file",
       [](GoodSetup& s) { fs::remove(s.path("ZELVANO.CFG")); },
       {{F::kProblem,
         "no setup file $D/ZELVANO.CFG: write ZELVANO.CFG there with three lines: the "
         "SAM data folder, the white-pages folder or NO, the white-pages layout letter"}}},
      {"two lines",
       [](GoodSetup& s) { s.p.putFile("ZELVANO.CFG", "C:\\SAM\\\r\n\r\nNO\r\n\r\n"); },
       {{F::kProblem,
         "setup file $D/ZELVANO.CFG holds 2 of its 3 lines (empty lines are skipped): "
         "it needs the SAM data folder, the white-pages folder or NO, and the "
         "white-pages layout letter"}}},
      {"setup file unreadable",
       [](GoodSetup& s) { s.p.failFileOperation(2, 70); },
       {{F::kProblem,
         "setup file $D/ZELVANO.CFG cannot be read (Permission denied): let user bbs "
         "($U) read it"}}},
      {"no SAM data folder",
       [](GoodSetup& s) { s.p.putFile("ZELVANO.CFG", "C:\\NOSAM\\\r\nNO\r\nS\r\n"); },
       {{F::kProblem,
         "the SAM data folder $D/NOSAM does not exist: line 1 must name the folder that "
         "samdb build or samdb import-uls wrote (--out), ending in \\ or /"},
        {F::kNote,
         "no information file $D/NOSAM/ZELVANO.REP: ? and H answer \"File not "
         "available\"; write the text for your users there"},
        {F::kProblem,
         "no trailer $D/NOSAM/ZELVANO.TRL, and user bbs ($U) cannot create it: every "
         "reply ends in an error; create it (it may be empty) or let user bbs ($U) "
         "write $D/NOSAM"},
        {F::kNote,
         "no zip index files ZI.00 to ZI.99 in $D/NOSAM: ZIP requests find nothing; line "
         "1 must name the folder samdb built"}}},
      {"line 1 without a colon",
       [](GoodSetup& s) {
         s.p.putFile("ZELVANO.CFG", "SAM\\\r\nNO\r\nS\r\n");
         s.p.putFile("ZELVANO.TRL", "");
       },
       {{F::kNote,
         "line 1 \"SAM\\\" holds no ':' and does not begin with '/', so the SAM data files "
         "are looked for in the working folder; write it as C:\\DIR\\ or /dir/ to name "
         "another"},
        {F::kNote,
         "no information file $D/ZELVANO.REP: ? and H answer \"File not available\"; "
         "write the text for your users there"},
        {F::kNote,
         "no zip index files ZI.00 to ZI.99 in $D: ZIP requests find nothing; line 1 "
         "must name the folder samdb built"}}},
      {"line 1 without its separator",
       [](GoodSetup& s) { s.p.putFile("ZELVANO.CFG", "C:\\SAM\\ZI.\r\nNO\r\nS\r\n"); },
       {{F::kNote,
         "line 1 \"C:\\SAM\\ZI.\" does not end in \\ or /, so file names are put right "
         "after it ($D/SAM/ZI.ZELVANO.TRL): end it with \\"},
        {F::kNote,
         "no information file $D/SAM/ZI.ZELVANO.REP: ? and H answer \"File not "
         "available\"; write the text for your users there"},
        {F::kNote, "no trailer $D/SAM/ZI.ZELVANO.TRL: the first reply creates it empty"},
        {F::kNote,
         "no zip index files ZI.00 to ZI.99 in $D/SAM: ZIP requests find nothing; line 1 "
         "must name the folder samdb built"}}},
      {"some zip index files missing",
       [](GoodSetup& s) {
         // Two gaps, so that the message has to give both the count (2) and the lowest missing
         // name (ZI.07); ZI.42 is only counted.
         fs::remove(s.path("SAM/ZI.07"));
         fs::remove(s.path("SAM/ZI.42"));
       },
       {{F::kNote,
         "2 of the zip index files ZI.00 to ZI.99 are missing in $D/SAM, ZI.07 first: ZIP "
         "requests of those zip codes find nothing; build the database there again"}}},
      {"no white-pages folder",
       [](GoodSetup& s) { s.p.putFile("ZELVANO.CFG", "C:\\SAM\\\r\nC:\\NOWP\\\r\nX\r\n"); },
       {{F::kNote,
         "the white-pages folder $D/NOWP cannot be read by user bbs ($U): replies show no "
         "home BBS; line 2 must name the BBS's white-pages folder, or NO"}}},
      {"trailer not readable",
       [](GoodSetup& s) { s.p.denyAccess(s.path("SAM/ZELVANO.TRL")); },
       {{F::kProblem,
         "the trailer $D/SAM/ZELVANO.TRL cannot be read by user bbs ($U): every reply "
         "ends in an error; let user bbs ($U) read it"}}},
      {"trailer a link to nowhere",
       [](GoodSetup& s) {
         // The real trailer must go first, as create_symlink fails on a name that exists. Nothing
         // ever creates "nowhere", so the new link has no target.
         fs::remove(s.path("SAM/ZELVANO.TRL"));
         fs::create_symlink(s.path("nowhere"), s.path("SAM/ZELVANO.TRL"));
       },
       {{F::kProblem,
         "the trailer $D/SAM/ZELVANO.TRL is a symbolic link that leads nowhere: every "
         "reply ends in an error, as a run creates no file through a link; remove it, "
         "or put the trailer itself there"}}},
      {"information file a link out of a folder others may write",
       [](GoodSetup& s) {
         // The target lies inside the fake's folder but outside SAM, so the link leads out of the
         // folder that holds it.
         s.p.putFile("elsewhere/info", "text\r\n");
         fs::remove(s.path("SAM/ZELVANO.REP"));
         fs::create_symlink(s.path("elsewhere/info"), s.path("SAM/ZELVANO.REP"));
         // The second half of the condition: the finding speaks of a link that leads out of a
         // folder others may write. The mode 0777 is repeated in the expected text.
         fs::permissions(s.path("SAM"), fs::perms(0777));
       },
       {{F::kProblem,
         "the information file $D/SAM/ZELVANO.REP is a symbolic link that leads out of "
         "$D/SAM, a folder that users other than user bbs ($U) may write (owner bbs, "
         "mode 0777): ? and H end in an error, as a run follows no such link; put the "
         "file itself there, or make the folder writable by user bbs ($U) alone"}}},
      {"setup file a link out of a folder others may write",
       [](GoodSetup& s) {
         // A valid setup text, so the link itself is what is wrong and not the lines behind it.
         s.p.putFile("elsewhere/cfg", "C:\\SAM\\\r\nNO\r\nS\r\n");
         fs::remove(s.path("ZELVANO.CFG"));
         fs::create_symlink(s.path("elsewhere/cfg"), s.path("ZELVANO.CFG"));
         fs::permissions(s.p.dir(), fs::perms(0777));
       },
       {{F::kProblem,
         "the setup file $D/ZELVANO.CFG is a symbolic link that leads out of $D, a "
         "folder that users other than user bbs ($U) may write (owner bbs, mode "
         "0777): every run ends in an error, as a run follows no such link; put the "
         "file itself there, or make the folder writable by user bbs ($U) alone"}}},
      {"information file unreadable",
       [](GoodSetup& s) { s.p.denyAccess(s.path("SAM/ZELVANO.REP")); },
       {{F::kProblem,
         "the information file $D/SAM/ZELVANO.REP cannot be read by user bbs ($U): ? "
         "and H end in an error; let user bbs ($U) read it"}}},
      {"working folder not writable",
       [](GoodSetup& s) { s.p.denyAccess(s.p.dir().string()); },
       {{F::kProblem,
         "user bbs ($U) may not write the working folder $D: no reply file can be "
         "written; run zelvano as a user who may, or let user bbs ($U) write it"}}},
      {"no server",
       [](GoodSetup& s) { s.p.setMuxHandler(nullptr); },
       {{F::kProblem, "no server answers on $I/samapi-99.sock: $START, or set SAMAPI_DIR"}}},
      {"no socket",
       [](GoodSetup& s) {
         // The file and the handler both go: with the file still there, as in the case before, the
         // message is "no server answers on" instead of "no server has its socket at".
         fs::remove(s.iface / "samapi-99.sock");
         s.p.setMuxHandler(nullptr);
       },
       {{F::kProblem,
         "no server has its socket at $I/samapi-99.sock: $START, or set SAMAPI_DIR to "
         "the folder of its socket"}}},
      {"SAMAPI=99 read as decimal",
       [](GoodSetup& s) { s.p.setEnvironment("SAMAPI", "99"); },
       {{F::kProblem,
         "no server has its socket at $I/samapi-63.sock: $START, or set SAMAPI_DIR to "
         "the folder of its socket; a server listens for 99h there: unset SAMAPI or "
         "set SAMAPI=153"}}},
      {"SAMAPI above 255",
       [](GoodSetup& s) { s.p.setEnvironment("SAMAPI", "300"); },
       {{F::kNote,
         "SAMAPI=300 names no multiplex number from 1 to 255, so 99h is used: set it to "
         "the decimal number, 153 for 99h, or unset it"}}},
      {"interface folder writable by others",
       [](GoodSetup& s) { fs::permissions(s.iface, fs::perms::all, fs::perm_options::replace); },
       {{F::kProblem,
         "the interface folder $I is refused, others may write to it: remove it, then "
         "$START; or set SAMAPI_DIR"}}},
      {"interface folder of another user",
       [](GoodSetup& s) {
         // With user id 1000, for example, the fake now runs as 1001 and looks for samapi-1001,
         // while the folder on disk still belongs to 1000. That makes the owner wrong without
         // needing root to change it.
         s.p.setUserId(::geteuid() + 1);  // the folder is the fake's, which the test owns
         s.p.setUserName(::geteuid() + 1, "bbs");
         // Must come after setUserId, since interfaceDirectory now gives the new user's path.
         // s.iface keeps the old name, so the expected text spells the path out instead of using
         // $I.
         fs::rename(s.iface, s.p.interfaceDirectory().path);
       },
       {{F::kProblem,
         "the interface folder $D/tmp/samapi-$V is refused, owned by user $U, not by "
         "user $V: remove it, then start `samdb serve --data $D/SAM` as user bbs "
         "($V); or set SAMAPI_DIR"}}},
      {"no interface folder",
       [](GoodSetup& s) { fs::remove_all(s.iface); },
       {{F::kProblem,
         "the interface folder $I is refused, does not exist: $START, which makes it; "
         "or set SAMAPI_DIR"}}},
      {"SAMAPI_DIR not a folder",
       [](GoodSetup& s) { s.p.setEnvironment("SAMAPI_DIR", s.path("none")); },
       {{F::kProblem,
         "SAMAPI_DIR=$D/none is not a folder: set it as samdb serve has it, or unset "
         "it"}}},
      {"SAMAPI_DIR folder closed to this user",
       [](GoodSetup& s) {
         s.p.setEnvironment("SAMAPI_DIR", s.iface.string());
         s.p.setMuxHandler(nullptr);
         // The test owns the folder and could enter it, so the refusal is given to the fake as a
         // channel fault instead of being provoked.
         s.p.setChannelFault(ChannelFault{ChannelFault::kFolderClosed, s.iface.string(), {}});
         s.p.setGroupName(::getegid(), "samdb");
         // 0750 already lets the group enter, so the advice is only to join the group. The next
         // case shows the other branch.
         fs::permissions(s.iface, fs::perms(0750));
       },
       {{F::kProblem,
         "user bbs may not enter the interface folder $I, of group samdb: add user "
         "bbs to group samdb (usermod -a -G samdb bbs), then start the BBS or the "
         "session again"}}},
      {"socket closed to this user and its group",
       [](GoodSetup& s) {
         s.p.setMuxHandler(nullptr);
         std::string socket = (s.iface / "samapi-99.sock").string();
         // No group name is set in this case, so the message falls back to the group number, $G.
         s.p.setChannelFault(ChannelFault{ChannelFault::kSocketClosed, socket, {}});
         // 0600 gives the group no write right, so the advice starts with chmod g+w; joining the
         // group alone would not help.
         fs::permissions(socket, fs::perms(0600));
       },
       {{F::kProblem,
         "user bbs may not connect to the interface socket $I/samapi-99.sock, of group "
         "$G: give group $G the right to write it (chmod g+w $I/samapi-99.sock) and "
         "add user bbs to group $G (usermod -a -G $G bbs), then start the BBS or the "
         "session again"}}},
      {"no server takes connections",
       [](GoodSetup& s) {
         s.p.setMuxHandler(nullptr);
         // The socket file from makeSocket stays in place, which is just what a stopped server
         // leaves: a name that exists but takes no connections.
         s.p.setChannelFault(ChannelFault{ChannelFault::kNoServer, (s.iface / "samapi-99.sock").string(), {}});
       },
       {{F::kProblem,
         "no server takes connections on $I/samapi-99.sock, a socket a stopped server "
         "left: $START"}}},
      {"a server that does not answer",
       [](GoodSetup& s) {
         s.p.setMuxHandler(nullptr);
         // The path is left empty, so the socket named in the message has to come from the check
         // itself; the fault only supplies the wait, printed as "5 seconds".
         s.p.setChannelFault(ChannelFault{ChannelFault::kNoAnswer, {}, {}, std::chrono::seconds(5)});
       },
       {{F::kProblem,
         "no server answers on $I/samapi-99.sock (no answer within 5 seconds): $START, "
         "or set SAMAPI_DIR"}}},
      {"SAMAPI_DIR socket closed to this user",
       [](GoodSetup& s) {
         s.p.setEnvironment("SAMAPI_DIR", s.iface.string());
         // No channel fault is set here. The refusal comes from denied access to the socket file,
         // whose owner is the test's own user, named bbs.
         s.p.denyAccess((s.iface / "samapi-99.sock").string());
       },
       {{F::kProblem,
         "user bbs ($U) cannot connect to $I/samapi-99.sock (of user bbs): $START, the "
         "user of zelvano"}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new setup for each row, so no damage carries over to the next one.
    GoodSetup s;
    c.breakIt(s);
    std::vector<CheckFinding> said;
    for (const CheckFinding& f : c.said) said.push_back({f.level, s.expand(f.text)});
    std::vector<CheckFinding> found;
    // Findings that are ok are dropped, so a row need not repeat them. The loop keeps the returned
    // vector alive, which makes moving out of its elements fine.
    for (CheckFinding& f : checkSetup(s.p))
      if (f.level != CheckFinding::kOk) found.push_back(std::move(f));
    // Compares level, text and order, so a missing, extra or misplaced finding fails the row.
    EXPECT_EQ(found, said);
  }
}

TEST(SetupCheck, TheLastLineCountsTheProblems) {
  // A note alone still gives a run that would work. "note" is filled up with four spaces to the
  // column of 8, "problem" below with one.
  EXPECT_EQ(checkReport({{CheckFinding::kNote, "a"}}), "note    a\nA run here would work.\n");
  EXPECT_EQ(checkReport({{CheckFinding::kProblem, "a"}, {CheckFinding::kProblem, "b"}}),
            "problem a\nproblem b\nA run here would fail: 2 problems above.\n");
  // One problem is enough for false, even after a finding that is ok.
  EXPECT_FALSE(runWouldWork({{CheckFinding::kOk, "a"}, {CheckFinding::kProblem, "b"}}));
}

}  // namespace
}  // namespace zelvano
