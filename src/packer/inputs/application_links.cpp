#include "packer/inputs/application_links.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/format.h"
#include "base/link_target.h"
#include "base/path.h"
#include "packer/outputs/output_record.h"
#include "packer/outputs/rename_in_same_dir.h"
#include "util/files.h"
#include "util/patterns.h"

namespace qh::packer {
namespace {

// What a link leads to: the place, every link on the way followed.
std::string destinationOf(const std::string& p) {
  // The last step of the chain may name its folder through a link of its own.
  const std::string last = linkTarget(p);
  return path::join(outputs::resolvedPath(path::dir(last)), path::base(last));
}

// The part of a relative link text that names a link which a ".." then
// leaves, read from folder; empty when there is none. Where the layout
// carries the text, the user's machine takes such a ".." by name, back to
// where the part began, while this machine takes it from where the link
// leads. A ".." that leaves a real folder goes to the same place either
// way, so the text is read as a stack of the elements a ".." has not taken
// back yet.
std::string linkLeftByParent(const std::string& folder, const std::string& text) {
  struct Step {
    std::string part;  // the text up to and with this element
    bool link = false;
  };
  std::vector<Step> steps;
  std::string above;  // the ".." that climb out of folder, a real folder
  std::string left;
  path::anyElement(text, [&](std::string_view element) {
    if (element.empty() || element == ".") return false;  // still where the element before led
    if (element == "..") {
      if (steps.empty()) {
        above.append("../");
      } else if (steps.back().link) {
        left = steps.back().part;
        return true;
      } else {
        steps.pop_back();
      }
      return false;
    }
    const std::string part = (steps.empty() ? above : steps.back().part + "/") + std::string(element);
    struct stat st {};
    steps.push_back({part, ::lstat(path::join(folder, part).c_str(), &st) == 0 && S_ISLNK(st.st_mode)});
    return false;
  });
  return left;
}

// A link must lead to something inside root. Where the layout carries it as
// its own target text (textTravels), which the installed copy reads from the
// link's own place, the text must lead there too without naming the building
// machine's folders. The link name is relative to root, whose real folder is
// realRoot and which messages call rootName.
Error checkLink(const std::string& root, const std::string& realRoot, const std::string& rootName,
                const std::string& name, bool textTravels) {
  const std::string p = path::join(root, name);
  const std::string destination = destinationOf(p);
  if (!path::isWithin(realRoot, destination)) {
    return errorf("%s is a link to %s, outside %s", name, destination, rootName);
  }
  if (Error bad = checkLinkLeadsSomewhere(root, name)) return bad;
  if (!textTravels) return Error();
  Result<std::string> text = readLinkTarget(p);
  if (!text) return text.error();
  const std::string folder = outputs::resolvedPath(path::dir(p));
  bool related = false;
  const std::string relative = path::rel(folder, destination, &related);
  if (path::isAbs(*text)) {
    return errorf(
        "%s is a link to the absolute path %s, which the installed copy would look for on the "
        "user's machine; make it a relative link: %s",
        name, *text, relative);
  }
  if (std::string left = linkLeftByParent(folder, *text); !left.empty()) {
    return errorf(
        "%s is a link to %s, whose .. after the link %s the installed copy takes by name, and so finds "
        "another place than this machine does; make it a relative link: %s",
        name, *text, left, relative);
  }
  bool inside = false;
  const std::string fromRoot = path::rel(realRoot, folder, &inside);
  const std::string read = path::join(fromRoot, *text);
  if (read == ".." || read.starts_with("../")) {
    return errorf(
        "%s is a link to %s, a path that goes outside %s, where the installed copy has nothing; "
        "make it a relative link: %s",
        name, *text, rootName, relative);
  }
  return Error();
}

class FolderLinkWalk {
 public:
  FolderLinkWalk(const std::string& root, const std::vector<std::string>& patterns, const NeverPacked& never,
                 const std::vector<std::string>* carried, FollowedFiles& out)
      : root_(root), realRoot_(outputs::resolvedPath(root)), patterns_(patterns), never_(never), out_(out) {
    if (carried) carried_.emplace(carried->begin(), carried->end());
  }

  // The files below the folder the link name leads to, into out_.
  Error follow(const std::string& name) {
    const std::string p = path::join(root_, name);
    const std::string folder = outputs::resolvedPath(p);
    if (!path::isWithin(realRoot_, folder)) return errorf("%s is a link to %s, outside source.root", name, folder);
    if (path::isWithin(folder, outputs::resolvedPath(path::dir(p)))) return loop(name, folder);
    for (const std::string& open : followed_) {
      if (path::isWithin(folder, open)) return loop(name, folder);
    }
    followed_.push_back(folder);
    std::vector<std::string> links;
    auto [listed, err] = util::collectFiles(p, &links);
    if (err) return err;
    auto below = chosen(name, listed);
    if (!below.ok()) return below.error();
    std::erase_if(*below, [&](const std::string& child) {
      if (!never_.holdsBelowLink(child, path::join(folder, child.substr(name.size() + 1)))) return false;
      out_.neverPacked.push_back(child);
      return true;
    });
    std::unordered_set<std::string> isLink;
    for (const std::string& rel : links) isLink.insert(name + "/" + rel);
    for (std::string& child : *below) {
      noteUncarried(name, folder, child);
      if (isLink.count(child)) {
        if (Error bad = checkLink(root_, realRoot_, "source.root", child, false)) return bad;
        if (util::dirExists(path::join(root_, child))) {
          if (Error deeper = follow(child)) return deeper;
          continue;
        }
      }
      out_.files->push_back(child);
      out_.linked.push_back(std::move(child));
    }
    followed_.pop_back();
    return Error();
  }

  // The first file below a link that the layout cannot give the installed
  // copy; told once the walk has found nothing worse.
  Error uncarried() const { return uncarried_; }

 private:
  // The files listed below the folder that name leads to, as
  // "<name>/<path below it>", chosen as those of the application folder
  // are: the tool's own files left out, then the source.files patterns.
  Result<std::vector<std::string>> chosen(const std::string& name, const std::vector<std::string>& listed) const {
    Result<outputs::CollectedFiles> collected = outputs::withoutToolFiles(path::join(root_, name), listed);
    if (!collected.ok()) return collected.error();
    std::vector<std::string> names;
    for (const std::string& rel : collected->files) names.push_back(name + "/" + rel);
    if (patterns_.empty()) return names;
    return util::filterFilesByPatterns(names, patterns_);
  }

  // Where the layout carries the link name as a link to folder, the user's
  // machine finds child, a file below it, only when the file at its real
  // place is carried too.
  void noteUncarried(const std::string& name, const std::string& folder, const std::string& child) {
    if (!carried_ || uncarried_) return;
    bool inside = false;
    const std::string rest = child.substr(name.size() + 1);
    const std::string real = path::rel(realRoot_, path::join(folder, rest), &inside);
    if (carried_->count(real)) return;
    uncarried_ = errorf(
        "%s is a link to %s, whose %s the packed files leave out: the installed copy would find nothing there; "
        "add %s to source.files",
        name, path::rel(realRoot_, folder, &inside), rest, real);
  }

  static Error loop(const std::string& name, const std::string& folder) {
    return errorf("%s is a link to %s, a folder that holds the link: following it never ends", name, folder);
  }

  const std::string& root_;
  const std::string realRoot_;
  const std::vector<std::string>& patterns_;
  const NeverPacked& never_;
  FollowedFiles& out_;
  std::optional<std::unordered_set<std::string>> carried_;  // the files the layout carries as they are
  Error uncarried_;
  std::vector<std::string> followed_;  // the folders being walked, outermost first
};

bool isFolderLink(const FileIdentity* seen) { return seen && seen->link && S_ISDIR(seen->mode); }

}  // namespace

Error checkLinkLeadsSomewhere(const std::string& root, const std::string& name) {
  const std::string p = path::join(root, name);
  struct stat st {};
  if (::stat(p.c_str(), &st) == 0) return Error();
  if (errno == ENOENT) return errorf("%s is a link to %s, which does not exist", name, destinationOf(p));
  if (errno == ELOOP) return errorf("%s is a link that leads round a loop of links", name);
  return Error();  // its reader tells what else stands in the way
}

Error checkLinksBelow(const std::string& root, const std::string& rootName, const std::vector<std::string>& links,
                      bool textTravels) {
  if (links.empty()) return Error();
  const std::string realRoot = outputs::resolvedPath(root);
  for (const std::string& name : links) {
    struct stat st {};
    if (::lstat(path::join(root, name).c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) continue;
    if (Error err = checkLink(root, realRoot, rootName, name, textTravels)) return err;
  }
  return Error();
}

Error checkApplicationLinks(const std::string& root, const std::vector<std::string>& links, bool textTravels) {
  return checkLinksBelow(root, "source.root", links, textTravels);
}

Error checkLinkTargetsCarried(const std::string& root, const std::vector<std::string>& files,
                              const std::vector<std::string>& links) {
  if (links.empty()) return Error();
  const std::string realRoot = outputs::resolvedPath(root);
  const std::unordered_set<std::string_view> carried(files.begin(), files.end());
  for (const std::string& name : links) {
    const std::string p = path::join(root, name);
    Result<std::string> text = readLinkTarget(p);
    if (!text) return text.error();
    // The entry the text names, not what that entry leads to in turn: a
    // link there is one of the files, checked on its own.
    const std::string named = outputs::physicalPath(kernelPath(outputs::resolvedPath(path::dir(p)) + "/" + *text));
    struct stat st {};
    if (::lstat(named.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;  // its files: followFolderLinks
    bool inside = false;
    const std::string rel = path::rel(realRoot, named, &inside);
    if (carried.count(rel)) continue;
    return errorf(
        "%s is a link to %s, which the packed files leave out: the installed copy would find nothing there; add "
        "%s to source.files",
        name, *text, rel);
  }
  return Error();
}

Result<FollowedFiles> followFolderLinks(const std::string& root, const std::vector<std::string>& files,
                                        const SourceIdentities& seen, const std::vector<std::string>& patterns,
                                        const NeverPacked& never, const std::vector<std::string>* carried) {
  FollowedFiles out;
  FolderLinkWalk walk(root, patterns, never, carried, out);
  for (size_t i = 0; i < files.size(); ++i) {
    if (!isFolderLink(seen.find(path::join(root, files[i])))) {
      if (out.files) out.files->push_back(files[i]);
      continue;
    }
    if (!out.files) out.files.emplace(files.begin(), files.begin() + static_cast<std::ptrdiff_t>(i));
    if (Error err = walk.follow(files[i])) return err;
  }
  if (Error err = walk.uncarried()) return err;
  return out;
}

Result<FollowedFiles> followApplicationFolderLinks(const config::ResolvedConfig& config,
                                                   const std::vector<std::string>& files, SourceIdentities& seen,
                                                   Logger& logger, const std::vector<std::string>* carried) {
  const std::string& root = config.Package.Target;
  seen.recordTree(root, files);
  Result<FollowedFiles> followed =
      followFolderLinks(root, files, seen, config.Package.Files, NeverPacked(config, root), carried);
  if (followed.ok()) NeverPacked::warn(logger, followed->neverPacked);
  return followed;
}

Result<std::vector<std::string>> followFolderLinksOnce(const config::ResolvedConfig& config,
                                                       std::vector<std::string> files, Logger& logger) {
  SourceIdentities seen;
  Result<FollowedFiles> followed = followApplicationFolderLinks(config, files, seen, logger);
  if (!followed.ok()) return followed.error();
  if (!followed->files) return files;
  return std::move(*followed->files);
}

}  // namespace qh::packer
