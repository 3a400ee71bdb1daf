#include "inplace/convert/convert_steps.h"

namespace {

/// Gives file the owner, group and permission bits of original, and checks that it has
/// them: the system may refuse one silently (a setgid bit for a group the process is not
/// in is dropped without an error). A file that has them all as it was made is left so.
FileOutcome keepOwnerAndMode(FileOps* ops, FileHandle file, const FileIdentity& original) {
  FileIdentity now;
  int code = 0;
  if (!ops->identityOf(file, &now, &code))
    return outcome(FileResult::FAILED, FileReason::OWNER, code);
  const int ownerRight = now.uid == original.uid && now.gid == original.gid;
  if (ownerRight && now.mode == original.mode)
    return outcome(FileResult::CONVERTED, FileReason::NONE);
  if (!ownerRight && !ops->setOwner(file, original.uid, original.gid, &code))
    return outcome(FileResult::FAILED, FileReason::OWNER, code);
  // After the owner: changing it clears the setuid and setgid bits.
  if (!ops->setMode(file, original.mode, &code))
    return outcome(FileResult::FAILED, FileReason::MODE, code);
  if (!ops->identityOf(file, &now, &code))
    return outcome(FileResult::FAILED, FileReason::MODE, code);
  if (now.uid != original.uid || now.gid != original.gid)
    return outcome(FileResult::FAILED, FileReason::OWNER, kNotPermitted);
  if (now.mode != original.mode)
    return outcome(FileResult::FAILED, FileReason::MODE, kNotPermitted);
  return outcome(FileResult::CONVERTED, FileReason::NONE);
}

}  // namespace

#include <string>

unsigned tempModeFor(const FileIdentity& original, const ExtendedAttributes& attributes) {
  constexpr unsigned kOwnersAlone = 0600;
  constexpr unsigned kReadableByAll = 0444;
  constexpr unsigned kSpecialBits = 07000;
  constexpr unsigned kNoWriteButTheOwners = 0755;
  if ((original.mode & kReadableByAll) != kReadableByAll || (original.mode & kSpecialBits) != 0)
    return kOwnersAlone;
  // An access list may keep a user or a group from what the permission bits let others do.
  for (const auto& entry : attributes.entries) {
    if (entry.first == "system.posix_acl_access")
      return kOwnersAlone;
  }
  return original.mode & kNoWriteButTheOwners;
}

FileOutcome finishTemp(const Job& job, FileHandle input, const FileIdentity& original,
                       const ExtendedAttributes& attributes, TempFile* temp) {
  int code = 0;
  if (!job.ops->keepAccessOf(input, temp->file(), &code))
    return outcome(FileResult::FAILED, FileReason::MODE, code);
  FileOutcome kept = keepOwnerAndMode(job.ops, temp->file(), original);
  if (kept.result != FileResult::CONVERTED)
    return kept;
  // The extended attributes after the permission bits: an ACL sets the group bits from its
  // mask, which chmod would set the other way round, making the mask the group's rights.
  std::string failed;
  if (!job.ops->keepAttributes(temp->file(), attributes, &failed, &code)) {
    FileOutcome o = outcome(FileResult::FAILED, FileReason::ATTRIBUTES, code);
    o.attribute = failed.empty() ? std::string("?") : failed;
    return o;
  }
  if (job.settings->keepDate && !job.ops->setTimes(temp->file(), original, &code))
    return outcome(FileResult::FAILED, FileReason::TIMES, code);
  if (job.settings->sync && !job.ops->syncFile(temp->file(), &code))
    return outcome(FileResult::FAILED, FileReason::SYNC, code);
  if (!temp->close(&code))
    return outcome(FileResult::FAILED, FileReason::CLOSE, code);
  return outcome(FileResult::CONVERTED, FileReason::NONE);
}
