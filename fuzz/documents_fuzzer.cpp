// JSON documents the tool reads: the credentials file and the resource
// host's latest.json. A credentials record that was read writes out and
// reads back to the same bytes.
#include "config/credentials.h"
#include "fuzz_support.h"
#include "util/release_index.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qh;
  std::string_view text = fuzz::asText(data, size);
  (void)util::parseLatestInfo(text);
  Result<config::Config> credentials = config::decodeConfig(text);
  if (!credentials.ok()) return 0;
  std::string encoded = config::encodeConfig(*credentials);
  Result<config::Config> again = config::decodeConfig(encoded);
  if (!again.ok()) fuzz::fail("written credentials do not read back: " + again.error().message());
  if (config::encodeConfig(*again) != encoded) fuzz::fail("credentials change when written again");
  return 0;
}
