#pragma once
// The service addresses the tool talks to. The shipped executable has them
// compiled in; the test executable reads them from the environment.

#include <string>

namespace qh::builtin {

std::string apiBase();        // REST API of the hosted service
std::string authorizeURL();   // browser login page
std::string resourceBase();   // static resource host (launcher bundles, tool releases)
std::string downloadDomain(); // public download domain of published artifacts

}  // namespace qh::builtin
