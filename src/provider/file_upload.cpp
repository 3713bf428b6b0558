/*
 * Sends one local file as an HTTP request body and moves a progress bar along with the bytes read
 * from it. A caller gets the length from fileSize, passes it in a FileUpload, and must judge the
 * reply with isSuccessStatus, since a refused upload comes back as a response and not as an error.
 */
#include "provider/file_upload.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/format.h"
#include "base/syserror.h"
#include "base/unique_fd.h"

namespace qh::provider {

bool isSuccessStatus(int status) { return status >= 200 && status <= 299; }

Result<int64_t> fileSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return pathError("stat", path, errno);
  return static_cast<int64_t>(st.st_size);
}

Result<net::Response> sendFileUpload(net::HTTPClient& http, util::Output* output, net::Request request,
                                     const FileUpload& file) {
  // The client opens the file itself; opening it here first reports an
  // unreadable file before anything is shown or sent.
  UniqueFd readable(::open(file.path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!readable.valid()) return errorf("open %s: %w", file.name, pathError("open", file.path, errno));
  readable.reset();

  std::unique_ptr<util::ProgressBar> bar;
  if (output) bar = output->watchedUploadBar(file.size, format("Uploading %s", file.name));
  request.bodyFile = net::FileSection{file.path, 0, file.size};
  // The callback holds a bare pointer to the bar, so it may run only while bar lives, which covers
  // the send call below.
  if (bar)
    request.onBodyFileRead = [shown = bar.get()](int64_t, std::string_view bytes) {
      shown->add(static_cast<int64_t>(bytes.size()));
    };

  Result<net::Response> response = http.send(request);
  // A reply such as 403 clears the bar just as a transport failure does.
  if (bar) {
    if (response.ok() && isSuccessStatus(response->status)) {
      bar->finish();
    } else {
      bar->clear();
    }
  }
  if (!response.ok()) return errorf("upload %s: %w", file.name, response.error());
  return response;
}

}  // namespace qh::provider
