#include "inplace/convert_file.h"

#include <cstring>
#include <string>

#include "platform/files.h"

namespace {

/// Bytes read at a time.
constexpr std::size_t kBlockSize = std::size_t{128} * 1024;

FileOutcome outcome(FileResult result, FileReason reason, int code = 0) {
  FileOutcome o;
  o.result = result;
  o.reason = reason;
  o.code = code;
  return o;
}

/// Whether what state has seen already shows that a file needs converting to target. A CR
/// at the end of what was seen is not counted: its successor decides what it is.
int needsConversionSoFar(const ScanState& state, LineEndingKind target) {
  ScanState seen = state;
  seen.pendingCR = 0;
  const LineEndingKind kind = finishScan(&seen);
  return kind != LineEndingKind::NORC && kind != target;
}

/// Reads up to size bytes, and no more than *left, the bytes the file held when it was
/// looked at: a file that grows meanwhile is not followed (the check before the replacement
/// notices the change), however fast it grows. Returns the count, 0 at the end, or -1.
long readAtMost(FileHandle file, unsigned char* buf, std::size_t size, std::uint64_t* left,
                int* error) {
  if (*left == 0)
    return 0;
  const long n = readSome(file, buf, *left < size ? static_cast<std::size_t>(*left) : size, error);
  if (n > 0)
    *left -= static_cast<std::uint64_t>(n);
  return n;
}

/// Reads into buf until it is full or the input ends; returns the count or -1.
long fill(FileHandle file, unsigned char* buf, std::size_t size, std::uint64_t* left, int* atEnd,
          int* error) {
  std::size_t got = 0;
  *atEnd = 0;
  while (got < size) {
    const long n = readAtMost(file, buf + got, size - got, left, error);
    if (n < 0)
      return -1;
    if (n == 0) {
      *atEnd = 1;
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  // A file that gave all it held has ended: no read to confirm it.
  if (*left == 0)
    *atEnd = 1;
  return static_cast<long>(got);
}

/// The temporary file of a conversion, removed unless it replaced the original.
struct Temp {
  std::string path;
  FileHandle file = kNoFile;
};

void discard(Temp* temp) {
  int ignored = 0;
  if (temp->file != kNoFile)
    closeFile(temp->file, &ignored);
  temp->file = kNoFile;
  if (!temp->path.empty())
    removeFile(temp->path.c_str(), &ignored);
  temp->path.clear();
}

/// Writes the conversion of the open input into temp, from the start of the input, or
/// from the first block already in buffers->in when the input was whole in it.
FileOutcome writeConversion(FileHandle input, std::uint64_t inputSize, std::size_t firstLength,
                            int wholeInFirst, const ConvertSettings& settings,
                            ConvertBuffers* buffers, const std::atomic<int>* stop, Temp* temp) {
  ScanState state;
  unsigned char* in = buffers->in.data();
  unsigned char* out = buffers->out.data();
  int code = 0;
  if (wholeInFirst) {
    std::size_t size = 0;
    const unsigned char* converted =
        convertRange(&state, settings.target, in, firstLength, out, &size);
    if (!writeAll(temp->file, converted, size, &code))
      return outcome(FileResult::FAILED, FileReason::WRITE, code);
  } else {
    if (!rewindFile(input, &code))
      return outcome(FileResult::FAILED, FileReason::READ, code);
    std::uint64_t left = inputSize;
    for (;;) {
      if (stop->load() != 0)
        return outcome(FileResult::STOPPED, FileReason::NONE);
      const long n = readAtMost(input, in, kBlockSize, &left, &code);
      if (n < 0)
        return outcome(FileResult::FAILED, FileReason::READ, code);
      if (n == 0)
        break;
      std::size_t size = 0;
      const unsigned char* converted =
          convertRange(&state, settings.target, in, static_cast<std::size_t>(n), out, &size);
      if (!writeAll(temp->file, converted, size, &code))
        return outcome(FileResult::FAILED, FileReason::WRITE, code);
    }
  }
  FileOutcome done = outcome(FileResult::CONVERTED, FileReason::NONE);
  done.kind = finishScan(&state);
  return done;
}

/// Gives the complete new file what the original had, and closes it.
FileOutcome finishTemp(const FileIdentity& original, const ConvertSettings& settings, Temp* temp) {
  int code = 0;
  KeepFailure keep = KeepFailure::NONE;
  if (!keepOwnerAndMode(temp->file, original, &keep, &code))
    return outcome(FileResult::FAILED,
                   keep == KeepFailure::OWNER ? FileReason::OWNER : FileReason::MODE, code);
  if (settings.keepDate && !keepTimes(temp->file, original, &code))
    return outcome(FileResult::FAILED, FileReason::TIMES, code);
  if (settings.sync && !syncFile(temp->file, &code))
    return outcome(FileResult::FAILED, FileReason::SYNC, code);
  const FileHandle file = temp->file;
  temp->file = kNoFile;
  if (!closeFile(file, &code))
    return outcome(FileResult::FAILED, FileReason::CLOSE, code);
  return outcome(FileResult::CONVERTED, FileReason::NONE);
}

/// Converts the open input, which was found to need it, and replaces the original.
FileOutcome replaceByConversion(const char* path, FileHandle* input, const FileIdentity& original,
                                std::size_t firstLength, int wholeInFirst,
                                const ConvertSettings& settings, ConvertBuffers* buffers,
                                const std::atomic<int>* stop) {
  Temp temp;
  int code = 0;
  if (!createTempBeside(path, &temp.path, &temp.file, &code))
    return outcome(FileResult::FAILED, FileReason::CREATE_TEMP, code);
  FileOutcome converted = writeConversion(*input, original.size, firstLength, wholeInFirst,
                                          settings, buffers, stop, &temp);
  if (converted.result == FileResult::CONVERTED) {
    FileOutcome finished = finishTemp(original, settings, &temp);
    if (finished.result != FileResult::CONVERTED) {
      discard(&temp);
      finished.kind = converted.kind;
      return finished;
    }
  }
  closeFile(*input, &code);
  *input = kNoFile;
  if (converted.result != FileResult::CONVERTED) {
    discard(&temp);
    return converted;
  }
  if (settings.beforeReplace)
    settings.beforeReplace(path, settings.beforeReplaceContext);
  FileOutcome result = converted;
  FileIdentity now;
  if (stop->load() != 0) {
    result.result = FileResult::STOPPED;
  } else if (!statNoFollow(path, &now, &code) || !sameFile(original, now)) {
    result.result = FileResult::FAILED;
    result.reason = FileReason::CHANGED;
  } else if (const int replaced = replaceFile(temp.path.c_str(), path, original, &code);
             replaced != 1) {
    result.result = FileResult::FAILED;
    result.reason = replaced < 0 ? FileReason::CHANGED : FileReason::REPLACE;
    result.code = code;
  } else {
    temp.path.clear();
    if (settings.sync && !syncDirectoryOf(path, &code)) {
      result.result = FileResult::FAILED;
      result.reason = FileReason::SYNC_DIRECTORY;
      result.code = code;
    }
  }
  discard(&temp);
  return result;
}

}  // namespace

int looksBinary(const unsigned char* data, std::size_t n) {
  if (n >= 2 && ((data[0] == 0xFF && data[1] == 0xFE) || (data[0] == 0xFE && data[1] == 0xFF)))
    return 1;
  if (n >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0xFE && data[3] == 0xFF)
    return 1;
  if (n > kBinaryGuardBytes)
    n = kBinaryGuardBytes;
  return std::memchr(data, 0, n) != nullptr;
}

FileOutcome convertFile(const char* path, const ConvertSettings& settings, ConvertBuffers* buffers,
                        const std::atomic<int>* stop) {
  FileIdentity seen;
  int code = 0;
  if (!statNoFollow(path, &seen, &code))
    return outcome(FileResult::FAILED, FileReason::STAT, code);
  switch (seen.type) {
    case FileType::SYMLINK:
      return outcome(FileResult::SKIPPED, FileReason::SYMLINK);
    case FileType::DIRECTORY:
      return outcome(FileResult::SKIPPED, FileReason::DIRECTORY);
    case FileType::OTHER:
      return outcome(FileResult::SKIPPED, FileReason::NOT_REGULAR);
    case FileType::REGULAR:
      break;
  }
  // A replacement would split a file's hard links in two; a check replaces nothing.
  const int linksRefused = !settings.checkOnly;
  if (linksRefused && seen.nlink > 1)
    return outcome(FileResult::SKIPPED, FileReason::HARD_LINKS);
  for (const auto& output : settings.outputs) {
    if (seen.device == output.first && seen.inode == output.second)
      return outcome(FileResult::SKIPPED, FileReason::OWN_OUTPUT);
  }

  FileHandle input = kNoFile;
  if (!openForReading(path, &input, &code))
    return outcome(FileResult::FAILED, FileReason::OPEN, code);
  // What was opened is what was looked at; from here on it is judged by what was opened.
  FileIdentity original;
  if (!identityOf(input, &original, &code) || original.type != FileType::REGULAR ||
      original.device != seen.device || original.inode != seen.inode ||
      (linksRefused && original.nlink > 1)) {
    closeFile(input, &code);
    return outcome(FileResult::FAILED, FileReason::SWAPPED);
  }

  buffers->in.resize(kBlockSize);
  buffers->out.resize(maxConvertedSize(kBlockSize));
  unsigned char* in = buffers->in.data();
  int atEnd = 0;
  std::uint64_t left = original.size;
  const long first = fill(input, in, kBlockSize, &left, &atEnd, &code);
  if (first < 0) {
    closeFile(input, &code);
    return outcome(FileResult::FAILED, FileReason::READ, code);
  }
  const std::size_t firstLength = static_cast<std::size_t>(first);
  if (!settings.force && looksBinary(in, firstLength)) {
    closeFile(input, &code);
    return outcome(FileResult::SKIPPED, FileReason::BINARY);
  }

  // Only a file that needs a change is written: scan until one shows, to the end with
  // checkOnly, which tells what each file holds.
  ScanState state;
  scanRange(&state, in, firstLength);
  const int wholeInFirst = atEnd;
  while (!atEnd && (settings.checkOnly || !needsConversionSoFar(state, settings.target))) {
    if (stop->load() != 0) {
      closeFile(input, &code);
      return outcome(FileResult::STOPPED, FileReason::NONE);
    }
    const long n = readAtMost(input, in, kBlockSize, &left, &code);
    if (n < 0) {
      closeFile(input, &code);
      return outcome(FileResult::FAILED, FileReason::READ, code);
    }
    if (n == 0)
      atEnd = 1;
    scanRange(&state, in, static_cast<std::size_t>(n));
  }
  if (atEnd) {
    const LineEndingKind kind = finishScan(&state);
    if (kind == LineEndingKind::NORC || kind == settings.target || settings.checkOnly) {
      closeFile(input, &code);
      FileOutcome o =
          outcome(kind == LineEndingKind::NORC || kind == settings.target ? FileResult::UNCHANGED
                                                                          : FileResult::CONVERTED,
                  FileReason::NONE);
      o.kind = kind;
      return o;
    }
  }
  FileOutcome o = replaceByConversion(path, &input, original, firstLength, wholeInFirst, settings,
                                      buffers, stop);
  if (input != kNoFile)
    closeFile(input, &code);
  return o;
}
