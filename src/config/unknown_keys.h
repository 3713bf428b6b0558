#pragma once
// Keys of the project file that the schema does not know. They are not an
// error: the decoders skip them, and the command shell warns of each one.

#include <string>
#include <vector>

namespace qh::config {

struct UnknownKey {
  std::string path;     // as written, from the top: "package.target"
  std::string closest;  // the known key it may have meant ("package.targets"), or empty
};

// The unknown keys of one mapping and of the mappings inside its values, in
// the order they are written. A key matches a known key exactly, or with
// ignoreCase without regard to ASCII letter case. Both paths of what it
// reports start with prefix ("package.").
class UnknownKeyCollector {
 public:
  UnknownKeyCollector(std::vector<UnknownKey>* out, bool ignoreCase, std::string prefix);

  // Before the value of the known key is decoded: whatever is reported
  // while it is belongs at the place of that key.
  void beginValue(const std::string& knownKey);
  // Once every value has been decoded: each unknown written key, and what
  // was reported inside each value, at the place of its key.
  void finish(const std::vector<std::string>& written, const std::vector<std::string>& known);

 private:
  struct Value {
    std::string key;
    size_t start;  // into out_
  };
  bool matches(const std::string& knownKey, const std::string& writtenKey) const;

  std::vector<UnknownKey>* out_;
  bool ignoreCase_;
  std::string prefix_;
  size_t start_;
  std::vector<Value> values_;
};

// "unknown key package.target (did you mean package.targets?)"
std::string describeUnknownKey(const UnknownKey& key);

}  // namespace qh::config
