/*
 * Turns the command line of eolmorph-inplace into an InplaceOptions, or into one sentence saying
 * why it can't. parseInplaceOptions reads the arguments from left to right, with small parsers for
 * values such as job counts, encodings and formats. Only when all are read does checkCombination
 * test the options against each other and switch on those that others imply, so the order in which
 * options are given doesn't affect those tests. Each function here that can fail returns 1 for
 * success and 0 for failure, and a refused command line leaves its reason in *problem.
 */
#include "inplace/inplace_options.h"

#include <cstddef>

#include "cli/convention_name.h"

// Nothing ties this text to the parser: an option added to or renamed in parseInplaceOptions has
// to be changed here by hand, as do the names that parseEncoding and parseFormat accept.
const char kInplaceUsage[] =
    "usage: eolmorph-inplace [-m | -u | -d | -o mac|unix|dos|auto|checkout] [-c] [-r]\n"
    "                        [-k] [-f] [-q] [--show-skipped] [-j N] [--no-sync]\n"
    "                        [--policy] [--builtin-rules] [--doctor]\n"
    "                        [--suggest-gitattributes]\n"
    "                        [--git [--cached]] [--format text|json|github|gcc]\n"
    "                        [--summary] [--files-from FILE [-0]] [--exclude GLOB]...\n"
    "                        [--progress | --no-progress]\n"
    "                        [--encoding NAME]\n"
    "                        [--] [PATH...]\n"
    "       eolmorph-inplace -h | --help | --version\n"
    "Converts the line endings of files where they lie.\n"
    "  -m, -u, -d, -o NAME  the target: CR (mac), LF (unix) or CR LF (dos); auto: each\n"
    "                       file with mixed endings to the one it holds most often;\n"
    "                       checkout (with --git): each the form git checks it out in\n"
    "  -c, --check          change nothing; list the files not in the target form\n"
    "                       (without a target: every file and what it holds)\n"
    "  -r, --recursive      walk directories (not .git, .hg, .svn or symbolic links)\n"
    "  -k, --keep-date      keep each converted file's access and modification times\n"
    "  -f, --force          convert files that look binary too\n"
    "  -q, --quiet          no line for each file converted, listed or skipped\n"
    "  --show-skipped       a line for each skipped file, even with -q\n"
    "  -j N, --jobs N       work on N files at once (default: one per processor)\n"
    "  --no-sync            do not flush each new file to disk before it replaces the old\n"
    "  --policy             each file's target from .gitattributes and .editorconfig\n"
    "  --builtin-rules      with --policy (implied): #! scripts LF, *.bat and *.cmd CR LF\n"
    "  --suggest-gitattributes  print a .gitattributes that pins what the tracked files\n"
    "                       hold (changes nothing)\n"
    "  --doctor             why git and the bytes of the tracked files disagree, and the\n"
    "                       command that resolves it (changes nothing)\n"
    "  --git                the files git tracks under the PATHs (default: here and below)\n"
    "  --cached             with -c: check what git has staged (implies --git)\n"
    "  --format NAME        text (default), json (JSON lines), github (annotations), gcc\n"
    "  --summary            totals at the end: kinds, converted, skipped, refused, bytes\n"
    "  --files-from FILE    the files named in FILE too, one a line ('-': standard input)\n"
    "  -0, --null           the names in FILE end with a NUL byte, not a line feed\n"
    "  --exclude GLOB       leave out paths that match GLOB, directories whole (repeatable)\n"
    "  --encoding NAME      files without a byte-order mark or a rule for it are utf-16le,\n"
    "                       utf-16be, utf-32le or utf-32be; auto (default): bytes\n";

namespace {

// Reads a plain decimal count from 1 to kMaxJobs, without sign or spaces; *jobs is written only on
// success.
int parseJobs(const std::string& text, int* jobs) {
  // At most four digits keeps n at 9999 or below, so the sum can't overflow before the range test.
  // Leading zeros count as digits: "0008" is 8, but "00008" is refused.
  if (text.empty() || text.size() > 4)
    return 0;
  int n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9')
      return 0;
    n = n * 10 + (c - '0');
  }
  if (n < 1 || n > kMaxJobs)
    return 0;
  *jobs = n;
  return 1;
}

// Names match exactly, in lower case, and an unknown one leaves *encoding as it was. "auto"
// becomes BYTES, so it also undoes an --encoding given earlier.
int parseEncoding(const std::string& name, TextEncoding* encoding) {
  if (name == "auto")
    *encoding = TextEncoding::BYTES;
  else if (name == "utf-16le")
    *encoding = TextEncoding::UTF16LE;
  else if (name == "utf-16be")
    *encoding = TextEncoding::UTF16BE;
  else if (name == "utf-32le")
    *encoding = TextEncoding::UTF32LE;
  else if (name == "utf-32be")
    *encoding = TextEncoding::UTF32BE;
  else
    return 0;
  return 1;
}

// Matches as parseEncoding does: exact names, with *format untouched when 0 is returned.
int parseFormat(const std::string& name, ReportFormat* format) {
  if (name == "text")
    *format = ReportFormat::TEXT;
  else if (name == "json")
    *format = ReportFormat::JSON;
  else if (name == "github")
    *format = ReportFormat::GITHUB;
  else if (name == "gcc")
    *format = ReportFormat::GCC;
  else
    return 0;
  return 1;
}

// Returns 0 so that a caller can set the reason and fail in one return statement.
int refuse(std::string* problem, const std::string& text) {
  *problem = text;
  return 0;
}

/// Whether args[*i] is the long option name, given as "NAME VALUE" or "NAME=VALUE"; sets
/// *value and moves *i past what it took. *missing is set when the value is not there.
int takeLongValue(const std::vector<std::string>& args, std::size_t* i, const std::string& name,
                  std::string* value, int* missing) {
  // Stays bound to the option itself even after *i moves on to its value.
  const std::string& arg = args[*i];
  *missing = 0;
  if (arg == name) {
    // Still returns 1, because the option was recognised. The caller must test *missing before it
    // uses *value, which isn't set here.
    if (*i + 1 >= args.size()) {
      *missing = 1;
      return 1;
    }
    *value = args[++*i];
    return 1;
  }
  // The '=' must follow the name directly: "--format=json" gives "json", while "--formats" returns
  // 0 and ends up as an unknown option. "--format=" gives an empty value with *missing at 0, so
  // callers have to refuse emptiness themselves.
  if (arg.size() > name.size() && arg.compare(0, name.size(), name) == 0 &&
      arg[name.size()] == '=') {
    *value = arg.substr(name.size() + 1);
    return 1;
  }
  return 0;
}

/// The checks of the options together, once all are read.
int checkCombination(InplaceOptions* options, std::string* problem) {
  // Tested before --doctor turns check on below, so "--doctor --cached" without -c is refused
  // here, not by the doctor's own test.
  if (options->cached && !options->check)
    return refuse(problem, "--cached needs -c: it checks what git has staged and changes nothing");
  // Has to come before the --files-from test, so that --cached conflicts with a list of files just
  // as --git does.
  if (options->cached)
    options->git = 1;
  if (options->nulSeparated && !options->hasFilesFrom)
    return refuse(problem, "-0 needs --files-from FILE: it says how FILE separates names");
  if (options->git && options->hasFilesFrom)
    return refuse(problem, "--git and --files-from both choose the files: give one of them");
  if (options->suggest) {
    if (options->format != ReportFormat::TEXT || options->doctor || options->cached ||
        options->hasFilesFrom || hasTarget(*options) || options->checkout || options->check)
      return refuse(problem,
                    "--suggest-gitattributes prints rules for the files git tracks: "
                    "no other action, target, format, --cached or --files-from with it");
    // Set here so that the later tests for a target and for a path pass: a bare
    // "--suggest-gitattributes" is a complete command.
    options->git = 1;
    options->policy = 1;
  }
  if (options->doctor) {
    if (options->format != ReportFormat::TEXT && options->format != ReportFormat::JSON)
      return refuse(problem, "--doctor writes text or json");
    if (options->cached || options->hasFilesFrom || hasTarget(*options) || options->checkout)
      return refuse(problem,
                    "--doctor reads what git and the rules say: no target, --cached "
                    "or --files-from with it");
    // As with --suggest-gitattributes, these let "--doctor" stand alone; an explicit -c is
    // accepted and changes nothing.
    options->git = options->check = options->policy = 1;
  }
  if (options->checkout && (!options->git || options->cached))
    return refuse(problem,
                  "-o checkout needs --git, without --cached: it is the form git "
                  "checks its tracked files out in");
  if (options->checkout && options->builtinRules)
    return refuse(problem, "-o checkout is git's form alone: no --builtin-rules with it");
  // Must precede the "no target" test below, which policy satisfies.
  if (options->checkout)
    options->policy = 1;  // each file's target is its own
  // Runs after all the implied options are set; moved higher, it could refuse commands whose
  // policy or check is only switched on above.
  if (!hasTarget(*options) && !options->check && !options->policy)
    return refuse(problem,
                  "no target: give -m, -u, -d or -o NAME (or -c alone to list what files hold)");
  // --git can do without a path because it then means the current directory and below; a list of
  // files supplies its own names.
  if (options->paths.empty() && !options->git && !options->hasFilesFrom)
    return refuse(problem, "no file or directory named");
  return 1;
}

}  // namespace

// args[0] is the program's name and must be present, since both the options and the paths are
// looked for from index 1. On a return of 0, *options may already hold the settings read before
// the bad argument.
int parseInplaceOptions(const std::vector<std::string>& args, InplaceOptions* options,
                        std::string* problem) {
  int help = 0;
  int version = 0;
  std::size_t i = 1;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::string value;
    int missing = 0;
    if (arg == "--") {
      // Steps past "--" so that it isn't taken for a path; what follows is a path even if it
      // starts with '-'.
      ++i;
      break;
    }
    // The first argument that isn't an option ends the options: in "-u a.txt -c", "-c" is a path.
    // An empty argument ends them too, but a lone "-" goes on and is refused as unknown.
    if (arg.empty() || arg[0] != '-')
      break;
    if (arg == "-m" || arg == "-u" || arg == "-d") {
      options->target = arg == "-m"   ? LineEndingKind::MAC
                        : arg == "-u" ? LineEndingKind::UNIX
                                      : LineEndingKind::DOS;
      // The last target given wins, so both special modes are cleared: "-o auto -u" is plain UNIX.
      options->majority = 0;
      options->checkout = 0;
    } else if (arg.compare(0, 2, "-o") == 0) {
      // Accepts "-ounix" as well as "-o unix"; only an empty rest makes it take the next argument.
      std::string name = arg.substr(2);
      if (name.empty()) {
        if (i + 1 >= args.size())
          return refuse(problem, "-o needs a name: mac, unix, dos, auto or checkout");
        name = args[++i];
      }
      options->majority = 0;
      options->checkout = 0;
      if (name == "auto") {
        options->majority = 1;
        // MIXED replaces any target from an earlier option, so "-u -o auto" doesn't keep UNIX
        // beside majority.
        options->target = LineEndingKind::MIXED;
      } else if (name == "checkout") {
        options->checkout = 1;
        options->target = LineEndingKind::MIXED;
      } else if (!parseConventionName(name.c_str(), &options->target)) {
        return refuse(problem,
                      "unknown target '" + name + "': use mac, unix, dos, auto or checkout");
      }
    } else if (arg == "-c" || arg == "--check") {
      options->check = 1;
    } else if (arg == "-r" || arg == "--recursive") {
      options->recursive = 1;
    } else if (arg == "-k" || arg == "--keep-date") {
      options->keepDate = 1;
    } else if (arg == "-f" || arg == "--force") {
      options->force = 1;
    } else if (arg == "-q" || arg == "--quiet") {
      options->quiet = 1;
    } else if (arg == "--show-skipped") {
      options->showSkipped = 1;
    } else if (arg == "--no-sync") {
      options->sync = 0;
    } else if (arg == "--policy") {
      options->policy = 1;
    } else if (arg == "--progress" || arg == "--no-progress") {
      // 1 asks for progress and -1 forbids it; the later of the two options wins.
      options->progress = arg == "--progress" ? 1 : -1;
    } else if (arg == "--suggest-gitattributes") {
      options->suggest = 1;
    } else if (arg == "--doctor") {
      options->doctor = 1;
    } else if (arg == "--builtin-rules") {
      options->policy = 1;
      options->builtinRules = 1;
    } else if (arg == "--git") {
      options->git = 1;
    } else if (arg == "--cached") {
      options->cached = 1;
    } else if (arg == "--summary") {
      options->summary = 1;
    } else if (arg == "-0" || arg == "--null") {
      options->nulSeparated = 1;
    } else if (takeLongValue(args, &i, "--encoding", &value, &missing)) {
      if (missing)
        return refuse(problem,
                      "--encoding needs a name: auto, utf-16le, utf-16be, utf-32le or "
                      "utf-32be");
      if (!parseEncoding(value, &options->encoding))
        return refuse(problem, "unknown encoding '" + value +
                                   "': use auto, utf-16le, utf-16be, utf-32le or utf-32be");
    } else if (takeLongValue(args, &i, "--format", &value, &missing)) {
      if (missing)
        return refuse(problem, "--format needs a name: text, json, github or gcc");
      if (!parseFormat(value, &options->format))
        return refuse(problem, "unknown format '" + value + "': use text, json, github or gcc");
    } else if (takeLongValue(args, &i, "--files-from", &value, &missing)) {
      if (missing || value.empty())
        return refuse(problem, "--files-from needs a file ('-' for standard input)");
      // A second list is refused rather than replacing the first, unlike --exclude, whose patterns
      // add up.
      if (options->hasFilesFrom)
        return refuse(problem, "--files-from given twice: name one list");
      options->hasFilesFrom = 1;
      options->filesFrom = value;
    } else if (takeLongValue(args, &i, "--exclude", &value, &missing)) {
      if (missing || value.empty())
        return refuse(problem, "--exclude needs a pattern");
      options->excludes.push_back(value);
    } else if (arg == "-h" || arg == "--help") {
      // Only noted here, so the rest is still parsed: "-h --bogus" is refused for the unknown
      // option.
      help = 1;
    } else if (arg == "--version") {
      version = 1;
    } else if (arg == "-j" || arg == "--jobs" || arg.compare(0, 2, "-j") == 0 ||
               arg.compare(0, 7, "--jobs=") == 0) {
      std::string count;
      if (arg == "-j" || arg == "--jobs") {
        if (i + 1 >= args.size())
          return refuse(problem, arg + " needs a number");
        count = args[++i];
      } else {
        // The second character tells the joined forms apart: "-j8" drops 2 characters and
        // "--jobs=8" drops 7, both leaving "8". "--jobs=" leaves an empty count, which parseJobs
        // refuses.
        count = arg.substr(arg[1] == 'j' ? 2 : 7);
      }
      if (!parseJobs(count, &options->jobs))
        return refuse(problem, "bad number of jobs '" + count + "': use 1 to 1024");
    } else {
      return refuse(problem, "unknown option '" + arg + "'");
    }
  }
  // Returns before the paths are stored and the combination is checked, so "-h" alone isn't
  // refused for lacking a target or a path. Help wins when both are given.
  if (help || version) {
    options->action = help ? InplaceAction::HELP : InplaceAction::VERSION;
    return 1;
  }
  // i is now at the first path, or equal to args.size() when there is none, which leaves paths
  // empty for checkCombination to judge.
  options->paths.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return checkCombination(options, problem);
}
