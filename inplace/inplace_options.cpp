#include "inplace/inplace_options.h"

#include <cstddef>

const char kInplaceUsage[] =
    "usage: eolmorph-inplace (-m | -u | -d | -o mac|unix|dos) [-c] [-r] [-k] [-f] [-q]\n"
    "                        [-j N] [--no-sync] [--] PATH...\n"
    "       eolmorph-inplace -h | --help | --version\n"
    "Converts the line endings of files where they lie.\n"
    "  -m, -u, -d, -o NAME  the target: CR (mac), LF (unix) or CR LF (dos)\n"
    "  -c, --check          change nothing; list the files not in the target form\n"
    "  -r, --recursive      walk directories (not .git, .hg, .svn or symbolic links)\n"
    "  -k, --keep-date      keep each converted file's access and modification times\n"
    "  -f, --force          convert files that look binary too\n"
    "  -q, --quiet          no line for each converted file\n"
    "  -j N, --jobs N       work on N files at once (default: one per processor)\n"
    "  --no-sync            do not flush each new file to disk before it replaces the old\n";

namespace {

int parseTarget(const std::string& name, LineEndingKind* target) {
  if (name == "mac")
    *target = LineEndingKind::MAC;
  else if (name == "unix")
    *target = LineEndingKind::UNIX;
  else if (name == "dos")
    *target = LineEndingKind::DOS;
  else
    return 0;
  return 1;
}

int parseJobs(const std::string& text, int* jobs) {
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

int refuse(std::string* problem, const std::string& text) {
  *problem = text;
  return 0;
}

}  // namespace

int parseInplaceOptions(const std::vector<std::string>& args, InplaceOptions* options,
                        std::string* problem) {
  int help = 0;
  int version = 0;
  int hasTarget = 0;
  std::size_t i = 1;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg.empty() || arg[0] != '-')
      break;
    if (arg == "-m" || arg == "-u" || arg == "-d") {
      options->target = arg == "-m"   ? LineEndingKind::MAC
                        : arg == "-u" ? LineEndingKind::UNIX
                                      : LineEndingKind::DOS;
      hasTarget = 1;
    } else if (arg.compare(0, 2, "-o") == 0) {
      std::string name = arg.substr(2);
      if (name.empty()) {
        if (i + 1 >= args.size())
          return refuse(problem, "-o needs a name: mac, unix or dos");
        name = args[++i];
      }
      if (!parseTarget(name, &options->target))
        return refuse(problem, "unknown target '" + name + "': use mac, unix or dos");
      hasTarget = 1;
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
    } else if (arg == "--no-sync") {
      options->sync = 0;
    } else if (arg == "-h" || arg == "--help") {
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
        count = arg.substr(arg[1] == 'j' ? 2 : 7);
      }
      if (!parseJobs(count, &options->jobs))
        return refuse(problem, "bad number of jobs '" + count + "': use 1 to 1024");
    } else {
      return refuse(problem, "unknown option '" + arg + "'");
    }
  }
  if (help || version) {
    options->action = help ? InplaceAction::HELP : InplaceAction::VERSION;
    return 1;
  }
  if (!hasTarget)
    return refuse(problem, "no target: give -m, -u, -d or -o NAME");
  options->paths.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  if (options->paths.empty())
    return refuse(problem, "no file or directory named");
  return 1;
}
