#pragma once
// The setup artifact: the packer of the chosen target and what it is given.

#include <memory>
#include <string>

#include "base/error.h"
#include "packer/pipeline/build_state.h"
#include "packer/types.h"

namespace qh::packer {

class Builder;

// The packer of the chosen setup target and what it is given; made before
// the update package, so its preflight can stop the build early.
struct SetupStage {
  std::unique_ptr<Packer> packer;
  PackOptions options;
};
Result<SetupStage> prepareSetupStage(Builder& builder, const BuildInputs& inputs, const std::string& appMetadataPath);

}  // namespace qh::packer
