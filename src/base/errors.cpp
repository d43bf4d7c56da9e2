/*
 * Turns an Error into the text and exit status the program shows for it. The enum and kNames are
 * built from one X-macro list, so an error's integer value indexes its name. kTable maps errors to
 * a public code and message, and kUsageErrors picks the errors that exit with status 2.
 * writeTopLevelError joins classify with an optional hint and writes the result to standard error
 * in one guarded write.
 */
#include "base/errors.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <iterator>
#include <string>

#include "base/write_signals.hpp"

namespace vyx {

namespace {

// VYX_ERROR names an entry after its identifier, while VYX_ERROR_NAMED gives it a separate public
// name, which two identifiers may share.
constexpr std::string_view kNames[] = {
#define VYX_ERROR(name) #name,
#define VYX_ERROR_NAMED(id, name) name,
#include "base/error_list.hpp"
#undef VYX_ERROR
#undef VYX_ERROR_NAMED
};

// One public classification per error; code and message view string literals or the shared
// constants below, so the views classify returns stay valid for the whole run.
struct Row {
  Error error;
  std::string_view code;
  std::string_view message;
};

// Every scenario-shape failure reports scenario.invalid and every selector failure reports
// selector.invalid, so the code alone does not tell them apart; errorName still does.
constexpr std::string_view kScenarioInvalid = "scenario.invalid";
constexpr std::string_view kSelectorInvalid = "selector.invalid";

// Searched linearly by classify. An error with no row is reported as internal.error with its own
// name as the message; if an error appeared twice, the first row would win.
constexpr Row kTable[] = {
    {Error::MissingPlatform, "cli.missing_platform", "missing platform"},
    {Error::UnsupportedPlatform, "cli.unsupported_platform", "unsupported platform"},
    {Error::MissingAdbPath, "cli.missing_adb_path", "missing adb path"},
    {Error::MissingXcrunPath, "cli.missing_xcrun_path", "missing xcrun path"},
    {Error::unknownFlag, "cli.unknown_flag", "unknown flag"},
    {Error::FileNotFound, "scenario.file_not_found", "scenario file was not found"},
    {Error::CommandFailed, "device.command_failed", "device command failed"},
    {Error::MissingZigPath, "cli.missing_zig_path", "missing zig path"},
    {Error::ScenarioMustBeObject, kScenarioInvalid, "scenario is invalid"},
    {Error::ScenarioMissingSteps, kScenarioInvalid, "scenario is invalid"},
    {Error::ScenarioStepsMustBeArray, kScenarioInvalid, "scenario is invalid"},
    {Error::unknownScrollDirection, kScenarioInvalid, "scenario is invalid"},
    {Error::StepMissingUrl, kScenarioInvalid, "scenario is invalid"},
    {Error::StepMissingText, kScenarioInvalid, "scenario is invalid"},
    {Error::StepMissingX1, kScenarioInvalid, "scenario is invalid"},
    {Error::StepMissingY1, kScenarioInvalid, "scenario is invalid"},
    {Error::StepMissingX2, kScenarioInvalid, "scenario is invalid"},
    {Error::StepMissingY2, kScenarioInvalid, "scenario is invalid"},
    {Error::StepMissingAction, kScenarioInvalid, "scenario is invalid"},
    {Error::StepActionMustBeString, kScenarioInvalid, "scenario is invalid"},
    {Error::unknownAction, kScenarioInvalid, "scenario is invalid"},
    {Error::unknownScenarioAction, kScenarioInvalid, "scenario is invalid"},
    {Error::StepMustBeObject, kScenarioInvalid, "scenario is invalid"},
    {Error::MissingSelector, kSelectorInvalid, "selector is invalid"},
    {Error::StepMissingSelector, kSelectorInvalid, "selector is invalid"},
    {Error::SelectorMustNotBeEmpty, kSelectorInvalid, "selector is invalid"},
    {Error::MissingSelectors, kSelectorInvalid, "selector is invalid"},
    {Error::StepMissingSelectors, kSelectorInvalid, "selector is invalid"},
    {Error::SelectorsMustBeArray, kSelectorInvalid, "selector is invalid"},
    {Error::SelectorsMustNotBeEmpty, kSelectorInvalid, "selector is invalid"},
    {Error::MissingTraceDir, "cli.missing_trace_dir", "missing trace directory"},
    {Error::MissingDraftOut, "cli.missing_draft_out", "missing draft output path"},
    {Error::MissingParam, "cli.missing_param", "missing parameter"},
    {Error::MissingAppId, "cli.missing_app_id", "missing app id"},
    {Error::InvalidTraceManifest, "trace.invalid_manifest", "trace manifest is invalid"},
    {Error::SemanticSnapshotMissing, "draft.no_snapshot", "no semantic snapshot was found in the trace"},
    {Error::InvalidSemanticSnapshot, "trace.invalid_semantic_snapshot", "semantic snapshot is invalid"},
    {Error::MissingScenarioPath, "cli.missing_scenario", "missing scenario path"},
    {Error::MissingDeviceSerial, "cli.missing_device", "missing device serial"},
    {Error::MissingDiscoverOut, "cli.missing_discover_out", "missing discover output path"},
    {Error::SelectorNotFound, "runner.selector_not_found", "selector not found"},
    {Error::WaitTimeout, "runner.wait_timeout", "wait timed out"},
    {Error::AssertionFailed, "runner.assertion_failed", "assertion failed"},
    {Error::IosXCTestShimRequired, "ios.xctest_shim_required", "iOS selector interaction requires the XCTest shim"},
    {Error::MissingReportOutput, "cli.missing_report_output", "missing report output path"},
    {Error::MissingJUnitOutput, "cli.missing_junit_output", "missing JUnit output path"},
    {Error::MissingReportInput, "cli.missing_report_input", "missing report input path"},
    {Error::MissingTraceBundleOutput, "cli.missing_trace_bundle_output", "missing trace bundle output path"},
    {Error::UnsupportedTransport, "cli.unsupported_transport", "unsupported transport"},
    {Error::unknownCommand, "cli.unknown_command", "unknown command"},
};

// Independent of kTable: an error can be a usage error without a row there, as
// MissingIosDeviceType is, and it then prints internal.error yet exits with status 2.
constexpr Error kUsageErrors[] = {
    Error::MissingPlatform,
    Error::UnsupportedPlatform,
    Error::MissingIosDeviceType,
    Error::UnsupportedIosDeviceType,
    Error::MissingAdbPath,
    Error::MissingXcrunPath,
    Error::unknownFlag,
    Error::MissingZigPath,
    Error::MissingTraceDir,
    Error::MissingDraftOut,
    Error::MissingParam,
    Error::MissingAppId,
    Error::MissingScenarioPath,
    Error::MissingDeviceSerial,
    Error::MissingDiscoverOut,
    Error::MissingReportOutput,
    Error::MissingJUnitOutput,
    Error::MissingReportInput,
    Error::MissingTraceBundleOutput,
    Error::UnsupportedTransport,
    Error::unknownCommand,
};

}  // namespace

std::string_view errorName(Error e) {
  // A value outside the list yields "Unexpected" rather than reading past kNames; negative values
  // are caught too, since the cast to size_t makes them huge.
  auto index = static_cast<size_t>(e);
  if (index >= std::size(kNames)) return "Unexpected";
  return kNames[index];
}

// Linear scan, so the lowest identity with that name wins; out is left as it was when no name
// matches.
bool errorFromName(std::string_view name, Error& out) {
  for (size_t i = 0; i < std::size(kNames); ++i) {
    if (kNames[i] == name) {
      out = static_cast<Error>(i);
      return true;
    }
  }
  return false;
}

ErrorClassification classify(Error e) {
  for (const Row& row : kTable) {
    if (row.error == e) return {row.code, row.message};
  }
  return {"internal.error", errorName(e)};
}

int exitCodeForError(Error e) {
  for (Error usage : kUsageErrors) {
    if (usage == e) return 2;
  }
  return 1;
}

void writeTopLevelError(Error e) {
  // For CommandFailed the text is "error[device.command_failed]: device command failed" followed
  // by the doctor hint line.
  ErrorClassification c = classify(e);
  std::string line;
  line.reserve(128);
  line += "error[";
  line += c.code;
  line += "]: ";
  line += c.message;
  line += '\n';
  // Only these two errors get a hint line.
  if (e == Error::unknownFlag) {
    line += "hint: run `vyx help` for each command's flags and arguments.\n";
  } else if (e == Error::CommandFailed) {
    line += "hint: run `vyx doctor --json` for setup diagnostics.\n";
  }
  // Kept in scope for the write below and released when the function returns.
  write_signals::Quiet quiet;
  writeAllStderr(line);
}

// Only the listed values map to a specific error; any other, zero included, returns Unexpected,
// which the two-argument overload replaces with its fallback.
Error errorFromErrno(int err) {
  switch (err) {
    case ENOENT: return Error::FileNotFound;
    case EACCES: return Error::AccessDenied;
    case EPERM: return Error::PermissionDenied;
    case EISDIR: return Error::IsDir;
    case ENOTDIR: return Error::NotDir;
    case ENOSPC: return Error::NoSpaceLeft;
    case EPIPE: return Error::BrokenPipe;
    case EEXIST: return Error::PathAlreadyExists;
    case ENAMETOOLONG: return Error::NameTooLong;
    case ELOOP: return Error::SymLinkLoop;
    case EFBIG: return Error::FileTooBig;
    case ETXTBSY: return Error::FileBusy;
    case EBUSY: return Error::DeviceBusy;
    case EROFS: return Error::ReadOnlyFileSystem;
    case EDQUOT: return Error::DiskQuota;
    case EMFILE: return Error::ProcessFdQuotaExceeded;
    case ENFILE: return Error::SystemFdQuotaExceeded;
    case ENOMEM: return Error::OutOfMemory;
    case EAGAIN: return Error::SystemResources;
    case ENOEXEC: return Error::InvalidExe;
    case E2BIG: return Error::ArgumentListTooLong;
    case EIO: return Error::InputOutput;
    case ECONNRESET: return Error::ConnectionResetByPeer;
    case EADDRINUSE: return Error::AddressInUse;
    case ETIMEDOUT: return Error::Timeout;
    case ECANCELED: return Error::Canceled;
    default: return Error::Unexpected;
  }
}

Error errorFromErrno(int err, Error fallback) {
  // For example, errorFromErrno(EINVAL, Error::WriteFailed) gives WriteFailed, while ENOENT gives
  // FileNotFound whatever the fallback.
  Error e = errorFromErrno(err);
  return e == Error::Unexpected ? fallback : e;
}

void writeAllStderr(std::string_view text) {
  while (!text.empty()) {
    // write may accept fewer bytes than asked; remove_prefix drops the bytes already written, so
    // the next pass resends only the remainder.
    ssize_t n = ::write(2, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace vyx
