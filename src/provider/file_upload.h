#pragma once
// One file sent as the body of a request, read from disk as it goes out,
// with the console's upload progress bar on a terminal (watchedUploadBar):
// completed when the reply is a success (2xx), cleared from the console on
// every other way out.

#include <cstdint>
#include <string>

#include "base/error.h"
#include "net/http_client.h"
#include "util/output.h"

namespace qh::provider {

struct FileUpload {
  std::string path;  // the local file
  std::string name;  // the artifact name, in messages and the bar
  int64_t size = 0;  // examined before; sent as the body's length
};

// The size of the file at path; the error is "stat <path>: <reason>".
Result<int64_t> fileSize(const std::string& path);

// Sends request with the file as its body and returns the reply whatever
// its status. Errors: "open <name>: ..." and "upload <name>: ..." for a
// transport failure. Without an output no bar is shown.
Result<net::Response> sendFileUpload(net::HTTPClient& http, util::Output* output, net::Request request,
                                     const FileUpload& file);

bool isSuccessStatus(int status);

}  // namespace qh::provider
