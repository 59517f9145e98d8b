/*
 * Turns environment variables into the sites, mask and lock file owner a scene runs with, and
 * gives entries made by the test the group rights of their parent directory. An unset variable and
 * an empty one count the same, since both reach the parsers as an empty string. The sharing
 * helpers throw when a system call fails, so a half-shared entry is not passed over.
 */
#include "sites.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace testing_support {
namespace {

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) {
    // Empty parts are dropped: "a;;b;" gives "a" and "b", and an empty text gives no parts.
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

struct stat stat_of(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path);
  return st;
}

}  // namespace

std::vector<Site> sites_from_environment(const std::string& fallback) {
  std::vector<Site> sites;
  for (const std::string& entry : split(env("HEROFORM_SITES"), ';')) {
    const std::size_t bar = entry.find('|');
    // Without a bar, find returns npos and substr takes the whole entry as the directory.
    // "/mnt/a|wine64 x.exe" gives "/mnt/a" and two command words.
    Site site{entry.substr(0, bar), {}};
    if (bar != std::string::npos) site.command = split(entry.substr(bar + 1), ' ');
    if (site.command.empty()) site.command = {HEROFORM_BINARY};
    sites.push_back(site);
  }
  if (sites.empty()) sites.push_back(Site{fallback, {HEROFORM_BINARY}});
  return sites;
}

int umask_from_environment() {
  const std::string text = env("HEROFORM_UMASK");
  // Base 8 whatever the leading digit: "022" and "22" both give 18.
  return text.empty() ? -1 : static_cast<int>(std::strtol(text.c_str(), nullptr, 8));
}

std::optional<Owner> stale_owner_from_environment() {
  const std::vector<std::string> ids = split(env("HEROFORM_STALE_OWNER"), ':');
  if (ids.size() != 2) return std::nullopt;
  return Owner{static_cast<uid_t>(std::stoul(ids[0])), static_cast<gid_t>(std::stoul(ids[1]))};
}

std::string local_view(const std::vector<Site>& sites) {
  const std::string view = env("HEROFORM_LOCAL_VIEW");
  return view.empty() ? sites.at(0).dir : view;
}

std::string unsound_share_from_environment() { return env("HEROFORM_UNSOUND_SHARE"); }

void make_dir_like(const std::string& path, const std::string& parent) {
  if (::mkdir(path.c_str(), 0755) != 0) throw std::runtime_error("cannot make " + path);
  const struct stat up = stat_of(parent);
  if ((up.st_mode & S_IWGRP) == 0) return;
  // The group goes first, because a chown may clear the setgid bit that the chmod then sets. The
  // chmod is needed even for plain modes, as mkdir's mode is cut by the umask. An owner of -1
  // leaves the user unchanged.
  if (::chown(path.c_str(), static_cast<uid_t>(-1), up.st_gid) != 0 ||
      ::chmod(path.c_str(), up.st_mode & 07777) != 0) {
    throw std::runtime_error("cannot share " + path);
  }
}

void share_like(const std::string& path, const std::string& parent) {
  const struct stat up = stat_of(parent);
  if ((up.st_mode & S_IWGRP) == 0) return;
  if (::chown(path.c_str(), static_cast<uid_t>(-1), up.st_gid) != 0 ||
      ::chmod(path.c_str(), 0664) != 0) {
    throw std::runtime_error("cannot share " + path);
  }
}

}  // namespace testing_support
