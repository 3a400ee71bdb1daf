/*
 * Runs a child process whose standard input and output, and on request its standard error, are
 * connected to this one. startSubprocess makes the channels and spawns the child,
 * exchangeWithSubprocess feeds it while draining what it writes, and waitForSubprocess closes what
 * is still open and collects how it ended. The Subprocess record carries this process's ends from
 * call to call, with -1 for a closed one. Failures return 0 with an errno value in *error; a stop
 * asked for by onOutput returns 0 with *error still 0.
 */
#include "platform/subprocess.h"

#include <algorithm>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// Declared by <unistd.h> on some systems only.
extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace {

/// Bytes handed to the child, or taken from it, at a time.
constexpr std::size_t kChunk = 65536;

#if defined(MSG_NOSIGNAL)
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;
#endif

// Turns a code of 0 into EIO, so that a reported failure always has an error to show.
int failWith(int code, int* error) {
  *error = code != 0 ? code : EIO;
  return 0;
}

// The -1 left behind makes a second call harmless and takes the end out of the poll.
void closeEnd(std::intptr_t* fd) {
  if (*fd >= 0)
    close(static_cast<int>(*fd));
  *fd = -1;
}

void closeBoth(int fds[2]) {
  close(fds[0]);
  close(fds[1]);
}

int setCloseOnExec(int fd) { return fcntl(fd, F_SETFD, FD_CLOEXEC) == 0; }

/// The child's attributes: the default signal mask and dispositions, whatever this process
/// blocks or ignores (its stop requests, a broken pipe, the signal of a broken lease).
int defaultSignals(posix_spawnattr_t* attr) {
  // A blocked signal stays blocked and an ignored one stays ignored across exec, so both need an
  // explicit reset.
  sigset_t none;
  sigset_t reset;
  sigemptyset(&none);
  sigemptyset(&reset);
  for (const int signo : {SIGPIPE, SIGXFSZ, SIGINT, SIGTERM, SIGHUP, SIGIO})
    sigaddset(&reset, signo);
  // The mask and the set of defaults take effect only through the two flags.
  return posix_spawnattr_setsigmask(attr, &none) == 0 &&
         posix_spawnattr_setsigdefault(attr, &reset) == 0 &&
         posix_spawnattr_setflags(attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
}

}  // namespace

int startSubprocess(const std::vector<std::string>& argv, Subprocess* child, int* error) {
  *error = 0;
  if (argv.empty())
    return failWith(EINVAL, error);
  // The child's standard input is a socket, so that writing to a child that has gone asks
  // for no SIGPIPE (MSG_NOSIGNAL); its standard output a pipe.
  int input[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, input) != 0)
    return failWith(errno, error);
  int output[2];
  if (pipe(output) != 0) {
    // Saved first, since closing the descriptors may change errno.
    const int code = errno;
    closeBoth(input);
    return failWith(code, error);
  }
  // Stays at -1 when errors are not kept, which is how the clean-up below knows whether there is a
  // pipe to close.
  int errors[2] = {-1, -1};
  if (child->keepErrors &&
      (pipe(errors) != 0 || !setCloseOnExec(errors[0]) || !setCloseOnExec(errors[1]))) {
    const int code = errno;
    closeBoth(input);
    closeBoth(output);
    if (errors[0] >= 0)
      closeBoth(errors);
    return failWith(code, error);
  }
#if !defined(MSG_NOSIGNAL) && defined(SO_NOSIGPIPE)
  const int on = 1;
  setsockopt(input[0], SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
  // Only the copies made for the child as its descriptors 0 and 1 pass into it.
  if (!setCloseOnExec(input[0]) || !setCloseOnExec(input[1]) || !setCloseOnExec(output[0]) ||
      !setCloseOnExec(output[1]) || fcntl(input[0], F_SETFL, O_NONBLOCK) != 0) {
    const int code = errno;
    closeBoth(input);
    closeBoth(output);
    if (errors[0] >= 0)
      closeBoth(errors);
    return failWith(code, error);
  }

  // The spawn call wants an array ended by a null pointer; the entries point into argv's strings,
  // which must stay unchanged until it returns.
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  // Each object is destroyed only if its own init succeeded, hence the nesting.
  int code = posix_spawn_file_actions_init(&actions);
  if (code == 0) {
    code = posix_spawnattr_init(&attr);
    if (code == 0) {
      if (posix_spawn_file_actions_adddup2(&actions, input[1], 0) != 0 ||
          posix_spawn_file_actions_adddup2(&actions, output[1], 1) != 0 ||
          (child->quiet && !child->keepErrors &&
           posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0) != 0) ||
          (child->keepErrors && posix_spawn_file_actions_adddup2(&actions, errors[1], 2) != 0) ||
          !defaultSignals(&attr))
        code = ENOMEM;
      // This process's environment followed by the child's additions, borrowed as pointers and
      // ended by a null.
      std::vector<char*> env;
      for (char** e = environ; *e; ++e)
        env.push_back(*e);
      for (const std::string& entry : child->environment)
        env.push_back(const_cast<char*>(entry.c_str()));
      env.push_back(nullptr);
      pid_t pid = -1;
      // Returns its error number instead of setting errno, and looks for the program along PATH.
      if (code == 0)
        code = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), env.data());
      if (code == 0)
        child->process = pid;
      posix_spawnattr_destroy(&attr);
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  // The child has its own copies by now. If this process kept the write ends open, reading the
  // child's output would never reach its end.
  close(input[1]);
  close(output[1]);
  if (errors[1] >= 0)
    close(errors[1]);
  if (code != 0) {
    close(input[0]);
    close(output[0]);
    if (errors[0] >= 0)
      close(errors[0]);
    return failWith(code, error);
  }
  child->errorsFromChild = errors[0];
  child->toChild = input[0];
  child->fromChild = output[0];
  child->running = 1;
  return 1;
}

int exchangeWithSubprocess(Subprocess* child, const unsigned char* input, std::size_t n,
                           SubprocessOutput onOutput, void* context, int* error) {
  *error = 0;
  std::vector<unsigned char> buf(kChunk);
  std::size_t sent = 0;
  // With nothing to send, the child gets its end of input at once.
  if (n == 0)
    closeEnd(&child->toChild);
  // Runs until the child's output and errors have both ended, even after all input is sent; input
  // still unsent by then is dropped.
  while (child->fromChild >= 0 || child->errorsFromChild >= 0) {
    // A closed end is left out of the poll: a negative descriptor is ignored.
    pollfd fds[3] = {{static_cast<int>(child->fromChild), POLLIN, 0},
                     {static_cast<int>(child->toChild), POLLOUT, 0},
                     {static_cast<int>(child->errorsFromChild), POLLIN, 0}};
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR)
        continue;
      return failWith(errno, error);
    }
    // Any event counts, not just POLLIN: a hang-up may come alone, and the read then returns 0 and
    // closes the end.
    if (fds[2].revents != 0) {
      const ssize_t got = read(static_cast<int>(child->errorsFromChild), buf.data(), buf.size());
      // A failed read here ends only the collecting of errors, not the exchange. Once the kept
      // limit is reached, reading goes on and the bytes are dropped, so that the child does not
      // block on a full pipe.
      if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN))
        closeEnd(&child->errorsFromChild);
      else if (got > 0 && child->errors.size() < kSubprocessErrorsKept)
        child->errors.append(
            reinterpret_cast<const char*>(buf.data()),
            std::min(static_cast<std::size_t>(got), kSubprocessErrorsKept - child->errors.size()));
    }
    if (child->toChild >= 0 && fds[1].revents != 0) {
      // With n = 150000 and each piece taken whole, the sizes are 65536, 65536 and 18928.
      const std::size_t size = n - sent < kChunk ? n - sent : kChunk;
      // The socket is non-blocking, so this takes what fits and returns. Waiting here could hang
      // both sides, with the child itself stuck writing output that nobody reads.
      const ssize_t put = send(static_cast<int>(child->toChild), input + sent, size, kSendFlags);
      if (put > 0)
        sent += static_cast<std::size_t>(put);
      else if (errno == EPIPE || errno == ECONNRESET)
        sent = n;  // It reads no more; what it wrote is still to be read.
      else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        return failWith(errno, error);
      // Closing the socket is what tells the child that its input has ended.
      if (sent == n)
        closeEnd(&child->toChild);
    }
    if (child->fromChild < 0 || fds[0].revents == 0)
      continue;
    const ssize_t got = read(static_cast<int>(child->fromChild), buf.data(), buf.size());
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN)
        continue;
      return failWith(errno, error);
    }
    if (got == 0) {
      closeEnd(&child->fromChild);
    } else if (!onOutput(buf.data(), static_cast<std::size_t>(got), context)) {
      // The receiver wants no more. The child is not ended here and still has to be collected with
      // waitForSubprocess.
      closeEnd(&child->fromChild);
      closeEnd(&child->toChild);
      closeEnd(&child->errorsFromChild);
      return 0;
    }
  }
  closeEnd(&child->toChild);
  return 1;
}

int waitForSubprocess(Subprocess* child, SubprocessEnd* end, int* error) {
  *error = 0;
  // Closed before the wait: a child still reading sees the end of its input, and one still writing
  // fails instead of blocking on a full pipe, which could make the wait endless.
  closeEnd(&child->toChild);
  closeEnd(&child->fromChild);
  closeEnd(&child->errorsFromChild);
  if (!child->running)
    return failWith(ECHILD, error);
  int status = 0;
  pid_t got;
  do {
    got = waitpid(static_cast<pid_t>(child->process), &status, 0);
  } while (got < 0 && errno == EINTR);
  // Cleared even when the wait failed, so a second call gives ECHILD and does not wait on a
  // process number that may belong to another child.
  child->running = 0;
  if (got < 0)
    return failWith(errno, error);
  end->exited = WIFEXITED(status) ? 1 : 0;
  // exited tells how to read status: a child that returns 3 gives exited 1 and status 3, one
  // killed by SIGKILL gives exited 0 and status 9.
  end->status = end->exited ? WEXITSTATUS(status) : WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return 1;
}
