// Prints the digest that the updater computes for the executable, for a file
// given on the command line: lets hyperfine and /usr/bin/time set it against
// sha256sum on the same file (run.sh).
#include <iostream>

#include "updater/updater.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: updater_checksum_tool FILE\n";
    return 2;
  }
  tesselctl::updater::Environment env{"", "", std::filesystem::path(argv[1]), nullptr, nullptr};
  auto digest = tesselctl::updater::localChecksum(env);
  if (!digest) {
    std::cerr << digest.error() << "\n";
    return 1;
  }
  std::cout << *digest << "  " << argv[1] << "\n";
  return 0;
}
