// diff_tool write DIR      writes the cases as DIR/{a,...,h}.{old,new}
// diff_tool OLD NEW        prints showDiff(OLD, NEW, 5) like the review does
// The second form is what run.sh times against GNU diff and measures with
// /usr/bin/time.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "cases.hpp"
#include "commands/diff.hpp"

namespace {

std::string readAll(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::string content(static_cast<std::size_t>(std::filesystem::file_size(path)), '\0');
  in.read(content.data(), static_cast<std::streamsize>(content.size()));
  return content;
}

void writeAll(const std::filesystem::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "write") {
    const std::filesystem::path dir = argv[2];
    namespace b = tesselctl::bench;
    const b::DiffCase cases[] = {b::smallEdit(),         b::largeEdit(),          b::nothingInCommon(),
                                 b::everyOtherLine20k(), b::everyOtherLine200k(), b::unrelatedFiles(),
                                 b::shuffledCopy(),      b::nearTheAllowance()};
    for (const auto& c : cases) {
      const std::string stem(1, c.name[0]);
      writeAll(dir / (stem + ".old"), c.oldText);
      writeAll(dir / (stem + ".new"), c.newText);
    }
    return 0;
  }
  if (argc != 3) {
    std::cerr << "usage: diff_tool write DIR | diff_tool OLD NEW\n";
    return 2;
  }
  const auto diff = tesselctl::commands::showDiff(readAll(argv[1]), readAll(argv[2]), 5);
  std::cout << diff.text << "\n";
  return diff.changed ? 1 : 0;
}
