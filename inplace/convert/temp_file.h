#ifndef EOLMORPH_INPLACE_CONVERT_TEMP_FILE_H_
#define EOLMORPH_INPLACE_CONVERT_TEMP_FILE_H_

#include <cstdint>
#include <string>

#include "platform/file_ops.h"

/// The new file of a conversion, made beside the original in the original's directory. It
/// owns its name: unless commit says that the name now holds the original's place, the file
/// is removed when the object goes, whatever path the conversion took to leave.
class TempFile {
 public:
  TempFile(FileOps* ops, FileHandle directory) : ops_(ops), directory_(directory) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() { discard(); }

  /// Creates the file with the permission bits mode, its name from *sequence on.
  int create(unsigned mode, std::uint64_t* sequence, int* error) {
    return ops_->createTempIn(directory_, mode, sequence, &name_, &file_, error);
  }
  FileHandle file() const { return file_; }
  const std::string& name() const { return name_; }

  /// Closes the file, keeping its name.
  int close(int* error) {
    const FileHandle f = file_;
    file_ = kNoFile;
    return ops_->closeFile(f, error);
  }

  /// The name is no longer the temp's to remove.
  void commit() { name_.clear(); }

  /// Closes and removes the file, if it is still there.
  void discard() {
    int ignored = 0;
    if (file_ != kNoFile)
      close(&ignored);
    if (!name_.empty())
      ops_->removeAt(directory_, name_.c_str(), &ignored);
    name_.clear();
  }

 private:
  FileOps* ops_;
  FileHandle directory_;
  std::string name_;
  FileHandle file_ = kNoFile;
};

#endif  // EOLMORPH_INPLACE_CONVERT_TEMP_FILE_H_
