#include "support/pseudo_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>

namespace qh::testing {

PseudoTerminal::PseudoTerminal() {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
    throw std::runtime_error("no pseudo-terminal");
  }
  terminal_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal_ < 0) throw std::runtime_error("cannot open the pseudo-terminal");
  struct termios mode {};
  ::tcgetattr(terminal_, &mode);
  ::cfmakeraw(&mode);
  ::tcsetattr(terminal_, TCSANOW, &mode);
  struct winsize size {};
  size.ws_col = 200;
  size.ws_row = 50;
  ::ioctl(terminal_, TIOCSWINSZ, &size);
  sink_ = std::make_unique<FdSink>(terminal_);
}

PseudoTerminal::~PseudoTerminal() {
  sink_.reset();
  if (terminal_ >= 0) ::close(terminal_);
  if (master_ >= 0) ::close(master_);
}

// What is written to the terminal end reaches the other end a moment
// later: a mark written after it says when all of it is there.
std::string PseudoTerminal::text() {
  const std::string mark("\0end of text\0", 13);
  sink_->write(mark);
  while (!read_.ends_with(mark)) {
    struct pollfd readable {
      master_, POLLIN, 0
    };
    ::poll(&readable, 1, -1);
    char buffer[4096];
    ssize_t got = ::read(master_, buffer, sizeof buffer);
    if (got > 0) read_.append(buffer, static_cast<size_t>(got));
  }
  read_.resize(read_.size() - mark.size());
  return read_;
}

}  // namespace qh::testing
