#pragma once
// A download stops once it brings more than the size its metadata
// announced, or more than a bound when none was announced, so a host that
// streams without end cannot fill the disk before the digest check.

#include <cstdint>
#include <functional>
#include <string_view>

#include "base/error.h"

namespace qh::net {

// The most a download whose size was not announced may bring.
inline constexpr int64_t kUnannouncedDownloadLimit = int64_t{256} << 20;

using BodySink = std::function<Error(std::string_view)>;

// sink, failing the transfer before the piece that would take the body
// past announcedSize bytes (past kUnannouncedDownloadLimit when
// announcedSize is 0 or less) reaches it.
BodySink limitDownload(int64_t announcedSize, BodySink sink);

}  // namespace qh::net
