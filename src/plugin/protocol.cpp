#include "plugin/protocol.h"

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/json.h"
#include "base/json_fields.h"
#include "base/strings.h"

namespace qh::plugin {
namespace {

using nlohmann::json;

// A member that is absent or null, else the member.
const json* present(const json& object, std::string_view key) {
  const json* member = qh::json::findMember(object, key);
  return member && !member->is_null() ? member : nullptr;
}

Error readTexts(const json& object, std::string_view key, std::string_view where, std::vector<std::string>& out) {
  auto value = qh::json::readStringList(object, key, where);
  if (!value.ok()) return value.error();
  if (*value) out = std::move(**value);
  return {};
}

Error readInteger(const json& object, std::string_view key, std::string_view where, int64_t& out) {
  const json* member = present(object, key);
  if (!member) return {};
  if (member->is_number_integer()) {
    out = member->get<int64_t>();
    return {};
  }
  return errorf("cannot read %s.%s: want an integer, got %s", where, key, qh::json::typeName(*member));
}

// The member as an object to read further, or nullptr when absent or null.
Result<const json*> readObject(const json& object, std::string_view key, std::string_view where) {
  const json* member = present(object, key);
  if (!member) return static_cast<const json*>(nullptr);
  if (Error err = qh::json::requireObject(*member, format("%s.%s", where, key))) return err;
  return member;
}

Error readManifest(const json& object, PluginManifest& manifest) {
  const char* where = "response.manifest";
  if (Error err = readInteger(object, "apiVersion", where, manifest.apiVersion)) return err;
  if (Error err = qh::json::readStringInto(object, "kind", where, manifest.kind)) return err;
  if (Error err = qh::json::readStringInto(object, "name", where, manifest.name)) return err;
  return qh::json::readStringInto(object, "framework", where, manifest.framework);
}

Error readSource(const json& object, PluginPreparedSource& source) {
  const char* where = "response.result.source";
  if (Error err = qh::json::readStringInto(object, "type", where, source.Type)) return err;
  if (Error err = qh::json::readStringInto(object, "root", where, source.Root)) return err;
  if (Error err = qh::json::readStringInto(object, "executable", where, source.Executable)) return err;
  return readTexts(object, "files", where, source.Files);
}

Error readResult(const json& object, PluginPrepareResult& result) {
  const char* where = "response.result";
  auto defaults = readObject(object, "defaults", where);
  if (!defaults.ok()) return defaults.error();
  if (*defaults) result.Defaults = config::OptionMap(**defaults);
  auto source = readObject(object, "source", where);
  if (!source.ok()) return source.error();
  if (*source) {
    if (Error err = readSource(**source, result.Source)) return err;
  }
  if (Error err = readTexts(object, "cleanupPaths", where, result.CleanupPaths)) return err;
  return readTexts(object, "warnings", where, result.Warnings);
}

Result<PluginStdioResponse> decodeResponse(std::string_view text) {
  auto parsed = qh::json::parse(text);
  if (!parsed.ok()) return parsed.error();
  const json& doc = *parsed;
  PluginStdioResponse response;
  if (doc.is_null()) return response;
  const char* where = "response";
  if (Error err = qh::json::requireObject(doc, where)) return err;
  if (Error err = qh::json::readStringInto(doc, "protocol", where, response.protocol)) return err;
  if (Error err = readInteger(doc, "version", where, response.version)) return err;
  auto ok = qh::json::readBool(doc, "ok", where);
  if (!ok.ok()) return ok.error();
  response.ok = ok->value_or(false);

  auto manifest = readObject(doc, "manifest", where);
  if (!manifest.ok()) return manifest.error();
  if (*manifest) {
    if (Error err = readManifest(**manifest, response.manifest)) return err;
  }
  auto result = readObject(doc, "result", where);
  if (!result.ok()) return result.error();
  if (*result) {
    if (Error err = readResult(**result, response.result)) return err;
  }
  auto error = readObject(doc, "error", where);
  if (!error.ok()) return error.error();
  if (*error) {
    if (Error err = qh::json::readStringInto(**error, "message", "response.error", response.errorMessage)) return err;
  }
  return response;
}

}  // namespace

Result<std::string> encodePluginStdioRequest(std::string_view command, const PluginStdioInput& input) {
  json in = json::object();
  in["options"] = input.options.json();
  in["config"] = input.config.json();
  if (!input.version.empty()) in["version"] = input.version;
  if (!input.projectDir.empty()) in["projectDir"] = input.projectDir;
  if (!input.workspaceDir.empty()) in["workspaceDir"] = input.workspaceDir;

  nlohmann::ordered_json request;
  request["protocol"] = kPluginProtocol;
  request["version"] = kPluginProtocolVersion;
  request["command"] = command;
  // Converted member by member, so input keeps the sorted order of its keys.
  request["input"] = nlohmann::ordered_json(in);
  try {
    return qh::json::encode(request, 0) + "\n";
  } catch (const std::exception& e) {
    return newError(e.what());
  }
}

Result<PluginStdioResponse> decodePluginResponse(std::string_view output) {
  std::string whole = trim(output);
  auto response = decodeResponse(whole);
  if (response.ok()) return response;
  Error last = response.error();
  std::vector<std::string> lines = split(whole, "\n");
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    std::string line = trim(*it);
    if (line.empty()) continue;
    auto decoded = decodeResponse(line);
    if (decoded.ok()) return decoded;
    last = decoded.error();
  }
  return last;
}

}  // namespace qh::plugin
