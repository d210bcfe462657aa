// How the program sets OpenSSL up before its first use.
#pragma once

namespace tesselctl::tls {

// On Windows, tells OpenSSL never to read a configuration file: the folder
// it would read one from (under Program Files, or a path of the build
// machine) is not the program's, and such a file can load engine DLLs.
// Building OpenSSL without automatic configuration is not enough: some of
// its functions (object lookups, algorithm fetches) load the file
// explicitly. Elsewhere this does nothing: the system's configuration,
// which only administrators can change, applies as for every program. Call
// first thing, before anything uses OpenSSL.
void setUpOpenssl();

}  // namespace tesselctl::tls
