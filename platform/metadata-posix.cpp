#include "platform/metadata.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#if defined(__linux__)
#include <sys/xattr.h>
#endif

namespace {

int fail(int* error) {
  *error = errno != 0 ? errno : EIO;
  return 0;
}

/// Whether error says that the file system keeps no extended attributes.
int unsupported(int error) { return error == ENOTSUP || error == ENOSYS; }

#if defined(__linux__)

int fd(FileHandle file) { return static_cast<int>(file); }

/// The names of file's attributes, each ended by a NUL byte.
int listNames(FileHandle file, std::string* names, int* error) {
  // Asked once into room for the names most files have (none, or a few); asked for their
  // length first only when they do not fit.
  char room[1024];
  const ssize_t listed = flistxattr(fd(file), room, sizeof room);
  if (listed >= 0) {
    names->assign(room, static_cast<std::size_t>(listed));
    return 1;
  }
  if (unsupported(errno)) {
    names->clear();
    return 1;
  }
  if (errno != ERANGE)
    return fail(error);
  for (;;) {
    const ssize_t size = flistxattr(fd(file), nullptr, 0);
    if (size < 0) {
      if (unsupported(errno)) {
        names->clear();
        return 1;
      }
      return fail(error);
    }
    names->assign(static_cast<std::size_t>(size), '\0');
    if (size == 0)
      return 1;
    const ssize_t got = flistxattr(fd(file), &(*names)[0], names->size());
    if (got >= 0) {
      names->resize(static_cast<std::size_t>(got));
      return 1;
    }
    if (errno != ERANGE)  // grown meanwhile: ask again
      return fail(error);
  }
}

/// The value of file's attribute name; *present is 0 when it has none of that name.
int readValue(FileHandle file, const char* name, std::string* value, int* present, int* error) {
  *present = 1;
  for (;;) {
    const ssize_t size = fgetxattr(fd(file), name, nullptr, 0);
    if (size < 0) {
      if (errno == ENODATA) {
        *present = 0;
        return 1;
      }
      return fail(error);
    }
    value->assign(static_cast<std::size_t>(size), '\0');
    if (size == 0)
      return 1;
    const ssize_t got = fgetxattr(fd(file), name, &(*value)[0], value->size());
    if (got >= 0) {
      value->resize(static_cast<std::size_t>(got));
      return 1;
    }
    if (errno != ERANGE)
      return fail(error);
  }
}

#endif

}  // namespace

#if defined(__linux__)

int readAttributes(FileHandle file, ExtendedAttributes* attributes, int* error) {
  attributes->entries.clear();
  std::string names;
  if (!listNames(file, &names, error))
    return 0;
  for (std::size_t at = 0; at < names.size();) {
    const char* name = names.c_str() + at;
    const std::size_t length = std::strlen(name);
    at += length + 1;
    if (length == 0)
      continue;
    std::string value;
    int present = 0;
    if (!readValue(file, name, &value, &present, error))
      return 0;
    if (present)  // else removed since it was listed
      attributes->entries.emplace_back(name, value);
  }
  std::sort(attributes->entries.begin(), attributes->entries.end());
  return 1;
}

int keepAttributes(FileHandle file, const ExtendedAttributes& attributes, std::string* failedName,
                   int* error) {
  ExtendedAttributes own;
  if (!readAttributes(file, &own, error))
    return 0;
  // What it holds is what it is to hold (most often: none, as the original): nothing to
  // change, and nothing to read back.
  if (own.entries == attributes.entries)
    return 1;
  struct stat before;
  if (fstat(fd(file), &before) != 0)
    return fail(error);
  const auto holds = [](const ExtendedAttributes& set, const std::string& name) {
    return std::any_of(set.entries.begin(), set.entries.end(),
                       [&](const auto& entry) { return entry.first == name; });
  };
  for (const auto& entry : own.entries) {
    if (holds(attributes, entry.first))
      continue;
    if (fremovexattr(fd(file), entry.first.c_str()) != 0 && errno != ENODATA) {
      *failedName = entry.first;
      return fail(error);
    }
  }
  for (const auto& entry : attributes.entries) {
    if (std::find(own.entries.begin(), own.entries.end(), entry) != own.entries.end())
      continue;
    if (fsetxattr(fd(file), entry.first.c_str(), entry.second.data(), entry.second.size(), 0) !=
        0) {
      *failedName = entry.first;
      if (unsupported(errno))
        errno = ENOTSUP;
      return fail(error);
    }
  }
  // What was set is what the file now holds, and its permission bits are as they were: an
  // ACL's mask became its group bits, which chmod had set from the same mask.
  ExtendedAttributes now;
  if (!readAttributes(file, &now, error))
    return 0;
  if (now.entries != attributes.entries) {
    std::size_t i = 0;
    while (i < now.entries.size() && i < attributes.entries.size() &&
           now.entries[i] == attributes.entries[i])
      ++i;
    *failedName =
        i < attributes.entries.size() ? attributes.entries[i].first : now.entries[i].first;
    *error = EPERM;
    return 0;
  }
  struct stat after;
  if (fstat(fd(file), &after) != 0)
    return fail(error);
  if ((after.st_mode & 07777) != (before.st_mode & 07777)) {
    *failedName = "system.posix_acl_access";
    *error = EPERM;
    return 0;
  }
  return 1;
}

#else

// Without extended attributes of the Linux kind (other systems name and reach theirs
// differently), there is nothing read, and nothing to keep.
int readAttributes(FileHandle, ExtendedAttributes* attributes, int*) {
  attributes->entries.clear();
  return 1;
}

int keepAttributes(FileHandle, const ExtendedAttributes&, std::string*, int*) { return 1; }

#endif
