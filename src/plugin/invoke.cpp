/*
 * Runs one request and answer with a plugin process: resolve the runner, encode the request, run
 * the child to its end, then judge its output together with how it ended. Judging uses both
 * because a plugin may exit with an error and still explain it in a valid response. Only an
 * accepted result gets a cleanup function, which the caller has to call itself.
 */
#include "plugin/invoke.h"

#include "base/format.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/visible_text.h"
#include "plugin/cleanup.h"

namespace qh::plugin {
namespace {

// How the child ended when that was not a clean exit.
struct ChildFailure {
  Error error;       // empty: the child exited with status zero
  int exitCode = 0;  // non-zero for a plain non-zero exit
  std::string label;

  explicit operator bool() const { return static_cast<bool>(error); }
  Error message() const {
    // A plain exit code gives the shorter message; a failed start or a signal leaves exitCode at 0
    // and shows the underlying error.
    if (exitCode != 0) return errorf("plugin command %s exited with code %d", label, exitCode);
    return errorf("failed to run plugin command %s: %w", label, error);
  }
};

ChildFailure childFailure(const Result<ProcessResult>& run, const std::string& label) {
  ChildFailure failure{runError(run), 0, label};
  // The exit code is taken over only when no signal ended the child.
  if (run.ok() && run->signal == 0) failure.exitCode = run->exitCode;
  return failure;
}

Result<PluginPrepareResult> judgeResponse(std::string_view pluginID, std::string_view output,
                                          const ChildFailure& failure) {
  // With nothing to decode, the way the child ended is the best explanation, so it goes ahead of
  // the empty response error.
  if (output.empty()) {
    if (failure) return failure.message();
    return errorf("plugin %s returned an empty stdio response", pluginID);
  }
  auto response = decodePluginResponse(output);
  if (!response.ok()) {
    if (failure)
      return errorf("plugin %s returned invalid stdio JSON after command failure: %w", pluginID, response.error());
    return errorf("plugin %s returned invalid stdio JSON: %w", pluginID, response.error());
  }
  // Protocol and version are checked before the other fields, whose meaning depends on them.
  if (trim(response->protocol) != kPluginProtocol)
    return errorf("plugin %s returned unsupported stdio protocol %q", pluginID, response->protocol);
  if (response->version != kPluginProtocolVersion)
    return errorf("plugin %s returned unsupported stdio version %d", pluginID, response->version);
  // A failed child that gave no message of its own is reported by its exit; otherwise the plugin's
  // text is used below.
  if (failure && isBlank(response->errorMessage)) return failure.message();
  if (!response->ok) {
    std::string message = isBlank(response->errorMessage) ? "plugin request failed" : response->errorMessage;
    return errorf("plugin %s failed: %s", pluginID, visibleText(message));
  }
  if (trim(response->manifest.kind) != "builder")
    return errorf("plugin %s returned unsupported kind %q", pluginID, response->manifest.kind);
  return std::move(response->result);
}

}  // namespace

Result<PluginRun> runAdapterPlugin(const Context& ctx, std::string_view pluginID, const PluginStdioInput& input,
                                   std::string_view command, const PluginSearch& search, util::Output* out) {
  auto runner = resolveAdapterRunner(pluginID, search, out);
  if (!runner.ok()) return runner.error();
  auto request = encodePluginStdioRequest(command, input);
  if (!request.ok()) return errorf("failed to encode plugin stdio request for %s: %w", pluginID, request.error());

  ProcessSpec spec;
  spec.argv = {runner->program};
  spec.argv.insert(spec.argv.end(), runner->args.begin(), runner->args.end());
  spec.dir = trim(input.projectDir);
  spec.stdinData = std::move(*request);
  spec.output = OutputMode::CaptureStdout;
  Result<ProcessResult> run = runProcess(ctx, spec);

  // A run that could not take place has no output to read; the empty string sends judgeResponse to
  // its failure branch.
  std::string output = run.ok() ? trim(run->output) : std::string();
  auto result = judgeResponse(pluginID, output, childFailure(run, runner->label));
  if (!result.ok()) return result.error();
  PluginRun done{std::move(*result), {}};
  // The closure copies the paths and the folder, so it can outlive result and input. out is held
  // as a bare pointer and must still exist when cleanup runs.
  done.cleanup = [paths = done.result.CleanupPaths, projectDir = input.projectDir, out] {
    removePluginCleanupPaths(paths, projectDir, out);
  };
  return done;
}

}  // namespace qh::plugin
