#include "packer/resource_provider.h"

#include <atomic>

namespace qh::packer {
namespace {
std::atomic<ResourceProvider*> defaultProvider{nullptr};
}

ResourceProvider* DefaultResourceProvider() { return defaultProvider.load(); }

ResourceProvider* SetDefaultResourceProvider(ResourceProvider* provider) { return defaultProvider.exchange(provider); }

}  // namespace qh::packer
