#pragma once
// The exchange with an adapter plugin: one JSON request line on its standard
// input, one JSON response somewhere in its standard output.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json_record.h"
#include "config/option_map.h"
#include "plugin/prepare_result.h"

namespace qh::plugin {

inline constexpr std::string_view kPluginProtocol = "quillhaven.plugin";
inline constexpr int64_t kPluginProtocolVersion = 3;

struct PluginStdioInput {
  config::OptionMap options;  // source.options without what the tool itself uses
  config::OptionMap config;   // the plugin configuration
  std::string version;        // each of these three is left out when empty
  std::string projectDir;
  std::string workspaceDir;

  // In the order of their keys.
  template <class V>
  void fields(V& v) {
    v("config", config);
    v("options", options);
    v("projectDir", projectDir, json::Member::omitEmpty);
    v("version", version, json::Member::omitEmpty);
    v("workspaceDir", workspaceDir, json::Member::omitEmpty);
  }
};

// The request on one compact line ending in a line feed: protocol, version,
// command and input in that order, the keys of every object in input sorted.
Result<std::string> encodePluginStdioRequest(std::string_view command, const PluginStdioInput& input);

struct PluginManifest {
  int64_t apiVersion = 0;
  std::string kind, name, framework;

  template <class V>
  void fields(V& v) {
    v("apiVersion", apiVersion);
    v("kind", kind);
    v("name", name);
    v("framework", framework);
  }
};

// Members the response lacks keep their zero values.
struct PluginStdioResponse {
  std::string protocol;
  int64_t version = 0;
  bool ok = false;
  PluginManifest manifest;
  PluginPrepareResult result;
  std::string errorMessage;  // of the error object, as received

  template <class V>
  void fields(V& v) {
    v("protocol", protocol);
    v("version", version);
    v("ok", ok);
    v("manifest", manifest);
    v("result", result);
    v("error", ErrorObject{errorMessage});
  }

 private:
  struct ErrorObject {
    std::string& message;

    template <class V>
    void fields(V& v) {
      v("message", message);
    }
  };
};

// The whole trimmed output as one response, else the last line that is one,
// walking up; null and any object decode. Fails with the decoding error of
// the last line tried.
Result<PluginStdioResponse> decodePluginResponse(std::string_view output);

}  // namespace qh::plugin
