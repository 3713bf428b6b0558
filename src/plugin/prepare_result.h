#pragma once
// What an adapter plugin answers in the result of a successful prepare:
// defaults for blanks of the project, the native source it prepared, paths
// to remove afterwards and warnings. Members the answer lacks stay empty.

#include <string>
#include <vector>

#include "config/option_map.h"

namespace qh::plugin {

struct PluginPreparedSource {
  std::string Type, Root, Executable;
  std::vector<std::string> Files;

  template <class V>
  void fields(V& v) {
    v("type", Type);
    v("root", Root);
    v("executable", Executable);
    v("files", Files);
  }
};

struct PluginPrepareResult {
  config::OptionMap Defaults;  // free-form; read with preparedDefaultText
  PluginPreparedSource Source;
  std::vector<std::string> CleanupPaths;
  std::vector<std::string> Warnings;

  template <class V>
  void fields(V& v) {
    v("defaults", Defaults);
    v("source", Source);
    v("cleanupPaths", CleanupPaths);
    v("warnings", Warnings);
  }
};

}  // namespace qh::plugin
