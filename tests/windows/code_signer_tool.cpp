// Makes a code-signing certificate of a fresh test CA in the folder given
// (tests/support/test_ca.hpp: ca.pem, signer.pem, signer.key, signer.p12,
// signer.pass), for scripts/windows/test.sh, which signs the Windows programs
// with it before their end-to-end run. Prints the certificate's common name.
#include <exception>
#include <filesystem>
#include <iostream>

#include "test_ca.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: " << argv[0] << " <folder>\n";
    return 2;
  }
  try {
    std::filesystem::create_directories(argv[1]);
    std::cout << tesselctl::testing::makeTestCodeSigner(argv[1]).subject << "\n";
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  return 0;
}
