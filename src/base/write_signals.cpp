/*
 * Swaps in the quiet actions for the two write signals, and restores each previous action only if
 * its swap succeeded.
 */
#include "base/write_signals.hpp"

namespace vyx::write_signals {

namespace {
void doNothing(int) {}
}  // namespace

Quiet::Quiet() {
  struct sigaction handled{};
  // Unlike SIG_IGN, a caught signal reverts to its default action across exec.
  handled.sa_handler = doNothing;
  sigemptyset(&handled.sa_mask);
  handled.sa_flags = 0;
  pipeSaved_ = ::sigaction(SIGPIPE, &handled, &pipe_) == 0;
  struct sigaction ignore{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  fileSizeSaved_ = ::sigaction(SIGXFSZ, &ignore, &fileSize_) == 0;
}

Quiet::~Quiet() {
  if (pipeSaved_) ::sigaction(SIGPIPE, &pipe_, nullptr);
  if (fileSizeSaved_) ::sigaction(SIGXFSZ, &fileSize_, nullptr);
}

}  // namespace vyx::write_signals
