/*
 * Keeps one process-wide provider pointer, null until set and not owned here; setting it
 * atomically returns the previous one.
 */
#include "packer/resource_provider.h"

#include <atomic>

namespace qh::packer {
namespace {
std::atomic<ResourceProvider*> defaultProvider{nullptr};
}

ResourceProvider* defaultResourceProvider() { return defaultProvider.load(); }

ResourceProvider* setDefaultResourceProvider(ResourceProvider* provider) { return defaultProvider.exchange(provider); }

}  // namespace qh::packer
