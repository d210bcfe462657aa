#include "yes_answer.hpp"

#include <algorithm>
#include <string>

namespace tesselctl::console {

bool readYesAnswer(std::istream& in) {
  std::string answer;
  if (!std::getline(in, answer) || in.eof()) {
    return false;
  }
  if (answer.ends_with('\r')) {
    answer.pop_back();
  }
  std::ranges::transform(answer, answer.begin(),
                         [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return answer == "y" || answer == "yes";
}

}  // namespace tesselctl::console
