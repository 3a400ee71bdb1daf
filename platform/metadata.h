#ifndef EOLMORPH_PLATFORM_METADATA_H_
#define EOLMORPH_PLATFORM_METADATA_H_

// What a file holds beside its bytes, owner and permission bits: its extended attributes,
// POSIX ACLs among them (the system.posix_acl_access attribute). Each function returns 1 on
// success and 0 on failure with *error set to the system's code.

#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"

/// A file's extended attributes that the process can read, as names and values.
struct ExtendedAttributes {
  std::vector<std::pair<std::string, std::string>> entries;
};

/// Reads every extended attribute of file that the process can see. A file system without
/// extended attributes gives none. On Windows there are none to read.
int readAttributes(FileHandle file, ExtendedAttributes* attributes, int* error);

/// Gives file exactly the attributes in attributes: each is set where file lacks it or holds
/// another value, and each of file's own that attributes does not hold (an access ACL the
/// new file took from its directory's default ACL, say) is removed; then they are read back
/// and compared. Call after the file has its owner and permission bits: an ACL sets the
/// group bits from its mask, which then come back as they were. On failure *failedName
/// names the attribute that could not be kept (EPERM, say, for a security attribute set by
/// a process that is not privileged).
int keepAttributes(FileHandle file, const ExtendedAttributes& attributes, std::string* failedName,
                   int* error);

#endif  // EOLMORPH_PLATFORM_METADATA_H_
