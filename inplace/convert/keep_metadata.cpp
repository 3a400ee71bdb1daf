#include "inplace/convert/convert_steps.h"

namespace {

/// Gives file the owner, group and permission bits of original, and checks that it has
/// them: the system may refuse one silently (a setgid bit for a group the process is not
/// in is dropped without an error).
FileOutcome keepOwnerAndMode(FileOps* ops, FileHandle file, const FileIdentity& original) {
  FileIdentity now;
  int code = 0;
  if (!ops->identityOf(file, &now, &code))
    return outcome(FileResult::FAILED, FileReason::OWNER, code);
  if ((now.uid != original.uid || now.gid != original.gid) &&
      !ops->setOwner(file, original.uid, original.gid, &code))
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

FileOutcome finishTemp(const Job& job, FileHandle input, const FileIdentity& original,
                       TempFile* temp) {
  int code = 0;
  if (!job.ops->keepAccessOf(input, temp->file(), &code))
    return outcome(FileResult::FAILED, FileReason::MODE, code);
  FileOutcome kept = keepOwnerAndMode(job.ops, temp->file(), original);
  if (kept.result != FileResult::CONVERTED)
    return kept;
  // The extended attributes after the permission bits: an ACL sets the group bits from its
  // mask, which chmod would set the other way round, making the mask the group's rights.
  ExtendedAttributes attributes;
  if (!job.ops->readAttributes(input, &attributes, &code))
    return outcome(FileResult::FAILED, FileReason::ATTRIBUTES, code);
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
