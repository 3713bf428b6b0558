#include "base/user_database.h"

#include <cerrno>
#include <mutex>

#include "base/strings.h"
#include "base/syserror.h"
#include "base/whole_file.h"

namespace qh {
namespace {

// The services that list every user and group they know when walked.
constexpr std::string_view kListingServices[] = {"files", "systemd"};

// Every line of a walk. A line that does not fit the buffer is asked for
// again with a larger one; the walk stays on it.
template <typename Entry, typename Line>
std::optional<std::vector<Line>> readLines(const std::function<int(Entry*, char*, size_t, Entry**)>& next,
                                           Line (*toLine)(const Entry&)) {
  std::vector<Line> lines;
  std::vector<char> buffer(1024);
  for (;;) {
    Entry entry{};
    Entry* found = nullptr;
    int err = next(&entry, buffer.data(), buffer.size(), &found);
    if (err == ERANGE && buffer.size() < (1u << 24)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (err == ENOENT) return lines;
    if (err != 0 || found == nullptr) return std::nullopt;
    lines.push_back(toLine(*found));
  }
}

GroupLine groupLine(const group& entry) {
  GroupLine line{.gid = entry.gr_gid, .members = {}};
  for (char** name = entry.gr_mem; name && *name; ++name) line.members.emplace_back(*name);
  return line;
}

UserLine userLine(const passwd& entry) {
  return UserLine{.name = entry.pw_name ? entry.pw_name : "", .uid = entry.pw_uid, .gid = entry.pw_gid};
}

// The services named on one line ("passwd: files [NOTFOUND=return] sss"),
// the actions in brackets left out.
std::vector<std::string> servicesOf(std::string_view list) {
  std::vector<std::string> services;
  std::string word;
  int depth = 0;
  auto endWord = [&] {
    if (!word.empty() && depth == 0) services.push_back(word);
    word.clear();
  };
  for (char c : list) {
    if (c == '[') {
      endWord();
      ++depth;
    } else if (c == ']') {
      depth = depth > 0 ? depth - 1 : 0;
    } else if (c == ' ' || c == '\t') {
      endWord();
    } else if (depth == 0) {
      word += c;
    }
  }
  endWord();
  return services;
}

bool listsEveryLine(const std::string& service) {
  for (std::string_view known : kListingServices) {
    if (service == known) return true;
  }
  return false;
}

}  // namespace

std::optional<std::vector<GroupLine>> readGroupLines(const NextGroupLine& next) { return readLines(next, groupLine); }

std::optional<std::vector<UserLine>> readUserLines(const NextUserLine& next) { return readLines(next, userLine); }

bool servicesListEveryLine(std::string_view nsswitch) {
  for (const std::string& raw : split(nsswitch, "\n")) {
    std::string_view line = raw;
    line = line.substr(0, line.find('#'));
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string database = trim(line.substr(0, colon));
    if (database != "passwd" && database != "group") continue;
    for (const std::string& service : servicesOf(line.substr(colon + 1))) {
      if (!listsEveryLine(service)) return false;
    }
  }
  return true;
}

std::optional<UserDatabase> readUserDatabase() {
  // Without the file the C library reads the local files only.
  Result<std::string> nsswitch = readWholeFile("/etc/nsswitch.conf");
  if (!nsswitch.ok() && !is(nsswitch.error(), ErrNotExist)) return std::nullopt;
  if (nsswitch.ok() && !servicesListEveryLine(*nsswitch)) return std::nullopt;
  // The walks share the C library's one position in each database.
  static std::mutex mu;
  std::lock_guard lock(mu);
  ::setgrent();
  std::optional<std::vector<GroupLine>> groups = readGroupLines(::getgrent_r);
  ::endgrent();
  ::setpwent();
  std::optional<std::vector<UserLine>> users = readUserLines(::getpwent_r);
  ::endpwent();
  if (!groups || !users) return std::nullopt;
  return UserDatabase{.groups = std::move(*groups), .users = std::move(*users)};
}

}  // namespace qh
