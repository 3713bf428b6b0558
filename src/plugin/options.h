#pragma once
// Reading source.options of an adapter project and the defaults a plugin
// answered. Missing keys and values of another type read as blank or false.

#include <initializer_list>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "config/option_map.h"
#include "config/project_resolved.h"

namespace qh::plugin {

// The trimmed option under key when it is a text, else "".
std::string adapterOptionText(const config::ResolvedConfig& config, std::string_view key);

// The projectDir option (absolute as given, relative joined to baseDir and
// cleaned), else baseDir.
std::string resolveAdapterProjectDir(const config::ResolvedConfig& config, std::string_view baseDir);

// The option as a path: "" when blank, cleaned when absolute, else joined
// to the project directory and cleaned.
std::string adapterResolvedPathOption(const config::ResolvedConfig& config, std::string_view baseDir,
                                      std::string_view key);

// True for true, any non-zero number, and "true", "1", "yes" or "on"
// (trimmed, any letter case).
bool adapterOptionEnabled(const std::optional<config::OptionMap>& options, std::string_view key);

// keepWorkspace, keepStage or keepWorkDir enabled.
bool keepAdapterWorkspace(const std::optional<config::OptionMap>& options);

// The trimmed text at defaults[keys[0]][keys[1]]...; "" when a step is
// missing or not an object, or the end is not a text.
std::string preparedDefaultText(const nlohmann::json& defaults, std::initializer_list<std::string_view> keys);
std::string preparedDefaultText(const config::OptionMap& defaults, std::initializer_list<std::string_view> keys);

}  // namespace qh::plugin
