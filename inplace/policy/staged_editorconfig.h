// The .editorconfig files staged in git's index, for a check of what is staged.
#ifndef EOLMORPH_INPLACE_POLICY_STAGED_EDITORCONFIG_H_
#define EOLMORPH_INPLACE_POLICY_STAGED_EDITORCONFIG_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "inplace/policy/editorconfig_rules.h"

/// The index's .editorconfig files, and nothing else, written under a private temporary
/// folder at the paths they have in the work tree, below copies of the .editorconfig files
/// above its top: the EditorConfig library, which reads files, reads those when it is asked
/// about a path's mirror. A "root = true" file at the folder itself ends its search there.
/// (The library's cost grows with the length of the paths: without .editorconfig files
/// above the top, the mirror holds the work tree alone, by shorter paths.)
struct EditorconfigMirror {
  std::string folder;  ///< The private folder; empty while there is none.
  std::string base;    ///< What the mirror's paths stand for: the top, or "" (the whole disk).
  std::string root;    ///< What stands for base in a mirrored path: folder + "/t".
};

/// The most .editorconfig files a mirror holds, and bytes of them all: beyond, the staged
/// rules are refused rather than written.
constexpr std::size_t kMostMirroredFiles = 10000;
constexpr std::uint64_t kMostMirroredBytes = std::uint64_t{16} << 20;

/// Makes the mirror of the index of the work tree whose top folder is top ('/' between
/// names). Returns 0 with *problem when the files cannot be read or written, or a path in
/// the index cannot be a path in the mirror ("..", an empty name): nothing is left then.
int mirrorStagedEditorconfigs(const std::string& top, EditorconfigMirror* mirror,
                              std::string* problem);

/// The mirror of absolute, a full path with '/' between names.
std::string mirroredPath(const EditorconfigMirror& mirror, const std::string& absolute);

/// text (a rule's source, a parse error) with each mirrored path back to what it mirrors.
std::string unmirrored(const EditorconfigMirror& mirror, std::string text);

/// Has cache look at no .editorconfig above the mirror's folder: the search ends there.
void keepToMirror(const EditorconfigMirror& mirror, EditorconfigCache* cache);

/// Removes the mirror from the disk.
void removeEditorconfigMirror(EditorconfigMirror* mirror);

#endif  // EOLMORPH_INPLACE_POLICY_STAGED_EDITORCONFIG_H_
