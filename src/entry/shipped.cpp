// The shipped executable: the service addresses compiled in, nothing else.
#include "cmd/root.h"

int main(int argc, char** argv) {
  return qh::cmd::execute(argc, argv,
                          {QH_API_BASE, QH_AUTHORIZE_URL, QH_RESOURCE_BASE, QH_DOWNLOAD_DOMAIN, QH_GITHUB_API_BASE});
}
