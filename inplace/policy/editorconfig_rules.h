#ifndef EOLMORPH_INPLACE_POLICY_EDITORCONFIG_RULES_H_
#define EOLMORPH_INPLACE_POLICY_EDITORCONFIG_RULES_H_

#include <map>
#include <string>

#include "engine/line_ending_engine.h"
#include "engine/text_encoding.h"

/// Whether this build reads .editorconfig files (through the EditorConfig library).
int editorconfigSupported();

/// What the .editorconfig files that govern a path say of its line endings, and of how its
/// text is stored.
struct EditorconfigRule {
  int found = 0;  ///< end_of_line is lf, crlf or cr.
  LineEndingKind target = LineEndingKind::MIXED;
  std::string value;   ///< end_of_line's value as the library gives it ("unset" too).
  std::string source;  ///< The .editorconfig file that set it, where it can be told.
  /// charset's value as the library gives it (lowered; "unset" too), and the file that set
  /// it. charsetFound: it is utf-16le or utf-16be (units UTF16LE, UTF16BE), or another
  /// value than unset, which makes the text bytes (utf-8, utf-8-bom, latin1: units BYTES).
  int charsetFound = 0;
  TextEncoding units = TextEncoding::BYTES;
  std::string charset;
  std::string charsetSource;
};

/// What the lookups of one run keep: which folders hold an .editorconfig, and the copies
/// that tell which of several files gave a path its end_of_line or charset.
struct EditorconfigCache {
  /// folder -> 0 none, 1 one, 2 one naming end_of_line or charset
  std::map<std::string, int> folderHasFile;
  std::string scratch;  ///< A private folder for the copies, made when first needed.
  std::map<std::string, std::string> copyOf;  ///< an .editorconfig -> its copy's folder
  int copies = 0;
  /// Each .editorconfig read, as the lookups give it to the library: only the sections
  /// that name end_of_line or charset (see onlyEndOfLineAndCharsetSections), by folder.
  std::map<std::string, std::string> shortened;
  std::map<std::string, int> sectionsLeftOut;  ///< by folder, from its shortened copy
  /// The folders whose shortened copy is in the scratch folder's tree, under the same
  /// path: 1 written, 0 it could not be.
  std::map<std::string, int> mirrored;
};

/// text, an .editorconfig, with only the part before its first section and the sections
/// that name end_of_line or charset anywhere (any case): what the library makes of either
/// for any file is the same from it, and it reads in a fraction of the time when most
/// sections set other properties. A section here is every line from one whose first character after
/// blanks is '[' to the next such line, as the library's reader splits them; a line the
/// reader would split further is kept or left whole with its section.
/// *leftOut, when given, counts the sections left out.
std::string onlyEndOfLineAndCharsetSections(const std::string& text, int* leftOut = nullptr);

/// The end_of_line and charset rules for absolutePath (a full path, '/' between names). Returns 0
/// with *problem naming the file and line when an .editorconfig cannot be read, and, in a build
/// without the library, when an .editorconfig governs the path at all.
int editorconfigRuleFor(const std::string& absolutePath, EditorconfigCache* cache,
                        EditorconfigRule* rule, std::string* problem);

/// Removes what the cache made on the disk.
void clearEditorconfigCache(EditorconfigCache* cache);

#endif  // EOLMORPH_INPLACE_POLICY_EDITORCONFIG_RULES_H_
