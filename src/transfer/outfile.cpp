#include "transfer/outfile.h"

#include <fcntl.h>

#include <cerrno>

#include "transfer/outfile/writers.h"

Result<Outfile> Outfile::check(std::string_view path) {
  Result<Probe> probe = probeOutfile(path);
  if (!probe) return Error{"open " + std::string(path) + ": " + probe.error().message};
  const Decision decision = decideWay(probe->facts);
  if (decision.way == Way::kRefused) {
    if (decision.error != 0) return Error{fileErrorText("open", path, decision.error)};
    return Error{"open " + std::string(path) + ": " + std::string(decision.reason)};
  }
  return Outfile(path, decision.way, std::move(*probe));
}

SpoolPlace Outfile::spoolPlace() const {
  if (way_ != Way::kReplace && way_ != Way::kCreate) return {};
  // The spool keeps a descriptor of its own; without one it waits in TMPDIR,
  // and the body is copied beside the outfile at the end.
  SpoolPlace place;
  place.folder.reset(::fcntl(probe_.folder.fd(), F_DUPFD_CLOEXEC, 0));
  // A replacing file is private until it has the old file's rights; a new one
  // is made as a plain write makes it.
  place.mode = way_ == Way::kReplace ? 0600 : 0777;
  return place;
}

Status Outfile::store(BodySpool& body) {
  if (way_ == Way::kOwnDescriptor) return writeToDescriptor(probe_.callerFd, body, path_);
  if (way_ == Way::kSpecialFile) return writeToSpecialFile(std::move(probe_.file), body, path_);
  if (way_ == Way::kReplace) {
    // A rename the place refuses, or metadata that still cannot be set: the
    // old inode takes the body, which keeps all it has.
    Result<bool> replaced = replaceFile(probe_.folder, *probe_.metadata, body, path_);
    if (!replaced) return replaced.error();
    if (*replaced) return success();
  }
  if (way_ == Way::kReplace || way_ == Way::kInPlace) {
    return writeInPlace(std::move(probe_.file), body, path_);
  }
  // The check never makes an outfile it refuses: what is left is a new file.
  Result<Created> created = createFile(probe_.folder, body, path_);
  if (!created) return created.error();
  return *created == Created::kWhole ? success() : storeOverNewcomer(body);
}

// A file took the name while the body came: it is checked and stored as the
// existing outfile it now is.
Status Outfile::storeOverNewcomer(BodySpool& body) const {
  Result<Outfile> again = check(path_);
  if (!again) return again.error();
  if (again->way_ == Way::kCreate) return Error{fileErrorText("write", path_, EEXIST)};
  return again->store(body);
}
