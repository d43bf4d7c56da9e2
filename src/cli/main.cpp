// The vyx entry point: process set-up, command dispatch, tear-down and the
// exit status.

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/crash.hpp"
#include "base/errors.hpp"
#include "base/memory.hpp"
#include "base/output.hpp"
#include "base/signals.hpp"
#include "base/stdio.hpp"
#include "cli/args.hpp"
#include "cli/cli_devices.hpp"
#include "cli/cli_discover.hpp"
#include "cli/cli_doctor.hpp"
#include "cli/cli_draft.hpp"
#include "cli/cli_explore.hpp"
#include "cli/cli_import.hpp"
#include "cli/cli_info.hpp"
#include "cli/cli_init.hpp"
#include "cli/cli_readiness.hpp"
#include "cli/cli_run.hpp"
#include "cli/cli_serve.hpp"
#include "cli/cli_trace.hpp"
#include "cli/cli_validate.hpp"
#include "cli/usage.hpp"

namespace {

using vyx::ArgIterator;
using vyx::Status;

using Handler = Status (*)(ArgIterator&);

using vyx::signals::Answer;

struct Command {
  std::string_view word;
  Handler handler;
  // How SIGINT, SIGTERM and SIGHUP end the command: the commands that drive
  // a device for long finish their trace and stop their children first
  // (interrupt); the others remove their temporary files and exit.
  Answer answer = Answer::exit;
  // A server stopped by its client's signal ends without the error line.
  bool quietWhenInterrupted = false;
};

Status runHelp(ArgIterator&) { return vyx::printUsage(); }

// Matched in order; the first match wins.
const Command kCommands[] = {
    {"devices", vyx::cli_devices::run},
    {"schemas", vyx::cli_info::runSchemas},
    {"doctor", vyx::cli_doctor::run},
    {"discover", vyx::cli_discover::run},
    {"draft", vyx::cli_draft::run},
    {"explore", vyx::cli_explore::run},
    {"validate", vyx::cli_validate::run},
    {"init", vyx::cli_init::run},
    {"import", vyx::cli_import::run},
    {"inspect", vyx::cli_readiness::run},
    {"run", vyx::cli_run::run, Answer::interrupt},
    {"report", vyx::cli_trace::runReport},
    {"explain", vyx::cli_trace::runExplain},
    {"export", vyx::cli_trace::runExport},
    {"serve", vyx::cli_serve::runServe, Answer::interrupt, true},
    {"mcp", vyx::cli_serve::runMcp, Answer::interrupt, true},
    {"version", vyx::cli_info::runVersion},
    {"--version", vyx::cli_info::runVersion},
    {"help", runHelp},
    {"--help", runHelp},
};

// Dispatches; `ran` is the command that ran, if any.
Status mainInner(int argc, char** argv, const Command*& ran) {
  vyx::stdio::ProcessState process;
  ArgIterator args(argc, argv);
  (void)args.next();  // program name
  auto word = args.next();
  if (!word) return vyx::printUsage();
  for (const Command& command : kCommands) {
    if (command.word != *word) continue;
    ran = &command;
    vyx::signals::Handlers handlers(command.answer);
    return command.handler(args);
  }
  std::string line = "unknown command: ";
  line += *word;
  line += "\n\n";
  vyx::writeAllStderr(line);
  VYX_TRY(vyx::printUsage());
  return vyx::fail(vyx::Error::unknownCommand);
}

}  // namespace

int main(int argc, char** argv) {
  // Before the program opens any descriptor of its own: only these may be
  // named as an output (/dev/fd/<n>).
  vyx::output::recordInheritedDescriptors();
  vyx::crash::installHandlers();
  vyx::memory::retainFreedMemory();
  // The last boundary where running out of memory is caught: what the
  // command held has been released by the unwinding.
  const Command* ran = nullptr;
  Status result = vyx::memory::outOfMemoryAsError([&] { return mainInner(argc, argv, ran); });
  if (result) return 0;
  vyx::Error e = result.error();
  if (e == vyx::Error::BrokenPipe) std::_Exit(141);
  // An interrupted command ends with 128 + the signal's number, as shells
  // expect of a program that a signal ended.
  const bool interrupted = e == vyx::Error::Interrupted && vyx::signals::firstSignal() != 0;
  if (!interrupted || ran == nullptr || !ran->quietWhenInterrupted) vyx::writeTopLevelError(e);
  if (interrupted) return 128 + vyx::signals::firstSignal();
  return vyx::exitCodeForError(e);
}
