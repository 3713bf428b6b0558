#pragma once
// Test inputs kept in the source tree, and the PE fixtures the build makes
// once per build folder (tests/fixtures/pe/build.sh, run by CMake).
//
//   fixturePath("innosetup/x.iss")   tests/fixtures/innosetup/x.iss
//   testsPath("fakes/resource_host.py")  tests/fakes/resource_host.py
//   peFixture("rsrc_last.exe")       a built fixture: rsrc_last.exe, rsrc_reloc.exe,
//                                    nores.exe, tight.exe, x86.exe, multilang.exe,
//                                    symtab.exe, signed.exe, signed_symtab.exe,
//                                    and the signing material cert.pem,
//                                    key.pem and cert.pfx (password kPfxPassword)
//   copyPeFixture(name, path)        a private copy to edit; returns path
//
// The built fixtures are shared by every test: never change them in place.

#include <string>

namespace qh::testing {

inline constexpr const char* kPfxPassword = "fixture-pfx-password";

std::string testsPath(const std::string& relative);
std::string fixturePath(const std::string& relative);
std::string peFixture(const std::string& name);
std::string copyPeFixture(const std::string& name, const std::string& path);

}  // namespace qh::testing
