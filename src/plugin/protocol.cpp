/*
 * Writes the request line for a plugin and finds the response in what the plugin printed. Both
 * directions go through the record helpers, driven by the fields methods of the types.
 */
#include "plugin/protocol.h"

#include "base/format.h"
#include "base/json_record.h"
#include "base/strings.h"

namespace qh::plugin {
namespace {

// The request line: what to do, and with what.
struct Request {
  std::string protocol;
  int64_t version = 0;
  std::string command;
  // A reference, not a copy, so a Request must not outlive the input it was built from.
  const PluginStdioInput& input;

  template <class V>
  void fields(V& v) {
    v("protocol", protocol);
    v("version", version);
    v("command", command);
    v("input", input);
  }
};

Result<PluginStdioResponse> decodeResponse(std::string_view text) {
  PluginStdioResponse response;
  if (Error err = json::decodeRecord(text, response, "response", true)) return err;
  return response;
}

}  // namespace

Result<std::string> encodePluginStdioRequest(std::string_view command, const PluginStdioInput& input) {
  Request request{std::string(kPluginProtocol), kPluginProtocolVersion, std::string(command), input};
  return json::encodeRecord(request, 0) + "\n";
}

Result<PluginStdioResponse> decodePluginResponse(std::string_view output) {
  // Trying the whole text first lets a response spread over several lines decode, which no single
  // line of it would.
  std::string whole = trim(output);
  auto response = decodeResponse(whole);
  if (response.ok()) return response;
  Error last = response.error();
  std::vector<std::string> lines = split(whole, "\n");
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    std::string line = trim(*it);
    // Blank lines are skipped so that they do not replace the last real decoding error.
    if (line.empty()) continue;
    auto decoded = decodeResponse(line);
    if (decoded.ok()) return decoded;
    last = decoded.error();
  }
  return last;
}

}  // namespace qh::plugin
