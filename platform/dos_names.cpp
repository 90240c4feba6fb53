#include "platform/dos_names.h"

#include <dirent.h>
#include <sys/stat.h>

#include <unordered_map>
#include <vector>

#include "protocol/ascii.h"

namespace zelvano {
namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// `dir`/`name` with one slash between ("" is the current directory).
std::string join(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string path = dir;
  if (path.back() != '/') path += '/';
  path.append(name);
  return path;
}

bool entryExists(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

// The entry of `dir` that matches `component` ignoring case; of several, the one that
// sorts first, so the choice does not depend on directory order. Empty when none.
std::string findIgnoringCase(const std::string& dir, std::string_view component) {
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
std::string cachedMatch(const std::string& dir, std::string_view component) {
  static std::unordered_map<std::string, std::string> matches;
  std::string key = dir;
  key += '\0';
  key += component;
  auto hit = matches.find(key);
  if (hit != matches.end() && entryExists(join(dir, hit->second))) return hit->second;
  std::string found = findIgnoringCase(dir, component);
  if (found.empty()) matches.erase(key);
  else matches[key] = found;
  return found;
}

// Lexical normal form: no empty or "." components, ".." taken back where it can be,
// no trailing slash; "/" for the root and "." for an empty relative path.
std::string clean(const std::string& p) {
  bool absolute = !p.empty() && p[0] == '/';
  std::vector<std::string_view> parts;
  std::string_view rest = p;
  while (!rest.empty()) {
    std::size_t end = rest.find('/');
    std::string_view part = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (part.empty() || part == ".") continue;
    if (part == ".." && !parts.empty() && parts.back() != "..") parts.pop_back();
    else if (part != ".." || !absolute) parts.push_back(part);
  }
  std::string out = absolute ? "/" : "";
  for (std::string_view part : parts) {
    if (!out.empty() && out.back() != '/') out += '/';
    out.append(part);
  }
  return out.empty() ? "." : out;
}

// Walks the components of `path` from the folder `at`.
std::string walk(std::string at, const std::string& root, std::string_view path) {
  std::size_t i = 0;
  while (i < path.size()) {
    if (isSeparator(path[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < path.size() && !isSeparator(path[end])) ++end;
    std::string_view component = path.substr(i, end - i);
    i = end;
    if (component == ".") continue;
    if (component == "..") {
      if (at != root && at != "/" && !at.empty()) at = parentOf(at);
      continue;
    }
    std::string exact = join(at, component);
    if (!entryExists(exact)) {
      // Setup paths are upper case; the host's folders are mostly lower case.
      std::string lower = ascii::lower(component);
      if (lower != component && entryExists(join(at, lower))) {
        exact = join(at, lower);
      } else {
        std::string found = cachedMatch(at, component);
        if (!found.empty()) exact = join(at, found);
      }
    }
    at = std::move(exact);
  }
  return at;
}

bool isDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string parentOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string resolveDosName(std::string_view name, const std::string& cwdIn, const std::string& rootIn) {
  const std::string root = clean(rootIn);
  std::string at = clean(cwdIn);
  std::size_t i = 0;
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
    at = root;
    i = 2;
  } else if (!name.empty() && isSeparator(name[0])) {
    at = root;
  }
  // The folder part of a name, resolved once per process: a run opens several files of
  // the same folders, and each component found costs a look-up or two. A cached folder
  // that is no longer a folder is resolved anew.
  std::size_t lastSeparator = name.find_last_of("\\/");
  if (lastSeparator != std::string_view::npos && lastSeparator >= i) {
    static std::unordered_map<std::string, std::string> folders;
    std::string_view folder = name.substr(i, lastSeparator - i);
    std::string key = root + '\0' + at + '\0' + std::string(folder);
    auto hit = folders.find(key);
    if (hit != folders.end() && isDirectory(hit->second)) {
      at = hit->second;
    } else {
      at = walk(at, root, folder);
      folders[key] = at;
    }
    i = lastSeparator + 1;
  }
  return walk(std::move(at), root, name.substr(i));
}

}  // namespace zelvano
