#include "platform/dos_names.h"

#include <dirent.h>
#include <sys/stat.h>

#include <string>
#include <unordered_map>

#include "protocol/ascii.h"

namespace zelvano {
namespace {

namespace fs = std::filesystem;

bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool entryExists(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

// The entry of `dir` that matches `component` ignoring case; of several, the one that
// sorts first, so the choice does not depend on directory order. Empty when none.
std::string findIgnoringCase(const fs::path& dir, std::string_view component) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return {};
  std::string best;
  while (const dirent* e = ::readdir(d)) {
    std::string_view entry = e->d_name;
    if (ascii::equalsIgnoringCase(entry, component) && (best.empty() || entry < best)) best = entry;
  }
  ::closedir(d);
  return best;
}

// findIgnoringCase through a cache of earlier matches, each checked to be still there, so
// a setup path that differs in case from the host's folders is scanned once per process.
std::string cachedMatch(const fs::path& dir, std::string_view component) {
  static std::unordered_map<std::string, std::string> matches;
  std::string key = dir.string();
  key += '\0';
  key += component;
  auto hit = matches.find(key);
  if (hit != matches.end() && entryExists(dir / hit->second)) return hit->second;
  std::string found = findIgnoringCase(dir, component);
  if (found.empty()) matches.erase(key);
  else matches[key] = found;
  return found;
}

// Normal form without a trailing separator, so ".." and the root test work lexically.
fs::path clean(const fs::path& p) {
  fs::path n = p.lexically_normal();
  if (!n.has_filename() && n.has_relative_path()) n = n.parent_path();
  return n;
}

}  // namespace

fs::path resolveDosName(std::string_view name, const fs::path& cwdIn, const fs::path& rootIn) {
  const fs::path root = clean(rootIn);
  fs::path at = clean(cwdIn);
  std::size_t i = 0;
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
    at = root;
    i = 2;
  } else if (!name.empty() && isSeparator(name[0])) {
    at = root;
  }
  while (i < name.size()) {
    if (isSeparator(name[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < name.size() && !isSeparator(name[end])) ++end;
    std::string_view component = name.substr(i, end - i);
    i = end;
    if (component == ".") continue;
    if (component == "..") {
      if (at != root && at.has_relative_path()) at = at.parent_path();
      continue;
    }
    fs::path exact = at / std::string(component);
    if (!entryExists(exact)) {
      std::string found = cachedMatch(at, component);
      if (!found.empty()) exact = at / found;
    }
    at = std::move(exact);
  }
  return at;
}

}  // namespace zelvano
