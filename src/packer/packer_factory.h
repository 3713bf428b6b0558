#pragma once
// Makes the packers a build runs: the update package's and the setup
// target's. The builder is handed one; tests hand in stand-ins.

#include <memory>
#include <string>

#include "base/error.h"
#include "packer/types.h"

namespace qh::packer {

class Builder;
struct BuildInputs;

class PackerFactory {
 public:
  virtual ~PackerFactory() = default;
  virtual std::unique_ptr<Packer> newUpdatePacker(const Builder& b) const = 0;
  virtual Result<std::unique_ptr<Packer>> newSetupPacker(const Builder& b, const std::string& target,
                                                         const BuildInputs& in,
                                                         const std::string& appMetadataPath) const = 0;
};

// The real packers: delta for the update package; Inno Setup, MSIX, zip
// and folder for the setup.
class StandardPackers : public PackerFactory {
 public:
  std::unique_ptr<Packer> newUpdatePacker(const Builder& b) const override;
  Result<std::unique_ptr<Packer>> newSetupPacker(const Builder& b, const std::string& target, const BuildInputs& in,
                                                 const std::string& appMetadataPath) const override;
};

}  // namespace qh::packer
