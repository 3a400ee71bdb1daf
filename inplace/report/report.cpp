/*
 * Turns what happened to one file into a FileReport, and turns that record into an exit status,
 * totals and printed lines. reportOf comes first: statusOf, addToSummary and formatFile read only
 * the record it fills, not the outcome behind it. formatFile picks the format and asks silenced
 * whether the github and gcc formats print a line, while problemOf and mismatchText supply the
 * wording and rating those two share. The word stored in FileReport::reason is more than text to
 * print, as the status and the skip totals are both decided by comparing it. Nothing is kept
 * between calls except the RunSummary the caller passes in.
 */
#include "inplace/report/report.h"

#include <cstddef>

#include "inplace/report/report_formats.h"
#include "platform/files.h"

std::string mismatchText(const FileReport& f) {
  std::string text =
      std::string(f.action == ReportAction::CONVERTED ? "converted from " : "holds ") +
      (f.encoding != TextEncoding::BYTES ? std::string(encodingName(f.encoding)) + " with " : "") +
      kindName(f.kind);
  if (f.hasTarget) {
    text += f.action == ReportAction::CONVERTED ? " to " : " line endings, not ";
    text += kindName(f.target);
    // The rule is told only beside a target, since it explains why that target applies.
    if (!f.rule.empty())
      text += " (" + f.rule + ")";
  } else if (f.action != ReportAction::CONVERTED) {
    text += " line endings";
  }
  // Only a listed file gets its position in words. For a converted one problemOf still passes the
  // line on as a number.
  if (f.firstLine != 0 && f.action == ReportAction::LISTED) {
    text += "; the first other ending is on line " + number(f.firstLine);
    if (f.firstColumn != 0)
      text += ", column " + number(f.firstColumn);
  }
  return text;
}

// The answer depends on the action first. An unchanged file is silent even without quiet, and a
// refused or stopped one is told even with it. inventory is not looked at, so it has no effect on
// the formats that rely on this function.
int silenced(const ReportStyle& style, const FileReport& f) {
  switch (f.action) {
    case ReportAction::UNCHANGED:
      return 1;
    case ReportAction::LISTED:
    case ReportAction::CONVERTED:
      return style.quiet;
    case ReportAction::SKIPPED:
      // showSkipped wins over quiet: with both set, a skip is still told.
      return style.quiet && !style.showSkipped;
    case ReportAction::REFUSED:
    case ReportAction::STOPPED:
      break;
  }
  return 0;
}

// Kinds with a count of zero are listed too, so the result has the same five names in any run.
// With ", " and " " as the two strings, three UNIX files and one DOS file give "UNIX 3, DOS 1, MAC
// 0, MIXED 0, NORC 0".
std::string kindTotals(const RunSummary& s, const char* separator, const char* between) {
  std::string out;
  // This list sets the printed order, independent of the enum's own order. A kind added to the
  // enum is not printed until it is added here.
  for (const LineEndingKind kind : {LineEndingKind::UNIX, LineEndingKind::DOS, LineEndingKind::MAC,
                                    LineEndingKind::MIXED, LineEndingKind::NORC}) {
    if (!out.empty())
      out += separator;
    // The enumerator's value is the index into the array, so it must stay below the array's size
    // of 5. addToSummary counts with the same index.
    out += std::string(kindName(kind)) + between + number(s.kinds[static_cast<int>(kind)]);
  }
  return out;
}

// Works as kindTotals does, with the separator only between entries. summaryJson depends on that,
// because it adds the outer quote and braces itself.
std::string encodingTotals(const RunSummary& s, const char* separator, const char* between) {
  std::string out;
  for (const TextEncoding e : {TextEncoding::BYTES, TextEncoding::UTF16LE, TextEncoding::UTF16BE,
                               TextEncoding::UTF32LE, TextEncoding::UTF32BE}) {
    if (!out.empty())
      out += separator;
    out += std::string(encodingName(e)) + between + number(s.encodings[static_cast<int>(e)]);
  }
  return out;
}

Problem problemOf(const FileReport& f) {
  Problem p;
  p.text = f.message;
  // A file with no known offending ending keeps 1:1, so that a line number of 0 is not printed.
  // The column may still become 0 here, and both formats then leave it out.
  if (f.firstLine != 0 &&
      (f.action == ReportAction::LISTED || f.action == ReportAction::CONVERTED)) {
    p.line = f.firstLine;
    p.column = f.firstColumn;
  }
  switch (f.action) {
    case ReportAction::CONVERTED:
      p.severity = Severity::NOTE;
      // reportOf leaves message empty for converted and listed files, so their text has to be made
      // here.
      p.text = mismatchText(f);
      break;
    case ReportAction::LISTED:
      p.text = mismatchText(f);
      break;
    case ReportAction::SKIPPED:
      p.severity = Severity::NOTE;
      break;
    case ReportAction::STOPPED:
      p.severity = Severity::WARNING;
      break;
    // An unchanged file does not get this far through formatFile, because silenced holds it back
    // in both formats that use a Problem.
    case ReportAction::UNCHANGED:
    case ReportAction::REFUSED:
      break;
  }
  return p;
}

// NORC is returned after the switch instead of inside it, so a value outside the enum also gets a
// valid string and not a null pointer. encodingName and reasonWord are built the same way.
const char* kindName(LineEndingKind kind) {
  switch (kind) {
    case LineEndingKind::MAC:
      return "MAC";
    case LineEndingKind::UNIX:
      return "UNIX";
    case LineEndingKind::DOS:
      return "DOS";
    case LineEndingKind::MIXED:
      return "MIXED";
    case LineEndingKind::NORC:
      break;
  }
  return "NORC";
}

const char* encodingName(TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::UTF16LE:
      return "UTF-16LE";
    case TextEncoding::UTF16BE:
      return "UTF-16BE";
    case TextEncoding::UTF32LE:
      return "UTF-32LE";
    case TextEncoding::UTF32BE:
      return "UTF-32BE";
    case TextEncoding::BYTES:
      break;
  }
  return "bytes";
}

// These words are compared as well as printed: statusOf tests for some of them, addToSummary
// groups skips by them, and jsonLine writes them out. They must stay distinct, or two reasons
// would be merged in the totals, and rewording one changes the JSON that readers see.
const char* reasonWord(FileReason reason) {
  switch (reason) {
    case FileReason::SYMLINK:
      return "symlink";
    case FileReason::SYMLINK_ON_PATH:
      return "symlink-on-path";
    case FileReason::HARD_LINKS:
      return "hard-links";
    case FileReason::DIRECTORY:
      return "directory";
    case FileReason::NOT_REGULAR:
      return "not-regular";
    case FileReason::BINARY:
      return "binary";
    case FileReason::OWN_OUTPUT:
      return "own-output";
    case FileReason::OPEN_ELSEWHERE:
      return "open-elsewhere";
    case FileReason::STAT:
      return "stat";
    case FileReason::OPEN:
      return "open";
    case FileReason::SWAPPED:
      return "swapped";
    case FileReason::READ:
      return "read";
    case FileReason::CREATE_TEMP:
      return "create-temp";
    case FileReason::WRITE:
      return "write";
    case FileReason::OWNER:
      return "owner";
    case FileReason::MODE:
      return "mode";
    case FileReason::ATTRIBUTES:
      return "attributes";
    case FileReason::TIMES:
      return "times";
    case FileReason::SYNC:
      return "sync";
    case FileReason::CLOSE:
      return "close";
    case FileReason::CHANGED:
      return "changed";
    case FileReason::REPLACE:
      return "replace";
    case FileReason::SYNC_DIRECTORY:
      return "sync-directory";
    case FileReason::LIST_DIRECTORY:
      return "list-directory";
    case FileReason::MEMORY:
      return "memory";
    case FileReason::RULE_LEAVE_ALONE:
      return "rule";
    case FileReason::RULE_CONFLICT:
      return "rule-conflict";
    case FileReason::MARK_CONFLICT:
      return "mark-conflict";
    case FileReason::DAMAGED:
      return "damaged";
    case FileReason::COMMITTED_CRLF:
      return "committed-crlf";
    case FileReason::RULE_UNREADABLE:
      return "rule-unreadable";
    case FileReason::UNMERGED:
      return "unmerged";
    case FileReason::NOT_STAGED:
      return "not-staged";
    case FileReason::MOVED:
      return "moved";
    // The word differs from the enumerator's name here, as it does for RULE_LEAVE_ALONE above, so
    // a search for one does not find the other.
    case FileReason::GIT_REFUSES:
      return "unsafe-path";
    case FileReason::BEYOND_SYMLINK:
      return "beyond-symlink";
    case FileReason::DELETED:
      return "deleted";
    case FileReason::TEMP_NAME:
      return "temp-name";
    case FileReason::NONE:
      break;
  }
  return "interrupted";
}

namespace {

/// The byte-order mark of a file whose mark contradicts its rule: UTF-8's, when it says bytes.
std::string markText(const FileOutcome& o) {
  return o.encoding == TextEncoding::BYTES
             ? std::string("has UTF-8's byte-order mark")
             : std::string("has a byte-order mark of ") + encodingName(o.encoding);
}

}  // namespace

// Most results are phrases that continue a sentence begun by the file's name, which is why they
// start with a verb and have no full stop.
std::string reasonText(const FileOutcome& o) {
  // The description is made before the reason is known. Only the cases that add error to their
  // text depend on code holding a real error.
  std::string error = describeError(o.code);
  // Added where a step failed before the original was replaced, to tell the user that the old
  // content is still there.
  const std::string unchanged = "; left as it was";
  switch (o.reason) {
    case FileReason::SYMLINK:
      return "is a symbolic link; skipped";
    case FileReason::SYMLINK_ON_PATH:
      return "has a symbolic link on its path that is not followed; left as it was";
    case FileReason::HARD_LINKS:
      return "is not in the target form, but has more than one hard link, which a "
             "replacement would split; left as it was";
    case FileReason::DIRECTORY:
      return "is a directory; skipped (-r walks it)";
    case FileReason::NOT_REGULAR:
      return "is not a regular file; skipped";
    case FileReason::BINARY:
      return "looks binary; skipped (-f converts it)";
    case FileReason::OWN_OUTPUT:
      return "is where this program's output goes; skipped";
    case FileReason::OPEN_ELSEWHERE:
      return "is open elsewhere; skipped";
    case FileReason::STAT:
      return error;
    case FileReason::OPEN:
      return "cannot open it: " + error;
    case FileReason::SWAPPED:
      return "was replaced while it was being opened" + unchanged;
    case FileReason::READ:
      return "read error: " + error + unchanged;
    case FileReason::CREATE_TEMP:
      return "cannot create a new file beside it: " + error + unchanged;
    case FileReason::WRITE:
      return "write error: " + error + unchanged;
    case FileReason::OWNER:
      return "cannot give the new file its owner and group: " + error + unchanged;
    case FileReason::MODE:
      return "cannot give the new file its permissions: " + error + unchanged;
    // An empty attribute name means that reading the attributes failed. Otherwise it names the one
    // that could not be put on the new file.
    case FileReason::ATTRIBUTES:
      if (o.attribute.empty())
        return "cannot read its extended attributes: " + error + unchanged;
      return "cannot give the new file its extended attribute " + o.attribute + ": " + error +
             unchanged;
    case FileReason::TIMES:
      return "cannot give the new file its times: " + error + unchanged;
    case FileReason::SYNC:
      return "cannot flush the new file to disk: " + error + unchanged;
    case FileReason::CLOSE:
      return "write error on closing the new file: " + error + unchanged;
    case FileReason::CHANGED:
      return "changed while it was being converted" + unchanged;
    case FileReason::REPLACE:
      return "cannot replace it: " + error + unchanged;
    // The replacement has already happened at this point, so the text says converted and must not
    // end in the words that the file was left as it was.
    case FileReason::SYNC_DIRECTORY:
      return "converted, but its directory cannot be flushed to disk: " + error;
    case FileReason::LIST_DIRECTORY:
      return "cannot read the directory: " + error;
    case FileReason::MEMORY:
      return "no memory to convert it: " + error + unchanged;
    case FileReason::MOVED:
      return "a directory in it was moved while it was being walked; the rest of it is left "
             "as it was";
    // Deliberately short, because the rule is not known here. reportOf replaces the sentence for a
    // conflict and adds the rule's name for a file left alone.
    case FileReason::RULE_LEAVE_ALONE:
    case FileReason::RULE_CONFLICT:
      return "left alone";
    case FileReason::COMMITTED_CRLF:
      return "was committed with CR LF, which git keeps; git add --renormalize on it "
             "normalises it";
    case FileReason::MARK_CONFLICT:
      return markText(o) + ", but its rules say " + encodingName(o.ruleEncoding) + "; left alone";
    // damagedAt has a different meaning in each branch: the whole length in the first, the offset
    // of the damage in the other two. With damagedLength set and damagedAt 7, UTF-16LE text is
    // reported as "a length of 7 bytes, not whole units". The length is tested first, so it
    // decides the wording even if CR bytes were counted too.
    case FileReason::DAMAGED:
      return std::string("is damaged ") + encodingName(o.encoding) + " text (" +
             (o.damagedLength ? "a length of " + number(o.damagedAt) + " bytes, not whole units"
              : o.damagedCrBytes != 0 ? "a CR byte before each of its " + number(o.damagedCrBytes) +
                                            " LF bytes from byte " + number(o.damagedAt) +
                                            ", as a conversion of bytes to CR LF writes"
                                      : "an unpaired surrogate at byte " + number(o.damagedAt)) +
             "): a byte-level tool may have broken it (git's text conversion without "
             "working-tree-encoding is one); left as it was, not mended";
    case FileReason::RULE_UNREADABLE:
      return "cannot read its rules";
    case FileReason::UNMERGED:
      return "is unmerged in the index; skipped";
    case FileReason::NOT_STAGED:
      return "git has no object for its staged content";
    case FileReason::GIT_REFUSES:
      return "is a path git never checks out (absolute, with an empty, \".\" or \"..\" "
             "component, or in .git); refused, nothing opened";
    case FileReason::BEYOND_SYMLINK:
      return "is beyond a symbolic link, which is not followed (nor by git); skipped";
    case FileReason::DELETED:
      return "is not in the work tree (deleted); skipped";
    case FileReason::TEMP_NAME:
      return "is named as this program's new files are (one a killed run left?); skipped";
    // An outcome without a reason reads as an interruption, which suits a file whose result is
    // STOPPED.
    case FileReason::NONE:
      break;
  }
  return "interrupted" + unchanged;
}

// Fills the record in three steps: the action from the result, the facts copied from the outcome,
// then the reason and message. rule is used only in the message. f.rule stays empty here, so a
// caller that wants mismatchText or the JSON line to name the rule must set it.
FileReport reportOf(const std::string& path, const FileOutcome& o, int check,
                    const std::string& rule, const std::string& encodingRule) {
  FileReport f;
  f.path = path;
  f.encodingRule = encodingRule;
  switch (o.result) {
    case FileResult::LISTED:
      f.action = ReportAction::UNCHANGED;  // no target: only what it holds is told
      f.inventoried = 1;
      break;
    case FileResult::REFUSED:
      f.action = ReportAction::REFUSED;
      break;
    case FileResult::UNCHANGED:
      f.action = ReportAction::UNCHANGED;
      break;
    case FileResult::CONVERTED:
      f.action = check ? ReportAction::LISTED : ReportAction::CONVERTED;
      break;
    case FileResult::SKIPPED:
      f.action = ReportAction::SKIPPED;
      break;
    // A failure and a refusal become the same action. The reason is what tells them apart later,
    // in statusOf for example.
    case FileResult::FAILED:
      f.action = ReportAction::REFUSED;
      break;
    case FileResult::STOPPED:
      f.action = ReportAction::STOPPED;
      break;
  }
  // A file with several hard links counts as read although it failed, because that refusal is made
  // only after its endings were found to differ from the target. A file that failed with a read
  // error stays unread, so addToSummary leaves it out of the totals by kind and encoding.
  f.read = o.result == FileResult::UNCHANGED || o.result == FileResult::CONVERTED ||
           o.result == FileResult::LISTED ||
           (o.result == FileResult::FAILED && o.reason == FileReason::HARD_LINKS);
  // Copied whether or not they are known. Readers of the record must look at read before using the
  // kind, and at counted before using the three ending counts.
  f.kind = o.kind;
  f.encoding = o.encoding;
  f.counted = o.counted;
  f.loneCR = o.counts.loneCR;
  f.loneLF = o.counts.loneLF;
  f.crlf = o.counts.crlf;
  f.bytes = o.counts.bytes;
  // Only a real convention counts as a target. Otherwise hasTarget stays 0 and target keeps its
  // default NORC, which is then not to be read as a wish.
  if (isConvention(o.target)) {
    f.hasTarget = 1;
    f.target = o.target;
  }
  // The position is valid only if the endings were counted against this very target. If the count
  // was made for UNIX and the target is DOS, the line found would be an offence against the wrong
  // form, so firstLine stays 0, meaning none.
  if (o.counted && o.counts.firstOffLine != 0 && o.counts.target == o.target) {
    f.firstLine = o.counts.firstOffLine;
    f.firstOffset = o.counts.firstOffOffset;
    f.firstColumn = o.firstColumn;
  }
  // Unchanged, listed and converted files keep an empty reason and message, which the JSON line
  // writes as null.
  if (f.action != ReportAction::UNCHANGED && f.action != ReportAction::LISTED &&
      f.action != ReportAction::CONVERTED) {
    f.reason = reasonWord(o.reason);
    // reasonText gives a sentence without the rule, and the chain below replaces or extends it. An
    // unreadable rule "x", for example, ends as "cannot read its rules: x".
    f.message = reasonText(o);
    // A rule's verdict names the rule.
    if (o.reason == FileReason::RULE_CONFLICT)
      f.message = "rules disagree (" + rule + "); left alone";
    else if (o.reason == FileReason::MARK_CONFLICT && !encodingRule.empty())
      f.message = markText(o) + ", which its rule contradicts (" + encodingRule + "); left alone";
    else if (o.reason == FileReason::RULE_LEAVE_ALONE && !rule.empty())
      f.message += " (" + rule + ")";
    else if (o.reason == FileReason::COMMITTED_CRLF && !rule.empty())
      f.message = "was committed with CR LF, which git keeps (" + rule +
                  "); git add --renormalize on it normalises it";
    else if (o.reason == FileReason::RULE_UNREADABLE && !rule.empty())
      f.message += ": " + rule;
  }
  return f;
}

int statusOf(const FileReport& file) {
  switch (file.action) {
    case ReportAction::LISTED:
      return 1;
    case ReportAction::REFUSED:
      // The comparison is of characters, not pointers, and works because reportOf takes the reason
      // from reasonWord too. Files whose rules disagree, or whose mark contradicts a rule, also
      // give 1 here, not only those with hard links.
      return file.reason == reasonWord(FileReason::HARD_LINKS) ||
                     file.reason == reasonWord(FileReason::RULE_CONFLICT) ||
                     file.reason == reasonWord(FileReason::MARK_CONFLICT)
                 ? 1
                 : 2;
    // A stopped file gives 0 like a skipped one, so an interruption cannot be seen from this
    // value.
    default:
      return 0;
  }
}

// Adds one to files and to exactly one of the action totals, so these, with the skip counts, sum
// to files. Calling it twice for one file counts it twice.
void addToSummary(RunSummary* summary, const FileReport& file) {
  ++summary->files;
  summary->bytes += file.bytes;
  // Kinds and encodings cover only files that were read, so their sums can be smaller than files.
  if (file.read)
    ++summary->encodings[static_cast<int>(file.encoding)];
  if (file.read)
    ++summary->kinds[static_cast<int>(file.kind)];
  switch (file.action) {
    case ReportAction::UNCHANGED:
      ++summary->unchanged;
      break;
    case ReportAction::LISTED:
      ++summary->listed;
      break;
    case ReportAction::CONVERTED:
      ++summary->converted;
      break;
    case ReportAction::SKIPPED: {
      // A linear search is enough, as the list has at most one entry for each reason word. Skips
      // for binary, symlink and binary give binary 2, then symlink 1.
      for (auto& reason : summary->skipped) {
        if (reason.first == file.reason) {
          ++reason.second;
          // This leaves the whole function, not just the loop. Anything that must be counted for
          // all files has to be placed before the switch.
          return;
        }
      }
      summary->skipped.emplace_back(file.reason, 1);
      break;
    }
    case ReportAction::REFUSED:
      ++summary->refused;
      break;
    case ReportAction::STOPPED:
      ++summary->stopped;
      break;
  }
}

// An empty string in the result means nothing is to be written. Only the text format receives the
// whole pair, so only it can fill err.
ReportLines formatFile(const ReportStyle& style, const FileReport& file) {
  ReportLines lines;
  switch (style.format) {
    case ReportFormat::TEXT:
      textLine(style, file, &lines);
      break;
    // JSON does not ask silenced: each file gets its object, unchanged ones included, whatever
    // quiet says.
    case ReportFormat::JSON:
      lines.out = jsonLine(file);
      break;
    case ReportFormat::GITHUB:
      // An annotation is for a problem: a skip only when asked for.
      if (!silenced(style, file) && (file.action != ReportAction::SKIPPED || style.showSkipped))
        lines.out = githubLine(style, file);
      break;
    // Unlike the github format, this one tells a skip unless quiet is set. With quiet and
    // showSkipped both 0, a skipped file gives a note here and nothing there.
    case ReportFormat::GCC:
      if (!silenced(style, file))
        lines.out = gccLine(file);
      break;
  }
  return lines;
}

// The gcc format has no totals of its own and shares those of the text format.
std::string formatSummary(ReportFormat format, const RunSummary& summary) {
  switch (format) {
    case ReportFormat::JSON:
      return summaryJson(summary);
    case ReportFormat::GITHUB:
      return summaryGithub(summary);
    case ReportFormat::TEXT:
    case ReportFormat::GCC:
      break;
  }
  return summaryText(summary);
}
