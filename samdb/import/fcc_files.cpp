/*
 * Gives each licence source an identity, a digest of its contents and a date, and decides from
 * these what an import reads. examineFccFile() comes first: it digests the source and dates it by
 * its counts file or, failing that, by its HD rows. planImport() then compares the results with
 * the record of earlier imports, without opening a file. It settles whether the weekly dump is
 * imported in full, drops daily files that are already covered, and returns the sources in the
 * order to apply, the new record and lines that explain each choice.
 */
#include "samdb/import/fcc_files.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>

#include "samdb/import/import_log.h"
#include "samdb/import/source_files.h"
#include "samdb/import/uls_lines.h"

namespace samdb {

namespace fs = std::filesystem;

namespace {

// Digests are stored in the record of imports and compared later. With other constants here, files
// imported before would no longer be recognised.
constexpr uint64_t kP1 = 0x9E3779B185EBCA87ull, kP2 = 0xC2B2AE3D27D4EB4Full, kP3 = 0x165667B19E3779F9ull;

// r must lie between 1 and 63: with 0 the right shift would be by 64, which is undefined.
uint64_t rotl(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

// Puts the first byte lowest whatever the byte order of the machine, so a digest recorded on one
// machine holds on another.
uint64_t load64(const unsigned char* p) {
  uint64_t v = 0;
  for (int k = 7; k >= 0; --k) v = v << 8 | p[k];
  return v;
}

uint64_t round64(uint64_t lane, uint64_t word) { return rotl(lane + word * kP2, 31) * kP1; }

// Lines of the HD rows are looked at for their dates only; what is wrong with them is the
// import's to tell.
class QuietSink : public DefectSink {
 public:
  void defect(const std::string&, uint64_t, Defect, std::string_view) override {}
  void notice(const std::string&, uint64_t, std::string_view) override {}
};

// Field positions of an HD row (1-based) with dates of things done: grant, cancellation,
// effective, last action.
constexpr std::size_t kHdDates[] = {8, 10, 43, 44};

ImportedFile recorded(const FccFile& f, const std::string& appliedAt) {
  return {f.made, f.datedBy, f.digest, appliedAt, f.name};
}

// Oldest first; a file with no date after every dated one; the same date by name.
bool earlier(const FccFile& a, const FccFile& b) {
  if (a.made.has_value() != b.made.has_value()) return a.made.has_value();
  if (a.made && a.made->order() != b.made->order()) return a.made->order() < b.made->order();
  // The name settles equal dates, so the order does not depend on how the files were listed.
  return a.name < b.name;
}

}  // namespace

// The digest does not depend on how the bytes are cut into chunks: whole blocks of 32 bytes go
// into the four lanes and the remainder waits in tail_. Two chunks of 20 bytes give one block,
// from 20 and 12 bytes, and leave 8 waiting.
void Digest::feed(std::string_view bytes) {
  total_ += bytes.size();
  auto p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  if (tailSize_ > 0) {
    std::size_t take = std::min(n, sizeof tail_ - tailSize_);
    std::memcpy(tail_ + tailSize_, p, take);
    tailSize_ += take;
    p += take;
    n -= take;
    // The chunk is used up without filling the block. Going on would set tailSize_ to 0 at the end
    // and lose the bytes gathered so far.
    if (tailSize_ < sizeof tail_) return;
    for (int k = 0; k < 4; ++k) state_[k] = round64(state_[k], load64(tail_ + 8 * k));
    tailSize_ = 0;
  }
  for (; n >= 32; p += 32, n -= 32)
    for (int k = 0; k < 4; ++k) state_[k] = round64(state_[k], load64(p + 8 * k));
  std::memcpy(tail_, p, n);
  tailSize_ = n;
}

// Works on a copy of the state, so more bytes may be fed afterwards. The total length and the
// waiting tail bytes go in here, as they are not yet part of the lanes.
std::string Digest::hex() const {
  uint64_t h = total_ * kP3;
  for (uint64_t lane : state_) h = rotl(h ^ round64(0, lane), 27) * kP1 + kP2;
  for (std::size_t k = 0; k < tailSize_; ++k) h = rotl(h ^ (tail_[k] * kP3), 11) * kP1;
  h ^= h >> 33;
  h *= kP2;
  h ^= h >> 29;
  h *= kP3;
  h ^= h >> 32;
  // 16 digits, padded with zeros, and the closing null.
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
  return out;
}

FccFile examineFccFile(const fs::path& source) {
  FccFile f;
  f.path = source;
  // A path with a slash at its end has an empty filename: "dumps/weekly/" is named "weekly"
  // through its parent.
  f.name = source.filename().empty() ? source.parent_path().filename().string() : source.filename().string();
  Digest digest;
  std::error_code ec;
  if (fs::is_directory(source, ec)) {
    for (const char* name : {"counts", "HD.dat", "EN.dat", "AM.dat"}) {
      // The name goes in ahead of the contents, so bytes that move from one file to the next
      // change the digest. The fixed order of names matters too, and other files in the folder
      // have no effect.
      digest.feed(name);
      readSourceFile(
          source, name, [](const SourceEntry&) {}, [&](std::string_view chunk) { digest.feed(chunk); });
    }
  } else {
    // Anything but a folder is digested as the bytes of the file itself, so a zip and a folder
    // with the same rows count as different sources.
    std::ifstream in(source, std::ios::binary);
    if (!in) throw std::runtime_error(source.string() + ": cannot open");
    std::vector<char> buffer(1 << 20);
    // The last read usually comes up short and ends the loop; gcount() gives the bytes it still
    // delivered. A real read error is told apart by bad() below.
    while (in) {
      in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
      digest.feed(std::string_view(buffer.data(), static_cast<std::size_t>(in.gcount())));
    }
    if (in.bad()) throw std::runtime_error(source.string() + ": cannot read");
  }
  f.digest = digest.hex();

  std::string counts;
  bool hasCounts = readSourceFile(
      source, "counts", [](const SourceEntry&) {},
      [&](std::string_view chunk) {
        // Just the first line is needed, so no more than 4096 bytes are kept however large the
        // file is.
        if (counts.size() < 4096) counts.append(chunk.substr(0, 4096 - counts.size()));
      });
  std::string_view first = counts;
  if (first.starts_with("\xEF\xBB\xBF")) first.remove_prefix(3);
  while (!first.empty() && (first.front() == '\r' || first.front() == '\n')) first.remove_prefix(1);
  first = first.substr(0, first.find_first_of("\r\n"));
  // countsProblem is set when the counts file yields no date; planImport() prints it to explain
  // the date used instead.
  if (!hasCounts) f.countsProblem = "it holds no counts file";
  else if (first.find_first_not_of(" \t") == std::string_view::npos) f.countsProblem = "its counts file is empty";
  else if ((f.made = parseCreationLine(first))) f.datedBy = DatedBy::kCounts;
  else
    f.countsProblem =
        "its counts file does not begin with its creation date (\"" + std::string(first.substr(0, 60)) + "\")";
  // The HD rows are read only when the counts file gives no date.
  if (f.made) return f;

  // Stays 0 when no row has a later date, and the file is then left undated.
  int32_t latest = 0;
  QuietSink quiet;
  UlsLineReader reader(f.name + ":HD.dat", "HD", 59, quiet, [&](const UlsFields& row, uint64_t) {
    for (std::size_t at : kHdDates) latest = std::max(latest, parseUlsDate(row.at(at)));
  });
  readSourceFile(
      source, "HD.dat", [](const SourceEntry&) {}, [&](std::string_view chunk) { reader.feed(chunk); });
  reader.finish();
  if (latest > 0) {
    f.made = dayDate(latest);
    f.datedBy = DatedBy::kHdRows;
  }
  return f;
}

// For kFull and kNewOnly the weekly dump must be the first of `files`; kFull needs it to be there.
// For kUpdate all of them are daily files.
ImportPlan planImport(ImportMode mode, const std::optional<ImportedFiles>& before, std::vector<FccFile> files,
                      const std::string& appliedAt) {
  ImportPlan plan;
  auto say = [&](const std::string& line) { plan.lines.push_back(line); };
  auto described = [](const FccFile& f) { return f.name + " (" + madeText(f.made, f.datedBy) + ")"; };
  auto recordedText = [](const ImportedFile& f) { return f.name + " (" + madeText(f.made, f.datedBy) + ")"; };
  auto dating = [&](const FccFile& f) {
    if (f.datedBy == DatedBy::kCounts) return;
    say(f.name + ": " + f.countsProblem + "; " +
        (f.made ? "dated " + f.made->text() + " by the latest date of its HD rows"
                : "its HD rows carry no date either: it has no date"));
  };
  const ImportedFile* previous = before && before->weekly ? &*before->weekly : nullptr;

  std::optional<FccFile> weekly;
  if (mode != ImportMode::kUpdate && !files.empty()) {
    weekly = std::move(files.front());
    // From here on `files` holds daily files only.
    files.erase(files.begin());
    dating(*weekly);
  }
  if (mode == ImportMode::kFull) {
    plan.full = true;
    if (previous && weekly->made && previous->made && weekly->made->order() < previous->made->order())
      say(described(*weekly) + " is older than the weekly dump imported before, " + recordedText(*previous) +
          ": imported as asked; the daily files applied to that one are dropped");
  } else if (mode == ImportMode::kNewOnly) {
    if (!previous) {
      plan.full = true;
      say("full import of " + described(*weekly) + ": the folder records no weekly dump imported before");
    } else if (weekly->digest == previous->digest) {
      // Contents are compared before dates, so the same dump is recognised under another name or
      // without a date. plan.full stays false here, and the daily files go on the dump already
      // imported.
      say(described(*weekly) + " is the weekly dump imported on " + previous->applied + ": not imported again");
    } else if (weekly->made && previous->made && weekly->made->order() < previous->made->order()) {
      say(described(*weekly) + " is older than the weekly dump imported on " + previous->applied + ", " +
          recordedText(*previous) + ": skipped");
    } else {
      plan.full = true;
      bool dated = weekly->made && previous->made;
      // Without both dates neither dump can be called newer, so differing contents alone lead to a
      // full import.
      bool same = dated && weekly->made->order() == previous->made->order();
      say("full import of " + described(*weekly) + ": " +
          (same    ? "the weekly dump imported before has its date but other contents"
           : dated ? "newer than the weekly dump imported before, " + recordedText(*previous)
                   : "not the weekly dump imported before, " + recordedText(*previous)));
    }
  }

  // The weekly dump the daily files go on, and what was applied to it already.
  std::optional<FileDate> base;
  std::string baseDigest, baseName, baseText;
  std::vector<ImportedFile> applied;
  if (plan.full) {
    base = weekly->made;
    baseDigest = weekly->digest;
    baseName = weekly->name;
    baseText = described(*weekly);
  } else if (previous) {
    base = previous->made;
    baseDigest = previous->digest;
    baseName = previous->name;
    baseText = recordedText(*previous);
  }
  // A full import starts with nothing applied: daily files applied to the earlier dump count again
  // if they are given.
  if (!plan.full && before) applied = before->dailies;

  std::stable_sort(files.begin(), files.end(), earlier);
  std::map<std::string, std::string> taken;  // digest, name
  std::vector<FccFile> chosen;
  std::optional<FileDate> latestApplied;
  std::string latestAppliedName;
  // Undated files are passed over, as they cannot be compared with a new one.
  for (const ImportedFile& a : applied)
    if (a.made && (!latestApplied || a.made->order() > latestApplied->order())) {
      latestApplied = a.made;
      latestAppliedName = a.name;
    }
  for (FccFile& f : files) {
    dating(f);
    auto twin = taken.find(f.digest);
    auto done =
        std::find_if(applied.begin(), applied.end(), [&](const ImportedFile& a) { return a.digest == f.digest; });
    // The digest checks come before the date check because they also work for files without a
    // date, and they give the more exact reason.
    if (!baseDigest.empty() && f.digest == baseDigest) {
      say(described(f) + " is the weekly dump " + baseName + " itself: skipped");
    } else if (twin != taken.end()) {
      say(described(f) + " is the same file as " + twin->second + ": applied once");
    } else if (done != applied.end()) {
      say(described(f) + " was applied on " + done->applied + (done->name == f.name ? "" : " as " + done->name) +
          ": skipped");
    } else if (base && f.made && !madeAfter(*f.made, *base)) {
      // Reached only when both dates are known. If either is missing, the file is applied rather
      // than dropped on a guess.
      say(described(f) + " is not newer than the weekly dump " + baseText + ", which holds its changes: skipped");
    } else {
      if (!f.made) say(f.name + " is applied after the daily files that have a date");
      else if (latestApplied && f.made->order() <= latestApplied->order())
        say(described(f) + " is not newer than " + latestAppliedName +
            ", applied before: applied after it; where both change a licence, its rows stand until the next "
            "weekly dump");
      // Digest and name are copied before f is moved from. A later file with the same digest then
      // finds its twin here.
      taken.emplace(f.digest, f.name);
      chosen.push_back(std::move(f));
    }
  }
  // The files are sorted by date, so comparing neighbours is enough; three files of one day give
  // two lines.
  for (std::size_t k = 1; k < chosen.size(); ++k)
    if (chosen[k].made && chosen[k - 1].made && chosen[k].made->order() == chosen[k - 1].made->order())
      say(chosen[k - 1].name + " and " + chosen[k].name + " are both " +
          madeText(chosen[k].made, chosen[k].datedBy) + ", with other contents: both applied, " +
          chosen[k - 1].name + " first");

  // A full import begins a new record with no daily files. The entry is made before weekly is
  // moved into the sources.
  if (plan.full) {
    plan.record.weekly = recorded(*weekly, appliedAt);
    plan.sources.push_back(std::move(*weekly));
  } else if (before) {
    plan.record = *before;
  }
  // Daily files follow the weekly dump in both lists, in the order they are applied. If none was
  // chosen and no full import is due, the sources stay empty and the record is the earlier one.
  for (FccFile& f : chosen) {
    plan.record.dailies.push_back(recorded(f, appliedAt));
    plan.sources.push_back(std::move(f));
  }
  return plan;
}

}  // namespace samdb
