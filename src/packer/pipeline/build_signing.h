#pragma once
// What the build signs, and when.

#include <string>

#include "base/context.h"
#include "base/error.h"
#include "packer/pipeline/build_state.h"
#include "packer/types.h"

namespace qh::packer {

class Builder;

// Signs the launcher, the updater, the application executable and, when
// configured, every .exe and .dll of the application, in place.
Error signInputs(Builder& builder, const Context& ctx, const BuildInputs& inputs);

// Signs an installer or MSIX package and refreshes its MD5 and size;
// directories and zip archives are skipped with a warning. The user is
// told of it by finalPath, where the setup goes once the build is done, in
// the form the summary shows it.
Error signSetupArtifact(Builder& builder, const Context& ctx, PackageResult& setup, const std::string& finalPath);

}  // namespace qh::packer
