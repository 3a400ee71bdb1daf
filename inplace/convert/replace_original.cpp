#include "inplace/convert/convert_steps.h"

namespace {

/// Puts the complete temp in the original's place, if the original is still what original
/// describes: looked at just before, and, where names can be swapped, once more in what
/// the swap took out, put back should it have changed in between. The lease is asked
/// before the swap, and after it where names can be swapped: a writer that opened the
/// original just before waits on the lease, which lasts until the swap is undone, and
/// sees nothing of it.
FileOutcome replaceOriginal(const Job& job, FileHandle input, const FileIdentity& original,
                            TempFile* temp) {
  FileIdentity now;
  int code = 0;
  if (!job.ops->statAt(job.directory, job.name, &now, &code) || !sameFile(original, now))
    return outcome(FileResult::FAILED, FileReason::CHANGED);
  // What opens the name between a swap and its undoing gets the new file, which then goes
  // with the temp: a writer met before the swap leaves the name alone throughout.
  if (!stillAlone(job, input))
    return outcome(FileResult::FAILED, FileReason::CHANGED);
  const int exchanged = job.ops->exchangeAt(job.directory, temp->name().c_str(), job.name, &code);
  if (exchanged == 0)
    return outcome(FileResult::FAILED, FileReason::REPLACE, code);
  if (exchanged > 0) {
    // (A swap and a removal is as atomic as a rename over the file, and a plain rename over
    // a file makes some file systems start writing the new file out at once, which costs
    // more than the conversion of a small file.)
    FileIdentity swapped;
    if (job.ops->statAt(job.directory, temp->name().c_str(), &swapped, &code) &&
        !sameFile(original, swapped)) {
      // Changed at the last moment: put it back, and should that fail, keep it beside.
      if (job.ops->exchangeAt(job.directory, temp->name().c_str(), job.name, &code) == 1)
        return outcome(FileResult::FAILED, FileReason::CHANGED);
      temp->commit();
      return outcome(FileResult::CONVERTED, FileReason::NONE);
    }
    // A writer that opened the original by its name before the swap waits on the lease to
    // get the old file: it gets it back under its name, and should that fail, beside.
    if (!stillAlone(job, input)) {
      if (job.ops->exchangeAt(job.directory, temp->name().c_str(), job.name, &code) == 1)
        return outcome(FileResult::FAILED, FileReason::CHANGED);
      temp->commit();
      return outcome(FileResult::CONVERTED, FileReason::NONE);
    }
    // The temp's name now holds the original's old data: it goes with the temp. Should it
    // not go, the conversion still took place.
    temp->discard();
  } else {
    if (!job.ops->renameAt(job.directory, temp->name().c_str(), job.name, &code))
      return outcome(FileResult::FAILED, FileReason::REPLACE, code);
    temp->commit();
  }
  if (job.settings->sync && !job.ops->syncDirectory(job.directory, &code))
    return outcome(FileResult::FAILED, FileReason::SYNC_DIRECTORY, code);
  return outcome(FileResult::CONVERTED, FileReason::NONE);
}

}  // namespace

FileOutcome replaceByConversion(const Job& job, FileHandle* input, const FileIdentity& original,
                                std::size_t firstLength, int wholeInFirst, ConvertBuffers* buffers,
                                LineEndingKind target, CountingScan* count) {
  int code = 0;
  // The original's attributes first: whether an access list narrows who may read it tells
  // what the new file may be made with.
  ExtendedAttributes attributes;
  if (!job.ops->readAttributes(*input, &attributes, &code))
    return outcome(FileResult::FAILED, FileReason::ATTRIBUTES, code);
  TempFile temp(job.ops, job.directory);
  if (!temp.create(tempModeFor(original, attributes), &buffers->tempNames, &code))
    return outcome(FileResult::FAILED, FileReason::CREATE_TEMP, code);
  FileOutcome converted = writeConversion(job, *input, original.size, firstLength, wholeInFirst,
                                          buffers, &temp, target, count);
  if (converted.result != FileResult::CONVERTED)
    return converted;
  FileOutcome finished = finishTemp(job, *input, original, attributes, &temp);
  // The lease lasts while the original is open: until it is replaced, where one is held.
  if (!job.leased) {
    job.ops->closeFile(*input, &code);
    *input = kNoFile;
  }
  if (finished.result == FileResult::CONVERTED) {
    if (job.settings->beforeReplace)
      job.settings->beforeReplace(job.name, job.settings->beforeReplaceContext);
    finished = job.stop->load() != 0 ? outcome(FileResult::STOPPED, FileReason::NONE)
                                     : replaceOriginal(job, *input, original, &temp);
  }
  finished.kind = converted.kind;
  return finished;
}
