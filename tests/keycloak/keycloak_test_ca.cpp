// keycloak_test_ca DIR: the tests' own CA and a server certificate for the
// loopback names in DIR (ca.pem, server.pem, server.key), for the real Keycloak
// that the fixture starts.
#include <iostream>

#include "test_ca.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: keycloak_test_ca DIR\n";
    return 2;
  }
  tesselctl::testing::makeTestCa(argv[1]);
  return 0;
}
